// Money accounts, their manual adjustments, and the cash-movement browser.
#include <cmath>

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

const std::vector<std::string> kKinds = {"cash", "bank", "card"};

bool truthy(const std::string& v) {
  const std::string s = lower(trim(v));
  return s == "on" || s == "1" || s == "true" || s == "y";
}

json account_json(const PickerAccount& a) {
  return {{"id", std::to_string(a.id)},
          {"code", a.code},
          {"name", a.name},
          {"kind", a.kind},
          {"currency", a.currency},
          {"balance_tmt", money_text(a.balance_tmt)},
          {"negative", a.balance_tmt < -EPS_MONEY}};
}

Response accounts_page(Context& ctx) {
  Db db = connect_books(ctx);
  json rows = json::array();
  SQLite::Statement q(db,
                      "SELECT a.id, a.code, a.name, a.kind, a.currency, a.active, "
                      "COALESCE((SELECT SUM(CASE m.direction WHEN 'in' THEN m.amount_tmt WHEN 'out' THEN -m.amount_tmt "
                      "ELSE 0 END) FROM cash_move m WHERE m.account_id = a.id), 0), "
                      "EXISTS(SELECT 1 FROM cash_move m WHERE m.account_id = a.id) "
                      "FROM account a ORDER BY a.kind, a.code");
  while (q.executeStep()) {
    const double balance = q.getColumn(6).getDouble();
    const bool active = q.getColumn(5).isNull() || q.getColumn(5).getInt64() != 0;
    const std::string kind = text_or_empty(q.getColumn(3));
    const bool has_moves = q.getColumn(7).getInt64() != 0;
    // With movements, only kinds that keep the money under the same code stay open.
    json kinds = json::array();
    for (const auto& k : kKinds)
      kinds.push_back({{"kind", k},
                       {"selected", k == lower(trim(kind))},
                       {"locked", has_moves && account_coa(k) != account_coa(kind)}});
    rows.push_back({{"id", std::to_string(q.getColumn(0).getInt64())},
                    {"code", text_or_empty(q.getColumn(1))},
                    {"name", text_or_empty(q.getColumn(2))},
                    {"kind", kind},
                    {"kinds", kinds},
                    {"coa", account_coa(kind)},
                    {"currency", text_or_empty(q.getColumn(4))},
                    {"active", active},
                    {"balance_tmt", money_text(balance)},
                    {"negative", balance < -EPS_MONEY},
                    {"has_moves", has_moves}});
  }
  json kinds = json::array();
  for (const auto& k : kKinds) kinds.push_back({{"kind", k}, {"selected", k == "cash"}, {"locked", false}});
  json contra = json::array();
  for (const auto& c : adjustment_contra_choices(db))
    contra.push_back({{"code", c.code}, {"name", coa_name(c.code, c.name, ctx.lang)}, {"is_default", c.code == "9999"}});
  return ctx.render("accounts.html", {{"title", ctx.t("acc.title")},
                                      {"rows", rows},
                                      {"kinds", kinds},
                                      {"contra_coas", contra},
                                      {"primary", currency_config(db).primary},
                                      {"today", today_date()}});
}

std::string required_text(const Context& ctx, const std::string& name) {
  auto v = ctx.form(name);
  std::string s = v ? trim(*v) : "";
  if (s.empty()) throw HttpError(400, name + " is required");
  return s;
}

