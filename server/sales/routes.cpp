// Routes of sales: the till's posting (JSON) and voiding a sale from its customer's page.
#include <cmath>

#include "access/access.h"
#include "frame/num.h"
#include "frame/text.h"
#include "ledger/ledger.h"
#include "sales/sales.h"
#include "store/store.h"

namespace qb {

namespace {

// A whole number from JSON: a number without a fraction, or its text.
std::optional<int64_t> json_int(const json& v, const std::string& what) {
  if (v.is_null()) return std::nullopt;
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15) return static_cast<int64_t>(d);
  } else if (v.is_string()) {
    const std::string text = trim(v.get<std::string>());
    if (text.empty()) return std::nullopt;
    if (auto n = parse_int(text)) return static_cast<int64_t>(*n);
  }
  throw HttpError(400, what + " must be a whole number");
}

std::optional<double> json_number(const json& v, const std::string& what) {
  if (v.is_null()) return std::nullopt;
  if (v.is_number()) {
    const double d = v.get<double>();
    if (std::isfinite(d)) return d;
  } else if (v.is_string()) {
    const std::string text = trim(v.get<std::string>());
    if (text.empty()) return std::nullopt;
    if (auto n = parse_number(text)) return *n;
  }
  throw HttpError(400, what + " must be a number");
}

const json& field(const json& obj, const char* key) {
  static const json none;
  auto it = obj.find(key);
  return it == obj.end() ? none : *it;
}

int64_t required_int(const json& obj, const char* key, const std::string& what) {
  auto v = json_int(field(obj, key), what);
  if (!v) throw HttpError(400, what + " is required");
  return *v;
}

double required_number(const json& obj, const char* key, const std::string& what) {
  auto v = json_number(field(obj, key), what);
  if (!v) throw HttpError(400, what + " is required");
  return *v;
}

std::string text_field(const json& obj, const char* key, const std::string& what) {
  const json& v = field(obj, key);
  if (v.is_null()) return "";
  if (!v.is_string()) throw HttpError(400, what + " must be text");
  return v.get<std::string>();
}

bool may_edit_sales(const Context& ctx) {
  const json* u = ctx.user();
  const std::string r = u ? u->value("role", "") : "";
  return r == "admin" || r == "manager";
}

Response pos_sale(Context& ctx) {
  const json& body = ctx.body_json();
  if (!body.is_object()) throw HttpError(400, "Request body must be a JSON object");
  const json& lines = field(body, "lines");
  if (!lines.is_null() && !lines.is_array()) throw HttpError(400, "lines must be a list");
  if (lines.is_null() || lines.empty()) throw HttpError(400, "No items in cart");

  SaleInput in;
  if (auto replace = json_int(field(body, "replace_sale_id"), "replace_sale_id"); replace && *replace != 0) {
    if (!may_edit_sales(ctx)) throw HttpError(403, "Editing sales requires manager or admin");
    in.replace_sale_id = *replace;
  }
  in.user_id = acting_user_id(ctx);
  in.customer_id = required_int(body, "customer_id", "customer_id");
  in.default_wh_id = required_int(body, "warehouse_id", "warehouse_id");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const json& l = lines[i];
    const std::string at = "Line " + std::to_string(i + 1) + ": ";
    if (!l.is_object()) throw HttpError(400, at + "must be an object");
    SaleLineInput line;
    line.item_id = required_int(l, "item_id", at + "item_id");
    line.qty = required_number(l, "qty", at + "qty");
    line.unit_price = required_number(l, "unit_price", at + "unit_price");
    line.discount = json_number(field(l, "discount"), at + "discount").value_or(0.0);
    line.warehouse_id = json_int(field(l, "warehouse_id"), at + "warehouse_id");
    in.lines.push_back(line);
  }
  const json& payments = field(body, "payments");
  if (!payments.is_null() && !payments.is_array()) throw HttpError(400, "payments must be a list");
  if (payments.is_array()) {
    for (std::size_t i = 0; i < payments.size(); ++i) {
      const json& p = payments[i];
      const std::string at = "Payment " + std::to_string(i + 1) + ": ";
      if (!p.is_object()) throw HttpError(400, at + "must be an object");
      TenderInput t;
      t.method = text_field(p, "method", at + "method");
      t.amount = json_number(field(p, "amount"), at + "amount").value_or(0.0);
      t.account_id = json_int(field(p, "account_id"), at + "account_id");
      in.payments.push_back(t);
    }
  }
  in.discount_total = json_number(field(body, "discount_total"), "discount_total").value_or(0.0);
  in.notes = text_field(body, "notes", "notes");
  // The till sells from the signed-in user's store, whose id the sign-in check made current.
  in.till = TillRule{ctx.db.current_store};

  const SaleCreated made = create_sale_tx(ctx.app.config(), ctx.db, in);
  return Response::json_body(
      {{"sale_id", made.id}, {"doc_no", made.doc_no}, {"receipt_url", "/receipt/" + std::to_string(made.id)}});
}

Response sale_delete(Context& ctx) {
  const int64_t sid = ctx.path_int("sid");
  Db db = ctx.connect();
  ensure_integration_schema(db);
  const SaleRow s = run_posting(db, [&] { return delete_sale_in_tx(db, ctx.db, sid, acting_user_id(ctx), "delete"); });
  ctx.flash(ctx.t("flash.sale_deleted"));
  return Response::redirect("/parties/" + std::to_string(s.customer_id));
}

}  // namespace

void install_sales(App& app) {
  Router& r = app.router();
  r.post("/pos/sale", pos_sale, {role(OPERATIONS)});
  r.post("/sales/{sid:int}/delete", sale_delete, {role(MANAGEMENT)});
}

}  // namespace qb
