// Payment pages: the list of customer and supplier payments, the new-payment form, saving, the
// detail page, the printable voucher, and voiding.
#include "access/access.h"
#include "frame/num.h"
#include "frame/text.h"
#include "i18n/i18n.h"
#include "ledger/ledger.h"
#include "money/internal.h"
#include "money/money.h"

namespace qb::money {

namespace {

constexpr int kListLimit = 500;

std::string id_text(const SQLite::Column& c) { return c.isNull() ? std::string() : std::to_string(c.getInt64()); }

// How the money moved, in the reader's language.
std::string method_label(const Context& ctx, const std::string& method) {
  if (method == "cash" || method == "bank" || method == "card") return ctx.t("pay.method." + method);
  if (method == "credit") return ctx.t("lbl.credit");
  return method;
}

Response payments_page(Context& ctx) {
  const std::string q_text = trim(ctx.query_or("q"));
  std::string direction = trim(ctx.query_or("direction"));
  const bool dir_filter = direction == "in" || direction == "out";
  const std::string start = date_filter(ctx, "start"), end = date_filter(ctx, "end");

  Db db = connect_books(ctx);
  const std::string needle = fold(q_text);
  json rows = json::array();
  SQLite::Statement q(db,
                      "SELECT p.id, p.doc_no, p.doc_date, p.direction, p.kind, p.method, p.amount_tmt, p.ref, "
                      "p.notes, p.status, p.party_id, pt.name, pt.code, a.name, e.full_name, s.name "
                      "FROM payment p LEFT JOIN party pt ON pt.id = p.party_id "
                      "LEFT JOIN account a ON a.id = p.account_id LEFT JOIN employee e ON e.id = p.employee_id "
                      "LEFT JOIN shareholder s ON s.code = p.shareholder_code "
                      "WHERE p.kind = 'bill' AND (?1 = '' OR p.direction = ?1) "
                      "AND (?2 = '' OR substr(p.doc_date, 1, 10) >= ?2) AND (?3 = '' OR substr(p.doc_date, 1, 10) <= ?3) "
                      "ORDER BY p.id DESC");
  q.bind(1, dir_filter ? direction : std::string());
  q.bind(2, start);
  q.bind(3, end);
  while (rows.size() < static_cast<std::size_t>(kListLimit) && q.executeStep()) {
    const std::string doc_no = text_or_empty(q.getColumn(1)), party = text_or_empty(q.getColumn(11));
    const std::string ref = text_or_empty(q.getColumn(7)), notes = text_or_empty(q.getColumn(8));
    if (!needle.empty() && !matches(needle, {doc_no, party, notes, ref})) continue;
    const std::string status = text_or_empty(q.getColumn(9)), dir = text_or_empty(q.getColumn(3));
    rows.push_back({{"id", std::to_string(q.getColumn(0).getInt64())},
                    {"doc_no", doc_no},
                    {"doc_date", text_or_empty(q.getColumn(2))},
                    {"direction", dir},
                    {"is_in", dir == "in"},
                    {"kind", text_or_empty(q.getColumn(4))},
                    {"method", text_or_empty(q.getColumn(5))},
                    {"method_label", method_label(ctx, text_or_empty(q.getColumn(5)))},
                    {"amount_tmt", money_text(number_or_zero(q.getColumn(6)))},
                    {"ref", ref},
                    {"notes", notes},
                    {"status", status},
                    {"reversed", status == "reversed"},
                    {"party_id", id_text(q.getColumn(10))},
                    {"party_name", party},
                    {"party_code", text_or_empty(q.getColumn(12))},
                    {"account_name", text_or_empty(q.getColumn(13))},
                    {"employee_name", text_or_empty(q.getColumn(14))},
                    {"shareholder_name", text_or_empty(q.getColumn(15))}});
  }
  return ctx.render("payments.html", {{"title", ctx.t("pay.title")},
                                      {"rows", rows},
                                      {"q", q_text},
                                      {"direction", direction},
                                      {"dir_in", direction == "in"},
                                      {"dir_out", direction == "out"},
                                      {"start", start},
                                      {"end", end},
                                      {"primary", currency_config(db).primary},
                                      {"truncated", rows.size() >= static_cast<std::size_t>(kListLimit)}});
}

Response payment_new(Context& ctx) {
  const std::string direction = trim(ctx.query_or("direction", "in"));
  if (direction != "in" && direction != "out") throw HttpError(400, "direction must be in or out");
  std::optional<int64_t> selected;
  if (auto n = parse_int(trim(ctx.query_or("party_id")))) selected = *n;

  Db db = connect_books(ctx);
  json parties = json::array();
  SQLite::Statement q(db,
                      "SELECT id, code, name, type, balance_tmt FROM v_party_balance "
                      "WHERE (?1 = 'in' AND (balance_tmt > 0 OR type = 'C')) "
                      "OR (?1 = 'out' AND (balance_tmt < 0 OR type = 'S')) OR id IS ?2 ORDER BY name, id");
  q.bind(1, direction);
  if (selected) q.bind(2, *selected);
  else q.bind(2);
  while (q.executeStep()) {
    const int64_t id = q.getColumn(0).getInt64();
    const double balance = number_or_zero(q.getColumn(4));
    parties.push_back({{"id", std::to_string(id)},
                       {"code", text_or_empty(q.getColumn(1))},
                       {"name", text_or_empty(q.getColumn(2))},
                       {"type", text_or_empty(q.getColumn(3))},
                       {"balance_tmt", money_text(balance)},
                       {"owes", balance > EPS_MONEY},
                       {"owed", balance < -EPS_MONEY},
                       {"selected", selected && *selected == id}});
  }
  json accounts = json::array();
  for (const auto& a : accounts_for_picker(db))
    accounts.push_back({{"id", std::to_string(a.id)},
                        {"code", a.code},
                        {"name", a.name},
                        {"kind", a.kind},
                        {"balance_tmt", money_text(a.balance_tmt)}});
  return ctx.render("payment_new.html", {{"title", ctx.t("pay.new")},
                                         {"direction", direction},
                                         {"is_in", direction == "in"},
                                         {"parties", parties},
                                         {"accounts", accounts},
                                         {"selected_pid", selected ? json(std::to_string(*selected)) : json(nullptr)},
                                         {"today", today_date()},
                                         {"primary", currency_config(db).primary}});
}

Response payment_save(Context& ctx) {
  BillPaymentInput in;
  in.direction = trim(ctx.form_or("direction"));
  if (in.direction != "in" && in.direction != "out") throw HttpError(400, "direction must be in or out");
  in.amount_tmt = form_amount(ctx, "amount_tmt");
  if (in.amount_tmt <= 0) throw HttpError(400, "Amount must be positive");
  auto party = parse_int(trim(ctx.form_or("party_id")));
  if (!party) throw HttpError(400, "Pick a customer or supplier");
  auto account = parse_int(trim(ctx.form_or("account_id")));
  if (!account) throw HttpError(400, "Pick an account");
  in.party_id = *party;
  in.account_id = *account;
  in.method = trim(ctx.form_or("method", "cash"));
  if (in.method.empty()) in.method = "cash";
  in.doc_date = form_doc_date(ctx, "doc_date");
  in.ref = ctx.form_or("ref");
  in.notes = ctx.form_or("notes");

  Db db = connect_books(ctx);
  auto made = run_posting(db, [&] { return create_bill_payment_in_tx(db, ctx.db, acting_user_id(ctx), in); });
  ctx.flash(ctx.t("flash.payment_saved"));
  return Response::redirect("/payments/" + std::to_string(made.id) + "/receipt?auto_print=1");
}

// The payment with the names every page about it shows; 404 when it does not exist.
json payment_view(Db& db, int64_t id, const Context& ctx) {
  const std::string& lang = ctx.lang;
  SQLite::Statement q(
      db,
      "SELECT p.id, p.doc_no, p.party_id, p.employee_id, p.shareholder_code, p.account_id, p.direction, p.kind, "
      "p.coa_code, p.doc_date, p.amount_tmt, p.method, p.ref, p.notes, p.user_id, p.status, p.created_at, "
      "p.settled_advance_tmt, p.order_id, p.external_ref, "
      "pt.name, pt.code, pt.type, a.name, a.code, a.kind, e.full_name, e.code, s.name, c.name, u.username, "
      "u.full_name FROM payment p LEFT JOIN party pt ON pt.id = p.party_id "
      "LEFT JOIN account a ON a.id = p.account_id LEFT JOIN employee e ON e.id = p.employee_id "
      "LEFT JOIN shareholder s ON s.code = p.shareholder_code LEFT JOIN coa c ON c.code = p.coa_code "
      "LEFT JOIN app_user u ON u.id = p.user_id WHERE p.id = ?");
  q.bind(1, id);
  if (!q.executeStep()) throw HttpError(404, "Payment not found");
  const std::string status = text_or_empty(q.getColumn(15)), direction = text_or_empty(q.getColumn(6));
  const std::string kind = text_or_empty(q.getColumn(7));
  const double settled = number_or_zero(q.getColumn(17));
  return {{"id", std::to_string(q.getColumn(0).getInt64())},
          {"doc_no", text_or_empty(q.getColumn(1))},
          {"party_id", id_text(q.getColumn(2))},
          {"employee_id", id_text(q.getColumn(3))},
          {"shareholder_code", text_or_empty(q.getColumn(4))},
          {"account_id", id_text(q.getColumn(5))},
          {"direction", direction},
          {"is_in", direction == "in"},
          {"kind", kind},
          {"is_bill", kind == "bill"},
          {"coa_code", text_or_empty(q.getColumn(8))},
          {"doc_date", text_or_empty(q.getColumn(9))},
          {"amount", number_or_zero(q.getColumn(10))},
          {"amount_tmt", money_text(number_or_zero(q.getColumn(10)))},
          {"method", text_or_empty(q.getColumn(11))},
          {"method_label", method_label(ctx, text_or_empty(q.getColumn(11)))},
          {"ref", text_or_empty(q.getColumn(12))},
          {"notes", text_or_empty(q.getColumn(13))},
          {"user_id", id_text(q.getColumn(14))},
          {"status", status},
          {"reversed", status == "reversed"},
          {"created_at", text_or_empty(q.getColumn(16))},
          {"settled_advance_tmt", settled > EPS_ZERO ? money_text(settled) : ""},
          {"order_id", id_text(q.getColumn(18))},
          {"external_ref", text_or_empty(q.getColumn(19))},
          {"party_name", text_or_empty(q.getColumn(20))},
          {"party_code", text_or_empty(q.getColumn(21))},
          {"party_type", text_or_empty(q.getColumn(22))},
          {"account_name", text_or_empty(q.getColumn(23))},
          {"account_code", text_or_empty(q.getColumn(24))},
          {"account_kind", text_or_empty(q.getColumn(25))},
          {"employee_name", text_or_empty(q.getColumn(26))},
          {"employee_code", text_or_empty(q.getColumn(27))},
          {"shareholder_name", text_or_empty(q.getColumn(28))},
          {"coa_name", text_or_empty(q.getColumn(8)).empty() ? std::string() : coa_name(text_or_empty(q.getColumn(8)), text_or_empty(q.getColumn(29)), lang)},
          {"created_by_username", text_or_empty(q.getColumn(30))},
          {"created_by_name", text_or_empty(q.getColumn(31))}};
}

json covered_json(Db& db, int64_t id) {
  json out = json::array();
  for (const auto& d : settled_documents(db, id)) {
    const bool opening = d.kind == "open_bal" && d.notes.empty();
    std::string href;
    if (d.kind == "payment") href = "/payments/" + std::to_string(d.src_id);
    out.push_back({{"kind", d.kind},
                   {"src_id", std::to_string(d.src_id)},
                   {"doc_no", d.doc_no},
                   {"is_opening", opening},
                   {"href", href},
                   {"doc_date", d.doc_date},
                   {"applied", money_text(d.applied)},
                   {"outstanding", money_text(d.outstanding)},
                   {"notes", d.notes}});
  }
  return out;
}

Response payment_detail(Context& ctx) {
  const int64_t id = ctx.path_int("pmid");
  Db db = connect_books(ctx);
  const std::string& lang = ctx.lang;
  json pm = payment_view(db, id, ctx);

  json cash_moves = json::array();
  {
    SQLite::Statement q(db,
                        "SELECT m.id, m.account_id, a.name, m.direction, m.amount_tmt, m.dated_at, m.notes "
                        "FROM cash_move m LEFT JOIN account a ON a.id = m.account_id "
                        "WHERE m.source_table = 'payment' AND m.source_id = ? ORDER BY m.id");
    q.bind(1, id);
    while (q.executeStep())
      cash_moves.push_back({{"id", std::to_string(q.getColumn(0).getInt64())},
                            {"account_id", std::to_string(q.getColumn(1).getInt64())},
                            {"account_name", text_or_empty(q.getColumn(2))},
                            {"direction", text_or_empty(q.getColumn(3))},
                            {"amount_tmt", money_text(number_or_zero(q.getColumn(4)))},
                            {"dated_at", text_or_empty(q.getColumn(5))},
                            {"notes", text_or_empty(q.getColumn(6))}});
  }
  json ledger_entries = json::array();
  {
    SQLite::Statement q(db,
                        "SELECT l.id, l.dated_at, l.debit_tmt, l.credit_tmt, l.balance_tmt, l.notes, pt.name "
                        "FROM ledger l LEFT JOIN party pt ON pt.id = l.party_id "
                        "WHERE l.source_table = 'payment' AND l.source_id = ? ORDER BY l.id");
    q.bind(1, id);
    while (q.executeStep()) {
      const double debit = number_or_zero(q.getColumn(2)), credit = number_or_zero(q.getColumn(3));
      ledger_entries.push_back({{"id", std::to_string(q.getColumn(0).getInt64())},
                                {"dated_at", text_or_empty(q.getColumn(1))},
                                {"debit_tmt", debit > 0 ? money_text(debit) : ""},
                                {"credit_tmt", credit > 0 ? money_text(credit) : ""},
                                {"balance_tmt", money_text(number_or_zero(q.getColumn(4)))},
                                {"notes", text_or_empty(q.getColumn(5))},
                                {"party_name", text_or_empty(q.getColumn(6))}});
    }
  }
  json gl_entries = json::array();
  {
    SQLite::Statement q(db,
                        "SELECT g.id, g.dated_at, g.coa_code, c.name, g.debit_tmt, g.credit_tmt, g.debit_usd, "
                        "g.credit_usd, g.memo FROM gl_entry g LEFT JOIN coa c ON c.code = g.coa_code "
                        "WHERE g.source_table = 'payment' AND g.source_id = ? ORDER BY g.id");
    q.bind(1, id);
    while (q.executeStep()) {
      const double debit = number_or_zero(q.getColumn(4)), credit = number_or_zero(q.getColumn(5));
      const double debit_usd = number_or_zero(q.getColumn(6)), credit_usd = number_or_zero(q.getColumn(7));
      gl_entries.push_back({{"id", std::to_string(q.getColumn(0).getInt64())},
                            {"dated_at", text_or_empty(q.getColumn(1))},
                            {"coa_code", text_or_empty(q.getColumn(2))},
                            {"coa_name", coa_name(text_or_empty(q.getColumn(2)), text_or_empty(q.getColumn(3)), lang)},
                            {"debit_tmt", debit > 0 ? money_text(debit) : ""},
                            {"credit_tmt", credit > 0 ? money_text(credit) : ""},
                            {"debit_usd", debit_usd > 0 ? money_text(debit_usd) : ""},
                            {"credit_usd", credit_usd > 0 ? money_text(credit_usd) : ""},
                            {"memo", text_or_empty(q.getColumn(8))}});
    }
  }
  json audit_rows = json::array();
  {
    SQLite::Statement q(db,
                        "SELECT au.id, au.at, au.action, au.notes, u.username FROM audit au "
                        "LEFT JOIN app_user u ON u.id = au.user_id "
                        "WHERE au.table_name = 'payment' AND au.row_id = ? ORDER BY au.id");
    q.bind(1, id);
    while (q.executeStep())
      audit_rows.push_back({{"id", std::to_string(q.getColumn(0).getInt64())},
                            {"at", text_or_empty(q.getColumn(1))},
                            {"action", text_or_empty(q.getColumn(2))},
                            {"notes", text_or_empty(q.getColumn(3))},
                            {"username", text_or_empty(q.getColumn(4))}});
  }
  const CurrencyConfig cfg = currency_config(db);
  const bool can_void = pm["status"] == "posted" && (pm["kind"] != "dividend" || ctx.is_admin());
  return ctx.render("payment_detail.html", {{"title", pm["doc_no"]},
                                            {"pm", pm},
                                            {"cash_moves", cash_moves},
                                            {"ledger_entries", ledger_entries},
                                            {"has_ledger", !ledger_entries.empty()},
                                            {"gl_entries", gl_entries},
                                            {"audit_rows", audit_rows},
                                            {"covered_docs", covered_json(db, id)},
                                            {"can_void", can_void},
                                            {"primary", cfg.primary},
                                            {"secondary", cfg.secondary ? json(*cfg.secondary) : json(nullptr)}});
}

// What the voucher prints of the company: its identity and the logo's version.
json shop_settings(Db& db) {
  json shop = json::object();
  SQLite::Statement q(db,
                      "SELECT key, value FROM app_setting WHERE key IN ('shop_name', 'shop_city', 'shop_phone1', "
                      "'shop_phone2', 'logo_etag')");
  while (q.executeStep()) shop[text_or_empty(q.getColumn(0))] = text_or_empty(q.getColumn(1));
  return shop;
}

json order_view(Db& db, int64_t order_id) {
  json order;
  {
    SQLite::Statement q(db, "SELECT doc_no, doc_date, status FROM customer_order WHERE id = ?");
    q.bind(1, order_id);
    if (!q.executeStep()) return nullptr;
    order = {{"id", std::to_string(order_id)},
             {"doc_no", text_or_empty(q.getColumn(0))},
             {"doc_date", text_or_empty(q.getColumn(1))},
             {"status", text_or_empty(q.getColumn(2))},
             {"lines", json::array()}};
  }
  double value = 0;
  {
    SQLite::Statement q(db,
                        "SELECT l.qty, l.agreed_price_tmt, i.code, i.name, i.uom FROM customer_order_line l "
                        "LEFT JOIN item i ON i.id = l.item_id WHERE l.order_id = ? ORDER BY l.id");
    q.bind(1, order_id);
    while (q.executeStep()) {
      const double qty = number_or_zero(q.getColumn(0)), price = number_or_zero(q.getColumn(1));
      value += qty * price;
      order["lines"].push_back({{"qty", format_qty(qty)},
                                {"agreed_price_tmt", money_text(price)},
                                {"line_total_tmt", money_text(qty * price)},
                                {"item_code", text_or_empty(q.getColumn(2))},
                                {"item_name", text_or_empty(q.getColumn(3))},
                                {"uom", text_or_empty(q.getColumn(4))}});
    }
  }
  double held = 0;
  {
    SQLite::Statement q(db,
                        "SELECT COALESCE(SUM(CASE direction WHEN 'in' THEN amount_tmt ELSE -amount_tmt END), 0) "
                        "FROM payment WHERE order_id = ? AND kind = 'advance' AND status = 'posted'");
    q.bind(1, order_id);
    if (q.executeStep()) held = q.getColumn(0).getDouble();
  }
  order["value_tmt"] = money_text(value);
  order["deposit_held_tmt"] = money_text(held);
  return order;
}

Response payment_receipt(Context& ctx) {
  const int64_t id = ctx.path_int("pmid");
  const std::string auto_text = trim(ctx.query_or("auto_print", "0"));
  auto auto_flag = parse_int(auto_text.empty() ? "0" : auto_text);
  if (!auto_flag) throw HttpError(400, "auto_print must be a whole number");
  const bool auto_print = *auto_flag != 0;

  Db db = connect_books(ctx);
  json pm = payment_view(db, id, ctx);
  const CurrencyConfig cfg = currency_config(db);
  const std::string doc_date = pm["doc_date"].get<std::string>();
  const double rate = secondary_rate(db, parse_date(doc_date).value_or(today_date()));

  json order = nullptr;
  if (pm["kind"] == "advance" && !pm["order_id"].get<std::string>().empty())
    order = order_view(db, std::stoll(pm["order_id"].get<std::string>()));

  json fx = nullptr;
  if (cfg.secondary && rate > 0)
    fx = {{"rate", number_text(rate)},
          {"currency", *cfg.secondary},
          {"amount", money_text(pm["amount"].get<double>() / rate)}};

  // Who the money came from or went to.
  std::string counterpart = pm["party_name"];
  if (counterpart.empty()) counterpart = pm["employee_name"];
  if (counterpart.empty()) counterpart = pm["shareholder_name"];

  write_audit(db, acting_user_id(ctx), "receipt_voucher_view", "payment", id,
              pm["doc_no"].get<std::string>() + (auto_print ? " auto-print" : " view"));
  return ctx.render("payment_receipt.html", {{"title", pm["doc_no"]},
                                             {"pm", pm},
                                             {"covered_docs", covered_json(db, id)},
                                             {"shop", shop_settings(db)},
                                             {"fx", fx},
                                             {"order", order},
                                             {"is_deposit", !order.is_null()},
                                             {"counterpart", counterpart},
                                             {"amount_in_words", nullptr},
                                             {"auto_print", auto_print},
                                             {"primary", cfg.primary}});
}

// An employee advance that a salary run has already drawn on cannot go while that salary stands.
void refuse_settled_advance(Db& db, const PaymentRow& p) {
  if (p.kind != "advance" || !p.employee_id) return;
  SQLite::Statement q(db,
                      "SELECT "
                      "COALESCE((SELECT SUM(amount_tmt) FROM payment WHERE employee_id = ?1 AND kind = 'advance' "
                      "AND status = 'posted' AND id <> ?2), 0), "
                      "COALESCE((SELECT SUM(settled_advance_tmt) FROM payment WHERE employee_id = ?1 "
                      "AND status = 'posted'), 0)");
  q.bind(1, *p.employee_id);
  q.bind(2, p.id);
  q.executeStep();
  const double other = q.getColumn(0).getDouble(), settled = q.getColumn(1).getDouble();
  if (settled > other + EPS_RESIDUAL)
    throw HttpError(400,
                    "This advance has already been (partly) settled on a salary run. Delete the settling salary "
                    "payment(s) first, then delete the advance.");
}

Response payment_delete(Context& ctx) {
  const int64_t id = ctx.path_int("pmid");
  Db db = connect_books(ctx);
  const PaymentRow p = run_posting(db, [&] {
    auto found = load_payment(db, id);
    if (!found) throw HttpError(404, "Payment not found");
    if (found->kind == "dividend" && !ctx.is_admin()) throw HttpError(403, "Only admin can delete dividend payments");
    refuse_settled_advance(db, *found);
    return delete_payment_in_tx(db, ctx.db, id, acting_user_id(ctx), "delete");
  });
  ctx.flash(ctx.t("flash.payment_deleted"));
  if (p.kind == "bill") return Response::redirect("/payments");
  if (p.kind == "expense" || p.kind == "salary") return Response::redirect("/expenses");
  if (p.kind == "dividend") return Response::redirect("/shareholders");
  return Response::redirect("/cash");
}

}  // namespace

void install_payment_routes(Router& r) {
  r.get("/payments", payments_page, {role(MANAGEMENT)});
  r.get("/payments/new", payment_new, {role(MANAGEMENT)});
  r.post("/payments/save", payment_save, {role(MANAGEMENT)});
  r.get("/payments/{pmid:int}", payment_detail, {role(MANAGEMENT)});
  r.get("/payments/{pmid:int}/receipt", payment_receipt, {role(MANAGEMENT)});
  r.post("/payments/{pmid:int}/delete", payment_delete, {role(MANAGEMENT)});
}

}  // namespace qb::money
