// A shop run by a random but reproducible sequence of documents, and the checks that must hold
// on its books after every one of them.
//
// Documents go in the way people post them (the till, the purchase screen, the payment, journal
// and lot forms) and, for what no screen can do (a sale dated in the past), through the posting
// operation the integration API uses. Every step is a plain record that names the documents it
// voids or replaces by the step that created them, so a failing sequence can be replayed on a
// fresh company and cut down to the few steps that still break the books.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/company.h"

namespace qb::test {

enum class Kind {
  Purchase,          // POST /purchases/save
  PurchaseVoid,      // POST /purchases/{id}/delete
  PurchaseReplace,   // POST /purchases/save with replace_purchase_id
  SaleTill,          // POST /pos/sale (dated today)
  SaleDated,         // create_sale_tx with doc_date
  SaleVoid,          // POST /sales/{id}/delete
  SaleReplaceTill,   // POST /pos/sale with replace_sale_id
  SaleReplaceDated,  // create_sale_tx with replace_sale_id and doc_date
  Receipt,           // POST /payments/save direction in
  TillReceipt,       // POST /pos/customer-payment
  SupplierPayment,   // POST /payments/save direction out
  PaymentVoid,       // POST /payments/{id}/delete
  Journal,           // POST /journal/save
  JournalVoid,       // POST /journal/{id}/void
  Adjust,            // POST /accounts/{id}/adjust
  LotCost,           // POST /lots/{id}/save
  Lock,              // POST /settings/company/lock-books
  Expense,           // POST /expenses/save (now and then charged to the shared store)
  Salary,            // POST /payroll/save, now and then withholding an advance
  Advance,           // POST /advances/save
  Bonus,             // POST /bonus/save
  ReturnTill,        // POST /returns/sale/save (dated today)
  ReturnDated,       // create_sales_return_tx with doc_date
  ReturnVoid,        // POST /returns/sale/{id}/delete
  Transfer,          // POST /transfers/save (wh: from; each line's wh: to)
  TransferVoid,      // POST /transfers/{id}/delete
  Count,             // POST /stock-counts/save, then POST /stock-counts/{id}/complete (wh; line qty: counted)
  CountReverse,      // POST /stock-counts/{id}/delete
  Order,             // POST /orders/save, with a deposit now and then; now and then replacing an open order
  OrderCancel,       // POST /orders/{id}/cancel
  OrderDelete,       // POST /orders/{id}/delete
  PurchaseReturn,    // POST /returns/purchase/save (dated today; direction: ap or cash)
  PurchaseReturnDelete,  // POST /returns/purchase/{id}/delete
  Dividend,          // POST /dividends/save (holder: the shareholder)
  Capital,           // POST /capital/save (direction: USD or TMT; amount in that currency)
};

struct DocLine {
  int64_t item = 0, wh = 0;
  double qty = 0;
  double price = 0;     // sale: unit price; purchase: unit cost in the purchase currency
  double discount = 0;  // sale lines only
  bool damaged = false; // return lines only: credited, not restocked
};

struct TenderLine {
  std::string method;
  double amount = 0;
  int64_t account = 0;  // 0: none (credit)
};

struct JournalLine {
  std::string code;
  double debit = 0, credit = 0;
  int64_t account = 0;  // 0: none
};

struct Step {
  Kind kind = Kind::Purchase;
  int ref = -1;          // the step whose document is voided, replaced or (LotCost) revalued
  std::string date{};    // document date; empty: today
  int64_t party = 0;
  int64_t wh = 0;        // sale: default warehouse
  std::vector<DocLine> lines{};
  std::vector<TenderLine> tenders{};
  double discount = 0;   // sale: document discount
  std::string currency = "TMT";
  double fx = 1.0;       // purchase rate
  double amount = 0;     // purchase: paid; payment, adjustment: amount; lot: new unit cost
  int64_t account = 0;   // purchase: pay account; payment, adjustment: the account; return: refund account
  std::string direction{};  // payments and adjustments; purchase return: ap or cash
  int line = 0;          // LotCost: which line of the purchase
  int actor = 0;         // 0: the administrator (no store of their own); 1: the branch manager
  std::vector<JournalLine> journal{};
  std::string coa{};        // expense: the expense code
  int64_t employee = 0;     // salary, advance, bonus
  double settle = 0;        // salary: the advance withheld
  bool shared = false;      // expense: charged to the shared store
  std::string holder{};     // dividend: the shareholder's code
  std::string describe() const;
};

struct Outcome {
  int status = 0;        // 200 done; 4xx refused; 500 the server failed
  int64_t doc_id = 0;    // the document created (purchase, sale, payment, journal entry)
  std::string doc_no;
  std::string detail;
  bool skipped = false;  // its reference was never created (a replay without that step)
};

// A broken invariant: `check` names which one, `text` says how.
struct Problem {
  std::string check;
  std::string text;
};

// The shop every sequence starts from: two book currencies with rates that move inside the
// window (or one currency only), three money accounts funded at the start, items in the two
// warehouses of the main store and one of a branch whose manager sells and takes payments there,
// customers, suppliers, one party that both buys and sells, the walk-in customer, and three
// shareholders with no capital in yet.
class Shop {
 public:
  explicit Shop(bool two_currencies = true);
  ~Shop();

