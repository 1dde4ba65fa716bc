#include <gtest/gtest.h>

#include "frame/throttle.h"

using namespace qb;

TEST(Throttle, EleventhSignInWithinFiveMinutesRefusedUntilOldestAgesOut) {
  Throttle t;
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(t.hit("login:1.2.3.4", 10, 300, 1000 + i));
  EXPECT_FALSE(t.hit("login:1.2.3.4", 10, 300, 1100));
  EXPECT_FALSE(t.hit("login:1.2.3.4", 10, 300, 1299));
  EXPECT_TRUE(t.hit("login:1.2.3.4", 10, 300, 1300.5));  // the hit at 1000 is now outside
  EXPECT_FALSE(t.hit("login:1.2.3.4", 10, 300, 1300.6));
  EXPECT_TRUE(t.hit("login:5.6.7.8", 10, 300, 1100));  // keys are independent
}

TEST(Throttle, RefusedHitsAreNotRecorded) {
  Throttle t;
  EXPECT_TRUE(t.hit("k", 1, 60, 0));
  for (int i = 1; i < 59; ++i) EXPECT_FALSE(t.hit("k", 1, 60, i));
  EXPECT_TRUE(t.hit("k", 1, 60, 60.5));
}

TEST(Throttle, PruningJudgesEachKeyByItsOwnWindow) {
  Throttle t;
  t.prune_threshold = 2;
  EXPECT_TRUE(t.hit("start:a", 5, 86400, 0));   // a day-long window
  EXPECT_TRUE(t.hit("apibad:b", 20, 60, 0));
  EXPECT_TRUE(t.hit("apibad:c", 20, 60, 120));  // over the threshold: prune with now = 120
  EXPECT_EQ(t.size(), 2u);                      // b is stale; a still counts for a day
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(t.hit("start:a", 5, 86400, 200 + i));
  EXPECT_FALSE(t.hit("start:a", 5, 86400, 300));
}
