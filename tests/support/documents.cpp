/*
 * Writes items, sales and purchases straight into their tables through insert_row, with no GL
 * posting, so tests can build scenes that other writers or older databases leave behind. A
 * document takes its given number, or the date's next one from next_doc_no. Then come its lines; a
 * sale also gets its lot allocations and tender rows. Last, owed_row adds one party-ledger row for
 * whatever stays on account. A purchase then rebuilds the supplier's running balance from its
 * date, and a purchase with on_account off gets neither that row nor the rebuild.
 */
#include "support/documents.h"

#include <cmath>

#include "frame/num.h"
#include "ledger/ledger.h"
#include "ledger/party_ledger.h"
#include "support/rows.h"

namespace qb::test {

namespace {

// The party-ledger row of what the document leaves the party owing (below zero: what the shop owes).
void owed_row(Db& db, int64_t party, const std::string& date, const char* table, const StoredDoc& doc, double owed) {
  // A fully settled document (owed within EPS_RESIDUAL of zero) gets no row at all.
  if (std::fabs(owed) <= EPS_RESIDUAL) return;
  // The sign picks the side. An owed amount of 60 becomes a debit of 60, and -250 becomes a credit
  // of 250, the shop owing the party.
  insert_ledger_row(db, {.party_id = party,
                         .dated_at = date,
                         .source_table = table,
                         .source_id = doc.id,
                         .debit_tmt = owed > 0 ? owed : 0.0,
                         .credit_tmt = owed < 0 ? -owed : 0.0,
                         .notes = doc.doc_no});
}

}  // namespace

// An empty barcode or uom binds NULL through Value's optional constructor, and the two flags bind
// as 1 or 0.
int64_t insert_stored_item(Db& db, const StoredItem& i) {
  return insert_row(db, "item",
                    {{"code", i.code},
                     {"name", i.name},
                     {"barcode", i.barcode},
                     {"uom", i.uom},
                     {"retail_tmt", i.retail},
                     {"wholesale_tmt", i.wholesale},
                     {"is_service", i.is_service},
                     {"active", i.active}});
}

StoredDoc insert_stored_sale(Db& db, const StoredSale& s) {
  // An empty doc_no asks next_doc_no for the date's next number in the sale series with prefix S.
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
  for (const auto& l : s.lines) {
    // The unit price is derived rather than stored in the line: a total of 30 over a qty of 4
    // gives 7.5. The per-line discount is always 0.
    const int64_t line = insert_row(db, "sale_line",
                                    {{"sale_id", id},
                                     {"item_id", l.item},
                                     {"warehouse_id", l.warehouse},
                                     {"qty", l.qty},
                                     {"unit_price_tmt", l.total / l.qty},
                                     {"discount_tmt", 0.0},
                                     {"line_total_tmt", l.total},
                                     {"line_cogs_tmt", l.cogs}});
    // Each allocation only records which lot and cost the line drew on. The lot's remaining
    // quantity is not changed here, so the caller sets up lots that match.
    for (const auto& a : l.allocs)
      insert_row(db, "sale_lot_alloc",
                 {{"sale_line_id", line},
                  {"lot_id", a.lot},
                  {"qty", a.qty},
                  {"unit_cost_tmt", a.unit_cost_tmt},
                  {"unit_cost_usd", a.unit_cost_usd}});
  }
  for (const auto& t : s.tenders) {
    // An on-account tender with no account gets no payment row, matching how the till stores it.
    if (t.method == "credit" && !t.account) continue;
    insert_row(db, "sale_payment",
               {{"sale_id", id}, {"account_id", t.account}, {"method", t.method}, {"amount_tmt", t.amount}});
  }
  // What the customer still owes is total - paid: a total of 100 with 40 paid writes a debit of
  // 60. Unlike the purchase, no running-balance rebuild follows here.
  owed_row(db, s.customer, s.date, "sale", {id, no}, s.total - s.paid);
  return {id, no};
}

// `scope` is used only for the supplier's running-balance rebuild.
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
  // The line total is qty × unit_cost_tmt, for example 3 × 12.5 = 37.5. No lots are created.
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
  // Without on_account, the document and its lines are all that is written.
  if (!p.on_account) return {id, no};
  // The sign is reversed from the sale: paid 0 on a total of 250 gives -250, written as a credit
  // to the supplier.
  owed_row(db, p.supplier, p.date, "purchase", {id, no}, p.paid - p.total);
  // The rebuild starts at the purchase date, so rows dated later are restated on top of the new
  // row.
  rebuild_party_running_balance(db, scope, p.supplier, p.date);
  return {id, no};
}

}  // namespace qb::test
