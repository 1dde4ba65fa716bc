// Sales: posting a sale (the one money path every till and the API go through), voiding it, and
// replacing it by a corrected one; taking goods back from a customer (sales returns) and voiding
// such a return.
//
// A sale is written in one immediate transaction: its number, the whole-cart stock check, the
// lines with their FIFO lot allocations, the tenders and the money they bring into each account,
// the customer's party-ledger row (unpaid part or overpayment), the ledger pairs, the proof that
// revenue equals the total, the audit row. Voiding undoes all of it and re-derives the customer's
// later documents; lines, tenders and the number stay on the reversed sale.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/app.h"
#include "frame/db.h"
#include "ledger/events.h"

namespace qb {

struct SaleLineInput {
  int64_t item_id = 0;
  double qty = 0;                          // above 0
  double unit_price = 0;                   // at least 0
  double discount = 0;                     // an amount off the line, at least 0
  std::optional<int64_t> warehouse_id{};   // none or 0: the sale's default warehouse
};

struct TenderInput {
  std::string method;                      // cash, bank, card or credit (on account)
  double amount = 0;                       // ignored for credit: the unpaid part goes on account
  std::optional<int64_t> account_id{};     // required unless credit (0 counts as none)
};

// The till's warehouse rule: every warehouse of the sale must be one the seller's store sells
// from (active, not in transit, the store's own in a multi-store company); when replacing, the
// replaced sale's warehouses are allowed as well. Other callers (the API) leave it unset.
struct TillRule {
  std::optional<int64_t> store_id{};       // the seller's store
};

struct SaleInput {
  std::optional<int64_t> user_id{};        // the cashier
  int64_t customer_id = 0;                 // walk-in customers are a party too
  int64_t default_wh_id = 0;               // for lines that name no warehouse
  std::vector<SaleLineInput> lines{};      // in cart order, at least one
  std::vector<TenderInput> payments{};     // in tender order
  double discount_total = 0;               // document discount, at least 0
  std::string notes{};
  std::optional<int64_t> replace_sale_id{};   // voided (label "replace") in the same transaction first
  std::optional<std::string> external_ref{};  // a live sale with the same reference fails the sale
  std::optional<std::string> doc_date{};      // YYYY-MM-DD; none: today
  std::optional<TillRule> till{};
  // The change-feed event of a sale posted for an outside system (sale.created, document.replaced):
  // appended inside the sale's transaction, so a committed sale is never missing from the feed.
  std::optional<FeedEvent> feed_event{};
};

struct SaleCreated {
  int64_t id = 0;
  std::string doc_no;
};

// Posts one sale on its own connection to the scope's company, in its own immediate transaction,
// and commits: the one exception to "the caller owns the transaction". The scope's current store
// is the sale's store. Every refusal rolls everything back and is thrown as HttpError: a status
// error keeps its status (400 stock_short with {"code", "shortages"}, 422 period lock, the void's
// refusals when replacing, 404 for a missing sale to replace), any other failure is 400 with its
// text.
SaleCreated create_sale_tx(const Config& cfg, DbScope& scope, const SaleInput& in);

// A sale as it stood before it was voided.
struct SaleRow {
  int64_t id = 0;
  std::string doc_no;
  int64_t customer_id = 0;
  std::string doc_date;
  std::string status;
  double fx_rate = 0;
  double total_tmt = 0;
  double paid_tmt = 0;
  std::optional<std::string> external_ref{};
  std::optional<int64_t> store_id{};
};

// Voids one sale inside the caller's immediate transaction: stock back into the lots it came from
// (a missing lot is recreated, unallocated quantities come back as new lots), tenders' money
// movements, party-ledger rows and ledger pairs removed, the customer's chain repaired and
// re-derived from the sale date, emptied backorder placeholders removed. `scope` must be the
// scope the connection was opened with. Labels: "delete" (pages), "replace" (no change-feed
// event), "void_api". Refusals: 404 missing, 400 already voided, 422 period lock, 400 when the
// customer has posted returns on or after the sale date, 400 when a purchase later absorbed a
// lot the sale drew from.
SaleRow delete_sale_in_tx(Db& db, DbScope& scope, int64_t sale_id, std::optional<int64_t> user_id,
                          std::string_view action_label = "delete");

// ---- Sales returns ---------------------------------------------------------------------------
// A return reverses revenue on 4000, settles its value first against what the customer owes now
// (party-ledger credit, 4000 / 1200) and refunds the rest from a money account (4000 / cash code,
// with the overdraw check). Goods in condition "ok" come back as a new lot at the item's current
// average cost in that warehouse (1300 / 5000); damaged goods and services are credited only.

struct ReturnLineInput {
  int64_t item_id = 0;
  double qty = 0;                          // above 0
  double unit_price = 0;                   // at least 0
  std::string condition = "ok";            // ok or damaged
  std::optional<int64_t> warehouse_id{};   // none or 0: the return's default warehouse
};

struct SalesReturnInput {
  std::optional<int64_t> user_id{};
  int64_t customer_id = 0;
  int64_t default_wh_id = 0;
  std::vector<ReturnLineInput> lines{};     // in order, at least one
  std::string notes{};
  std::optional<int64_t> refund_account_id{};  // needed when the value exceeds what the customer owes
  std::optional<std::string> doc_date{};       // YYYY-MM-DD; none: today
  std::optional<std::string> external_ref{};   // credit notes of the integration API
};

struct ReturnCreated {
  int64_t id = 0;
  std::string doc_no;
};

// Posts one return inside the caller's immediate transaction; `scope` must be the scope the
// connection was opened with (its current store is the return's store). Refusals are HttpError
// 400 (bad lines, unknown rows, no refund account while money must be paid back, overdraw) or
// 422 (period lock); the caller rolls back.
ReturnCreated create_sales_return_tx(Db& db, DbScope& scope, const SalesReturnInput& in);

struct SalesReturnRow {
  int64_t id = 0;
  std::string doc_no;
  int64_t customer_id = 0;
  std::string doc_date;
  std::string status;
  std::optional<std::string> external_ref{};
};

// Voids one return inside the caller's immediate transaction: its money movement, party-ledger
// row, ledger pairs and the lots it created are removed, the customer's chain repaired and
// re-derived from the return date. Labels: "delete" (pages), "void_api", "replace" (no
// change-feed event). Refusals: 404 missing, 400 already voided, 422 period lock, 400 when a
// restocked unit has left its lot or the lot's cost was corrected since.
SalesReturnRow delete_sales_return_in_tx(Db& db, DbScope& scope, int64_t return_id, std::optional<int64_t> user_id,
                                         std::string_view action_label = "delete");

// POST /pos/sale (JSON; admin, manager, cashier), POST /sales/{sid}/delete (admin, manager), the
// returns pages: GET /returns, GET /returns/sale/new, POST /returns/sale/save (JSON),
// GET /returns/sale/{rid}, POST /returns/sale/{rid}/delete, and the customer order pages
// (sales/orders.h).
void install_sales(App& app);

}  // namespace qb
