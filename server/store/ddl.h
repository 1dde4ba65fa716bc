// Current shapes of the tables, views, indexes and triggers that the migrations create.
#pragma once

namespace qb::store_detail::ddl {

// Free-form settings, one value per key. The primary key makes each key unique, and a value can
// never be NULL.
inline constexpr const char* kAppSetting =
    "CREATE TABLE IF NOT EXISTS app_setting (\n"
    "  key   TEXT PRIMARY KEY,\n"
    "  value TEXT NOT NULL\n"
    ")";

// Employees are keyed by a unique code. active defaults to 1. created_at is filled by SQLite's
// datetime('now'), which gives UTC text. terminated_at and termination_notes start NULL.
inline constexpr const char* kEmployee =
    "CREATE TABLE IF NOT EXISTS employee (\n"
    "  id                 INTEGER PRIMARY KEY,\n"
    "  code               TEXT NOT NULL UNIQUE,\n"
    "  full_name          TEXT NOT NULL,\n"
    "  phone              TEXT,\n"
    "  position           TEXT,\n"
    "  monthly_salary_tmt REAL DEFAULT 0,\n"
    "  active             INTEGER NOT NULL DEFAULT 1,\n"
    "  hired_at           TEXT,\n"
    "  notes              TEXT,\n"
    "  created_at         TEXT NOT NULL DEFAULT (datetime('now')),\n"
    "  terminated_at      TEXT,\n"
    "  termination_notes  TEXT\n"
    ")";

// Units of measure are keyed by their text code, so two units cannot share a code. sort_order
// defaults to 0 and active defaults to 1.
inline constexpr const char* kUom =
    "CREATE TABLE IF NOT EXISTS uom (\n"
    "  code       TEXT PRIMARY KEY,\n"
    "  name       TEXT NOT NULL,\n"
    "  category   TEXT,\n"
    "  sort_order INTEGER DEFAULT 0,\n"
    "  active     INTEGER NOT NULL DEFAULT 1\n"
    ")";

// Only a hash of each key is kept, and it is unique. prefix holds the visible part of the key.
// scopes is text that defaults to 'read'. last_used_at and revoked_at start NULL.
inline constexpr const char* kApiKey =
    "CREATE TABLE IF NOT EXISTS api_key (\n"
    "  id           INTEGER PRIMARY KEY,\n"
    "  label        TEXT NOT NULL,\n"
    "  key_hash     TEXT NOT NULL UNIQUE,\n"
    "  prefix       TEXT NOT NULL,\n"
    "  created_by   INTEGER REFERENCES app_user(id),\n"
    "  created_at   TEXT NOT NULL DEFAULT (datetime('now')),\n"
    "  last_used_at TEXT,\n"
    "  scopes       TEXT NOT NULL DEFAULT 'read',\n"
    "  revoked_at   TEXT\n"
    ")";

// Same text as in schema.sql: old payment tables are rebuilt into it.
inline constexpr const char* kPayment =
    "CREATE TABLE IF NOT EXISTS payment (\n"
    "  id                  INTEGER PRIMARY KEY,\n"
    "  doc_no              TEXT NOT NULL UNIQUE,\n"
    "  party_id            INTEGER REFERENCES party(id),\n"
    "  employee_id         INTEGER REFERENCES employee(id),\n"
    "  shareholder_code    TEXT REFERENCES shareholder(code),\n"
    "  account_id          INTEGER NOT NULL REFERENCES account(id),\n"
    "  direction           TEXT NOT NULL CHECK (direction IN ('in', 'out')),\n"
    "  kind                TEXT NOT NULL DEFAULT 'bill'\n"
    "                      CHECK (kind IN ('bill', 'expense', 'salary', 'advance', 'bonus', 'dividend', 'transfer')),\n"
    "  coa_code            TEXT REFERENCES coa(code),\n"
    "  doc_date            TEXT NOT NULL,\n"
    "  amount_tmt          REAL NOT NULL,\n"
    "  method              TEXT NOT NULL CHECK (method IN ('cash', 'bank', 'card', 'credit')),\n"
    "  ref                 TEXT,\n"
    "  notes               TEXT,\n"
    "  user_id             INTEGER REFERENCES app_user(id),\n"
    "  status              TEXT NOT NULL DEFAULT 'posted' CHECK (status IN ('posted', 'reversed')),\n"
    "  created_at          TEXT NOT NULL DEFAULT (datetime('now')),\n"
    "  settled_advance_tmt REAL NOT NULL DEFAULT 0,\n"
    "  order_id            INTEGER REFERENCES customer_order(id),\n"
    "  store_id            INTEGER,\n"
    "  external_ref        TEXT\n"
    ")";

// On-hand stock per item and warehouse is the sum of qty_remaining over its lots. The values
// multiply each lot by its own cost, with a NULL cost counting as 0. HAVING hides only groups that
// sum to exactly zero, so negative totals and tiny float residues still appear. The inner joins
// leave out lots whose item or warehouse row is missing. Without IF NOT EXISTS, creating the view
// a second time fails.
inline constexpr const char* kStockOnHandView =
    "CREATE VIEW v_stock_on_hand AS\n"
    "SELECT l.item_id, i.code AS item_code, i.name AS item_name,\n"
    "       l.warehouse_id, w.code AS warehouse_code, w.name AS warehouse_name,\n"
    "       SUM(l.qty_remaining) AS qty_on_hand,\n"
    "       SUM(l.qty_remaining * COALESCE(l.unit_cost_tmt, 0)) AS value_tmt,\n"
    "       SUM(l.qty_remaining * COALESCE(l.unit_cost_usd, 0)) AS value_usd\n"
    "  FROM lot l\n"
    "  JOIN item i ON i.id = l.item_id\n"
    "  JOIN warehouse w ON w.id = l.warehouse_id\n"
    " GROUP BY l.item_id, l.warehouse_id\n"
    "HAVING SUM(l.qty_remaining) <> 0";

// A new lot may start at most 0.0001 below zero, which lets float rounding through. For example,
// -0.00005 is accepted and -0.001 aborts the insert, and with it the statement that caused it.
inline constexpr const char* kLotFloorInsert =
    "CREATE TRIGGER IF NOT EXISTS trg_lot_no_negative_insert BEFORE INSERT ON lot\n"
    "WHEN NEW.qty_remaining < -0.0001\n"
    "BEGIN SELECT RAISE(ABORT, 'inventory cannot go negative'); END";

// A lot already below the floor may move back up; it may never sink further.
inline constexpr const char* kLotFloorUpdate =
    "CREATE TRIGGER IF NOT EXISTS trg_lot_no_negative_update BEFORE UPDATE OF qty_remaining ON lot\n"
    "WHEN NEW.qty_remaining < -0.0001 AND NEW.qty_remaining < COALESCE(OLD.qty_remaining, 0)\n"
    "BEGIN SELECT RAISE(ABORT, 'inventory cannot go negative'); END";

// A return always names its customer. ar_applied_tmt and cash_refunded_tmt record how the return's
// value was split between the customer's debt and money paid back. status allows 'draft' as well
// as 'posted' and 'reversed' and defaults to 'posted'. store_id and original_sale_id carry no
// foreign key.
inline constexpr const char* kSalesReturn =
    "CREATE TABLE IF NOT EXISTS sales_return (\n"
    "  id                INTEGER PRIMARY KEY,\n"
    "  doc_no            TEXT NOT NULL UNIQUE,\n"
    "  customer_id       INTEGER NOT NULL REFERENCES party(id),\n"
    "  doc_date          TEXT NOT NULL,\n"
    "  total_tmt         REAL NOT NULL DEFAULT 0,\n"
    "  cogs_tmt          REAL NOT NULL DEFAULT 0,\n"
    "  cogs_usd          REAL NOT NULL DEFAULT 0,\n"
    "  ar_applied_tmt    REAL NOT NULL DEFAULT 0,\n"
    "  cash_refunded_tmt REAL NOT NULL DEFAULT 0,\n"
    "  refund_account_id INTEGER REFERENCES account(id),\n"
    "  status            TEXT NOT NULL DEFAULT 'posted' CHECK (status IN ('draft', 'posted', 'reversed')),\n"
    "  notes             TEXT,\n"
    "  user_id           INTEGER REFERENCES app_user(id),\n"
    "  created_at        TEXT NOT NULL DEFAULT (datetime('now')),\n"
    "  store_id          INTEGER,\n"
    "  original_sale_id  INTEGER,\n"
    "  external_ref      TEXT\n"
    ")";

// The customer_id prefix serves the per-customer lookups, such as the later-returns check when a
// sale is voided. The date index serves reads by date range.
inline constexpr const char* kSalesReturnIndexes[] = {
    "CREATE INDEX IF NOT EXISTS ix_sret_customer ON sales_return(customer_id, doc_date)",
    "CREATE INDEX IF NOT EXISTS ix_sret_date ON sales_return(doc_date)",
};

// Lines are removed with their return through ON DELETE CASCADE, which SQLite enforces only while
// foreign keys are switched on. qty must be above zero, and condition is 'ok' or 'damaged'.
// new_lot_id is nullable and points at a lot.
inline constexpr const char* kSalesReturnLine =
    "CREATE TABLE IF NOT EXISTS sales_return_line (\n"
    "  id             INTEGER PRIMARY KEY,\n"
    "  return_id      INTEGER NOT NULL REFERENCES sales_return(id) ON DELETE CASCADE,\n"
    "  item_id        INTEGER NOT NULL REFERENCES item(id),\n"
    "  warehouse_id   INTEGER NOT NULL REFERENCES warehouse(id),\n"
    "  qty            REAL NOT NULL CHECK (qty > 0),\n"
    "  unit_price_tmt REAL NOT NULL,\n"
    "  line_total_tmt REAL NOT NULL,\n"
    "  condition      TEXT NOT NULL DEFAULT 'ok' CHECK (condition IN ('ok', 'damaged')),\n"
    "  unit_cost_tmt  REAL NOT NULL DEFAULT 0,\n"
    "  unit_cost_usd  REAL NOT NULL DEFAULT 0,\n"
    "  line_cogs_tmt  REAL NOT NULL DEFAULT 0,\n"
    "  line_cogs_usd  REAL NOT NULL DEFAULT 0,\n"
    "  new_lot_id     INTEGER REFERENCES lot(id),\n"
    "  notes          TEXT\n"
    ")";

// A purchase return's value is either set against what is owed to the supplier ('ap') or received
// as cash. ap_applied_tmt and cash_received_tmt record the split, and refund_account_id is
// nullable.
inline constexpr const char* kPurchaseReturn =
    "CREATE TABLE IF NOT EXISTS purchase_return (\n"
    "  id                INTEGER PRIMARY KEY,\n"
    "  doc_no            TEXT NOT NULL UNIQUE,\n"
    "  supplier_id       INTEGER NOT NULL REFERENCES party(id),\n"
    "  doc_date          TEXT NOT NULL,\n"
    "  total_tmt         REAL NOT NULL DEFAULT 0,\n"
    "  refund_method     TEXT NOT NULL CHECK (refund_method IN ('ap', 'cash')),\n"
    "  refund_account_id INTEGER REFERENCES account(id),\n"
    "  ap_applied_tmt    REAL NOT NULL DEFAULT 0,\n"
    "  cash_received_tmt REAL NOT NULL DEFAULT 0,\n"
    "  status            TEXT NOT NULL DEFAULT 'posted' CHECK (status IN ('draft', 'posted', 'reversed')),\n"
    "  notes             TEXT,\n"
    "  user_id           INTEGER REFERENCES app_user(id),\n"
    "  created_at        TEXT NOT NULL DEFAULT (datetime('now'))\n"
    ")";

// The supplier-and-date index serves per-supplier lookups. The date index serves reads by date
// range.
inline constexpr const char* kPurchaseReturnIndexes[] = {
    "CREATE INDEX IF NOT EXISTS ix_pret_supplier ON purchase_return(supplier_id, doc_date)",
    "CREATE INDEX IF NOT EXISTS ix_pret_date ON purchase_return(doc_date)",
};

// Lines of a purchase return, cascade-deleted with it. Each line has a positive quantity and a
// unit cost.
inline constexpr const char* kPurchaseReturnLine =
    "CREATE TABLE IF NOT EXISTS purchase_return_line (\n"
    "  id             INTEGER PRIMARY KEY,\n"
    "  return_id      INTEGER NOT NULL REFERENCES purchase_return(id) ON DELETE CASCADE,\n"
    "  item_id        INTEGER NOT NULL REFERENCES item(id),\n"
    "  warehouse_id   INTEGER NOT NULL REFERENCES warehouse(id),\n"
    "  qty            REAL NOT NULL CHECK (qty > 0),\n"
    "  unit_cost_tmt  REAL NOT NULL,\n"
    "  line_total_tmt REAL NOT NULL,\n"
    "  notes          TEXT\n"
    ")";

// The lots each purchase-return line drew from, with the quantity and unit cost of each draw. The
// quantity must be positive, and rows go with their line through the cascade.
inline constexpr const char* kPurchaseReturnLotAlloc =
    "CREATE TABLE IF NOT EXISTS purchase_return_lot_alloc (\n"
    "  id             INTEGER PRIMARY KEY,\n"
    "  return_line_id INTEGER NOT NULL REFERENCES purchase_return_line(id) ON DELETE CASCADE,\n"
    "  lot_id         INTEGER NOT NULL REFERENCES lot(id),\n"
    "  qty            REAL NOT NULL CHECK (qty > 0),\n"
    "  unit_cost_tmt  REAL NOT NULL\n"
    ")";

// A customer order moves among 'open', 'partial', 'fulfilled' and 'cancelled', and starts as
// 'open'.
inline constexpr const char* kCustomerOrder =
    "CREATE TABLE IF NOT EXISTS customer_order (\n"
    "  id          INTEGER PRIMARY KEY,\n"
    "  doc_no      TEXT NOT NULL UNIQUE,\n"
    "  customer_id INTEGER NOT NULL REFERENCES party(id),\n"
    "  doc_date    TEXT NOT NULL,\n"
    "  status      TEXT NOT NULL DEFAULT 'open' CHECK (status IN ('open', 'partial', 'fulfilled', 'cancelled')),\n"
    "  notes       TEXT,\n"
    "  user_id     INTEGER REFERENCES app_user(id),\n"
    "  created_at  TEXT NOT NULL DEFAULT (datetime('now'))\n"
    ")";

// Each order line keeps its agreed price and how much of its quantity has been fulfilled. The
// fulfilled amount starts at 0, and nothing here caps it at qty.
inline constexpr const char* kCustomerOrderLine =
    "CREATE TABLE IF NOT EXISTS customer_order_line (\n"
    "  id               INTEGER PRIMARY KEY,\n"
    "  order_id         INTEGER NOT NULL REFERENCES customer_order(id) ON DELETE CASCADE,\n"
    "  item_id          INTEGER NOT NULL REFERENCES item(id),\n"
    "  warehouse_id     INTEGER NOT NULL REFERENCES warehouse(id),\n"
    "  qty              REAL NOT NULL CHECK (qty > 0),\n"
    "  agreed_price_tmt REAL NOT NULL DEFAULT 0,\n"
    "  qty_fulfilled    REAL NOT NULL DEFAULT 0\n"
    ")";

// One index reads an order's lines. The other finds open demand for an item in a warehouse.
inline constexpr const char* kCustomerOrderIndexes[] = {
    "CREATE INDEX IF NOT EXISTS ix_co_line_order ON customer_order_line(order_id)",
    "CREATE INDEX IF NOT EXISTS ix_co_line_item ON customer_order_line(item_id, warehouse_id)",
};

// A transfer moves stock from one warehouse to another. Nothing here requires the two warehouses
// to differ.
inline constexpr const char* kStockTransfer =
    "CREATE TABLE IF NOT EXISTS stock_transfer (\n"
    "  id         INTEGER PRIMARY KEY,\n"
    "  doc_no     TEXT NOT NULL UNIQUE,\n"
    "  from_wh_id INTEGER NOT NULL REFERENCES warehouse(id),\n"
    "  to_wh_id   INTEGER NOT NULL REFERENCES warehouse(id),\n"
    "  doc_date   TEXT NOT NULL,\n"
    "  status     TEXT NOT NULL DEFAULT 'posted' CHECK (status IN ('posted', 'reversed')),\n"
    "  notes      TEXT,\n"
    "  user_id    INTEGER REFERENCES app_user(id),\n"
    "  created_at TEXT NOT NULL DEFAULT (datetime('now'))\n"
    ")";

// Each transfer line carries its quantity and the cost it moved at, in both currencies.
inline constexpr const char* kStockTransferLine =
    "CREATE TABLE IF NOT EXISTS stock_transfer_line (\n"
    "  id          INTEGER PRIMARY KEY,\n"
    "  transfer_id INTEGER NOT NULL REFERENCES stock_transfer(id) ON DELETE CASCADE,\n"
    "  item_id     INTEGER NOT NULL REFERENCES item(id),\n"
    "  qty         REAL NOT NULL CHECK (qty > 0),\n"
    "  cost_tmt    REAL NOT NULL DEFAULT 0,\n"
    "  cost_usd    REAL NOT NULL DEFAULT 0\n"
    ")";

// Each draw links the lot the stock left with the lot it arrived in, so a void can find both
// sides.
inline constexpr const char* kStockTransferAlloc =
    "CREATE TABLE IF NOT EXISTS stock_transfer_alloc (\n"
    "  id               INTEGER PRIMARY KEY,\n"
    "  transfer_line_id INTEGER NOT NULL REFERENCES stock_transfer_line(id) ON DELETE CASCADE,\n"
    "  src_lot_id       INTEGER NOT NULL REFERENCES lot(id),\n"
    "  dst_lot_id       INTEGER NOT NULL REFERENCES lot(id),\n"
    "  qty              REAL NOT NULL CHECK (qty > 0)\n"
    ")";

// A stock count belongs to one warehouse and keeps the total shrink and surplus values it found.
inline constexpr const char* kStockCount =
    "CREATE TABLE IF NOT EXISTS stock_count (\n"
    "  id           INTEGER PRIMARY KEY,\n"
    "  doc_no       TEXT NOT NULL UNIQUE,\n"
    "  warehouse_id INTEGER NOT NULL REFERENCES warehouse(id),\n"
    "  doc_date     TEXT NOT NULL,\n"
    "  status       TEXT NOT NULL DEFAULT 'posted' CHECK (status IN ('draft', 'posted', 'reversed')),\n"
    "  shrink_tmt   REAL NOT NULL DEFAULT 0,\n"
    "  surplus_tmt  REAL NOT NULL DEFAULT 0,\n"
    "  notes        TEXT,\n"
    "  user_id      INTEGER REFERENCES app_user(id),\n"
    "  created_at   TEXT NOT NULL DEFAULT (datetime('now'))\n"
    ")";

// Each count line stores its book quantity, counted quantity and variance separately. No check
// here ties the variance to the other two.
inline constexpr const char* kStockCountLine =
    "CREATE TABLE IF NOT EXISTS stock_count_line (\n"
    "  id            INTEGER PRIMARY KEY,\n"
    "  count_id      INTEGER NOT NULL REFERENCES stock_count(id) ON DELETE CASCADE,\n"
    "  item_id       INTEGER NOT NULL REFERENCES item(id),\n"
    "  book_qty      REAL NOT NULL DEFAULT 0,\n"
    "  counted_qty   REAL NOT NULL DEFAULT 0,\n"
    "  variance      REAL NOT NULL DEFAULT 0,\n"
    "  unit_cost_tmt REAL NOT NULL DEFAULT 0,\n"
    "  unit_cost_usd REAL NOT NULL DEFAULT 0,\n"
    "  value_tmt     REAL NOT NULL DEFAULT 0\n"
    ")";

// qty_delta has no sign check, so one count line can both add to some lots and take from others.
inline constexpr const char* kStockCountAlloc =
    "CREATE TABLE IF NOT EXISTS stock_count_alloc (\n"
    "  id            INTEGER PRIMARY KEY,\n"
    "  count_line_id INTEGER NOT NULL REFERENCES stock_count_line(id) ON DELETE CASCADE,\n"
    "  lot_id        INTEGER NOT NULL REFERENCES lot(id),\n"
    "  qty_delta     REAL NOT NULL\n"
    ")";

// Stores have a unique code. group_id and parent_id carry no foreign key. is_shared defaults to 0
// and active defaults to 1.
inline constexpr const char* kStore =
    "CREATE TABLE IF NOT EXISTS store (\n"
    "  id                 INTEGER PRIMARY KEY,\n"
    "  code               TEXT NOT NULL UNIQUE,\n"
    "  name               TEXT NOT NULL,\n"
    "  address            TEXT,\n"
    "  phone              TEXT,\n"
    "  group_id           INTEGER,\n"
    "  parent_id          INTEGER,\n"
    "  daily_target_tmt   REAL,\n"
    "  monthly_target_tmt REAL,\n"
    "  is_shared          INTEGER NOT NULL DEFAULT 0,\n"
    "  active             INTEGER NOT NULL DEFAULT 1,\n"
    "  created_at         TEXT NOT NULL DEFAULT (datetime('now'))\n"
    ")";

// A request runs from 'requested' through 'sent' to 'received', or ends as 'cancelled'.
// send_transfer_id and recv_transfer_id point at stock transfers without a foreign key. The
// approval columns are plain integers and text.
inline constexpr const char* kTransferRequest =
    "CREATE TABLE IF NOT EXISTS transfer_request (\n"
    "  id               INTEGER PRIMARY KEY,\n"
    "  doc_no           TEXT NOT NULL UNIQUE,\n"
    "  from_store_id    INTEGER NOT NULL REFERENCES store(id),\n"
    "  to_store_id      INTEGER NOT NULL REFERENCES store(id),\n"
    "  status           TEXT NOT NULL DEFAULT 'requested'\n"
    "                   CHECK (status IN ('requested', 'sent', 'received', 'cancelled')),\n"
    "  needs_approval   INTEGER NOT NULL DEFAULT 0,\n"
    "  notes            TEXT,\n"
    "  requested_by     INTEGER REFERENCES app_user(id),\n"
    "  sent_by          INTEGER REFERENCES app_user(id),\n"
    "  received_by      INTEGER REFERENCES app_user(id),\n"
    "  created_at       TEXT NOT NULL DEFAULT (datetime('now')),\n"
    "  sent_at          TEXT,\n"
    "  received_at      TEXT,\n"
    "  send_transfer_id INTEGER,\n"
    "  recv_transfer_id INTEGER,\n"
    "  approved_by      INTEGER,\n"
    "  approved_at      TEXT\n"
    ")";

// Per-item quantities requested, sent and received, each starting at 0.
inline constexpr const char* kTransferRequestLine =
    "CREATE TABLE IF NOT EXISTS transfer_request_line (\n"
    "  id            INTEGER PRIMARY KEY,\n"
    "  request_id    INTEGER NOT NULL REFERENCES transfer_request(id) ON DELETE CASCADE,\n"
    "  item_id       INTEGER NOT NULL REFERENCES item(id),\n"
    "  qty_requested REAL NOT NULL DEFAULT 0,\n"
    "  qty_sent      REAL NOT NULL DEFAULT 0,\n"
    "  qty_received  REAL NOT NULL DEFAULT 0\n"
    ")";

// One row per peer. last_out_id starts at 0 and last_in_uid starts NULL.
inline constexpr const char* kSyncState =
    "CREATE TABLE IF NOT EXISTS sync_state (\n"
    "  peer        TEXT PRIMARY KEY,\n"
    "  last_out_id INTEGER NOT NULL DEFAULT 0,\n"
    "  last_in_uid TEXT,\n"
    "  updated_at  TEXT\n"
    ")";

// The primary key (node, item_code) keeps one quantity per item per node. store_code and
// store_name are not part of the key, so a node holds only one row for an item.
inline constexpr const char* kStockSnapshot =
    "CREATE TABLE IF NOT EXISTS stock_snapshot (\n"
    "  node       TEXT NOT NULL,\n"
    "  store_code TEXT,\n"
    "  item_code  TEXT NOT NULL,\n"
    "  qty        REAL NOT NULL DEFAULT 0,\n"
    "  updated_at TEXT,\n"
    "  store_name TEXT,\n"
    "  PRIMARY KEY (node, item_code)\n"
    ")";

// The change feed, one row per event, where the id gives the order. The document type, source,
// party and reference are all nullable.
inline constexpr const char* kApiEvent =
    "CREATE TABLE IF NOT EXISTS api_event (\n"
    "  id            INTEGER PRIMARY KEY,\n"
    "  at            TEXT NOT NULL DEFAULT (datetime('now')),\n"
    "  event         TEXT NOT NULL,\n"
    "  document_type TEXT,\n"
    "  source_id     INTEGER,\n"
    "  party_id      INTEGER,\n"
    "  external_ref  TEXT\n"
    ")";

// Manual journal entries have a unique number, start as 'posted', and can only be 'posted' or
// 'reversed'.
inline constexpr const char* kJournalEntry =
    "CREATE TABLE IF NOT EXISTS journal_entry (\n"
    "  id           INTEGER PRIMARY KEY,\n"
    "  doc_no       TEXT NOT NULL UNIQUE,\n"
    "  doc_date     TEXT NOT NULL,\n"
    "  memo         TEXT,\n"
    "  user_id      INTEGER,\n"
    "  external_ref TEXT,\n"
    "  status       TEXT NOT NULL DEFAULT 'posted' CHECK (status IN ('posted', 'reversed')),\n"
    "  created_at   TEXT NOT NULL DEFAULT (datetime('now'))\n"
    ")";

// Each journal line names a chart code and, optionally, an account. Nothing here requires exactly
// one of debit and credit to be nonzero, or the entry to balance.
inline constexpr const char* kJournalLine =
    "CREATE TABLE IF NOT EXISTS journal_line (\n"
    "  id         INTEGER PRIMARY KEY,\n"
    "  journal_id INTEGER NOT NULL REFERENCES journal_entry(id),\n"
    "  coa_code   TEXT NOT NULL,\n"
    "  account_id INTEGER,\n"
    "  debit_tmt  REAL NOT NULL DEFAULT 0,\n"
    "  credit_tmt REAL NOT NULL DEFAULT 0\n"
    ")";

// Lookups that the postings, voids and reports make on every document; not part of any rule.
inline constexpr const char* kSupportIndexes[] = {
    "CREATE INDEX IF NOT EXISTS ix_lot_item_wh ON lot(item_id, warehouse_id, received_at)",
    "CREATE INDEX IF NOT EXISTS ix_ledger_party ON ledger(party_id, dated_at)",
    "CREATE INDEX IF NOT EXISTS ix_gl_source ON gl_entry(source_table, source_id)",
    "CREATE INDEX IF NOT EXISTS ix_cm_source ON cash_move(source_table, source_id)",
    "CREATE INDEX IF NOT EXISTS ix_sale_line_sale ON sale_line(sale_id)",
    "CREATE INDEX IF NOT EXISTS ix_sale_alloc_line ON sale_lot_alloc(sale_line_id)",
    "CREATE INDEX IF NOT EXISTS ix_sale_alloc_lot ON sale_lot_alloc(lot_id)",
    "CREATE INDEX IF NOT EXISTS ix_sale_payment_sale ON sale_payment(sale_id)",
    "CREATE INDEX IF NOT EXISTS ix_purchase_line_purchase ON purchase_line(purchase_id)",
};

// The sale posting's own lookups. The FIFO walk and the stock check read only open lots, so
// exhausted ones stay out of their way; a document finds its party-ledger rows directly.
inline constexpr const char* kPostingIndexes[] = {
    "CREATE INDEX IF NOT EXISTS ix_lot_open ON lot(item_id, warehouse_id, received_at) WHERE qty_remaining > 0",
    "CREATE INDEX IF NOT EXISTS ix_ledger_source ON ledger(source_table, source_id)",
};

// The reports' period sums: a statement of one month reads that month's documents, and the ledger
// lines of one account (service revenue, inventory adjustments) without scanning the whole ledger.
inline constexpr const char* kReportIndexes[] = {
    "CREATE INDEX IF NOT EXISTS ix_gl_coa_date ON gl_entry(coa_code, dated_at)",
    "CREATE INDEX IF NOT EXISTS ix_sale_date ON sale(doc_date)",
    "CREATE INDEX IF NOT EXISTS ix_payment_kind_date ON payment(kind, doc_date)",
};

}  // namespace qb::store_detail::ddl
