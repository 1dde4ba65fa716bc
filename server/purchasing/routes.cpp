// Purchase pages: the list, the receive/edit screen, saving (JSON), the detail page and voiding.
#include <algorithm>
#include <cmath>

#include "access/access.h"
#include "catalog/catalog.h"
#include "frame/columns.h"
#include "frame/num.h"
#include "frame/text.h"
#include "i18n/i18n.h"
#include "ledger/documents.h"
#include "ledger/ledger.h"
#include "money/money.h"
#include "purchasing/internal.h"
#include "purchasing/purchasing.h"
#include "store/store.h"

namespace qb::purchasing {

namespace {

constexpr int kListLimit = 200;

bool can_post(const Context& ctx) {
  const json* u = ctx.user();
  if (!u) return false;
  const std::string role = u->value("role", "");
  return std::find(MANAGEMENT.begin(), MANAGEMENT.end(), role) != MANAGEMENT.end();
}

Db connect_purchasing(Context& ctx) {
  Db db = ctx.connect();
  ensure_integration_schema(db);
  return db;
}

// ---- JSON body fields ------------------------------------------------------------------------

bool blank(const json& v) {
  return v.is_null() || (v.is_string() && trim(v.get<std::string>()).empty());
}

// A number sent as a JSON number or as text; none when absent or blank.
std::optional<double> number_field(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || blank(*it)) return std::nullopt;
  if (it->is_number()) {
    const double v = it->get<double>();
    if (std::isfinite(v)) return v;
  } else if (it->is_string()) {
    if (auto v = parse_number(trim(it->get<std::string>()))) return v;
  }
  throw HttpError(400, std::string(key) + " must be a number");
}

// A row id sent as a whole JSON number or as text; none when absent, blank or 0.
std::optional<int64_t> id_field(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || blank(*it)) return std::nullopt;
  std::optional<int64_t> v;
  if (it->is_number_integer()) {
    v = it->get<int64_t>();
  } else if (it->is_number_float()) {
    const double d = it->get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15) v = static_cast<int64_t>(d);
  } else if (it->is_string()) {
    if (auto n = parse_int(trim(it->get<std::string>()))) v = *n;
  }
  if (!v) throw HttpError(400, std::string(key) + " must be a whole number");
  if (*v == 0) return std::nullopt;
  return v;
}

std::string text_field(const json& obj, const char* key, std::string fallback = "") {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return fallback;
  if (!it->is_string()) throw HttpError(400, std::string(key) + " must be text");
  return it->get<std::string>();
}

// ---- GET /purchases --------------------------------------------------------------------------

Response purchases_page(Context& ctx) {
  Db db = connect_purchasing(ctx);
  return ctx.render("purchases.html", {{"title", ctx.t("purch.title")},
                                       {"rows", purchase_list_view(db, kListLimit)},
                                       {"can_post", can_post(ctx)},
                                       {"primary", currency_config(db).primary}});
}

// ---- GET /purchases/new ----------------------------------------------------------------------

Response purchase_new(Context& ctx) {
  const std::string edit_text = trim(ctx.query_or("edit_purchase", "0"));
  auto edit_id = parse_int(edit_text.empty() ? "0" : edit_text);
  if (!edit_id) throw HttpError(400, "edit_purchase must be a whole number");

  Db db = connect_purchasing(ctx);
  json edit_data = nullptr;
  int64_t keep_supplier = 0;
  if (*edit_id != 0) {
    edit_data = purchase_edit_data(db, *edit_id);
    keep_supplier = edit_data["supplier_id"].get<int64_t>();
  }
  const CurrencyConfig cfg = currency_config(db);
  const bool editing = !edit_data.is_null();
  return ctx.render("purchase_new.html",
                    {{"title", editing ? edit_data["doc_no"].get<std::string>() : ctx.t("purch.new")},
                     {"suppliers", supplier_choices(db, keep_supplier)},
                     {"warehouses", receiving_warehouses(db)},
                     {"accounts", account_choices(db)},
                     {"uoms", uom_choices(db)},
                     {"edit_data", edit_data},
                     {"editing", editing},
                     {"edit_json", editing ? edit_data.dump(-1, ' ', false, json::error_handler_t::replace) : ""},
                     {"can_post", can_post(ctx)},
                     {"primary", cfg.primary},
                     {"secondary", cfg.secondary ? json(*cfg.secondary) : json(nullptr)},
                     {"fx_today", number_text(secondary_rate(db))},
                     {"today", today_date()}});
}

// ---- POST /purchases/save --------------------------------------------------------------------

struct SaveRequest {
  PurchaseInput purchase;
  std::vector<PriceUpdate> prices;
  std::optional<int64_t> replace_id;
};

