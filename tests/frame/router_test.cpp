/*
 * Checks Router matching: literal and typed segments, {name:int} and a trailing {name:path}, HEAD
 * served by GET routes, reporting a path known only under another method, and refusing malformed
 * patterns when they are registered.
 */
#include <gtest/gtest.h>

#include "frame/router.h"

using namespace qb;

namespace {
Response ok(Context&) { return Response::text("ok"); }
}  // namespace

TEST(Router, TypedSegments) {
  Router r;
  r.get("/items/{id:int}", ok);
  // Both a literal "new" and an int segment sit at this depth; "new" is not an int, so only the
  // literal route can take it.
  r.get("/items/new", ok);
  r.post("/items/{id:int}/save", ok);
  r.get("/static/{rest:path}", ok);
  r.get("/party/{code}", ok);

  struct Case { const char* method; const char* path; const char* pattern; };
  for (auto c : {Case{"GET", "/items/12", "/items/{id:int}"}, Case{"GET", "/items/new", "/items/new"},
                 Case{"POST", "/items/7/save", "/items/{id:int}/save"}, Case{"HEAD", "/items/3", "/items/{id:int}"},
                 Case{"GET", "/static/vendor/a/b.css", "/static/{rest:path}"}, Case{"GET", "/party/C-01", "/party/{code}"}}) {
    auto m = r.match(c.method, c.path);
    ASSERT_TRUE(m.route) << c.path;
    EXPECT_EQ(m.route->pattern, c.pattern);
  }
  EXPECT_EQ(r.match("GET", "/items/12").params.at("id"), "12");
  EXPECT_EQ(r.match("GET", "/static/vendor/a/b.css").params.at("rest"), "vendor/a/b.css");

  // The int type takes digits only, so no sign or suffix; path and plain segments need at least
  // one character, and an extra segment never matches.
  for (const char* miss : {"/items/-1", "/items/1x", "/items/", "/items/12/extra", "/static/", "/party/", "/nope"}) {
    EXPECT_FALSE(r.match("GET", miss).route) << miss;
  }
}

TEST(Router, WrongMethodIsTold) {
  Router r;
  r.post("/settings/lang", ok);
  auto m = r.match("GET", "/settings/lang");
  EXPECT_FALSE(m.route);
  // other_method is set only when the path exists under another method; a path that matches
  // nothing reports false.
  EXPECT_TRUE(m.other_method);
  EXPECT_FALSE(r.match("GET", "/settings/other").other_method);
}

TEST(Router, RefusesBadPatterns) {
  Router r;
  EXPECT_THROW(r.get("no-slash", ok), std::invalid_argument);
  EXPECT_THROW(r.get("/a/{x:float}", ok), std::invalid_argument);
  // A path segment must be the last segment of the pattern.
  EXPECT_THROW(r.get("/a/{p:path}/b", ok), std::invalid_argument);
}
