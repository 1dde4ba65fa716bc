/*
 * Checks that SessionCodec signs a JSON session with its secret and lifetime, gives back an empty
 * object for any forged, foreign, malformed or expired cookie, and that cookie_value picks one
 * named cookie from a Cookie header.
 */
#include <gtest/gtest.h>

#include "frame/session.h"

using namespace qb;

TEST(SessionCookie, RoundTripsAndRejectsForgery) {
  SessionCodec codec("secret", 28800);
  nlohmann::json s = {{"lang", "ru"}, {"user", {{"id", 1}, {"role", "admin"}}}};
  std::string c = codec.encode(s, 1000);
  EXPECT_EQ(codec.decode(c, 1000), s);

  std::string tampered = c;
  // Changing one character breaks the signature, so decode gives an empty session.
  tampered[2] = tampered[2] == 'A' ? 'B' : 'A';
  EXPECT_TRUE(codec.decode(tampered, 1000).empty());
  EXPECT_TRUE(SessionCodec("other", 28800).decode(c, 1000).empty());
  for (const char* junk : {"", ".", "a.b", "a.b.c", "null"}) EXPECT_TRUE(codec.decode(junk, 1000).empty()) << junk;
}

TEST(SessionCookie, ExpiresEightHoursAfterLastWrite) {
  SessionCodec codec("secret", 28800);
  std::string c = codec.encode({{"lang", "en"}}, 1000);
  // Expiry is inclusive: the cookie written at 1000 is still valid at 1000 + 28800 and rejected
  // one second later.
  EXPECT_FALSE(codec.decode(c, 1000 + 28800).empty());
  EXPECT_TRUE(codec.decode(c, 1000 + 28801).empty());
}

TEST(SessionCookie, ParsesOneCookieOutOfMany) {
  EXPECT_EQ(cookie_value("a=1; quobanta_sess=xyz.1.sig; b=2", "quobanta_sess"), "xyz.1.sig");
  EXPECT_EQ(cookie_value("quobanta_sess=\"q\"", "quobanta_sess"), "q");
  // The name must match exactly; a longer name that ends with it is not taken.
  EXPECT_FALSE(cookie_value("xquobanta_sess=1", "quobanta_sess"));
}
