// What outside systems read: the catalog and its stock, customers and suppliers with their balances
// and statements, sales, purchases, expenses, payments, the chart of accounts and the money accounts.
// Any key may read; amounts are primary-currency figures as stored.
#include <algorithm>

#include "api/internal.h"
#include "frame/dates.h"
#include "frame/num.h"
#include "frame/text.h"
#include "reports/reports.h"
#include "store/store.h"

namespace qb::api_detail {

using api::Field;
using api::Model;

namespace {

// ---- Reading rows ------------------------------------------------------------------------------

json text_or_null(const SQLite::Column& c) { return c.isNull() ? json() : json(c.getString()); }
// Null ids stay null in the answer instead of becoming 0, so a row without a party shows party_id
// or supplier_id as null.
json id_or_null(const SQLite::Column& c) { return c.isNull() ? json() : json(c.getInt64()); }
// Null amounts and quantities read as 0.0, so every number field in an answer is a number even
// when the column was never filled.
double number_of(const SQLite::Column& c) { return c.isNull() ? 0.0 : c.getDouble(); }
// Any stored integer other than 0 counts as true. A null takes when_null, which is true by default
// (chart and money accounts read an unset active as active); get_items passes false so an unset
// is_service means a stock item.
bool flag_of(const SQLite::Column& c, bool when_null = true) { return c.isNull() ? when_null : c.getInt64() != 0; }

// Paging of every list: limit 50 when missing or 0, held within 1..500; offset never below 0.
struct Page {
  // Both fields always hold the settled values from page_of, and list_answer echoes them back so a
  // caller sees the page actually used.
  int64_t limit = 50, offset = 0;
};
// Worked values: limit 1000 gives 500, limit -5 gives 1, limit 0 or a non-integer gives 50; offset
// -3 gives 0, offset 20 stays 20.
Page page_of(const json& query) {
  Page p;
  const int64_t limit = query["limit"].is_number_integer() ? query["limit"].get<int64_t>() : 0;
  p.limit = std::clamp<int64_t>(limit == 0 ? 50 : limit, 1, 500);
  const int64_t offset = query["offset"].is_number_integer() ? query["offset"].get<int64_t>() : 0;
  p.offset = std::max<int64_t>(offset, 0);
  return p;
}

// Surrounding spaces are trimmed, and a non-string value gives an empty string, so callers treat
// an empty, blank or wrongly typed parameter as not given.
std::string query_text(const json& query, const char* name) {
  return query[name].is_string() ? trim(query[name].get<std::string>()) : std::string();
}
// A non-integer value gives 0, which every caller reads as no filter (all warehouses, all
// suppliers, all parties).
int64_t query_id(const json& query, const char* name) {
  return query[name].is_number_integer() ? query[name].get<int64_t>() : 0;
}
// A date filter through the date rule; empty when not given.
std::string query_date(const json& query, const char* name) {
  const std::string t = query_text(query, name);
  // An empty value is returned as is so callers can test emptiness; anything else goes through
  // api_date before it is compared with doc_date.
  return t.empty() ? t : api_date(t);
}

// Builds the same four keys that list_model declares: currency from the key, the settled limit and
// offset, and the rows under the member name.
json list_answer(const ApiCall& c, const Page& p, const char* name, json rows) {
  return {{"currency", c.key.currency}, {"limit", p.limit}, {"offset", p.offset}, {name, std::move(rows)}};
}

// Opens the company's database with the columns and indexes the API reads (external_ref, cost_coa,
// the change feed).
Db reader(ApiCall& c) {
  // Each handler opens its own connection; the Db lives until the handler returns, so every
  // statement made from it must be finished before then.
  Db db = c.ctx.connect();
  ensure_integration_schema(db);
  return db;
}

// Optional filters written once: each adds "AND <sql>" with its bound value when given.
struct Filters {
  // The clauses so far, each beginning " AND ", appended after a WHERE the caller already wrote.
  std::string sql;
  // Bound values in the same order as the "?" marks in sql, one per clause.
  std::vector<json> args;
  // A clause and its value are added together or not at all, so the count of "?" marks in sql
  // always equals args.size().
  void add(bool given, const std::string& clause, json value) {
    if (!given) return;
    sql += " AND " + clause;
    args.push_back(std::move(value));
  }
  // Anonymous "?" marks are numbered left to right, so binding args from position 1 matches the
  // clause order; callers then bind limit and offset at args.size()+1 and +2.
  void bind(SQLite::Statement& q, int from = 1) const {
    int i = from;
    for (const auto& a : args) {
      // Every caller passes either an int64 or a string, so the non-integer branch reads a string.
      // Example: date_from and supplier_id given puts the date at 1, the supplier id at 2, and
      // limit and offset at 3 and 4.
      if (a.is_number_integer()) q.bind(i++, a.get<int64_t>());
      else q.bind(i++, a.get<std::string>());
    }
  }
};

// ---- Models ------------------------------------------------------------------------------------

Field limit_field(int64_t fallback = 50) {
  // Describes the limit parameter for the API model; the fallback is the documented default, while
  // the actual clamping is done by page_of.
  return Field::integer("limit", "Rows per page: 1 to 500 (0: 50).").otherwise(fallback);
}
// Documents the offset rule page_of applies: negative offsets are treated as 0.
Field offset_field() { return Field::integer("offset", "Rows skipped (below 0: 0).").otherwise(0); }
// Shared by the item, party, purchase and payment queries; an empty ref means no ref filter.
Field ref_field() { return Field::text("external_ref", "Only the one holding this ref.").otherwise(""); }
Field from_field(const char* what) { return Field::text("date_from", what).otherwise(""); }
Field to_field(const char* what) { return Field::text("date_to", what).otherwise(""); }

// Describes every paged answer built by list_answer: currency, limit, offset and the rows listed
// under member, all required.
Model list_model(const char* name, const char* description, const char* member, const Model& row) {
  Model m(name, description);
  m.add(Field::text("currency", "The primary currency code.").need())
      .add(Field::integer("limit", "Rows per page.").need())
      .add(Field::integer("offset", "Rows skipped.").need())
      .add(Field::list(member, row, "").need());
  return m;
}

// Built once on first call as a function-local static; get_items gives external_ref priority over
// q when both are sent.
const Model& items_query() {
  static const Model m = Model("ItemsQuery", "")
      .add(Field::text("q", "Name, code or barcode contains this (any letter case).").otherwise(""))
      .add(ref_field())
      .add(limit_field())
      .add(offset_field());
  return m;
}
// Keys match the rows get_items builds; retail and wholesale come from the retail_tmt and
// wholesale_tmt columns.
const Model& item_out() {
  static const Model m = Model("Item", "An item of the catalog, active or not.")
      .add(Field::integer("id", "").need())
      .add(Field::text("code", "").need())
      .add(Field::text("name", "").need())
      .add(Field::text("uom", "Unit of measure."))
      .add(Field::boolean("is_service", "Services carry no stock.").need())
      .add(Field::number("retail", "Retail price.").need())
      .add(Field::number("wholesale", "Wholesale price.").need())
      .add(Field::text("barcode", ""))
      .add(Field::text("external_ref", ""));
  return m;
}
// The list answer for /items, with rows under "items" as get_items sends them.
const Model& items_out() {
  static const Model m = list_model("ItemList", "Items by id.", "items", item_out());
  return m;
}

// A warehouse_id of 0 or absent asks for the sum across all warehouses.
const Model& stock_query() {
  static const Model m = Model("StockQuery", "")
      .add(Field::integer("warehouse_id", "One warehouse; 0: all of them.").otherwise(0))
      .add(limit_field(100))
      .add(offset_field());
  return m;
}
// qty is the rounded sum of qty_remaining over the item's lots in the chosen warehouse or in all
// of them.
const Model& stock_row() {
  static const Model m = Model("StockRow", "What remains of an item in its lots.")
      .add(Field::integer("item_id", "").need())
      .add(Field::text("code", "").need())
      .add(Field::text("name", "").need())
      .add(Field::number("qty", "Sum of the lots' remaining quantities; 0 without lots.").need());
  return m;
}
// Unlike list_model answers this one carries warehouse_id instead of currency, matching what
// get_stock returns.
const Model& stock_out() {
  static const Model m = Model("StockList", "Every item by id, services included.")
      .add(Field::integer("warehouse_id", "The warehouse asked for; null: all."))
      .add(Field::integer("limit", "Rows per page.").need())
      .add(Field::integer("offset", "Rows skipped.").need())
      .add(Field::list("stock", stock_row(), "").need());
  return m;
}

// Only external_ref and paging; get_parties shrinks the page to one row when a ref is given.
const Model& parties_query() {
  static const Model m = Model("PartiesQuery", "").add(ref_field()).add(limit_field()).add(offset_field());
  return m;
}
// balance is the party's stored balance (0 without one); overdue is the aging total minus the 0-30
// day bucket, computed in get_parties.
const Model& party_row() {
  static const Model m = Model("PartyBalance", "A customer or supplier with what it owes.")
      .add(Field::integer("id", "").need())
      .add(Field::text("code", "").need())
      .add(Field::text("name", "").need())
      .add(Field::number("balance", "Positive: the party owes the company; negative: the company owes it.").need())
      .add(Field::number("overdue", "Of the aging total, what is more than 30 days old.").need())
      .add(Field::text("email", ""))
      .add(Field::text("external_ref", ""));
  return m;
}
// Customers and suppliers share the same row shape; only the list name and member key differ.
const Model& customers_out() {
  static const Model m = list_model("CustomerList", "Parties of type C by id.", "customers", party_row());
  return m;
}
const Model& suppliers_out() {
  static const Model m = list_model("SupplierList", "Parties of type S by id.", "suppliers", party_row());
  return m;
}

// Date bounds are inclusive on both ends, matching the >= and <= filters in get_sales.
const Model& sales_query() {
  static const Model m = Model("SalesQuery", "")
      .add(from_field("First date, YYYY-MM-DD."))
      .add(to_field("Last date, YYYY-MM-DD."))
      .add(limit_field())
      .add(offset_field());
  return m;
}
// customer may be null when a sale has no customer, because get_sales joins party with LEFT JOIN.
const Model& sale_row() {
  static const Model m = Model("SaleRow", "A sale of any status.")
      .add(Field::integer("id", "").need())
      .add(Field::text("doc_no", "").need())
      .add(Field::text("date", ""))
      .add(Field::text("customer", "The customer's name."))
      .add(Field::number("total", "").need())
      .add(Field::number("paid", "").need())
      .add(Field::text("status", "posted, reversed or draft."));
  return m;
}
const Model& sales_out() {
  static const Model m = list_model("SaleList", "Sales, newest first.", "sales", sale_row());
  return m;
}
// One sale_line joined to its item's code and name.
const Model& sale_line_out() {
  static const Model m = Model("SaleLine", "")
      .add(Field::text("code", "").need())
      .add(Field::text("name", "").need())
      .add(Field::number("qty", "").need())
      .add(Field::number("unit_price", "").need())
      .add(Field::number("line_total", "").need());
  return m;
}
// The header fields of a sale plus its lines in line id order, as get_sale assembles them.
const Model& sale_out() {
  static const Model m = Model("Sale", "A sale with its lines in line order.")
      .add(Field::text("currency", "The primary currency code.").need())
      .add(Field::integer("id", "").need())
      .add(Field::text("doc_no", "").need())
      .add(Field::text("date", ""))
      .add(Field::text("customer", ""))
      .add(Field::number("subtotal", "").need())
      .add(Field::number("discount", "").need())
      .add(Field::number("total", "").need())
      .add(Field::number("paid", "").need())
      .add(Field::text("status", ""))
      .add(Field::list("lines", sale_line_out(), "").need());
  return m;
}

// get_statement fills an empty date_to with today and an empty date_from with the start returned
// for today's date.
const Model& statement_query() {
  static const Model m = Model("StatementQuery", "")
      .add(Field::text("date_from", "YYYY-MM-DD; none: a year before today.").otherwise(""))
      .add(Field::text("date_to", "YYYY-MM-DD; none: today.").otherwise(""));
  return m;
}
// The party block of a statement; its key in the answer is "customer" or "supplier".
const Model& party_ref() {
  static const Model m = Model("PartyRef", "")
      .add(Field::integer("id", "").need())
      .add(Field::text("code", "").need())
      .add(Field::text("name", "").need());
  return m;
}
// doc_no and external_ref are null when source_doc finds no numbered document for the row.
const Model& statement_entry() {
  static const Model m = Model("StatementEntry", "One party-ledger row.")
      .add(Field::text("date", "").need())
      .add(Field::text("type", "The source: sale, purchase, payment, sales_return, purchase_return or open_bal."))
      .add(Field::text("source_table", "The same as type."))
      .add(Field::integer("source_id", ""))
      .add(Field::text("doc_no", "The source document's number (sales, purchases, payments, sales returns)."))
      .add(Field::text("external_ref", "The source document's ref."))
      .add(Field::text("doc", "The row's notes."))
      .add(Field::number("debit", "").need())
      .add(Field::number("credit", "").need())
      .add(Field::number("balance", "Running balance after the row.").need());
  return m;
}
// The party argument becomes the key of the party object, and must equal the label get_statement
// uses (kCustomer and kSupplier do).
Model statement_model(const char* name, const char* party) {
  Model m(name, "A party's ledger between two dates, with the balances around it.");
  m.add(Field::text("currency", "The primary currency code.").need())
      .add(Field::object(party, party_ref(), "").need())
      .add(Field::text("date_from", "").need())
      .add(Field::text("date_to", "").need())
      .add(Field::number("opening_balance", "Balance before date_from.").need())
      .add(Field::number("closing_balance", "Balance after the last entry.").need())
      .add(Field::list("entries", statement_entry(), "By date, then id.").need());
  return m;
}
const Model& customer_statement_out() {
  static const Model m = statement_model("CustomerStatement", "customer");
  return m;
}
const Model& supplier_statement_out() {
  static const Model m = statement_model("SupplierStatement", "supplier");
  return m;
}

// Also registered as the query model of /expenses, whose handler reads the same date, supplier_id
// and external_ref parameters.
const Model& purchases_query() {
  static const Model m = Model("PurchasesQuery", "")
      .add(from_field("First date, YYYY-MM-DD."))
      .add(to_field("Last date, YYYY-MM-DD."))
      .add(Field::integer("supplier_id", "One supplier; 0: all.").otherwise(0))
      .add(ref_field())
      .add(limit_field())
      .add(offset_field());
  return m;
}
// Shared between the list row and the single purchase so both answers describe the same fields in
// the same order.
void purchase_fields(Model& m) {
  m.add(Field::integer("id", "").need())
      .add(Field::text("doc_no", "").need())
      .add(Field::text("external_ref", ""))
      .add(Field::integer("supplier_id", "").need())
      .add(Field::text("supplier", "The supplier's name."))
      .add(Field::text("date", ""))
      .add(Field::number("amount", "The total.").need())
      .add(Field::number("paid", "").need())
      .add(Field::text("cost_coa", "The account a financial bill debits."))
      .add(Field::boolean("financial", "true: a bill without stock (cost_coa set).").need())
      .add(Field::text("status", ""))
      .add(Field::text("notes", ""))
      .add(Field::text("created_at", ""));
}
const Model& purchase_row() {
  // An immediately called lambda is used because purchase_fields adds to an existing model instead
  // of returning one for chaining; the static still runs it once.
  static const Model m = [] {
    Model m("PurchaseRow", "An inventory purchase or a financial bill, of any status.");
    purchase_fields(m);
    return m;
  }();
  return m;
}
const Model& purchases_out() {
  static const Model m = list_model("PurchaseList", "Purchases, newest first.", "purchases", purchase_row());
  return m;
}
const Model& purchase_line_out() {
  static const Model m = Model("PurchaseLine", "")
      .add(Field::text("code", "").need())
      .add(Field::text("name", "").need())
      .add(Field::number("qty", "").need())
      .add(Field::number("unit_cost", "").need())
      .add(Field::number("line_total", "").need());
  return m;
}
const Model& purchase_out() {
  // currency comes first, the shared purchase fields in the middle, then lines; get_purchase fills
  // the same three parts.
  static const Model m = [] {
    Model m("Purchase", "A purchase with its lines (none for a financial bill).");
    m.add(Field::text("currency", "The primary currency code.").need());
    purchase_fields(m);
    m.add(Field::list("lines", purchase_line_out(), "").need());
    return m;
  }();
  return m;
}

// id belongs to purchase when accrued is true and to payment otherwise, so the same id may appear
// on two rows of one list.
const Model& expense_row() {
  static const Model m = Model("ExpenseRow", "An accrued fee bill or a paid expense.")
      .add(Field::integer("id", "The purchase (accrued) or payment (paid).").need())
      .add(Field::text("doc_no", "").need())
      .add(Field::text("external_ref", ""))
      .add(Field::integer("supplier_id", ""))
      .add(Field::text("date", ""))
      .add(Field::number("amount", "").need())
      .add(Field::text("coa_code", ""))
      .add(Field::boolean("accrued", "true: a fee bill; false: a paid expense.").need())
      .add(Field::text("status", ""))
      .add(Field::text("notes", ""));
  return m;
}
// The list answer of /expenses, carrying rows merged from the two sources.
const Model& expenses_out() {
  static const Model m =
      list_model("ExpenseList", "Fee bills and paid expenses by date and number, newest first.", "expenses", expense_row());
  return m;
}

// direction is checked by get_payments before any query runs; any value other than in, out or
// empty is refused.
const Model& payments_query() {
  static const Model m = Model("PaymentsQuery", "")
      .add(from_field("First date, YYYY-MM-DD."))
      .add(to_field("Last date, YYYY-MM-DD."))
      .add(Field::integer("party_id", "One party; 0: all.").otherwise(0))
      .add(ref_field())
      .add(Field::text("direction", "in or out; empty: both.").otherwise(""))
      .add(limit_field())
      .add(offset_field());
  return m;
}
// notes is left out here, so only the single payment answer, which adds it, carries notes.
void payment_fields(Model& m) {
  m.add(Field::integer("id", "").need())
      .add(Field::text("doc_no", "").need())
      .add(Field::text("external_ref", ""))
      .add(Field::integer("party_id", ""))
      .add(Field::text("party", "The party's name."))
      .add(Field::text("direction", "in or out.").need())
      .add(Field::text("date", "").need())
      .add(Field::number("amount", "").need())
      .add(Field::text("method", "cash, bank or card.").need())
      .add(Field::text("status", "").need())
      .add(Field::integer("account_id", "The money account.").need());
}
const Model& payment_row() {
  // Built in a lambda for the same reason as purchase_row: payment_fields cannot be chained.
  static const Model m = [] {
    Model m("PaymentRow", "A customer or supplier payment.");
    payment_fields(m);
    return m;
  }();
  return m;
}
const Model& payments_out() {
  static const Model m = list_model("PaymentList", "Party payments, newest first.", "payments", payment_row());
  return m;
}
const Model& payment_out() {
  // currency, then the shared payment fields, then notes, which get_payment reads from the extra
  // column 11.
  static const Model m = [] {
    Model m("Payment", "A customer or supplier payment.");
    m.add(Field::text("currency", "The primary currency code.").need());
    payment_fields(m);
    m.add(Field::text("notes", ""));
    return m;
  }();
  return m;
}

// Two statics: row is built first and m holds a list of it; no paging fields because get_coa
// returns the whole chart.
const Model& coa_out() {
  static const Model row = Model("ChartAccount", "")
      .add(Field::text("code", "").need())
      .add(Field::text("name", "").need())
      .add(Field::text("type", "Asset, Liability, Equity, Revenue, COGS or Expense."))
      .add(Field::text("parent", "The parent account's code."))
      .add(Field::boolean("active", "").need());
  static const Model m = Model("Chart", "Every account of the chart by code.").add(Field::list("coa", row, "").need());
  return m;
}
// The whole account table with no paging, matching get_accounts.
const Model& accounts_out() {
  static const Model row = Model("MoneyAccount", "")
      .add(Field::integer("id", "").need())
      .add(Field::text("code", "").need())
      .add(Field::text("name", "").need())
      .add(Field::text("kind", "cash, bank or card."))
      .add(Field::boolean("active", "").need());
  static const Model m =
      Model("MoneyAccounts", "Every money account by id.").add(Field::list("accounts", row, "").need());
  return m;
}

// ---- Catalog and stock -------------------------------------------------------------------------

Response get_items(ApiCall& c) {
  // The page is settled even when a ref is given, so the answer echoes it although the ref query
  // ignores it.
  const Page p = page_of(c.query);
  // Both are trimmed; the ref takes priority over q when both are sent.
  const std::string ref = query_text(c.query, "external_ref"), q = query_text(c.query, "q");
  Db db = reader(c);
  std::string sql =
      "SELECT id, code, name, uom, is_service, retail_tmt, wholesale_tmt, barcode, external_ref FROM item";
  // A ref lookup returns at most one item and binds only ?1.
  if (!ref.empty()) sql += " WHERE external_ref = ?1 LIMIT 1";
  else if (!q.empty())
    sql += " WHERE instr(fold_case(name), ?1) OR instr(fold_case(code), ?1) "
           "OR instr(fold_case(COALESCE(barcode, '')), ?1) ORDER BY id LIMIT ?2 OFFSET ?3";
  else sql += " ORDER BY id LIMIT ?2 OFFSET ?3";
  SQLite::Statement st(db, sql);
  // The bind branches mirror the three SQL shapes above; binding a number the SQL lacks would
  // fail, so they must change together.
  if (!ref.empty()) st.bind(1, ref);
  else {
    // The search text goes through the same fold_case as the columns, so letter case plays no part
    // in matching.
    if (!q.empty()) st.bind(1, fold_case(q));
    st.bind(2, p.limit);
    st.bind(3, p.offset);
  }
  // Starts as an empty array so an item list with no matches still answers "items": [].
  json rows = json::array();
  while (st.executeStep())
    rows.push_back({{"id", st.getColumn(0).getInt64()},
                    {"code", st.getColumn(1).getString()},
                    {"name", st.getColumn(2).getString()},
                    {"uom", text_or_null(st.getColumn(3))},
                    {"is_service", flag_of(st.getColumn(4), false)},
                    {"retail", number_of(st.getColumn(5))},
                    {"wholesale", number_of(st.getColumn(6))},
                    {"barcode", text_or_null(st.getColumn(7))},
                    {"external_ref", text_or_null(st.getColumn(8))}});
  // The answer echoes the settled limit and offset from p in every branch.
  return Response::json_body(list_answer(c, p, "items", std::move(rows)));
}

// Lists every item, services included, with its remaining quantity, paged by item id.
Response get_stock(ApiCall& c) {
  const Page p = page_of(c.query);
  // 0 when absent or not an integer, which the SQL reads as all warehouses.
  const int64_t wh = query_id(c.query, "warehouse_id");
  Db db = reader(c);
  // A correlated subquery sums each item's lots; COALESCE turns an item without lots into 0. With
  // ?1 = 0 the warehouse test passes for every lot.
  SQLite::Statement st(db,
                       "SELECT i.id, i.code, i.name, "
                       "COALESCE((SELECT SUM(l.qty_remaining) FROM lot l WHERE l.item_id = i.id "
                       "AND (?1 = 0 OR l.warehouse_id = ?1)), 0) "
                       "FROM item i ORDER BY i.id LIMIT ?2 OFFSET ?3");
  // The same warehouse value fills both uses of ?1.
  st.bind(1, wh);
  st.bind(2, p.limit);
  st.bind(3, p.offset);
  json rows = json::array();
  while (st.executeStep())
    rows.push_back({{"item_id", st.getColumn(0).getInt64()},
                    {"code", st.getColumn(1).getString()},
                    {"name", st.getColumn(2).getString()},
                    {"qty", round_qty(number_of(st.getColumn(3)))}});
  // warehouse_id 0 is sent back as null, so callers see null for all warehouses rather than 0.
  return Response::json_body({{"warehouse_id", wh == 0 ? json() : json(wh)},
                              {"limit", p.limit},
                              {"offset", p.offset},
                              {"stock", std::move(rows)}});
}

// ---- Parties -----------------------------------------------------------------------------------

Response get_parties(ApiCall& c, const char* type, const char* member) {
  // type selects customers ("C") or suppliers ("S"); member names the list key in the answer.
  const Page p = page_of(c.query);
  const std::string ref = query_text(c.query, "external_ref");
  Db db = reader(c);
  // LEFT JOIN keeps parties with no v_party_balance row, and COALESCE gives them a balance of 0.
  SQLite::Statement st(db,
                       "SELECT p.id, p.code, p.name, COALESCE(b.balance_tmt, 0), p.email, p.external_ref "
                       "FROM party p LEFT JOIN v_party_balance b ON b.id = p.id "
                       "WHERE p.type = ?1 AND (?2 = '' OR p.external_ref = ?2) ORDER BY p.id LIMIT ?3 OFFSET ?4");
  // An empty ref makes ?2 = '' true, so the external_ref test lets every party through.
  st.bind(1, type);
  st.bind(2, ref);
  // With a ref at most one row is asked for, from the start; without one the page applies.
  st.bind(3, ref.empty() ? p.limit : 1);
  st.bind(4, ref.empty() ? p.offset : 0);
  // Customers are aged on the receivable side; any other type string uses the payable side.
  const AgingSide side = std::string(type) == "C" ? AgingSide::receivable : AgingSide::payable;
  json rows = json::array();
  while (st.executeStep()) {
    const int64_t id = st.getColumn(0).getInt64();
    rows.push_back({{"id", id},
                    {"code", st.getColumn(1).getString()},
                    {"name", st.getColumn(2).getString()},
                    {"balance", round2(number_of(st.getColumn(3)))},
                    {"overdue", 0.0},
                    {"email", text_or_null(st.getColumn(4))},
                    {"external_ref", text_or_null(st.getColumn(5))}});
  }
  // Aged after the rows are read: one statement open at a time on this connection.
  for (auto& row : rows) {
    // overdue is everything older than 30 days. Example: total 900 with 300 in the 0-30 bucket
    // gives an overdue of 600.
    const AgingBuckets a = aging_for_party(db, row["id"].get<int64_t>(), side);
    row["overdue"] = round2(a.total - a.d0_30);
  }
  return Response::json_body(list_answer(c, p, member, std::move(rows)));
}

// Picks which party type a statement route accepts and what its 404 message and answer key say.
struct PartyKind {
  const char* label;  // customer, supplier
  const char* type;   // C, S
};
// kCustomer is used by /customers/{pid}/statement and kSupplier by /suppliers/{pid}/statement.
constexpr PartyKind kCustomer{"customer", "C"}, kSupplier{"supplier", "S"};

// The document a party-ledger row came from, when it has a number and a ref.
struct SourceDoc {
  // Both default to JSON null, so returning {} means no document found.
  json doc_no, external_ref;
};
// Looks up doc_no and external_ref for one party-ledger row; runs one query per statement entry.
SourceDoc source_doc(Db& db, const std::string& table, int64_t id) {
  // Only these four tables are read; rows from any other source, such as purchase_return or
  // open_bal, get nulls.
  static const std::vector<std::string> numbered = {"sale", "purchase", "payment", "sales_return"};
  if (std::find(numbered.begin(), numbered.end(), table) == numbered.end()) return {};
  // The table name comes from the fixed list above, never from input.
  SQLite::Statement q(db, "SELECT doc_no, external_ref FROM " + table + " WHERE id = ?");
  // A source row that no longer exists gives nulls rather than an error.
  q.bind(1, id);
  if (!q.executeStep()) return {};
  return {text_or_null(q.getColumn(0)), text_or_null(q.getColumn(1))};
}

Response get_statement(ApiCall& c, const PartyKind& kind) {
  // The party id taken from the {pid} part of the route.
  const int64_t pid = path_id(c, "pid");
  // Both dates go through query_date, so an empty or missing one comes back empty and gets a
  // default below.
  std::string to = query_date(c.query, "date_to"), from = query_date(c.query, "date_from");
  const std::string today = today_date();
  // Both defaults are based on the same today value, so the range never straddles a change of day.
  if (to.empty()) to = today;
  if (from.empty()) from = statement_default_start(today);
  Db db = reader(c);
  json party;
  {
    // Type 'B' parties pass for both kinds, so such a party has a statement under both /customers
    // and /suppliers.
    SQLite::Statement q(db, "SELECT id, code, name FROM party WHERE id = ? AND type IN (?, 'B')");
    q.bind(1, pid);
    q.bind(2, kind.type);
    // A missing id and a party of the other type both answer 404 with "customer not found" or
    // "supplier not found".
    if (!q.executeStep()) throw HttpError(404, std::string(kind.label) + " not found");
    party = {{"id", q.getColumn(0).getInt64()}, {"code", q.getColumn(1).getString()}, {"name", q.getColumn(2).getString()}};
  }
  // The header statement's block has ended, so only this connection's statements opened by
  // party_statement and source_doc run from here.
  const Statement s = party_statement(db, pid, from, to);
  json entries = json::array();
  for (const StatementRow& r : s.rows) {
    // Runs a lookup per row; entries keep the order party_statement gave them.
    const SourceDoc doc = source_doc(db, r.source_table, r.source_id);
    // dated_at is cut to its first 10 characters, the YYYY-MM-DD date part; type and source_table
    // carry the same value.
    entries.push_back({{"date", r.dated_at.substr(0, 10)},
                       {"type", r.source_table},
                       {"source_table", r.source_table},
                       {"source_id", r.source_id},
                       {"doc_no", doc.doc_no},
                       {"external_ref", doc.external_ref},
                       {"doc", r.notes},
                       {"debit", r.debit_tmt},
                       {"credit", r.credit_tmt},
                       {"balance", r.balance_tmt}});
  }
  return Response::json_body({{"currency", c.key.currency},
                              {kind.label, party},
                              {"date_from", from},
                              {"date_to", to},
                              {"opening_balance", s.opening},
                              {"closing_balance", s.closing},
                              {"entries", std::move(entries)}});
}

// ---- Sales -------------------------------------------------------------------------------------

Response get_sales(ApiCall& c) {
  // Lists sales of every status, newest id first, optionally bounded by document date.
  const Page p = page_of(c.query);
  Filters f;
  // These dates are trimmed and compared as text against doc_date, without query_date.
  const std::string from = query_text(c.query, "date_from"), to = query_text(c.query, "date_to");
  // Each filter appends " AND ..." after the "WHERE 1 = 1" below, which is there so any mix of
  // filters forms valid SQL.
  f.add(!from.empty(), "s.doc_date >= ?", from);
  f.add(!to.empty(), "s.doc_date <= ?", to);
  Db db = reader(c);
  // LEFT JOIN keeps sales without a customer; their customer field is null.
  SQLite::Statement st(db,
                       "SELECT s.id, s.doc_no, s.doc_date, p.name, s.total_tmt, s.paid_tmt, s.status "
                       "FROM sale s LEFT JOIN party p ON p.id = s.customer_id WHERE 1 = 1" +
                           f.sql + " ORDER BY s.id DESC LIMIT ? OFFSET ?");
  // Binds the filter values at 1.., then limit and offset take the next two positions. Example:
  // only date_to given puts it at 1, limit at 2 and offset at 3.
  f.bind(st);
  st.bind(static_cast<int>(f.args.size()) + 1, p.limit);
  st.bind(static_cast<int>(f.args.size()) + 2, p.offset);
  json rows = json::array();
  while (st.executeStep())
    rows.push_back({{"id", st.getColumn(0).getInt64()},
                    {"doc_no", st.getColumn(1).getString()},
                    {"date", text_or_null(st.getColumn(2))},
                    {"customer", text_or_null(st.getColumn(3))},
                    {"total", number_of(st.getColumn(4))},
                    {"paid", number_of(st.getColumn(5))},
                    {"status", text_or_null(st.getColumn(6))}});
  return Response::json_body(list_answer(c, p, "sales", std::move(rows)));
}


// Returns one sale header and its lines, or 404 when the id is absent.
Response get_sale(ApiCall& c) {
  const int64_t id = path_id(c, "sale_id");
  Db db = reader(c);
  json out;
  {
    // The braces end this statement before the lines query, which reuses the name q on the same
    // connection.
    SQLite::Statement q(db,
                        "SELECT s.id, s.doc_no, s.doc_date, p.name, s.subtotal_tmt, s.discount_tmt, s.total_tmt, "
                        "s.paid_tmt, s.status FROM sale s LEFT JOIN party p ON p.id = s.customer_id WHERE s.id = ?");
    q.bind(1, id);
    // An unknown id stops here with 404 before any lines are read.
    if (!q.executeStep()) throw HttpError(404, "sale not found");
    out = {{"currency", c.key.currency},
           {"id", q.getColumn(0).getInt64()},
           {"doc_no", q.getColumn(1).getString()},
           {"date", text_or_null(q.getColumn(2))},
           {"customer", text_or_null(q.getColumn(3))},
           {"subtotal", number_of(q.getColumn(4))},
           {"discount", number_of(q.getColumn(5))},
           {"total", number_of(q.getColumn(6))},
           {"paid", number_of(q.getColumn(7))},
           {"status", text_or_null(q.getColumn(8))}};
  }
  json lines = json::array();
  // An inner join with item, so only lines whose item still exists are listed, in line id order.
  SQLite::Statement q(db,
                      "SELECT i.code, i.name, l.qty, l.unit_price_tmt, l.line_total_tmt FROM sale_line l "
                      "JOIN item i ON i.id = l.item_id WHERE l.sale_id = ? ORDER BY l.id");
  q.bind(1, id);
  while (q.executeStep())
    lines.push_back({{"code", q.getColumn(0).getString()},
                     {"name", q.getColumn(1).getString()},
                     {"qty", number_of(q.getColumn(2))},
                     {"unit_price", number_of(q.getColumn(3))},
                     {"line_total", number_of(q.getColumn(4))}});
  // lines is always present, as an empty array when the sale has no lines.
  out["lines"] = std::move(lines);
  return Response::json_body(out);
}

// ---- Purchases and expenses --------------------------------------------------------------------

constexpr const char* kPurchaseColumns =
    "SELECT pu.id, pu.doc_no, pu.external_ref, pu.supplier_id, p.name, pu.doc_date, pu.total_tmt, pu.paid_tmt, "
    "pu.cost_coa, pu.status, pu.notes, pu.created_at FROM purchase pu LEFT JOIN party p ON p.id = pu.supplier_id";

// Reads the columns of kPurchaseColumns in order; financial is true exactly when cost_coa is not
// null.
json purchase_row_of(SQLite::Statement& q) {
  return {{"id", q.getColumn(0).getInt64()},
          {"doc_no", q.getColumn(1).getString()},
          {"external_ref", text_or_null(q.getColumn(2))},
          {"supplier_id", q.getColumn(3).getInt64()},
          {"supplier", text_or_null(q.getColumn(4))},
          {"date", text_or_null(q.getColumn(5))},
          {"amount", number_of(q.getColumn(6))},
          {"paid", number_of(q.getColumn(7))},
          {"cost_coa", text_or_null(q.getColumn(8))},
          {"financial", !q.getColumn(8).isNull()},
          {"status", text_or_null(q.getColumn(9))},
          {"notes", text_or_null(q.getColumn(10))},
          {"created_at", text_or_null(q.getColumn(11))}};
}

// Lists purchases and financial bills, newest id first, filtered by date, supplier and ref.
Response get_purchases(ApiCall& c) {
  const Page p = page_of(c.query);
  const std::string from = query_date(c.query, "date_from"), to = query_date(c.query, "date_to");
  const std::string ref = query_text(c.query, "external_ref");
  const int64_t supplier = query_id(c.query, "supplier_id");
  Filters f;
  // Each given filter adds one clause and one value; 0 for supplier and an empty ref add nothing.
  f.add(!from.empty(), "pu.doc_date >= ?", from);
  f.add(!to.empty(), "pu.doc_date <= ?", to);
  f.add(supplier != 0, "pu.supplier_id = ?", supplier);
  f.add(!ref.empty(), "pu.external_ref = ?", ref);
  Db db = reader(c);
  // kPurchaseColumns ends at the join, so "WHERE 1 = 1" lets the filters start with AND.
  SQLite::Statement st(db, std::string(kPurchaseColumns) + " WHERE 1 = 1" + f.sql + " ORDER BY pu.id DESC LIMIT ? OFFSET ?");
  f.bind(st);
  st.bind(static_cast<int>(f.args.size()) + 1, p.limit);
  st.bind(static_cast<int>(f.args.size()) + 2, p.offset);
  json rows = json::array();
  while (st.executeStep()) rows.push_back(purchase_row_of(st));
  return Response::json_body(list_answer(c, p, "purchases", std::move(rows)));
}

// Returns one purchase with its lines; a financial bill is expected to have none.
Response get_purchase(ApiCall& c) {
  const int64_t id = path_id(c, "pid");
  Db db = reader(c);
  json out;
  {
    // Appends the id test directly because kPurchaseColumns has no WHERE of its own.
    SQLite::Statement q(db, std::string(kPurchaseColumns) + " WHERE pu.id = ?");
    q.bind(1, id);
    if (!q.executeStep()) throw HttpError(404, "purchase not found");
    out = purchase_row_of(q);
  }
  // currency is added after the shared row fields, completing the shape purchase_out describes.
  out["currency"] = c.key.currency;
  json lines = json::array();
  SQLite::Statement q(db,
                      "SELECT i.code, i.name, l.qty, l.unit_cost_tmt, l.line_total_tmt FROM purchase_line l "
                      "JOIN item i ON i.id = l.item_id WHERE l.purchase_id = ? ORDER BY l.id");
  q.bind(1, id);
  while (q.executeStep())
    lines.push_back({{"code", q.getColumn(0).getString()},
                     {"name", q.getColumn(1).getString()},
                     {"qty", number_of(q.getColumn(2))},
                     {"unit_cost", number_of(q.getColumn(3))},
                     {"line_total", number_of(q.getColumn(4))}});
  out["lines"] = std::move(lines);
  return Response::json_body(out);
}

// Merges fee bills from purchase and paid expenses from payment into one list sorted by date and
// doc_no, then pages it in memory.
Response get_expenses(ApiCall& c) {
  const Page p = page_of(c.query);
  const std::string from = query_date(c.query, "date_from"), to = query_date(c.query, "date_to");
  const std::string ref = query_text(c.query, "external_ref");
  const int64_t supplier = query_id(c.query, "supplier_id");
  Db db = reader(c);
  // Each source newest first, as many as the page can reach; merged, then sliced.
  json merged = json::array();
  // Runs one source query and appends its rows to merged; party_col is the source's own party
  // column name.
  auto read = [&](const std::string& select, const char* party_col, bool accrued) {
    Filters f;
    f.add(!from.empty(), "doc_date >= ?", from);
    f.add(!to.empty(), "doc_date <= ?", to);
    // The supplier filter applies to supplier_id in purchase and to party_id in payment.
    f.add(supplier != 0, std::string(party_col) + " = ?", supplier);
    f.add(!ref.empty(), "external_ref = ?", ref);
    // Each source's SELECT already has a WHERE, so the filters join it with AND.
    SQLite::Statement st(db, select + f.sql + " ORDER BY id DESC LIMIT ?");
    f.bind(st);
    // Each source reads up to limit + offset rows. Example: limit 50, offset 100 reads up to 150
    // from each, up to 300 merged, and rows 100 to 149 of the sorted list are returned.
    st.bind(static_cast<int>(f.args.size()) + 1, p.limit + p.offset);
    while (st.executeStep())
      merged.push_back({{"id", st.getColumn(0).getInt64()},
                        {"doc_no", st.getColumn(1).getString()},
                        {"external_ref", text_or_null(st.getColumn(2))},
                        {"supplier_id", id_or_null(st.getColumn(3))},
                        {"date", text_or_null(st.getColumn(4))},
                        {"amount", number_of(st.getColumn(5))},
                        {"coa_code", text_or_null(st.getColumn(6))},
                        {"accrued", accrued},
                        {"status", text_or_null(st.getColumn(7))},
                        {"notes", text_or_null(st.getColumn(8))}});
  };
  // Fee bills are purchases whose doc_no starts with "FEE-"; they are marked accrued.
  read("SELECT id, doc_no, external_ref, supplier_id, doc_date, total_tmt, cost_coa, status, notes FROM purchase "
       "WHERE doc_no LIKE 'FEE-%'",
       "supplier_id", true);
  // Paid expenses are payments of kind 'expense'; they are marked accrued false.
  read("SELECT id, doc_no, external_ref, party_id, doc_date, amount_tmt, coa_code, status, notes FROM payment "
       "WHERE kind = 'expense'",
       "party_id", false);
  // Copied out of the JSON array so std::stable_sort can work on a plain vector.
  std::vector<json> all(merged.begin(), merged.end());
  auto text = [](const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); };
  // Newest date first, then larger doc_no first, both compared as text; stable_sort keeps fee
  // bills ahead of expenses when both keys tie.
  std::stable_sort(all.begin(), all.end(), [&](const json& a, const json& b) {
    const std::string da = text(a["date"]), db_ = text(b["date"]);
    if (da != db_) return da > db_;
    return text(a["doc_no"]) > text(b["doc_no"]);
  });
  json rows = json::array();
  // Starts at the offset and stops at limit rows or the end; an offset past the end gives an empty
  // list.
  for (std::size_t i = static_cast<std::size_t>(p.offset); i < all.size() && rows.size() < static_cast<std::size_t>(p.limit); ++i)
    rows.push_back(all[i]);
  return Response::json_body(list_answer(c, p, "expenses", std::move(rows)));
}

// ---- Payments ----------------------------------------------------------------------------------

constexpr const char* kPaymentColumns =
    "SELECT pm.id, pm.doc_no, pm.external_ref, pm.party_id, p.name, pm.direction, pm.doc_date, pm.amount_tmt, "
    "pm.method, pm.status, pm.account_id, pm.notes FROM payment pm LEFT JOIN party p ON p.id = pm.party_id "
    "WHERE pm.kind = 'bill'";

// Reads kPaymentColumns 0 to 10; column 11, notes, is read only by get_payment.
json payment_row_of(SQLite::Statement& q) {
  return {{"id", q.getColumn(0).getInt64()},
          {"doc_no", q.getColumn(1).getString()},
          {"external_ref", text_or_null(q.getColumn(2))},
          {"party_id", id_or_null(q.getColumn(3))},
          {"party", text_or_null(q.getColumn(4))},
          {"direction", q.getColumn(5).getString()},
          {"date", q.getColumn(6).getString()},
          {"amount", number_of(q.getColumn(7))},
          {"method", q.getColumn(8).getString()},
          {"status", q.getColumn(9).getString()},
          {"account_id", q.getColumn(10).getInt64()}};
}

// Lists party payments (kind 'bill'), newest id first, with optional date, party, ref and
// direction filters.
Response get_payments(ApiCall& c) {
  const Page p = page_of(c.query);
  const std::string direction = query_text(c.query, "direction");
  // Example: direction "IN" is refused with 422, since the test is case sensitive; an empty
  // direction means both.
  if (!direction.empty() && direction != "in" && direction != "out")
    throw HttpError(422, "direction must be 'in' or 'out'");
  const std::string from = query_date(c.query, "date_from"), to = query_date(c.query, "date_to");
  const std::string ref = query_text(c.query, "external_ref");
  const int64_t party = query_id(c.query, "party_id");
  Filters f;
  f.add(!from.empty(), "pm.doc_date >= ?", from);
  f.add(!to.empty(), "pm.doc_date <= ?", to);
  f.add(party != 0, "pm.party_id = ?", party);
  f.add(!ref.empty(), "pm.external_ref = ?", ref);
  f.add(!direction.empty(), "pm.direction = ?", direction);
  Db db = reader(c);
  // kPaymentColumns already ends in WHERE pm.kind = 'bill', so the filters append straight after
  // it.
  SQLite::Statement st(db, std::string(kPaymentColumns) + f.sql + " ORDER BY pm.id DESC LIMIT ? OFFSET ?");
  f.bind(st);
  st.bind(static_cast<int>(f.args.size()) + 1, p.limit);
  st.bind(static_cast<int>(f.args.size()) + 2, p.offset);
  json rows = json::array();
  while (st.executeStep()) rows.push_back(payment_row_of(st));
  return Response::json_body(list_answer(c, p, "payments", std::move(rows)));
}

// Returns one party payment with its notes, or 404.
Response get_payment(ApiCall& c) {
  const int64_t id = path_id(c, "pmid");
  Db db = reader(c);
  // A payment of any kind other than 'bill' answers 404, since the kind test stays in the WHERE.
  SQLite::Statement q(db, std::string(kPaymentColumns) + " AND pm.id = ?");
  q.bind(1, id);
  if (!q.executeStep()) throw HttpError(404, "payment not found");
  json out = payment_row_of(q);
  out["currency"] = c.key.currency;
  // notes comes from the same row's column 11, which payment_row_of does not read.
  out["notes"] = text_or_null(q.getColumn(11));
  return Response::json_body(out);
}

// ---- Chart and money accounts ------------------------------------------------------------------

Response get_coa(ApiCall& c) {
  // Returns the whole chart in code order with no paging.
  Db db = reader(c);
  // type and parent_code may be null; active uses flag_of's default, so a null active counts as
  // true.
  SQLite::Statement q(db, "SELECT code, name, type, parent_code, active FROM coa ORDER BY code");
  json rows = json::array();
  while (q.executeStep())
    rows.push_back({{"code", q.getColumn(0).getString()},
                    {"name", q.getColumn(1).getString()},
                    {"type", text_or_null(q.getColumn(2))},
                    {"parent", text_or_null(q.getColumn(3))},
                    {"active", flag_of(q.getColumn(4))}});
  // The answer holds only the coa list, without currency, as coa_out describes.
  return Response::json_body({{"coa", std::move(rows)}});
}

// Returns every money account in id order with no paging; a null active counts as true.
Response get_accounts(ApiCall& c) {
  Db db = reader(c);
  SQLite::Statement q(db, "SELECT id, code, name, kind, active FROM account ORDER BY id");
  json rows = json::array();
  while (q.executeStep())
    rows.push_back({{"id", q.getColumn(0).getInt64()},
                    {"code", q.getColumn(1).getString()},
                    {"name", q.getColumn(2).getString()},
                    {"kind", text_or_null(q.getColumn(3))},
                    {"active", flag_of(q.getColumn(4))}});
  return Response::json_body({{"accounts", std::move(rows)}});
}

// Builds a GET operation with no body and one 200 answer described by out; refusals lists the
// extra statuses a route documents.
ApiOperation reading(std::string path, std::string tag, std::string summary, std::string description, const Model* query,
                  const Model& out, std::function<Response(ApiCall&)> handler, std::vector<int> refusals = {}) {
  // write is false for every read route here.
  return {.method = "GET", .path = std::move(path), .tag = std::move(tag), .summary = std::move(summary),
          .description = std::move(description), .write = false, .body = nullptr, .query = query,
          .answers = {{200, "The rows asked for.", &out}}, .refusals = std::move(refusals),
          .handler = std::move(handler)};
}

}  // namespace