  Outcome run(const Step& step, const std::vector<Outcome>& before);
  // Every invariant; the first one broken, or none.
  std::optional<Problem> check();
  // Live pairs of sales and payments = the pairs a re-derivation from the documents gives.
  std::optional<Problem> check_rederive();
  // A rebuild from the documents (rolled back) gives the live ledger's rows and passes its gate.
  std::optional<Problem> check_rebuild();

  Db db() { return co.db(); }
  double number(const std::string& sql);

  Company co;
  TestClient admin;  // a browser: redirects and pages
  TestClient api;    // the same session, JSON answers
  TestClient branch; // the branch manager, JSON answers
  DbScope scope;     // for the posting operation called directly
  int64_t user = 0, store = 0, main_wh = 0, shop_wh = 0;
  int64_t cash = 0, bank = 0, card = 0;
  std::vector<int64_t> customers, suppliers, items;  // items.back() is a service
  std::vector<int64_t> employees;
  std::vector<std::string> holders;  // shareholder codes
  int64_t both = 0, walk_in = 0;
  int64_t branch_store = 0, branch_wh = 0;
  bool two_currencies = true;
  std::string today;
  std::vector<std::pair<std::string, double>> rates;  // effective_from -> primary per secondary

 private:
  Outcome post_sale(const Step& s, std::optional<int64_t> replace);
  Outcome post_return(const Step& s);
  Outcome route(const Result& r);
  std::vector<double> footprint();
  double rate_on(const std::string& date) const;
  std::optional<Problem> pending_;  // found while running a step (a 500, a refusal that wrote)
};

// Faults this run found that are not mended yet, each with its short case (DISABLED_) in
// books_faults_test.cpp. While a fault is listed the generator steers round the sequences that
// show it, so the run keeps looking for new ones; the checks themselves never change.
// QB_PROPERTY_KNOWN_FAULTS=none draws everything. Delete an entry once its case passes.
inline const std::vector<std::string> kOpenFaults = {};
bool steering_round(const std::string& fault);

// Draws the next step from what the shop holds now.
class Generator {
 public:
  explicit Generator(uint64_t seed)
      : rng_(seed), orders_rng_(seed ^ 0x9e3779b97f4a7c15ULL), preturns_rng_(seed ^ 0xc2b2ae3d27d4eb4fULL),
        equity_rng_(seed ^ 0x165667b19e3779f9ULL) {}
  Step next(Shop& shop, const std::vector<Step>& steps, const std::vector<Outcome>& outcomes);

 private:
  std::mt19937_64 rng_;
  std::mt19937_64 orders_rng_;  // customer orders and their cancels and deletes
  std::mt19937_64 preturns_rng_;  // purchase returns and their deletes
  std::mt19937_64 equity_rng_;    // dividends, their voids and capital injections
  Step order_step(Shop& shop, const std::vector<Step>& steps, const std::vector<Outcome>& outcomes);
  Step purchase_return_step(Shop& shop, const std::vector<Step>& steps, const std::vector<Outcome>& outcomes);
  Step equity_step(Shop& shop, const std::vector<Step>& steps, const std::vector<Outcome>& outcomes);
  int64_t below(int64_t n) { return n <= 1 ? 0 : static_cast<int64_t>(rng_() % static_cast<uint64_t>(n)); }
  bool chance(double p) { return static_cast<double>(rng_() % 1000000) < p * 1000000.0; }
  template <class T>
  const T& pick(const std::vector<T>& v) { return v[static_cast<size_t>(below(static_cast<int64_t>(v.size())))]; }
  std::string date(Shop& shop);
  void twist(Step& s, Shop& shop);
  double money(double lo, double hi);
  double qty();
  int ref_of(const std::vector<Step>& steps, const std::vector<Outcome>& outcomes, std::initializer_list<Kind> kinds,
             Shop& shop, const char* table, bool posted_only);
};

struct RunResult {
  std::vector<Step> steps;
  std::vector<Outcome> outcomes;
  std::optional<Problem> problem;  // set when a check failed after the last step
  std::map<std::string, int> done, refused;
  double seconds_running = 0, seconds_checking = 0, seconds_rederiving = 0;
};

// Draws and runs `count` steps from `seed`, checking after each; stops at the first problem.
// Every fourth seed runs a company with one currency only.
bool two_currencies_for(uint64_t seed);
RunResult run_random(uint64_t seed, int count);
// Runs the given steps on a fresh shop, checking after each; stops at the first problem.
RunResult replay(const std::vector<Step>& steps, bool two_currencies = true);
// The same on a shop the caller built (to name its items and parties in the steps).
RunResult replay_on(Shop& shop, const std::vector<Step>& steps);

// Companies of a run live in a memory-backed folder where the machine has one: thousands of
// small commits with synchronous=FULL would otherwise spend the run waiting on the disk.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();

 private:
  std::unique_ptr<ScopedEnv> env_;
};
// The smallest subsequence (greedy, within the budget of replays) that still breaks `check`.
std::vector<Step> shrink(const std::vector<Step>& steps, const std::string& check, int budget_seconds,
                         bool two_currencies = true);
// The sequence as numbered lines with the outcome of each step.
std::string transcript(const RunResult& r);

}  // namespace qb::test
