/*
 * Builds a small shop through the application's own web forms, JSON endpoints and posting
 * functions, drives it with random or given sequences of Steps, and checks after every step that
 * the books still agree with themselves. Generator::next draws each Step from the database's
 * current state and the earlier steps and outcomes. Shop::run turns a Step into one request or
 * direct call and records an Outcome; problems it sees itself are kept in pending_ until check()
 * returns them. check(), check_rederive() and check_rebuild() then compare ledger, subledger,
 * lots, money movements and document rows. drive() joins these per step, shrink() cuts a failing
 * sequence down, and transcript() prints it.
 */
#include "books_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <cmath>
#include <iomanip>
#include <set>
#include <sstream>
#include <tuple>

#include "frame/columns.h"
#include "inventory/inventory.h"
#include "ledger/ledger.h"
#include "ledger/party_ledger.h"
#include "reports/balance_sheet.h"
#include "reports/rebuild.h"
#include "sales/sales.h"
#include "store/store.h"
#include "support/documents.h"
#include "support/rows.h"
#include "support/books.h"

namespace qb::test {

namespace {

// Prints with 15 significant digits so form fields and transcripts carry amounts exactly as drawn;
// with the stream's default six digits, 1234.567 would go out as 1234.57 and the server would post
// a different amount from the one the step describes.
std::string num(double v) {
  std::ostringstream o;
  o << std::setprecision(15) << v;
  return o.str();
}

// Rounds half away from zero at the given number of decimals by scaling, rounding and scaling
// back: round_to(7.126, 2) takes 712.6 to 713 and returns 7.13.
double round_to(double v, int places) {
  const double f = std::pow(10.0, places);
  return std::round(v * f) / f;
}

// Gives each Kind the short name used in transcripts and as the key of the done and refused
// tallies in drive(); "?" is reached only for a value outside the listed enumerators.
const char* kind_name(Kind k) {
  switch (k) {
    case Kind::Purchase: return "purchase";
    case Kind::PurchaseVoid: return "purchase-void";
    case Kind::PurchaseReplace: return "purchase-replace";
    case Kind::SaleTill: return "sale-till";
    case Kind::SaleDated: return "sale-dated";
    case Kind::SaleVoid: return "sale-void";
    case Kind::SaleReplaceTill: return "sale-replace-till";
    case Kind::SaleReplaceDated: return "sale-replace-dated";
    case Kind::Receipt: return "receipt";
    case Kind::TillReceipt: return "till-receipt";
    case Kind::SupplierPayment: return "supplier-payment";
    case Kind::PaymentVoid: return "payment-void";
    case Kind::Journal: return "journal";
    case Kind::JournalVoid: return "journal-void";
    case Kind::Adjust: return "adjust";
    case Kind::LotCost: return "lot-cost";
    case Kind::Lock: return "lock";
    case Kind::Expense: return "expense";
    case Kind::Salary: return "salary";
    case Kind::Advance: return "advance";
    case Kind::Bonus: return "bonus";
    case Kind::ReturnTill: return "return-till";
    case Kind::ReturnDated: return "return-dated";
    case Kind::ReturnVoid: return "return-void";
    case Kind::Transfer: return "transfer";
    case Kind::TransferVoid: return "transfer-void";
    case Kind::Count: return "count";
    case Kind::CountReverse: return "count-reverse";
    case Kind::Order: return "order";
    case Kind::OrderCancel: return "order-cancel";
    case Kind::OrderDelete: return "order-delete";
    case Kind::PurchaseReturn: return "purchase-return";
    case Kind::PurchaseReturnDelete: return "purchase-return-delete";
    case Kind::Dividend: return "dividend";
    case Kind::Capital: return "capital";
  }
  return "?";
}

// Kinds that act on a document an earlier step made; run() skips them, posting nothing, when their
// ref does not lead to a successful earlier outcome with a document id. Order is not here: an
// order without a target is simply a new order.
bool needs_ref(Kind k) {
  return k == Kind::PurchaseVoid || k == Kind::PurchaseReplace || k == Kind::SaleVoid || k == Kind::SaleReplaceTill ||
         k == Kind::SaleReplaceDated || k == Kind::PaymentVoid || k == Kind::JournalVoid || k == Kind::LotCost ||
         k == Kind::ReturnVoid || k == Kind::TransferVoid || k == Kind::CountReverse ||
         k == Kind::OrderCancel || k == Kind::OrderDelete || k == Kind::PurchaseReturnDelete;
}

// Relative tolerance scaled by the larger magnitude, but never tighter than tol itself for values
// below 1. With tol 1e-9, 2e6 and 2000000.001 pass (bound 0.002), while 0.5 and 0.5000001 fail
// (bound 1e-9).
bool near(double a, double b, double tol) { return std::fabs(a - b) <= tol * std::max(1.0, std::max(std::fabs(a), std::fabs(b))); }

// Amounts stay far below 1e7 here, so 1e-6 absolute is many orders above double rounding.
constexpr double kTol = 1e-6;

}  // namespace

// Writes one readable line for a step, for transcripts and failure messages; kind-specific fields
// are printed only for the kinds that read them, so unused defaults never show.
std::string Step::describe() const {
  std::ostringstream o;
  o << kind_name(kind);
  // A ref of -2 is what shrink() leaves when it removes the referenced step; any other negative
  // ref means the step refers to nothing and prints no reference.
  if (ref >= 0) o << " of #" << ref;
  if (ref == -2) o << " of <dropped step>";
  // An empty date is printed as "today", since the step then sends no date of its own.
  o << " date=" << (date.empty() ? "today" : date);
  // A nonzero actor means the step is posted through the branch manager's session instead of the
  // administrator's.
  if (actor) o << " by=branch";
  if (party) o << " party=" << party;
  if (wh) o << " wh=" << wh;
  if (!lines.empty()) {
    o << " lines=[";
    // Line discounts show only when positive, and the damaged flag only for lines that carry it.
    for (size_t i = 0; i < lines.size(); ++i)
      o << (i ? ", " : "") << "item" << lines[i].item << "@wh" << lines[i].wh << " x" << num(lines[i].qty) << " p"
        << num(lines[i].price) << (lines[i].discount > 0 ? " -" + num(lines[i].discount) : "")
        << (lines[i].damaged ? " damaged" : "");
    o << "]";
  }
  if (!tenders.empty()) {
    o << " tenders=[";
    for (size_t i = 0; i < tenders.size(); ++i)
      o << (i ? ", " : "") << tenders[i].method << " " << num(tenders[i].amount) << " acct" << tenders[i].account;
    o << "]";
  }
  if (discount > 0) o << " discount=" << num(discount);
  // Currency, rate, amount paid and paying account matter only to purchases, so only those kinds
  // print them.
  if (kind == Kind::Purchase || kind == Kind::PurchaseReplace)
    o << " " << currency << "@" << num(fx) << " paid=" << num(amount) << " acct" << account;
  // For receipts, supplier payments and account adjustments, direction and amount are what
  // distinguish one step from another.
  if (kind == Kind::Receipt || kind == Kind::TillReceipt || kind == Kind::SupplierPayment || kind == Kind::Adjust)
    o << " " << direction << " " << num(amount) << " acct" << account;
  if (kind == Kind::LotCost) o << " line " << line << " cost=" << num(amount);
  if (kind == Kind::Order) o << " deposit=" << num(amount) << " acct" << account;
  if (kind == Kind::Expense) o << " " << coa << " " << num(amount) << " acct" << account << (shared ? " shared" : "");
  if (kind == Kind::Salary || kind == Kind::Advance || kind == Kind::Bonus)
    o << " employee" << employee << " " << num(amount) << " acct" << account
      << (settle > 0 ? " settle=" + num(settle) : "");
  if (kind == Kind::ReturnTill || kind == Kind::ReturnDated) o << " refund acct" << account;
  if (kind == Kind::PurchaseReturn) o << " " << direction << " acct" << account;
  if (kind == Kind::Dividend) o << " " << holder << " " << num(amount) << " acct" << account;
  if (kind == Kind::Capital) o << " " << num(amount) << " " << direction << " acct" << account;
  // Journal lines print their money account only when one is set, since expense lines carry none.
  if (!journal.empty()) {
    o << " [";
    for (size_t i = 0; i < journal.size(); ++i)
      o << (i ? ", " : "") << journal[i].code << " D" << num(journal[i].debit) << " C" << num(journal[i].credit)
        << (journal[i].account ? " acct" + std::to_string(journal[i].account) : "");
    o << "]";
  }
  return o.str();
}

// ---- The shop ---------------------------------------------------------------------------------

Shop::Shop(bool two) : admin(co.setup_admin()), api(*co.app, false), branch(*co.app, false), two_currencies(two) {
  admin.post_form("/settings/lang", {{"lang", "en"}});
  next_page(admin);
  // The api client sends the administrator's cookies, so everything posted through it counts as
  // the administrator's; this follows the language post and next_page so it copies the session as
  // it stands after them.
  api.cookies = admin.cookies;
  today = today_date();
  Db d = db();
  ensure_integration_schema(d);
  // The primary currency is set in both modes; only the two-currency shop sets a secondary and has
  // rate rows.
  set_setting(d, "cur_primary", "TMT");
  // Rates that move inside the window, so the secondary twin of a pair depends on its date.
  if (two) {
    set_setting(d, "cur_secondary", "EUR");
    rates = {{add_days(today, -400), 20.0}, {add_days(today, -45), 21.37}, {add_days(today, -12), 19.83}};
  }
  // One fx_rate row per entry; in a single-currency shop rates is empty and nothing is inserted,
  // so rate_on() answers 1.0 for every date.
  for (const auto& [from, rate] : rates)
    insert_row(d, "fx_rate", {{"effective_from", from}, {"currency", "EUR"}, {"tmt_per_unit", rate}});
  user = co.user_id("admin");
  // The setup must seed MAIN store and warehouse, SHOP warehouse, CASH and BANK accounts and the
  // WALK-IN party: each optional is dereferenced without a check.
  store = *query_int(d, "SELECT id FROM store WHERE code = 'MAIN'");
  main_wh = *query_int(d, "SELECT id FROM warehouse WHERE code = 'MAIN'");
  shop_wh = *query_int(d, "SELECT id FROM warehouse WHERE code = 'SHOP'");
  cash = *query_int(d, "SELECT id FROM account WHERE code = 'CASH'");
  bank = *query_int(d, "SELECT id FROM account WHERE code = 'BANK'");
  // A card account is created here, and its id is what later tells a card tender from cash or bank
  // when run() and the generator choose a method.
  card = insert_row(d, "account", {{"code", "CARD"}, {"name", "Card terminal"}, {"kind", "card"}, {"currency", "TMT"}});
  walk_in = *query_int(d, "SELECT id FROM party WHERE code = 'WALK-IN'");
  auto party = [&](const std::string& code, const char* type) {
    return insert_row(d, "party", {{"code", code}, {"type", type}, {"name", "Party " + code}});
  };
  // Four customers, three suppliers and one party of type B, which the generator uses on both
  // buying and supplying sides.
  for (int i = 1; i <= 4; ++i) customers.push_back(party("C-" + std::to_string(i), "C"));
  for (int i = 1; i <= 3; ++i) suppliers.push_back(party("S-" + std::to_string(i), "S"));
  both = party("B-1", "B");
  // Nine items, the ninth a service: the generator draws stocked goods from the first eight and
  // uses items.back() wherever a service is wanted.
  for (int i = 1; i <= 9; ++i)
    items.push_back(insert_stored_item(
        d, {.code = "IT-" + std::to_string(i), .name = "Item " + std::to_string(i), .is_service = i == 9}));
  // Postings made by direct call (post_sale, post_return, check_rederive) take their store from
  // this scope; StoreOverride swaps it per call and restores it afterwards.
  scope.current_store = store;
  // A branch with its own warehouse, and its manager.
  branch_store = insert_row(d, "store", {{"code", "BR2"}, {"name", "Branch two"}});
  branch_wh = insert_row(d, "warehouse",
                         {{"code", "BR2-WH"}, {"name", "Branch floor"}, {"active", 1}, {"in_transit", 0}, {"store_id", branch_store}});
  {
    // The manager is created through the settings form, bound to the branch store; signing in
    // afterwards gives the branch client its own session.
    auto r = admin.post_form("/settings/users/create", {{"username", "branch"}, {"role", "manager"},
                                                        {"password", "pass1234"}, {"full_name", "Branch manager"},
                                                        {"store_id", std::to_string(branch_store)}});
    EXPECT_EQ(r.status, 303) << r.body;
    branch.cookies = co.sign_in("branch").cookies;
  }
  // Two employees on the payroll.
  for (const char* name : {"Jeren Ata", "Merdan Gulow"}) {
    // Each save is expected to add exactly one employee, so the largest id after it is that
    // employee's.
    auto r = admin.post_form("/employees/save", {{"full_name", name}, {"monthly_salary_tmt", "1500"}});
    EXPECT_EQ(r.status, 303) << r.body;
    employees.push_back(*query_int(d, "SELECT MAX(id) FROM employee"));
  }
  // The owners, with nothing put in yet.
  for (auto [code, share] : {std::pair{"SH-A", 0.5}, std::pair{"SH-B", 0.3}, std::pair{"SH-C", 0.2}}) {
    // Three shareholders whose shares add up to 1.0, none with capital yet, so dividends and
    // capital steps start from nothing.
    insert_row(d, "shareholder", {{"code", code}, {"name", std::string("Owner ") + code}, {"share_pct", share},
                                  {"capital_invested", 0.0}, {"currency", "EUR"}});
    holders.push_back(code);
  }
  // Money in the tills before the first document.
  for (auto [acct, amount] : {std::pair{cash, 40000.0}, std::pair{bank, 90000.0}}) {
    // The opening float is dated 120 days back, earlier than any date the generator draws and
    // earlier than any lock date it chooses, so it never falls inside a locked period and precedes
    // every document.
    auto r = admin.post_form("/accounts/" + std::to_string(acct) + "/adjust",
                             {{"amount_tmt", num(amount)}, {"direction", "in"}, {"dated_at", add_days(today, -120)},
                              {"reason", "opening float"}});
    EXPECT_EQ(r.status, 303) << r.body;
  }
}

Shop::~Shop() = default;

// Runs a scalar query on a fresh connection and reads its first column as a double; no row and a
// NULL both give 0, which is what makes COALESCE-free sums and MAX(id) on an empty table safe to
// compare.
double Shop::number(const std::string& sql) {
  Db d = db();
  SQLite::Statement q(d, sql);
  if (!q.executeStep() || q.getColumn(0).isNull()) return 0;
  return q.getColumn(0).getDouble();
}

// Walks the rates in order and keeps the last one already in effect on the date; this relies on
// rates being listed oldest first and on ISO dates comparing as strings. A date 30 days back
// passes the entries from 400 and 45 days back but not the one from 12 days back, giving 21.37.
double Shop::rate_on(const std::string& date) const {
  double r = 1.0;
  for (const auto& [from, rate] : rates)
    if (from <= date) r = rate;
  return r;
}

// Snapshots the document tables as counts plus a few weighted sums, so run() can tell whether a
// refused request still wrote or changed anything.
std::vector<double> Shop::footprint() {
  Db d = db();
  std::vector<double> out;
  // Not the counts and their lines: a count's draft is saved before its completion is tried.
  for (const char* t : {"sale", "sale_line", "sale_lot_alloc", "sale_payment", "cash_move", "ledger", "gl_entry", "audit",
                        "api_event", "lot", "purchase", "purchase_line", "payment", "journal_entry", "journal_line",
                        "sales_return", "sales_return_line", "stock_transfer", "stock_transfer_line",
                        "stock_transfer_alloc", "stock_count_alloc", "customer_order",
                        "customer_order_line", "purchase_return", "purchase_return_line", "purchase_return_lot_alloc"})
    out.push_back(static_cast<double>(*query_int(d, std::string("SELECT COUNT(*) FROM ") + t)));
  // Folds changes that keep row counts equal: quantities and costs of lots, party balances, ledger
  // amounts with credits weighted three times debits so swapping a side shows, and posted statuses
  // weighted by powers of ten so voiding one purchase moves the last figure by 10.
  for (const char* sql :
       {"SELECT COALESCE(SUM(qty_remaining), 0) + COALESCE(SUM(unit_cost_tmt), 0) FROM lot",
        "SELECT COALESCE(SUM(balance_tmt), 0) FROM ledger",
        "SELECT COALESCE(SUM(debit_tmt + 3 * credit_tmt), 0) FROM gl_entry",
        "SELECT (SELECT COUNT(*) FROM sale WHERE status = 'posted') + 10 * (SELECT COUNT(*) FROM purchase WHERE "
        "status = 'posted') + 100 * (SELECT COUNT(*) FROM payment WHERE status = 'posted') + 1000 * (SELECT COUNT(*) "
        "FROM sales_return WHERE status = 'posted') + 10000 * (SELECT COUNT(*) FROM stock_transfer WHERE status = "
        "'posted') + 100000 * (SELECT COUNT(*) FROM stock_count WHERE status = 'posted')"}) {
    SQLite::Statement q(d, sql);
    // Each statement is an aggregate, so it always yields exactly one row.
    q.executeStep();
    out.push_back(q.getColumn(0).getDouble());
  }
  return out;
}

// Maps a response to an Outcome: form endpoints answer success with a 303 redirect, which becomes
// 200; any status below 400 other than 303 passes through as it is.
Outcome Shop::route(const Result& r) {
  Outcome o;
  o.status = r.status == 303 ? 200 : r.status;
  if (r.status >= 400) {
    // Parsing without a callback and with exceptions off yields a discarded value on malformed
    // JSON, so is_object() is false and the first 300 characters of the raw body become the
    // detail.
    json j = json::parse(r.body, nullptr, false);
    o.detail = j.is_object() && j.contains("detail") ? (j["detail"].is_string() ? j["detail"].get<std::string>()
                                                                                 : j["detail"].dump())
                                                     : r.body.substr(0, 300);
  }
  return o;
}

// Posts a dated sales return by calling the transaction function directly rather than through
// HTTP, inside the branch or main store as the step's actor says. An HttpError keeps its status
// and detail; any other exception becomes 500, which run() then records as a server failure.
Outcome Shop::post_return(const Step& s) {
  StoreOverride at(scope, s.actor ? branch_store : store);
  SalesReturnInput in;
  in.user_id = user;
  in.customer_id = s.party;
  in.default_wh_id = s.wh;
  for (const auto& l : s.lines)
    in.lines.push_back({.item_id = l.item, .qty = l.qty, .unit_price = l.price,
                        .condition = l.damaged ? "damaged" : "ok", .warehouse_id = l.wh});
  in.notes = "property run";
  // The refund account and document date are set only when the step carries them, leaving the
  // input's own defaults otherwise.
  if (s.account) in.refund_account_id = s.account;
  if (!s.date.empty()) in.doc_date = s.date;
  Outcome o;
  try {
    // A connection of its own, opened with the scope, so the posting sees the overridden store.
    Db d = open_connection(co.app->config().desktop_db, &scope);
    const ReturnCreated made = run_posting(d, [&] { return create_sales_return_tx(d, scope, in); });
    o.status = 200;
    o.doc_id = made.id;
    o.doc_no = made.doc_no;
  } catch (const HttpError& e) {
    o.status = e.status;
    o.detail = e.detail_text();
  } catch (const std::exception& e) {
    o.status = 500;
    o.detail = e.what();
  }
  return o;
}

// Posts a dated sale, or the replacement of the sale with id replace, by direct call under the
// actor's store; errors map to statuses as in post_return.
Outcome Shop::post_sale(const Step& s, std::optional<int64_t> replace) {
  StoreOverride at(scope, s.actor ? branch_store : store);
  SaleInput in;
  in.user_id = user;
  in.customer_id = s.party;
  in.default_wh_id = s.wh;
  for (const auto& l : s.lines)
    in.lines.push_back({.item_id = l.item, .qty = l.qty, .unit_price = l.price, .discount = l.discount,
                        .warehouse_id = l.wh});
  // A tender with account 0, such as a credit tender, goes out with no account at all rather than
  // account 0.
  for (const auto& t : s.tenders)
    in.payments.push_back({.method = t.method, .amount = t.amount,
                           .account_id = t.account ? std::optional<int64_t>(t.account) : std::nullopt});
  in.discount_total = s.discount;
  in.replace_sale_id = replace;
  if (!s.date.empty()) in.doc_date = s.date;
  Outcome o;
  try {
    SaleCreated made = create_sale_tx(co.app->config(), scope, in);
    o.status = 200;
    o.doc_id = made.id;
    o.doc_no = made.doc_no;
  } catch (const HttpError& e) {
    o.status = e.status;
    o.detail = e.detail_text();
  } catch (const std::exception& e) {
    o.status = 500;
    o.detail = e.what();
  }
  return o;
}

// Carries out one step and returns its outcome. It resolves the step's ref to the document id an
// earlier outcome produced, dispatches on kind to an HTTP endpoint or a direct posting, fills in
// the document number where the answer lacked it, and leaves in pending_ any store mismatch,
// server failure, or refusal that changed the document tables.
Outcome Shop::run(const Step& s, const std::vector<Outcome>& before) {
  std::optional<int64_t> target;
  // Only a ref naming an earlier, non-skipped, successful outcome with a document id gives a
  // target; -1, -2 and refs past the end never do.
  if (s.ref >= 0 && s.ref < static_cast<int>(before.size())) {
    const Outcome& b = before[static_cast<size_t>(s.ref)];
    if (!b.skipped && b.status == 200 && b.doc_id) target = b.doc_id;
  }
  // Skipped steps return before the footprint is taken and write nothing, so they are counted
  // neither as done nor as refused.
  if (needs_ref(s.kind) && !target) {
    Outcome o;
    o.skipped = true;
    return o;
  }
  // Taken before any request, so a refusal can be compared against the state the request found.
  const auto before_print = footprint();
  const std::string id = target ? std::to_string(*target) : "";
  Outcome o;

  // The body of a purchase or its replacement: an empty date is sent as an empty string, and the
  // paying account only when the step names one.
  auto purchase_body = [&]() {
    json b = {{"supplier_id", s.party}, {"doc_date", s.date},     {"currency", s.currency},
              {"fx_rate", s.fx},        {"paid_tmt", s.amount}, {"lines", json::array()}};
    if (s.account) b["pay_account_id"] = s.account;
    for (const auto& l : s.lines)
      b["lines"].push_back({{"item_id", l.item}, {"warehouse_id", l.wh}, {"qty", l.qty}, {"unit_cost", l.price}});
    return b;
  };
  // A till sale sends no date; line discounts and the whole-sale discount go separately, and a
  // tender's account only when set.
  auto till_body = [&]() {
    json b = {{"customer_id", s.party}, {"warehouse_id", s.wh}, {"lines", json::array()},
              {"payments", json::array()}, {"discount_total", s.discount}};
    for (const auto& l : s.lines)
      b["lines"].push_back(
          {{"item_id", l.item}, {"qty", l.qty}, {"unit_price", l.price}, {"discount", l.discount}, {"warehouse_id", l.wh}});
    for (const auto& t : s.tenders) {
      json tj = {{"method", t.method}, {"amount", t.amount}};
      if (t.account) tj["account_id"] = t.account;
      b["payments"].push_back(tj);
    }
    return b;
  };
  // The till's return body; a return without refund account leaves the key out entirely.
  auto return_body = [&]() {
    json b = {{"customer_id", s.party}, {"warehouse_id", s.wh}, {"lines", json::array()}, {"notes", "property run"}};
    if (s.account) b["refund_account_id"] = s.account;
    for (const auto& l : s.lines)
      b["lines"].push_back({{"item_id", l.item}, {"qty", l.qty}, {"unit_price", l.price},
                            {"condition", l.damaged ? "damaged" : "ok"}, {"warehouse_id", l.wh}});
    return b;
  };
  // JSON endpoints answer success with 200 and a body holding the new id under id_key and its
  // doc_no; any other status passes through route() with no id.
  auto json_doc = [&](const Result& r, const char* id_key) {
    Outcome out = route(r);
    if (r.status == 200) {
      json j = r.json_body();
      out.doc_id = j.at(id_key).get<int64_t>();
      out.doc_no = j.at("doc_no").get<std::string>();
    }
    return out;
  };

  // The branch manager posts when actor is set; journals, orders' cancel and delete, adjustments,
  // lot costs, the lock, dividends and capital always go through the administrator's client.
  TestClient& by = s.actor ? branch : api;
  switch (s.kind) {
    case Kind::Purchase:
      o = json_doc(by.post_json("/purchases/save", purchase_body()), "purchase_id");
      break;
    case Kind::PurchaseReplace: {
      json b = purchase_body();
      // A replacement is the same purchase body plus the id of the purchase it replaces.
      b["replace_purchase_id"] = *target;
      o = json_doc(by.post_json("/purchases/save", b), "purchase_id");
      break;
    }
    case Kind::PurchaseVoid:
      // Voids go through a form post answering with a redirect, which route() turns into 200; the
      // outcome carries no document id.
      o = route(by.post_form("/purchases/" + id + "/delete", {}));
      break;
    case Kind::SaleTill:
      o = json_doc(by.post_json("/pos/sale", till_body()), "sale_id");
      break;
    case Kind::SaleReplaceTill: {
      json b = till_body();
      b["replace_sale_id"] = *target;
      o = json_doc(by.post_json("/pos/sale", b), "sale_id");
      break;
    }
    case Kind::SaleDated:
      // Dated sales skip the till endpoint and post by direct call with the step's own date.
      o = post_sale(s, std::nullopt);
      break;
    case Kind::SaleReplaceDated:
      o = post_sale(s, target);
      break;
    case Kind::SaleVoid:
      o = route(by.post_form("/sales/" + id + "/delete", {}));
      break;
    case Kind::Receipt:
    case Kind::SupplierPayment: {
      // The method follows the account: the card account pays by card, the bank account by bank,
      // and anything else as cash.
      const char* method = s.account == card ? "card" : s.account == bank ? "bank" : "cash";
      Result r = by.post_form("/payments/save", {{"direction", s.direction},
                                                   {"party_id", std::to_string(s.party)},
                                                   {"account_id", std::to_string(s.account)},
                                                   {"amount_tmt", num(s.amount)},
                                                   {"method", method},
                                                   {"doc_date", s.date}});
      o = route(r);
      if (r.status == 303) {
        // The new id is read from the redirect target: after the "/payments/" prefix, stoll stops
        // at the next slash, so "/payments/42/receipt?auto_print=1" gives 42.
        const std::string loc = r.location();  // /payments/{id}/receipt?auto_print=1
        o.doc_id = std::stoll(loc.substr(std::string("/payments/").size()));
      }
      break;
    }
    case Kind::TillReceipt: {
      const char* method = s.account == card ? "card" : s.account == bank ? "bank" : "cash";
      // The till's payment answers without an id, so the largest payment id is read before and
      // after; unless it grew, the outcome becomes a 500 and is recorded as a server failure.
      const double last = number("SELECT COALESCE(MAX(id), 0) FROM payment");
      o = route(by.post_form("/pos/customer-payment", {{"customer_id", std::to_string(s.party)},
                                                       {"account_id", std::to_string(s.account)},
                                                       {"amount_tmt", num(s.amount)},
                                                       {"method", method},
                                                       {"doc_date", s.date}}));
      // Taking the largest id as the new payment relies on ids only growing and on nothing else
      // writing a payment in between.
      if (o.status == 200) o.doc_id = static_cast<int64_t>(number("SELECT COALESCE(MAX(id), 0) FROM payment"));
      if (o.status == 200 && o.doc_id <= static_cast<int64_t>(last)) {
        o.status = 500;
        o.detail = "the till's payment answered 303 but wrote no payment";
      }
      break;
    }
    case Kind::PaymentVoid:
      o = route(by.post_form("/payments/" + id + "/delete", {}));
      break;
    case Kind::Journal: {
      // Each journal line adds the same four fields in the same order, with empty strings where an
      // account, debit or credit is absent, so the fields of line k stay aligned by position.
      Fields f = {{"doc_date", s.date}, {"memo", "property run"}};
      for (const auto& l : s.journal) {
        f.emplace_back("coa_code", l.code);
        f.emplace_back("account_id", l.account ? std::to_string(l.account) : "");
        f.emplace_back("debit", l.debit > 0 ? num(l.debit) : "");
        f.emplace_back("credit", l.credit > 0 ? num(l.credit) : "");
      }
      // As with till receipts, success is proven by a larger journal_entry id after the save.
      const double last = number("SELECT COALESCE(MAX(id), 0) FROM journal_entry");
      o = route(api.post_form("/journal/save", f));
      if (o.status == 200) {
        o.doc_id = static_cast<int64_t>(number("SELECT COALESCE(MAX(id), 0) FROM journal_entry"));
        if (o.doc_id <= static_cast<int64_t>(last)) {
          o.status = 500;
          o.detail = "the journal answered 303 but wrote no entry";
        }
      }
      break;
    }
    case Kind::JournalVoid:
      o = route(api.post_form("/journal/" + id + "/void", {}));
      break;
    case Kind::Order: {
      // An order's deposit method travels in direction, which the generator sets to card, bank or
      // cash to match the account; without an account neither key is sent.
      json b = {{"customer_id", s.party}, {"doc_date", s.date}, {"lines", json::array()}, {"deposit_tmt", s.amount}};
      if (s.account) {
        b["pay_account_id"] = s.account;
        b["deposit_method"] = s.direction;
      }
      for (const auto& l : s.lines)
        b["lines"].push_back({{"item_id", l.item}, {"warehouse_id", l.wh}, {"qty", l.qty}, {"agreed_price", l.price}});
      // A replaced order is given by the step that made it; one already gone is refused (404).
      if (s.ref >= 0 && target) b["replace_order_id"] = *target;
      // A replacement order uses the same endpoint with replace_order_id added.
      o = json_doc(by.post_json("/orders/save", b), "order_id");
      break;
    }
    case Kind::OrderCancel:
      // Cancel and delete of an order go through the administrator's client whatever the actor.
      o = route(api.post_form("/orders/" + id + "/cancel", {}));
      break;
    case Kind::OrderDelete:
      o = route(api.post_form("/orders/" + id + "/delete", {}));
      break;
    case Kind::Adjust:
      // Adjustments always post as the administrator; direction is "in" or "out" and the date is
      // the step's.
      o = route(api.post_form("/accounts/" + std::to_string(s.account) + "/adjust",
                              {{"amount_tmt", num(s.amount)}, {"direction", s.direction}, {"dated_at", s.date}}));
      break;
    case Kind::LotCost: {
      Db d = db();
      // Finds the lot of the purchase's line-th line in id order; a line without a lot, or an
      // index past the last line, skips the step before anything is posted.
      SQLite::Statement q(d, "SELECT lot_id FROM purchase_line WHERE purchase_id = ? ORDER BY id LIMIT 1 OFFSET ?");
      q.bind(1, *target);
      q.bind(2, s.line);
      if (!q.executeStep() || q.getColumn(0).isNull()) {
        o.skipped = true;
        return o;
      }
      const std::string lot = q.getColumn(0).getString();
      // The lot id travels as text in the URL; only the unit cost is sent.
      o = route(api.post_form("/lots/" + lot + "/save", {{"unit_cost_tmt", num(s.amount)}}));
      break;
    }
    case Kind::Lock:
      // When the books are already locked the generator leaves the date empty, so this post then
      // sends an empty lock date.
      o = route(api.post_form("/settings/company/lock-books", {{"lock_date", s.date}}));
      break;
    case Kind::Expense:
    case Kind::Salary:
    case Kind::Advance:
    case Kind::Bonus: {
      // The four money-out kinds share a form of account, amount and date; expenses add their
      // code, optional party and the shared-store choice, payroll kinds add the employee, their
      // own path and any advance withheld.
      Fields f = {{"account_id", std::to_string(s.account)}, {"amount_tmt", num(s.amount)}, {"doc_date", s.date}};
      std::string path = "/expenses/save";
      if (s.kind == Kind::Expense) {
        f.emplace_back("coa_code", s.coa);
        if (s.party) f.emplace_back("party_id", std::to_string(s.party));
        if (s.shared) f.emplace_back("store_choice", "shared");
      } else {
        f.emplace_back("employee_id", std::to_string(s.employee));
        path = s.kind == Kind::Salary ? "/payroll/save" : s.kind == Kind::Advance ? "/advances/save" : "/bonus/save";
        if (s.settle > 0) f.emplace_back("settle_advance_tmt", num(s.settle));
      }
      // The payment these forms write is found the same way as a till receipt's, by comparing the
      // largest payment id before and after.
      const double last = number("SELECT COALESCE(MAX(id), 0) FROM payment");
      o = route(by.post_form(path, f));
      if (o.status == 200) {
        o.doc_id = static_cast<int64_t>(number("SELECT COALESCE(MAX(id), 0) FROM payment"));
        if (o.doc_id <= static_cast<int64_t>(last)) {
          o.status = 500;
          o.detail = "the payment answered 303 but wrote no payment";
        }
      }
      break;
    }
    case Kind::ReturnTill:
      o = json_doc(by.post_json("/returns/sale/save", return_body()), "return_id");
      break;
    case Kind::ReturnDated:
      o = post_return(s);
      break;
    case Kind::ReturnVoid:
      o = route(by.post_form("/returns/sale/" + id + "/delete", {}));
      break;
    case Kind::Transfer: {
      // A transfer goes to the warehouse of its first line; with no lines it names the source as
      // destination too. Lines send only item and quantity.
      json b = {{"from_wh_id", s.wh}, {"to_wh_id", s.lines.empty() ? s.wh : s.lines[0].wh}, {"lines", json::array()}};
      for (const auto& l : s.lines) b["lines"].push_back({{"item_id", l.item}, {"qty", l.qty}});
      const Result r = by.post_json("/transfers/save", b);
      o = route(r);
      // The transfer endpoint returns its new id under "id".
      if (r.status == 200) o.doc_id = r.json_body().at("id").get<int64_t>();
      break;
    }
    case Kind::TransferVoid:
      o = route(by.post_form("/transfers/" + id + "/delete", {}));
      break;
    // A count takes two requests: saving a draft returns its cid, then completing it posts. A
    // failed save ends the step with the save's outcome; the count's id is kept only when
    // completion succeeds.
    case Kind::Count: {
      json b = {{"warehouse_id", s.wh}, {"lines", json::array()}};
      for (const auto& l : s.lines) b["lines"].push_back({{"item_id", l.item}, {"counted_qty", l.qty}});
      const Result saved = by.post_json("/stock-counts/save", b);
      o = route(saved);
      if (saved.status != 200) break;
      const int64_t cid = saved.json_body().at("cid").get<int64_t>();
      o = route(by.post_json("/stock-counts/" + std::to_string(cid) + "/complete", json::object()));
      // A refused completion leaves the saved draft in place, which is why footprint() does not
      // count the count tables.
      if (o.status == 200) o.doc_id = cid;
      break;
    }
    case Kind::CountReverse:
      o = route(by.post_form("/stock-counts/" + id + "/delete", {}));
      break;
    case Kind::PurchaseReturn: {
      json b = {{"supplier_id", s.party}, {"warehouse_id", s.wh}, {"refund_method", s.direction},
                {"lines", json::array()}, {"notes", "property run"}};
      if (s.account) b["refund_account_id"] = s.account;
      for (const auto& l : s.lines) b["lines"].push_back({{"item_id", l.item}, {"qty", l.qty}, {"warehouse_id", l.wh}});
      o = json_doc(by.post_json("/returns/purchase/save", b), "return_id");
      break;
    }
    case Kind::PurchaseReturnDelete:
      o = route(by.post_form("/returns/purchase/" + id + "/delete", {}));
      break;
    case Kind::Dividend: {
      // A dividend writes a payment row, so its success is shown by the largest payment id
      // growing.
      const double last = number("SELECT COALESCE(MAX(id), 0) FROM payment");
      o = route(api.post_form("/dividends/save", {{"shareholder_code", s.holder},
                                                  {"account_id", std::to_string(s.account)},
                                                  {"amount_tmt", num(s.amount)},
                                                  {"doc_date", s.date}}));
      if (o.status == 200) {
        o.doc_id = static_cast<int64_t>(number("SELECT COALESCE(MAX(id), 0) FROM payment"));
        if (o.doc_id <= static_cast<int64_t>(last)) {
          o.status = 500;
          o.detail = "the dividend answered 303 but wrote no payment";
        }
      }
      break;
    }
    case Kind::Capital: {
      // Capital writes no payment; the id recorded is that of the money movement sourced from
      // "capital", and the currency is taken from direction.
      const double last = number("SELECT COALESCE(MAX(id), 0) FROM cash_move WHERE source_table = 'capital'");
      o = route(api.post_form("/capital/save", {{"account_id", std::to_string(s.account)},
                                                {"amount", num(s.amount)},
                                                {"currency", s.direction},
                                                {"doc_date", s.date}}));
      if (o.status == 200) {
        o.doc_id = static_cast<int64_t>(number("SELECT COALESCE(MAX(id), 0) FROM cash_move WHERE source_table = 'capital'"));
        if (o.doc_id <= static_cast<int64_t>(last)) {
          o.status = 500;
          o.detail = "the capital injection answered 303 but moved no money";
        }
      }
      break;
    }
  }
  // Form-posted payments and journals come back with an id but no number, so the number is read
  // from their table; capital's id is a money movement and gets none.
  if (o.status == 200 && o.doc_no.empty() && o.doc_id) {
    const bool payment = s.kind == Kind::Receipt || s.kind == Kind::TillReceipt || s.kind == Kind::SupplierPayment ||
                         s.kind == Kind::Expense || s.kind == Kind::Salary || s.kind == Kind::Advance ||
                         s.kind == Kind::Bonus || s.kind == Kind::Dividend;
    const char* table = payment ? "payment" : s.kind == Kind::Journal ? "journal_entry" : nullptr;
    if (table) {
      Db d = db();
      SQLite::Statement q(d, std::string("SELECT doc_no FROM ") + table + " WHERE id = ?");
      q.bind(1, o.doc_id);
      if (q.executeStep()) o.doc_no = q.getColumn(0).getString();
    }
  }
  // A new document belongs to the store of whoever posted it (the administrator has none: the
  // first store).
  if (o.status == 200 && o.doc_id) {
    // Only purchases, sales, payments and sales returns are checked here; an expense marked shared
    // must belong to the SHARED store, and -1 when that store is missing makes any row disagree.
    const char* table = nullptr;
    switch (s.kind) {
      case Kind::Purchase: case Kind::PurchaseReplace: table = "purchase"; break;
      case Kind::SaleTill: case Kind::SaleDated: case Kind::SaleReplaceTill: case Kind::SaleReplaceDated: table = "sale"; break;
      case Kind::Receipt: case Kind::TillReceipt: case Kind::SupplierPayment: table = "payment"; break;
      case Kind::Expense: case Kind::Salary: case Kind::Advance: case Kind::Bonus: table = "payment"; break;
      case Kind::ReturnTill: case Kind::ReturnDated: table = "sales_return"; break;
      default: break;
    }
    if (table) {
      Db d = db();
      // A NULL store reads as 0, which matches no real store id and so is reported.
      SQLite::Statement q(d, std::string("SELECT COALESCE(store_id, 0) FROM ") + table + " WHERE id = ?");
      q.bind(1, o.doc_id);
      int64_t expected = s.actor ? branch_store : store;
      if (s.shared) expected = query_int(d, "SELECT id FROM store WHERE code = 'SHARED'").value_or(-1);
      if (q.executeStep() && q.getColumn(0).getInt64() != expected)
        pending_ = Problem{"store attribution", std::string(table) + " #" + std::to_string(o.doc_id) + " belongs to store " +
                                                    std::to_string(q.getColumn(0).getInt64()) + ", posted in store " +
                                                    std::to_string(expected)};
    }
  }
  // A status of 500 or above, or of 0, counts as a server failure whatever the step was.
  if (o.status >= 500 || o.status == 0) {
    pending_ = Problem{"server failure", "status " + std::to_string(o.status) + ": " + o.detail};
  } else if (o.status != 200) {
    // Any refusal must leave every figure of the footprint exactly as it was; a mismatch in any of
    // them is reported.
    if (footprint() != before_print)
      pending_ = Problem{"refusal left rows behind", "status " + std::to_string(o.status) + " (" + o.detail +
                                                         ") but the document tables changed"};
  }
  return o;
}

// ---- The checks -------------------------------------------------------------------------------

std::optional<Problem> Shop::check() {
  // A problem run() noted is returned first and cleared, and the database checks wait for the next
  // call; this keeps a store mismatch or server failure from being hidden by a later check.
  if (pending_) {
    auto p = pending_;
    pending_.reset();
    return p;
  }
  Db d = db();
  std::ostringstream why;
  // Every failure returns the check's name with the text built up in why.
  auto fail = [&](const std::string& check) { return std::optional<Problem>(Problem{check, why.str()}); };

  // The shared book checks first: balance overall and per document, row shape, GL 1300 = lots,
  // money accounts = cash codes, party chains and all parties = 1200 + 2100 + 2000.
  if (auto f = books_fault(d)) {
    // The shared checks report their own name and text, which are passed on unchanged.
    why << f->why;
    return fail(f->check);
  }

  // The balance sheet's subledger figures agree with the ledger on every control account, as the
  // ledger rebuild's gate demands.
  {
    // The tolerance here is one cent per control-account row, looser than kTol, as the rebuild's
    // gate uses.
    const Reconciliation r = gl_reconciliation(d, balance_sheet_figures(d, today));
    for (const auto& row : r.rows)
      if (std::fabs(row.delta) > 0.01) {
        why << std::setprecision(15) << row.label << ": subledger " << row.sub << ", ledger " << row.gl;
        return fail("balance sheet = ledger");
      }
  }

  // The secondary twin of every row at the rate of the row's date.
  {
    // Compares the secondary amount of every ledger row with its primary amount divided by the
    // rate in effect on the row's date; in a single-currency shop the rate is 1.0 and both must be
    // equal. In a two-currency shop, 100.00 posted 30 days back must carry 100 / 21.37, about
    // 4.6794.
    SQLite::Statement rows(d,
                           "SELECT id, dated_at, debit_tmt, credit_tmt, debit_usd, credit_usd, source_table, source_id "
                           "FROM gl_entry");
    while (rows.executeStep()) {
      const double dt1 = rows.getColumn(2).getDouble(), ct1 = rows.getColumn(3).getDouble();
      const double du1 = rows.getColumn(4).getDouble(), cu1 = rows.getColumn(5).getDouble();
      const std::string date = rows.getColumn(1).getString();
      // The debit side is taken when positive, otherwise the credit side; a row with neither
      // compares 0 with 0.
      const double amount = dt1 > 0 ? dt1 : ct1, twin = dt1 > 0 ? du1 : cu1;
      if (!near(twin, amount / rate_on(date), 1e-9)) {
        why << std::setprecision(15) << "gl_entry #" << rows.getColumn(0).getInt64() << " dated " << date << " ("
            << rows.getColumn(6).getString() << " #" << rows.getColumn(7).getInt64() << ") converts " << amount << " to "
            << twin << ", expected " << amount / rate_on(date);
        return fail("secondary twin");
      }
    }
  }

  // Inventory account = value of the lots; no lot below zero or above what it received; per item
  // and warehouse, what the purchases brought in less what is left is what the live sales took
  // (stock a void gives back may come as a lot of its own, so this holds per item, not per lot).
  {
    // Per lot: remaining never below zero, never above what was received, and what left the lot at
    // least what its live sale and purchase-return allocations took; it may be more, since
    // transfers and counts also draw on lots. A lot that received 10, holds 6 and has 5 allocated
    // fails, since only 4 left it.
    SQLite::Statement q(d,
                        "SELECT l.id, l.qty_received, l.qty_remaining, (SELECT COALESCE(SUM(a.qty), 0) FROM "
                        "sale_lot_alloc a WHERE a.lot_id = l.id) + (SELECT COALESCE(SUM(a.qty), 0) FROM "
                        "purchase_return_lot_alloc a WHERE a.lot_id = l.id) FROM lot l");
    while (q.executeStep()) {
      const double rec = q.getColumn(1).getDouble(), rem = q.getColumn(2).getDouble(), out = q.getColumn(3).getDouble();
      if (rem < -1e-9) {
        why << std::setprecision(15) << "lot #" << q.getColumn(0).getInt64() << " stands at " << rem;
        return fail("lot floor");
      }
      if (rem > rec + 1e-9 || rec - rem < out - 1e-9) {
        why << std::setprecision(15) << "lot #" << q.getColumn(0).getInt64() << " received " << rec << ", holds " << rem
            << ", but live sales and purchase returns took " << out << " from it";
        return fail("lot quantities");
      }
    }
    // Per item and warehouse: received counts only purchase lots and lots a sales return made, so
    // lots made by transfers and counts enter through the net transfer and count columns instead.
    // Incoming less remaining must equal what live sales and purchase returns took.
    SQLite::Statement per(d,
                          "WITH k AS (SELECT DISTINCT item_id, warehouse_id FROM lot) SELECT k.item_id, k.warehouse_id, "
                          "(SELECT COALESCE(SUM(qty_received), 0) FROM lot WHERE item_id = k.item_id AND warehouse_id = "
                          "k.warehouse_id AND (purchase_id IS NOT NULL OR id IN (SELECT new_lot_id FROM sales_return_line))), "
                          "(SELECT COALESCE(SUM(qty_remaining), 0) FROM lot WHERE item_id = k.item_id AND warehouse_id = "
                          "k.warehouse_id), "
                          "(SELECT COALESCE(SUM(a.qty), 0) FROM sale_lot_alloc a JOIN lot l ON l.id = a.lot_id WHERE "
                          "l.item_id = k.item_id AND l.warehouse_id = k.warehouse_id) + "
                          "(SELECT COALESCE(SUM(a.qty), 0) FROM purchase_return_lot_alloc a JOIN lot l ON l.id = "
                          "a.lot_id WHERE l.item_id = k.item_id AND l.warehouse_id = k.warehouse_id), "
                          "(SELECT COALESCE(SUM(CASE WHEN t.to_wh_id = k.warehouse_id THEN a.qty ELSE 0 END) - "
                          "SUM(CASE WHEN t.from_wh_id = k.warehouse_id THEN a.qty ELSE 0 END), 0) "
                          "FROM stock_transfer_alloc a JOIN stock_transfer_line tl ON tl.id = a.transfer_line_id "
                          "JOIN stock_transfer t ON t.id = tl.transfer_id WHERE t.status = 'posted' AND tl.item_id = k.item_id), "
                          "(SELECT COALESCE(SUM(a.qty_delta), 0) FROM stock_count_alloc a JOIN stock_count_line cl ON "
                          "cl.id = a.count_line_id JOIN stock_count c ON c.id = cl.count_id WHERE c.status = 'posted' AND "
                          "cl.item_id = k.item_id AND c.warehouse_id = k.warehouse_id) FROM k");
    while (per.executeStep()) {
      // Live transfers move stock between warehouses and live counts add or take it.
      const double in = per.getColumn(2).getDouble() + per.getColumn(5).getDouble() + per.getColumn(6).getDouble();
      const double left = per.getColumn(3).getDouble(), out = per.getColumn(4).getDouble();
      if (!near(in - left, out, 1e-9)) {
        why << std::setprecision(15) << "item " << per.getColumn(0).getInt64() << " in warehouse " << per.getColumn(1).getInt64()
            << ": purchases, returns, live transfers and counts brought " << in << ", " << left
            << " is left, but live sales and purchase returns took " << out;
        return fail("lot quantities");
      }
    }
    // No allocation may survive on a sale that is not posted, no lot on a purchase that is not
    // posted, and no restocked lot on a return that is not posted.
    if (auto n = *query_int(d,
                            "SELECT COUNT(*) FROM sale_lot_alloc a JOIN sale_line sl ON sl.id = a.sale_line_id "
                            "JOIN sale s ON s.id = sl.sale_id WHERE s.status <> 'posted'")) {
      why << n << " allocation rows belong to voided sales";
      return fail("lot quantities");
    }
    if (auto n = *query_int(d, "SELECT COUNT(*) FROM lot l JOIN purchase p ON p.id = l.purchase_id WHERE p.status <> 'posted'")) {
      why << n << " lots belong to voided purchases";
      return fail("lot quantities");
    }
    if (auto n = *query_int(d,
                            "SELECT COUNT(*) FROM sales_return_line l JOIN sales_return r ON r.id = l.return_id "
                            "WHERE r.status <> 'posted' AND l.new_lot_id IS NOT NULL")) {
      why << n << " lots belong to voided returns";
      return fail("lot quantities");
    }
  }

  // Document numbers: unique, and each carries its own prefix and date.
  for (const auto& [table, prefix] : std::vector<std::pair<std::string, std::string>>{
           {"sale", "S"}, {"purchase", "P"}, {"payment", "PAY"}, {"journal_entry", "JE"}, {"sales_return", "SR"},
           {"purchase_return", "PR"}}) {
    // Any doc_no shared by two rows of one table fails, whatever the rows' statuses.
    SQLite::Statement dup(d, "SELECT doc_no, COUNT(*) FROM " + table + " GROUP BY doc_no HAVING COUNT(*) > 1");
    if (dup.executeStep()) {
      why << table << " " << dup.getColumn(0).getString() << " appears " << dup.getColumn(1).getInt() << " times";
      return fail("document numbers");
    }
    // Payments carry the prefix of their kind; an order's deposit is a PAY.
    SQLite::Statement q(d, table == "payment"
                               ? "SELECT id, doc_no, doc_date, CASE WHEN order_id IS NOT NULL THEN 'PAY' ELSE CASE kind "
                                 "WHEN 'expense' THEN 'EXP' WHEN 'salary' THEN 'SAL' WHEN 'advance' THEN 'ADV' "
                                 "WHEN 'bonus' THEN 'BON' WHEN 'dividend' THEN 'DIV' ELSE 'PAY' END END FROM payment"
                               : "SELECT id, doc_no, doc_date, '" + prefix + "' FROM " + table);
    // A number must read prefix, dash, the document date without its dashes, dash, then at least
    // four digits: a sale of date d numbered S-d-7, or with a letter in the tail, fails.
    while (q.executeStep()) {
      std::string date = q.getColumn(2).getString();
      date.erase(std::remove(date.begin(), date.end(), '-'), date.end());
      const std::string no = q.getColumn(1).getString(), head = q.getColumn(3).getString() + "-" + date + "-";
      // A number no longer than the expected head leaves the tail empty, which the length test
      // then rejects.
      const std::string tail = no.size() > head.size() ? no.substr(head.size()) : "";
      if (no.compare(0, head.size(), head) != 0 || tail.size() < 4 ||
          !std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        why << table << " #" << q.getColumn(0).getInt64() << " dated " << q.getColumn(2).getString() << " is numbered " << no;
        return fail("document numbers");
      }
    }
  }

  // Store attribution: the pairs and money movements of a sale, payment or purchase carry the
  // document's store, however and whenever they were (re)posted.
  for (const auto& [table, moves] : std::vector<std::pair<std::string, std::string>>{
           {"sale", "sale_payment"}, {"payment", "payment"}, {"purchase", "purchase"}, {"sales_return", "sales_return"}}) {
    // Joins each document to its ledger rows and to the money movements recorded under the second
    // name with the document's id; IS NOT counts a NULL store against a set one as a mismatch, and
    // two NULLs as agreeing.
    SQLite::Statement q(d, "SELECT t.doc_no, t.store_id, x.what, x.store_id FROM " + table + " t JOIN (SELECT 'pair' AS what, "
                           "source_id, store_id FROM gl_entry WHERE source_table = ? UNION ALL SELECT 'money movement', "
                           "source_id, store_id FROM cash_move WHERE source_table = ?) x ON x.source_id = t.id "
                           "WHERE x.store_id IS NOT t.store_id LIMIT 1");
    q.bind(1, table);
    q.bind(2, moves);
    if (q.executeStep()) {
      why << q.getColumn(0).getString() << " belongs to store " << q.getColumn(1).getString() << ", but a "
          << q.getColumn(2).getString() << " of it to store " << (q.getColumn(3).isNull() ? "none" : q.getColumn(3).getString());
      return fail("store attribution");
    }
  }

  // Parties, one by one: the control-account rows of each party's documents add up to its
  // balance; a party that only buys holds exactly max(0, balance) in 1200 and min(0, balance) in
  // 2100; a party that only supplies holds its balance in 2000.
  {
    // Per party, the balance is the net of its ledger rows, and each row is tagged with its
    // source, followed by the payment's direction for payments, so payments read "paymentin" or
    // "paymentout".
    std::map<int64_t, double> balance;
    std::map<int64_t, std::set<std::string>> sources;
    SQLite::Statement q(d,
                        "SELECT l.party_id, l.id, l.debit_tmt, l.credit_tmt, l.balance_tmt, l.source_table, "
                        "COALESCE(p.direction, '') FROM ledger l LEFT JOIN payment p ON l.source_table = 'payment' AND "
                        "p.id = l.source_id ORDER BY l.party_id, l.dated_at, l.id");
    while (q.executeStep()) {
      const int64_t pid = q.getColumn(0).getInt64();
      balance[pid] += q.getColumn(2).getDouble() - q.getColumn(3).getDouble();
      sources[pid].insert(q.getColumn(5).getString() + q.getColumn(6).getString());
    }
    std::map<int64_t, std::map<std::string, double>> gl;
    // The party of each control-account row comes from its source document; an order's deposit is
    // left out by the order_id filter, while rows from other sources join no payment and pass it.
    SQLite::Statement g(d,
                        "SELECT CASE g.source_table WHEN 'sale' THEN s.customer_id WHEN 'payment' THEN p.party_id "
                        "WHEN 'purchase' THEN pu.supplier_id WHEN 'sales_return' THEN sr.customer_id "
                        "WHEN 'purchase_return' THEN pr.supplier_id END, g.coa_code, SUM(g.debit_tmt - g.credit_tmt), "
                        "MIN(g.source_table || ' #' || g.source_id) FROM gl_entry g "
                        "LEFT JOIN sale s ON g.source_table = 'sale' AND s.id = g.source_id "
                        "LEFT JOIN payment p ON g.source_table = 'payment' AND p.id = g.source_id "
                        "LEFT JOIN purchase pu ON g.source_table = 'purchase' AND pu.id = g.source_id "
                        "LEFT JOIN sales_return sr ON g.source_table = 'sales_return' AND sr.id = g.source_id "
                        "LEFT JOIN purchase_return pr ON g.source_table = 'purchase_return' AND pr.id = g.source_id "
                        "WHERE g.coa_code IN ('1200', '2100', '2000') AND p.order_id IS NULL GROUP BY 1, 2");
    while (g.executeStep()) {
      // A control-account row whose source yields no party fails at once.
      if (g.getColumn(0).isNull()) {
        why << "control account " << g.getColumn(1).getString() << " moved by " << g.getColumn(3).getString()
            << ", which names no party";
        return fail("parties = 1200/2100/2000");
      }
      gl[g.getColumn(0).getInt64()][g.getColumn(1).getString()] = g.getColumn(2).getDouble();
    }
    std::set<int64_t> parties;
    for (const auto& [pid, _] : balance) parties.insert(pid);
    for (const auto& [pid, _] : gl) parties.insert(pid);
    // Every party's three control accounts must add up to its balance. A party whose rows are only
    // sales and money in must hold max(0, balance) in 1200 and min(0, balance) in 2100: a customer
    // overpaid by 15 shows 0 and -15. A party whose rows are only purchases, money out and
    // purchase returns must hold its whole balance in 2000.
    for (int64_t pid : parties) {
      const double bal = balance.count(pid) ? balance[pid] : 0;
      auto& codes = gl[pid];
      const double ar = codes["1200"], adv = codes["2100"], ap = codes["2000"];
      if (std::fabs(ar + adv + ap - bal) > kTol) {
        why << std::setprecision(15) << "party " << pid << " balance " << bal << " but its documents hold 1200 " << ar
            << ", 2100 " << adv << ", 2000 " << ap;
        return fail("parties = 1200/2100/2000");
      }
      // A party with control-account rows but no ledger rows has no sources; all_of over an empty
      // set is true, so both rules apply and every account must stand at zero.
      const auto& src = sources[pid];
      const bool buys_only = std::all_of(src.begin(), src.end(), [](const std::string& s) { return s == "sale" || s == "paymentin"; });
      const bool supplies_only =
          std::all_of(src.begin(), src.end(), [](const std::string& s) {
            return s == "purchase" || s == "paymentout" || s == "purchase_return";
          });
      if (buys_only && (std::fabs(ar - std::max(0.0, bal)) > kTol || std::fabs(adv - std::min(0.0, bal)) > kTol)) {
        why << std::setprecision(15) << "customer " << pid << " balance " << bal << " but 1200 holds " << ar
            << " and 2100 holds " << adv;
        return fail("parties = 1200/2100/2000");
      }
      if (supplies_only && (std::fabs(ap - bal) > kTol || std::fabs(ar) > kTol || std::fabs(adv) > kTol)) {
        why << std::setprecision(15) << "supplier " << pid << " balance " << bal << " but 2000 holds " << ap;
        return fail("parties = 1200/2100/2000");
      }
    }
  }

  // Documents one by one: a posted sale's cost, revenue, party row and money; a posted purchase's
  // inventory; nothing left of a voided document.
  {
    // For each posted sale, reads its stored totals beside what its allocations, revenue and cost
    // rows, party rows and money movements add up to.
    SQLite::Statement q(d,
                        "SELECT s.id, s.doc_no, s.total_tmt, s.paid_tmt, s.cogs_tmt, "
                        "(SELECT COALESCE(SUM(a.qty * a.unit_cost_tmt), 0) FROM sale_lot_alloc a JOIN sale_line sl ON "
                        "sl.id = a.sale_line_id WHERE sl.sale_id = s.id), "
                        "(SELECT COALESCE(SUM(credit_tmt - debit_tmt), 0) FROM gl_entry WHERE source_table = 'sale' AND "
                        "source_id = s.id AND coa_code IN ('4000', '4500')), "
                        "(SELECT COALESCE(SUM(debit_tmt - credit_tmt), 0) FROM gl_entry WHERE source_table = 'sale' AND "
                        "source_id = s.id AND coa_code = '5000'), "
                        "(SELECT COALESCE(SUM(debit_tmt - credit_tmt), 0) FROM ledger WHERE source_table = 'sale' AND "
                        "source_id = s.id), "
                        "(SELECT COALESCE(SUM(amount_tmt), 0) FROM cash_move WHERE source_table = 'sale_payment' AND "
                        "source_id = s.id) FROM sale s WHERE s.status = 'posted'");
    while (q.executeStep()) {
      const std::string no = q.getColumn(1).getString();
      const double total = q.getColumn(2).getDouble(), paid = q.getColumn(3).getDouble(), cogs = q.getColumn(4).getDouble();
      why << std::setprecision(15);
      // Cost must equal the allocations' quantity times copied unit cost and the net debit of
      // 5000, all within kTol.
      if (std::fabs(cogs - q.getColumn(5).getDouble()) > kTol || std::fabs(cogs - q.getColumn(7).getDouble()) > kTol) {
        why << no << ": cost " << cogs << ", its allocations " << q.getColumn(5).getDouble() << ", 5000 "
            << q.getColumn(7).getDouble();
        return fail("sale rows");
      }
      // Revenue is the net credit of 4000 and 4500 together and must match the total to the cent.
      if (std::fabs(total - q.getColumn(6).getDouble()) > 0.01) {
        why << no << ": total " << total << ", revenue posted " << q.getColumn(6).getDouble();
        return fail("sale rows");
      }
      // The unpaid part goes to the party row, and differences below 1e-6 count as none. Total 50
      // and paid 30 need a party debit of 20 and 30 in money movements; total 10 and paid 25 need
      // a party credit of 15.
      const double unpaid = total - paid;
      if (std::fabs((std::fabs(unpaid) > 1e-6 ? unpaid : 0) - q.getColumn(8).getDouble()) > kTol ||
          std::fabs(paid - q.getColumn(9).getDouble()) > kTol) {
        why << no << ": total " << total << " paid " << paid << ", party row " << q.getColumn(8).getDouble()
            << ", money in " << q.getColumn(9).getDouble();
        return fail("sale rows");
      }
    }
    // A posted purchase's total must equal both the net debit of 1300 it posted and the sum of its
    // line totals.
    SQLite::Statement p(d,
                        "SELECT pu.doc_no, pu.total_tmt, (SELECT COALESCE(SUM(debit_tmt - credit_tmt), 0) FROM gl_entry "
                        "WHERE source_table = 'purchase' AND source_id = pu.id AND coa_code = '1300'), "
                        "(SELECT COALESCE(SUM(pl.line_total_tmt), 0) FROM purchase_line pl WHERE pl.purchase_id = pu.id) "
                        "FROM purchase pu WHERE pu.status = 'posted'");
    while (p.executeStep())
      if (std::fabs(p.getColumn(1).getDouble() - p.getColumn(2).getDouble()) > kTol ||
          std::fabs(p.getColumn(1).getDouble() - p.getColumn(3).getDouble()) > kTol) {
        why << std::setprecision(15) << p.getColumn(0).getString() << ": total " << p.getColumn(1).getDouble()
            << ", 1300 debited " << p.getColumn(2).getDouble() << ", its lines " << p.getColumn(3).getDouble();
        return fail("purchase rows");
      }
    // A posted return: its value is what went against the debt plus what was paid back, each
    // written once; its restocked cost is what its lots received and what left 5000.
    SQLite::Statement r(d,
                        "SELECT r.doc_no, r.total_tmt, r.ar_applied_tmt, r.cash_refunded_tmt, r.cogs_tmt, "
                        "(SELECT COALESCE(SUM(line_total_tmt), 0) FROM sales_return_line WHERE return_id = r.id), "
                        "(SELECT COALESCE(SUM(debit_tmt - credit_tmt), 0) FROM gl_entry WHERE source_table = "
                        "'sales_return' AND source_id = r.id AND coa_code = '4000'), "
                        "(SELECT COALESCE(SUM(credit_tmt - debit_tmt), 0) FROM ledger WHERE source_table = "
                        "'sales_return' AND source_id = r.id), "
                        "(SELECT COALESCE(SUM(amount_tmt), 0) FROM cash_move WHERE source_table = 'sales_return' AND "
                        "source_id = r.id AND direction = 'out'), "
                        "(SELECT COALESCE(SUM(lot.qty_received * lot.unit_cost_tmt), 0) FROM sales_return_line l "
                        "JOIN lot ON lot.id = l.new_lot_id WHERE l.return_id = r.id), "
                        "(SELECT COALESCE(SUM(credit_tmt - debit_tmt), 0) FROM gl_entry WHERE source_table = "
                        "'sales_return' AND source_id = r.id AND coa_code = '5000') "
                        "FROM sales_return r WHERE r.status = 'posted'");
    // A posted return's total must equal what was applied to the debt plus what was refunded, its
    // lines, and the net debit of 4000; applied must equal its party credit, refunded its money
    // out, and its cost both the value its new lots received and the net credit of 5000. Total 40
    // applied 25 refunded 15 passes.
    while (r.executeStep()) {
      const double total = r.getColumn(1).getDouble(), applied = r.getColumn(2).getDouble();
      const double refunded = r.getColumn(3).getDouble(), cogs = r.getColumn(4).getDouble();
      if (std::fabs(total - applied - refunded) > kTol || std::fabs(total - r.getColumn(5).getDouble()) > kTol ||
          std::fabs(total - r.getColumn(6).getDouble()) > kTol || std::fabs(applied - r.getColumn(7).getDouble()) > kTol ||
          std::fabs(refunded - r.getColumn(8).getDouble()) > kTol || std::fabs(cogs - r.getColumn(9).getDouble()) > kTol ||
          std::fabs(cogs - r.getColumn(10).getDouble()) > kTol) {
        why << std::setprecision(15) << r.getColumn(0).getString() << ": total " << total << " (lines "
            << r.getColumn(5).getDouble() << ", 4000 " << r.getColumn(6).getDouble() << "), applied " << applied
            << " (party " << r.getColumn(7).getDouble() << "), refunded " << refunded << " (money out "
            << r.getColumn(8).getDouble() << "), cost " << cogs << " (lots " << r.getColumn(9).getDouble() << ", 5000 "
            << r.getColumn(10).getDouble() << ")";
        return fail("return rows");
      }
    }
    // A purchase return: its value is the cost of the lots it took, out of 1300, settled once
    // against the payable or as money in.
    SQLite::Statement pr(d,
                         "SELECT r.doc_no, r.total_tmt, r.ap_applied_tmt, r.cash_received_tmt, "
                         "(SELECT COALESCE(SUM(line_total_tmt), 0) FROM purchase_return_line WHERE return_id = r.id), "
                         "(SELECT COALESCE(SUM(a.qty * a.unit_cost_tmt), 0) FROM purchase_return_lot_alloc a JOIN "
                         "purchase_return_line l ON l.id = a.return_line_id WHERE l.return_id = r.id), "
                         "(SELECT COALESCE(SUM(credit_tmt - debit_tmt), 0) FROM gl_entry WHERE source_table = "
                         "'purchase_return' AND source_id = r.id AND coa_code = '1300'), "
                         "(SELECT COALESCE(SUM(debit_tmt - credit_tmt), 0) FROM ledger WHERE source_table = "
                         "'purchase_return' AND source_id = r.id), "
                         "(SELECT COALESCE(SUM(amount_tmt), 0) FROM cash_move WHERE source_table = 'purchase_return' "
                         "AND source_id = r.id AND direction = 'in'), r.status FROM purchase_return r");
    // Every purchase-return row is read whatever its status and must be posted, so deleting one
    // must leave no row at all. Total must equal payable plus cash, its lines, its lot
    // allocations' cost and the net credit of 1300; payable its party debit, cash its money in.
    while (pr.executeStep()) {
      const double total = pr.getColumn(1).getDouble(), ap = pr.getColumn(2).getDouble();
      const double cash = pr.getColumn(3).getDouble();
      if (pr.getColumn(9).getString() != "posted" || std::fabs(total - ap - cash) > kTol ||
          std::fabs(total - pr.getColumn(4).getDouble()) > kTol || std::fabs(total - pr.getColumn(5).getDouble()) > kTol ||
          std::fabs(total - pr.getColumn(6).getDouble()) > kTol || std::fabs(ap - pr.getColumn(7).getDouble()) > kTol ||
          std::fabs(cash - pr.getColumn(8).getDouble()) > kTol) {
        why << std::setprecision(15) << pr.getColumn(0).getString() << " (" << pr.getColumn(9).getString()
            << "): total " << total << " (lines " << pr.getColumn(4).getDouble() << ", lots "
            << pr.getColumn(5).getDouble() << ", 1300 " << pr.getColumn(6).getDouble() << "), payable " << ap
            << " (party " << pr.getColumn(7).getDouble() << "), cash " << cash << " (money in "
            << pr.getColumn(8).getDouble() << ")";
        return fail("purchase return rows");
      }
    }
    for (const auto& [table, moves] : std::vector<std::pair<std::string, std::string>>{
             {"sale", "sale_payment"}, {"purchase", "purchase"}, {"payment", "payment"}, {"journal_entry", "journal"},
             {"sales_return", "sales_return"}}) {
      // Journal entries post their ledger rows under the source name "journal", not their table's
      // name.
      const std::string gl_source = table == "journal_entry" ? "journal" : table;
      SQLite::Statement v(d, "SELECT t.doc_no, (SELECT COUNT(*) FROM gl_entry WHERE source_table = ? AND source_id = t.id), "
                             "(SELECT COUNT(*) FROM ledger WHERE source_table = ? AND source_id = t.id), "
                             "(SELECT COUNT(*) FROM cash_move WHERE source_table = ? AND source_id = t.id) FROM " +
                                 table + " t WHERE t.status = 'reversed'");
      v.bind(1, gl_source);
      v.bind(2, gl_source);
      v.bind(3, moves);
      // A reversed document must keep no ledger rows, party rows or money movements.
      while (v.executeStep())
        if (v.getColumn(1).getInt() + v.getColumn(2).getInt() + v.getColumn(3).getInt() > 0) {
          why << "voided " << v.getColumn(0).getString() << " still has " << v.getColumn(1).getInt() << " ledger pairs rows, "
              << v.getColumn(2).getInt() << " party rows, " << v.getColumn(3).getInt() << " money movements";
          return fail("voided documents");
        }
    }
  }
  // No problem found: the books hold after this step.
  return std::nullopt;
}

std::optional<Problem> Shop::check_rederive() {
  // The books produced live must be the books a re-derivation produces from the stored documents:
  // replay every party's chain from the start, and every paid-in-full sale, in a transaction that
  // is rolled back, and compare the pairs of sales and payments.
  Db d = open_connection(co.app->config().desktop_db, &scope);
  using Key = std::tuple<std::string, int64_t, std::string>;
  // Nets each sale's and payment's rows per account in both currencies and drops nets within 1e-9
  // of zero, so a pair that cancels counts the same as no rows.
  auto snapshot = [&]() {
    std::map<Key, std::pair<double, double>> out;
    SQLite::Statement q(d,
                        "SELECT source_table, source_id, coa_code, SUM(debit_tmt - credit_tmt), SUM(debit_usd - "
                        "credit_usd) FROM gl_entry WHERE source_table IN ('sale', 'payment') GROUP BY 1, 2, 3");
    while (q.executeStep()) {
      const double t = q.getColumn(3).getDouble(), u = q.getColumn(4).getDouble();
      if (std::fabs(t) > 1e-9 || std::fabs(u) > 1e-9)
        out[{q.getColumn(0).getString(), q.getColumn(1).getInt64(), q.getColumn(2).getString()}] = {t, u};
    }
    return out;
  };
  // Taken before the transaction below, so it holds the books exactly as live posting left them.
  const auto live = snapshot();
  decltype(snapshot()) again;
  {
    // Everything re-derived below happens inside this transaction, and the second snapshot is
    // taken before it ends, so it sees the re-derived rows while the stored books return to their
    // posted state.
    Tx tx(d);
    std::vector<int64_t> parties, paid_sales;
    {
      SQLite::Statement q(d, "SELECT DISTINCT party_id FROM ledger ORDER BY party_id");
      while (q.executeStep()) parties.push_back(q.getColumn(0).getInt64());
      // Sales posted with no party row are those fully paid, since a paid sale posts no party row;
      // party chains would not reach them, so they are replayed one by one.
      SQLite::Statement s(d,
                          "SELECT id FROM sale s WHERE status = 'posted' AND NOT EXISTS (SELECT 1 FROM ledger l WHERE "
                          "l.source_table = 'sale' AND l.source_id = s.id) ORDER BY id");
      while (s.executeStep()) paid_sales.push_back(s.getColumn(0).getInt64());
    }
    for (int64_t sid : paid_sales) {
      // Each sale's rows are cleared and replayed under the sale's own store, so attribution is
      // re-derived as live posting did it.
      auto sale = load_sale_doc(d, sid);
      clear_gl_for(d, "sale", sid);
      StoreOverride at(scope, sale->store_id);
      replay_sale_gl(d, *sale);
    }
    for (int64_t pid : parties) rebuild_party_running_balance(d, scope, pid, "");
    again = snapshot();
  }  // rolled back
  std::ostringstream why;
  why << std::setprecision(15);
  // Every live key must reappear with the same nets; a key missing from the re-derivation counts
  // as zero there.
  for (const auto& [k, v] : live) {
    auto it = again.find(k);
    const auto w = it == again.end() ? std::pair<double, double>{0, 0} : it->second;
    if (std::fabs(v.first - w.first) > kTol || std::fabs(v.second - w.second) > kTol) {
      why << std::get<0>(k) << " #" << std::get<1>(k) << " holds " << v.first << " on " << std::get<2>(k)
          << " live, a re-derivation gives " << w.first << " (secondary " << v.second << " / " << w.second << ")";
      return Problem{"live = re-derived", why.str()};
    }
  }
  // A key produced only by the re-derivation is reported as well.
  for (const auto& [k, w] : again)
    if (!live.count(k)) {
      why << std::get<0>(k) << " #" << std::get<1>(k) << " holds nothing on " << std::get<2>(k)
          << " live, a re-derivation gives " << w.first;
      return Problem{"live = re-derived", why.str()};
    }
  return std::nullopt;
}

std::optional<Problem> Shop::check_rebuild() {
  // The ledger is derived data: rebuilt from the documents (in a transaction rolled back), it must
  // hold the very rows live posting wrote, to the cent in both currencies, on the same dates and
  // documents, and pass the rebuild's gate. Row ids and memos may differ. The suspense's closing
  // into opening capital (open_capital) exists only in a rebuilt ledger, so it is left out of the
  // comparison; the gate checks that it balances and that capital agrees with the register.
  Db d = open_connection(co.app->config().desktop_db, &scope);
  // Amounts are formatted to two decimals, so the comparison is to the cent, and each row is
  // described by date, account, source and amounts only, leaving ids and memos out.
  const char* sql =
      "SELECT dated_at, coa_code, printf('%.2f|%.2f|%.2f|%.2f', debit_tmt, credit_tmt, debit_usd, credit_usd), "
      "source_table, source_id FROM gl_entry WHERE source_table IS NOT 'open_capital'";
  // A multiset keeps identical rows as separate entries, so a row posted twice live but once
  // rebuilt still differs.
  auto snapshot = [&]() {
    std::multiset<std::string> out;
    SQLite::Statement q(d, sql);
    while (q.executeStep())
      out.insert(text_or_empty(q.getColumn(3)) + " #" + std::to_string(q.getColumn(4).getInt64()) + " " +
                 text_or_empty(q.getColumn(0)) + " " + text_or_empty(q.getColumn(1)) + " " +
                 text_or_empty(q.getColumn(2)));
    return out;
  };
  const auto live = snapshot();
  std::multiset<std::string> again;
  // The rebuild must leave the current store as it found it.
  const auto store_before = scope.current_store;
  std::string refused;
  {
    Tx tx(d);
    // A refusal by the rebuild or by its gate is captured as text, and the snapshot is still taken
    // before the rollback.
    try {
      rebuild_gl_from_sources(d, scope);
      assert_gl_rebuild_sound(d);
    } catch (const HttpError& e) {
      refused = e.detail_text();
    } catch (const std::exception& e) {
      refused = e.what();
    }
    again = snapshot();
  }  // rolled back
  if (scope.current_store != store_before) return Problem{"rebuild = live", "the rebuild moved the current store"};
  if (!refused.empty()) return Problem{"rebuild = live", "the rebuild was refused: " + refused};
  std::vector<std::string> only_live, only_rebuilt;
  // Both inputs are sorted multisets, so set_difference works per copy: a row held twice live and
  // once rebuilt leaves one copy in only_live.
  std::set_difference(live.begin(), live.end(), again.begin(), again.end(), std::back_inserter(only_live));
  std::set_difference(again.begin(), again.end(), live.begin(), live.end(), std::back_inserter(only_rebuilt));
  if (only_live.empty() && only_rebuilt.empty()) return std::nullopt;
  std::ostringstream why;
  why << "rows only live (source #id date coa debit|credit|debit2|credit2):";
  // At most eight rows of each side are printed.
  for (std::size_t i = 0; i < only_live.size() && i < 8; ++i) why << "\n  " << only_live[i];
  why << "\nrows only rebuilt:";
  for (std::size_t i = 0; i < only_rebuilt.size() && i < 8; ++i) why << "\n  " << only_rebuilt[i];
  return Problem{"rebuild = live", why.str()};
}

// ---- Drawing steps ----------------------------------------------------------------------------

bool steering_round(const std::string& fault) {
  // Answers whether the named check is one listed in kOpenFaults; setting QB_PROPERTY_KNOWN_FAULTS
  // to exactly "none" makes it false for every name.
  const char* env = std::getenv("QB_PROPERTY_KNOWN_FAULTS");
  if (env && std::string(env) == "none") return false;
  return std::find(kOpenFaults.begin(), kOpenFaults.end(), fault) != kOpenFaults.end();
}

// Today a quarter of the time, otherwise 0 to 89 days back, so today can also come from the second
// branch.
std::string Generator::date(Shop& shop) {
  if (chance(0.25)) return shop.today;
  return add_days(shop.today, -static_cast<int>(below(90)));
}

// Draws on a grid of a millionth of the range, from lo up to just below hi, and rounds to two
// decimals, or three one time in five: lo 5, hi 400 and a draw of 250000 give 5 + 395 × 0.25 =
// 103.75.
double Generator::money(double lo, double hi) {
  const double v = lo + (hi - lo) * static_cast<double>(rng_() % 1000000) / 1000000.0;
  return round_to(v, chance(0.2) ? 3 : 2);
}

// Three times in ten a fractional quantity from the list, otherwise a whole number from 1 to 12.
double Generator::qty() {
  static const std::vector<double> odd = {0.5, 1.25, 2.5, 0.333, 7.75, 0.1, 1.5};
  if (chance(0.3)) return pick(odd);
  return static_cast<double>(1 + below(12));
}

// Collects earlier steps of the given kinds that succeeded with a document id and, when
// posted_only, whose row still reads "posted"; -1 when there are none. With more than eight, 60%
// of draws take one of the last eight: twenty found and below(8) = 3 give found[16].
int Generator::ref_of(const std::vector<Step>& steps, const std::vector<Outcome>& outcomes, std::initializer_list<Kind> kinds,
                      Shop& shop, const char* table, bool posted_only) {
  std::vector<int> found;
  Db d = shop.db();
  for (size_t i = 0; i < steps.size(); ++i) {
    if (std::find(kinds.begin(), kinds.end(), steps[i].kind) == kinds.end()) continue;
    if (outcomes[i].status != 200 || !outcomes[i].doc_id) continue;
    if (posted_only) {
      SQLite::Statement q(d, std::string("SELECT status FROM ") + table + " WHERE id = ?");
      q.bind(1, outcomes[i].doc_id);
      if (!q.executeStep() || q.getColumn(0).getString() != "posted") continue;
    }
    found.push_back(static_cast<int>(i));
  }
  if (found.empty()) return -1;
  // Mostly recent documents, now and then any.
  if (chance(0.6) && found.size() > 8) return found[found.size() - 1 - static_cast<size_t>(below(8))];
  return pick(found);
}

// r runs from 0 to 12: 0 to 5 make an order, 6 to 9 cancel one and 10 to 12 delete one. Cancel and
// delete need an earlier order and fall back to a new order without one; a new order takes a ref
// one time in five, which makes it a replacement.
Step Generator::order_step(Shop& shop, const std::vector<Step>& steps, const std::vector<Outcome>& outcomes) {
  Step s;
  const int64_t r = below(13);
  s.kind = r < 6 ? Kind::Order : r < 10 ? Kind::OrderCancel : Kind::OrderDelete;
  if (s.kind != Kind::Order || chance(0.2)) s.ref = ref_of(steps, outcomes, {Kind::Order}, shop, "customer_order", false);
  if (s.kind != Kind::Order && s.ref < 0) s.kind = Kind::Order;
  if (s.kind != Kind::Order) return s;
  s.date = date(shop);
  // One order in five is for the party of type B.
  s.party = chance(0.2) ? shop.both : pick(shop.customers);
  const int n = 1 + static_cast<int>(below(3));
  for (int i = 0; i < n; ++i)
    s.lines.push_back({.item = shop.items[static_cast<size_t>(below(8))],
                       .wh = chance(0.5) ? shop.main_wh : shop.shop_wh,
                       .qty = qty(),
                       .price = money(1, 80)});
  // Six orders in ten take a deposit of 5 to 200, with the deposit method matched to the account
  // drawn.
  if (chance(0.6)) {
    const int64_t a = below(3);
    s.account = a == 0 ? shop.cash : a == 1 ? shop.bank : shop.card;
    s.direction = s.account == shop.card ? "card" : s.account == shop.bank ? "bank" : "cash";
    s.amount = money(5, 200);
  }
  return s;
}

// Seven in ten are new purchase returns, three in ten delete an earlier one; the delete falls back
// to a new return when no earlier return succeeded, and 12% of deletes may pick one already gone.
Step Generator::purchase_return_step(Shop& shop, const std::vector<Step>& steps,
                                     const std::vector<Outcome>& outcomes) {
  Step s;
  s.kind = below(10) < 7 ? Kind::PurchaseReturn : Kind::PurchaseReturnDelete;
  if (s.kind == Kind::PurchaseReturnDelete) {
    s.ref = ref_of(steps, outcomes, {Kind::PurchaseReturn}, shop, "purchase_return", !chance(0.12));
    if (s.ref >= 0) {
      s.actor = chance(0.3) ? 1 : 0;
      return s;
    }
    s.kind = Kind::PurchaseReturn;
  }
  // What each supplier's lots hold, per item and warehouse.
  struct Held {
    // What one supplier's lots of one item hold in one warehouse.
    int64_t supplier, item, wh;
    double qty;
  };
  std::vector<Held> held;
  {
    Db d = shop.db();
    SQLite::Statement q(d,
                        "SELECT supplier_id, item_id, warehouse_id, SUM(qty_remaining) FROM lot WHERE qty_remaining > 0 "
                        "AND supplier_id IS NOT NULL GROUP BY 1, 2, 3 ORDER BY 1, 2, 3");
    while (q.executeStep())
      held.push_back({q.getColumn(0).getInt64(), q.getColumn(1).getInt64(), q.getColumn(2).getInt64(),
                      q.getColumn(3).getDouble()});
  }
  // With no supplier stock at all, or one time in twenty, the return names an arbitrary supplier,
  // warehouse and item.
  if (held.empty() || chance(0.05)) {
    // Nothing of the supplier's there: any lot is taken, or the return is refused.
    s.party = pick(shop.suppliers);
    s.wh = chance(0.5) ? shop.main_wh : shop.shop_wh;
    s.lines.push_back({.item = shop.items[static_cast<size_t>(below(8))], .wh = s.wh, .qty = qty()});
  } else {
    const Held h = pick(held);
    s.party = h.supplier;
    s.wh = h.wh;
    // Mostly at most what is held, 15% of the time all of it, and 5% of the time one more than the
    // lots hold.
    double q = chance(0.15) ? h.qty : std::min(h.qty, qty());
    if (chance(0.05)) q = h.qty + 1;  // more than the supplier's lots hold
    // Half the time the line sends warehouse 0, leaving only the document's warehouse, which is
    // set to where the stock lies.
    s.lines.push_back({.item = h.item, .wh = chance(0.5) ? 0 : h.wh, .qty = q});
    if (chance(0.3)) {
      // A second line of the same supplier, perhaps from another warehouse.
      std::vector<Held> same;
      for (const auto& o : held)
        if (o.supplier == h.supplier && !(o.item == h.item && o.wh == h.wh)) same.push_back(o);
      if (!same.empty()) {
        const Held o = pick(same);
        s.lines.push_back({.item = o.item, .wh = o.wh, .qty = std::min(o.qty, qty())});
      }
    }
  }
  // The branch manager posts only returns from the branch's warehouse, half the time.
  s.actor = s.wh == shop.branch_wh && chance(0.5) ? 1 : 0;
  // Four in ten are refunded in money to one of the three accounts; the rest go against the
  // payable as "ap".
  if (chance(0.4)) {
    const int64_t a = below(3);
    s.direction = "cash";
    s.account = a == 0 ? shop.cash : a == 1 ? shop.bank : shop.card;
  } else {
    s.direction = "ap";
  }
  // One time in twenty a malformed field: zero or negative quantity, an unknown item, an unknown
  // refund method, a cash refund with no account, or an unknown supplier.
  if (chance(0.05)) {
    constexpr int64_t kNowhere = 999999;
    switch (below(6)) {
      case 0: s.lines[0].qty = 0; break;
      case 1: s.lines[0].qty = -1; break;
      case 2: s.lines[0].item = kNowhere; break;
      case 3: s.direction = "credit"; break;
      case 4: s.account = 0, s.direction = "cash"; break;
      default: s.party = kNowhere; break;
    }
  }
  return s;
}

// r runs from 0 to 9: 0 and 1 try to void a dividend and fall back to a new dividend when none can
// be referenced; 2 to 5 pay a dividend; 6 to 9 put in capital.
Step Generator::equity_step(Shop& shop, const std::vector<Step>& steps, const std::vector<Outcome>& outcomes) {
  Step s;
  const int64_t r = below(10);
  if (r < 2) {
    s.kind = Kind::PaymentVoid;
    s.ref = ref_of(steps, outcomes, {Kind::Dividend}, shop, "payment", !chance(0.12));
    if (s.ref >= 0) return s;
  }
  s.kind = r < 6 ? Kind::Dividend : Kind::Capital;
  s.date = date(shop);
  const int64_t a = below(3);
  s.account = a == 0 ? shop.cash : a == 1 ? shop.bank : shop.card;
  if (s.kind == Kind::Dividend) {
    s.holder = pick(shop.holders);
    s.amount = money(10, 900);
    // One dividend in twenty names a shareholder who does not exist.
    if (chance(0.05)) s.holder = "SH-NOBODY";
  } else {
    // Capital comes in USD (20 to 600) or TMT (200 to 9000), and one time in twenty in an unknown
    // currency.
    s.direction = chance(0.5) ? "USD" : "TMT";
    s.amount = s.direction == "USD" ? money(20, 600) : money(200, 9000);
    if (chance(0.05)) s.direction = "XYZ";
  }
  return s;
}

Step Generator::next(Shop& shop, const std::vector<Step>& steps, const std::vector<Outcome>& outcomes) {
  // Customer orders are drawn from a stream of their own, so a seed draws every other document
  // as it did before orders were added.
  {
    // Swapping puts the side stream behind chance(), below() and pick() for this block and
    // swapping back restores both, so a seed's main stream is unchanged whether or not a side step
    // was drawn.
    std::swap(rng_, orders_rng_);
    std::optional<Step> order;
    // An order comes first 8% of the time; failing that a purchase return 6%, then an equity step
    // 5%.
    if (chance(0.08)) order = order_step(shop, steps, outcomes);
    std::swap(rng_, orders_rng_);
    if (order) return *order;
  }
  // Purchase returns likewise, from a stream of their own.
  {
    std::swap(rng_, preturns_rng_);
    std::optional<Step> back;
    if (chance(0.06)) back = purchase_return_step(shop, steps, outcomes);
    std::swap(rng_, preturns_rng_);
    if (back) return *back;
  }
  // Dividends and capital likewise.
  {
    std::swap(rng_, equity_rng_);
    std::optional<Step> equity;
    if (chance(0.05)) equity = equity_step(shop, steps, outcomes);
    std::swap(rng_, equity_rng_);
    if (equity) return *equity;
  }
  struct Weight {
    Kind kind;
    int w;
  };
  // The weights total 141. A draw of 45 passes purchase (14), its void (3) and replacement (3) and
  // the till sale (20), leaving 5, which falls inside the dated sale's 14.
  static const std::vector<Weight> weights = {
      {Kind::Purchase, 14},    {Kind::PurchaseVoid, 3},    {Kind::PurchaseReplace, 3}, {Kind::SaleTill, 20},
      {Kind::SaleDated, 14},   {Kind::SaleVoid, 5},        {Kind::SaleReplaceTill, 3}, {Kind::SaleReplaceDated, 3},
      {Kind::Receipt, 6},      {Kind::TillReceipt, 4},     {Kind::SupplierPayment, 7}, {Kind::PaymentVoid, 4},
      {Kind::Journal, 5},      {Kind::JournalVoid, 2},     {Kind::Adjust, 3},          {Kind::LotCost, 3},
      {Kind::Lock, 1},         {Kind::Expense, 5},         {Kind::Salary, 4},          {Kind::Advance, 4},
      {Kind::Bonus, 3},        {Kind::ReturnTill, 4},      {Kind::ReturnDated, 3},     {Kind::ReturnVoid, 3},
      {Kind::Transfer, 5},     {Kind::TransferVoid, 3},    {Kind::Count, 4},           {Kind::CountReverse, 3}};
  int total = 0;
  for (const auto& w : weights) total += w.w;
  Step s;
  {
    int r = static_cast<int>(below(total));
    for (const auto& w : weights) {
      if (r < w.w) {
        s.kind = w.kind;
        break;
      }
      r -= w.w;
    }
  }
  // With fewer than 40 units in stock across all lots, a sale is turned into a purchase.
  const double stock = shop.number("SELECT COALESCE(SUM(qty_remaining), 0) FROM lot WHERE qty_remaining > 0");
  if (stock < 40 && (s.kind == Kind::SaleTill || s.kind == Kind::SaleDated)) s.kind = Kind::Purchase;

  // 88% of references point at documents still posted; 12% may pick one already voided or
  // replaced.
  auto with_ref = [&](std::initializer_list<Kind> kinds, const char* table) {
    s.ref = ref_of(steps, outcomes, kinds, shop, table, !chance(0.12));
    return s.ref >= 0;
  };
  // A purchase whose stock has not moved yet, when there is one (most have sold something).
  auto untouched_purchase = [&]() {
    Db d = shop.db();
    std::vector<int> found;
    for (size_t i = 0; i < steps.size(); ++i) {
      if ((steps[i].kind != Kind::Purchase && steps[i].kind != Kind::PurchaseReplace) || outcomes[i].status != 200)
        continue;
      SQLite::Statement q(d,
                          "SELECT p.status = 'posted' AND NOT EXISTS (SELECT 1 FROM lot l WHERE l.purchase_id = p.id "
                          "AND l.qty_remaining < l.qty_received) FROM purchase p WHERE p.id = ?");
      q.bind(1, outcomes[i].doc_id);
      if (q.executeStep() && q.getColumn(0).getInt()) found.push_back(static_cast<int>(i));
    }
    if (found.empty()) return false;
    s.ref = pick(found);
    return true;
  };
  // A document of `kind` for which `sql` (its id bound) answers 1.
  auto whole_doc = [&](Kind kind, const char* sql) {
    Db d = shop.db();
    std::vector<int> found;
    for (size_t i = 0; i < steps.size(); ++i) {
      if (steps[i].kind != kind || outcomes[i].status != 200 || !outcomes[i].doc_id) continue;
      SQLite::Statement q(d, sql);
      q.bind(1, outcomes[i].doc_id);
      if (q.executeStep() && q.getColumn(0).getInt()) found.push_back(static_cast<int>(i));
    }
    if (found.empty()) return false;
    s.ref = pick(found);
    return true;
  };
  const auto purchases = {Kind::Purchase, Kind::PurchaseReplace};
  const auto sales = {Kind::SaleTill, Kind::SaleDated, Kind::SaleReplaceTill, Kind::SaleReplaceDated};
  const auto payments = {Kind::Receipt, Kind::TillReceipt, Kind::SupplierPayment, Kind::Expense,
                         Kind::Salary,  Kind::Advance,     Kind::Bonus};
  bool ok = true;
  switch (s.kind) {
    case Kind::PurchaseVoid:
    case Kind::PurchaseReplace:
      // Voids and replacements of purchases first look for an untouched purchase 70% of the time,
      // then take any purchase reference.
      ok = (chance(0.7) && untouched_purchase()) || with_ref(purchases, "purchase");
      break;
    case Kind::SaleVoid:
    case Kind::SaleReplaceTill:
    case Kind::SaleReplaceDated: ok = with_ref(sales, "sale"); break;
    case Kind::PaymentVoid: ok = with_ref(payments, "payment"); break;
    case Kind::JournalVoid: ok = with_ref({Kind::Journal}, "journal_entry"); break;
    case Kind::LotCost: ok = with_ref(purchases, "purchase"); break;
    case Kind::ReturnVoid: ok = with_ref({Kind::ReturnTill, Kind::ReturnDated}, "sales_return"); break;
    // Mostly a document that can still be undone (stock sells out of its lots quickly), now and then any.
    case Kind::TransferVoid:
      // Prefers transfers whose destination lots still hold every quantity they received.
      ok = (chance(0.7) && whole_doc(Kind::Transfer,
                                     "SELECT t.status = 'posted' AND NOT EXISTS (SELECT 1 FROM stock_transfer_alloc a "
                                     "JOIN stock_transfer_line tl ON tl.id = a.transfer_line_id JOIN lot l ON l.id = "
                                     "a.dst_lot_id WHERE tl.transfer_id = t.id AND l.qty_remaining + 1e-9 < a.qty) "
                                     "FROM stock_transfer t WHERE t.id = ?")) ||
           with_ref({Kind::Transfer}, "stock_transfer");
      break;
    case Kind::CountReverse:
      // Prefers counts whose added quantities are all still in their lots.
      ok = (chance(0.7) && whole_doc(Kind::Count,
                                     "SELECT c.status = 'posted' AND NOT EXISTS (SELECT 1 FROM stock_count_alloc a "
                                     "JOIN stock_count_line cl ON cl.id = a.count_line_id JOIN lot l ON l.id = a.lot_id "
                                     "WHERE cl.count_id = c.id AND a.qty_delta > 0 AND l.qty_remaining + 1e-9 < "
                                     "a.qty_delta) FROM stock_count c WHERE c.id = ?")) ||
           with_ref({Kind::Count}, "stock_count");
      break;
    default: break;
  }
  // A kind that needs a reference but found none becomes a purchase, which the next switch then
  // fills.
  if (!ok) s.kind = Kind::Purchase;

  auto tender_account = [&]() {
    const int64_t r = below(3);
    return r == 0 ? shop.cash : r == 1 ? shop.bank : shop.card;
  };
  // Picks the tender method name from the account, as run() does for receipts.
  auto method_of = [&](int64_t acct) { return acct == shop.card ? "card" : acct == shop.bank ? "bank" : "cash"; };

  switch (s.kind) {
    case Kind::SaleVoid:
    case Kind::PaymentVoid:
    case Kind::PurchaseVoid:
    case Kind::ReturnVoid:
      // Voids are posted by the branch manager three times in ten.
      s.actor = chance(0.3) ? 1 : 0;
      break;
    case Kind::ReturnTill:
    // A return's party is the walk-in customer two times in ten, a customer six, the party of type
    // B two; the branch returns into its own warehouse, the administrator into main or shop.
    case Kind::ReturnDated: {
      if (s.kind == Kind::ReturnDated) s.date = date(shop);
      s.actor = chance(0.3) ? 1 : 0;
      const int64_t who = below(10);
      s.party = who < 2 ? shop.walk_in : who < 8 ? pick(shop.customers) : shop.both;
      s.wh = s.actor ? shop.branch_wh : chance(0.5) ? shop.main_wh : shop.shop_wh;
      const int n = 1 + static_cast<int>(below(3));
      // Each line is the service 15% of the time, returned into the document's warehouse 70%, and
      // marked damaged a quarter of the time.
      for (int i = 0; i < n; ++i)
        s.lines.push_back({.item = chance(0.15) ? shop.items.back() : shop.items[static_cast<size_t>(below(8))],
                           .wh = chance(0.7) ? s.wh : chance(0.5) ? shop.main_wh : shop.shop_wh,
                           .qty = qty(),
                           .price = money(1, 150),
                           .damaged = chance(0.25)});
      // Mostly a refund account; without one the return passes only while the debt covers it.
      s.account = chance(0.85) ? tender_account() : 0;
      break;
    }
    case Kind::Purchase:
    // Purchases: two in ten by the branch manager; each line goes to the branch warehouse 30% of
    // the time, main or shop otherwise; quantity is a drawn quantity times 1 to 4.
    case Kind::PurchaseReplace: {
      s.actor = chance(0.2) ? 1 : 0;
      s.date = date(shop);
      s.party = chance(0.2) ? shop.both : pick(shop.suppliers);
      const int n = 1 + static_cast<int>(below(4));
      for (int i = 0; i < n; ++i)
        s.lines.push_back({.item = shop.items[static_cast<size_t>(below(8))],
                           .wh = chance(0.3) ? shop.branch_wh : chance(0.5) ? shop.main_wh : shop.shop_wh,
                           .qty = qty() * static_cast<double>(1 + below(4)),
                           .price = money(0.5, 120)});
      // TMT 12 draws in 20 at rate 1, USD 5 in 20 at 18.0 to 22.9999, another currency 3 in 20 at
      // 0.3 to 0.8999, each rate to four decimals.
      const int64_t c = below(20);
      if (c < 12) {
        s.currency = "TMT";
        s.fx = 1.0;
      } else if (c < 17) {
        s.currency = "USD";
        s.fx = round_to(18.0 + static_cast<double>(below(50000)) / 10000.0, 4);
      } else {
        s.currency = "TRY";
        s.fx = round_to(0.3 + static_cast<double>(below(6000)) / 10000.0, 4);
      }
      // The total in TMT is quantity × price × rate over the lines.
      double total = 0;
      for (const auto& l : s.lines) total += l.qty * l.price * s.fx;
      // Pay values 0 and 1 leave it on account; 2 pays in full; 3 pays 10% to 90%: a total of
      // 250.40 and below(9) = 2 give 75.12.
      const int64_t pay = below(4);
      if (pay >= 2) {
        s.account = chance(0.5) ? shop.cash : shop.bank;
        s.amount = pay == 2 ? round_to(total, 2) : round_to(total * static_cast<double>(1 + below(9)) / 10.0, 2);
      }
      break;
    }
    case Kind::SaleTill:
    case Kind::SaleDated:
    case Kind::SaleReplaceTill:
    case Kind::SaleReplaceDated: {
      // Only dated sales and dated replacements carry a date. The party is the walk-in customer 8
      // times in 20, a customer 9, the party of type B 3.
      if (s.kind == Kind::SaleDated || s.kind == Kind::SaleReplaceDated) s.date = date(shop);
      const int64_t who = below(20);
      s.party = who < 8 ? shop.walk_in : who < 17 ? pick(shop.customers) : shop.both;
      // The branch sells from its own floor only; the administrator from any warehouse.
      s.actor = chance(0.3) ? 1 : 0;
      s.wh = s.actor ? shop.branch_wh : chance(0.5) ? shop.main_wh : shop.shop_wh;
      // What each warehouse holds now, per item.
      std::map<std::pair<int64_t, int64_t>, double> on_hand;
      {
        Db d = shop.db();
        SQLite::Statement q(d, "SELECT item_id, warehouse_id, SUM(qty_remaining) FROM lot WHERE qty_remaining > 0 "
                               "GROUP BY 1, 2");
        while (q.executeStep()) on_hand[{q.getColumn(0).getInt64(), q.getColumn(1).getInt64()}] = q.getColumn(2).getDouble();
      }
      std::vector<std::pair<int64_t, int64_t>> stocked;
      // At the till the administrator sells from the main store's floors only.
      const bool till = s.kind == Kind::SaleTill || s.kind == Kind::SaleReplaceTill;
      // The branch sells only what its warehouse holds; at the till the administrator sells from
      // every warehouse but the branch's, and on a dated sale from any.
      for (const auto& [k, v] : on_hand)
        if (v > 1e-6 && (s.actor ? k.second == shop.branch_wh : !till || k.second != shop.branch_wh)) stocked.push_back(k);
      const int n = 1 + static_cast<int>(below(5));
      double subtotal = 0;
      // Each line lowers the local on-hand figure, so later lines of one sale do not count on
      // stock an earlier line already took.
      for (int i = 0; i < n; ++i) {
        DocLine l;
        l.price = money(1, 150);
        // A service line one time in ten, or whenever nothing is stocked.
        if (chance(0.1) || stocked.empty()) {
          l.item = shop.items.back();  // a service
          l.wh = s.wh;
          l.qty = static_cast<double>(1 + below(3));
        } else if (chance(0.04)) {
          l.item = shop.items[static_cast<size_t>(below(8))];  // whatever is there, perhaps nothing
          l.wh = s.wh;
          l.qty = qty() * 5;
        } else {
          const auto k = pick(stocked);
          l.item = k.first;
          l.wh = k.second;
          double& have = on_hand[k];
          // Occasionally the last of the stock, and 3% of the time one unit more than there is.
          l.qty = chance(0.1) ? have : std::min(have, qty());  // now and then the last of it
          if (chance(0.03)) l.qty = have + 1;                  // more than there is
          if (l.qty <= 1e-9) {                                 // an earlier line took the rest
            l.item = shop.items.back();
            l.wh = s.wh;
            l.qty = 1;
          }
          have = std::max(0.0, have - l.qty);
        }
        // A line discount 15% of the time, up to 30% of the line's gross.
        if (chance(0.15)) l.discount = round_to(l.qty * l.price * 0.3 * static_cast<double>(below(100)) / 100.0, 2);
        subtotal += l.qty * l.price - l.discount;
        s.lines.push_back(l);
      }
      // A whole-sale discount of 0 to 9% of the subtotal one time in ten.
      if (chance(0.1)) s.discount = round_to(subtotal * static_cast<double>(below(10)) / 100.0, 2);
      const double total = subtotal - s.discount;
      // how 0 to 5 pays cash in full; 6 to 8 card or bank in full; 9 and 10 split cash and card;
      // 11 to 13 all on credit; 14 and 15 pay 0% to 90% beside an empty credit tender; 16 and 17
      // overpay in cash; 18 card half plus cash over half; 19 tenders nothing.
      const int64_t how = below(20);
      if (how < 6) {
        s.tenders.push_back({"cash", round_to(total, 2), shop.cash});
      } else if (how < 9) {
        const int64_t a = chance(0.5) ? shop.card : shop.bank;
        s.tenders.push_back({method_of(a), round_to(total, 2), a});
      } else if (how < 11) {
        // A total of 80 and below(9) = 3 give 32 in cash and 48 by card.
        const double part = round_to(total * static_cast<double>(1 + below(9)) / 10.0, 2);
        s.tenders.push_back({"cash", part, shop.cash});
        s.tenders.push_back({"card", round_to(total - part, 2), shop.card});
      } else if (how < 14) {
        s.tenders.push_back({"credit", round_to(total, 2), 0});
      } else if (how < 16) {
        const int64_t a = tender_account();
        s.tenders.push_back({method_of(a), round_to(total * static_cast<double>(below(10)) / 10.0, 2), a});
        s.tenders.push_back({"credit", 0, 0});
      } else if (how < 18) {
        s.tenders.push_back({"cash", round_to(total + money(1, 60), 2), shop.cash});
      } else if (how < 19) {
        s.tenders.push_back({"card", round_to(total * 0.5, 2), shop.card});
        s.tenders.push_back({"cash", round_to(total * 0.5 + money(1, 40), 2), shop.cash});
      }  // else: nothing tendered, all on account
      break;
    }
    case Kind::Transfer: {
      // Between the main store's two warehouses and the branch's, from what the source holds.
      const std::vector<int64_t> whs = {shop.main_wh, shop.shop_wh, shop.branch_wh};
      s.wh = pick(whs);
      int64_t to = pick(whs);
      if (to == s.wh) to = s.wh == shop.main_wh ? shop.shop_wh : shop.main_wh;
      std::vector<std::pair<int64_t, double>> held;
      {
        Db d = shop.db();
        SQLite::Statement q(d, "SELECT item_id, SUM(qty_remaining) FROM lot WHERE warehouse_id = ? GROUP BY 1 "
                               "HAVING SUM(qty_remaining) > 0.001");
        q.bind(1, s.wh);
        while (q.executeStep()) held.emplace_back(q.getColumn(0).getInt64(), q.getColumn(1).getDouble());
      }
      const int n = 1 + static_cast<int>(below(3));
      for (int i = 0; i < n; ++i) {
        DocLine l{.item = shop.items[static_cast<size_t>(below(8))], .wh = to, .qty = qty()};
        // Lines mostly take an item the source holds, at most what it holds rounded to three
        // decimals, and one time in five all of it.
        if (!held.empty() && !chance(0.05)) {
          const auto& [it, have] = pick(held);
          l.item = it;
          l.qty = chance(0.2) ? round_to(have, 3) : std::min(round_to(have, 3), qty());
        }
        // One time in twenty a line names the service item.
        if (chance(0.05)) l.item = shop.items.back();  // a service: dropped
        s.lines.push_back(l);
      }
      // Now and then the same item twice: one line of their sum.
      if (chance(0.1)) s.lines.push_back({.item = s.lines[0].item, .wh = to, .qty = 0.5});
      break;
    }
    case Kind::Count: {
      // What was found: mostly near the book, sometimes nothing, sometimes more; entries of one
      // item sum up.
      const std::vector<int64_t> whs = {shop.main_wh, shop.shop_wh, shop.branch_wh};
      s.wh = pick(whs);
      const int n = 1 + static_cast<int>(below(3));
      for (int i = 0; i < n; ++i) {
        const int64_t it = shop.items[static_cast<size_t>(below(8))];
        const double book = shop.number("SELECT COALESCE(SUM(qty_remaining), 0) FROM lot WHERE item_id = " +
                                        std::to_string(it) + " AND warehouse_id = " + std::to_string(s.wh));
        const int64_t how = below(10);
        double counted = how < 2 ? 0 : how < 5 ? book + qty() : std::max(0.0, book - qty());
        s.lines.push_back({.item = it, .wh = s.wh, .qty = round_to(counted, 3)});
      }
      // One count in ten repeats the first line's item for 1 more.
      if (chance(0.1)) s.lines.push_back({.item = s.lines[0].item, .wh = s.wh, .qty = 1});
      break;
    }
    case Kind::Receipt:
    // Receipts bring money in from a customer or the party of type B; half the time, when the
    // party owes more than 1, exactly what it owes.
    case Kind::TillReceipt: {
      s.actor = chance(0.3) ? 1 : 0;
      s.date = date(shop);
      s.direction = "in";
      s.party = chance(0.2) ? shop.both : pick(shop.customers);
      s.account = tender_account();
      const double owed = shop.number("SELECT COALESCE(SUM(debit_tmt - credit_tmt), 0) FROM ledger WHERE party_id = " +
                                      std::to_string(s.party));
      s.amount = owed > 1 && chance(0.5) ? round_to(owed, 2) : money(5, 400);
      break;
    }
    // Supplier payments go out from cash or bank; half the time, when more than 1 is owed, all of
    // it or half.
    case Kind::SupplierPayment: {
      s.actor = chance(0.3) ? 1 : 0;
      s.date = date(shop);
      s.direction = "out";
      s.party = chance(0.2) ? shop.both : pick(shop.suppliers);
      s.account = chance(0.5) ? shop.cash : shop.bank;
      const double owed = shop.number("SELECT COALESCE(SUM(credit_tmt - debit_tmt), 0) FROM ledger WHERE party_id = " +
                                      std::to_string(s.party));
      s.amount = owed > 1 && chance(0.5) ? round_to(owed * (chance(0.5) ? 1.0 : 0.5), 2) : money(5, 600);
      break;
    }
    // Four shapes of journal: an expense against cash, cash against the bank account, two expenses
    // against the card account, or 6900 against 9999.
    case Kind::Journal: {
      s.date = date(shop);
      const double a = money(5, 500), b = money(5, 300);
      static const std::vector<std::string> expenses = {"6200", "6300", "6400", "6500", "6600", "6700", "6800", "6900"};
      switch (below(4)) {
        case 0: s.journal = {{pick(expenses), a, 0, 0}, {"1000", 0, a, shop.cash}}; break;
        case 1: s.journal = {{"1000", a, 0, shop.cash}, {"1100", 0, a, shop.bank}}; break;
        case 2:
          // The credit is summed to three decimals, since money() may give three, so the lines
          // balance exactly.
          s.journal = {{pick(expenses), a, 0, 0}, {pick(expenses), b, 0, 0}, {"1100", 0, round_to(a + b, 3), shop.card}};
          break;
        default: s.journal = {{"6900", a, 0, 0}, {"9999", 0, a, 0}}; break;
      }
      break;
    }
    // Expenses: three in ten by the branch, from cash 60% of the time, with a supplier three times
    // in ten and charged to the shared store three in ten.
    case Kind::Expense: {
      s.actor = chance(0.3) ? 1 : 0;
      s.date = date(shop);
      static const std::vector<std::string> codes = {"6200", "6300", "6400", "6500", "6600", "6700", "6800", "6900"};
      s.coa = pick(codes);
      s.account = chance(0.6) ? shop.cash : shop.bank;
      s.amount = money(5, 300);
      if (chance(0.3)) s.party = pick(shop.suppliers);
      s.shared = chance(0.3);
      break;
    }
    case Kind::Salary:
    case Kind::Advance:
    case Kind::Bonus: {
      s.actor = chance(0.3) ? 1 : 0;
      s.date = date(shop);
      s.employee = pick(shop.employees);
      s.account = chance(0.6) ? shop.cash : shop.bank;
      // Salaries run 200 to 1500, advances and bonuses 10 to 250.
      s.amount = s.kind == Kind::Salary ? money(200, 1500) : money(10, 250);
      if (s.kind == Kind::Salary && chance(0.6)) {
        // Withhold some or all of what the employee owes, never more than the pay.
        const double owed = shop.number(
            "SELECT COALESCE(SUM(CASE WHEN kind = 'advance' THEN amount_tmt ELSE 0 END), 0) - "
            "COALESCE(SUM(settled_advance_tmt), 0) FROM payment WHERE status = 'posted' AND employee_id = " +
            std::to_string(s.employee));
        if (owed > 0.005)
          s.settle = std::min(s.amount, chance(0.5) ? round_to(owed, 2) : round_to(owed * 0.5, 2));
      }
      break;
    }
    // Adjustments move 10 to 500 in six times in ten, out otherwise.
    case Kind::Adjust:
      s.date = date(shop);
      s.account = tender_account();
      s.direction = chance(0.6) ? "in" : "out";
      s.amount = money(10, 500);
      break;
    case Kind::LotCost:
      // The index of one line of the referenced purchase step; a reference is certain here, since
      // a LotCost without one became a purchase above.
      s.line = static_cast<int>(below(static_cast<int64_t>(steps[static_cast<size_t>(s.ref)].lines.size())));
      s.amount = money(0.5, 130);
      break;
    case Kind::Lock: {
      Db d = shop.db();
      // Once the books are locked the date is left empty; otherwise the lock falls 60 to 89 days
      // back.
      const bool locked = books_locked_before(d).has_value();
      s.date = locked ? "" : add_days(shop.today, -60 - static_cast<int>(below(30)));
      break;
    }
    default: break;
  }
  // One step in twenty is given a malformed field.
  if (chance(0.05)) twist(s, shop);
  return s;
}

// Now and then a step carries what a careless or hostile client sends. It must be refused with
// nothing written, or go through with the books still whole; never a server failure.
void Generator::twist(Step& s, Shop& shop) {
  constexpr int64_t kNowhere = 999999;
  auto one = [&](int n) { return below(n); };
  // Sales: a negative tender, a huge discount, zero or negative quantity, a discount above the
  // line's gross, an unknown item, a card tender with no account, an added line priced 1e308, or
  // an unknown customer.
  switch (s.kind) {
    case Kind::SaleTill:
    case Kind::SaleDated:
    case Kind::SaleReplaceTill:
    case Kind::SaleReplaceDated:
      switch (one(9)) {
        case 0: s.tenders.push_back({"cash", -5, shop.cash}); break;
        case 1: s.discount = 1e6; break;
        case 2: s.lines[0].qty = 0; break;
        case 3: s.lines[0].qty = -1; break;
        case 4: s.lines[0].discount = s.lines[0].qty * s.lines[0].price + 1; break;
        case 5: s.lines[0].item = kNowhere; break;
        case 6: s.tenders.push_back({"card", 1, 0}); break;
        // Two units at 1e308 exceed the largest double, so the line's gross overflows to infinity.
        case 7: s.lines.push_back({.item = shop.items.back(), .wh = s.wh, .qty = 2, .price = 1e308}); break;
        default: s.party = kNowhere; break;
      }
      // A dated sale is then, two times in ten, given a calendar day that does not exist.
      if (s.kind == Kind::SaleDated && chance(0.2)) s.date = "2025-02-30";
      break;
    case Kind::Purchase:
    case Kind::PurchaseReplace:
      switch (one(7)) {
        // Purchases: an amount paid far above the total, an amount with no account, zero quantity,
        // negative cost, an unknown currency with a negative rate, an unknown supplier or an
        // unknown warehouse.
        case 0: s.amount = 1e9, s.account = shop.cash; break;
        case 1: s.amount = 10, s.account = 0; break;
        case 2: s.lines[0].qty = 0; break;
        case 3: s.lines[0].price = -1; break;
        case 4: s.currency = "XYZ", s.fx = -2; break;
        case 5: s.party = kNowhere; break;
        default: s.lines[0].wh = kNowhere; break;
      }
      break;
    case Kind::Receipt:
    case Kind::TillReceipt:
    case Kind::SupplierPayment:
      // Receipts and payments: zero or negative amount, unknown party or account, or a day that
      // does not exist.
      switch (one(5)) {
        case 0: s.amount = 0; break;
        case 1: s.amount = -20; break;
        case 2: s.party = kNowhere; break;
        case 3: s.account = kNowhere; break;
        default: s.date = "2025-02-30"; break;
      }
      break;
    case Kind::Transfer:
      switch (one(3)) {
        // Every line into the warehouse the transfer leaves, a negative quantity, or a million
        // units.
        case 0: for (auto& l : s.lines) l.wh = s.wh; break;  // into the warehouse it leaves
        case 1: s.lines[0].qty = -2; break;
        default: s.lines[0].qty = 1e6; break;
      }
      break;
    case Kind::Count:
      switch (one(2)) {
        case 0: s.lines[0].qty = -1; break;
        default: s.lines[0].item = kNowhere; break;
      }
      break;
    case Kind::Journal:
      switch (one(4)) {
        // Journals: debits one above credits, a first line on 1200, a cash line with no money
        // account, or a first line with equal debit and credit.
        case 0: s.journal[0].debit += 1; break;
        case 1: s.journal[0].code = "1200"; break;
        case 2: s.journal = {{"1000", 50, 0, 0}, {"6900", 0, 50, 0}}; break;
        default: s.journal[0].credit = s.journal[0].debit; break;
      }
      break;
    case Kind::Adjust:
      // Adjustments of zero or of -10.
      s.amount = one(2) ? 0 : -10;
      break;
    case Kind::Expense:
      switch (one(4)) {
        // Expenses charged to control, equity, cost or cash accounts, ten million, an unknown
        // account, or a negative amount.
        case 0: s.coa = pick(std::vector<std::string>{"1200", "1300", "2000", "2100", "3000", "5000", "1000"}); break;
        case 1: s.amount = 1e7; break;
        case 2: s.account = kNowhere; break;
        default: s.amount = -1; break;
      }
      break;
    case Kind::Salary:
    case Kind::Advance:
    case Kind::Bonus:
      switch (one(4)) {
        case 0: s.employee = kNowhere; break;
        case 1: s.amount = 1e7; break;
        // Payroll: an unknown employee, ten million, withholding more than the pay, or a million
        // withheld from two million.
        case 2: s.settle = s.amount + 1; break;
        default: s.settle = 1e6, s.amount = 2e6; break;
      }
      break;
    case Kind::LotCost:
      // A negative unit cost for the lot.
      s.amount = -1;
      break;
    case Kind::ReturnTill:
    case Kind::ReturnDated:
      // Returns: zero or negative quantity, negative price, unknown item, a line priced 1e308, an
      // unknown refund account or an unknown customer; dated returns may also get a day that does
      // not exist.
      switch (one(7)) {
        case 0: s.lines[0].qty = 0; break;
        case 1: s.lines[0].qty = -1; break;
        case 2: s.lines[0].price = -1; break;
        case 3: s.lines[0].item = kNowhere; break;
        case 4: s.lines.push_back({.item = shop.items.back(), .wh = s.wh, .qty = 2, .price = 1e308}); break;
        case 5: s.account = kNowhere; break;
        default: s.party = kNowhere; break;
      }
      if (s.kind == Kind::ReturnDated && chance(0.2)) s.date = "2025-02-30";
      break;
    default: break;
  }
}

// ---- Running, replaying, shrinking ------------------------------------------------------------

namespace {

// Thousands of small commits with synchronous=FULL: a memory-backed folder, where the machine
// has one, keeps the run to seconds. Durability is not what these checks are about.
const char* scratch_dir() {
  // A non-empty TMPDIR wins; otherwise a writable /dev/shm; otherwise nullptr.
  if (const char* t = std::getenv("TMPDIR"); t && *t) return t;
  std::error_code ec;
  return std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : nullptr;
}

// Plays given steps in order, or draws count steps from a generator seeded with seed, and checks
// after each; the loop ends at the first problem, which stays in the result with every step run up
// to it.
RunResult drive(Shop& shop, const std::vector<Step>* given, uint64_t seed, int count) {
  RunResult r;
  Generator gen(seed);
  const int n = given ? static_cast<int>(given->size()) : count;
  // Customer orders and purchase returns come on top of the `count` other documents of a random run.
  int drawn = 0;
  // Given steps stop at their end; a random run stops once count steps other than orders and
  // purchase returns have been drawn.
  for (int i = 0; given ? i < n : drawn < count; ++i) {
    Step s = given ? (*given)[static_cast<size_t>(i)] : gen.next(shop, r.steps, r.outcomes);
    const bool order = s.kind == Kind::Order || s.kind == Kind::OrderCancel || s.kind == Kind::OrderDelete ||
                       s.kind == Kind::PurchaseReturn || s.kind == Kind::PurchaseReturnDelete;
    if (!order) ++drawn;
    // The last step of a random run is the one that brings drawn to count, never an extra order or
    // return.
    const bool last = given ? i == n - 1 : drawn == count && !order;
    auto t0 = std::chrono::steady_clock::now();
    Outcome o = shop.run(s, r.outcomes);
    auto t1 = std::chrono::steady_clock::now();
    r.steps.push_back(s);
    r.outcomes.push_back(o);
    // Successes and refusals are tallied by kind name; skipped steps count in neither.
    if (!o.skipped) (o.status == 200 ? r.done : r.refused)[kind_name(s.kind)]++;
    r.problem = shop.check();
    auto t2 = std::chrono::steady_clock::now();
    // Re-deriving every party is linear in the history: every 5 steps early on, then every 25,
    // and after the last. A failure found late is still cut down to its first step by shrink().
    if (!r.problem && ((i < 500 ? i % 5 == 4 : i % 25 == 24) || last)) r.problem = shop.check_rederive();
    // The rebuild comparison runs after every step, once the other checks found nothing.
    if (!r.problem) r.problem = shop.check_rebuild();
    auto t3 = std::chrono::steady_clock::now();
    r.seconds_running += std::chrono::duration<double>(t1 - t0).count();
    r.seconds_checking += std::chrono::duration<double>(t3 - t1).count();
    // This span covers both the re-derivation and the rebuild comparison.
    r.seconds_rederiving += std::chrono::duration<double>(t3 - t2).count();
    if (r.problem) break;
  }
  return r;
}

}  // namespace

// Points TMPDIR at scratch_dir() for the folder's lifetime through ScopedEnv.
ScratchFolder::ScratchFolder() : env_(std::make_unique<ScopedEnv>("TMPDIR", scratch_dir())) {}
ScratchFolder::~ScratchFolder() = default;

// Seeds with remainder 2 modulo 4 run single-currency: seed 6 has one currency, seed 7 two.
bool two_currencies_for(uint64_t seed) { return seed % 4 != 2; }

RunResult run_random(uint64_t seed, int count) {
  // Declared before the shop, so TMPDIR is set while the shop is built and is undone only after
  // the shop is destroyed.
  ScratchFolder scratch;
  Shop shop(two_currencies_for(seed));
  return drive(shop, nullptr, seed, count);
}

// A fresh shop for each replay; the seed is unused since every step is given.
RunResult replay(const std::vector<Step>& steps, bool two_currencies) {
  ScratchFolder scratch;
  Shop shop(two_currencies);
  return drive(shop, &steps, 0, 0);
}

// Plays steps on a shop the caller already built, so a case can prepare it and inspect it
// afterwards.
RunResult replay_on(Shop& shop, const std::vector<Step>& steps) { return drive(shop, &steps, 0, 0); }

// Removes chunks of steps for as long as the replay still fails the same named check, halving the
// chunk when a full pass removes nothing, until a pass of single steps removes nothing or the time
// budget runs out.
std::vector<Step> shrink(const std::vector<Step>& steps, const std::string& check, int budget_seconds,
                         bool two_currencies) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(budget_seconds);
  std::vector<Step> current = steps;
  // Drops steps start to start + len - 1; refs into the dropped block become -2, so run() skips
  // steps that need them, and refs past it shift down. Dropping 2 to 4 of ten steps turns ref 3
  // into -2, ref 7 into 4, and leaves ref 1.
  auto without = [](const std::vector<Step>& from, size_t start, size_t len) {
    std::vector<Step> out;
    for (size_t i = 0; i < from.size(); ++i) {
      if (i >= start && i < start + len) continue;
      Step s = from[i];
      if (s.ref >= 0) {
        const auto r = static_cast<size_t>(s.ref);
        if (r >= start && r < start + len) s.ref = -2;
        else if (r >= start + len) s.ref -= static_cast<int>(len);
      }
      out.push_back(s);
    }
    return out;
  };
  // Replays on a fresh shop; only a failure under the same check's name counts.
  auto still_fails = [&](std::vector<Step>& cand) {
    RunResult r = replay(cand, two_currencies);
    if (!r.problem || r.problem->check != check) return false;
    // The candidate is cut at the failing step, since the replay stopped there.
    cand.resize(r.steps.size());  // the steps after the failure do not matter
    return true;
  };
  // Starts with half the steps per chunk; one step always counts as a chunk.
  size_t chunk = std::max<size_t>(1, current.size() / 2);
  while (std::chrono::steady_clock::now() < deadline) {
    bool removed = false;
    for (size_t start = 0; start < current.size() && std::chrono::steady_clock::now() < deadline;) {
      auto cand = without(current, start, chunk);
      // On a removal, start stays where it is, since later steps have moved into its place.
      if (!cand.empty() && still_fails(cand)) {
        current = cand;
        removed = true;
      } else {
        start += chunk;
      }
    }
    if (!removed) {
      if (chunk == 1) break;
      chunk = std::max<size_t>(1, chunk / 2);
    }
  }
  return current;
}

// One line per step: its description, then skipped, ok with number and id, or the status with at
// most 200 characters of detail.
std::string transcript(const RunResult& r) {
  std::ostringstream o;
  for (size_t i = 0; i < r.steps.size(); ++i) {
    const Outcome& out = r.outcomes[i];
    o << "#" << i << " " << r.steps[i].describe() << " -> ";
    if (out.skipped) o << "skipped";
    else if (out.status == 200) o << "ok " << out.doc_no << (out.doc_id ? " (id " + std::to_string(out.doc_id) + ")" : "");
    else o << out.status << " " << out.detail.substr(0, 200);
    o << "\n";
  }
  return o.str();
}

}  // namespace qb::test
