// Expense pages: the list with this month's totals, the form, and saving (salaries and bonuses
// picked on it go through payroll).
#include "access/access.h"
#include "frame/input.h"
#include "frame/num.h"
#include "frame/text.h"
#include "inventory/inventory.h"
#include "ledger/ledger.h"
#include "money/internal.h"
#include "money/money.h"

namespace qb::money {

namespace {

// The most expense rows the list page shows.
constexpr int kListLimit = 200;

// Totals count from the first of the current month. The same date goes to the page so it can label
// the period.
Response expenses_page(Context& ctx) {
  Db db = connect_books(ctx);
  const std::string since = month_start();
  json rows = expense_rows_view(db, ctx, kListLimit);
  return ctx.render("expenses.html", {{"title", ctx.t("exp.title")},
                                      {"rows", rows},
                                      {"totals", expense_totals_view(db, ctx, since)},
                                      {"month_start", since},
                                      {"primary", currency_config(db).primary}});
}

// The expense form, empty or with what was typed.
json expense_form(Db& db, Context& ctx, bool typed) {
  // On first view every field shows its fallback, so doc_date starts as today. On a re-shown form
  // the typed value wins.
  auto value = [&](const char* name, std::string fallback = "") { return typed ? ctx.form_or(name, fallback) : fallback; };
  // Ids that are missing or don't parse become nullopt, so no choice is marked selected.
  auto id_of = [&](const char* name) -> std::optional<int64_t> {
    if (!typed) return std::nullopt;
    return parse_int(trim(ctx.form_or(name)));
  };
  json accounts = account_choices(db, id_of("account_id"));
  json parties = json::array();
  {
    const auto chosen = id_of("party_id");
    // A party whose active column is NULL is offered as active.
    SQLite::Statement q(db, "SELECT id, code, name FROM party WHERE COALESCE(active, 1) = 1 ORDER BY name, id");
    while (q.executeStep()) {
      const int64_t id = q.getColumn(0).getInt64();
      parties.push_back({{"id", std::to_string(id)},
                         {"code", text_or_empty(q.getColumn(1))},
                         {"name", text_or_empty(q.getColumn(2))},
                         {"selected", chosen && *chosen == id}});
    }
  }
  json employees = employee_choices(db);
  if (const auto chosen = id_of("employee_id"))
    for (auto& e : employees) e["selected"] = e["id"] == std::to_string(*chosen);
  json stores = json::array();
  // The store picker appears only when there is more than one store. An empty list also sets
  // multi_store to false.
  if (store_count(db) > 1)
    for (const auto& s : list_stores(db, true)) stores.push_back({{"id", std::to_string(s.id)}, {"code", s.code}, {"name", s.name}});
  const bool shared = value("store_choice") == "shared";
  return {{"title", ctx.t("exp.new")},
          {"accounts", accounts},
          {"methods", method_choices(ctx, accounts, trim(value("method")))},
          {"coas", expense_coa_choices(db, ctx, trim(value("coa_code")))},
          {"parties", parties},
          {"employees", employees},
          {"stores", stores},
          {"multi_store", !stores.empty()},
          {"store_shared", shared},
          {"amount", value("amount_tmt")},
          {"settle", value("settle_advance_tmt")},
          {"doc_date", value("doc_date", today_date())},
          {"ref", value("ref")},
          {"notes", value("notes")},
          {"primary", currency_config(db).primary}};
}

// A blank form: expense_form with typed false ignores the request's fields.
Response expense_new(Context& ctx) {
  Db db = connect_books(ctx);
  return ctx.render("expense_new.html", expense_form(db, ctx, false));
}

Response expense_save_form(Context& ctx) {
  const Input in = Input::form(ctx);
  const double amount = in.required_money("amount_tmt");
  // A zero or negative amount is refused before the database is opened.
  if (amount <= 0) throw ctx.refusal(400, "pay.err_amount");
  const std::string code = in.required_text("coa_code", 20);
  Db db = connect_books(ctx);
  // This runs before the salary/bonus branch. check_expense_code lets those two codes through so
  // they can reach payroll.
  check_expense_code(db, code);
  const int64_t account = in.required_id("account_id");
  const std::string method = in.text("method", 10);
  const std::string doc_date = in.date("doc_date", today_date());
  const std::string notes = in.text("notes", 500);

  // Salaries and bonuses picked here are paid exactly as the employee page pays them.
  if (code == SALARY_COA || code == BONUS_COA) {
    // An employee is required only on this path. Ordinary expenses ignore employee_id.
    const auto employee = in.id("employee_id");
    if (!employee) throw ctx.refusal(400, "exp.err_pick_employee");
    EmployeePayInput p{.employee_id = *employee, .account_id = account, .amount_tmt = amount, .method = method,
                       .doc_date = doc_date, .notes = notes};
    const bool salary = code == SALARY_COA;
    // Only a salary may settle an outstanding advance, and a missing field counts as 0.
    if (salary) p.settle_advance_tmt = in.money("settle_advance_tmt", 0);
    // Picks the salary or bonus function and runs it with the acting user inside run_posting. The
    // same input struct goes to both.
    run_posting(db, [&] { return (salary ? pay_salary_in_tx : pay_bonus_in_tx)(db, acting_user_id(ctx), p); });
    ctx.flash(ctx.t(salary ? "flash.salary_saved" : "flash.bonus_saved"));
    return Response::redirect("/expenses");
  }

  ExpenseInput e{.coa_code = code, .account_id = account, .amount_tmt = amount, .party_id = in.id("party_id"),
                 .method = method, .doc_date = doc_date, .ref = in.text("ref", 120), .notes = notes};
  // Any value other than "shared" charges the expense in the usual way.
  const bool shared = in.text("store_choice", 20) == "shared";
  run_posting(db, [&] {
    // Company-wide overhead is charged to the shared cost centre for this posting only.
    std::optional<StoreOverride> at;
    // The override lives inside the lambda, so it covers create_expense_in_tx and ends when this
    // posting returns.
    if (shared) at.emplace(ctx.db, shared_store_id(db));
    return create_expense_in_tx(db, acting_user_id(ctx), e);
  });
  ctx.flash(ctx.t("flash.expense_saved"));
  return Response::redirect("/expenses");
}

Response expense_save(Context& ctx) {
  // The first lambda rebuilds the form from the typed fields and is shown when saving is refused.
  // The second lambda does the save.
  return ctx.form_page("expense_new.html", [&] {
    Db db = connect_books(ctx);
    return expense_form(db, ctx, true);
  }, [&] { return expense_save_form(ctx); });
}

}  // namespace

// All three routes need the MANAGEMENT role, so whoever sees the form may also save it.
void install_expense_routes(Router& r) {
  r.get("/expenses", expenses_page, {role(MANAGEMENT)});
  r.get("/expenses/new", expense_new, {role(MANAGEMENT)});
  r.post("/expenses/save", expense_save, {role(MANAGEMENT)});
}

}  // namespace qb::money
