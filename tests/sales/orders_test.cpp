// Customer orders: saving with a deposit held in 2100, the refusals, which orders the stock could
// serve (oldest first), editing, cancelling and deleting with their guards, and the pages.
#include "sales/orders.h"
#include "sales_fixture.h"
#include "support/rows.h"

namespace qb::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// OrdersTest adds helpers on top of SalesTest. They build order save bodies and post them through
// the fixture's script client. They read back document numbers, the deposit held and readiness.
// They also count every table an order touches, so a test can prove that a refused call wrote
// nothing.
class OrdersTest : public SalesTest {
 protected:
  // oline builds one order line in the JSON shape the save expects. The agreed price defaults to
  // 10, so tests that only care about quantities still send a valid, nonnegative price.
  static json oline(int64_t item, int64_t wh, double qty, double price = 10) {
    return {{"item_id", item}, {"warehouse_id", wh}, {"qty", qty}, {"agreed_price", price}};
  }
  // order wraps the lines into a save body for the fixture's customer, with a zero deposit by
  // default. pay_account_id is set only when an account is passed. A zero deposit with no account
  // saves fine, while a deposit of 50 with no account is refused.
  json order(json lines, double deposit = 0, std::optional<int64_t> account = std::nullopt,
             const std::string& method = "cash", const std::string& date = "2025-04-01") const {
    json b = {{"customer_id", cust}, {"doc_date", date}, {"lines", std::move(lines)}, {"deposit_tmt", deposit},
              {"deposit_method", method}};
    if (account) b["pay_account_id"] = *account;
    return b;
  }
  // save posts the body and returns the new order id. On any non-200 answer it records the failure
  // and returns -1 instead of reading order_id from an error body, so the test goes on and fails
  // at its later lookups.
  int64_t save(const json& body) {
    auto r = script.post_json("/orders/save", body);
    EXPECT_EQ(r.status, 200) << r.body;
    if (r.status != 200) return -1;
    return r.json_body().at("order_id").get<int64_t>();
  }
  // no looks up the order's document number. The id is an integer, so it is pasted into the SQL
  // without quoting.
  std::string no(int64_t order_id) { return text("SELECT doc_no FROM customer_order WHERE id = " + std::to_string(order_id)); }
  // held calls order_deposit_held directly on a fresh Db, reading the same state the HTTP calls
  // left behind.
  double held(int64_t order_id) {
    Db d = db();
    return order_deposit_held(d, order_id);
  }
  // ready calls orders_readiness directly. With no ids it answers for every order. With a list it
  // answers for exactly those ids, including a cancelled one, which comes back false.
  std::map<int64_t, bool> ready(const std::optional<std::vector<int64_t>>& ids = std::nullopt) {
    Db d = db();
    return orders_readiness(d, ids);
  }
  // Everything an order and its deposit write.
  std::vector<int64_t> footprint() {
    // The counts come in a fixed order, so two footprints compare element by element. The refusal
    // tests take one before and compare after each attempt.
    return {count("customer_order"), count("customer_order_line"), count("payment"), count("cash_move"),
            count("gl_entry"), count("ledger")};
  }
  // path builds /orders/<id> and appends an optional tail such as /cancel, /delete or /print.
  std::string path(int64_t order_id, const std::string& tail = "") {
    return "/orders/" + std::to_string(order_id) + tail;
  }
};