Response account_save(Context& ctx) {
  std::optional<int64_t> id;
  if (std::string typed = trim(ctx.form_or("id")); !typed.empty()) {
    auto n = parse_int(typed);
    if (!n) throw HttpError(400, "id must be a whole number");
    id = *n;
  }
  const std::string code = required_text(ctx, "code");
  const std::string name = required_text(ctx, "name");
  std::string kind = lower(trim(ctx.form_or("kind", "cash")));
  if (kind.empty()) kind = "cash";
  if (std::find(kKinds.begin(), kKinds.end(), kind) == kKinds.end())
    throw HttpError(400, "kind must be cash, bank or card");
  const bool active = truthy(ctx.form_or("active", "on"));

  Db db = connect_books(ctx);
  std::string currency = trim(ctx.form_or("currency"));
  for (char& c : currency) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (currency.empty()) currency = currency_config(db).primary;

  Tx tx(db);
  {
    SQLite::Statement q(db, "SELECT name FROM account WHERE code = ? AND id IS NOT ?");
    q.bind(1, code);
    if (id) q.bind(2, *id);
    else q.bind(2);
    if (q.executeStep())
      throw HttpError(400, "account code " + code + " is already used by " + text_or_empty(q.getColumn(0)));
  }
  int64_t account_id = 0;
  if (id) {
    std::string old_kind, old_name, old_code;
    bool was_active = true;
    {
      SQLite::Statement q(db, "SELECT kind, active, name, code FROM account WHERE id = ?");
      q.bind(1, *id);
      if (!q.executeStep()) throw HttpError(404, "Account not found");
      old_kind = text_or_empty(q.getColumn(0));
      was_active = q.getColumn(1).isNull() || q.getColumn(1).getInt64() != 0;
      old_name = text_or_empty(q.getColumn(2));
      old_code = text_or_empty(q.getColumn(3));
    }
    const std::string label = old_name + " (" + old_code + ")";
    // A deactivated account drops out of every list: its money would vanish from sight.
    if (was_active && !active) {
      const double balance = account_balance_tmt(db, *id);
      if (std::fabs(balance) > EPS_MONEY)
        throw HttpError(400, "Cannot deactivate " + label + " — its balance is " + money_text(balance) + " " +
                                 currency_config(db).primary + ". Move the money to another account first.");
    }
    // The ledger keeps an account's past money under its kind's code; moving the account to the
    // other code would leave the ledger and the account's movements telling different stories.
    const std::string old_coa = account_coa(old_kind), new_coa = account_coa(kind);
    if (old_coa != new_coa) {
      SQLite::Statement q(db, "SELECT 1 FROM cash_move WHERE account_id = ? LIMIT 1");
      q.bind(1, *id);
      if (q.executeStep())
        throw HttpError(400, "Cannot change " + label + " from " + lower(trim(old_kind)) + " to " + kind +
                                 ": it has money movements kept under " + old_coa +
                                 ". Open a new account for the new kind instead.");
    }
    SQLite::Statement up(db, "UPDATE account SET code = ?, name = ?, kind = ?, currency = ?, active = ? WHERE id = ?");
    up.bind(1, code);
    up.bind(2, name);
    up.bind(3, kind);
    up.bind(4, currency);
    up.bind(5, active ? 1 : 0);
    up.bind(6, *id);
    up.exec();
    account_id = *id;
  } else {
    SQLite::Statement ins(db, "INSERT INTO account(code, name, kind, currency, active) VALUES(?, ?, ?, ?, ?)");
    ins.bind(1, code);
    ins.bind(2, name);
    ins.bind(3, kind);
    ins.bind(4, currency);
    ins.bind(5, active ? 1 : 0);
    ins.exec();
    account_id = db.getLastInsertRowid();
  }
  audit_action(db, ctx, "account_save", "account", account_id, code);
  tx.commit();
  ctx.flash(ctx.t("flash.account_saved"));
  return Response::redirect("/accounts");
}

Response account_adjust(Context& ctx) {
  const double amount = form_amount(ctx, "amount_tmt");
  if (amount <= 0) throw HttpError(400, "amount must be positive");
  const std::string direction = trim(ctx.form_or("direction"));
  if (direction != "in" && direction != "out") throw HttpError(400, "direction must be in or out");
  const std::string day = form_doc_date(ctx, "dated_at");
  std::string contra = trim(ctx.form_or("contra_coa"));
  if (contra.empty()) contra = "9999";
  const std::string reason = trim(ctx.form_or("reason"));
  const int64_t account_id = ctx.path_int("aid");

  Db db = connect_books(ctx);
  std::string kind;
  {
    SQLite::Statement q(db, "SELECT kind FROM account WHERE id = ?");
    q.bind(1, account_id);
    if (!q.executeStep()) throw HttpError(404, "Account not found");
    kind = text_or_empty(q.getColumn(0));
  }
  // Only the codes the page offers: a control account or a cash code on the other side would
  // move money or balances that only their own documents may move.
  const auto offered = adjustment_contra_choices(db);
  if (std::none_of(offered.begin(), offered.end(), [&](const CoaChoice& c) { return c.code == contra; }))
    throw HttpError(422, "account " + contra +
                             " can't be the other side of an adjustment — pick an active income, expense or equity "
                             "account");
  const std::string cash = account_coa(kind);
  const std::string memo = reason.empty() ? "Manual " + direction + " adjustment" : reason;
  std::vector<JournalLineInput> lines;
  if (direction == "in") {
    lines.push_back({.coa_code = cash, .debit = amount, .credit = 0, .account_id = account_id});
    lines.push_back({.coa_code = contra, .debit = 0, .credit = amount});
  } else {
    lines.push_back({.coa_code = contra, .debit = amount, .credit = 0});
    lines.push_back({.coa_code = cash, .debit = 0, .credit = amount, .account_id = account_id});
  }
  run_posting(db, [&] { return create_journal_tx(db, ctx.db, acting_user_id(ctx), day, memo, lines); });
  ctx.flash(ctx.t("flash.account_adjusted"));
  return Response::redirect("/accounts");
}

