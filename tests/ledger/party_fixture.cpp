#include "party_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "frame/num.h"

namespace qb::test {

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

int64_t insert_id(Db& db, const std::string& sql, const std::vector<std::string>& values) {
  SQLite::Statement q(db, sql);
  for (std::size_t i = 0; i < values.size(); ++i) q.bind(static_cast<int>(i + 1), values[i]);
  q.exec();
  return db.getLastInsertRowid();
}

std::string num(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  return buf;
}

}  // namespace

Shop::Shop() : db(open_connection(books.co.app->config().desktop_db, &scope)) {
  Tx tx(db);
  main_store = *query_int(db, "SELECT id FROM store WHERE code = 'MAIN'");
  north_store = insert_id(db, "INSERT INTO store(code, name) VALUES('NORTH', 'North store')", {});
  scope.current_store = main_store;
  warehouse = insert_id(db, "INSERT INTO warehouse(code, name) VALUES('W1', 'Shop floor')", {});
  goods = insert_id(db, "INSERT INTO item(code, name, is_service) VALUES('G1', 'Tea', 0)", {});
  service = insert_id(db, "INSERT INTO item(code, name, is_service) VALUES('SV1', 'Delivery', 1)", {});
  cash = insert_id(db, "INSERT INTO account(code, name, kind) VALUES('CASH', 'Till', 'cash')", {});
  bank = insert_id(db, "INSERT INTO account(code, name, kind) VALUES('BANK', 'Bank', 'bank')", {});
  card = insert_id(db, "INSERT INTO account(code, name, kind) VALUES('CARD', 'Card terminal', 'card')", {});
  tx.commit();
}

int64_t Shop::party(const std::string& code, const std::string& type, const std::string& name) {
  return insert_id(db, "INSERT INTO party(code, type, name) VALUES(?, ?, ?)", {code, type, name.empty() ? code : name});
}

int64_t Shop::sale_rows(const SaleSpec& spec) {
  std::vector<std::pair<int64_t, double>> lines = spec.lines;
  if (lines.empty()) lines.push_back({goods, spec.total + spec.discount});
  double subtotal = 0;
  for (const auto& [item, amount] : lines) subtotal += amount;
  const double total = subtotal - spec.discount;
  double paid = 0;
  for (const auto& t : spec.tenders)
    if (t.method != "credit") paid += t.amount;
  if (spec.paid) paid = *spec.paid;

  const std::string no = next_doc_no(db, "sale", "S", spec.date);
  SQLite::Statement s(db,
                      "INSERT INTO sale(doc_no, customer_id, doc_date, status, subtotal_tmt, discount_tmt, total_tmt, "
                      "cogs_tmt, paid_tmt, store_id) VALUES(?, ?, ?, 'posted', ?, ?, ?, ?, ?, ?)");
  s.bind(1, no);
  s.bind(2, spec.customer);
  s.bind(3, spec.date);
  s.bind(4, subtotal);
  s.bind(5, spec.discount);
  s.bind(6, total);
  s.bind(7, spec.cogs);
  s.bind(8, paid);
  if (spec.store)
    s.bind(9, *spec.store);
  else
    s.bind(9);
  s.exec();
  const int64_t id = db.getLastInsertRowid();
  for (const auto& [item, amount] : lines) {
    SQLite::Statement l(db,
                        "INSERT INTO sale_line(sale_id, item_id, warehouse_id, qty, unit_price_tmt, discount_tmt, "
                        "line_total_tmt) VALUES(?, ?, ?, 1, ?, 0, ?)");
    l.bind(1, id);
    l.bind(2, item);
    l.bind(3, warehouse);
    l.bind(4, amount);
    l.bind(5, amount);
    l.exec();
  }
  for (const auto& t : spec.tenders) {
    if (t.method == "credit" && !t.account) continue;  // on account: no tender row, like the till
    SQLite::Statement p(db, "INSERT INTO sale_payment(sale_id, account_id, method, amount_tmt) VALUES(?, ?, ?, ?)");
    p.bind(1, id);
    if (t.account)
      p.bind(2, *t.account);
    else
      p.bind(2);
    p.bind(3, t.method);
    p.bind(4, t.amount);
    p.exec();
  }
  const double unpaid = total - paid;
  if (std::fabs(unpaid) > EPS_RESIDUAL)
    insert_ledger_row(db, {.party_id = spec.customer,
                           .dated_at = spec.date,
                           .source_table = "sale",
                           .source_id = id,
                           .debit_tmt = unpaid > 0 ? unpaid : 0.0,
                           .credit_tmt = unpaid < 0 ? -unpaid : 0.0,
                           .notes = no});
  return id;
}