// The order is worth 2 x 150 + 1 x 40 = 340 and carries a 200 card deposit. The deposit must
// appear as one payment, one cash move and one pair (debit 1100, credit 2100), with no party
// ledger row.
TEST_F(OrdersTest, DepositByCardIsHeldIn2100OutsideTheCustomersBalance) {
  const int64_t a = item("A"), b = item("B");
  const int64_t id = save(order({oline(a, main_wh, 2, 150), oline(b, shop_wh, 1, 40)}, 200, card, "card"));
  const std::string o = no(id);
  // Checking rfind at position 0 is a prefix test. The number's date part comes from doc_date, and
  // the counter after it is left unchecked.
  EXPECT_EQ(o.rfind("SO-20250401-", 0), 0u) << o;
  EXPECT_EQ(rows("SELECT status, customer_id, notes FROM customer_order WHERE id = ?", {std::to_string(id)}),
            (Rows{{"open", std::to_string(cust), "null"}}));
  EXPECT_EQ(rows("SELECT item_id, warehouse_id, qty, agreed_price_tmt, qty_fulfilled FROM customer_order_line "
                 "WHERE order_id = ? ORDER BY id",
                 {std::to_string(id)}),
            (Rows{{std::to_string(a), std::to_string(main_wh), "2.0", "150.0", "0.0"},
                  {std::to_string(b), std::to_string(shop_wh), "1.0", "40.0", "0.0"}}));
  // All twelve payment columns are read in one row, so the whole deposit payment can be compared
  // at once below.
  const Rows pay = rows("SELECT id, doc_no, kind, direction, party_id, account_id, amount_tmt, method, ref, notes, "
                        "order_id, status FROM payment");
  ASSERT_EQ(pay.size(), 1u);
  const std::string pay_no = pay[0][1];
  const int64_t pay_id = std::stoll(pay[0][0]);
  EXPECT_EQ(pay_no.rfind("PAY-20250401-", 0), 0u) << pay_no;
  // pay[0][0] is reused as its own expected value because the payment id is only known after the
  // save. The ref holds the order number, and order_id links the payment back to the order.
  EXPECT_EQ(pay[0], (std::vector<std::string>{pay[0][0], pay_no, "advance", "in", std::to_string(cust),
                                              std::to_string(card), "200.0", "card", o, "Deposit for " + o,
                                              std::to_string(id), "posted"}));
  // The cash move is sourced from the payment, not from the order, and its notes hold the
  // payment's number.
  EXPECT_EQ(rows("SELECT account_id, direction, amount_tmt, source_table, source_id, notes FROM cash_move"),
            (Rows{{std::to_string(card), "in", "200.0", "payment", std::to_string(pay_id), pay_no}}));
  // pairs is read with field order debit, credit, amount, memo, so this is a single entry debiting
  // 1100 and crediting 2100 for 200.
  EXPECT_EQ(pairs("payment", pay_id), (std::vector<Pair>{{"1100", "2100", 200, pay_no + " order deposit " + o}}));
  // No ledger row and a zero party balance show the deposit is kept off what the customer owes or
  // holds.
  EXPECT_EQ(count("ledger"), 0);
  EXPECT_DOUBLE_EQ(number("SELECT balance_tmt FROM v_party_balance WHERE id = " + std::to_string(cust)), 0);
  EXPECT_DOUBLE_EQ(held(id), 200);
  Db d = db();
  // order_value sums qty x agreed price: 2 x 150 + 1 x 40 = 340. The 200 deposit plays no part in
  // it.
  EXPECT_DOUBLE_EQ(order_value(d, id), 340);
  const std::string admin_id = std::to_string(co.user_id("admin"));
  // Audit rows read as (user id, table, row id, text). The deposit and the order each get their
  // own row.
  EXPECT_EQ(audits("order_deposit"), (Rows{{admin_id, "payment", std::to_string(pay_id), pay_no + " \xE2\x86\x92 " + o}}));
  EXPECT_EQ(audits("order_create"), (Rows{{admin_id, "customer_order", std::to_string(id), o}}));
}

// Every refused save must answer with its status and detail and leave all six footprint counts
// unchanged.
TEST_F(OrdersTest, SaveRefusalsLeaveNothingBehind) {
  const int64_t a = item("A");
  const int64_t supplier = party("S-1", "S");
  // The bank account is made inactive so that the case depositing into it is refused for that
  // reason alone.
  exec("UPDATE account SET active = 0 WHERE id = " + std::to_string(bank));
  struct Case {
    std::string name;
    json body;
    int status;
    std::string detail;
  };
  // not_customer keeps a valid body and swaps in a party made as a supplier, so the customer check
  // is the only one that can fail.
  json not_customer = order({oline(a, main_wh, 1)});
  not_customer["customer_id"] = supplier;
  // bad_method has a valid deposit of 10 into the cash account, so only the method "credit" is
  // wrong.
  json bad_method = order({oline(a, main_wh, 1)}, 10, cash);
  bad_method["deposit_method"] = "credit";
  // The line index in messages such as lines[1] counts from 1. The inactive-account case has an
  // empty detail, so only its status is checked. A replace_order_id that does not exist answers
  // 404, not 400.
  const std::vector<Case> cases = {
      {"no lines", order(json::array()), 400, "No order lines"},
      {"negative deposit", order({oline(a, main_wh, 1)}, -5, cash), 400, "Deposit cannot be negative"},
      {"deposit without an account", order({oline(a, main_wh, 1)}, 50), 400, "Pick an account for the deposit"},
      {"a method outside cash, bank, card", bad_method, 400, "Bad deposit method"},
      {"a supplier", not_customer, 400, "Not a customer"},
      {"zero qty", order({oline(a, main_wh, 0)}), 400, "Line qty must be positive"},
      {"negative price", order({oline(a, main_wh, 1, -1)}), 400, "Agreed price cannot be negative"},
      {"non-finite price", order({{{"item_id", a}, {"warehouse_id", main_wh}, {"qty", 1}, {"agreed_price", "inf"}}}), 400,
       "lines[1].agreed_price must be a number"},
      {"deposit into an inactive account", order({oline(a, main_wh, 1)}, 50, bank, "bank"), 400, ""},
      {"replacing a missing order", [&] { json b = order({oline(a, main_wh, 1)}); b["replace_order_id"] = 999; return b; }(),
       404, "Order not found"},
  };
  // The baseline is taken once, before the loop. Since every case must match it, no case can lean
  // on rows left by an earlier one.
  const auto before = footprint();
  for (const auto& c : cases) {
    auto r = script.post_json("/orders/save", c.body);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    if (!c.detail.empty()) {
      EXPECT_EQ(r.json_body().value("detail", ""), c.detail) << c.name;
    }
    EXPECT_EQ(footprint(), before) << c.name;
  }
}