SaveRequest read_save_request(const json& body) {
  if (!body.is_object()) throw HttpError(400, "Request body must be a JSON object");
  auto lines_it = body.find("lines");
  if (lines_it == body.end() || !lines_it->is_array() || lines_it->empty()) throw HttpError(400, "No lines");

  SaveRequest out;
  PurchaseInput& in = out.purchase;
  auto supplier = id_field(body, "supplier_id");
  if (!supplier) throw HttpError(400, "Üpjün edijini saýlaň / pick a supplier.");
  in.supplier_id = *supplier;
  const std::string date = trim(text_field(body, "doc_date"));
  if (date.empty()) {
    in.doc_date = today_date();
  } else {
    auto d = parse_date(date);
    if (!d) throw HttpError(400, "doc_date must be a date YYYY-MM-DD");
    in.doc_date = *d;
  }
  in.currency = trim(text_field(body, "currency", "TMT"));
  if (in.currency.empty()) in.currency = "TMT";
  in.fx_rate = number_field(body, "fx_rate").value_or(1.0);
  in.paid_tmt = number_field(body, "paid_tmt").value_or(0.0);
  in.pay_account_id = id_field(body, "pay_account_id");
  in.notes = text_field(body, "notes");
  for (const auto& line : *lines_it) {
    if (!line.is_object()) throw HttpError(400, "Each line must be an object");
    auto item = id_field(line, "item_id");
    if (!item) throw HttpError(400, "Each line needs an item_id");
    auto wh = id_field(line, "warehouse_id");
    if (!wh) throw HttpError(400, "Each line needs a warehouse_id");
    auto qty = number_field(line, "qty");
    if (!qty) throw HttpError(400, "Mukdar 0-dan uly bolmaly / quantity must be > 0.");
    in.lines.push_back({.item_id = *item, .warehouse_id = *wh, .qty = *qty,
                        .unit_cost = number_field(line, "unit_cost").value_or(0.0)});
    PriceUpdate price{.item_id = *item, .retail = number_field(line, "retail"),
                      .wholesale = number_field(line, "wholesale")};
    if (price.retail || price.wholesale) out.prices.push_back(price);
  }
  out.replace_id = id_field(body, "replace_purchase_id");
  return out;
}

Response purchase_save(Context& ctx) {
  const SaveRequest req = read_save_request(ctx.body_json());
  const auto user = acting_user_id(ctx);
  Db db = connect_purchasing(ctx);
  const PurchaseCreated made = run_posting(db, [&] {
    // The old purchase goes first, so its payment no longer weighs on the account.
    if (req.replace_id) delete_purchase_in_tx(db, ctx.db, *req.replace_id, user, "replace");
    PurchaseCreated created = create_purchase_in_tx(db, ctx.db, user, req.purchase);
    for (const auto& p : req.prices)
      if ((p.retail && *p.retail < 0) || (p.wholesale && *p.wholesale < 0))
        throw HttpError(400, "Sell price cannot be negative");
    apply_item_price_updates(db, req.prices, user, "purchase");
    return created;
  });
  ctx.flash(ctx.t("flash.purchase_saved"));
  return Response::json_body({{"purchase_id", made.id}, {"doc_no", made.doc_no}});
}

// ---- GET /purchases/{pid} --------------------------------------------------------------------

Response purchase_detail(Context& ctx) {
  const int64_t id = ctx.path_int("pid");
  Db db = connect_purchasing(ctx);
  const PurchaseHeader h = purchase_header_view(db, id);
  bool untouched = true;
  json lines = purchase_lines_view(db, id, untouched);
  const CurrencyConfig cfg = currency_config(db);
  return ctx.render("purchase_detail.html",
                    {{"title", h.view["doc_no"]},
                     {"p", h.view},
                     {"lines", lines},
                     {"payments", supplier_payments_since(db, ctx, h.supplier_id, h.doc_date)},
                     {"gl_entries", document_gl_rows(db, ctx.lang, "purchase", id)},
                     {"outstanding", format_money(h.total - h.paid)},
                     {"has_outstanding", h.total - h.paid > EPS_MONEY},
                     {"shop", document_shop_header(db)},
                     {"can_change", h.status == "posted" && untouched && can_post(ctx)},
                     {"primary", cfg.primary},
                     {"secondary", cfg.secondary ? json(*cfg.secondary) : json(nullptr)}});
}

// ---- POST /purchases/{pid}/delete ------------------------------------------------------------

Response purchase_delete(Context& ctx) {
  const int64_t id = ctx.path_int("pid");
  Db db = connect_purchasing(ctx);
  run_posting(db, [&] { delete_purchase_in_tx(db, ctx.db, id, acting_user_id(ctx), "delete"); });
  ctx.flash(ctx.t("flash.purchase_deleted"));
  return Response::redirect("/purchases");
}

}  // namespace

void install_purchase_routes(Router& r) {
  r.get("/purchases", purchases_page, {role(OPERATIONS)});
  r.get("/purchases/new", purchase_new, {role(OPERATIONS)});
  r.post("/purchases/save", purchase_save, {role(MANAGEMENT)});
  r.get("/purchases/{pid:int}", purchase_detail, {signed_in(), sections({"warehouse"})});
  r.post("/purchases/{pid:int}/delete", purchase_delete, {role(MANAGEMENT)});
}

}  // namespace qb::purchasing
