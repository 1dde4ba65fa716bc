// The opening-data pages: opening stock and contacts (form, template, upload with its preview,
// confirmation) and the bulk migration workbook.
#include "access/access.h"
#include "exports/exports.h"
#include "frame/num.h"
#include "frame/text.h"
#include "imports/opening.h"
#include "imports/tokens.h"
#include "ledger/ledger.h"

namespace qb {

namespace {

using imports::ImportProgress;

// Tokens issued with each preview, one book per import; a confirmation claims its token and gives it
// back when it fails.
imports::IssuedTokens& opening_tokens() {
  static imports::IssuedTokens tokens;
  return tokens;
}
imports::IssuedTokens& contacts_tokens() {
  static imports::IssuedTokens tokens;
  return tokens;
}

std::string uploaded(Context& ctx) {
  for (const auto& f : ctx.req.files)
    if (f.field == "file") return f.content;
  return {};
}

std::string plain(Context& ctx, std::string_view key, const json& values = json::object()) {
  return ctx.app.translator().translate_plain(key, ctx.lang, &values);
}

// ---- Opening stock --------------------------------------------------------------------------------

// `cutover`: the as-of date the form shows (what was typed, after a refused upload).
Response opening_page(Context& ctx, json result, const std::string& cutover = today_date()) {
  // A null result, as opening_form passes, renders the bare form; otherwise the "mode" key of the
  // result picks the errors, preview or done part of the page. The as-of date goes into the
  // "today" field.
  return ctx.render("opening_import.html",
                    {{"title", ctx.t("oimp.title")}, {"today", cutover}, {"result", std::move(result)}});
}

// Errors from an upload keep the date that was typed, so the form comes back with it. Errors from
// a confirmation pass no date, so the form falls back to today.
Response opening_errors(Context& ctx, const std::vector<std::string>& errors, const std::string& cutover = today_date()) {
  return opening_page(ctx, {{"mode", "errors"}, {"is_errors", true}, {"errors", errors}}, cutover);
}

// Starts with no result, so the page shows only the empty form.
Response opening_form(Context& ctx) { return opening_page(ctx, nullptr); }

Response opening_template(Context& ctx) {
  // The template lists the live warehouses, so it needs a database connection. The contacts
  // template needs none.
  Db db = ctx.connect();
  return workbook_response(ctx, imports::opening_template(db, ctx.lang), "Quobanta_Opening_Inventory_template.xlsx");
}

Response opening_upload(Context& ctx) {
  const ImportProgress progress = ImportProgress::of(ctx);
  // The date is trimmed and cut to its first ten characters before parsing, so any trailing text
  // after the date is dropped. A blank field means today.
  std::string cutover = trim(ctx.form_or("cutover")).substr(0, 10);
  if (cutover.empty()) cutover = today_date();
  // The as-of date is checked like every date typed: a date it is not goes back with the form.
  if (auto d = parse_date(cutover)) cutover = *d;
  else {
    // Every return path calls progress.finish(), including this early refusal before anything was
    // read.
    progress.finish();
    return opening_errors(ctx, {plain(ctx, "oimp.err.cutover")}, cutover);
  }
  Db db = ctx.connect();
  // The check writes nothing. A check that is not ok returns only its errors. A check that is ok
  // can still carry row errors, which are shown beside the preview through has_errors.
  const imports::OpeningCheck check = imports::check_opening_upload(db, uploaded(ctx), cutover, ctx.lang, progress);
  progress.finish();
  if (!check.ok()) return opening_errors(ctx, check.errors, cutover);
  json rows = json::array();
  // Plan rows are reshaped for display only. A null barcode becomes an empty string, and numbers
  // are formatted. is_new is true when no existing item matched. The raw plan goes to the page
  // separately as plan_json.
  for (const auto& r : check.plan["rows"])
    rows.push_back({{"row", r["row"]},
                    {"name", r["name"]},
                    {"barcode", r["barcode"].is_null() ? "" : r["barcode"].get<std::string>()},
                    {"uom", r["uom"]},
                    {"qty", format_qty(r["qty"].get<double>())},
                    {"unit_cost", format_money(r["unit_cost"].get<double>())},
                    {"value", format_money(r["value"].get<double>())},
                    {"wh_name", r["wh_name"]},
                    {"is_new", r["existing_id"].is_null()}});
  // The total is formatted once, and the same text is used in the total field and in the summary
  // sentence.
  const std::string total = format_money(check.total);
  // A token is issued only when a preview is shown. plan_json is dumped with the replace error
  // handler, so cell text that is not valid UTF-8 is replaced rather than making the dump throw.
  // The plan travels back with the confirmation, where every field is checked again.
  return opening_page(ctx, {{"mode", "preview"},
                            {"is_preview", true},
                            {"plan", rows},
                            {"errors", check.errors},
                            {"has_errors", !check.errors.empty()},
                            {"total", total},
                            {"new_n", check.new_n},
                            {"exist_n", check.exist_n},
                            {"cutover", check.plan["cutover"]},
                            {"summary", ctx.t("oimp.summary", {{"new_n", std::to_string(check.new_n)},
                                                               {"exist_n", std::to_string(check.exist_n)},
                                                               {"total", total},
                                                               {"cutover", check.plan["cutover"]}})},
                            {"token", opening_tokens().issue()},
                            {"plan_json", check.plan.dump(-1, ' ', false, json::error_handler_t::replace)}});
}

Response opening_confirm(Context& ctx) {
  const ImportProgress progress = ImportProgress::of(ctx);
  // An empty or unknown token is refused before any database work. A token that was already
  // claimed is refused the same way, which covers a second click on the same preview.
  const std::string token = trim(ctx.form_or("token"));
  // Claimed before anything is written and given back on any failure: two clicks never post twice.
  if (token.empty() || !opening_tokens().claim(token)) return opening_errors(ctx, {plain(ctx, "oimp.err.expired")});
  // keep() is called only after post_opening_plan returns. If the function leaves earlier,
  // including through the catch below, the claim hands the token back, so the same preview can be
  // confirmed again.
  imports::TokenClaim claim(opening_tokens(), token);
  imports::OpeningDone done;
  try {
    Db db = ctx.connect();
    // The plan is taken from the posted form, not from server memory. The token only proves that a
    // preview was issued.
    done = imports::post_opening_plan(db, ctx.db, acting_user_id(ctx), ctx.form_or("plan_json"), ctx.lang, progress);
  } catch (const HttpError& e) {
    progress.finish();
    return opening_errors(ctx, {ctx.refusal_text(e)});
  }
  claim.keep();
  progress.finish();
  const std::string total = format_money(done.total);
  // The done figures are the ones post_opening_plan counted while writing, not the preview's
  // counts. A row of a new item that repeats an earlier one adds a lot but not an item.
  return opening_page(ctx, {{"mode", "done"},
                            {"is_done", true},
                            {"created_items", done.created_items},
                            {"lots", done.lots},
                            {"total", total},
                            {"cutover", done.cutover},
                            {"message", ctx.t("oimp.done_msg", {{"lots", std::to_string(done.lots)},
                                                                {"created_items", std::to_string(done.created_items)},
                                                                {"total", total},
                                                                {"cutover", done.cutover}})}});
}

// ---- Contacts -------------------------------------------------------------------------------------

Response contacts_page(Context& ctx, json result) {
  // A null result shows only the form, as on the opening-stock page. There is no as-of date field
  // here.
  return ctx.render("contacts_import.html", {{"title", ctx.t("cimp.title")}, {"result", std::move(result)}});
}

Response contacts_errors(Context& ctx, const std::vector<std::string>& errors) {
  return contacts_page(ctx, {{"mode", "errors"}, {"is_errors", true}, {"errors", errors}});
}

Response contacts_form(Context& ctx) { return contacts_page(ctx, nullptr); }

Response contacts_template(Context& ctx) {
  return workbook_response(ctx, imports::contacts_template(ctx.lang), "Quobanta_Contacts_template.xlsx");
}

Response contacts_upload(Context& ctx) {
  const ImportProgress progress = ImportProgress::of(ctx);
  Db db = ctx.connect();
  // Contacts take no as-of date, so the upload goes straight to the check with the request
  // language.
  const imports::ContactsCheck check = imports::check_contacts_upload(db, uploaded(ctx), ctx.lang, progress);
  progress.finish();
  if (!check.ok()) return contacts_errors(ctx, check.errors);
  json rows = json::array();
  for (const auto& r : check.plan["rows"]) {
    // The type letter picks its label: "S" gives cimp.type_s, "B" gives cimp.type_b, and any other
    // value, including an empty one, gives cimp.type_c.
    const std::string type = r["type"];
    rows.push_back({{"row", r["row"]},
                    {"name", r["name"]},
                    {"type", ctx.t(type == "S" ? "cimp.type_s" : type == "B" ? "cimp.type_b" : "cimp.type_c")},
                    {"phone", r["phone"].is_null() ? "" : r["phone"].get<std::string>()},
                    {"balance", format_money(r["balance"].get<double>())},
                    {"is_new", r["existing_id"].is_null()}});
  }
  // This follows the same preview contract as the opening-stock page: a token from the contacts
  // book and the plan dumped with invalid UTF-8 replaced.
  return contacts_page(ctx, {{"mode", "preview"},
                             {"is_preview", true},
                             {"plan", rows},
                             {"errors", check.errors},
                             {"has_errors", !check.errors.empty()},
                             {"new_n", check.new_n},
                             {"exist_n", check.exist_n},
                             {"summary", ctx.t("cimp.summary", {{"new_n", std::to_string(check.new_n)},
                                                                {"exist_n", std::to_string(check.exist_n)}})},
                             {"token", contacts_tokens().issue()},
                             {"plan_json", check.plan.dump(-1, ' ', false, json::error_handler_t::replace)}});
}

Response contacts_confirm(Context& ctx) {
  const ImportProgress progress = ImportProgress::of(ctx);
  const std::string token = trim(ctx.form_or("token"));
  // The token is checked against the contacts book. A token issued by an opening-stock preview is
  // not found there and reads as expired.
  if (token.empty() || !contacts_tokens().claim(token)) return contacts_errors(ctx, {plain(ctx, "cimp.err.expired")});
  imports::TokenClaim claim(contacts_tokens(), token);
  imports::ContactsDone done;
  try {
    Db db = ctx.connect();
    // The contacts plan is read back from the form field, as in the opening-stock confirmation.
    done = imports::post_contacts_plan(db, ctx.db, acting_user_id(ctx), ctx.form_or("plan_json"), ctx.lang, progress);
  } catch (const HttpError& e) {
    progress.finish();
    return contacts_errors(ctx, {ctx.refusal_text(e)});
  }
  // keep() runs only after a successful post, so any failure above returns the token to the
  // contacts book.
  claim.keep();
  progress.finish();
  return contacts_page(ctx, {{"mode", "done"},
                             {"is_done", true},
                             {"created", done.created},
                             {"with_bal", done.with_balance},
                             {"message", ctx.t("cimp.done_msg", {{"created", std::to_string(done.created)},
                                                                 {"with_bal", std::to_string(done.with_balance)}})}});
}

// ---- Bulk workbook --------------------------------------------------------------------------------

Response bulk_page(Context& ctx, json result, int status = 200) {
  // The status is passed on, so a refused bulk run answers with the refusal's own HTTP status
  // instead of 200.
  return ctx.render("import.html", {{"title", ctx.t("import.title")}, {"result", std::move(result)}}, status);
}

Response bulk_form(Context& ctx) { return bulk_page(ctx, nullptr); }

// There is no preview or token here: one post reads the workbook and saves it. res.saved reports
// whether anything was kept.
Response bulk_run(Context& ctx) {
  const ImportProgress progress = ImportProgress::of(ctx);
  imports::BulkResult res;
  try {
    Db db = ctx.connect();
    res = imports::run_bulk_import(db, ctx.db, acting_user_id(ctx), uploaded(ctx), ctx.lang, progress);
  } catch (const HttpError& e) {
    progress.finish();
    // The refusal text and its status both come from the caught HttpError.
    return bulk_page(ctx, {{"refused", ctx.refusal_text(e)}}, e.status);
  }
  progress.finish();
  json counts = json::array();
  const json n = res.counts.to_json();
  // The seven count keys are listed in a fixed order that sets the display order. Each label is
  // the translation of "bimp.count." followed by the key, and each number is read from
  // res.counts.to_json().
  for (const char* key : {"items", "customers", "suppliers", "warehouses", "accounts", "lots", "skipped"})
    counts.push_back({{"key", key}, {"label", ctx.t(std::string("bimp.count.") + key)}, {"n", n[key]}});
  // Counts are shown only when the run saved. The log is shown whether it saved or failed, as long
  // as it is not empty.
  return bulk_page(ctx, {{"saved", res.saved},
                         {"failed", !res.saved},
                         {"counts", res.saved ? counts : json::array()},
                         {"log", res.log},
                         {"has_log", !res.log.empty()}});
}

}  // namespace

void install_opening_imports(App& app) {
  Router& r = app.router();
  // Every route needs the management role. The opening-stock routes also need the "warehouse"
  // section, the contacts routes need "parties", and the bulk import needs only the role.
  const Guard managers = role(MANAGEMENT);
  const Guard stock = sections({"warehouse"}), contacts = sections({"parties"});
  // Each import has four routes: form, template, upload (check and preview) and confirm. The
  // template and confirm routes sit under the same guards as the form.
  r.get("/inventory/opening", opening_form, {managers, stock});
  r.get("/inventory/opening/template.xlsx", opening_template, {managers, stock});
  r.post("/inventory/opening/upload", opening_upload, {managers, stock});
  r.post("/inventory/opening/confirm", opening_confirm, {managers, stock});
  r.get("/contacts/import", contacts_form, {managers, contacts});
  r.get("/contacts/import/template.xlsx", contacts_template, {managers, contacts});
  r.post("/contacts/import/upload", contacts_upload, {managers, contacts});
  r.post("/contacts/import/confirm", contacts_confirm, {managers, contacts});
  // One path serves both the bulk form (GET) and the bulk run (POST).
  r.get("/import", bulk_form, {managers});
  r.post("/import", bulk_run, {managers});
}

}  // namespace qb