// Eight units of A sit in the main warehouse. The older order's 5 is served first, leaving 3,
// which cannot cover the newer order's 5.
TEST_F(OrdersTest, ReadinessPromisesStockOldestOrderFirst) {
  const int64_t a = item("A"), b = item("B");
  stock(a, main_wh, 8, 3);
  const int64_t older = save(order({oline(a, main_wh, 5)}, 0, std::nullopt, "cash", "2025-04-01"));
  const int64_t newer = save(order({oline(a, main_wh, 5)}, 0, std::nullopt, "cash", "2025-04-02"));
  EXPECT_EQ(ready(), (std::map<int64_t, bool>{{older, true}, {newer, false}}));

  // The older one asks for more than there is: it takes all 8, leaving nothing for the newer.
  exec("UPDATE customer_order_line SET qty = 10 WHERE order_id = " + std::to_string(older));
  // With the older order at 10 against 8 it is short, and because it still takes all 8, the newer
  // one stays unready too.
  EXPECT_EQ(ready(), (std::map<int64_t, bool>{{older, false}, {newer, false}}));

  // A backorder placeholder below zero lowers what is there: 10 and -4 count 6.
  exec("UPDATE customer_order_line SET qty = 5 WHERE order_id = " + std::to_string(older));
  // The other order needs 6 of B from the shop. Ten are stocked, and the negative lot below brings
  // that down to 6.
  const int64_t other = save(order({oline(b, shop_wh, 6)}, 0, std::nullopt, "cash", "2025-04-03"));
  stock(b, shop_wh, 10, 2);
  // Such a placeholder comes from an older database: today's lots never sink below zero.
  exec("DROP TRIGGER trg_lot_no_negative_insert");
  Db d = db();
  // A received 0 and remaining -4 lot is inserted straight into the table, so the readiness sum
  // for B in the shop is 10 - 4 = 6.
  insert_row(d, "lot", {{"item_id", b}, {"warehouse_id", shop_wh}, {"qty_received", 0.0}, {"qty_remaining", -4.0},
                        {"unit_cost_tmt", 2.0}, {"received_at", "2025-03-02"}});
  // Six needed against 6 counted is ready. Raising the need to 6.5 tips it over.
  EXPECT_TRUE(ready()[other]);
  exec("UPDATE customer_order_line SET qty = 6.5 WHERE order_id = " + std::to_string(other));
  EXPECT_FALSE(ready()[other]);

  // Every line handed over: nothing open, not ready. A cancelled order is asked for: false.
  exec("UPDATE customer_order_line SET qty_fulfilled = qty WHERE order_id = " + std::to_string(other));
  // With qty_fulfilled equal to qty, no quantity is still open, and the order reports false.
  EXPECT_FALSE(ready()[other]);
  // Cancelling goes through the admin client, which answers with a 303 redirect.
  ASSERT_EQ(admin.post_form(path(older, "/cancel"), {}).status, 303);
  // Once cancelled, the older order is false and releases its claim. The newer order's 5 now comes
  // out of the 8 units of A, so it turns true.
  EXPECT_EQ(ready(std::vector<int64_t>{older, newer}), (std::map<int64_t, bool>{{older, false}, {newer, true}}));
  // The pairs of the placeholder lot are no order's concern: take it out again for the books.
  exec("DELETE FROM lot WHERE qty_remaining < 0");
}

