#include "money_fixture.h"

#include <cmath>
#include <iomanip>

#include "ledger/ledger.h"
#include "inventory/inventory.h"
#include "ledger/party_ledger.h"

namespace qb::test {

MoneyTest::MoneyTest() {
  currencies("EUR", {{"2025-01-01", 20}, {"2025-03-15", 25}});
  card = account("CARD", "Card terminal", "card");
}

double MoneyTest::balance(int64_t account_id) {
  Db d = db();
  return account_balance_tmt(d, account_id);
}

int64_t MoneyTest::credit_sale(int64_t customer, double total, const std::string& date) {
  Db d = scoped_db();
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
  Db d = scoped_db();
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
  if (!goods_) {
    d.exec("INSERT INTO item(code, name, uom) VALUES('GOODS', 'Goods on account', 'pcs')");
    goods_ = d.getLastInsertRowid();
  }
  create_lot(d, {.item_id = goods_,
                 .warehouse_id = main_wh,
                 .qty = 1,
                 .unit_cost_tmt = total,
                 .unit_cost_usd = total,
                 .fx_rate = 1,
                 .supplier_id = supplier,
                 .received_at = date});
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
  return rows("SELECT event, document_type, source_id, party_id FROM api_event ORDER BY id");
}


}  // namespace qb::test
