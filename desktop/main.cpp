// quobanta-desktop: the shop's own server on a free local port, shown in a native window.
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/compose.h"
#include "frame/config.h"
#include "frame/crypto.h"
#include "launcher.h"
#include "window.h"

int main(int argc, char** argv) {
  using namespace qb::desktop;
  if (!gtk_init_check(&argc, &argv)) {
    std::cerr << "quobanta-desktop: cannot open the display" << std::endl;
    return 1;
  }
  close_on_signals();

  std::unique_ptr<LocalServer> server;
  std::string failure;
  std::string origin;
  try {
    const fs::path data = resolve_data_dir(data_base_dir());
    ::setenv("QUOBANTA_DATA_DIR", data.c_str(), 1);
    // Absolute, and handed on, so that the configuration finds the same bundle after the chdir.
    const fs::path bundle = fs::absolute(qb::find_bundle_dir());
    ::setenv("QUOBANTA_BUNDLE_DIR", bundle.c_str(), 1);
    if (::chdir(bundle.c_str()) != 0) std::cerr << "quobanta-desktop: cannot enter " << bundle << std::endl;

    auto app = qb::build_app(qb::load_config());
    qb::desktop_start_work(*app);
    const std::string token = qb::random_hex(16);
    add_ready_route(*app, token);

    server = std::make_unique<LocalServer>(std::move(app));
    const std::string bind_host = qb::bind_host_from_env();
    if (!server->start(bind_host)) {
      failure = "no port from " + std::to_string(FIRST_PORT) + " to " + std::to_string(FIRST_PORT + PORT_TRIES - 1) +
                " can be bound on " + bind_host;
    } else {
      const std::string host = connect_host(bind_host);
      if (wait_ready(host, server->port(), token)) origin = base_url(host, server->port());
      else failure = "the server on port " + std::to_string(server->port()) + " did not answer";
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }

  int code;
  if (failure.empty()) {
    std::cout << "Quobanta POS on " << origin << "/" << std::endl;
    code = run_main_window(origin + "/login", origin);
  } else {
    std::cerr << "quobanta-desktop: " << failure << std::endl;
    // A server that never answered should not hold its port while the message is shown.
    if (server && server->stop(std::chrono::seconds(2))) server.reset();
    code = run_error_window();
  }

  if (server && !server->stop(std::chrono::seconds(2))) {
    // The web view's idle keep-alive connections can hold the server thread for seconds more; it
    // ends with the process instead, and the database files are safe against that at any point.
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}
