// Method + path pattern -> handler. Patterns use typed segments: /items/{id:int}, /static/{rest:path}.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "frame/http.h"

namespace qb {

struct Context;
using Handler = std::function<Response(Context&)>;
// Runs before the handler; refuses by throwing HttpError (sign-in check, role check, section gate).
using Guard = std::function<void(Context&)>;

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

 private:
  std::vector<Route> routes_;
};

}  // namespace qb
