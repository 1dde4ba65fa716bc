// One object per request: the request, its session, its database binding and its language.
#pragma once
#include <optional>
#include <string>

#include "frame/db.h"
#include "frame/http.h"

namespace qb {

class App;
struct Config;

struct Context {
  Context(App& app, Request& req) : app(app), req(req) {}

  App& app;
  Request& req;
  json session = json::object();  // the signed cookie's record
  DbScope db;                     // company binding and current store
  std::string lang = "tk";        // active language, decided when the request starts

  const Config& config() const;
  // The request's company database (400 "No company selected" in cloud mode before binding).
  Db connect();

  // Inputs
  std::optional<std::string> form(const std::string& name) const;
  std::string form_or(const std::string& name, std::string fallback = "") const;
  std::vector<std::string> form_all(const std::string& name) const;
  std::optional<std::string> query(const std::string& name) const;
  std::string query_or(const std::string& name, std::string fallback = "") const;
  int64_t path_int(const std::string& name) const;
  std::string path_str(const std::string& name) const;
  const json& body_json();  // 400 when the body is not JSON

  // Session
  const json* user() const;  // the session's user record, or null
  bool is_admin() const;
  void flash(std::string msg, std::string level = "success");
  json consume_flashes();

  // Translation in the request's language; named values are HTML-escaped into the text.
  std::string t(std::string_view key) const;
  std::string t(std::string_view key, const json& values) const;

  // Output
  Response render(const std::string& tmpl, json data = json::object(), int status = 200);
  // The Referer when it is a same-origin path, else `fallback`.
  std::string back_url(const std::string& fallback = "/dashboard") const;
  std::string client_addr() const;

 private:
  std::optional<json> body_json_;
};

}  // namespace qb
