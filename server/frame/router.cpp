/*
 * Compiles route patterns into typed segment lists when they are added and matches request paths
 * against them in the order the routes were added. match splits the path on '/' and returns the
 * first route whose segments fit and whose method equals the request's, with HEAD counted as GET.
 * A route that fits the path only under another method sets other_method, so the caller can answer
 * 405. permits reuses match and asks each guard's permits function without running the checks.
 */
#include "frame/router.h"

#include <cctype>
#include <stdexcept>

#include "frame/text.h"

namespace qb {

// Returns a reference into routes_; a later add may reallocate the vector, so use the reference
// before adding more routes.
Route& Router::add(std::string method, const std::string& pattern, Handler handler, std::vector<Guard> guards) {
  Route r;
  r.method = std::move(method);
  r.pattern = pattern;
  r.handler = std::move(handler);
  r.guards = std::move(guards);
  if (pattern.empty() || pattern[0] != '/') throw std::invalid_argument("route pattern must start with /: " + pattern);
  // The leading slash is dropped before splitting, so "/items/{id:int}" gives "items" and
  // "{id:int}". "/" gives one empty part, which is matched by a literal empty segment.
  auto parts = split(std::string_view(pattern).substr(1), '/');
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto& p = parts[i];
    // Braces must enclose at least one character, so "{}" stays a literal; a name with no ":type"
    // is Str.
    if (p.size() > 2 && p.front() == '{' && p.back() == '}') {
      std::string inner = p.substr(1, p.size() - 2);
      auto colon = inner.find(':');
      std::string name = inner.substr(0, colon);
      std::string type = colon == std::string::npos ? "str" : inner.substr(colon + 1);
      Route::Segment::Kind kind;
      if (type == "int") kind = Route::Segment::Int;
      else if (type == "path") kind = Route::Segment::Path;
      else if (type == "str") kind = Route::Segment::Str;
      else throw std::invalid_argument("unknown segment type in " + pattern);
      // A path segment swallows the rest of the path, so nothing may follow it.
      if (kind == Route::Segment::Path && i + 1 != parts.size())
        throw std::invalid_argument("path segment must be last in " + pattern);
      r.segments.push_back({kind, name});
    } else {
      r.segments.push_back({Route::Segment::Literal, p});
    }
  }
  routes_.push_back(std::move(r));
  return routes_.back();
}

// Clears out first because match reuses one map across routes and a failed attempt may leave
// partial values in it.
static bool match_route(const Route& r, const std::vector<std::string>& parts, std::map<std::string, std::string>& out) {
  out.clear();
  std::size_t i = 0;
  for (; i < r.segments.size(); ++i) {
    const auto& s = r.segments[i];
    // Joins all remaining parts with '/': /static/css/a.css against /static/{rest:path} gives rest
    // = "css/a.css". "/static/" leaves an empty remainder and fails.
    if (s.kind == Route::Segment::Path) {
      if (i >= parts.size()) return false;
      std::string rest;
      for (std::size_t k = i; k < parts.size(); ++k) rest += (k > i ? "/" : "") + parts[k];
      if (rest.empty()) return false;
      out[s.text] = rest;
      return true;
    }
    if (i >= parts.size()) return false;
    const auto& p = parts[i];
    switch (s.kind) {
      case Route::Segment::Literal:
        if (p != s.text) return false;
        break;
      case Route::Segment::Str:
        if (p.empty()) return false;
        out[s.text] = p;
        break;
      case Route::Segment::Int: {
        // At most 18 digits, so the value fits a signed 64-bit integer; signs and other characters
        // are refused.
        if (p.empty() || p.size() > 18) return false;
        for (char c : p)
          if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        out[s.text] = p;
        break;
      }
      default:
        return false;
    }
  }
  // A path with more parts than the route has segments does not match.
  return i == parts.size();
}

Router::Match Router::match(const std::string& method, const std::string& path) const {
  Match m;
  if (path.empty() || path[0] != '/') return m;
  auto parts = split(std::string_view(path).substr(1), '/');
  // A HEAD request is matched against GET routes.
  const std::string want = method == "HEAD" ? "GET" : method;
  std::map<std::string, std::string> params;
  for (const auto& r : routes_) {
    if (!match_route(r, parts, params)) continue;
    if (r.method == want) {
      m.route = &r;
      m.params = std::move(params);
      m.other_method = false;
      return m;
    }
    // Records that this path exists under another method; a later route with the right method
    // returns with it reset to false.
    m.other_method = true;
  }
  return m;
}

// Guards without a permits function count as passing; their throwing checks are not run here.
bool Router::permits(const std::string& method, const std::string& path, const json* user) const {
  auto m = match(method, path);
  if (!m.route) return false;
  for (const auto& g : m.route->guards)
    if (g.permits && !g.permits(user, path)) return false;
  return true;
}

}  // namespace qb
