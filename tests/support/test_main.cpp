// The main of every test program: bcrypt at its least cost, since the tests make hundreds of
// accounts and at the server's cost hashing alone would take most of their time.
#include <gtest/gtest.h>

#include "store/store.h"
#include "support/fixture.h"

namespace qb::test {
namespace {
int g_production_cost = 0;
}
int production_password_cost() { return g_production_cost; }
}  // namespace qb::test

int main(int argc, char** argv) {
  qb::test::g_production_cost = qb::password_cost();
  qb::set_password_cost_for_tests(4);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
