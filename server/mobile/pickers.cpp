// The JSON the phone pages read: the item lookup and the party, account and warehouse pickers.
#include "access/access.h"
#include "frame/columns.h"
#include "frame/text.h"
#include "inventory/inventory.h"
#include "ledger/ledger.h"
#include "mobile/internal.h"

namespace qb::mobile {

namespace {

// The name search returns at most 12 items, and the party picker at most 500 parties.
constexpr int kNameMatches = 12;
constexpr int kPartyLimit = 500;

// Signed in as for the desktop pages, holding the sales or the warehouse section.
json gate(Context& ctx) {
  // Runs sign_in_check first, so its redirects and refusals come before the section refusal. The
  // user is returned so callers can check further sections.
  json user = sign_in_check(ctx);
  if (!holds(user, "sales") && !holds(user, "warehouse")) throw ctx.refusal(403, "err.section_gate");
  return user;
}

// ---- GET /m/api/lookup -----------------------------------------------------------------------

constexpr const char* kItemColumns =
    "SELECT id, code, barcode, name, uom, brand, category, retail_tmt, wholesale_tmt, is_service FROM item ";

// Reads columns in kItemColumns order. Missing prices become 0, missing optional text becomes
// null, and a null is_service counts as false.
json item_payload(SQLite::Statement& q) {
  return {{"id", q.getColumn(0).getInt64()},
          {"code", text_or_empty(q.getColumn(1))},
          {"barcode", text_or_null(q.getColumn(2))},
          {"name", text_or_empty(q.getColumn(3))},
          {"uom", text_or_null(q.getColumn(4))},
          {"brand", text_or_null(q.getColumn(5))},
          {"category", text_or_null(q.getColumn(6))},
          {"retail_tmt", number_or_zero(q.getColumn(7))},
          {"wholesale_tmt", number_or_zero(q.getColumn(8))},
          {"is_service", !q.getColumn(9).isNull() && q.getColumn(9).getInt64() != 0}};
}

// Book quantity per active warehouse (in transit included) and the newest received lot's cost.
void add_stock_figures(Db& db, json& item) {
  // Takes every active warehouse, not only the current store's, in id order. total_qty is their
  // sum, e.g. 5 and 2 give 7.
  const int64_t item_id = item["id"].get<int64_t>();
  std::vector<WarehouseRef> warehouses;
  {
    SQLite::Statement q(db, "SELECT id, code, name FROM warehouse WHERE active = 1 ORDER BY id");
    while (q.executeStep())
      warehouses.push_back({q.getColumn(0).getInt64(), text_or_empty(q.getColumn(1)), text_or_empty(q.getColumn(2))});
  }
  json per = json::array();
  double total = 0;
  for (const auto& w : warehouses) {
    const double qty = item_book_qty(db, item_id, w.id);
    total += qty;
    per.push_back({{"warehouse_code", w.code}, {"warehouse_name", w.name}, {"qty", qty}});
  }
  item["stock_by_warehouse"] = std::move(per);
  item["total_qty"] = total;
  // These keys are set to null first, so an item with no received lot still carries them.
  item["last_cost_tmt"] = nullptr;
  item["last_cost_date"] = nullptr;
  // Picks the newest lot by received_at, and on equal times the higher id. Lots with nothing
  // received are skipped.
  SQLite::Statement q(db,
                      "SELECT unit_cost_tmt, received_at FROM lot WHERE item_id = ? AND qty_received > 0 "
                      "ORDER BY received_at DESC, id DESC LIMIT 1");
  q.bind(1, item_id);
  if (q.executeStep()) {
    item["last_cost_tmt"] = number_or_zero(q.getColumn(0));
    item["last_cost_date"] = text_or_null(q.getColumn(1));
  }
}

std::optional<json> exact_item(Db& db, const char* column, const std::string& value) {
  // The column name is joined into the SQL text while the value is bound, so callers pass only
  // fixed column names. When several active items match, the lowest id wins.
  SQLite::Statement q(db, std::string(kItemColumns) + "WHERE " + column + " = ? AND active = 1 ORDER BY id LIMIT 1");
  q.bind(1, value);
  if (!q.executeStep()) return std::nullopt;
  json item = item_payload(q);
  // Only an exact match gets the stock figures; items found by the name search carry none.
  add_stock_figures(db, item);
  return item;
}

Response lookup(Context& ctx) {
  gate(ctx);
  const std::string q = trim(ctx.query_or("q"));
  json items = json::array();
  // An empty or blank query answers {"items": []} without opening the database.
  if (!q.empty()) {
    Db db = ctx.connect();
    // A scanned barcode wins over an item whose code happens to read the same.
    std::optional<json> exact = exact_item(db, "barcode", q);
    if (!exact) exact = exact_item(db, "code", q);
    if (exact) {
      items.push_back(std::move(*exact));
    } else {
      // Matches the folded query as a substring of the name, code or brand, with a missing brand
      // read as empty. Results are ordered by name and then id, up to kNameMatches.
      SQLite::Statement s(db, std::string(kItemColumns) +
                                  "WHERE active = 1 AND (instr(fold_case(name), :q) > 0 OR instr(fold_case(code), :q) > 0 "
                                  "OR instr(fold_case(COALESCE(brand, '')), :q) > 0) ORDER BY name, id LIMIT :lim");
      // Both sides go through fold_case, so the match ignores case the way fold_case defines it.
      s.bind(":q", fold_case(q));
      s.bind(":lim", kNameMatches);
      while (s.executeStep()) items.push_back(item_payload(s));
    }
  }
  return Response::json_body({{"items", std::move(items)}});
}

// ---- Pickers ---------------------------------------------------------------------------------

Response parties(Context& ctx) {
  const json user = gate(ctx);
  // The type defaults to "C". Any type other than C, S or B yields an empty list.
  const std::string type = ctx.query_or("type", "C");
  json out = json::array();
  if (type == "C" || type == "S" || type == "B") {
    // Only holders of the parties section see balance_tmt; for everyone else the key is left out
    // rather than set to null.
    const bool balances = holds(user, "parties");
    Db db = ctx.connect();
    // Type "S" returns suppliers and B parties, and type "B" returns only B. The inner join drops
    // any party missing from v_party_balance, and a null active counts as active.
    SQLite::Statement q(db,
                        "SELECT p.id, p.code, p.name, p.phone, b.balance_tmt FROM party p "
                        "JOIN v_party_balance b ON b.id = p.id "
                        "WHERE COALESCE(p.active, 1) = 1 AND p.type IN (?1, 'B') ORDER BY p.name, p.id LIMIT ?2");
    q.bind(1, type);
    q.bind(2, kPartyLimit);
    while (q.executeStep()) {
      json p = {{"id", q.getColumn(0).getInt64()},
                {"code", text_or_empty(q.getColumn(1))},
                {"name", text_or_empty(q.getColumn(2))},
                {"phone", text_or_null(q.getColumn(3))}};
      if (balances) p["balance_tmt"] = number_or_zero(q.getColumn(4));
      out.push_back(std::move(p));
    }
  }
  return Response::json_body({{"parties", std::move(out)}});
}

Response accounts(Context& ctx) {
  const json user = gate(ctx);
  Db db = ctx.connect();
  json list = accounts_for_picker_json(db);
  // Without the money section, each account loses its balance_tmt key.
  if (!holds(user, "money"))
    for (auto& a : list) a.erase("balance_tmt");
  return Response::json_body({{"accounts", std::move(list)}});
}

Response warehouses(Context& ctx) {
  gate(ctx);
  Db db = ctx.connect();
  json out = json::array();
  SQLite::Statement q(db, "SELECT id, code, name FROM warehouse WHERE active = 1 ORDER BY id");
  while (q.executeStep())
    out.push_back({{"id", q.getColumn(0).getInt64()},
                   {"code", text_or_empty(q.getColumn(1))},
                   {"name", text_or_empty(q.getColumn(2))}});
  return Response::json_body({{"warehouses", std::move(out)}});
}

}  // namespace

// None of the four routes carries a guard; each handler calls gate itself.
void install_pickers(Router& r) {
  r.get("/m/api/lookup", lookup);
  r.get("/m/api/parties", parties);
  r.get("/m/api/accounts", accounts);
  r.get("/m/api/warehouses", warehouses);
}

}  // namespace qb::mobile
