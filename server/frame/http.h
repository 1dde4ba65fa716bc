// Requests, responses, the error type every refusal is thrown as, and the router.
#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

using json = nlohmann::json;

struct CaseLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using Headers = std::multimap<std::string, std::string, CaseLess>;
using Params = std::multimap<std::string, std::string>;

struct UploadedFile {
  std::string field;
  std::string filename;
  std::string content_type;
  std::string content;
};

struct Request {
  std::string method;
  std::string path;          // decoded path, no query
  std::string query_string;  // raw
  Headers headers;
  std::string body;
  std::string peer_addr;     // the connection's peer
  Params query;              // parsed query string
  Params form;               // url-encoded or multipart text fields
  std::vector<UploadedFile> files;
  std::map<std::string, std::string> path_params;

  std::string header(std::string_view name) const;  // "" when absent
  bool has_header(std::string_view name) const;
  bool wants_html() const;  // Accept contains text/html
  // Parses query string and (url-encoded) body into `query` / `form`. Multipart is parsed by the adapter.
  void parse_params();
};

struct Response {
  int status = 200;
  std::string body;
  std::string content_type = "text/html; charset=utf-8";
  Headers headers;
  std::string file_path;  // when set, the body is streamed from this file (downloads)
  bool remove_file = false;  // file_path is a temporary file, removed once sent

  static Response html(std::string body, int status = 200);
  static Response json_body(const json& j, int status = 200);
  static Response text(std::string body, int status = 200);
  static Response redirect(const std::string& location, int status = 303);
};

// A refusal: status + detail (text or structured), optionally a Location for 303s.
// A refusal people read carries its translation `key` and named `values` (made by Context::refusal): programs get
// `detail`, the key's English text, and pages show the key in the reader's language.
struct HttpError : std::exception {
  int status;
  json detail;
  std::string location;
  std::string key;
  json values;
  HttpError(int status, std::string detail_text) : status(status), detail(std::move(detail_text)) {}
  HttpError(int status, json detail_obj) : status(status), detail(std::move(detail_obj)) {}
  HttpError(int status, const char* detail_text) : status(status), detail(std::string(detail_text)) {}
  static HttpError redirect(std::string location) {
    HttpError e(303, "See Other");
    e.location = std::move(location);
    return e;
  }
  static HttpError translated(int status, std::string key, std::string english) {
    HttpError e(status, std::move(english));
    e.key = std::move(key);
    return e;
  }
  const char* what() const noexcept override;
  std::string detail_text() const;  // detail as text (structured details as JSON)

 private:
  mutable std::string what_;
};

std::string url_path_decode(std::string_view s);
Params parse_urlencoded(std::string_view text);
std::optional<std::string> first_param(const Params& p, const std::string& key);

}  // namespace qb
