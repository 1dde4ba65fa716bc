// quobanta-server [--host H] [--port P]: the web server without the desktop window.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "app/compose.h"
#include "frame/server.h"

namespace {
qb::HttpServer* g_server = nullptr;
void on_signal(int) {
  if (g_server) g_server->stop();
}
}  // namespace

int main(int argc, char** argv) {
  std::string host = qb::env_value("QUOBANTA_BIND_HOST").value_or("127.0.0.1");
  int port = std::atoi(qb::env_value("QUOBANTA_PORT").value_or("8765").c_str());
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--host" && i + 1 < argc) host = argv[++i];
    else if (a == "--port" && i + 1 < argc) port = std::atoi(argv[++i]);
    else if (a == "--help" || a == "-h") {
      std::cout << "usage: quobanta-server [--host H] [--port P]\n";
      return 0;
    } else {
      std::cerr << "unknown argument: " << a << "\n";
      return 2;
    }
  }
  try {
    auto app = qb::build_app(qb::load_config());
    qb::desktop_start_work(*app);
    qb::HttpServer server(*app);
    if (!server.bind(host, port)) {
      std::cerr << "cannot listen on " << host << ":" << port << "\n";
      return 1;
    }
    g_server = &server;
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::cout << "Quobanta POS listening on http://" << host << ":" << port << "/" << std::endl;
    server.listen();
  } catch (const std::exception& e) {
    std::cerr << "quobanta-server: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
