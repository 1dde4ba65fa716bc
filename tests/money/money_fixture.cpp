#include "money_fixture.h"

#include <cmath>
#include <iomanip>

#include "ledger/ledger.h"
#include "inventory/inventory.h"
#include "ledger/party_ledger.h"
#include "support/documents.h"
#include "support/rows.h"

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
  const int64_t id =
      insert_stored_sale(d, {.customer = customer, .date = date, .subtotal = total, .total = total, .store = scope.current_store})
          .id;
  post_sale_gl(d, scope, id);
  tx.commit();
  return id;
}

int64_t MoneyTest::credit_purchase(int64_t supplier, double total, const std::string& date) {
  Db d = scoped_db();
  Tx tx(d);
  const StoredDoc p =
      insert_stored_purchase(d, scope, {.supplier = supplier, .date = date, .total = total, .total_usd = total});
  if (!goods_) goods_ = insert_stored_item(d, {.code = "GOODS", .name = "Goods on account"});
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
              .source_id = p.id,
              .debit_coa = "1300",
              .credit_coa = "2000",
              .amount_tmt = total,
              .memo = p.doc_no});
  tx.commit();
  return p.id;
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
  return read_id(d, "SELECT id FROM payment WHERE doc_no = ?", {doc_no}).value_or(-1);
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
  for (const auto& r : read_values(d,
                                   "SELECT account_id, direction, amount_tmt, dated_at, COALESCE(notes, '<null>') "
                                   "FROM cash_move WHERE source_table = ? AND source_id = ? ORDER BY id",
                                   {source_table, source_id}))
    out.push_back({r[0].id(), r[1].text(), r[2].number(), r[3].text(), r[4].text()});
  return out;
}

std::vector<std::vector<std::string>> MoneyTest::events() {
  return rows("SELECT event, document_type, source_id, party_id FROM api_event ORDER BY id");
}


}  // namespace qb::test
