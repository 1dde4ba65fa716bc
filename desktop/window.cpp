/*
 * Builds the GTK side of the desktop app: the main window hosting a WebKit view of the local
 * server, the error window, same-origin pop-ups, and the download handling. The main window and
 * the error window both go through show_as_main, which records the window in g_window and quits
 * the GTK loop on destroy. close_on_signals uses g_window and g_close_asked, so SIGTERM, SIGINT or
 * SIGHUP close the window, even one shown after the signal. Downloads flow from the context's
 * download-started signal to per-download handlers that choose a unique path and report to a
 * notice bar above the page.
 */
#include "window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <memory>

#include "launcher.h"

namespace qb::desktop {

namespace {

constexpr const char* kTitle = "Quobanta POS";
constexpr const char* kErrorTitle = "Quobanta POS \xE2\x80\x94 Error";
constexpr const char* kErrorHeading = "Quobanta POS could not start";
constexpr const char* kErrorText =
    "The local server didn't respond. Try restarting the application. If the problem persists, contact your "
    "administrator.";

// The window now showing, and whether a close was asked for before it existed.
GtkWidget* g_window = nullptr;
// Both are used only on the GTK main thread: g_unix_signal_add runs its callbacks from the main
// loop, not in signal context.
bool g_close_asked = false;

// Shows `window` as the one window of the process; closing it ends the GTK loop.
void show_as_main(GtkWidget* window) {
  g_window = window;
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     // Cleared before quitting, so a later signal finds no window to close.
                     g_window = nullptr;
                     gtk_main_quit();
                   }),
                   nullptr);
  gtk_widget_show_all(window);
  // A signal that came before this window existed is honored here. The close waits for an idle
  // callback, so the destroy handler's gtk_main_quit runs inside the gtk_main that the caller
  // starts next.
  if (g_close_asked) {
    g_idle_add(
        [](gpointer) -> gboolean {
          if (g_window) gtk_window_close(GTK_WINDOW(g_window));
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }
}

// ---- downloads ----

struct DownloadHooks {
  // The callback from allow_downloads; when empty, nothing is reported.
  DownloadNotice notice;
};

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  std::string uri;
  try {
    // Any exception, or a path that cannot become a URI, leaves uri empty, and the download is
    // then cancelled rather than left for WebKit to place.
    fs::path path = unique_download_path(downloads_dir(), suggested ? suggested : "");
    if (gchar* u = g_filename_to_uri(path.c_str(), nullptr, nullptr)) {
      uri = u;
      g_free(u);
    }
  } catch (const std::exception&) {
  }
  if (uri.empty()) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // With overwrite refused, a name taken after it was chosen makes the download fail instead of
  // replacing the file; TRUE tells WebKit the destination is settled.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri.c_str());
  return TRUE;
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer hooks) {
  // The tag lets on_download_finished tell that this download failed and skip its success notice.
  g_object_set_data(G_OBJECT(download), "qb-failed", GINT_TO_POINTER(1));
  auto* h = static_cast<DownloadHooks*>(hooks);
  if (h->notice) h->notice(false, error && error->message ? error->message : "unknown error");
}

void on_download_finished(WebKitDownload* download, gpointer hooks) {
  if (g_object_get_data(G_OBJECT(download), "qb-failed")) return;  // "failed" came first
  auto* h = static_cast<DownloadHooks*>(hooks);
  std::string path;
  if (const char* dest = webkit_download_get_destination(download)) {
    // The destination is a file URI; it is shown as a local file name, or as the raw URI when
    // conversion fails.
    if (gchar* f = g_filename_from_uri(dest, nullptr, nullptr)) {
      path = f;
      g_free(f);
    } else {
      path = dest;
    }
  }
  if (h->notice) h->notice(true, path);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer hooks) {
  // All three handlers share the one DownloadHooks made by allow_downloads.
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), hooks);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), hooks);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), hooks);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Only response decisions are handled here; navigation and new-window decisions keep their
  // default (FALSE).
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  // Without this a workbook or database served inline would be dropped silently.
  if (webkit_response_policy_decision_is_main_frame_main_resource(rd) &&
      !webkit_response_policy_decision_is_mime_type_supported(rd)) {
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  return FALSE;  // the default handles attachments and everything it can show
}

