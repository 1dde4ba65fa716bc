#include "money_fixture.h"

#include <cmath>
#include <iomanip>

#include "ledger/ledger.h"
#include "ledger/party_ledger.h"

namespace qb::test {

bool Pair::operator==(const Pair& o) const {
  return debit == o.debit && credit == o.credit && std::fabs(amount - o.amount) < 1e-9 && memo == o.memo;
}

std::ostream& operator<<(std::ostream& os, const Pair& p) {
  return os << p.debit << "/" << p.credit << " " << std::setprecision(12) << p.amount << " '" << p.memo << "'";
}

MoneyTest::MoneyTest() : admin(co.setup_admin()) {
  // Until the application installs the money pages itself, the tests do.
  if (!co.app->router().match("GET", "/accounts").route) install_money(*co.app);
  admin.post_form("/settings/lang", {{"lang", "en"}});
  Db d = db();
  set_setting(d, "cur_primary", "TMT");
  set_setting(d, "cur_secondary", "EUR");
  d.exec("INSERT INTO fx_rate(effective_from, currency, tmt_per_unit) VALUES('2025-01-01', 'EUR', 20), "
         "('2025-03-15', 'EUR', 25)");
  cash = *query_int(d, "SELECT id FROM account WHERE code = 'CASH'");
  bank = *query_int(d, "SELECT id FROM account WHERE code = 'BANK'");
  card = account("CARD", "Card terminal", "card");
  scope.current_store = query_int(d, "SELECT id FROM store WHERE code = 'MAIN'");
}

void MoneyTest::TearDown() {
  Db d = db();
  {
    SQLite::Statement q(d,
                        "SELECT COALESCE(SUM(debit_tmt), 0), COALESCE(SUM(credit_tmt), 0), COALESCE(SUM(debit_usd), 0), "
                        "COALESCE(SUM(credit_usd), 0), COUNT(*) FROM gl_entry");
    q.executeStep();
    EXPECT_NEAR(q.getColumn(0).getDouble(), q.getColumn(1).getDouble(), 1e-6) << "primary debits != credits";
    EXPECT_NEAR(q.getColumn(2).getDouble(), q.getColumn(3).getDouble(), 1e-6) << "secondary debits != credits";
  }
  // The cash subledger and the ledger tell the same story for each cash code.
  for (const char* code : {"1000", "1100"}) {
    double moves = 0;
    SQLite::Statement q(d,
                        "SELECT a.kind, COALESCE(SUM(CASE m.direction WHEN 'in' THEN m.amount_tmt ELSE -m.amount_tmt "
                        "END), 0) FROM cash_move m JOIN account a ON a.id = m.account_id GROUP BY a.id");
    while (q.executeStep())
      if (account_coa(q.getColumn(0).getString()) == code) moves += q.getColumn(1).getDouble();
    SQLite::Statement g(d, "SELECT COALESCE(SUM(debit_tmt - credit_tmt), 0) FROM gl_entry WHERE coa_code = ?");
    g.bind(1, code);
    g.executeStep();
    EXPECT_NEAR(moves, g.getColumn(0).getDouble(), 1e-6) << "money accounts and ledger code " << code << " disagree";
  }
}

int64_t MoneyTest::count(const std::string& table, const std::string& where) {
  Db d = db();
  return *query_int(d, "SELECT COUNT(*) FROM " + table + " WHERE " + where);
}

std::string MoneyTest::text(const std::string& sql) {
  Db d = db();
  SQLite::Statement q(d, sql);
  if (!q.executeStep()) return "<none>";
  return q.getColumn(0).isNull() ? "<null>" : q.getColumn(0).getString();
}

int64_t MoneyTest::account(const std::string& code, const std::string& name, const std::string& kind) {
  Db d = db();
  SQLite::Statement q(d, "INSERT INTO account(code, name, kind, currency) VALUES(?, ?, ?, 'TMT')");
  q.bind(1, code);
  q.bind(2, name);
  q.bind(3, kind);
  q.exec();
  return d.getLastInsertRowid();
}

int64_t MoneyTest::party(const std::string& code, const std::string& type, const std::string& name) {
  Db d = db();
  SQLite::Statement q(d, "INSERT INTO party(code, type, name) VALUES(?, ?, ?)");
  q.bind(1, code);
  q.bind(2, type);
  q.bind(3, name.empty() ? code : name);
  q.exec();
  return d.getLastInsertRowid();
}

double MoneyTest::balance(int64_t account_id) {
  Db d = db();
  return account_balance_tmt(d, account_id);
}

void MoneyTest::fund(int64_t account_id, double amount, const std::string& date) {
  std::ostringstream amt;
  amt << std::setprecision(12) << amount;
  auto r = admin.post_form("/accounts/" + std::to_string(account_id) + "/adjust",
                           {{"amount_tmt", amt.str()}, {"direction", "in"}, {"dated_at", date}});
  ASSERT_EQ(r.status, 303) << r.body;
}

int64_t MoneyTest::credit_sale(int64_t customer, double total, const std::string& date) {
  Db d = open_connection(co.app->config().desktop_db, &scope);
  Tx tx(d);
  const std::string no = next_doc_no(d, "sale", "S", date);
  SQLite::Statement q(d,
                      "INSERT INTO sale(doc_no, customer_id, doc_date, status, subtotal_tmt, total_tmt, paid_tmt, "
                      "store_id) VALUES(?, ?, ?, 'posted', ?, ?, 0, ?)");
  q.bind(1, no);
  q.bind(2, customer);
  q.bind(3, date);
  q.bind(4, total);
  q.bind(5, total);
  q.bind(6, *scope.current_store);
  q.exec();
  const int64_t id = d.getLastInsertRowid();
  insert_ledger_row(d, {.party_id = customer,
                        .dated_at = date,
                        .source_table = "sale",
                        .source_id = id,
                        .debit_tmt = total,
                        .credit_tmt = 0,
                        .notes = no});
  post_sale_gl(d, scope, id);
  tx.commit();
  return id;
}

int64_t MoneyTest::credit_purchase(int64_t supplier, double total, const std::string& date) {
  Db d = open_connection(co.app->config().desktop_db, &scope);
  Tx tx(d);
  const std::string no = next_doc_no(d, "purchase", "P", date);
  SQLite::Statement q(d,
                      "INSERT INTO purchase(doc_no, supplier_id, doc_date, paid_tmt, total_tmt, total_usd, status) "
                      "VALUES(?, ?, ?, 0, ?, ?, 'posted')");
  q.bind(1, no);
  q.bind(2, supplier);
  q.bind(3, date);
  q.bind(4, total);
  q.bind(5, total);
  q.exec();
  const int64_t id = d.getLastInsertRowid();
  insert_ledger_row(d, {.party_id = supplier,
                        .dated_at = date,
                        .source_table = "purchase",
                        .source_id = id,
                        .debit_tmt = 0,
                        .credit_tmt = total,
                        .notes = no});
  rebuild_party_running_balance(d, scope, supplier, date);
  post_gl(d, {.dated_at = date,
              .source_table = "purchase",
              .source_id = id,
              .debit_coa = "1300",
              .credit_coa = "2000",
              .amount_tmt = total,
              .memo = no});
  tx.commit();
  return id;
}

void MoneyTest::lock_books(const std::string& through) {
  Db d = db();
  set_setting(d, "books_locked_before", through);
}

Result MoneyTest::save_payment(const std::string& direction, int64_t party, double amount, const std::string& date,
                               std::optional<int64_t> account, const Fields& extra) {
  std::ostringstream amt;
  amt << std::setprecision(12) << amount;
  Fields f = {{"direction", direction},
              {"party_id", std::to_string(party)},
              {"account_id", std::to_string(account.value_or(cash))},
              {"amount_tmt", amt.str()},
              {"doc_date", date}};
  f.insert(f.end(), extra.begin(), extra.end());
  return admin.post_form("/payments/save", f);
}

int64_t MoneyTest::payment_id(const std::string& doc_no) {
  Db d = db();
  SQLite::Statement q(d, "SELECT id FROM payment WHERE doc_no = ?");
  q.bind(1, doc_no);
  return q.executeStep() ? q.getColumn(0).getInt64() : -1;
}

int64_t MoneyTest::last_id(const std::string& table) {
  Db d = db();
  return query_int(d, "SELECT MAX(id) FROM " + table).value_or(0);
}

Refusal MoneyTest::refuse(const std::string& path, const Fields& fields) {
  admin.browser = false;
  auto r = admin.post_form(path, fields);
  admin.browser = true;
  Refusal out{r.status, ""};
  if (r.status >= 400) out.detail = r.json_body().value("detail", "");
  return out;
}

Refusal MoneyTest::refuse_get(const std::string& path) {
  admin.browser = false;
  auto r = admin.get(path);
  admin.browser = true;
  Refusal out{r.status, ""};
  if (r.status >= 400) out.detail = r.json_body().value("detail", "");
  return out;
}

std::vector<Pair> MoneyTest::pairs(const std::string& source_table, int64_t source_id) {
  Db d = db();
  std::vector<Pair> out;
  SQLite::Statement q(d,
                      "SELECT coa_code, debit_tmt, credit_tmt, memo FROM gl_entry WHERE source_table = ? AND "
                      "source_id = ? ORDER BY id");
  q.bind(1, source_table);
  q.bind(2, source_id);
  while (q.executeStep()) {
    const std::string code = q.getColumn(0).getString();
    if (q.getColumn(1).getDouble() > 0) {
      out.push_back({code, "", q.getColumn(1).getDouble(), q.getColumn(3).getString()});
    } else if (!out.empty() && out.back().credit.empty()) {
      out.back().credit = code;
    }
  }
  return out;
}

std::vector<Move> MoneyTest::moves(const std::string& source_table, int64_t source_id) {
  Db d = db();
  std::vector<Move> out;
  SQLite::Statement q(d,
                      "SELECT account_id, direction, amount_tmt, dated_at, notes FROM cash_move "
                      "WHERE source_table = ? AND source_id = ? ORDER BY id");
  q.bind(1, source_table);
  q.bind(2, source_id);
  while (q.executeStep())
    out.push_back({q.getColumn(0).getInt64(), q.getColumn(1).getString(), q.getColumn(2).getDouble(),
                   q.getColumn(3).getString(), q.getColumn(4).isNull() ? "<null>" : q.getColumn(4).getString()});
  return out;
}

std::vector<std::vector<std::string>> MoneyTest::events() {
  Db d = db();
  std::vector<std::vector<std::string>> out;
  SQLite::Statement q(d, "SELECT event, document_type, source_id, party_id FROM api_event ORDER BY id");
  while (q.executeStep())
    out.push_back({q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString(),
                   q.getColumn(3).isNull() ? "null" : q.getColumn(3).getString()});
  return out;
}

std::vector<std::vector<std::string>> MoneyTest::audits(const std::string& action) {
  Db d = db();
  std::vector<std::vector<std::string>> out;
  SQLite::Statement q(d, "SELECT user_id, table_name, row_id, notes FROM audit WHERE action = ? ORDER BY id");
  q.bind(1, action);
  while (q.executeStep())
    out.push_back({q.getColumn(0).isNull() ? "null" : q.getColumn(0).getString(), q.getColumn(1).getString(),
                   q.getColumn(2).getString(), q.getColumn(3).getString()});
  return out;
}

}  // namespace qb::test
