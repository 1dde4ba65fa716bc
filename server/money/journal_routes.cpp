// The journal page: recent entries, the entry form, and voiding.
#include <algorithm>

#include "access/access.h"
#include "frame/num.h"
#include "frame/text.h"
#include "i18n/i18n.h"
#include "ledger/ledger.h"
#include "money/internal.h"
#include "money/money.h"

namespace qb::money {

namespace {

constexpr int kJournalRows = 200;

Response journal_page(Context& ctx) {
  Db db = connect_books(ctx);
  json rows = json::array();
  {
    SQLite::Statement q(db,
                        "SELECT j.id, j.doc_no, j.doc_date, j.memo, j.status, j.created_at, u.username "
                        "FROM journal_entry j LEFT JOIN app_user u ON u.id = j.user_id ORDER BY j.id DESC LIMIT ?");
    q.bind(1, kJournalRows);
    while (q.executeStep()) {
      const std::string status = text_or_empty(q.getColumn(4));
      rows.push_back({{"id", std::to_string(q.getColumn(0).getInt64())},
                      {"doc_no", text_or_empty(q.getColumn(1))},
                      {"doc_date", text_or_empty(q.getColumn(2))},
                      {"memo", text_or_empty(q.getColumn(3))},
                      {"status", status},
                      {"reversed", status == "reversed"},
                      {"created_at", text_or_empty(q.getColumn(5))},
                      {"username", text_or_empty(q.getColumn(6))},
                      {"lines", json::array()}});
    }
  }
  {
    SQLite::Statement q(db,
                        "SELECT l.coa_code, c.name, l.account_id, a.name, a.code, l.debit_tmt, l.credit_tmt "
                        "FROM journal_line l LEFT JOIN coa c ON c.code = l.coa_code "
                        "LEFT JOIN account a ON a.id = l.account_id WHERE l.journal_id = ? ORDER BY l.id");
    for (auto& row : rows) {
      q.bind(1, static_cast<int64_t>(std::stoll(row["id"].get<std::string>())));
      double debits = 0, credits = 0;
      while (q.executeStep()) {
        const double debit = number_or_zero(q.getColumn(5)), credit = number_or_zero(q.getColumn(6));
        debits += debit;
        credits += credit;
        row["lines"].push_back({{"coa_code", text_or_empty(q.getColumn(0))},
                                {"coa_name", coa_name(text_or_empty(q.getColumn(0)), text_or_empty(q.getColumn(1)), ctx.lang)},
                                {"account_name", text_or_empty(q.getColumn(3))},
                                {"account_code", text_or_empty(q.getColumn(4))},
                                {"debit_tmt", debit > 0 ? money_text(debit) : ""},
                                {"credit_tmt", credit > 0 ? money_text(credit) : ""}});
      }
      q.reset();
      row["total_tmt"] = money_text(std::max(debits, credits));
    }
  }
  json coas = json::array();
  for (const auto& c : journal_coa_choices(db))
    coas.push_back({{"code", c.code}, {"name", coa_name(c.code, c.name, ctx.lang)}, {"is_cash", CASH_COAS.count(c.code) > 0}});
  auto active = accounts_for_picker(db);
  std::sort(active.begin(), active.end(), [](const PickerAccount& a, const PickerAccount& b) { return a.code < b.code; });
  json accounts = json::array();
  for (const auto& a : active)
    accounts.push_back({{"id", std::to_string(a.id)},
                        {"code", a.code},
                        {"name", a.name},
                        {"coa", account_coa(a.kind)}});
  return ctx.render("journal.html", {{"title", ctx.t("jrn.title")},
                                     {"rows", rows},
                                     {"coas", coas},
                                     {"accounts", accounts},
                                     {"blank_lines", json::array({"1", "2", "3", "4"})},
                                     {"today", today_date()},
                                     {"can_post", ctx.is_admin()},
                                     {"primary", currency_config(db).primary}});
}

// One line per position of the parallel lists; positions without a code are skipped. Every
// amount is read before anything is written.
std::vector<JournalLineInput> form_lines(const Context& ctx) {
  const auto codes = ctx.form_all("coa_code"), accounts = ctx.form_all("account_id");
  const auto debits = ctx.form_all("debit"), credits = ctx.form_all("credit");
  const std::size_t n = std::max({codes.size(), debits.size(), credits.size()});
  auto number_at = [n](const std::vector<std::string>& list, std::size_t i, const char* name) {
    if (i >= list.size() || trim(list[i]).empty()) return 0.0;
    auto v = parse_number(trim(list[i]));
    if (!v) throw HttpError(400, std::string(name) + " on line " + std::to_string(i + 1) + " must be a number");
    return *v;
  };
  std::vector<JournalLineInput> out;
  for (std::size_t i = 0; i < n; ++i) {
    const double debit = number_at(debits, i, "debit"), credit = number_at(credits, i, "credit");
    const std::string code = i < codes.size() ? trim(codes[i]) : "";
    if (code.empty()) continue;
    JournalLineInput line{.coa_code = code, .debit = debit, .credit = credit};
    if (i < accounts.size() && !trim(accounts[i]).empty()) {
      auto id = parse_int(trim(accounts[i]));
      if (!id) throw HttpError(400, "account_id on line " + std::to_string(i + 1) + " must be a whole number");
      line.account_id = *id;
    }
    out.push_back(std::move(line));
  }
  return out;
}

Response journal_save(Context& ctx) {
  auto memo = ctx.form("memo");
  if (!memo) throw HttpError(400, "memo is required");
  const std::string day = form_doc_date(ctx, "doc_date");
  const auto lines = form_lines(ctx);
  Db db = connect_books(ctx);
  run_posting(db, [&] { return create_journal_tx(db, ctx.db, acting_user_id(ctx), day, *memo, lines); });
  ctx.flash(ctx.t("set.saved"));
  return Response::redirect("/journal");
}

Response journal_void(Context& ctx) {
  const int64_t id = ctx.path_int("jid");
  Db db = connect_books(ctx);
  run_posting(db, [&] { return delete_journal_in_tx(db, id, acting_user_id(ctx), "void"); });
  ctx.flash(ctx.t("set.saved"));
  return Response::redirect("/journal");
}

}  // namespace

void install_journal_routes(Router& r) {
  r.get("/journal", journal_page, {role(MANAGEMENT)});
  r.post("/journal/save", journal_save, {role(ADMIN_ONLY)});
  r.post("/journal/{jid:int}/void", journal_void, {role(ADMIN_ONLY)});
}

}  // namespace qb::money
