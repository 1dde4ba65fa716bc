// Stock: lots and the one FIFO rule every outbound document uses, backorder absorption, the two
// stock measures, average cost, lot cost corrections, the per-store stock pivot, and the stores
// and warehouses that stock lives in.
//
// All stock is held as lots (one item, one warehouse, one unit cost, one receipt date); there is
// no stored quantity anywhere else. Writers below work on the caller's connection and inside the
// caller's immediate transaction (they refuse to run outside one); none commits or rolls back.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "frame/app.h"
#include "frame/db.h"

namespace qb {

// ---- Lots ------------------------------------------------------------------------------------

// A lot to create. qty_received and qty_remaining both start at `qty`.
struct NewLot {
  int64_t item_id = 0;
  int64_t warehouse_id = 0;
  double qty = 0;
  double unit_cost_tmt = 0;
  double unit_cost_usd = 0;
  double fx_rate = 1.0;                     // the rate that applied when the goods came in
  std::optional<int64_t> supplier_id{};     // purchases, and lots moved by transfer
  std::optional<int64_t> purchase_id{};     // purchase lines only
  std::optional<int64_t> purchase_line_id{};
  std::string received_at{};                // YYYY-MM-DD: the lot's FIFO age
  bool is_seed = false;                     // opening stock
  std::string notes{};                      // where a lot that is not from a purchase came from
};

// Inserts the lot and returns its id. Refuses (std::invalid_argument) a negative or non-finite
// quantity or cost, a date that is not YYYY-MM-DD and a service item.
int64_t create_lot(Db& db, const NewLot& lot);

// One piece taken from one lot, at the lot's unit costs at that moment. Callers copy these into
// their own allocation rows (sale_lot_alloc, stock_transfer_alloc, ...).
struct LotTake {
  int64_t lot_id = 0;
  double qty = 0;
  double unit_cost_tmt = 0;
  double unit_cost_usd = 0;
};

struct FifoResult {
  std::vector<LotTake> takes;  // in consumption order
  double cost_tmt = 0;         // sum of qty x unit cost over the takes
  double cost_usd = 0;
  double residual = 0;         // quantity asked for that no lot covered
  double taken() const;        // sum of the takes
  // A residual above 1e-6 is a real shortfall; below it, rounding noise that callers accept.
  bool short_of_stock() const;
};

// THE consumption rule for every outbound movement (sales, transfers, count shortages, purchase
// returns). Takes `qty` of the item from the warehouse's lots with stock (qty_remaining above 0),
// oldest first: received_at, then id. Stops once what is still needed is at or below 1e-9.
// Lowers qty_remaining of the lots it takes from; never takes a lot below 0, never touches
// backorder placeholders, never fails on a shortfall: the residual is returned and each caller
// decides what a shortfall means.
//
// `prefer_supplier` (purchase returns): when the supplier has at least one lot with stock there,
// only the supplier's lots are used, even if they are too few; otherwise any lot is.
//
// Callers check stock first with the measure their document uses (positive_on_hand for sales,
// book_qty for transfers) inside the same transaction. Refuses (std::invalid_argument) a
// negative or non-finite quantity.
FifoResult consume_fifo(Db& db, int64_t item_id, int64_t warehouse_id, double qty,
                        std::optional<int64_t> prefer_supplier = std::nullopt);

// Gives `qty` back to an existing lot (voids of sales, transfers and returns put stock back where it
// was taken from). False when the lot no longer exists, so the caller can create a lot instead.
bool return_to_lot(Db& db, int64_t lot_id, double qty);

// A placeholder lot raised back towards 0 by a new lot.
struct Absorption {
  int64_t placeholder_lot_id = 0;
  double qty = 0;
};

// After a purchase line created `new_lot_id`: backorder placeholders (lots of the same item and
// warehouse below 0, from sales once allowed to run below zero) are filled from the new lot,
// newest placeholder first. Each absorption raises the placeholder, lowers the new lot and writes
// an audit row (backorder_absorb / lot / placeholder id) by `user_id`; a sale void reads those
// rows back. Returns the absorptions in order.
std::vector<Absorption> absorb_backorders(Db& db, int64_t new_lot_id, std::optional<int64_t> user_id);

// ---- Stock measures --------------------------------------------------------------------------
// Each consumer uses a fixed measure:
//   positive_on_hand: sale shortage check, item list and item page, stock pivot, warehouse list,
//                     average cost;
//   book_qty:         transfer shortage check, stock counts, transfer requests, item search,
//                     warehouse stock JSON, stock report.

// Sum of qty_remaining over the item's lots in the warehouse that are above 0.
double positive_on_hand(Db& db, int64_t item_id, int64_t warehouse_id);
// positive_on_hand read in FIFO order only until it reaches `need`: the full figure when short,
// else at least `need`. For checks that only ask whether a quantity is there.
double open_qty_covering(Db& db, int64_t item_id, int64_t warehouse_id, double need);
// Sum of qty_remaining over all the item's lots in the warehouse, placeholders included (0 without lots).
double item_book_qty(Db& db, int64_t item_id, int64_t warehouse_id);

// ---- Cost ------------------------------------------------------------------------------------

struct UnitCost {
  double tmt = 0;
  double usd = 0;
};

// Cost basis for goods that come back without a lot of their own (customer returns, the frozen
// cost of count lines); the first that yields a value wins:
//   1. quantity-weighted cost of the item's lots with stock in this warehouse;
//   2. the same over every warehouse;
//   3. the unit costs of the item's most recent sale allocation, when its primary cost is above 0;
//   4. the unit costs of the item's newest lot of any quantity, when its primary cost is above 0;
//   5. (0, 0). A selling price is never used.
UnitCost current_avg_cost(Db& db, int64_t item_id, int64_t warehouse_id);

// Creates the lot revaluation table when missing (the ledger rebuild replays its rows).
void ensure_lot_adjust(Db& db);

struct LotCostChange {
  int64_t lot_id = 0;
  int64_t item_id = 0;
  double qty_remaining = 0;
  double old_cost_tmt = 0, new_cost_tmt = 0;
  double old_cost_usd = 0, new_cost_usd = 0;
  double delta_tmt = 0;                 // qty_remaining x (new - old)
  std::optional<int64_t> adjust_id;     // the lot_adjust row, when the value changed
};

// Corrects a lot's unit cost, inside the caller's transaction. Only the remaining quantity is
// revalued: past allocations keep the cost they copied. The secondary cost keeps the lot's own
// primary/secondary ratio; a lot without one takes the secondary rate of its receipt date.
// When the value changes by more than 1e-9: a lot_adjust row dated `today` and one ledger pair
// (1300 / 5100 up, 5100 / 1300 down). Always an edit_cost audit row.
// 400 "Cost cannot be negative", 404 "Lot not found".
LotCostChange correct_lot_cost(Db& db, int64_t lot_id, double new_cost_tmt, std::optional<int64_t> user_id,
                               const std::string& today);

// ---- Stores ----------------------------------------------------------------------------------

struct StoreInfo {
  int64_t id = 0;
  std::string code, name, address, phone;
  std::optional<double> daily_target_tmt, monthly_target_tmt;
  bool active = true;
};

// The stores that are not the shared cost centre, active first, then by id.
std::vector<StoreInfo> list_stores(Db& db, bool active_only = false);
// Active stores that are not the shared one; 1 when it cannot be read. Above 1 means multi-store.
int64_t store_count(Db& db) noexcept;
// The shared cost centre (code SHARED), created on first use.
int64_t shared_store_id(Db& db);

struct WarehouseRef {
  int64_t id = 0;
  std::string code, name;
};

// Warehouses a user of `store_id` may sell from (POS, mobile): every active warehouse that is not
// in transit, by id; in a multi-store company only those of the user's store, unless that store
// has none yet (a new branch can still sell).
std::vector<WarehouseRef> store_warehouses(Db& db, std::optional<int64_t> store_id);

// Ids of warehouses that lots or documents refer to; such a warehouse cannot be deleted.
std::set<int64_t> warehouses_in_use(Db& db);
// WH-03, WH-12, WH-104: the warehouse count plus one, moved on past codes already taken.
std::string next_warehouse_code(Db& db);

// ---- Stock pivot by store --------------------------------------------------------------------

struct PivotColumn {
  std::string id;       // a local store's id as text, or a peer's store code
  std::string code, name;
  bool peer = false;    // known only from store-sync snapshots
  std::string as_of;    // peers: when the snapshot was taken
};

struct PivotRow {
  std::string code, name, uom;
  std::map<std::string, double> per;  // column id -> quantity (0 when none)
  double total = 0;
};

struct StockPivot {
  std::vector<PivotColumn> stores;  // local stores (store order), then peers by code
  std::vector<PivotRow> rows;       // active stocked items by name; empty rows left out
};

// Positive on-hand per local store (the in-transit warehouse belongs to none and the shared
// store is no column), plus the stock other stores last reported through store sync.
StockPivot stock_by_store(Db& db);
// {stores: [{id, code, name, peer, as_of}], rows: [{code, name, uom, per, total, cells}]} with
// quantities as numbers; `cells` lists the quantities in column order.
json stock_pivot_json(const StockPivot& pivot);

// ---- Stock transfers -------------------------------------------------------------------------
// A transfer moves goods between two warehouses: the source's lots are consumed oldest first and
// every piece becomes a lot in the destination with the same costs, rate, supplier and receipt
// date, so the goods keep their value and their FIFO age. Nothing is posted to the ledger.

struct MoveLine {
  int64_t item_id = 0;
  double qty = 0;
};

struct TransferInput {
  int64_t from_wh_id = 0;
  int64_t to_wh_id = 0;
  std::string doc_date;                 // YYYY-MM-DD
  std::vector<MoveLine> lines;          // quantities of one item are summed
  std::optional<int64_t> user_id{};
  std::string notes{};
};

// Inside the caller's immediate transaction; returns the transfer id. Refusals (HttpError 400 with a
// JSON detail): {code: "same_wh"}, {code: "no_lines"}, {code: "stock_short", shortages: [{item_code,
// item_name, need, have}]}; the period lock's 422; 400 for a warehouse that does not exist.
int64_t do_transfer_in_tx(Db& db, const TransferInput& in);

// Puts the goods back where they came from, inside the caller's immediate transaction. False when the
// transfer was already reversed (nothing changes). 404 "Transfer not found"; 400 when a destination
// piece is no longer whole in its lot.
bool reverse_transfer_in_tx(Db& db, int64_t transfer_id, std::optional<int64_t> user_id);

// ---- Stock counts ----------------------------------------------------------------------------
// A count records what was found in one warehouse. A draft is saved while counting and books
// nothing; each item's book quantity and cost are frozen when it is first saved. Completing adjusts
// the lots by the frozen variance and posts shortages and surpluses as two separate pairs.

struct CountDraftInput {
  int64_t warehouse_id = 0;
  std::string doc_date;                 // the date a new count gets
  std::vector<MoveLine> lines;          // counted quantities; entries of one item are summed
  std::optional<int64_t> user_id{};
  std::string notes{};
  std::optional<int64_t> count_id{};    // the draft to continue
  bool resume = true;                   // without count_id: continue the warehouse's newest draft
};

// Inside the caller's immediate transaction; returns the count id. 400 {code: "neg_count", item_id}
// for a quantity below 0, 400 {code: "not_draft"} for a count that is not this warehouse's draft.
int64_t save_stock_count_draft(Db& db, const CountDraftInput& in);

// A shortage the lots could not cover: what the count asked for and what it took.
struct CappedLine {
  int64_t item_id = 0;
  double requested = 0;
  double capped = 0;
};

// Completes a draft inside the caller's immediate transaction. 404 "Stock count not found",
// 400 {code: "not_draft"}, 400 {code: "no_lines"}, the period lock's 422 for the count's date.
std::vector<CappedLine> complete_stock_count_in_tx(Db& db, int64_t count_id, std::optional<int64_t> user_id);

// A fresh draft (never resuming one) completed at once; a capped shortage fails it with
// 400 {code: "stock_short", capped: [{item_id, requested, capped}]}. Returns the count id.
int64_t do_stock_count_in_tx(Db& db, CountDraftInput in);

// Undoes a count inside the caller's immediate transaction: the lots get back what it took and lose
// the surplus it added, its pairs are deleted. False when it was already reversed. 404, the period
// lock's 422, 400 when surplus stock has left its lot since.
bool reverse_stock_count_in_tx(Db& db, int64_t count_id, std::optional<int64_t> user_id);

// ---- Replenishment settings -------------------------------------------------------------------
// The sales rate that decides order quantities and whether a transfer request needs approval.

struct ReplenishConfig {
  int velocity_days = 90;  // days of sales the rate is measured over
  int cover_default = 15;  // days of sales a store should hold, unless the item says otherwise
};
// Each setting as a whole number of at least 1; missing, empty or unreadable: the default.
ReplenishConfig replenish_config(Db& db);
// Days a window of `window` days really has data for: a shop that started selling recently must not
// have its rate diluted by days before its first posted sale. `window` without any posted sale.
int days_of_data(Db& db, int window, const std::string& today);

// ---- Transfer requests -----------------------------------------------------------------------
// A store asks another for goods; the sender ships them into the company's in-transit warehouse and
// the receiver takes them out, possibly over several trips. What a request still has on the way is
// the sum over its lines of qty_sent - qty_received while it is "sent". Every writer runs inside the
// caller's immediate transaction and re-reads the request there.

// Who acts: an admin or a user without a store acts for any store; anyone else for their own.
struct RequestActor {
  std::optional<int64_t> user_id;
  std::optional<int64_t> store_id;  // none: any store
  bool acts_for(int64_t store) const { return !store_id || *store_id == store; }
};

// The company's in-transit warehouse (the lowest-id one), created on first use with no store.
int64_t in_transit_warehouse(Db& db);
// The lowest-id active warehouse of the store that is not in transit.
std::optional<int64_t> store_warehouse(Db& db, int64_t store_id);

// Whether sending these quantities would take the source store below the stock its own sales rate
// and days of cover ask it to keep. Lines of one item are summed first.
bool transfer_needs_approval(Db& db, int64_t from_store, const std::vector<MoveLine>& lines,
                             const std::string& today);

struct NewTransferRequest {
  int64_t from_store = 0, to_store = 0;
  std::vector<MoveLine> lines;  // requested quantities; entries of one item are one line of their sum
  std::string notes;
  std::optional<int64_t> user_id;
};
struct CreatedTransferRequest {
  int64_t id = 0;
  std::string doc_no;
  bool needs_approval = false;
};
// 400 for the same store twice, no line with a quantity, or a store that is not an active branch.
CreatedTransferRequest create_transfer_request_in_tx(Db& db, const NewTransferRequest& in, const std::string& today);

// The scanned manifest: entries of one item are summed before anything is applied. Each returns the
// transfer it made. Refusals carry a JSON detail {code: ...} (and the transfer's "stock_short").
int64_t send_transfer_request_in_tx(Db& db, int64_t rid, const std::vector<MoveLine>& scanned,
                                    const RequestActor& actor, const std::string& today);
int64_t receive_transfer_request_in_tx(Db& db, int64_t rid, const std::vector<MoveLine>& scanned,
                                       const RequestActor& actor, const std::string& today);
// A request not yet sent.
void cancel_transfer_request_in_tx(Db& db, int64_t rid, const RequestActor& actor);
// A sent request: what is still on the way goes back to the source store; the transfer id, when
// anything moved.
std::optional<int64_t> recall_transfer_request_in_tx(Db& db, int64_t rid, const RequestActor& actor,
                                                     const std::string& today);
// A sent request: what is still on the way is counted out of the in-transit warehouse as a loss;
// the stock count's id, when anything was lost.
std::optional<int64_t> writeoff_transfer_request_in_tx(Db& db, int64_t rid, const RequestActor& actor,
                                                       const std::string& today);

// The document number of the request a stock transfer or stock count was made for, if any: such
// documents are undone through the request, never on their own.
std::optional<std::string> request_of_transfer(Db& db, int64_t transfer_id);
std::optional<std::string> request_of_count(Db& db, int64_t count_id);

// ---- Routes ----------------------------------------------------------------------------------

// POST /lots/{id}/save, GET /api/warehouse-stock, the stores pages (/settings/stores...), the
// warehouses page and routes (/warehouses...), POST /api/warehouses/create, the transfer pages
// (/transfers...), the transfer-request pages (/transfers/requests...) and the stock-count pages
// (/stock-counts...).
void install_inventory(App& app);

}  // namespace qb
