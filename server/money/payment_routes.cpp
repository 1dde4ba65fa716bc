// Payment pages: the list of customer and supplier payments, the new-payment form, saving, the
// detail page, the printable voucher, and voiding.
#include "access/access.h"
#include "frame/input.h"
#include "frame/num.h"
#include "frame/text.h"
#include "i18n/i18n.h"
#include "ledger/documents.h"
#include "ledger/ledger.h"
#include "money/internal.h"
#include "money/money.h"

namespace qb::money {

namespace {

// Serves the management pages for bill payments: the filtered list, the new-payment form, saving,
// the detail page, the printable voucher and voiding. Each handler opens the books connection
// itself. Saving and voiding hand their document operation to run_posting, and a refused save
// shows payment_form again, built from the posted fields. A saved payment goes straight to its
// voucher with auto_print=1, and the voucher writes that flag into its audit row. The list stops
// at kListLimit rows and marks itself truncated once it reaches that count.
constexpr int kListLimit = 500;

// A direction other than in or out stays off the filter, so every bill payment is listed, but the
// raw text still goes back to the page. A start or end date that is absent becomes empty, which
// the list query reads as no bound.
Response payments_page(Context& ctx) {
  PaymentFilter f;
  f.q = trim(ctx.query_or("q"));
  const std::string direction = trim(ctx.query_or("direction"));
  if (direction == "in" || direction == "out") f.direction = direction;
  const Input query = Input::query(ctx);
  f.start = query.date("start", "");
  f.end = query.date("end", "");

  Db db = connect_books(ctx);
  json rows = payment_list_view(db, ctx, f, kListLimit);
  // A list of exactly 500 matches also counts as truncated, because the view stops reading at the
  // limit and cannot tell whether more rows follow.
  return ctx.render("payments.html", {{"title", ctx.t("pay.title")},
                                      {"rows", rows},
                                      {"q", f.q},
                                      {"direction", direction},
                                      {"dir_in", direction == "in"},
                                      {"dir_out", direction == "out"},
                                      {"start", f.start},
                                      {"end", f.end},
                                      {"primary", currency_config(db).primary},
                                      {"truncated", rows.size() >= static_cast<std::size_t>(kListLimit)}});
}

// The new-payment form, empty or with what was typed.
json payment_form(Db& db, Context& ctx, const std::string& direction, const Params& typed) {
  // An absent field gives none. A present field gives whatever parse_int makes of its trimmed
  // text.
  auto id_of = [&](const char* name) -> std::optional<int64_t> {
    auto it = typed.find(name);
    if (it == typed.end()) return std::nullopt;
    return parse_int(trim(it->second));
  };
  // The text is returned untrimmed. The fallback applies only when the field is absent, so a
  // doc_date posted empty stays empty rather than becoming today.
  auto text_of = [&](const char* name, std::string fallback = "") {
    auto it = typed.find(name);
    return it == typed.end() ? fallback : it->second;
  };
  const auto party = id_of("party_id");
  // account_choices marks the typed account, or else the first one. method_choices then takes the
  // typed method, or else the method of that marked account.
  json accounts = account_choices(db, id_of("account_id"));
  // selected_pid is a string so the template can compare it with the string ids that
  // payment_party_choices produces.
  return {{"title", ctx.t("pay.new")},
          {"direction", direction},
          {"is_in", direction == "in"},
          {"parties", payment_party_choices(db, direction, party)},
          {"accounts", accounts},
          {"methods", method_choices(ctx, accounts, trim(text_of("method")))},
          {"selected_pid", party ? json(std::to_string(*party)) : json(nullptr)},
          {"amount", text_of("amount_tmt")},
          {"doc_date", text_of("doc_date", today_date())},
          {"ref", text_of("ref")},
          {"notes", text_of("notes")},
          {"primary", currency_config(db).primary}};
}

// Only party_id is carried over from the query string, so a link from a party page opens the form
// with that party chosen. A missing direction means in, and any other value is a 400.
Response payment_new(Context& ctx) {
  const std::string direction = trim(ctx.query_or("direction", "in"));
  if (direction != "in" && direction != "out") throw HttpError(400, "direction must be in or out");
  Params typed;
  if (auto p = ctx.query("party_id")) typed.emplace("party_id", *p);
  Db db = connect_books(ctx);
  return ctx.render("payment_new.html", payment_form(db, ctx, direction, typed));
}

// The checks run before any connection opens, and their order decides which refusal appears first:
// direction, then the amount, then the party, then the account. For example, an empty form reports
// the amount, not the party.
Response payment_save_form(Context& ctx) {
  const Input form = Input::form(ctx);
  BillPaymentInput in;
  in.direction = form.text("direction");
  if (in.direction != "in" && in.direction != "out") throw HttpError(400, "direction must be in or out");
  in.amount_tmt = form.required_money("amount_tmt");
  if (in.amount_tmt <= 0) throw refusal(400, "pay.err_amount_positive");
  const auto party = form.id("party_id");
  if (!party) throw refusal(400, "pay.err_pick_party");
  const auto account = form.id("account_id");
  if (!account) throw refusal(400, "pay.err_pick_account");
  in.party_id = *party;
  in.account_id = *account;
  in.method = form.text("method");  // empty: the account's own
  in.doc_date = form.date("doc_date", today_date());
  in.ref = form.text("ref");
  in.notes = form.text("notes");

  Db db = connect_books(ctx);
  // The document operation opens no transaction of its own, so it runs through run_posting. ctx.db
  // is passed as the scope because the postings must use the scope the connection was opened with.
  auto made = run_posting(db, [&] { return create_bill_payment_in_tx(db, ctx.db, acting_user_id(ctx), in); });
  ctx.flash(ctx.t("flash.payment_saved"));
  // auto_print=1 makes the voucher print itself as soon as it loads.
  return Response::redirect("/payments/" + std::to_string(made.id) + "/receipt?auto_print=1");
}

// A refused payment shows its form again with the reason and everything typed.
Response payment_save(Context& ctx) {
  // Any direction except out falls back to in, so a tampered value still shows a valid form. All
  // posted fields serve as the typed values.
  auto refused = [&] {
    std::string direction = trim(ctx.form_or("direction"));
    if (direction != "out") direction = "in";
    Db db = connect_books(ctx);
    return payment_form(db, ctx, direction, ctx.req.form);
  };
  return ctx.form_page("payment_new.html", refused, [&] { return payment_save_form(ctx); });
}

Response payment_detail(Context& ctx) {
  const int64_t id = ctx.path_int("pmid");
  Db db = connect_books(ctx);
  json pm = payment_view(db, ctx, id);
  json party_rows = document_party_rows(db, "payment", id);
  const CurrencyConfig cfg = currency_config(db);
  // Only posted payments offer a void. Dividends offer it to admins only, the same rule that
  // void_payment_in_tx enforces with its 403.
  const bool can_void = pm["status"] == "posted" && (pm["kind"] != "dividend" || ctx.is_admin());
  return ctx.render("payment_detail.html", {{"title", pm["doc_no"]},
                                            {"pm", pm},
                                            {"cash_moves", document_cash_moves(db, ctx, "payment", id)},
                                            {"ledger_entries", party_rows},
                                            {"has_ledger", !party_rows.empty()},
                                            {"gl_entries", document_gl_rows(db, ctx.lang, "payment", id)},
                                            {"audit_rows", document_audit_rows(db, ctx, "payment", id)},
                                            {"covered_docs", settled_documents_view(db, ctx, id)},
                                            {"can_void", can_void},
                                            {"primary", cfg.primary},
                                            {"secondary", cfg.secondary ? json(*cfg.secondary) : json(nullptr)}});
}

Response payment_receipt(Context& ctx) {
  const int64_t id = ctx.path_int("pmid");
  const std::string auto_text = trim(ctx.query_or("auto_print", "0"));
  // A missing or empty auto_print counts as 0. Text that is not a whole number is a 400. Any
  // non-zero number prints, so auto_print=2 prints too.
  auto auto_flag = parse_int(auto_text.empty() ? "0" : auto_text);
  if (!auto_flag) throw HttpError(400, "auto_print must be a whole number");
  const bool auto_print = *auto_flag != 0;

  Db db = connect_books(ctx);
  json pm = payment_view(db, ctx, id);
  const CurrencyConfig cfg = currency_config(db);
  const std::string doc_date = pm["doc_date"].get<std::string>();
  // The secondary rate is the one in force on the payment's date. A date that does not parse falls
  // back to today's rate.
  const double rate = secondary_rate(db, parse_date(doc_date).value_or(today_date()));

  json order = nullptr;
  // Only advances tied to an order show that order. deposit_order_view returns null for an order
  // that no longer exists, and is_deposit then stays false.
  if (pm["kind"] == "advance" && !pm["order_id"].get<std::string>().empty())
    order = deposit_order_view(db, std::stoll(pm["order_id"].get<std::string>()));

  json fx = nullptr;
  // The foreign-currency line appears only when a secondary currency is configured and the rate is
  // positive. For example, an amount of 350 at rate 3.5 shows as 100.00.
  if (cfg.secondary && rate > 0)
    fx = {{"rate", number_text(rate)},
          {"currency", *cfg.secondary},
          {"amount", money_text(pm["amount"].get<double>() / rate)}};

  // Who the money came from or went to.
  std::string counterpart = pm["party_name"];
  // The counterpart is the party, else the employee, else the shareholder. If all three are empty,
  // the voucher names no one.
  if (counterpart.empty()) counterpart = pm["employee_name"];
  if (counterpart.empty()) counterpart = pm["shareholder_name"];

  // Every opening of the voucher is audited, whether it is viewed or printed, even though the
  // request is a GET.
  write_audit(db, acting_user_id(ctx), "receipt_voucher_view", "payment", id,
              pm["doc_no"].get<std::string>() + (auto_print ? " auto-print" : " view"));
  return ctx.render("payment_receipt.html", {{"title", pm["doc_no"]},
                                             {"pm", pm},
                                             {"covered_docs", settled_documents_view(db, ctx, id)},
                                             {"shop", document_shop_header(db)},
                                             {"fx", fx},
                                             {"order", order},
                                             {"is_deposit", !order.is_null()},
                                             {"counterpart", counterpart},
                                             {"amount_in_words", nullptr},
                                             {"auto_print", auto_print},
                                             {"primary", cfg.primary}});
}

Response payment_delete(Context& ctx) {
  const int64_t id = ctx.path_int("pmid");
  Db db = connect_books(ctx);
  const PaymentRow p =
      run_posting(db, [&] { return void_payment_in_tx(db, ctx.db, id, acting_user_id(ctx), ctx.is_admin()); });
  ctx.flash(ctx.t("flash.payment_deleted"));
  // Each kind returns to the page it was made from: bills to the payment list, expenses and
  // salaries to expenses, dividends to shareholders. Advances, bonuses and any other kind go to
  // the cash page.
  if (p.kind == "bill") return Response::redirect("/payments");
  if (p.kind == "expense" || p.kind == "salary") return Response::redirect("/expenses");
  if (p.kind == "dividend") return Response::redirect("/shareholders");
  return Response::redirect("/cash");
}

}  // namespace

// Every route needs the management role. The extra admin rule for dividends is applied inside
// void_payment_in_tx, not here.
void install_payment_routes(Router& r) {
  r.get("/payments", payments_page, {role(MANAGEMENT)});
  r.get("/payments/new", payment_new, {role(MANAGEMENT)});
  r.post("/payments/save", payment_save, {role(MANAGEMENT)});
  r.get("/payments/{pmid:int}", payment_detail, {role(MANAGEMENT)});
  r.get("/payments/{pmid:int}/receipt", payment_receipt, {role(MANAGEMENT)});
  r.post("/payments/{pmid:int}/delete", payment_delete, {role(MANAGEMENT)});
}

}  // namespace qb::money
