#include "support/documents.h"

#include <cmath>

#include "frame/num.h"
#include "ledger/ledger.h"
#include "ledger/party_ledger.h"
#include "support/rows.h"

namespace qb::test {

StoredDoc insert_stored_sale(Db& db, const StoredSale& s) {
  const std::string no = s.doc_no.empty() ? next_doc_no(db, "sale", "S", s.date) : s.doc_no;
  const int64_t id = insert_row(db, "sale",
                                {{"doc_no", no},
                                 {"customer_id", s.customer},
                                 {"doc_date", s.date},
                                 {"status", s.status},
                                 {"subtotal_tmt", s.subtotal},
                                 {"discount_tmt", s.discount},
                                 {"total_tmt", s.total},
                                 {"cogs_tmt", s.cogs},
                                 {"paid_tmt", s.paid},
                                 {"store_id", s.store}});
  for (const auto& l : s.lines)
    insert_row(db, "sale_line",
               {{"sale_id", id},
                {"item_id", l.item},
                {"warehouse_id", l.warehouse},
                {"qty", l.qty},
                {"unit_price_tmt", l.total / l.qty},
                {"discount_tmt", 0.0},
                {"line_total_tmt", l.total},
                {"line_cogs_tmt", l.cogs}});
  for (const auto& t : s.tenders) {
    if (t.method == "credit" && !t.account) continue;
    insert_row(db, "sale_payment",
               {{"sale_id", id}, {"account_id", t.account}, {"method", t.method}, {"amount_tmt", t.amount}});
  }
  const double unpaid = s.total - s.paid;
  if (std::fabs(unpaid) > EPS_RESIDUAL)
    insert_ledger_row(db, {.party_id = s.customer,
                           .dated_at = s.date,
                           .source_table = "sale",
                           .source_id = id,
                           .debit_tmt = unpaid > 0 ? unpaid : 0.0,
                           .credit_tmt = unpaid < 0 ? -unpaid : 0.0,
                           .notes = no});
  return {id, no};
}

StoredDoc insert_stored_purchase(Db& db, DbScope& scope, const StoredPurchase& p) {
  const std::string no = p.doc_no.empty() ? next_doc_no(db, "purchase", "P", p.date) : p.doc_no;
  const int64_t id = insert_row(db, "purchase",
                                {{"doc_no", no},
                                 {"supplier_id", p.supplier},
                                 {"doc_date", p.date},
                                 {"currency", p.currency},
                                 {"fx_rate", p.fx_rate},
                                 {"paid_tmt", p.paid},
                                 {"total_tmt", p.total},
                                 {"total_usd", p.total_usd},
                                 {"status", p.status}});
  for (const auto& l : p.lines)
    insert_row(db, "purchase_line",
               {{"purchase_id", id},
                {"item_id", l.item},
                {"warehouse_id", l.warehouse},
                {"qty", l.qty},
                {"unit_cost_ccy", l.unit_cost_ccy},
                {"unit_cost_tmt", l.unit_cost_tmt},
                {"unit_cost_usd", l.unit_cost_usd},
                {"line_total_tmt", l.qty * l.unit_cost_tmt}});
  if (!p.on_account) return {id, no};
  if (std::fabs(p.total - p.paid) > EPS_RESIDUAL)
    insert_ledger_row(db, {.party_id = p.supplier,
                           .dated_at = p.date,
                           .source_table = "purchase",
                           .source_id = id,
                           .credit_tmt = p.total - p.paid,
                           .notes = no});
  rebuild_party_running_balance(db, scope, p.supplier, p.date);
  return {id, no};
}

}  // namespace qb::test