// A 500 order with a 200 card deposit is cancelled and then deleted. Cancelling keeps the deposit,
// and deleting reverses it and removes every row.
TEST_F(OrdersTest, CancelKeepsTheDepositAndDeleteBacksItOut) {
  const int64_t a = item("A");
  const int64_t id = save(order({oline(a, main_wh, 1, 500)}, 200, card, "card"));
  const int64_t pay_id = std::stoll(text("SELECT id FROM payment"));
  const std::string pay_no = text("SELECT doc_no FROM payment"), o = no(id);

  TestClient cashier = user("cash1", "cashier");
  // A cashier may do neither: both calls are refused with 403 before anything changes.
  EXPECT_EQ(cashier.post_form(path(id, "/cancel"), {}).status, 403);
  EXPECT_EQ(cashier.post_form(path(id, "/delete"), {}).status, 403);

  auto r = admin.post_form(path(id, "/cancel"), {});
  ASSERT_EQ(r.status, 303) << r.body;
  // Cancel redirects back to the order's own page, and the flash text shows on the page that
  // follows.
  EXPECT_EQ(r.location(), path(id));
  EXPECT_NE(next_page(admin).find("Order cancelled"), std::string::npos);
  EXPECT_EQ(text("SELECT status FROM customer_order WHERE id = " + std::to_string(id)), "cancelled");
  // After cancelling, the deposit is still held in full and its single pair is untouched.
  EXPECT_DOUBLE_EQ(held(id), 200);
  EXPECT_EQ(pairs("payment", pay_id).size(), 1u);

  // A cancelled order can be neither cancelled again nor edited.
  EXPECT_EQ(script.post_form(path(id, "/cancel"), {}).json_body().value("detail", ""), "Order already closed");
  // The closed order is refused both as the edit page and as a replace_order_id save, with the
  // same message each time.
  auto edit = script.get("/orders/new?edit_order=" + std::to_string(id));
  EXPECT_EQ(edit.status, 400);
  EXPECT_EQ(edit.json_body().value("detail", ""), "Can't edit a closed order. Delete it and create a new one instead.");
  json again = order({oline(a, main_wh, 1)});
  again["replace_order_id"] = id;
  auto replaced = script.post_json("/orders/save", again);
  EXPECT_EQ(replaced.status, 400);
  EXPECT_EQ(replaced.json_body().value("detail", ""), "Can't edit a closed order. Delete it and create a new one instead.");

  // Delete redirects to the list. Afterwards the order, its lines, the payment, the cash move and
  // the ledger pairs are all gone, and nothing is held.
  r = admin.post_form(path(id, "/delete"), {});
  ASSERT_EQ(r.status, 303) << r.body;
  EXPECT_EQ(r.location(), "/orders");
  EXPECT_NE(next_page(admin).find("Order deleted"), std::string::npos);
  EXPECT_EQ(count("customer_order"), 0);
  EXPECT_EQ(count("customer_order_line"), 0);
  EXPECT_EQ(count("payment"), 0);
  EXPECT_EQ(count("cash_move"), 0);
  EXPECT_EQ(count("gl_entry"), 0);
  EXPECT_DOUBLE_EQ(held(id), 0);
  const std::string admin_id = std::to_string(co.user_id("admin"));
  // The reversal audit names the payment and gives order_delete as the cause. The edit path writes
  // order_edit in the same place.
  EXPECT_EQ(audits("order_deposit_reverse"),
            (Rows{{admin_id, "payment", std::to_string(pay_id), pay_no + " (order " + o + " order_delete)"}}));
  EXPECT_EQ(audits("order_delete"), (Rows{{admin_id, "customer_order", std::to_string(id), o}}));
  // Once deleted, the order is not found for either action.
  EXPECT_EQ(script.post_form(path(id, "/delete"), {}).status, 404);
  EXPECT_EQ(script.post_form(path(id, "/cancel"), {}).status, 404);
}

