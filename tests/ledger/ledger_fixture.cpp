#include "ledger_fixture.h"

namespace qb::test {

Books::Books() {
  // Until the application installs the books itself, the tests do.
  if (!co.app->router().match("GET", "/fx").route) install_ledger(*co.app);
}

void Books::set(const std::string& key, const std::string& value) {
  Db d = db();
  set_setting(d, key, value);
}

void Books::currencies(const std::string& primary, const std::string& secondary) {
  set("cur_primary", primary);
  set("cur_secondary", secondary);
}

void Books::rate(const std::string& from, const std::string& ccy, double rate) {
  Db d = db();
  SQLite::Statement q(d, "INSERT INTO fx_rate(effective_from, currency, tmt_per_unit) VALUES(?, ?, ?)");
  q.bind(1, from);
  q.bind(2, ccy);
  q.bind(3, rate);
  q.exec();
}

int64_t Books::account(const std::string& code, const std::string& name, const std::string& kind, bool active) {
  Db d = db();
  SQLite::Statement q(d, "INSERT INTO account(code, name, kind, currency, active) VALUES(?, ?, ?, 'USD', ?)");
  q.bind(1, code);
  q.bind(2, name);
  q.bind(3, kind);
  q.bind(4, active ? 1 : 0);
  q.exec();
  return d.getLastInsertRowid();
}

void Books::move(int64_t account_id, const std::string& direction, double amount) {
  Db d = db();
  SQLite::Statement q(d,
                      "INSERT INTO cash_move(account_id, direction, amount_tmt, source_table, source_id, dated_at) "
                      "VALUES(?, ?, ?, 'adjustment', 0, '2025-03-07')");
  q.bind(1, account_id);
  q.bind(2, direction);
  q.bind(3, amount);
  q.exec();
}

int64_t Books::journal(const std::string& doc_no, const std::string& date) {
  Db d = db();
  SQLite::Statement q(d, "INSERT INTO journal_entry(doc_no, doc_date) VALUES(?, ?)");
  q.bind(1, doc_no);
  q.bind(2, date);
  q.exec();
  return d.getLastInsertRowid();
}

void Books::remove_journal(const std::string& doc_no) {
  Db d = db();
  SQLite::Statement q(d, "DELETE FROM journal_entry WHERE doc_no = ?");
  q.bind(1, doc_no);
  q.exec();
}

void Books::post(const GlPair& pair) {
  Db d = db();
  Tx tx(d);
  post_gl(d, pair);
  tx.commit();
}

std::vector<GlRow> Books::gl(const std::string& where) {
  Db d = db();
  std::vector<GlRow> out;
  SQLite::Statement q(d,
                      "SELECT dated_at, coa_code, debit_tmt, credit_tmt, debit_usd, credit_usd, source_table, "
                      "source_id, memo FROM gl_entry WHERE " + where + " ORDER BY id");
  while (q.executeStep())
    out.push_back({q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getDouble(),
                   q.getColumn(3).getDouble(), q.getColumn(4).getDouble(), q.getColumn(5).getDouble(),
                   q.getColumn(6).getString(), q.getColumn(7).getInt64(), q.getColumn(8).getString()});
  return out;
}

std::string Books::setting(const std::string& key) {
  Db d = db();
  return get_setting(d, key).value_or("<absent>");
}

std::vector<std::vector<std::string>> Books::audits(const std::string& action) {
  Db d = db();
  std::vector<std::vector<std::string>> out;
  SQLite::Statement q(d, "SELECT table_name, row_id, notes, user_id FROM audit WHERE action = ? ORDER BY id");
  q.bind(1, action);
  while (q.executeStep())
    out.push_back({q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString(),
                   q.getColumn(3).getString()});
  return out;
}

}  // namespace qb::test
