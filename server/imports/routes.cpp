// The import pages: the purchase import's form, template, upload check with its preview, and the
// confirmation.
#include "access/access.h"
#include "exports/exports.h"
#include "frame/crypto.h"
#include "frame/num.h"
#include "frame/text.h"
#include "imports/imports.h"
#include "imports/tokens.h"
#include "ledger/ledger.h"

namespace qb {

namespace {

using imports::ImportProgress;

// Confirmed purchase-import tokens; past 2000 the set starts again.
imports::ConfirmedTokens& purchase_tokens() {
  // A function-local static, built once on first use and shared by every request in the process,
  // so a token claimed in one request is seen by the next.
  static imports::ConfirmedTokens tokens(2000);
  return tokens;
}

// Longest error list a page shows: with 75 errors the first 60 are listed, error_count stays 75
// and more_errors is true.
constexpr std::size_t kShownErrors = 60;

// Every page of the import goes through this one template; a null result gives the bare upload
// form.
Response import_page(Context& ctx, json result) {
  return ctx.render("purchase_import.html", {{"title", ctx.t("pimp.title")}, {"result", std::move(result)}});
}

Response errors_page(Context& ctx, const std::vector<std::string>& errors) {
  json shown = json::array();
  for (std::size_t i = 0; i < errors.size() && i < kShownErrors; ++i) shown.push_back(errors[i]);
  return import_page(ctx, {{"mode", "errors"},
                           {"is_errors", true},
                           {"errors", shown},
                           {"error_count", errors.size()},
                           {"more_errors", errors.size() > kShownErrors}});
}

// Money text for a number and empty text for anything else, so a null total shows blank instead of
// making get<double> throw.
std::string amount(const json& v) { return v.is_number() ? format_money(v.get<double>()) : ""; }

// The plan as the preview shows it: numbers as text.
json plan_view(const json& plan) {
  json batches = json::array();
  // The plan is read with operator[] and get, so each batch and line must carry the keys used
  // here, with numbers wherever get<double> is called.
  for (const auto& b : plan["batches"]) {
    json lines = json::array();
    for (const auto& l : b["lines"])
      lines.push_back({{"item_name", l["item_name"]},
                       {"warehouse_name", l["warehouse_name"]},
                       {"qty", format_qty(l["qty"].get<double>())},
                       {"unit_cost", number_text(l["unit_cost"].get<double>())},
                       {"line_total", amount(l["line_total_tmt"])}});
    // The fx text appears only for batches not in TMT, paid only when above zero, and notes only
    // when not empty; each is null otherwise.
    const bool foreign = b["currency"] != "TMT";
    batches.push_back({{"supplier_name", b["supplier_name"]},
                       {"doc_date", b["doc_date"]},
                       {"currency", b["currency"]},
                       {"fx", foreign ? json(number_text(b["fx"].get<double>())) : json(nullptr)},
                       {"pay_account_name", b["pay_account_name"]},
                       {"paid", b["paid_tmt"].get<double>() > 0 ? json(amount(b["paid_tmt"])) : json(nullptr)},
                       {"notes", b["notes"].get<std::string>().empty() ? json(nullptr) : b["notes"]},
                       {"total", amount(b["total_tmt"])},
                       {"lines", lines}});
  }
  json prices = json::array();
  for (const auto& p : plan["price_updates"])
    prices.push_back({{"item_name", p["item_name"]}, {"retail", amount(p["retail"])}, {"wholesale", amount(p["wholesale"])}});
  return {{"batches", batches}, {"price_updates", prices}};
}

Response import_form(Context& ctx) { return import_page(ctx, nullptr); }

Response import_template(Context& ctx) {
  Db db = ctx.connect();
  return workbook_response(ctx, imports::purchase_template(db, ctx.lang), "Quobanta_Haryt_almak_shablon.xlsx");
}

Response import_upload(Context& ctx) {
  // Made before the check so it can report progress; finish() runs once the check has returned,
  // whether it found errors or not.
  const ImportProgress progress = ImportProgress::of(ctx);
  std::string bytes;
  // Of several parts named file the last one wins; with none, the check receives empty bytes.
  for (const auto& f : ctx.req.files)
    if (f.field == "file") bytes = f.content;
  Db db = ctx.connect();
  const imports::PurchaseCheck check = imports::check_purchase_upload(db, std::move(bytes), progress);
  progress.finish();
  if (!check.errors.empty()) return errors_page(ctx, check.errors);
  // The token is stored nowhere here; the page carries it to the confirmation, whose first claim
  // records it.
  const std::string token = random_hex(16);
  return import_page(ctx, {{"mode", "preview"},
                           {"is_preview", true},
                           {"plan", plan_view(check.plan)},
                           {"plan_json", check.plan.dump(-1, ' ', false, json::error_handler_t::replace)},
                           {"token", token},
                           {"n_batches", check.plan["batches"].size()},
                           {"n_lines", check.n_lines},
                           {"n_prices", check.n_prices},
                           {"has_prices", check.n_prices > 0}});
}

Response import_confirm(Context& ctx) {
  const ImportProgress progress = ImportProgress::of(ctx);
  // Surrounding whitespace is dropped; an empty token stops here, before any claim.
  const std::string token = trim(ctx.form_or("token"));
  if (token.empty()) return errors_page(ctx, {"Tassyklama belgisi ýok — gaýtadan ýükläň. / Missing confirmation token — upload again."});
  // Claimed before anything is written and given back on any failure: two clicks never post twice,
  // and a failed confirmation can be sent again.
  if (!purchase_tokens().claim(token))
    return errors_page(ctx, {"Bu ýükleme eýýäm tassyklandy (gaýtadan ugradyldy). Haryt alyşlary barlaň. / This import was "
                             "already submitted — check Purchases before retrying."});
  // Its destructor releases the token on every return below unless keep() ran, so both catch
  // branches leave the token free for a retry.
  imports::TokenClaim claim(purchase_tokens(), token);
  imports::PurchaseImportDone done;
  try {
    Db db = ctx.connect();
    // The plan posted is the plan_json sent back by the form, not the upload, and it is posted
    // under the acting user.
    done = imports::post_purchase_plan(db, ctx.db, acting_user_id(ctx), ctx.form_or("plan_json"), progress);
  } catch (const HttpError& e) {
    progress.finish();
    // An HttpError is shown through refusal_text; any other exception shows its what() text
    // between the two languages.
    return errors_page(ctx, {ctx.refusal_text(e)});
  } catch (const std::exception& e) {
    progress.finish();
    return errors_page(ctx, {"Ýükleme şowsuz, hiç zat saklanmady: " + std::string(e.what()) +
                             " / Import failed, nothing saved."});
  }
  // Kept only once posting returned, so a committed import cannot be confirmed again with the same
  // token.
  claim.keep();
  progress.finish();
  json created = json::array();
  // Each created purchase links to its id: id 42 gives /purchases/42.
  for (const auto& c : done.created)
    created.push_back({{"doc_no", c.doc_no}, {"lines", c.lines}, {"href", "/purchases/" + std::to_string(c.id)}});
  return import_page(ctx, {{"mode", "done"}, {"is_done", true}, {"created", created}, {"price_count", done.price_count}});
}

}  // namespace

void install_imports(App& app) {
  Router& r = app.router();
  // The form and the upload share one path, split by method; every route here needs the MANAGEMENT
  // role.
  r.get("/purchases/import", import_form, {role(MANAGEMENT)});
  r.get("/purchases/import/template.xlsx", import_template, {role(MANAGEMENT)});
  r.post("/purchases/import", import_upload, {role(MANAGEMENT)});
  r.post("/purchases/import/confirm", import_confirm, {role(MANAGEMENT)});
  imports::install_import_progress(r);
}

}  // namespace qb
