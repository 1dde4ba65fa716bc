// The journal page: recent entries, the entry form, and voiding.
#include <algorithm>

#include "access/access.h"
#include "frame/input.h"
#include "frame/num.h"
#include "frame/text.h"
#include "i18n/i18n.h"
#include "ledger/ledger.h"
#include "money/internal.h"
#include "money/money.h"

namespace qb::money {

namespace {

// The most journal entries the page lists.
constexpr int kJournalRows = 200;

// What was typed into the entry form, position by position; empty on first view.
struct TypedEntry {
  // Parallel lists: position i of codes, accounts, debits and credits belongs to the same form
  // line.
  std::string doc_date, memo;
  std::vector<std::string> codes, accounts, debits, credits;
};

// The journal page: the latest entries and the entry form holding `typed` (four blank lines when
// nothing was typed), each line with its own choices so a re-shown form keeps every pick.
json journal_view(Db& db, Context& ctx, const TypedEntry& typed) {
  const auto coa_list = journal_coa_choices(db);
  auto active = accounts_for_picker(db);
  // Accounts are sorted by code so every line's picker lists them in the same order.
  std::sort(active.begin(), active.end(), [](const PickerAccount& a, const PickerAccount& b) { return a.code < b.code; });
  // At least four lines, more when more were typed. The accounts list doesn't count here, so an
  // account typed alone adds no line.
  const std::size_t n =
      std::max<std::size_t>({4, typed.codes.size(), typed.debits.size(), typed.credits.size()});
  // A missing position reads as empty, since the lists can differ in length.
  auto at = [](const std::vector<std::string>& list, std::size_t i) { return i < list.size() ? list[i] : ""; };
  json lines = json::array();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string code = trim(at(typed.codes, i)), account = trim(at(typed.accounts, i));
    json coas = json::array();
    // Each line gets its own copy of the codes so its own pick can be marked. is_cash tells the
    // page which codes need an account.
    for (const auto& c : coa_list)
      coas.push_back({{"code", c.code},
                      {"name", coa_name(c.code, c.name, ctx.lang)},
                      {"is_cash", CASH_COAS.count(c.code) > 0},
                      {"selected", c.code == code}});
    json accounts = json::array();
    for (const auto& a : active)
      accounts.push_back({{"id", std::to_string(a.id)},
                          {"code", a.code},
                          {"name", a.name},
                          {"coa", account_coa(a.kind)},
                          {"selected", std::to_string(a.id) == account}});
    lines.push_back({{"coas", coas},
                     {"accounts", accounts},
                     {"debit", trim(at(typed.debits, i))},
                     {"credit", trim(at(typed.credits, i))}});
  }
  // Only admins see the posting form, which matches the ADMIN_ONLY rule on save and void.
  return {{"title", ctx.t("jrn.title")},
          {"rows", journal_rows_view(db, ctx, kJournalRows)},
          {"lines", lines},
          {"doc_date", typed.doc_date.empty() ? today_date() : typed.doc_date},
          {"memo", typed.memo},
          {"can_post", ctx.is_admin()},
          {"primary", currency_config(db).primary}};
}

Response journal_page(Context& ctx) {
  Db db = connect_books(ctx);
  return ctx.render("journal.html", journal_view(db, ctx, {}));
}

// One line per position of the parallel lists; positions without a code are skipped. Every
// amount is read before anything is written.
std::vector<JournalLineInput> form_lines(const Context& ctx) {
  const auto codes = ctx.form_all("coa_code"), accounts = ctx.form_all("account_id");
  const auto debits = ctx.form_all("debit"), credits = ctx.form_all("credit");
  // accounts is left out of the count, since a line needs a code to be kept.
  const std::size_t n = std::max({codes.size(), debits.size(), credits.size()});
  auto number_at = [n](const std::vector<std::string>& list, std::size_t i, const char* name) {
    // A blank or missing amount counts as 0.
    if (i >= list.size() || trim(list[i]).empty()) return 0.0;
    auto v = parse_number(trim(list[i]));
    if (!v) throw HttpError(400, std::string(name) + " on line " + std::to_string(i + 1) + " must be a number");
    return *v;
  };
  std::vector<JournalLineInput> out;
  for (std::size_t i = 0; i < n; ++i) {
    // Amounts are parsed before the code is checked, so a bad number on a line with no code still
    // refuses the whole form.
    const double debit = number_at(debits, i, "debit"), credit = number_at(credits, i, "credit");
    const std::string code = i < codes.size() ? trim(codes[i]) : "";
    if (code.empty()) continue;
    JournalLineInput line{.coa_code = code, .debit = debit, .credit = credit};
    // A blank account id leaves account_id unset. create_journal_tx then refuses it only when the
    // line's code is a cash code.
    if (i < accounts.size() && !trim(accounts[i]).empty()) {
      auto id = parse_int(trim(accounts[i]));
      if (!id) throw HttpError(400, "account_id on line " + std::to_string(i + 1) + " must be a whole number");
      line.account_id = *id;
    }
    out.push_back(std::move(line));
  }
  return out;
}

Response journal_save_form(Context& ctx) {
  auto memo = ctx.form("memo");
  // The field must be present in the form. An empty memo is passed on and stored as NULL.
  if (!memo) throw HttpError(400, "memo is required");
  const std::string day = Input::form(ctx).date("doc_date", today_date());
  const auto lines = form_lines(ctx);
  Db db = connect_books(ctx);
  // ctx.db is passed as the scope that create_journal_tx uses for its company-level store
  // override.
  run_posting(db, [&] { return create_journal_tx(db, ctx.db, acting_user_id(ctx), day, *memo, lines); });
  ctx.flash(ctx.t("set.saved"));
  return Response::redirect("/journal");
}

// A refused entry shows the form again with the reason and every line as typed.
Response journal_save(Context& ctx) {
  // Rebuilds the page from the raw form lists, untrimmed, so every position is shown again as
  // typed.
  auto refused = [&] {
    TypedEntry typed{.doc_date = trim(ctx.form_or("doc_date")),
                     .memo = ctx.form_or("memo"),
                     .codes = ctx.form_all("coa_code"),
                     .accounts = ctx.form_all("account_id"),
                     .debits = ctx.form_all("debit"),
                     .credits = ctx.form_all("credit")};
    Db db = connect_books(ctx);
    return journal_view(db, ctx, typed);
  };
  return ctx.form_page("journal.html", refused, [&] { return journal_save_form(ctx); });
}

Response journal_void(Context& ctx) {
  const int64_t id = ctx.path_int("jid");
  Db db = connect_books(ctx);
  // The "void" label means a void event is emitted as well as the audit row.
  run_posting(db, [&] { return delete_journal_in_tx(db, id, acting_user_id(ctx), "void"); });
  ctx.flash(ctx.t("set.saved"));
  return Response::redirect("/journal");
}

}  // namespace

// Management may view the journal, but only admins may post or void entries.
void install_journal_routes(Router& r) {
  r.get("/journal", journal_page, {role(MANAGEMENT)});
  r.post("/journal/save", journal_save, {role(ADMIN_ONLY)});
  r.post("/journal/{jid:int}/void", journal_void, {role(ADMIN_ONLY)});
}

}  // namespace qb::money
