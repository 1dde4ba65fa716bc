// The socket side: cpp-httplib turned into our Request/Response.
#pragma once
#include <memory>
#include <string>

namespace qb {

class App;

class HttpServer {
 public:
  explicit HttpServer(App& app);
  ~HttpServer();
  bool bind(const std::string& host, int port);  // false when the address cannot be bound
  int bind_any_port(const std::string& host);    // a free port chosen by the system; -1 on failure
  void listen();                                 // blocks until stop()
  void stop();
  int port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qb
