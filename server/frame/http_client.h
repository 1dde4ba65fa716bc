// A small outgoing HTTP client (libcurl): one request, a bounded wait, no redirects, http and https
// only. Used where this installation calls another server (off-site backup, headquarters sync).
#pragma once
#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qb {

struct HttpCall {
  std::string method = "GET";  // GET or POST
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers{};  // name, value
  std::string body{};                                          // POST only
  std::chrono::milliseconds timeout{30000};                    // the whole exchange, connecting included
};

struct HttpReply {
  long status = 0;
  std::string body;
};

// The request could not be completed: no answer within the time-out ("timeout") or no connection
// or a broken one ("network"). what() is curl's own text and never holds a header or the body.
struct HttpCallFailure : std::runtime_error {
  std::string kind;
  HttpCallFailure(std::string kind, const std::string& why) : std::runtime_error(why), kind(std::move(kind)) {}
};

// Sends the request and returns whatever status the server answered; throws HttpCallFailure when
// no answer came.
HttpReply http_call(const HttpCall& call);

}  // namespace qb
