// Employee pages: the register, the form, one employee with its payments, and paying salaries,
// advances and bonuses from it.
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

Response employees_page(Context& ctx) {
  Db db = connect_books(ctx);
  return ctx.render("employees.html", {{"title", ctx.t("emp.title")},
                                       {"rows", employee_rows_view(db)},
                                       {"primary", currency_config(db).primary}});
}

// The forms of the employee page; `typed` fills the one that was sent back.
json pay_form(Db& db, const Context& ctx, const std::string& which, const std::string& refused_form) {
  // Only the form whose name equals `refused_form` refills from what was posted. For example, a
  // refused "advance" gives the salary and bonus forms empty amounts and today's date, and only
  // the advance form opens.
  const bool mine = which == refused_form;
  auto typed = [&](const char* name, std::string fallback = "") {
    return mine ? ctx.form_or(name, fallback) : fallback;
  };
  std::optional<int64_t> account;
  // The typed account is parsed only for the refused form. The other forms pass an empty optional
  // to `account_choices`, so none of them carries the rejected choice.
  if (mine) account = parse_int(trim(ctx.form_or("account_id")));
  json accounts = account_choices(db, account);
  return {{"accounts", accounts},
          {"methods", method_choices(ctx, accounts, trim(typed("method")))},
          {"amount", typed("amount_tmt")},
          {"settle", typed("settle_advance_tmt")},
          {"doc_date", typed("doc_date", today_date())},
          {"notes", typed("notes")},
          {"open", mine}};
}

// Builds the data for `employee_edit.html`. With no `id` it yields a blank new-employee form. With
// an `id` it loads the employee, its payments, totals, advance balance and the four action forms.
// A given `id` that matches no employee is refused with 404.
json employee_page(Db& db, Context& ctx, std::optional<int64_t> id, const std::string& refused_form = "") {
  const CurrencyConfig cfg = currency_config(db);
  json data = {{"primary", cfg.primary}, {"employee", nullptr}, {"title", ctx.t("emp.new")}};
  json e = id ? employee_view(db, *id) : json(nullptr);
  if (id && e.is_null()) throw ctx.refusal(404, "emp.err_not_found");
  if (e.is_null()) {
    data["edit"] = {{"code", ""}, {"full_name", ""}, {"phone", ""}, {"position", ""}, {"hired_at", ""},
                    {"notes", ""}, {"monthly_salary_tmt", "0"}};
    return data;
  }
  // The advance balance is read once and used three ways: as display text, as the "owed" flag and
  // as the upper limit offered for settling.
  const double owed = employee_advance_balance(db, *id);
  data["title"] = e["full_name"];
  data["employee"] = e;
  data["edit"] = e;
  data["history"] = employee_history_view(db, ctx, *id);
  data["totals"] = employee_totals_view(db, ctx, *id);
  data["advance_balance"] = money_text(owed);
  // Half of `EPS_MONEY` is the cut-off here, so a balance only slightly above zero still counts as
  // owed.
  data["advance_owed"] = owed > EPS_MONEY / 2;
  // A negative balance, such as -3.10, is clamped so the form never offers a negative amount to
  // settle.
  data["advance_max"] = fixed_text(std::max(0.0, round2(owed)));
  data["accounts"] = account_choices(db);
  data["salary_form"] = pay_form(db, ctx, "salary", refused_form);
  data["advance_form"] = pay_form(db, ctx, "advance", refused_form);
  data["bonus_form"] = pay_form(db, ctx, "bonus", refused_form);
  // The termination form keeps typed values only when it was the refused one. Otherwise it
  // defaults to today and to empty notes.
  data["terminate_form"] = {{"terminated_at", refused_form == "terminate" ? ctx.form_or("terminated_at") : today_date()},
                            {"termination_notes", refused_form == "terminate" ? ctx.form_or("termination_notes") : ""}};
  // `history` lists payments of every status, so an employee with even one reversed payment cannot
  // be deleted.
  data["can_delete"] = data["history"].empty();
  return data;
}