int64_t Shop::sell(const SaleSpec& spec) {
  Tx tx(db);
  const int64_t id = sale_rows(spec);
  post_sale_gl(db, scope, id);
  tx.commit();
  return id;
}

int64_t Shop::pay(std::optional<int64_t> party, const std::string& direction, double amount, const std::string& date,
                  std::optional<int64_t> account) {
  Tx tx(db);
  const int64_t acc = account.value_or(cash);
  const std::string no = next_doc_no(db, "payment", "PAY", date);
  SQLite::Statement q(
      db,
      "INSERT INTO payment(doc_no, party_id, account_id, direction, kind, doc_date, amount_tmt, method) "
      "VALUES(?, ?, ?, ?, 'bill', ?, ?, 'cash')");
  q.bind(1, no);
  if (party)
    q.bind(2, *party);
  else
    q.bind(2);
  q.bind(3, acc);
  q.bind(4, direction);
  q.bind(5, date);
  q.bind(6, amount);
  q.exec();
  const int64_t id = db.getLastInsertRowid();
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
  const std::string no = next_doc_no(db, "purchase", "P", date);
  SQLite::Statement q(db,
                      "INSERT INTO purchase(doc_no, supplier_id, doc_date, paid_tmt, total_tmt, status) "
                      "VALUES(?, ?, ?, ?, ?, 'posted')");
  q.bind(1, no);
  q.bind(2, supplier);
  q.bind(3, date);
  q.bind(4, paid);
  q.bind(5, total);
  q.exec();
  const int64_t id = db.getLastInsertRowid();
  if (std::fabs(total - paid) > EPS_RESIDUAL)
    insert_ledger_row(db, {.party_id = supplier,
                           .dated_at = date,
                           .source_table = "purchase",
                           .source_id = id,
                           .credit_tmt = total - paid,
                           .notes = no});
  rebuild_party_running_balance(db, scope, supplier, date);
  tx.commit();
  return id;
}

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

void Shop::void_sale(int64_t sale_id) {
  Tx tx(db);
  auto changed = delete_ledger_rows(db, "sale", sale_id);
  clear_gl_for(db, "sale", sale_id);
  SQLite::Statement q(db, "UPDATE sale SET status = 'reversed' WHERE id = ?");
  q.bind(1, sale_id);
  q.exec();
  for (const auto& c : changed) rebuild_party_running_balance(db, scope, c.party_id, c.dated_at);
  tx.commit();
}

void Shop::void_payment(int64_t payment_id) {
  Tx tx(db);
  auto changed = delete_ledger_rows(db, "payment", payment_id);
  clear_gl_for(db, "payment", payment_id);
  SQLite::Statement q(db, "UPDATE payment SET status = 'reversed' WHERE id = ?");
  q.bind(1, payment_id);
  q.exec();
  for (const auto& c : changed) rebuild_party_running_balance(db, scope, c.party_id, c.dated_at);
  tx.commit();
}

std::vector<Pair> Shop::pairs(const std::string& source_table, int64_t source_id) {
  return read_pairs(db, source_table, source_id);
}

std::vector<std::string> Shop::stores_of(const std::string& source_table, int64_t source_id) {
  SQLite::Statement q(db,
                      "SELECT DISTINCT COALESCE(s.code, '?') FROM gl_entry g LEFT JOIN store s ON s.id = g.store_id "
                      "WHERE g.source_table = ? AND g.source_id = ? ORDER BY 1");
  q.bind(1, source_table);
  q.bind(2, source_id);
  std::vector<std::string> out;
  while (q.executeStep()) out.push_back(q.getColumn(0).getString());
  return out;
}

namespace {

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
  auto out = books_rows(db);
  return out;  // the transaction rolls back: the live books stay as they were
}

std::vector<std::vector<std::string>> Shop::chain(int64_t party) {
  SQLite::Statement q(db,
                      "SELECT debit_tmt, credit_tmt, balance_tmt, source_table FROM ledger WHERE party_id = ? "
                      "ORDER BY dated_at, id");
  q.bind(1, party);
  std::vector<std::vector<std::string>> out;
  while (q.executeStep())
    out.push_back({num(q.getColumn(0).getDouble()), num(q.getColumn(1).getDouble()), num(q.getColumn(2).getDouble()),
                   q.getColumn(3).getString()});
  return out;
}

double Shop::view_balance(int64_t party) {
  SQLite::Statement q(db, "SELECT balance_tmt FROM v_party_balance WHERE id = ?");
  q.bind(1, party);
  return q.executeStep() ? q.getColumn(0).getDouble() : -99999;
}

}  // namespace qb::test
