// One object per request: the request, its session, its database binding and its language.
#pragma once
#include <functional>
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

  // Refusals people read. `refusal` builds the error to throw: its detail (what programs and tests match) is the
  // key's English text, and pages show the key in the reader's language, values filled in.
  HttpError refusal(int status, std::string_view key, const json& values = json::object()) const;
  // What a person reads for a refusal: its key in the request's language, else its detail as it was raised.
  std::string refusal_text(const HttpError& e) const;

  // Output
  Response render(const std::string& tmpl, json data = json::object(), int status = 200);

  // A page's form post. Runs `action` (read the inputs, call one operation, redirect or answer). When it refuses
  // a browser, the form's page is rendered again instead of the error page: `tmpl` with the data of `view()`, at
  // the refusal's status, plus
  //   "form_error"  the reason in the reader's language (templates show it with {{> form_error}} above the form)
  //   "form"        the submitted fields by name (the first value of each), for the inputs to show again.
  // `view` runs after the refusal and should fill the form from the submitted values, so nothing typed is lost.
  // Redirect refusals (303) and programs (no text/html in Accept) get the usual error answer.
  Response form_page(const std::string& tmpl, const std::function<json()>& view,
                     const std::function<Response()>& action);
  // The Referer when it is a same-origin path, else `fallback`.
  std::string back_url(const std::string& fallback = "/dashboard") const;
  std::string client_addr() const;

 private:
  std::optional<json> body_json_;
};

}  // namespace qb