Response employee_new(Context& ctx) {
  Db db = connect_books(ctx);
  return ctx.render("employee_edit.html", employee_page(db, ctx, std::nullopt));
}

Response employee_detail(Context& ctx) {
  Db db = connect_books(ctx);
  return ctx.render("employee_edit.html", employee_page(db, ctx, ctx.path_int("eid")));
}

// A refused form of the employee page: the page again, what was typed kept.
json refused_employee_page(Context& ctx, std::optional<int64_t> id, const std::string& which) {
  Db db = connect_books(ctx);
  if (id && employee_view(db, *id).is_null()) id.reset();
  json data = employee_page(db, ctx, id, which);
  // For a refused edit, every profile field shows what was posted rather than what is stored. This
  // also covers a new employee whose first save failed.
  if (which == "edit")
    for (const char* f : {"code", "full_name", "phone", "position", "hired_at", "notes", "monthly_salary_tmt"})
      data["edit"][f] = ctx.form_or(f);
  return data;
}

Response employee_save(Context& ctx) {
  // `id` is read outside `form_page` so that the refused-page callback can rebuild the same
  // employee.
  const Input in = Input::form(ctx);
  const std::optional<int64_t> id = in.id("id");
  return ctx.form_page("employee_edit.html", [&] { return refused_employee_page(ctx, id, "edit"); }, [&] {
    EmployeeInput e;
    e.id = id;
    // The text limits are 40, 200, 60 and 120 characters for code, name, phone and position. Only
    // the full name is required.
    e.code = in.text("code", 40);
    e.full_name = in.required_text("full_name", 200);
    e.phone = in.text("phone", 60);
    e.position = in.text("position", 120);
    // An absent hire date is stored as an empty string.
    e.hired_at = in.date("hired_at").value_or("");
    e.notes = in.text("notes");
    e.monthly_salary_tmt = in.money("monthly_salary_tmt", 0);
    Db db = connect_books(ctx);
    // `run_posting` returns the saved employee's id, which is a new id when `e.id` was empty. The
    // redirect uses it.
    const int64_t saved = run_posting(db, [&] { return save_employee_in_tx(db, acting_user_id(ctx), e); });
    ctx.flash(ctx.t("flash.employee_saved"));
    return Response::redirect("/employees/" + std::to_string(saved));
  });
}

// Shared by deactivate and reactivate. It is not wrapped in `form_page`, so no refused page with
// typed values is built for it.
Response set_active(Context& ctx, bool active) {
  const int64_t id = ctx.path_int("eid");
  Db db = connect_books(ctx);
  run_posting(db, [&] { set_employee_active_in_tx(db, acting_user_id(ctx), id, active); });
  ctx.flash(ctx.t(active ? "flash.reactivated" : "flash.deactivated"));
  return Response::redirect("/employees");
}

Response employee_deactivate(Context& ctx) { return set_active(ctx, false); }
Response employee_reactivate(Context& ctx) { return set_active(ctx, true); }

Response employee_terminate(Context& ctx) {
  const int64_t id = ctx.path_int("eid");
  return ctx.form_page("employee_edit.html", [&] { return refused_employee_page(ctx, id, "terminate"); }, [&] {
    const Input in = Input::form(ctx);
    // A missing termination date defaults to today.
    const std::string day = in.date("terminated_at", today_date());
    const std::string notes = in.text("termination_notes");
    Db db = connect_books(ctx);
    run_posting(db, [&] { terminate_employee_in_tx(db, acting_user_id(ctx), id, day, notes); });
    ctx.flash(ctx.t("flash.employee_terminated"));
    return Response::redirect("/employees/" + std::to_string(id));
  });
}

Response employee_rehire(Context& ctx) {
  const int64_t id = ctx.path_int("eid");
  Db db = connect_books(ctx);
  run_posting(db, [&] { rehire_employee_in_tx(db, acting_user_id(ctx), id); });
  ctx.flash(ctx.t("flash.employee_rehired"));
  return Response::redirect("/employees/" + std::to_string(id));
}

