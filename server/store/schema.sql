-- Base schema of a company database.
-- Executed whole at every desktop start and for every new company, so every statement must be
-- idempotent. Everything else (later tables, indexes, triggers, v_stock_on_hand) is made by migrate.

CREATE TABLE IF NOT EXISTS app_user (
  id            INTEGER PRIMARY KEY,
  username      TEXT NOT NULL UNIQUE COLLATE NOCASE,
  full_name     TEXT,
  role          TEXT,
  password_hash TEXT,
  active        INTEGER DEFAULT 1,
  created_at    TEXT DEFAULT (datetime('now')),
  sections      TEXT,
  store_id      INTEGER
);

CREATE TABLE IF NOT EXISTS audit (
  id         INTEGER PRIMARY KEY,
  at         TEXT DEFAULT (datetime('now')),
  user_id    INTEGER,
  action     TEXT NOT NULL,
  table_name TEXT,
  row_id     INTEGER,
  notes      TEXT
);

CREATE TABLE IF NOT EXISTS coa (
  code        TEXT PRIMARY KEY,
  name        TEXT NOT NULL,
  type        TEXT,
  parent_code TEXT,
  active      INTEGER DEFAULT 1
);

CREATE TABLE IF NOT EXISTS account (
  id       INTEGER PRIMARY KEY,
  code     TEXT NOT NULL UNIQUE,
  name     TEXT NOT NULL,
  kind     TEXT,
  currency TEXT,
  active   INTEGER DEFAULT 1,
  store_id INTEGER
);

CREATE TABLE IF NOT EXISTS cash_move (
  id           INTEGER PRIMARY KEY,
  account_id   INTEGER NOT NULL REFERENCES account(id),
  direction    TEXT,
  amount_tmt   REAL NOT NULL,
  source_table TEXT,
  source_id    INTEGER,
  dated_at     TEXT,
  notes        TEXT,
  store_id     INTEGER
);

CREATE TABLE IF NOT EXISTS gl_entry (
  id           INTEGER PRIMARY KEY,
  dated_at     TEXT,
  coa_code     TEXT NOT NULL,
  debit_tmt    REAL NOT NULL DEFAULT 0,
  credit_tmt   REAL NOT NULL DEFAULT 0,
  debit_usd    REAL NOT NULL DEFAULT 0,
  credit_usd   REAL NOT NULL DEFAULT 0,
  source_table TEXT,
  source_id    INTEGER,
  memo         TEXT,
  store_id     INTEGER,
  sync_uid     TEXT
);

CREATE TABLE IF NOT EXISTS fx_rate (
  id             INTEGER PRIMARY KEY,
  effective_from TEXT NOT NULL,
  currency       TEXT NOT NULL,
  tmt_per_unit   REAL NOT NULL,
  source         TEXT,
  UNIQUE (effective_from, currency)
);

CREATE TABLE IF NOT EXISTS shareholder (
  code             TEXT PRIMARY KEY,
  name             TEXT,
  share_pct        REAL,
  capital_invested REAL,
  currency         TEXT
);

CREATE TABLE IF NOT EXISTS party (
  id               INTEGER PRIMARY KEY,
  code             TEXT NOT NULL UNIQUE,
  type             TEXT,
  name             TEXT NOT NULL,
  phone            TEXT,
  address          TEXT,
  tax_id           TEXT,
  email            TEXT,
  credit_limit_tmt REAL DEFAULT 0,
  active           INTEGER DEFAULT 1,
  external_ref     TEXT
);

CREATE TABLE IF NOT EXISTS ledger (
  id           INTEGER PRIMARY KEY,
  party_id     INTEGER NOT NULL REFERENCES party(id),
  dated_at     TEXT,
  source_table TEXT,
  source_id    INTEGER,
  debit_tmt    REAL DEFAULT 0,
  credit_tmt   REAL DEFAULT 0,
  balance_tmt  REAL,
  notes        TEXT
);

CREATE TABLE IF NOT EXISTS item (
  id            INTEGER PRIMARY KEY,
  code          TEXT NOT NULL UNIQUE,
  name          TEXT NOT NULL,
  barcode       TEXT UNIQUE,
  uom           TEXT,
  brand         TEXT,
  category      TEXT,
  retail_tmt    REAL DEFAULT 0,
  wholesale_tmt REAL DEFAULT 0,
  is_service    INTEGER NOT NULL DEFAULT 0,
  active        INTEGER DEFAULT 1,
  cover_days    INTEGER,
  mver          INTEGER,
  external_ref  TEXT
);

