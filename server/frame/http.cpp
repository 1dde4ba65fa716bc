/*
 * Implements the request and response helpers: header lookup through a case-insensitive multimap,
 * url-encoded parsing into multimaps that keep repeated keys, response factories that set status
 * and content type, and the text of HttpError. parse_params reads the Content-Type header and the
 * body, so both must be set before it is called.
 */
#include "frame/http.h"
#include "frame/log.h"

#include <algorithm>
#include <cctype>

#include "frame/text.h"

namespace qb {

bool CaseLess::operator()(const std::string& a, const std::string& b) const {
  // Headers use this case-insensitive order, so a lookup of "content-type" finds "Content-Type".
  // Bytes are cast to unsigned char because tolower on a negative char is undefined.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

std::string Request::header(std::string_view name) const {
  auto it = headers.find(std::string(name));
  return it == headers.end() ? std::string() : it->second;
}

bool Request::has_header(std::string_view name) const { return headers.count(std::string(name)) > 0; }

bool Request::wants_html() const { return icontains(header("Accept"), "text/html"); }

Params parse_urlencoded(std::string_view text) {
  Params out;
  for (auto& pair : split(text, '&')) {
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    // A key without '=' ("a&b=1") is kept with an empty value rather than dropped.
    if (eq == std::string::npos) out.emplace(url_decode(pair), "");
    else out.emplace(url_decode(pair.substr(0, eq)), url_decode(pair.substr(eq + 1)));
  }
  return out;
}

void Request::parse_params() {
  query = parse_urlencoded(query_string);
  if (icontains(header("Content-Type"), "application/x-www-form-urlencoded")) {
    // Inserted rather than assigned, so fields already in form are kept, while query is replaced
    // outright.
    for (auto& kv : parse_urlencoded(body)) form.insert(kv);
  }
}

std::optional<std::string> first_param(const Params& p, const std::string& key) {
  auto it = p.find(key);
  if (it == p.end()) return std::nullopt;
  return it->second;
}

std::string url_path_decode(std::string_view s) { return url_decode(s, false); }

Response Response::html(std::string body, int status) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Response Response::json_body(const json& j, int status) {
  Response r;
  r.status = status;
  r.content_type = "application/json";
  // -1 gives compact output, and replace substitutes invalid UTF-8 with U+FFFD instead of
  // throwing.
  r.body = j.dump(-1, ' ', false, json::error_handler_t::replace);
  return r;
}

Response Response::text(std::string body, int status) {
  Response r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.body = std::move(body);
  return r;
}

Response Response::redirect(const std::string& location, int status) {
  Response r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.headers.emplace("Location", location);
  return r;
}

const char* HttpError::what() const noexcept {
  try {
    // Rebuilt on every call: status 404 with detail "No such item" gives "404: No such item". The
    // returned pointer stays valid until the next call.
    what_ = std::to_string(status) + ": " + detail_text();
  } catch (...) {
    log_caught("HttpError text");
    // what() is noexcept, so a failed allocation falls back to a fixed literal.
    return "http error";
  }
  return what_.c_str();
}

std::string HttpError::detail_text() const {
  if (detail.is_string()) return detail.get<std::string>();
  return detail.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace qb
