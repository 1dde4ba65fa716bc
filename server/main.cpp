// quobanta-server [--host H] [--port P]: the web server without the desktop window.
#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/compose.h"
#include "frame/server.h"

namespace {
// Only a flag: a signal handler may not take locks, which stopping the server does.
volatile std::sig_atomic_t g_stop_requested = 0;
void on_signal(int) { g_stop_requested = 1; }
}  // namespace

int main(int argc, char** argv) {
  std::string host = qb::env_value("QUOBANTA_BIND_HOST").value_or("127.0.0.1");
  std::optional<std::string> port_arg;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--host" && i + 1 < argc) host = argv[++i];
    else if (a == "--port" && i + 1 < argc) port_arg = argv[++i];
    else if (a == "--help" || a == "-h") {
      std::cout << "usage: quobanta-server [--host H] [--port P]\n";
      return 0;
    } else {
      std::cerr << "unknown argument: " << a << "\n";
      return 2;
    }
  }
  int port = 0;
  try {
    port = qb::server_port(port_arg);
  } catch (const std::invalid_argument& e) {
    std::cerr << "quobanta-server: " << e.what() << "\n";
    return 2;
  }
  try {
    auto app = qb::build_app(qb::load_config());
    qb::desktop_start_work(*app);
    qb::HttpServer server(*app);
    if (!server.bind(host, port)) {
      std::cerr << "cannot listen on " << host << ":" << port << "\n";
      return 1;
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::cout << "Quobanta POS listening on http://" << host << ":" << port << "/" << std::endl;
    std::atomic<bool> finished{false};
    std::thread serving([&] {
      server.listen();
      finished = true;
    });
    while (!g_stop_requested && !finished) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Again until it ends: a stop that comes before the listening loop has started would be lost.
    while (!finished) {
      server.stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    serving.join();
  } catch (const std::exception& e) {
    std::cerr << "quobanta-server: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