// Each guard on delete must refuse with its own status and detail, keep the 20 deposit held and
// write nothing.
TEST_F(OrdersTest, DeleteRefusalsLeaveTheOrderAndItsDeposit) {
  const int64_t a = item("A");
  // Five units at cost 4 cover the sale below, so its posting rows exist before the baseline is
  // taken.
  stock(a, main_wh, 5, 4);
  const int64_t id = save(order({oline(a, main_wh, 2, 30)}, 20, cash, "cash", "2025-04-01"));
  // The deposit is spent by its sale: the sale that handed the goods over names the order.
  const int64_t sale = sell(cart({line(a, 2, 30)}, {tender("cash", 40, cash)}));
  const std::string sale_no = text("SELECT doc_no FROM sale WHERE id = " + std::to_string(sale));
  // arrange sets up one blocking condition and undo removes it again, so each case meets only its
  // own guard.
  struct Case {
    std::string name;
    std::function<void()> arrange, undo;
    int status;
    std::string detail;
  };
  // The period-lock case answers 422 while the others answer 400. Its lock covers the deposit's
  // own date, which alone blocks the reversal.
  const std::vector<Case> cases = {
      {"a delivery sale", [&] { exec("UPDATE sale SET order_id = " + std::to_string(id)); },
       [&] { exec("UPDATE sale SET order_id = NULL"); }, 400,
       "This order has a delivery sale (" + sale_no + "). Delete that sale first, then delete the order."},
      {"a line partly delivered", [&] { exec("UPDATE customer_order_line SET qty_fulfilled = 1"); },
       [&] { exec("UPDATE customer_order_line SET qty_fulfilled = 0"); }, 400,
       "This order has already been partially delivered and can't be modified."},
      {"the deposit's day in a closed period", [&] { lock_books("2025-04-01"); },
       [&] { exec("DELETE FROM app_setting WHERE key = 'books_locked_before'"); }, 422,
       "Books are closed through 2025-04-01 — documents dated on or before that day can no longer be added or "
       "changed. An admin can move the lock date in Settings → Company."},
  };
  // The baseline is taken after the sale, so the sale's rows count as already there.
  const auto before = footprint();
  for (const auto& c : cases) {
    c.arrange();
    auto r = script.post_form(path(id, "/delete"), {});
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    EXPECT_EQ(r.json_body().value("detail", ""), c.detail) << c.name;
    EXPECT_EQ(footprint(), before) << c.name;
    EXPECT_DOUBLE_EQ(held(id), 20) << c.name;
    // undo runs after the checks, so the next case starts from a deliverable order with no lock.
    c.undo();
  }
  // A partly delivered order cannot be edited either.
  exec("UPDATE customer_order_line SET qty_fulfilled = 1");
  auto edit = script.get("/orders/new?edit_order=" + std::to_string(id));
  EXPECT_EQ(edit.status, 400);
  // The edit page has its own wording for a partly delivered order, different from the delete
  // refusal.
  EXPECT_EQ(edit.json_body().value("detail", ""), "Can't edit — this order has already been partially delivered.");
  exec("UPDATE customer_order_line SET qty_fulfilled = 0");

  // Voided through the payments page, the deposit is no longer held; the order then goes freely.
  const int64_t pay_id = std::stoll(text("SELECT id FROM payment WHERE order_id = " + std::to_string(id)));
  // Voiding the payment from the payments page drops the amount held to 0. After that the order
  // deletes with no deposit to reverse.
  ASSERT_EQ(admin.post_form("/payments/" + std::to_string(pay_id) + "/delete", {}).status, 303);
  EXPECT_DOUBLE_EQ(held(id), 0);
  EXPECT_EQ(admin.post_form(path(id, "/delete"), {}).status, 303);
  EXPECT_EQ(count("payment"), 0);
}

