// Drives the application in-process, like a browser or an API client would, without sockets.
#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "frame/app.h"

namespace qb::test {

// The answer as a test sees it: status, body and headers, with the response's Content-Type added
// to headers by send.
struct Result {
  int status = 0;
  std::string body;
  Headers headers;
  json json_body() const;
  std::string header(const std::string& name) const;
  std::string location() const { return header("Location"); }
};

using Fields = std::vector<std::pair<std::string, std::string>>;

// Holds a reference to the App, which must outlive the client. A copy carries the same cookies, so
// it acts in the same session.
class TestClient {
 public:
  explicit TestClient(App& app, bool browser = true) : app_(app), browser(browser) {}

  Result get(const std::string& target, Headers extra = {});
  Result post_form(const std::string& target, const Fields& fields, Headers extra = {});
  Result post_json(const std::string& target, const json& body, Headers extra = {});
  Result post_multipart(const std::string& target, const Fields& fields, const std::vector<UploadedFile>& files,
                        Headers extra = {});
  Result send(const std::string& method, const std::string& target, std::string body, Headers headers,
              Params form = {}, std::vector<UploadedFile> files = {});

  App& app_;
  bool browser;                   // sends Accept: text/html like a browser
  // Set as the peer address of every request sent.
  std::string peer = "127.0.0.1";
  // Keyed by cookie name and updated from each answer's Set-Cookie headers.
  std::map<std::string, std::string> cookies;
};

}  // namespace qb::test
