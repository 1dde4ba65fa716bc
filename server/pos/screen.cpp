// The cashier's screen: what the till may sell from and to, and, for a manager, a posted sale
// reopened as a cart. The page's script builds the cart and posts it to the sale route.
#include "access/access.h"
#include "catalog/catalog.h"
#include "frame/input.h"
#include "frame/columns.h"
#include "frame/num.h"
#include "frame/text.h"
#include "inventory/inventory.h"
#include "ledger/ledger.h"
#include "pos/internal.h"
#include "store/store.h"

namespace qb::pos {

namespace {

// Compact one-line JSON for the edit cart embedded in the page; invalid UTF-8 in a stored name or
// note is replaced rather than making the dump throw.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// With no signed-in user the role is empty, so only a user whose role is exactly admin or manager
// passes.
bool may_edit_sales(const Context& ctx) {
  const json* u = ctx.user();
  const std::string r = u ? u->value("role", "") : "";
  return r == "admin" || r == "manager";
}

// A posted (or voided) sale as the cart that replaces it.
json edit_data_for(Db& db, int64_t sale_id, const std::vector<WarehouseRef>& offered) {
  // The header is read first, so a missing id ends in a 404 before any lines or payments are read;
  // a NULL customer is sent as null.
  json sale;
  {
    SQLite::Statement q(db, "SELECT id, doc_no, customer_id, discount_tmt, notes, status FROM sale WHERE id = ?");
    q.bind(1, sale_id);
    if (!q.executeStep()) throw HttpError(404, "Sale not found");
    sale = {{"id", q.getColumn(0).getInt64()},
            {"doc_no", text_or_empty(q.getColumn(1))},
            {"customer_id", q.getColumn(2).isNull() ? json(nullptr) : json(q.getColumn(2).getInt64())},
            {"discount_total", number_or_zero(q.getColumn(3))},
            {"notes", text_or_empty(q.getColumn(4))},
            {"status", text_or_empty(q.getColumn(5))}};
  }
  json lines = json::array();
  {
    // LEFT JOINs keep every line of the sale even when its item or warehouse row no longer
    // matches, and ORDER BY l.id keeps the lines in id order.
    SQLite::Statement q(db,
                        "SELECT l.item_id, i.code, i.name, i.uom, l.qty, l.unit_price_tmt, l.discount_tmt, "
                        "l.warehouse_id, i.retail_tmt, i.wholesale_tmt, i.is_service, w.code, w.name "
                        "FROM sale_line l LEFT JOIN item i ON i.id = l.item_id "
                        "LEFT JOIN warehouse w ON w.id = l.warehouse_id WHERE l.sale_id = ? ORDER BY l.id");
    q.bind(1, sale_id);
    while (q.executeStep())
      lines.push_back({{"item_id", q.getColumn(0).getInt64()},
                       {"code", text_or_empty(q.getColumn(1))},
                       {"name", text_or_empty(q.getColumn(2))},
                       {"uom", text_or_empty(q.getColumn(3))},
                       {"qty", number_or_zero(q.getColumn(4))},
                       {"unit_price", number_or_zero(q.getColumn(5))},
                       {"discount", number_or_zero(q.getColumn(6))},
                       {"warehouse_id", q.getColumn(7).isNull() ? json(nullptr) : json(q.getColumn(7).getInt64())},
                       {"retail_tmt", number_or_zero(q.getColumn(8))},
                       {"wholesale_tmt", number_or_zero(q.getColumn(9))},
                       {"is_service", !q.getColumn(10).isNull() && q.getColumn(10).getInt64() != 0},
                       {"warehouse_code", text_or_empty(q.getColumn(11))},
                       {"warehouse_name", text_or_empty(q.getColumn(12))}});
  }
  json payments = json::array();
  {
    SQLite::Statement q(db, "SELECT method, account_id, amount_tmt FROM sale_payment WHERE sale_id = ? ORDER BY id");
    q.bind(1, sale_id);
    while (q.executeStep())
      payments.push_back({{"method", text_or_empty(q.getColumn(0))},
                          {"account_id", q.getColumn(1).isNull() ? json(nullptr) : json(q.getColumn(1).getInt64())},
                          {"amount", number_or_zero(q.getColumn(2))}});
  }
  // The cart takes one warehouse: the first line's when it has one, else the first one offered to
  // the current store. Lines with NULL warehouses and offered warehouses 3 and 5 give 3; with no
  // lines and nothing offered, no warehouse_id key is set.
  if (!lines.empty() && lines[0]["warehouse_id"].is_number_integer()) sale["warehouse_id"] = lines[0]["warehouse_id"];
  else if (!offered.empty()) sale["warehouse_id"] = offered.front().id;
  sale["lines"] = std::move(lines);
  sale["payments"] = std::move(payments);
  return sale;
}

Response pos_page(Context& ctx) {
  // The right to edit is checked before any database work, so a cashier without it gets 403
  // whether or not the sale exists.
  const auto edit_id = Input::query(ctx).id("edit_sale");
  if (edit_id && !may_edit_sales(ctx)) throw HttpError(403, "Editing sales requires manager or admin");

  Db db = ctx.connect();
  ensure_integration_schema(db);
  // The search index is built on first use; building it here keeps the cashier's first search instant.
  ensure_item_search(db);
  // Besides filling the picker, these decide multi_wh by their count and give the edit cart its
  // fallback warehouse.
  const std::vector<WarehouseRef> offered = store_warehouses(db, ctx.db.current_store);
  json edit_data = nullptr;
  int64_t keep_customer = 0;
  if (edit_id) {
    edit_data = edit_data_for(db, *edit_id, offered);
    // Only an integer customer_id is kept; keep_customer stays 0 for a new cart or a sale without
    // a customer.
    if (edit_data["customer_id"].is_number_integer()) keep_customer = edit_data["customer_id"].get<int64_t>();
  }

  json warehouses = json::array();
  for (const auto& w : offered)
    warehouses.push_back({{"id", std::to_string(w.id)}, {"code", w.code}, {"name", w.name}});

  std::optional<int64_t> walk_in;
  // The default customer is the party coded WALK-IN, but an edited sale's own customer takes
  // precedence; with neither, selected_customer is 0 and walk_in_id goes out as an empty string.
  if (auto id = query_int(db, "SELECT id FROM party WHERE code = 'WALK-IN'")) walk_in = *id;
  const int64_t selected_customer = keep_customer ? keep_customer : walk_in.value_or(0);

  json customers = json::array();
  {
    // The customer of a sale being edited stays choosable even if deactivated since.
    SQLite::Statement q(db,
                        "SELECT p.id, p.code, p.name, COALESCE(p.credit_limit_tmt, 0), "
                        "COALESCE((SELECT SUM(COALESCE(l.debit_tmt, 0) - COALESCE(l.credit_tmt, 0)) FROM ledger l "
                        "WHERE l.party_id = p.id), 0) FROM party p "
                        "WHERE (p.type IN ('C', 'B') AND COALESCE(p.active, 1) = 1) OR p.id = ? ORDER BY p.name, p.id");
    // Lists active parties of type C or B, plus keep_customer whatever its type or state. The
    // balance is debit minus credit over every ledger row of the party, NULLs as zero: debits 500
    // and credits 200 give 300.
    q.bind(1, keep_customer);
    while (q.executeStep()) {
      const int64_t id = q.getColumn(0).getInt64();
      // Each figure goes out twice, as money text and as plain number text.
      const double limit = number_or_zero(q.getColumn(3)), balance = number_or_zero(q.getColumn(4));
      customers.push_back({{"id", std::to_string(id)},
                           {"code", text_or_empty(q.getColumn(1))},
                           {"name", text_or_empty(q.getColumn(2))},
                           {"credit_limit_tmt", format_money(limit)},
                           {"balance_tmt", format_money(balance)},
                           {"limit", number_text(limit)},
                           {"balance", number_text(balance)},
                           {"selected", id == selected_customer}});
    }
  }

  json accounts = json::array();
  for (const auto& a : accounts_for_picker(db))
    accounts.push_back({{"id", std::to_string(a.id)},
                        {"code", a.code},
                        {"name", a.name},
                        {"kind", a.kind},
                        {"balance_tmt", format_money(a.balance_tmt)}});

  // Unlike /pos/last-sale this takes the acting user's newest sale of any status; it stays 0 when
  // there is no acting user or no sale.
  int64_t last_sale = 0;
  if (auto uid = acting_user_id(ctx)) {
    SQLite::Statement q(db, "SELECT id FROM sale WHERE cashier_id = ? ORDER BY id DESC LIMIT 1");
    q.bind(1, *uid);
    if (q.executeStep()) last_sale = q.getColumn(0).getInt64();
  }
  const CurrencyConfig cur = currency_config(db);
  const double fx = secondary_rate(db);
  // The same channel the push route derives from the session, so the display URL opened from this
  // page polls the channel this till pushes to.
  const std::string channel = session_channel(ctx);
  // When editing, the title is the edit label plus the sale's document number, and edit_reversed
  // marks a sale whose status is reversed; edit_json is empty when nothing is edited.
  json data = {{"title", edit_id ? ctx.t("btn.edit") + " " + edit_data.value("doc_no", "") : ctx.t("pos.title")},
               {"warehouses", warehouses},
               {"customers", customers},
               {"accounts", accounts},
               {"edit_data", edit_data},
               {"editing", !edit_data.is_null()},
               {"edit_reversed", !edit_data.is_null() && edit_data.value("status", "") == "reversed"},
               {"last_sale_id", std::to_string(last_sale)},
               {"edit_json", edit_data.is_null() ? std::string() : dump(edit_data)},
               {"fx_rate", number_text(fx)},
               {"display_channel", channel},
               {"display_url", "/display?ch=" + url_encode(channel)},
               {"walk_in_id", walk_in ? std::to_string(*walk_in) : std::string()},
               {"primary", cur.primary},
               {"secondary", cur.secondary ? json(*cur.secondary) : json(nullptr)},
               {"multi_wh", offered.size() > 1}};
  return ctx.render("pos.html", std::move(data));
}

// The newest posted sale of the signed-in cashier. When the answer to a sale is lost on the way
// back, the screen asks this before it lets the same cart be sent again.
Response last_sale(Context& ctx) {
  // Starts as a null sale_id, which is the answer when there is no acting user or no posted sale.
  json out = {{"sale_id", nullptr}};
  if (auto uid = acting_user_id(ctx)) {
    Db db = ctx.connect();
    // Only posted sales count, so a sale voided since is not reported back as the cart's result.
    SQLite::Statement q(db,
                        "SELECT id, doc_no, total_tmt FROM sale WHERE cashier_id = ? AND status = 'posted' "
                        "ORDER BY id DESC LIMIT 1");
    q.bind(1, *uid);
    if (q.executeStep()) {
      const int64_t id = q.getColumn(0).getInt64();
      out = {{"sale_id", id},
             {"doc_no", text_or_empty(q.getColumn(1))},
             {"total", number_or_zero(q.getColumn(2))},
             {"receipt_url", "/receipt/" + std::to_string(id)}};
    }
  }
  return Response::json_body(out);
}

}  // namespace

void install_screen_routes(Router& r) {
  // Both routes need the OPERATIONS role; editing a sale also needs admin or manager, checked
  // inside pos_page.
  r.get("/pos", pos_page, {role(OPERATIONS)});
  r.get("/pos/last-sale", last_sale, {role(OPERATIONS)});
}

}  // namespace qb::pos
