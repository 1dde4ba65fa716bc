/*
 * Builds a shop on a test database and writes documents into it for the party-ledger tests. The
 * constructor seeds stores, a warehouse, two items and three money accounts in one transaction.
 * Each writer opens its own Tx and commits only as its last step, so a throw part-way leaves
 * nothing behind. sell and pay write document rows, a party-ledger row when a party is named, then
 * the live book pairs; the voiders undo all three and rebuild the chains they touched. The readers
 * render gl_entry and ledger rows as six-decimal text, so tests can compare them exactly.
 */
#include "party_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "frame/num.h"
#include "support/documents.h"
#include "support/rows.h"

namespace qb::test {

// The size check is an ASSERT, so on a length mismatch it returns from this function before the
// loop, which would otherwise index past the shorter vector; every field failure reports the label
// and the pair's index.
void expect_pairs(const std::vector<Pair>& actual, const std::vector<Pair>& expected, const std::string& label) {
  ASSERT_EQ(actual.size(), expected.size()) << label;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(actual[i].debit, expected[i].debit) << label << " pair " << i;
    EXPECT_EQ(actual[i].credit, expected[i].credit) << label << " pair " << i;
    EXPECT_NEAR(actual[i].amount, expected[i].amount, 1e-9) << label << " pair " << i;
    EXPECT_EQ(actual[i].memo, expected[i].memo) << label << " pair " << i;
  }
}

namespace {

// Six fixed decimals make chain and book text compare exactly: 55 gives "55.000000" and -25 gives
// "-25.000000", the forms the tests spell out.
std::string num(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  return buf;
}

}  // namespace

// All seeding runs in one transaction, so a failed insert leaves no half-built shop.
Shop::Shop() : db(open_connection(books.co.app->config().desktop_db, &scope)) {
  Tx tx(db);
  main_store = *query_int(db, "SELECT id FROM store WHERE code = 'MAIN'");
  north_store = insert_row(db, "store", {{"code", "NORTH"}, {"name", "North store"}});
  // MAIN becomes the current store before any document is written, so a SaleSpec with no store
  // falls to MAIN.
  scope.current_store = main_store;
  warehouse = insert_row(db, "warehouse", {{"code", "W1"}, {"name", "Shop floor"}});
  goods = insert_stored_item(db, {.code = "G1", .name = "Tea", .uom = std::nullopt});
  service = insert_stored_item(db, {.code = "SV1", .name = "Delivery", .uom = std::nullopt, .is_service = true});
  cash = insert_row(db, "account", {{"code", "CASH"}, {"name", "Till"}, {"kind", "cash"}});
  bank = insert_row(db, "account", {{"code", "BANK"}, {"name", "Bank"}, {"kind", "bank"}});
  card = insert_row(db, "account", {{"code", "CARD"}, {"name", "Card terminal"}, {"kind", "card"}});
  tx.commit();
}

// An empty name falls back to the code, so party("C1", "C") is named "C1".
int64_t Shop::party(const std::string& code, const std::string& type, const std::string& name) {
  return insert_row(db, "party", {{"code", code}, {"type", type}, {"name", name.empty() ? code : name}});
}

// Fills in the totals from the spec and writes only the sale's rows. It opens no transaction, so
// sell or the calling test must hold one. With lines {service 40, goods 80} and discount 20,
// subtotal is 120 and total 100.
int64_t Shop::sale_rows(const SaleSpec& spec) {
  StoredSale sale{.customer = spec.customer,
                  .date = spec.date,
                  .discount = spec.discount,
                  .cogs = spec.cogs,
                  .store = spec.store};
  // With no lines, one goods line of total + discount is made, so taking the discount off gives
  // back the asked total: total 100 and discount 20 make a line of 120.
  if (spec.lines.empty()) sale.lines.push_back({.item = goods, .warehouse = warehouse, .total = spec.total + spec.discount});
  for (const auto& [item, amount] : spec.lines) sale.lines.push_back({.item = item, .warehouse = warehouse, .total = amount});
  for (const auto& l : sale.lines) sale.subtotal += l.total;
  sale.total = sale.subtotal - spec.discount;
  sale.tenders = spec.tenders;
  // Credit tenders are on account and bring no money, so they stay out of paid.
  for (const auto& t : spec.tenders)
    if (t.method != "credit") sale.paid += t.amount;
  // An explicit paid wins over the tender sum; one replay test sets 100 where the non-credit
  // tenders would sum to 150.
  if (spec.paid) sale.paid = *spec.paid;
  return insert_stored_sale(db, sale).id;
}

