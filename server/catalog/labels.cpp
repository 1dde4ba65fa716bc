// Printable barcode labels: one item with copies, or one label each for items picked on the list.
// Items without a barcode get their code as barcode first, so the printed label scans at the till.
#include <sqlite3.h>

#include <set>

#include "access/access.h"
#include "catalog/barcode.h"
#include "catalog/items_internal.h"
#include "catalog/routes.h"
#include "frame/input.h"
#include "frame/num.h"
#include "frame/text.h"

namespace qb {

using namespace catalog_detail;

namespace {

constexpr int64_t kMaxCopies = 100;
constexpr std::size_t kMaxSheet = 500;

struct LabelItem {
  int64_t id = 0;
  std::string code, name, barcode;
};

// Gives every listed item without a barcode its code as barcode. When another item already holds
// that value the item stays without one; its label still carries the code.
void backfill_barcodes(Db& db, const std::vector<int64_t>& ids) {
  Tx tx(db);
  SQLite::Statement st(db,
                       "UPDATE item SET barcode = code WHERE id = ? AND (barcode IS NULL OR barcode = '') "
                       "AND code IS NOT NULL AND code <> ''");
  for (int64_t id : ids) {
    st.tryReset();  // after a refused update, reset() would raise that refusal again
    st.bind(1, id);
    try {
      st.exec();
    } catch (const SQLite::Exception& e) {
      if ((e.getErrorCode() & 0xFF) != SQLITE_CONSTRAINT) throw;
    }
  }
  tx.commit();
}

// The existing items among `ids`, by code.
std::vector<LabelItem> label_items(Db& db, const std::vector<int64_t>& ids) {
  json list = json::array();
  for (int64_t id : ids) list.push_back(id);
  SQLite::Statement st(db,
                       "SELECT id, code, name, COALESCE(barcode, '') FROM item "
                       "WHERE id IN (SELECT value FROM json_each(?)) ORDER BY code, id");
  st.bind(1, list.dump());
  std::vector<LabelItem> out;
  while (st.executeStep())
    out.push_back({st.getColumn(0).getInt64(), st.getColumn(1).getString(), st.getColumn(2).getString(),
                   st.getColumn(3).getString()});
  return out;
}

json label(const LabelItem& item, const std::string& shop) {
  const std::string value = item.barcode.empty() ? item.code : item.barcode;
  // Letters Code 128 cannot carry: the bars hold the item code, which the till finds the item by too.
  const bool by_code = !code128_encodable(value) && code128_encodable(item.code);
  return {{"shop", shop},
          {"name", item.name},
          {"code", item.code},
          {"barcode_value", value},
          {"encoded", by_code ? item.code : value},
          {"by_code", by_code},
          {"svg", barcode_svg(by_code ? item.code : value)}};
}

std::string shop_name(Db& db) { return get_setting(db, "shop_name").value_or("Quobanta"); }

Response labels_page(Context& ctx, json labels, bool auto_print, const std::string& back) {
  bool any_by_code = false;
  for (const auto& l : labels) any_by_code = any_by_code || l["by_code"].get<bool>();
  json data = {{"title", ctx.t("bc.title")},
               {"count", std::to_string(labels.size())},
               {"any_by_code", any_by_code},
               {"labels", std::move(labels)},
               {"auto_print", auto_print},
               {"back", back}};
  return ctx.render("barcode_labels.html", std::move(data));
}

bool read_auto_print(const Context& ctx) { return Input::query(ctx).whole("auto_print", 1) != 0; }

// ---- GET /items/{item_id}/barcode ------------------------------------------------------------

Response item_labels(Context& ctx) {
  const int64_t item_id = ctx.path_int("item_id");
  const Input query = Input::query(ctx);
  const int64_t copies = std::clamp<int64_t>(query.whole("copies", 1), 1, kMaxCopies);
  const bool auto_print = read_auto_print(ctx);
  Db db = ctx.connect();
  if (!item_record(db, item_id)) throw ctx.refusal(404, "err.item_not_found");
  backfill_barcodes(db, {item_id});
  const auto items = label_items(db, {item_id});
  if (items.empty()) throw ctx.refusal(404, "err.item_not_found");
  const json one = label(items.front(), shop_name(db));
  json labels = json::array();
  for (int64_t i = 0; i < copies; ++i) labels.push_back(one);
  return labels_page(ctx, std::move(labels), auto_print, "/items/" + std::to_string(item_id));
}

// ---- GET /items/barcodes/print ---------------------------------------------------------------

// The ids of the query: blank and non-integer pieces skipped, first mention kept.
std::vector<int64_t> picked_ids(const Context& ctx) {
  std::vector<int64_t> ids;
  std::set<int64_t> seen;
  for (const auto& piece : split(ctx.query_or("ids"), ',')) {
    const auto id = parse_int(trim(piece));
    if (id && seen.insert(*id).second) ids.push_back(*id);
  }
  return ids;
}

Response sheet_labels(Context& ctx) {
  const std::vector<int64_t> ids = picked_ids(ctx);
  const bool auto_print = read_auto_print(ctx);
  if (ids.empty()) throw ctx.refusal(400, "bc.err_none");
  if (ids.size() > kMaxSheet) throw ctx.refusal(400, "bc.err_too_many");
  Db db = ctx.connect();
  backfill_barcodes(db, ids);
  const std::string shop = shop_name(db);
  json labels = json::array();
  for (const auto& item : label_items(db, ids)) labels.push_back(label(item, shop));
  return labels_page(ctx, std::move(labels), auto_print, "/items");
}

// A refused sheet shows the item list again with the picked items still ticked.
Response sheet_labels_page(Context& ctx) {
  return ctx.form_page(
      "items.html",
      [&] {
        json data = items_page_data(ctx, "");
        std::set<std::string> picked;
        for (int64_t id : picked_ids(ctx)) picked.insert(std::to_string(id));
        for (auto& row : data["rows"]) row["picked"] = picked.count(row["id"].get<std::string>()) > 0;
        return data;
      },
      [&] { return sheet_labels(ctx); });
}

}  // namespace

void install_label_routes(Router& r) {
  r.get("/items/{item_id:int}/barcode", item_labels, {role(MANAGEMENT)});
  r.get("/items/barcodes/print", sheet_labels_page, {role(MANAGEMENT)});
}

}  // namespace qb
