// Method + path pattern -> handler. Patterns use typed segments: /items/{id:int}, /static/{rest:path}.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "frame/http.h"

namespace qb {

struct Context;
using Handler = std::function<Response(Context&)>;
// Runs before the handler; refuses by throwing HttpError (sign-in check, role check, section gate).
// A guard may also tell from the user record alone whether that user would pass (`permits`): menus ask the route
// table which pages a user may open, so what they offer and what the checks allow cannot drift apart.
struct Guard {
  using Check = std::function<void(Context&)>;
  using Permits = std::function<bool(const json* user, std::string_view path)>;
  Check check;
  Permits permits;  // empty: passes every user

  Guard() = default;
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Guard> &&
                                               std::is_invocable_v<F&, Context&>>>
  Guard(F f) : check(std::move(f)) {}
  Guard(Check c, Permits p) : check(std::move(c)), permits(std::move(p)) {}
  void operator()(Context& ctx) const { check(ctx); }
};

struct Route {
  struct Segment {
    enum Kind { Literal, Str, Int, Path } kind;
    std::string text;  // literal text or parameter name
  };
  std::string method;
  std::string pattern;
  std::vector<Segment> segments;
  Handler handler;
  std::vector<Guard> guards;
};

class Router {
 public:
  Route& add(std::string method, const std::string& pattern, Handler handler, std::vector<Guard> guards = {});
  Route& get(const std::string& pattern, Handler h, std::vector<Guard> guards = {}) {
    return add("GET", pattern, std::move(h), std::move(guards));
  }
  Route& post(const std::string& pattern, Handler h, std::vector<Guard> guards = {}) {
    return add("POST", pattern, std::move(h), std::move(guards));
  }

  struct Match {
    const Route* route = nullptr;
    std::map<std::string, std::string> params;
    bool other_method = false;  // the path exists under another method (405)
  };
  Match match(const std::string& method, const std::string& path) const;
  // Whether `user` (null: nobody signed in) would pass the guards of the route for method and path;
  // false when no route answers there.
  bool permits(const std::string& method, const std::string& path, const json* user) const;

 private:
  std::vector<Route> routes_;
};

}  // namespace qb