// Rows and the live posting share one transaction; if post_sale_gl throws, the sale's rows roll
// back too.
int64_t Shop::sell(const SaleSpec& spec) {
  Tx tx(db);
  const int64_t id = sale_rows(spec);
  post_sale_gl(db, scope, id);
  tx.commit();
  return id;
}

// The document number comes from next_doc_no for the date, the money account defaults to the till,
// and kind and method are fixed to bill and cash.
int64_t Shop::pay(std::optional<int64_t> party, const std::string& direction, double amount, const std::string& date,
                  std::optional<int64_t> account) {
  Tx tx(db);
  const std::string no = next_doc_no(db, "payment", "PAY", date);
  const int64_t id = insert_row(db, "payment",
                                {{"doc_no", no},
                                 {"party_id", party},
                                 {"account_id", account.value_or(cash)},
                                 {"direction", direction},
                                 {"kind", "bill"},
                                 {"doc_date", date},
                                 {"amount_tmt", amount},
                                 {"method", "cash"}});
  // Only a named party gets a ledger row. Its side follows the direction: "in" 50 credits 50 and
  // lowers what the party owes, while "out" debits. Without a party, the payment and its book
  // pairs are still written.
  if (party)
    insert_ledger_row(db, {.party_id = *party,
                           .dated_at = date,
                           .source_table = "payment",
                           .source_id = id,
                           .debit_tmt = direction == "out" ? amount : 0.0,
                           .credit_tmt = direction == "in" ? amount : 0.0,
                           .notes = no});
  post_bill_payment_gl(db, scope, id);
  tx.commit();
  return id;
}

int64_t Shop::purchase(int64_t supplier, double total, double paid, const std::string& date) {
  Tx tx(db);
  const int64_t id =
      insert_stored_purchase(db, scope, {.supplier = supplier, .date = date, .total = total, .paid = paid}).id;
  tx.commit();
  return id;
}

// Writes the supplier's debit row directly, with no return document inserted. It then rebuilds the
// chain from that date, so this row and any later ones get running balances.
void Shop::purchase_return(int64_t supplier, double applied, const std::string& date) {
  Tx tx(db);
  insert_ledger_row(db, {.party_id = supplier,
                         .dated_at = date,
                         .source_table = "purchase_return",
                         .source_id = 1,
                         .debit_tmt = applied,
                         .notes = "PR return — applied to AP"});
  rebuild_party_running_balance(db, scope, supplier, date);
  tx.commit();
}

void Shop::opening(int64_t party, double amount, const std::string& date) {
  Tx tx(db);
  write_opening_balance(db, scope, party, amount, date);
  tx.commit();
}

// A signed balance becomes one row: 40 debits 40, and -40 credits 40 (an advance held for the
// party). The rebuild then gives the row its balance.
void Shop::prior(int64_t party, double balance, const std::string& date) {
  Tx tx(db);
  insert_ledger_row(db, {.party_id = party,
                         .dated_at = date,
                         .source_table = "open_bal",
                         .debit_tmt = balance > 0 ? balance : 0.0,
                         .credit_tmt = balance < 0 ? -balance : 0.0});
  rebuild_party_running_balance(db, scope, party, date);
  tx.commit();
}

namespace {

// A voided document: its party-ledger rows and pairs gone, the chains re-derived from the earliest date removed.
void void_document(Db& db, DbScope& scope, const std::string& table, int64_t id) {
  // The ledger rows go first because the delete reports which parties and dates it touched. Those
  // reports drive the rebuilds at the end, once the pairs are cleared and the status is set.
  Tx tx(db);
  auto changed = delete_ledger_rows(db, table, id);
  clear_gl_for(db, table, id);
  // A reversed document drops out of rebuilt_books_text, which replays only posted ones. The table
  // name comes from void_sale or void_payment.
  exec_bound(db, "UPDATE " + table + " SET status = 'reversed' WHERE id = ?", {id});
  for (const auto& c : changed) rebuild_party_running_balance(db, scope, c.party_id, c.dated_at);
  tx.commit();
}

}  // namespace

void Shop::void_sale(int64_t sale_id) { void_document(db, scope, "sale", sale_id); }

void Shop::void_payment(int64_t payment_id) { void_document(db, scope, "payment", payment_id); }

