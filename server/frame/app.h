// The web application: configuration, routes, templates, session, throttle and the error handlers.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "frame/config.h"
#include "frame/context.h"
#include "frame/render.h"
#include "frame/router.h"
#include "frame/session.h"
#include "frame/throttle.h"

namespace qb {

// Language services the localisation subsystem provides to the frame.
class Translator {
 public:
  virtual ~Translator() = default;
  virtual bool is_known(std::string_view code) const = 0;
  virtual std::vector<std::string> codes() const = 0;  // known codes in table order
  virtual json languages() const = 0;                   // [{code, name, short, rtl}] in table order
  // values: null, or an object of named values (escaped into the text by the implementation)
  virtual std::string translate(std::string_view key, std::string_view lang, const json* values) const = 0;
  // The same with values inserted as they are (text that is escaped later, or never shown as HTML).
  virtual std::string translate_plain(std::string_view key, std::string_view lang, const json* values) const {
    return translate(key, lang, values);
  }
};

class App {
 public:
  explicit App(Config cfg);
  ~App();

  const Config& config() const { return cfg_; }
  Router& router() { return router_; }
  Templates& templates();
  Throttle& throttle() { return throttle_; }
  const Translator& translator() const { return *translator_; }
  void set_translator(std::shared_ptr<const Translator> t) { translator_ = std::move(t); }

  // The whole request pipeline: body cap, session, language, routing, guards, handler, errors, cookie.
  Response handle(Request& req);

  // Request-frame helpers used by Context and the adapter.
  // A restore upload may be a whole company file: only an administrator's session lifts its cap.
  std::size_t body_cap(const Request& req) const;
  std::string active_language(const Context& ctx) const;
  std::string client_address(const Request& req) const;
  Response error_response(Context& ctx, const HttpError& e);
  Response unhandled_response(Context& ctx, const std::exception* e);

  // The sign-in check; the access subsystem installs the real one.
  void set_sign_in_check(Guard g) { sign_in_check_ = std::move(g); }
  void sign_in_check(Context& ctx) const { sign_in_check_(ctx); }

 private:
  void register_frame_routes();
  void register_frame_globals();
  Response serve_static(Context& ctx);

  Config cfg_;
  Router router_;
  std::unique_ptr<Templates> templates_;
  SessionCodec sessions_;
  Throttle throttle_;
  std::shared_ptr<const Translator> translator_;
  Guard sign_in_check_;
};

}  // namespace qb