Response employee_delete(Context& ctx) {
  const int64_t id = ctx.path_int("eid");
  // An empty form name means a refused delete rebuilds the page with every form closed and at its
  // defaults.
  return ctx.form_page("employee_edit.html", [&] { return refused_employee_page(ctx, id, ""); }, [&] {
    Db db = connect_books(ctx);
    run_posting(db, [&] { delete_employee_in_tx(db, acting_user_id(ctx), id); });
    ctx.flash(ctx.t("flash.deleted"));
    return Response::redirect("/employees");
  });
}

// A salary, advance or bonus from the employee page: back there with its flash.
using PayOperation = PaymentCreated (*)(Db&, std::optional<int64_t>, const EmployeePayInput&);

// Shared by the salary, advance and bonus routes. `which` names the form to reopen on refusal,
// `operation` performs the posting, and `flash_key` picks the message.
Response pay_employee(Context& ctx, const std::string& which, PayOperation operation, const char* flash_key) {
  const Input in = Input::form(ctx);
  std::optional<int64_t> employee;
  try {
    employee = in.id("employee_id");
  } catch (const HttpError&) {
  }
  return ctx.form_page("employee_edit.html", [&] { return refused_employee_page(ctx, employee, which); }, [&] {
    EmployeePayInput p;
    p.employee_id = in.required_id("employee_id");
    p.account_id = in.required_id("account_id");
    p.amount_tmt = in.required_money("amount_tmt");
    // Only a salary can settle an outstanding advance. Advances and bonuses leave
    // `settle_advance_tmt` at its default.
    if (which == "salary") p.settle_advance_tmt = in.money("settle_advance_tmt", 0);
    p.method = in.text("method", 10);
    p.doc_date = in.date("doc_date", today_date());
    p.notes = in.text("notes", 500);
    Db db = connect_books(ctx);
    // The `PaymentCreated` result is discarded, and the redirect goes to the employee's page
    // rather than to the payment.
    run_posting(db, [&] { return operation(db, acting_user_id(ctx), p); });
    ctx.flash(ctx.t(flash_key));
    return Response::redirect("/employees/" + std::to_string(p.employee_id));
  });
}

Response payroll_save(Context& ctx) { return pay_employee(ctx, "salary", pay_salary_in_tx, "flash.salary_saved"); }
Response advance_save(Context& ctx) { return pay_employee(ctx, "advance", pay_advance_in_tx, "flash.advance_saved"); }
Response bonus_save(Context& ctx) { return pay_employee(ctx, "bonus", pay_bonus_in_tx, "flash.bonus_saved"); }

}  // namespace

// Every employee and pay route requires the MANAGEMENT role. Saving is split into three POST
// paths, one per payment kind.
void install_payroll_routes(Router& r) {
  r.get("/employees", employees_page, {role(MANAGEMENT)});
  r.get("/employees/new", employee_new, {role(MANAGEMENT)});
  r.get("/employees/{eid:int}", employee_detail, {role(MANAGEMENT)});
  r.post("/employees/save", employee_save, {role(MANAGEMENT)});
  r.post("/employees/{eid:int}/deactivate", employee_deactivate, {role(MANAGEMENT)});
  r.post("/employees/{eid:int}/reactivate", employee_reactivate, {role(MANAGEMENT)});
  r.post("/employees/{eid:int}/terminate", employee_terminate, {role(MANAGEMENT)});
  r.post("/employees/{eid:int}/rehire", employee_rehire, {role(MANAGEMENT)});
  r.post("/employees/{eid:int}/delete", employee_delete, {role(MANAGEMENT)});
  r.post("/payroll/save", payroll_save, {role(MANAGEMENT)});
  r.post("/advances/save", advance_save, {role(MANAGEMENT)});
  r.post("/bonus/save", bonus_save, {role(MANAGEMENT)});
}

}  // namespace qb::money
