// The launcher's two windows and the web view's download handling.
#pragma once
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <string>

namespace qb::desktop {

// From now on SIGTERM, SIGINT and SIGHUP close the window as the user would (one asked for
// before the window exists closes it as soon as it shows), so the exit status stays 0 or 1.
void close_on_signals();

// The application window on `url`; pages of `origin` ("http://host:port") may open pop-up windows.
// Returns 0 once closed.
int run_main_window(const std::string& url, const std::string& origin);

// The start-up failure window. Returns 1 once closed.
int run_error_window();

// The user's downloads folder, created when missing.
std::filesystem::path downloads_dir();

// Called when a download has ended: the saved file, or the reason it failed.
using DownloadNotice = std::function<void(bool ok, const std::string& path_or_error)>;

// Saves the context's downloads into downloads_dir() under names that never replace a file.
void allow_downloads(WebKitWebContext* context, DownloadNotice notice);

// Makes the view download answers it cannot show, instead of dropping them.
void download_unshowable(WebKitWebView* view);

}  // namespace qb::desktop