// Where a movement came from, when that document has a page.
std::string source_href(const std::string& table, int64_t id) {
  if (table == "payment") return "/payments/" + std::to_string(id);
  if (table == "journal") return "/journal#je-" + std::to_string(id);
  return "";
}

Response cash_page(Context& ctx) {
  const std::string q_text = trim(ctx.query_or("q"));
  std::optional<int64_t> account_filter;
  if (auto n = parse_int(trim(ctx.query_or("account_id")))) account_filter = *n;
  std::string direction = trim(ctx.query_or("direction"));
  if (direction != "in" && direction != "out") direction.clear();
  const std::string start = date_filter(ctx, "start"), end = date_filter(ctx, "end");

  Db db = connect_books(ctx);
  json accounts = json::array();
  for (const auto& a : accounts_for_picker(db)) {
    json j = account_json(a);
    j["selected"] = account_filter && *account_filter == a.id;
    accounts.push_back(std::move(j));
  }

  const std::string needle = fold(q_text);
  json recent = json::array();
  SQLite::Statement q(db,
                      "SELECT m.id, m.account_id, a.name, m.direction, m.amount_tmt, m.source_table, m.source_id, "
                      "m.dated_at, m.notes FROM cash_move m LEFT JOIN account a ON a.id = m.account_id "
                      "WHERE (?1 IS NULL OR m.account_id = ?1) AND (?2 = '' OR m.direction = ?2) "
                      "AND (?3 = '' OR substr(m.dated_at, 1, 10) >= ?3) AND (?4 = '' OR substr(m.dated_at, 1, 10) <= ?4) "
                      "ORDER BY m.id DESC");
  if (account_filter) q.bind(1, *account_filter);
  else q.bind(1);
  q.bind(2, direction);
  q.bind(3, start);
  q.bind(4, end);
  while (recent.size() < static_cast<std::size_t>(kListLimit) && q.executeStep()) {
    const std::string account_name = text_or_empty(q.getColumn(2));
    const std::string source = text_or_empty(q.getColumn(5));
    const std::string notes = text_or_empty(q.getColumn(8));
    if (!needle.empty() && !matches(needle, {account_name, source, notes})) continue;
    const int64_t source_id = q.getColumn(6).isNull() ? 0 : q.getColumn(6).getInt64();
    const std::string dir = text_or_empty(q.getColumn(3));
    recent.push_back({{"id", std::to_string(q.getColumn(0).getInt64())},
                      {"account_id", std::to_string(q.getColumn(1).getInt64())},
                      {"account_name", account_name},
                      {"direction", dir},
                      {"is_in", dir == "in"},
                      {"amount_tmt", money_text(number_or_zero(q.getColumn(4)))},
                      {"source_table", source},
                      {"source_id", std::to_string(source_id)},
                      {"source_href", source_href(source, source_id)},
                      {"dated_at", text_or_empty(q.getColumn(7))},
                      {"notes", notes}});
  }
  return ctx.render("cash.html", {{"title", ctx.t("cash.title")},
                                  {"accounts", accounts},
                                  {"recent", recent},
                                  {"q", q_text},
                                  {"filter_account_id", std::to_string(account_filter.value_or(0))},
                                  {"direction", direction},
                                  {"dir_in", direction == "in"},
                                  {"dir_out", direction == "out"},
                                  {"start", start},
                                  {"end", end},
                                  {"primary", currency_config(db).primary},
                                  {"truncated", recent.size() >= static_cast<std::size_t>(kListLimit)}});
}

}  // namespace

void install_account_routes(Router& r) {
  r.get("/accounts", accounts_page, {role(MANAGEMENT)});
  r.post("/accounts/save", account_save, {role(MANAGEMENT)});
  r.post("/accounts/{aid:int}/adjust", account_adjust, {role(MANAGEMENT)});
  r.get("/cash", cash_page, {role(MANAGEMENT)});
}

}  // namespace qb::money
