/*
 * Implements the Books test helpers. Each helper opens its own Db from the company, writes or
 * reads one thing and returns. Only post wraps its work in a Tx. Rows go in through insert_row,
 * with fixed values filled in for columns the tests do not vary.
 */
#include "ledger_fixture.h"

#include "support/rows.h"

namespace qb::test {

// The ledger is installed only when the router has no GET /fx route yet, so building Books again
// does not install it twice.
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
  // The rate is stored as tmt_per_unit against its effective_from date.
  insert_row(d, "fx_rate", {{"effective_from", from}, {"currency", ccy}, {"tmt_per_unit", rate}});
}

int64_t Books::account(const std::string& code, const std::string& name, const std::string& kind, bool active) {
  Db d = db();
  // Every test account gets the currency "USD" whatever its kind.
  return insert_row(d, "account",
                    {{"code", code}, {"name", name}, {"kind", kind}, {"currency", "USD"}, {"active", active}});
}

void Books::move(int64_t account_id, const std::string& direction, double amount) {
  Db d = db();
  // Every movement is filed as an "adjustment" with source_id 0 and dated 2025-03-07. Tests vary
  // only the account, direction and amount.
  insert_row(d, "cash_move",
             {{"account_id", account_id},
              {"direction", direction},
              {"amount_tmt", amount},
              {"source_table", "adjustment"},
              {"source_id", 0},
              {"dated_at", "2025-03-07"}});
}

int64_t Books::journal(const std::string& doc_no, const std::string& date) {
  Db d = db();
  return insert_row(d, "journal_entry", {{"doc_no", doc_no}, {"doc_date", date}});
}

void Books::remove_journal(const std::string& doc_no) {
  Db d = db();
  exec_bound(d, "DELETE FROM journal_entry WHERE doc_no = ?", {doc_no});
}

// If post_gl throws, tx is destroyed without commit, so both sides of the pair are posted or
// neither is.
void Books::post(const GlPair& pair) {
  Db d = db();
  Tx tx(d);
  post_gl(d, pair);
  tx.commit();
}

// where is spliced into the SQL as given. The default "1=1" selects every row, and ORDER BY id
// returns them in insertion order.
std::vector<GlRow> Books::gl(const std::string& where) {
  Db d = db();
  std::vector<GlRow> out;
  for (const auto& r : read_values(d,
                                   "SELECT dated_at, coa_code, debit_tmt, credit_tmt, debit_usd, credit_usd, "
                                   "source_table, source_id, memo FROM gl_entry WHERE " + where + " ORDER BY id"))
    out.push_back({r[0].text(), r[1].text(), r[2].number(), r[3].number(), r[4].number(), r[5].number(), r[6].text(),
                   r[7].id(), r[8].text()});
  return out;
}

std::string Books::setting(const std::string& key) {
  Db d = db();
  // A missing setting comes back as "<absent>", which keeps it apart from a stored empty string.
  return get_setting(d, key).value_or("<absent>");
}

std::vector<std::vector<std::string>> Books::audits(const std::string& action) {
  Db d = db();
  // Returns table_name, row_id, notes and user_id for each audit row with this action, oldest
  // first.
  return read_rows(d, "SELECT table_name, row_id, notes, user_id FROM audit WHERE action = ? ORDER BY id", {action},
                   "");
}

}  // namespace qb::test