// Registers the fifteen read routes; the single-item and statement routes also list 404 among
// their refusals.
void add_reads(Api& api) {
  api.add(reading("/items", "Catalog", "List items",
               "Every item by id, inactive ones included. With external_ref: only the item holding it (no paging).",
               &items_query(), items_out(), get_items));
  api.add(reading("/stock", "Catalog", "Stock on hand",
               "Every item with what remains in its lots, in one warehouse or all of them.", &stock_query(),
               stock_out(), get_stock));
  api.add(reading("/customers", "Parties", "List customers",
               "Parties of type C with their balance and what is overdue (more than 30 days old).",
               &parties_query(), customers_out(), [](ApiCall& c) { return get_parties(c, "C", "customers"); }));
  api.add(reading("/suppliers", "Parties", "List suppliers",
               "Parties of type S with their balance (negative while the company owes them) and what is overdue.",
               &parties_query(), suppliers_out(), [](ApiCall& c) { return get_parties(c, "S", "suppliers"); }));
  api.add(reading("/customers/{pid:int}/statement", "Parties", "Customer statement",
               "The customer's ledger between two dates with the opening and closing balances.", &statement_query(),
               customer_statement_out(), [](ApiCall& c) { return get_statement(c, kCustomer); }, {404}));
  api.add(reading("/suppliers/{pid:int}/statement", "Parties", "Supplier statement",
               "The supplier's ledger between two dates; a negative balance is owed to the supplier.",
               &statement_query(), supplier_statement_out(), [](ApiCall& c) { return get_statement(c, kSupplier); },
               {404}));
  api.add(reading("/sales", "Documents", "List sales", "Sales of every status, newest first.", &sales_query(), sales_out(),
               get_sales));
  api.add(reading("/sales/{sale_id:int}", "Documents", "One sale", "A sale with its lines.", nullptr, sale_out(), get_sale,
               {404}));
  api.add(reading("/purchases", "Documents", "List purchases",
               "Inventory purchases and financial bills of every status, newest first.", &purchases_query(),
               purchases_out(), get_purchases));
  api.add(reading("/purchases/{pid:int}", "Documents", "One purchase", "A purchase with its lines.", nullptr,
               purchase_out(), get_purchase, {404}));
  // Uses purchases_query for its parameters; get_expenses reads date_from, date_to, supplier_id,
  // external_ref, limit and offset from it.
  api.add(reading("/expenses", "Documents", "List expenses",
               "Accrued fee bills (FEE-...) and paid expenses (EXP-...), by date and number, newest first.",
               &purchases_query(), expenses_out(), get_expenses));
  api.add(reading("/payments", "Documents", "List payments", "Customer and supplier payments, newest first.",
               &payments_query(), payments_out(), get_payments));
  api.add(reading("/payments/{pmid:int}", "Documents", "One payment", "A customer or supplier payment.", nullptr,
               payment_out(), get_payment, {404}));
  api.add(reading("/coa", "Accounts", "Chart of accounts", "Every account of the chart by code.", nullptr, coa_out(),
               get_coa));
  api.add(reading("/accounts", "Accounts", "Money accounts", "Every money account by id.", nullptr, accounts_out(),
               get_accounts));
}

}  // namespace qb::api_detail