// ---- pop-ups (customer display, print views) ----

bool same_origin(const char* uri, const std::string& origin) {
  if (!uri) return false;
  std::string u = uri;
  return u == origin || u.rfind(origin + "/", 0) == 0;
}

void on_popup_ready(WebKitWebView* popup, gpointer) {
  // Pop-ups get plain top-levels, not show_as_main, so closing one does not end the app. The
  // page's close destroys it, and the title follows the page, falling back to the app title when
  // empty.
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), kTitle);
  gtk_window_set_default_size(GTK_WINDOW(win), 1024, 700);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(popup));
  g_signal_connect_swapped(popup, "close", G_CALLBACK(gtk_widget_destroy), win);
  g_signal_connect(popup, "notify::title", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer w) {
                     const char* t = webkit_web_view_get_title(v);
                     gtk_window_set_title(GTK_WINDOW(w), t && *t ? t : kTitle);
                   }),
                   win);
  gtk_widget_show_all(win);
}

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer origin) {
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  // Other origins get nullptr, which refuses the new window. Each pop-up gets the same download
  // policy and create handler, so nested pop-ups follow the same rule, and origin points at the
  // static string in run_main_window.
  if (!same_origin(webkit_uri_request_get_uri(req), *static_cast<std::string*>(origin))) return nullptr;
  GtkWidget* popup = webkit_web_view_new_with_related_view(view);
  download_unshowable(WEBKIT_WEB_VIEW(popup));
  g_signal_connect(popup, "create", G_CALLBACK(on_create), origin);
  g_signal_connect(popup, "ready-to-show", G_CALLBACK(on_popup_ready), nullptr);
  return popup;
}

// ---- notices over the page ----

struct Notice {
  GtkWidget* bar = nullptr;
  GtkWidget* label = nullptr;
  guint timer = 0;
};

void show_notice(Notice& n, bool ok, const std::string& text) {
  gtk_info_bar_set_message_type(GTK_INFO_BAR(n.bar), ok ? GTK_MESSAGE_INFO : GTK_MESSAGE_ERROR);
  gtk_label_set_text(GTK_LABEL(n.label), ((ok ? "Saved to " : "Download failed: ") + text).c_str());
  gtk_widget_show(n.bar);
  // Showing again removes the pending timer first, so only the newest message's timer hides the
  // bar. The timer holds &n, so the Notice must outlive it, as the static in run_main_window does.
  if (n.timer) g_source_remove(n.timer);
  n.timer = g_timeout_add_seconds(
      8,
      [](gpointer p) -> gboolean {
        auto* self = static_cast<Notice*>(p);
        // Cleared so a later show does not remove a source that has already ended.
        self->timer = 0;
        gtk_widget_hide(self->bar);
        return G_SOURCE_REMOVE;
      },
      &n);
}

}  // namespace

void close_on_signals() {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        sig,
        [](gpointer) -> gboolean {
          // Set first, so show_as_main can close a window that appears later; G_SOURCE_CONTINUE
          // keeps the handler for repeated signals.
          g_close_asked = true;
          if (g_window) gtk_window_close(GTK_WINDOW(g_window));
          return G_SOURCE_CONTINUE;
        },
        nullptr);
  }
}

fs::path downloads_dir() {
  const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  // The user's XDG download folder, else ~/Downloads under the home folder; creation errors are
  // ignored and the folder is returned anyway.
  fs::path dir = (d && *d) ? fs::path(d) : fs::path(g_get_home_dir()) / "Downloads";
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

void allow_downloads(WebKitWebContext* context, DownloadNotice notice) {
  // Lives as long as the context, which is the process's default one.
  auto* hooks = new DownloadHooks{std::move(notice)};
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), hooks);
}

