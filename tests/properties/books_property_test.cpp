// The books hold after every document of a long, seeded random day-to-day: purchases in three
// currencies, sales at the till and backdated ones with every kind of tender, voids and
// replacements of both, customer receipts and supplier payments, expenses (some charged to the
// shared store), salaries that withhold advances, advances and bonuses, sales returns, and their
// voids, journal entries, money-account adjustments, lot cost corrections, stock transfers and
// counts and their reversals, customer orders with deposits (edited, cancelled and deleted),
// dividends (and their voids) and capital injections,
// purchase returns against the payable or for cash and their deletes, and the period lock moving.
//
//   QB_PROPERTY_SEED   first seed (default fixed, so CI runs one known sequence)
//   QB_PROPERTY_SEEDS  how many seeds from there (default 1)
//   QB_PROPERTY_DOCS   documents per seed (default 300)
//   QB_PROPERTY_SHRINK seconds spent cutting a failing sequence down (default 120; 0: none)
//   QB_PROPERTY_TRANSCRIPT a file that receives every step and its outcome
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "books_model.h"

namespace qb::test {
namespace {

long long env_number(const char* name, long long fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  const long long n = std::strtoll(v, &end, 10);
  return end && *end == '\0' ? n : fallback;
}

TEST(BooksProperty, EveryDocumentKeepsTheBooksWhole) {
  const auto first = static_cast<uint64_t>(env_number("QB_PROPERTY_SEED", 20250613));
  const long long seeds = env_number("QB_PROPERTY_SEEDS", 1);
  const int docs = static_cast<int>(env_number("QB_PROPERTY_DOCS", 300));
  const int shrink_budget = static_cast<int>(env_number("QB_PROPERTY_SHRINK", 120));
  for (long long k = 0; k < seeds; ++k) {
    const uint64_t seed = first + static_cast<uint64_t>(k);
    RunResult r = run_random(seed, docs);
    std::cout << "seed " << seed << (two_currencies_for(seed) ? "" : " (one currency)") << ": " << r.steps.size()
              << " steps;";
    for (const auto& [kind, n] : r.done) std::cout << " " << kind << " " << n << "/" << n + r.refused[kind];
    std::cout << " (done/tried); " << r.seconds_running << " s posting, " << r.seconds_checking
              << " s checking (" << r.seconds_rederiving << " s of it re-deriving)\n";
    if (const char* path = std::getenv("QB_PROPERTY_TRANSCRIPT"); path && *path)
      std::ofstream(path, std::ios::app) << "seed " << seed << "\n" << transcript(r);
    if (r.problem) {
      ADD_FAILURE() << "seed " << seed << " broke \"" << r.problem->check << "\" after step #" << r.steps.size() - 1
                    << ": " << r.problem->text << "\nRun again with QB_PROPERTY_SEED=" << seed
                    << " QB_PROPERTY_DOCS=" << r.steps.size() << "\nThe sequence:\n"
                    << transcript(r);
      if (shrink_budget > 0) {
        const bool two = two_currencies_for(seed);
        RunResult small = replay(shrink(r.steps, r.problem->check, shrink_budget, two), two);
        std::cout << "Cut down to " << small.steps.size() << " steps ("
                  << (small.problem ? small.problem->check + ": " + small.problem->text : std::string("no longer fails"))
                  << "):\n"
                  << transcript(small);
      }
      continue;
    }
    // A sequence whose documents were all refused would prove nothing: every kind must have gone
    // through at least once in a run of ordinary length.
    if (docs >= 200) {
      for (const char* kind : {"purchase", "purchase-void", "purchase-replace", "sale-till", "sale-dated", "sale-void",
                               "sale-replace-till", "sale-replace-dated", "receipt", "till-receipt", "supplier-payment",
                               "payment-void",
                               "journal", "journal-void", "adjust", "lot-cost", "expense", "salary", "advance",
                               "bonus", "return-till", "return-dated", "return-void", "transfer", "transfer-void",
                               "count", "count-reverse", "order", "order-cancel", "order-delete",
                               "purchase-return", "purchase-return-delete", "dividend", "capital"})
        EXPECT_GT(r.done[kind], 0) << "seed " << seed << ": no " << kind << " went through";
    }
  }
}

}  // namespace
}  // namespace qb::test
