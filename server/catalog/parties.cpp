// Customers and suppliers: the two lists, the party page, create (with an opening balance),
// quick-create, save, deactivate, reactivate and delete. The statements behind them are in party_views.cpp.
#include "frame/input.h"
#include "access/access.h"
#include "catalog/catalog.h"
#include "catalog/parties_internal.h"
#include "catalog/routes.h"
#include "frame/num.h"
#include "frame/text.h"
#include "ledger/ledger.h"

namespace qb {

using namespace catalog_detail;

namespace {

// Only "S" maps to the supplier list; "C", "B" and anything else go to /customers, so a party of
// both kinds returns to the customer list.
const char* list_for(const std::string& type) { return type == "S" ? "/suppliers" : "/customers"; }

// Exact, case-sensitive match on the three letters; "c" fails, which is why quick-create
// upper-cases its input first.
bool valid_type(const std::string& t) { return t == "C" || t == "S" || t == "B"; }

// Only bytes a to z change, so UTF-8 multibyte text passes through untouched.
std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The party type as people read it: customer, supplier, or both.
std::string type_label(const Context& ctx, const std::string& type) {
  // An unknown type is shown as stored instead of building a message key from it; "S" would give
  // the key "cimp.type_s".
  if (!valid_type(type)) return type;
  return ctx.t("cimp.type_" + lower(type));
}

// ---- GET /customers, GET /suppliers ----------------------------------------------------------

// The new-party form's inputs: `values` by field name, the type as one flag per choice.
json new_party_fields(const std::string& type, json values) {
  // For a valid type exactly one flag is true; a type outside C, S and B leaves all three false,
  // so no choice is preselected.
  values["type_c"] = type == "C";
  values["type_s"] = type == "S";
  values["type_b"] = type == "B";
  return values;
}

// The customers flag picks "C" or "S", and party_rows also brings parties of type "B" into either
// list. Inactive parties appear only when the query's inactive value is nonzero.
json party_list(Context& ctx, bool customers) {
  const std::string q = trim(ctx.query_or("q"));
  const bool show_inactive = Input::query(ctx).whole("inactive", 0) != 0;
  Db db = ctx.connect();
  json rows = party_rows(db, customers ? "C" : "S", q, show_inactive);
  for (auto& row : rows) row["type_label"] = type_label(ctx, row.value("type", ""));
  return {{"title", ctx.t(customers ? "parties.customers_title" : "parties.suppliers_title")},
          {"rows", rows},
          {"kind", customers ? "customers" : "suppliers"},
          {"is_customers", customers},
          {"default_type", customers ? "C" : "S"},
          {"q", q},
          {"show_inactive", show_inactive},
          {"new_party", new_party_fields(customers ? "C" : "S", {{"credit_limit_tmt", "0"}, {"opening_balance_date", today_date()}})},
          {"can_edit", is_manager(ctx)}};
}

Response customers_page(Context& ctx) { return ctx.render("parties.html", party_list(ctx, true)); }
Response suppliers_page(Context& ctx) { return ctx.render("parties.html", party_list(ctx, false)); }

// ---- Creating a party ------------------------------------------------------------------------

// The opening date: blank means today; anything else must be a real date.
std::string opening_date_of(const Context& ctx, std::string_view typed) {
  const std::string t = trim(typed);
  // Blank or all-space input becomes today's date.
  if (t.empty()) return today_date();
  auto d = parse_date(t);
  // Text that parse_date rejects is refused with 400; otherwise the parsed value is returned, not
  // the raw text.
  if (!d) throw ctx.refusal(400, "err.opening_date");
  return *d;
}

// Checks type, then name, then reads the rest. An empty code stays empty for create_party to fill;
// blank phone, address and tax id become null; credit limit and opening default to 0. The date is
// checked before a connection is opened.
Response party_create_form(Context& ctx) {
  NewParty p;
  p.type = ctx.form_or("type");
  if (!valid_type(p.type)) throw HttpError(400, "type must be C,S,B");
  p.name = trim(ctx.form_or("name"));
  if (p.name.empty()) throw ctx.refusal(400, "err.name_required");
  p.code = trim(ctx.form_or("code"));
  p.phone = blank_null(ctx.form_or("phone"));
  p.address = blank_null(ctx.form_or("address"));
  p.tax_id = blank_null(ctx.form_or("tax_id"));
  const Input form = Input::form(ctx);
  p.credit_limit = form.number("credit_limit_tmt", 0.0);
  p.opening = form.number("opening_balance_tmt", 0.0);
  p.opening_date = opening_date_of(ctx, ctx.form_or("opening_balance_date"));
  Db db = ctx.connect();
  // false marks a form create: create_party audits it only when an opening balance is recorded.
  create_party(ctx, db, p, false);
  return Response::redirect(list_for(p.type));
}

// A refused new party: the list it was added from, the form open with what was typed.
Response party_create(Context& ctx) {
  // Rebuilds the list the form came from ("S" suppliers, anything else customers) and echoes every
  // field as typed, untrimmed, with q cleared.
  auto refused = [&] {
    const std::string type = ctx.form_or("type");
    json data = party_list(ctx, type != "S");
    json values = json::object();
    for (const char* f : {"name", "code", "phone", "address", "tax_id", "credit_limit_tmt", "opening_balance_tmt",
                          "opening_balance_date"})
      values[f] = ctx.form_or(f);
    data["new_party"] = new_party_fields(type, values);
    data["q"] = "";
    return data;
  };
  return ctx.form_page("parties.html", refused, [&] { return party_create_form(ctx); });
}

// The JSON-body variant: the type is upper-cased so "c" is accepted, the name is not trimmed,
// failures are plain HttpErrors, and tax_id is never read, so it stays empty.
Response party_quick_create(Context& ctx) {
  const Input body = Input::body(ctx);
  NewParty p;
  p.type = upper_ascii(body.text("type"));
  if (!valid_type(p.type)) throw HttpError(400, "type must be C, S or B");
  p.name = body.text("name");
  if (p.name.empty()) throw HttpError(400, "name required");
  p.code = body.text("code");
  p.phone = body.optional_text("phone");
  p.address = body.optional_text("address");
  p.credit_limit = body.number("credit_limit_tmt", 0.0);
  p.opening = body.number("opening_balance_tmt", 0.0);
  p.opening_date = opening_date_of(ctx, body.text("opening_balance_date"));
  Db db = ctx.connect();
  const int64_t id = create_party(ctx, db, p, true);
  // p.code now holds the code create_party assigned when the body sent none.
  return Response::json_body({{"id", id}, {"code", p.code}, {"type", p.type}, {"name", p.name}});
}

// ---- GET /parties/{pid} ----------------------------------------------------------------------

json party_page(Context& ctx, Db& db, int64_t pid) {
  auto p = party_record(db, pid);
  if (!p) throw ctx.refusal(404, "err.party_not_found");
  const std::string type = (*p)["type"].get<std::string>();
  // C and B buy from us, so they get sales; S and B supply us, so they get purchases; the other
  // list is not queried.
  const bool buys = type == "C" || type == "B", supplies = type == "S" || type == "B";
  // Positive means the party owes us, negative that we owe it; within half of EPS_MONEY of zero
  // neither flag is set.
  const double balance = party_balance(db, pid);
  return {{"title", (*p)["name"]},
          {"p", *p},
          {"edit", *p},
          {"ledger", party_ledger_rows(db, ctx, pid)},
          {"balance", format_money(balance)},
          {"owes_us", balance > EPS_MONEY / 2},
          {"we_owe", balance < -EPS_MONEY / 2},
          {"purchases", supplies ? party_purchases(db, pid) : json::array()},
          {"sales", buys ? party_sales(db, pid) : json::array()},
          {"show_purchases", supplies},
          {"show_sales", buys},
          {"list_href", list_for(type)},
          {"can_edit", is_manager(ctx)}};
}

Response party_view(Context& ctx) {
  Db db = ctx.connect();
  return ctx.render("party_detail.html", party_page(ctx, db, ctx.path_int("pid")));
}

// ---- POST /parties/{pid}/save, deactivate, reactivate, delete --------------------------------

Response party_save_form(Context& ctx) {
  // Name is checked before type here, and code and tax id cannot be changed; a blank credit limit
  // becomes 0.
  const int64_t pid = ctx.path_int("pid");
  PartyEdit e;
  e.name = trim(ctx.form_or("name"));
  if (e.name.empty()) throw ctx.refusal(400, "err.name_required");
  e.type = ctx.form_or("type");
  if (!valid_type(e.type)) throw HttpError(400, "type must be C, S or B");
  e.phone = blank_null(ctx.form_or("phone"));
  e.address = blank_null(ctx.form_or("address"));
  e.credit_limit = Input::form(ctx).number("credit_limit_tmt", 0.0);
  Db db = ctx.connect();
  update_party(ctx, db, pid, e);
  ctx.flash(ctx.t("flash.party_saved"));
  // Redirect after the write, so a reload fetches the page instead of posting again.
  return Response::redirect("/parties/" + std::to_string(pid));
}

// A refused save: the party's page with the edit form as it was typed.
Response party_save(Context& ctx) {
  // Loads the stored page so ledger, balance and documents stay as saved, then overwrites only the
  // edit form with what was typed; credit_limit_value is the field the form reads.
  auto refused = [&] {
    Db db = ctx.connect();
    json data = party_page(ctx, db, ctx.path_int("pid"));
    json& edit = data["edit"];
    const std::string type = ctx.form_or("type");
    for (const char* f : {"name", "phone", "address"}) edit[f] = ctx.form_or(f);
    edit["credit_limit_value"] = ctx.form_or("credit_limit_tmt");
    edit["type_c"] = type == "C";
    edit["type_s"] = type == "S";
    edit["type_b"] = type == "B";
    return data;
  };
  return ctx.form_page("party_detail.html", refused, [&] { return party_save_form(ctx); });
}

Response set_active(Context& ctx, bool active) {
  const int64_t pid = ctx.path_int("pid");
  Db db = ctx.connect();
  set_party_active(ctx, db, pid, active);
  ctx.flash(ctx.t(active ? "flash.reactivated" : "flash.deactivated"));
  return Response::redirect("/parties/" + std::to_string(pid));
}

Response party_deactivate(Context& ctx) { return set_active(ctx, false); }
Response party_reactivate(Context& ctx) { return set_active(ctx, true); }

Response party_delete(Context& ctx) {
  Db db = ctx.connect();
  // delete_party returns the type read before the row was removed, the only way left to choose the
  // list to return to.
  const std::string type = delete_party(ctx, db, ctx.path_int("pid"));
  ctx.flash(ctx.t("flash.party_deleted"));
  return Response::redirect(list_for(type));
}

}  // namespace

// Lists and party pages need only a signed-in user; each form write needs MANAGEMENT, while the
// JSON quick-create is gated by OPERATIONS and the sections listed.
void install_party_routes(Router& r) {
  r.get("/customers", customers_page, {signed_in()});
  r.get("/suppliers", suppliers_page, {signed_in()});
  r.post("/parties/new", party_create, {role(MANAGEMENT)});
  r.post("/api/parties/create", party_quick_create, {role(OPERATIONS), sections({"sales", "parties"})});
  r.get("/parties/{pid:int}", party_view, {signed_in()});
  r.post("/parties/{pid:int}/save", party_save, {role(MANAGEMENT)});
  r.post("/parties/{pid:int}/deactivate", party_deactivate, {role(MANAGEMENT)});
  r.post("/parties/{pid:int}/reactivate", party_reactivate, {role(MANAGEMENT)});
  r.post("/parties/{pid:int}/delete", party_delete, {role(MANAGEMENT)});
}

}  // namespace qb