std::vector<Pair> Shop::pairs(const std::string& source_table, int64_t source_id) {
  return read_pairs(db, source_table, source_id);
}

// Gives the distinct store codes on a document's book rows, sorted. A row with no store, or one
// whose store id has no store row, shows as "?".
std::vector<std::string> Shop::stores_of(const std::string& source_table, int64_t source_id) {
  std::vector<std::string> out;
  for (const auto& r : read_rows(db,
                                 "SELECT DISTINCT COALESCE(s.code, '?') FROM gl_entry g LEFT JOIN store s ON "
                                 "s.id = g.store_id WHERE g.source_table = ? AND g.source_id = ? ORDER BY 1",
                                 {source_table, source_id}))
    out.push_back(r[0]);
  return out;
}

namespace {

// Each sale, payment and journal book row becomes one line: date, code, D/C primary amounts, d/c
// twins, source#id, memo and @store. The lines are sorted, so two sets of books compare equal
// whatever order their rows were written in.
std::vector<std::string> books_rows(Db& db) {
  SQLite::Statement q(db,
                      "SELECT dated_at, coa_code, debit_tmt, credit_tmt, debit_usd, credit_usd, source_table, "
                      "source_id, memo, store_id FROM gl_entry WHERE source_table IN ('sale', 'payment', 'journal')");
  std::vector<std::string> out;
  while (q.executeStep())
    out.push_back(q.getColumn(0).getString() + " " + q.getColumn(1).getString() + " D" +
                  num(q.getColumn(2).getDouble()) + " C" + num(q.getColumn(3).getDouble()) + " d" +
                  num(q.getColumn(4).getDouble()) + " c" + num(q.getColumn(5).getDouble()) + " " +
                  q.getColumn(6).getString() + "#" + q.getColumn(7).getString() + " " + q.getColumn(8).getString() +
                  " @" + q.getColumn(9).getString());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

std::vector<std::string> Shop::books_text() { return books_rows(db); }

std::vector<std::string> Shop::rebuilt_books_text() {
  Tx tx(db);
  db.exec("DELETE FROM gl_entry WHERE source_table IN ('sale', 'payment', 'journal')");
  {
    SQLite::Statement q(db, "SELECT id FROM sale WHERE status = 'posted' ORDER BY doc_date, id");
    while (q.executeStep()) {
      auto sale = load_sale_doc(db, q.getColumn(0).getInt64());
      // The replay runs with the scope's store set to the sale's own. The override is a local of
      // the loop body, so it ends before the next sale.
      StoreOverride store(scope, sale->store_id);
      replay_sale_gl(db, *sale);
    }
  }
  {
    SQLite::Statement q(db, "SELECT id FROM payment WHERE status = 'posted' AND kind = 'bill' ORDER BY doc_date, id");
    while (q.executeStep()) {
      auto payment = load_payment_doc(db, q.getColumn(0).getInt64());
      StoreOverride store(scope, payment->store_id);
      replay_payment_bill_gl(db, *payment);
    }
  }
  {
    StoreOverride store(scope, std::nullopt);
    SQLite::Statement q(db, "SELECT id FROM journal_entry WHERE status = 'posted' ORDER BY doc_date, id");
    while (q.executeStep()) replay_journal_gl(db, *load_journal_doc(db, q.getColumn(0).getInt64()));
  }
  // The rows are read while the transaction is still open, so they are the replayed rows and not
  // the live ones.
  auto out = books_rows(db);
  return out;  // the transaction rolls back: the live books stay as they were
}

// Chain order is date, then id within a date, so two rows on the same day keep their insertion
// order.
std::vector<std::vector<std::string>> Shop::chain(int64_t party) {
  std::vector<std::vector<std::string>> out;
  for (const auto& r : read_values(db,
                                   "SELECT debit_tmt, credit_tmt, balance_tmt, source_table FROM ledger "
                                   "WHERE party_id = ? ORDER BY dated_at, id",
                                   {party}))
    out.push_back({num(r[0].number()), num(r[1].number()), num(r[2].number()), r[3].text()});
  return out;
}

// Reads through the v_party_balance view rather than the ledger. A party with no view row gives
// -99999 rather than 0, so a missing row is not taken for a zero balance.
double Shop::view_balance(int64_t party) {
  const auto row = read_row(db, "SELECT balance_tmt FROM v_party_balance WHERE id = ?", {party});
  return row ? row->front().number() : -99999;
}

}  // namespace qb::test