void download_unshowable(WebKitWebView* view) {
  // Used on every view: the main one and each pop-up made in on_create.
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
}

int run_main_window(const std::string& url, const std::string& origin) {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), kTitle);
  gtk_window_set_default_size(GTK_WINDOW(win), 1280, 820);
  GdkGeometry hints{};
  hints.min_width = 1024;
  hints.min_height = 700;
  gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(win), box);

  // static, because the download callback and show_notice's timer refer to it for the rest of the
  // process; the callback captures nothing and reaches it directly.
  static Notice notice;
  notice.bar = gtk_info_bar_new();
  gtk_info_bar_set_show_close_button(GTK_INFO_BAR(notice.bar), TRUE);
  // The close button emits response; the bar is hidden rather than destroyed, so it can show the
  // next notice.
  g_signal_connect(notice.bar, "response", G_CALLBACK(gtk_widget_hide), nullptr);
  notice.label = gtk_label_new("");
  gtk_label_set_ellipsize(GTK_LABEL(notice.label), PANGO_ELLIPSIZE_MIDDLE);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(notice.bar))), notice.label);
  gtk_box_pack_start(GTK_BOX(box), notice.bar, FALSE, FALSE, 0);

  WebKitWebContext* context = webkit_web_context_get_default();
  allow_downloads(context, [](bool ok, const std::string& text) { show_notice(notice, ok, text); });

  GtkWidget* view = webkit_web_view_new_with_context(context);
  download_unshowable(WEBKIT_WEB_VIEW(view));
  // static, so the pointer handed to each create handler, nested pop-ups included, stays valid.
  static std::string popup_origin;
  popup_origin = origin;
  g_signal_connect(view, "create", G_CALLBACK(on_create), &popup_origin);
  gtk_box_pack_start(GTK_BOX(box), view, TRUE, TRUE, 0);

  show_as_main(win);
  // Hidden after show_all in show_as_main, which would otherwise show the empty bar.
  gtk_widget_hide(notice.bar);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
  gtk_main();
  return 0;
}

int run_error_window() {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), kErrorTitle);
  gtk_widget_set_size_request(win, 520, 260);
  gtk_window_set_resizable(GTK_WINDOW(win), FALSE);
  gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
  gtk_container_set_border_width(GTK_CONTAINER(box), 28);
  gtk_container_add(GTK_CONTAINER(win), box);

  GtkWidget* heading = gtk_label_new(nullptr);
  // The heading goes through markup escaping before Pango parses it.
  gchar* markup = g_markup_printf_escaped("<span size='x-large' weight='bold'>%s</span>", kErrorHeading);
  gtk_label_set_markup(GTK_LABEL(heading), markup);
  g_free(markup);
  gtk_label_set_xalign(GTK_LABEL(heading), 0.0f);
  gtk_box_pack_start(GTK_BOX(box), heading, FALSE, FALSE, 0);

  GtkWidget* text = gtk_label_new(kErrorText);
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(text), 56);
  gtk_label_set_xalign(GTK_LABEL(text), 0.0f);
  gtk_box_pack_start(GTK_BOX(box), text, FALSE, FALSE, 0);

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  GtkWidget* close = gtk_button_new_with_label("Close");
  // Close goes through gtk_window_close, so the destroy handler from show_as_main ends the loop.
  g_signal_connect_swapped(close, "clicked", G_CALLBACK(gtk_window_close), win);
  gtk_box_pack_end(GTK_BOX(row), close, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(box), row, FALSE, FALSE, 0);

  show_as_main(win);
  gtk_widget_grab_focus(close);
  gtk_main();
  // 1 makes the process exit with failure once the user closes the error window.
  return 1;
}

}  // namespace qb::desktop