// Editing replaces the order with a fresh one. The old order and its deposit payment are removed,
// and the deposit is taken again under a new payment number.
TEST_F(OrdersTest, EditingReplacesTheOrderAndTakesTheDepositAgain) {
  const int64_t a = item("A"), b = item("B");
  const int64_t id = save(order({oline(a, main_wh, 1, 300)}, 200, cash));
  const std::string old_pay = text("SELECT doc_no FROM payment"), old_no = no(id);

  // The edit page loads the existing order, showing its number.
  auto page = admin.get("/orders/new?edit_order=" + std::to_string(id));
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_NE(page.body.find(old_no), std::string::npos);

  // The edited body has two lines and the same 200 deposit. replace_order_id names the order being
  // replaced.
  json edited = order({oline(a, main_wh, 2, 300), oline(b, shop_wh, 1, 50)}, 200, cash);
  edited["replace_order_id"] = id;
  const int64_t fresh = save(edited);
  // Only one order remains and the old number is gone, so the replacement is a new document, not
  // an update.
  EXPECT_EQ(count("customer_order"), 1);
  EXPECT_EQ(count("customer_order", "doc_no = '" + old_no + "'"), 0);
  EXPECT_NE(no(fresh), old_no);
  // Only the new payment is left, linked to the new order.
  EXPECT_EQ(rows("SELECT order_id, amount_tmt FROM payment"), (Rows{{std::to_string(fresh), "200.0"}}));
  EXPECT_NE(text("SELECT doc_no FROM payment"), old_pay);
  EXPECT_DOUBLE_EQ(held(fresh), 200);
  EXPECT_EQ(count("customer_order_line", "order_id = " + std::to_string(fresh)), 2);
  // One order_edit audit is written, and the deposit reversal's text gives order_edit as the
  // cause.
  EXPECT_EQ(audits("order_edit").size(), 1u);
  EXPECT_EQ(audits("order_deposit_reverse").at(0).at(3), old_pay + " (order " + old_no + " order_edit)");
}

// Two orders, one open and one cancelled, drive the list, the status filter, the detail page,
// printing and the role checks.
TEST_F(OrdersTest, PagesListFilterShowAndPrint) {
  const int64_t a = item("A", false, "Blue kettle");
  stock(a, main_wh, 3, 4);
  const int64_t open = save(order({oline(a, main_wh, 2, 25)}, 10, cash));
  // The second order has no deposit and is cancelled at once, giving the list a closed order to
  // filter out.
  const int64_t gone = save(order({oline(a, main_wh, 1, 25)}));
  ASSERT_EQ(admin.post_form(path(gone, "/cancel"), {}).status, 303);
  next_page(admin);

  auto list = admin.get("/orders");
  ASSERT_EQ(list.status, 200);
  EXPECT_NE(list.body.find(no(open)), std::string::npos);
  EXPECT_NE(list.body.find(no(gone)), std::string::npos);
  // status=open hides the cancelled order's number.
  auto only_open = admin.get("/orders?status=open");
  EXPECT_NE(only_open.body.find(no(open)), std::string::npos);
  EXPECT_EQ(only_open.body.find(no(gone)), std::string::npos);

  auto detail = admin.get(path(open));
  ASSERT_EQ(detail.status, 200);
  // The detail page shows the item name, the line value 2 x 25 = 50.00, the 10.00 deposit, a link
  // into /payments/ and the readiness element.
  for (const char* want : {"Blue kettle", "50.00", "10.00", "/payments/", "id=\"od-ready\""})
    EXPECT_NE(detail.body.find(want), std::string::npos) << want;
  // An unknown order id on the detail page answers 404.
  EXPECT_EQ(admin.get(path(999)).status, 404);

  // auto_print=0 is passed through to the page's data attribute.
  auto print = admin.get(path(open, "/print?auto_print=0"));
  ASSERT_EQ(print.status, 200);
  EXPECT_NE(print.body.find("data-auto-print=\"0\""), std::string::npos);
  EXPECT_NE(print.body.find("Blue kettle"), std::string::npos);

  // Who may open what: a viewer reads an order but may not take or list them, and nothing on the
  // page or in the menu offers the list.
  TestClient viewer = user("view1", "viewer");
  auto viewer_page = viewer.get(path(open));
  ASSERT_EQ(viewer_page.status, 200);
  EXPECT_EQ(viewer_page.body.find("href=\"/orders\""), std::string::npos);
  EXPECT_EQ(viewer_page.body.find("id=\"od-edit\""), std::string::npos);
  EXPECT_EQ(viewer.get("/orders").status, 403);
  EXPECT_EQ(viewer.get("/orders/new").status, 403);
  // A cashier sees the list link but no delete control; the admin's page does show it.
  TestClient cashier = user("cash1", "cashier");
  auto cashier_page = cashier.get(path(open));
  EXPECT_NE(cashier_page.body.find("href=\"/orders\""), std::string::npos);
  EXPECT_EQ(cashier_page.body.find("id=\"od-delete\""), std::string::npos);
  EXPECT_NE(admin.get(path(open)).body.find("id=\"od-delete\""), std::string::npos);
}

}  // namespace
}  // namespace qb::test