CREATE TABLE IF NOT EXISTS warehouse (
  id         INTEGER PRIMARY KEY,
  code       TEXT NOT NULL UNIQUE,
  name       TEXT NOT NULL,
  active     INTEGER DEFAULT 1,
  store_id   INTEGER,
  in_transit INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS lot (
  id               INTEGER PRIMARY KEY,
  item_id          INTEGER NOT NULL REFERENCES item(id),
  warehouse_id     INTEGER NOT NULL REFERENCES warehouse(id),
  qty_received     REAL,
  qty_remaining    REAL,
  unit_cost_tmt    REAL,
  unit_cost_usd    REAL,
  fx_rate          REAL,
  supplier_id      INTEGER REFERENCES party(id),
  purchase_id      INTEGER,
  purchase_line_id INTEGER,
  received_at      TEXT,
  is_seed          INTEGER DEFAULT 0,
  notes            TEXT
);

CREATE TABLE IF NOT EXISTS purchase (
  id             INTEGER PRIMARY KEY,
  doc_no         TEXT NOT NULL UNIQUE,
  supplier_id    INTEGER NOT NULL REFERENCES party(id),
  doc_date       TEXT,
  currency       TEXT,
  fx_rate        REAL,
  pay_account_id INTEGER,
  paid_tmt       REAL,
  total_tmt      REAL DEFAULT 0,
  total_usd      REAL DEFAULT 0,
  status         TEXT,
  notes          TEXT,
  user_id        INTEGER REFERENCES app_user(id),
  created_at     TEXT DEFAULT (datetime('now')),
  cost_coa       TEXT REFERENCES coa(code),
  external_ref   TEXT,
  store_id       INTEGER
);

CREATE TABLE IF NOT EXISTS purchase_line (
  id            INTEGER PRIMARY KEY,
  purchase_id   INTEGER NOT NULL REFERENCES purchase(id),
  item_id       INTEGER NOT NULL REFERENCES item(id),
  warehouse_id  INTEGER NOT NULL REFERENCES warehouse(id),
  qty           REAL,
  unit_cost_ccy REAL,
  unit_cost_tmt REAL,
  unit_cost_usd REAL,
  line_total_tmt REAL,
  lot_id        INTEGER
);

-- order_id points at customer_order, which migrate creates; a sale is never written before it.
CREATE TABLE IF NOT EXISTS sale (
  id           INTEGER PRIMARY KEY,
  doc_no       TEXT NOT NULL UNIQUE,
  customer_id  INTEGER NOT NULL REFERENCES party(id),
  doc_date     TEXT,
  fx_rate      REAL,
  status       TEXT,
  cashier_id   INTEGER REFERENCES app_user(id),
  notes        TEXT,
  subtotal_tmt REAL DEFAULT 0,
  discount_tmt REAL DEFAULT 0,
  total_tmt    REAL DEFAULT 0,
  total_usd    REAL DEFAULT 0,
  cogs_tmt     REAL DEFAULT 0,
  cogs_usd     REAL DEFAULT 0,
  paid_tmt     REAL DEFAULT 0,
  created_at   TEXT DEFAULT (datetime('now')),
  order_id     INTEGER REFERENCES customer_order(id),
  external_ref TEXT,
  store_id     INTEGER
);

CREATE TABLE IF NOT EXISTS sale_line (
  id             INTEGER PRIMARY KEY,
  sale_id        INTEGER NOT NULL REFERENCES sale(id),
  item_id        INTEGER NOT NULL REFERENCES item(id),
  warehouse_id   INTEGER NOT NULL REFERENCES warehouse(id),
  qty            REAL,
  unit_price_tmt REAL,
  discount_tmt   REAL,
  line_total_tmt REAL,
  line_cogs_tmt  REAL DEFAULT 0,
  line_cogs_usd  REAL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS sale_lot_alloc (
  id            INTEGER PRIMARY KEY,
  sale_line_id  INTEGER NOT NULL REFERENCES sale_line(id),
  lot_id        INTEGER NOT NULL REFERENCES lot(id),
  qty           REAL,
  unit_cost_tmt REAL,
  unit_cost_usd REAL
);

CREATE TABLE IF NOT EXISTS sale_payment (
  id         INTEGER PRIMARY KEY,
  sale_id    INTEGER NOT NULL REFERENCES sale(id),
  account_id INTEGER REFERENCES account(id),
  method     TEXT,
  amount_tmt REAL
);

-- employee_id and order_id point at tables that migrate creates before any payment is written.
CREATE TABLE IF NOT EXISTS payment (
  id                  INTEGER PRIMARY KEY,
  doc_no              TEXT NOT NULL UNIQUE,
  party_id            INTEGER REFERENCES party(id),
  employee_id         INTEGER REFERENCES employee(id),
  shareholder_code    TEXT REFERENCES shareholder(code),
  account_id          INTEGER NOT NULL REFERENCES account(id),
  direction           TEXT NOT NULL CHECK (direction IN ('in', 'out')),
  kind                TEXT NOT NULL DEFAULT 'bill'
                      CHECK (kind IN ('bill', 'expense', 'salary', 'advance', 'bonus', 'dividend', 'transfer')),
  coa_code            TEXT REFERENCES coa(code),
  doc_date            TEXT NOT NULL,
  amount_tmt          REAL NOT NULL,
  method              TEXT NOT NULL CHECK (method IN ('cash', 'bank', 'card', 'credit')),
  ref                 TEXT,
  notes               TEXT,
  user_id             INTEGER REFERENCES app_user(id),
  status              TEXT NOT NULL DEFAULT 'posted' CHECK (status IN ('posted', 'reversed')),
  created_at          TEXT NOT NULL DEFAULT (datetime('now')),
  settled_advance_tmt REAL NOT NULL DEFAULT 0,
  order_id            INTEGER REFERENCES customer_order(id),
  store_id            INTEGER,
  external_ref        TEXT
);

CREATE VIEW IF NOT EXISTS v_party_balance AS
SELECT p.id, p.code, p.name, p.type, p.phone,
       COALESCE((SELECT SUM(COALESCE(l.debit_tmt, 0) - COALESCE(l.credit_tmt, 0))
                   FROM ledger l WHERE l.party_id = p.id), 0.0) AS balance_tmt
  FROM party p;

CREATE VIEW IF NOT EXISTS v_cash_position AS
SELECT a.id, a.code, a.name, a.kind, a.currency,
       COALESCE((SELECT SUM(CASE m.direction WHEN 'in' THEN m.amount_tmt
                                             WHEN 'out' THEN -m.amount_tmt ELSE 0 END)
                   FROM cash_move m WHERE m.account_id = a.id), 0.0) AS balance_tmt
  FROM account a;
