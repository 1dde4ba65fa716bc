// Real WebKit downloads through the launcher's handling, run under a display by window_smoke.sh:
// attachments and types the view cannot show are saved in the downloads folder under names that
// never replace an existing file. Needs HOME pointing at a scratch folder. Exit 0 when all hold.
#include <gtk/gtk.h>
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "window.h"

namespace fs = std::filesystem;

namespace {

// One download the view must make, in the order the steps are listed.
struct Step {
  std::string path;      // what the view loads
  std::string expected;  // file name it must be saved under
  std::string body;      // and what it must hold
};

// Shared by the download callback and load_next: next indexes the step in progress, and failures
// counts every failed check.
struct Run {
  GtkWidget* view = nullptr;
  std::string origin;
  std::vector<Step> steps;
  std::size_t next = 0;
  int failures = 0;
};

// Reads a whole file as bytes; a file that cannot be opened gives an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Loads the current step's page, or ends the main loop once every step is done. The callback calls
// it after each result, so steps run one at a time.
void load_next(Run& run) {
  if (run.next == run.steps.size()) {
    gtk_main_quit();
    return;
  }
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(run.view), (run.origin + run.steps[run.next].path).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const char* home = std::getenv("HOME");
  // HOME must start with /tmp because the run writes into the downloads folder and checks what
  // ends up there.
  if (!home || std::string(home).find("/tmp") != 0) {
    std::fprintf(stderr, "download_check: HOME must be a scratch folder under /tmp\n");
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "download_check: no display\n");
    return 2;
  }

  httplib::Server svr;
  svr.Get("/report", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Disposition", "attachment; filename=\"report.txt\"");
    res.set_content("fresh report", "text/plain");
  });
  // Served inline: only the launcher's policy turns it into a download.
  svr.Get("/exports/sheet.xlsx", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("PK-workbook", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  });
  svr.Get("/sneaky", [](const httplib::Request&, httplib::Response& res) {
    // The suggested name tries to climb out of the folder; the step expects escaped.txt inside it.
    res.set_header("Content-Disposition", "attachment; filename=\"../../escaped.txt\"");
    res.set_content("contained", "text/plain");
  });
  // Binds any free loopback port; a result of zero or less means no port could be bound.
  const int port = svr.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 2;
  std::thread server([&] { svr.listen_after_bind(); });

  // A report.txt already here makes the two later downloads of that name take (1) and (2).
  const fs::path dir = qb::desktop::downloads_dir();
  { std::ofstream(dir / "report.txt") << "older file"; }

  Run run;
  run.origin = "http://127.0.0.1:" + std::to_string(port);
  run.steps = {{"/report", "report (1).txt", "fresh report"},
               {"/report", "report (2).txt", "fresh report"},
               {"/exports/sheet.xlsx", "sheet.xlsx", "PK-workbook"},
               {"/sneaky", "escaped.txt", "contained"}};

  WebKitWebContext* ctx = webkit_web_context_get_default();
  // what holds the saved path when ok is true and the error text otherwise, as the two branches
  // read it.
  qb::desktop::allow_downloads(ctx, [&run, &dir](bool ok, const std::string& what) {
    if (run.next >= run.steps.size()) {
      std::printf("FAIL an unexpected extra download: %s\n", what.c_str());
      ++run.failures;
      return;
    }
    const Step& step = run.steps[run.next];
    const fs::path want = dir / step.expected;
    if (!ok) {
      std::printf("FAIL %s: download failed: %s\n", step.path.c_str(), what.c_str());
      ++run.failures;
    } else if (fs::path(what) != want || slurp(want) != step.body) {
      std::printf("FAIL %s: saved as %s, expected %s with \"%s\"\n", step.path.c_str(), what.c_str(),
                  want.c_str(), step.body.c_str());
      ++run.failures;
    } else {
      std::printf("ok   %s -> %s\n", step.path.c_str(), step.expected.c_str());
    }
    // Moving on from inside the callback keeps one download in flight, so each result is matched
    // to its own step.
    ++run.next;
    load_next(run);
  });

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  run.view = webkit_web_view_new_with_context(ctx);
  // Turns types the view cannot display into downloads; the xlsx step, served inline, depends on
  // this.
  qb::desktop::download_unshowable(WEBKIT_WEB_VIEW(run.view));
  gtk_container_add(GTK_CONTAINER(win), run.view);
  gtk_widget_show_all(win);

  bool timed_out = false;
  // A 30-second guard ends the main loop if downloads stall; the flag tells that apart from a
  // normal finish.
  g_timeout_add_seconds(
      30,
      [](gpointer p) -> gboolean {
        *static_cast<bool*>(p) = true;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  load_next(run);
  gtk_main();

  if (timed_out) {
    // run.next still indexes the step that never finished.
    std::printf("FAIL %s: no download ended within 30 s\n", run.steps[run.next].path.c_str());
    ++run.failures;
  }
  // The file that was there first must still hold its own text after two downloads of the same
  // name.
  if (slurp(dir / "report.txt") != "older file") {
    std::printf("FAIL the existing report.txt was replaced\n");
    ++run.failures;
  }
  // Stop the server before joining its thread, or the join would wait on listen forever.
  svr.stop();
  server.join();
  if (run.failures == 0) std::printf("download_check: all %zu downloads saved as expected\n", run.steps.size());
  return run.failures == 0 ? 0 : 1;
}
