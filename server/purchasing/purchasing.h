// Purchases: goods received from a supplier into warehouses, in any currency, with one FIFO lot per
// line, the payment made at once from a money account, the supplier's payable for the rest and the
// ledger pairs; voiding, and editing by void-and-replace while none of the stock has moved.
//
// The document operations work on the caller's connection inside the caller's immediate
// transaction (none opens, commits or rolls back). `scope` must be the scope the connection was
// opened with: the supplier's chain is repaired through it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/app.h"
#include "frame/db.h"

namespace qb {

// ---- Currency of a purchase ------------------------------------------------------------------

// Unit costs of one line in both book currencies.
struct LineCost {
  double tmt = 0;
  double usd = 0;
};

// `currency` is a token: "TMT" is the primary currency and "USD" the secondary one, whatever their
// real codes; any other code is a third currency. `rate` is the purchase's rate (primary units per
// unit of the purchase currency), `secondary_rate` the book rate of the purchase date.
//   TMT:   tmt = cost,        usd = cost / s
//   USD:   tmt = cost x rate, usd = cost
//   other: tmt = cost x rate, usd = tmt / s
// Without a secondary currency "USD" counts as a third currency, so that every secondary amount
// stays equal to its primary twin.
LineCost purchase_unit_cost(std::string_view currency, bool has_secondary, double entered, double rate,
                            double secondary_rate);

// ---- Create ----------------------------------------------------------------------------------

struct PurchaseLineInput {
  int64_t item_id = 0;
  int64_t warehouse_id = 0;
  double qty = 0;
  double unit_cost = 0;  // in the purchase currency
};

struct PurchaseInput {
  int64_t supplier_id = 0;
  std::string doc_date;                  // YYYY-MM-DD
  std::string currency = "TMT";          // token or code, see purchase_unit_cost
  double fx_rate = 1.0;                  // primary units per unit of the purchase currency
  std::optional<int64_t> pay_account_id{};
  double paid_tmt = 0;                   // paid at once, primary currency
  std::string notes{};
  std::vector<PurchaseLineInput> lines;
};

struct PurchaseCreated {
  int64_t id = 0;
  std::string doc_no;
};

// Posts one purchase (P-YYYYMMDD-NNNN): validates the input (400 with the messages shoppers see),
// refuses a payment the account cannot cover (overdraw check), writes the purchase, its lines and
// one lot per line (absorbing backorder placeholders), the cash movement of the paid part, the
// supplier's party-ledger row for the unpaid rest (a within-tolerance overpayment becomes a small
// prepayment), the ledger pairs (1300 / cash code for the paid part, 1300 / 2000 for the rest) and
// the audit row. Inventory is debited with exactly the lots' value.
PurchaseCreated create_purchase_in_tx(Db& db, DbScope& scope, std::optional<int64_t> user_id,
                                      const PurchaseInput& in);

// ---- Financial bills -------------------------------------------------------------------------

// A supplier's bill for something other than stock (fees, services): no lines, no lots.
struct FinancialBillInput {
  std::string prefix;          // "VB" vendor bill, "FEE" accrued fee bill
  int64_t supplier_id = 0;
  std::string doc_date;        // YYYY-MM-DD
  double amount_tmt = 0;       // above 0, in cents
  std::string cost_coa;        // the account debited; checked by the caller
  std::optional<std::string> notes{};
  std::optional<std::string> external_ref{};  // unique among live purchases
  std::string audit_action = "purchase_api";
};

// Posts one financial bill inside the caller's transaction: its number (period lock), the purchase row
// with `cost_coa` set, the supplier's party-ledger credit with the repaired chain, one pair
// cost_coa / 2000 and the audit row.
PurchaseCreated create_financial_bill_in_tx(Db& db, DbScope& scope, std::optional<int64_t> user_id,
                                            const FinancialBillInput& in);

// ---- Read ------------------------------------------------------------------------------------

struct PurchaseRow {
  int64_t id = 0;
  std::string doc_no;
  int64_t supplier_id = 0;
  std::string doc_date;
  std::string currency;
  double fx_rate = 1.0;
  std::optional<int64_t> pay_account_id{};
  double paid_tmt = 0;
  double total_tmt = 0;
  double total_usd = 0;
  std::string status;
  std::string notes;
  std::optional<int64_t> user_id{};
  std::optional<std::string> external_ref{};
};
std::optional<PurchaseRow> load_purchase(Db& db, int64_t purchase_id);

// Why the purchase can no longer be voided or edited, or none while every one of its lots is as it
// was received: stock has left a lot (sold, moved, counted short, returned, absorbed into a
// backorder; `stock_moved`), or a lot's cost was corrected since.
struct ChangeRefusal {
  bool stock_moved = false;
  std::string message;
};
std::optional<ChangeRefusal> purchase_change_refusal(Db& db, int64_t purchase_id);

// ---- Void ------------------------------------------------------------------------------------

// Voids one purchase: 404 when missing, 400 while its stock has moved (purchase_change_refusal) or
// when already voided, 422 in a locked period. Its cash movements, party-ledger rows, ledger pairs
// and lots go, its lines stay as history without their lot, and the supplier's chain is repaired.
// `action_label` is the audit action: "delete" (pages), "void_api", or "replace" (no
// document.voided event). Returns the purchase as it was before the void.
PurchaseRow delete_purchase_in_tx(Db& db, DbScope& scope, int64_t purchase_id, std::optional<int64_t> user_id,
                                  std::string_view action_label = "delete");

// ---- Purchase returns ------------------------------------------------------------------------
// Goods sent back to a supplier: taken out of a warehouse by FIFO from that supplier's own lots
// (any lot only when the supplier has none of the item there), valued at the cost of the lots
// taken, and settled against what the shop owes the supplier ("ap") or as money received into an
// account ("cash"). Deleting a return puts the goods back into the very lots they came from.

struct PurchaseReturnLineInput {
  int64_t item_id = 0;
  double qty = 0;
  std::optional<int64_t> warehouse_id{};  // none or 0: the return's default warehouse
};

struct PurchaseReturnInput {
  int64_t supplier_id = 0;
  int64_t default_wh_id = 0;
  std::string refund_method = "ap";  // "ap" or "cash"
  std::optional<int64_t> refund_account_id{};
  std::string notes{};
  std::vector<PurchaseReturnLineInput> lines;
  std::optional<int64_t> user_id{};
};

// The refusals that need nothing stored: the settlement and its account, and an empty return.
void validate_purchase_return(const PurchaseReturnInput& in);

// Posts one return (PR-YYYYMMDD-NNNN, dated today) inside the caller's immediate transaction.
// 400 when a line cannot be covered from the supplier's lots, 422 in a locked period.
PurchaseCreated create_purchase_return_in_tx(Db& db, DbScope& scope, const PurchaseReturnInput& in);

struct PurchaseReturnRow {
  int64_t id = 0;
  std::string doc_no;
  int64_t supplier_id = 0;
  std::string doc_date;
  std::string status;
};

// Removes one return inside the caller's immediate transaction: 404 when missing, 422 in a locked
// period, 400 when a lot it took from was revalued since. Its quantities go back to their lots;
// its money movement, party-ledger row, pairs, lines and the return itself go, and the supplier's
// chain is repaired. Returns the return as it was.
PurchaseReturnRow delete_purchase_return_in_tx(Db& db, DbScope& scope, int64_t return_id,
                                               std::optional<int64_t> user_id);

// ---- Pages -----------------------------------------------------------------------------------

// GET /purchases, GET /purchases/new, POST /purchases/save, GET /purchases/{pid},
// POST /purchases/{pid}/delete; GET /returns/purchase/new, POST /returns/purchase/save (JSON),
// GET /returns/purchase/{rid}, POST /returns/purchase/{rid}/delete.
void install_purchasing(App& app);

}  // namespace qb
