// Sales returns: how the value settles what the customer owes and what is refunded, what comes
// back into stock and at which cost, the refusals (nothing stored), voiding, the customer's later
// documents re-derived, and the pages with who may open them.
#include <functional>

#include "frame/num.h"
#include "ledger/ledger.h"
#include "ledger/party_ledger.h"
#include "sales_fixture.h"
#include "support/rows.h"

namespace qb::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

class ReturnsTest : public SalesTest {
 protected:
  static json ret_line(int64_t item_id, double qty, double price, const std::string& condition = "ok",
                       std::optional<int64_t> wh = std::nullopt) {
    json l = {{"item_id", item_id}, {"qty", qty}, {"unit_price", price}, {"condition", condition}};
    if (wh) l["warehouse_id"] = *wh;
    return l;
  }
  json ret_body(json lines, std::optional<int64_t> account = std::nullopt, int64_t customer_id = 0) const {
    json b = {{"customer_id", customer_id ? customer_id : cust}, {"warehouse_id", main_wh}, {"lines", std::move(lines)}};
    if (account) b["refund_account_id"] = *account;
    return b;
  }
  // POST /returns/sale/save as the screen's script does; the answer must be 200 (returns the id).
  int64_t take_back(const json& body, TestClient* as = nullptr) {
    auto r = (as ? *as : script).post_json("/returns/sale/save", body);
    EXPECT_EQ(r.status, 200) << r.body;
    if (r.status != 200) return -1;
    const json j = r.json_body();
    const int64_t id = j.at("return_id").get<int64_t>();
    EXPECT_EQ(j.at("detail_url"), "/returns/sale/" + std::to_string(id));
    EXPECT_EQ(j.at("doc_no"), text("SELECT doc_no FROM sales_return WHERE id = " + std::to_string(id)));
    return id;
  }
  Refusal refuse_return(const json& body) {
    auto r = script.post_json("/returns/sale/save", body);
    EXPECT_NE(r.status, 200) << "the return was accepted: " << r.body;
    json j = json::parse(r.body, nullptr, false);
    return {r.status, j.is_object() && j.contains("detail") ? j["detail"] : json(r.body)};
  }
  // The posting operation as the API calls it, in its own transaction.
  ReturnCreated post_return(SalesReturnInput in) {
    Db d = scoped_db();
    Tx tx(d);
    ReturnCreated made = create_sales_return_tx(d, scope, in);
    tx.commit();
    return made;
  }
  Refusal refuse_void(int64_t id) {
    try {
      Db d = scoped_db();
      Tx tx(d);
      delete_sales_return_in_tx(d, scope, id, co.user_id("admin"));
      tx.commit();
    } catch (const HttpError& e) {
      return {e.status, e.detail};
    }
    ADD_FAILURE() << "the void was accepted";
    return {};
  }
  // What the customer owes: a service sold on account.
  void owes(int64_t customer_id, double amount, const std::string& date = "") {
    SaleInput in{.customer_id = customer_id,
                 .default_wh_id = main_wh,
                 .lines = {{.item_id = debt_item(), .qty = 1, .unit_price = amount}},
                 .payments = {{.method = "credit"}}};
    if (!date.empty()) in.doc_date = date;
    post(in);
  }
  // An opening balance as an import leaves it, with its pair.
  void opening_debt(int64_t customer_id, double amount) {
    Db d = scoped_db();
    Tx tx(d);
    ASSERT_TRUE(write_opening_balance(d, scope, customer_id, amount, "2025-03-01"));
    const int64_t row = *read_id(d, "SELECT MAX(id) FROM ledger");
    post_gl(d, {.dated_at = "2025-03-01", .source_table = "open_bal", .source_id = row, .debit_coa = "1200",
                .credit_coa = "9999", .amount_tmt = amount, .memo = "Opening AR"});
    tx.commit();
  }
  int64_t debt_item() {
    if (!debt_item_) debt_item_ = item("FEE", true, "Fitting fee");
    return debt_item_;
  }
  int64_t service() {
    if (!service_) service_ = item("SVC", true, "Repair");
    return service_;
  }
  std::string col(const std::string& sql, int64_t id) { return text(sql + " WHERE id = " + std::to_string(id)); }
  std::vector<double> return_footprint() {
    std::vector<double> out = footprint();
    out.push_back(static_cast<double>(count("sales_return")));
    out.push_back(static_cast<double>(count("sales_return_line")));
    return out;
  }

 private:
  int64_t debt_item_ = 0, service_ = 0;
};

// ---- How the value settles ---------------------------------------------------------------------

struct SettleCase {
  const char* name;
  double debt;     // what the customer owes before (negative: an advance held)
  double value;    // the return's value
  bool till;       // a refund account chosen
  double applied, refund;
  std::vector<Pair> pairs;  // memos without the number
};

TEST_F(ReturnsTest, ValueSettlesTheDebtFirstAndTheRestIsRefundedFromTheTill) {
  const std::vector<SettleCase> cases = {
      {"owes 300, returns 100", 300, 100, false, 100, 0, {{"4000", "1200", 100, " return — AR applied"}}},
      {"owes 30, returns 100 with the till", 30, 100, true, 30, 70,
       {{"4000", "1200", 30, " return — AR applied"}, {"4000", "1000", 70, " return — cash refund"}}},
      {"advance of 40, returns 100 with the till", -40, 100, true, 0, 100,
       {{"4000", "1000", 100, " return — cash refund"}}},
      {"owes 300 with the till chosen anyway", 300, 100, true, 100, 0, {{"4000", "1200", 100, " return — AR applied"}}},
      // an opening debt with fractions of a cent: the till pays back whole cents, value and
      // settlement still add up
      {"owes 30.004 from the opening, returns 100 with the till", 30.004, 100, true, 30, 70,
       {{"4000", "1200", 30, " return — AR applied"}, {"4000", "1000", 70, " return — cash refund"}}},
  };
  fund(cash, 500);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t who = customer("C-S" + std::to_string(++n));
    if (c.debt > 0 && c.debt == round2(c.debt)) owes(who, c.debt);
    if (c.debt > 0 && c.debt != round2(c.debt)) opening_debt(who, c.debt);
    if (c.debt < 0) {
      auto r = admin.post_form("/payments/save", {{"direction", "in"},
                                                  {"party_id", std::to_string(who)},
                                                  {"account_id", std::to_string(cash)},
                                                  {"amount_tmt", fixed_text(-c.debt)}});
      ASSERT_EQ(r.status, 303) << r.body;
    }
    const double till_before = number("SELECT balance_tmt FROM v_cash_position WHERE id = " + std::to_string(cash));
    const int64_t id = take_back(ret_body({ret_line(service(), 2, c.value / 2)}, c.till ? std::optional(cash) : std::nullopt, who));
    ASSERT_GT(id, 0);
    const std::string no = col("SELECT doc_no FROM sales_return", id);
    EXPECT_EQ(no.substr(0, 3), "SR-");

    EXPECT_DOUBLE_EQ(number("SELECT total_tmt FROM sales_return WHERE id = " + std::to_string(id)), c.value);
    EXPECT_DOUBLE_EQ(number("SELECT ar_applied_tmt FROM sales_return WHERE id = " + std::to_string(id)), c.applied);
    EXPECT_DOUBLE_EQ(number("SELECT cash_refunded_tmt FROM sales_return WHERE id = " + std::to_string(id)), c.refund);
    EXPECT_EQ(col("SELECT COALESCE(refund_account_id, 'null') FROM sales_return", id),
              c.refund > 0 ? std::to_string(cash) : "null");
    EXPECT_EQ(col("SELECT status FROM sales_return", id), "posted");

    std::vector<Pair> want;
    for (const auto& p : c.pairs) want.push_back({p.debit, p.credit, p.amount, no + p.memo});
    EXPECT_EQ(pairs("sales_return", id), want);

    const Rows ledger = rows("SELECT printf('%.2f', credit_tmt), notes FROM ledger WHERE source_table = 'sales_return' "
                             "AND source_id = ?", {std::to_string(id)});
    EXPECT_EQ(ledger, (c.applied > 0 ? Rows{{fixed_text(c.applied), no + " return — applied to AR"}} : Rows{}));
    const Rows moves = rows("SELECT account_id, direction, printf('%.2f', amount_tmt), dated_at, notes FROM cash_move "
                            "WHERE source_table = 'sales_return' AND source_id = ?", {std::to_string(id)});
    EXPECT_EQ(moves, (c.refund > 0 ? Rows{{std::to_string(cash), "out", fixed_text(c.refund), today_date(),
                                           no + " cash refund"}}
                                   : Rows{}));
    EXPECT_NEAR(number("SELECT balance_tmt FROM v_cash_position WHERE id = " + std::to_string(cash)),
                till_before - c.refund, 1e-9);
    EXPECT_NEAR(number("SELECT balance_tmt FROM v_party_balance WHERE id = " + std::to_string(who)),
                c.debt - c.applied, 1e-9);
    EXPECT_EQ(audits("sales_return").back(),
              (std::vector<std::string>{std::to_string(co.user_id("admin")), "sales_return", std::to_string(id), no}));
  }
}

TEST_F(ReturnsTest, RefundWithoutAnAccountIsRefusedNamingTheDebtAndTheRest) {
  owes(cust, 30);
  TestClient browser = user("kassa", "cashier");
  browser.post_form("/settings/lang", {{"lang", "ru"}});
  TestClient screen(*co.app, false);
  screen.cookies = browser.cookies;
  const auto before = return_footprint();
  const Refusal r = refuse_return(ret_body({ret_line(service(), 1, 100)}));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.detail, "Cash refund is needed but no refund account was selected. Customer's outstanding AR is 30.00 "
                      "TMT; the rest (70.00 TMT) must come from a cash/bank account.");
  EXPECT_EQ(return_footprint(), before);

  // The screen shows the reason in the reader's language.
  const json answer = screen.post_json("/returns/sale/save", ret_body({ret_line(service(), 1, 100)})).json_body();
  EXPECT_EQ(answer.value("message", ""), "Нужен возврат денег, но счёт не выбран. Долг клиента 30.00 TMT; остаток "
                                         "(70.00 TMT) нужно выдать с кассы или банковского счёта.");
  EXPECT_EQ(return_footprint(), before);
}

TEST_F(ReturnsTest, RefundFromAnAccountThatCannotPayIsRefused) {
  const auto before = return_footprint();
  const Refusal r = refuse_return(ret_body({ret_line(service(), 1, 100)}, bank));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.detail.get<std::string>().rfind("Cannot pay 100.00 TMT from ", 0), 0u) << r.detail;
  EXPECT_EQ(return_footprint(), before);
}

// ---- What comes back into stock ----------------------------------------------------------------

struct StockCase {
  const char* name;
  const char* condition;
  bool service;
  bool lot;              // a lot of 2 at 11 is created
  double unit_cost, cogs;
};

TEST_F(ReturnsTest, GoodsInGoodConditionComeBackAsALotAtTheAverageCost) {
  const std::vector<StockCase> cases = {
      {"ok", "ok", false, true, 11, 22},
      {"damaged", "damaged", false, false, 11, 0},
      {"service", "ok", true, false, 0, 0},
  };
  fund(cash, 500);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t it = item("R" + std::to_string(++n), c.service);
    if (!c.service) {
      stock(it, main_wh, 3, 10, "2025-03-01");
      stock(it, main_wh, 1, 14, "2025-03-02");
    }
    const int64_t lots_before = count("lot");
    const int64_t id = take_back(ret_body({ret_line(it, 2, 15, c.condition)}, cash));
    ASSERT_GT(id, 0);
    const std::string no = col("SELECT doc_no FROM sales_return", id);

    const Rows line = rows("SELECT condition, unit_cost_tmt, line_cogs_tmt, line_total_tmt, "
                           "printf('%.6f', unit_cost_usd), COALESCE(new_lot_id, 'null') FROM sales_return_line "
                           "WHERE return_id = ?", {std::to_string(id)});
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0][0], c.condition);
    EXPECT_DOUBLE_EQ(std::stod(line[0][1]), c.unit_cost);
    EXPECT_DOUBLE_EQ(std::stod(line[0][2]), c.cogs);
    EXPECT_DOUBLE_EQ(std::stod(line[0][3]), 30);
    // both lots came in at the rate of 20
    EXPECT_DOUBLE_EQ(std::stod(line[0][4]), c.unit_cost / 20);
    EXPECT_DOUBLE_EQ(number("SELECT cogs_tmt FROM sales_return WHERE id = " + std::to_string(id)), c.cogs);

    std::vector<Pair> want = {{"4000", "1000", 30, no + " return — cash refund"}};
    if (c.lot) {
      want.push_back({"1300", "5000", 22, no + " return — restock cost"});
      EXPECT_EQ(count("lot"), lots_before + 1);
      const Rows lot = rows("SELECT item_id, warehouse_id, qty_received, qty_remaining, unit_cost_tmt, fx_rate, "
                            "received_at, is_seed, notes FROM lot WHERE id = ?", {line[0][5]});
      EXPECT_EQ(lot, (Rows{{std::to_string(it), std::to_string(main_wh), "2.0", "2.0", "11.0", "20.0", today_date(), "0",
                            "Customer return — SR " + no}}));
    } else {
      EXPECT_EQ(line[0][5], "null");
      EXPECT_EQ(count("lot"), lots_before);
    }
    EXPECT_EQ(pairs("sales_return", id), want);
  }
}

TEST_F(ReturnsTest, EachLineGoesBackIntoItsOwnWarehouse) {
  const int64_t it = item("W");
  stock(it, main_wh, 2, 8, "2025-03-01");
  owes(cust, 100);
  const int64_t id = take_back(ret_body({ret_line(it, 1, 20), ret_line(it, 1, 20, "ok", shop_wh)}));
  // no stock in SHOP: the average over every warehouse
  EXPECT_EQ(rows("SELECT l.warehouse_id, l.unit_cost_tmt, lot.warehouse_id FROM sales_return_line l "
                 "JOIN lot ON lot.id = l.new_lot_id WHERE l.return_id = ? ORDER BY l.id", {std::to_string(id)}),
            (Rows{{std::to_string(main_wh), "8.0", std::to_string(main_wh)},
                  {std::to_string(shop_wh), "8.0", std::to_string(shop_wh)}}));
}

// ---- Refusals ----------------------------------------------------------------------------------

TEST_F(ReturnsTest, RefusedInputsLeaveNothingBehind) {
  const int64_t it = item("X");
  stock(it, main_wh, 5, 10);
  owes(cust, 1000);
  const int64_t transit = warehouse("TRANSIT", "On the road", true, true);
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"no lines", [](json& b) { b["lines"] = json::array(); }, "No items in the return"},
      {"lines not a list", [](json& b) { b["lines"] = "x"; }, "lines must be a list"},
      {"no customer", [](json& b) { b.erase("customer_id"); }, "customer_id is required"},
      {"negative customer", [](json& b) { b["customer_id"] = -3; }, "customer_id must be a positive whole number"},
      {"unknown customer", [](json& b) { b["customer_id"] = 9999; }, "Customer #9999 not found"},
      {"no warehouse", [](json& b) { b.erase("warehouse_id"); }, "warehouse_id is required"},
      {"unknown warehouse", [](json& b) { b["warehouse_id"] = 9999; }, "Warehouse #9999 not found"},
      {"in-transit warehouse", [&](json& b) { b["lines"][0]["warehouse_id"] = transit; },
       "Warehouse On the road (TRANSIT) holds goods in transit and cannot take returns"},
      {"negative account", [](json& b) { b["refund_account_id"] = -1; },
       "refund_account_id must be a positive whole number"},
      {"unknown item", [](json& b) { b["lines"][0]["item_id"] = 9999; }, "Item #9999 not found"},
      {"qty nan", [](json& b) { b["lines"][0]["qty"] = "nan"; }, "lines[1].qty must be a number"},
      {"qty inf", [](json& b) { b["lines"][0]["qty"] = "inf"; }, "lines[1].qty must be a number"},
      {"qty negative", [](json& b) { b["lines"][0]["qty"] = -2; }, "Line 1: quantity must be a number above 0"},
      {"qty zero", [](json& b) { b["lines"][0]["qty"] = 0; }, "Line 1: quantity must be a number above 0"},
      {"price nan", [](json& b) { b["lines"][0]["unit_price"] = "NaN"; }, "lines[1].unit_price must be a number"},
      {"price infinite", [](json& b) { b["lines"][0]["unit_price"] = "-Infinity"; },
       "lines[1].unit_price must be a number"},
      {"price negative", [](json& b) { b["lines"][0]["unit_price"] = -5; },
       "Line 1: price must be a number of at least 0"},
      {"amount overflows", [](json& b) { b["lines"][0]["unit_price"] = 1e308; b["lines"][0]["qty"] = 10; },
       "Line 1: amount is too large"},
      {"condition", [](json& b) { b["lines"][0]["condition"] = "broken"; }, "condition must be ok or damaged"},
      {"second line bad condition", [&](json& b) { b["lines"].push_back(ret_line(it, 1, 5, "used")); },
       "condition must be ok or damaged"},
  };
  const auto before = return_footprint();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json body = ret_body({ret_line(it, 2, 15)}, cash);
    c.change(body);
    const Refusal r = refuse_return(body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.detail, c.detail);
    EXPECT_EQ(return_footprint(), before);
  }
}

TEST_F(ReturnsTest, PeriodLockRefusesPostingAndVoidingInAClosedPeriod) {
  owes(cust, 100, "2025-03-01");
  const ReturnCreated made = post_return({.customer_id = cust,
                                          .default_wh_id = main_wh,
                                          .lines = {{.item_id = service(), .qty = 1, .unit_price = 10}},
                                          .doc_date = "2025-03-10"});
  lock_books("2025-03-31");
  const std::string closed =
      "Books are closed through 2025-03-31 — documents dated on or before that day can no longer be added or "
      "changed. An admin can move the lock date in Settings → Company.";
  const auto before = return_footprint();
  try {
    post_return({.customer_id = cust,
                 .default_wh_id = main_wh,
                 .lines = {{.item_id = service(), .qty = 1, .unit_price = 10}},
                 .doc_date = "2025-03-31"});
    ADD_FAILURE() << "posted in a closed period";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.status, 422);
    EXPECT_EQ(e.detail, closed);
  }
  const Refusal v = refuse_void(made.id);
  EXPECT_EQ(v.status, 422);
  EXPECT_EQ(v.detail, closed);
  EXPECT_EQ(return_footprint(), before);
  EXPECT_EQ(col("SELECT status FROM sales_return", made.id), "posted");
}

// ---- Voiding -----------------------------------------------------------------------------------

TEST_F(ReturnsTest, DeleteUndoesEverythingAndTellsTheFeed) {
  const int64_t it = item("D");
  stock(it, main_wh, 4, 10);
  owes(cust, 30);
  fund(cash, 200);
  const double till = number("SELECT balance_tmt FROM v_cash_position WHERE id = " + std::to_string(cash));
  const int64_t id = take_back(ret_body({ret_line(it, 2, 25), ret_line(it, 1, 50, "damaged")}, cash));
  const std::string no = col("SELECT doc_no FROM sales_return", id);
  const std::string lot = text("SELECT new_lot_id FROM sales_return_line WHERE return_id = " + std::to_string(id) +
                               " AND new_lot_id IS NOT NULL");
  EXPECT_EQ(pairs("sales_return", id).size(), 3u);

  TestClient cashier = user("till1", "cashier");
  EXPECT_EQ(cashier.post_form("/returns/sale/" + std::to_string(id) + "/delete", {}).status, 403);
  EXPECT_EQ(col("SELECT status FROM sales_return", id), "posted");

  auto r = admin.post_form("/returns/sale/" + std::to_string(id) + "/delete", {});
  ASSERT_EQ(r.status, 303) << r.body;
  EXPECT_EQ(r.location(), "/returns");
  EXPECT_NE(next_page(admin).find("Return deleted"), std::string::npos);

  EXPECT_EQ(col("SELECT status FROM sales_return", id), "reversed");
  EXPECT_EQ(col("SELECT doc_no FROM sales_return", id), no);
  EXPECT_EQ(count("sales_return_line", "return_id = " + std::to_string(id)), 2);
  EXPECT_EQ(count("sales_return_line", "new_lot_id IS NOT NULL"), 0);
  EXPECT_EQ(count("lot", "id = " + lot), 0);
  EXPECT_EQ(count("cash_move", "source_table = 'sales_return'"), 0);
  EXPECT_EQ(count("ledger", "source_table = 'sales_return'"), 0);
  EXPECT_TRUE(pairs("sales_return", id).empty());
  EXPECT_NEAR(number("SELECT balance_tmt FROM v_cash_position WHERE id = " + std::to_string(cash)), till, 1e-9);
  EXPECT_DOUBLE_EQ(number("SELECT balance_tmt FROM v_party_balance WHERE id = " + std::to_string(cust)), 30);
  EXPECT_EQ(audits("delete"), (Rows{{std::to_string(co.user_id("admin")), "sales_return", std::to_string(id), no}}));
  EXPECT_EQ(rows("SELECT event, document_type, source_id, party_id, external_ref FROM api_event "
                 "WHERE document_type = 'credit_note'"),
            (Rows{{"document.voided", "credit_note", std::to_string(id), std::to_string(cust), "null"}}));

  const Refusal again = refuse_void(id);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.detail, no + " is already voided.");
  EXPECT_EQ(admin.post_form("/returns/sale/9999/delete", {}).status, 404);
}

TEST_F(ReturnsTest, VoidIsRefusedOnceARestockedUnitIsSoldAgain) {
  const int64_t it = item("RS", false, "Kettle");
  stock(it, main_wh, 3, 10, "2025-03-01");
  stock(it, main_wh, 1, 14, "2025-03-02");
  owes(cust, 100);
  // SHOP holds nothing else, so the next sale there takes the returned units.
  const int64_t id = take_back(ret_body({ret_line(it, 2, 15, "ok", shop_wh)}));
  const std::string no = col("SELECT doc_no FROM sales_return", id);
  const int64_t sale = sell(cart({line(it, 1, 15)}, {tender("cash", 15, cash)}, walk_in, shop_wh));

  const auto before = return_footprint();
  auto r = admin.post_form("/returns/sale/" + std::to_string(id) + "/delete", {});
  EXPECT_EQ(r.status, 400);
  const std::string why = "Can't delete — restocked items have already been re-sold: RS (1 re-sold). Reverse those "
                          "sales first.";
  // the return's own page again, with the reason
  EXPECT_NE(r.body.find("id=\"form-error\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find(no), std::string::npos);
  EXPECT_EQ(refuse_void(id).detail, why);
  EXPECT_EQ(return_footprint(), before);

  // Once that sale is voided, the return may go.
  void_sale(sale);
  auto ok = admin.post_form("/returns/sale/" + std::to_string(id) + "/delete", {});
  EXPECT_EQ(ok.status, 303) << ok.body;
  EXPECT_EQ(col("SELECT status FROM sales_return", id), "reversed");
}

TEST_F(ReturnsTest, VoidIsRefusedAfterTheRestockedLotWasRevalued) {
  const int64_t it = item("RV");
  stock(it, main_wh, 2, 10);
  owes(cust, 100);
  const int64_t id = take_back(ret_body({ret_line(it, 2, 15)}));
  const std::string lot = text("SELECT new_lot_id FROM sales_return_line WHERE return_id = " + std::to_string(id));
  auto edit = admin.post_form("/lots/" + lot + "/save", {{"unit_cost_tmt", "12"}});
  ASSERT_EQ(edit.status, 303) << edit.body;
  const Refusal r = refuse_void(id);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.detail, "Can't delete — the cost of restocked items was corrected since the return: RV. Set their cost "
                      "back first.");
  EXPECT_EQ(col("SELECT status FROM sales_return", id), "posted");
}

// A backdated return changes the balance the customer's later receipt and sale were posted on;
// voiding it puts their pairs back.
TEST_F(ReturnsTest, TheCustomersLaterDocumentsAreRederived) {
  owes(cust, 100, "2025-03-05");
  auto receipt = admin.post_form("/payments/save", {{"direction", "in"},
                                                    {"party_id", std::to_string(cust)},
                                                    {"account_id", std::to_string(cash)},
                                                    {"amount_tmt", "100"},
                                                    {"doc_date", "2025-03-10"}});
  ASSERT_EQ(receipt.status, 303) << receipt.body;
  const int64_t pay = std::stoll(text("SELECT MAX(id) FROM payment"));
  const std::string pay_no = text("SELECT doc_no FROM payment WHERE id = " + std::to_string(pay));
  SaleInput later{.customer_id = cust,
                  .default_wh_id = main_wh,
                  .lines = {{.item_id = debt_item(), .qty = 1, .unit_price = 80}},
                  .payments = {{.method = "credit"}}};
  later.doc_date = "2025-03-12";
  const SaleCreated sale = post(later);
  const std::vector<Pair> receipt_pairs = pairs("payment", pay);
  const std::vector<Pair> sale_pairs = pairs(sale.id);
  ASSERT_EQ(sale_pairs, (std::vector<Pair>{{"1200", "4000", 80, sale.doc_no + " AR"},
                                           {"4000", "4500", 80, sale.doc_no + " service revenue"}}));

  // What the customer owes now (80) is paid down by 50, on the 7th.
  const ReturnCreated made = post_return({.user_id = co.user_id("admin"),
                                          .customer_id = cust,
                                          .default_wh_id = main_wh,
                                          .lines = {{.item_id = service(), .qty = 1, .unit_price = 50}},
                                          .doc_date = "2025-03-07"});
  EXPECT_EQ(pairs("sales_return", made.id),
            (std::vector<Pair>{{"4000", "1200", 50, made.doc_no + " return — AR applied"}}));
  EXPECT_EQ(pairs("payment", pay),
            (std::vector<Pair>{{"1000", "1200", 50, pay_no + " customer receipt Customer C-0001"},
                               {"1000", "2100", 50, pay_no + " customer advance Customer C-0001"}}));
  EXPECT_EQ(pairs(sale.id), (std::vector<Pair>{{"2100", "4000", 50, sale.doc_no + " advance applied"},
                                               {"1200", "4000", 30, sale.doc_no + " AR"},
                                               {"4000", "4500", 80, sale.doc_no + " service revenue"}}));
  expect_books_hold();

  Db d = scoped_db();
  {
    Tx tx(d);
    delete_sales_return_in_tx(d, scope, made.id, co.user_id("admin"), "void_api");
    tx.commit();
  }
  EXPECT_EQ(pairs("payment", pay), receipt_pairs);
  EXPECT_EQ(pairs(sale.id), sale_pairs);
  EXPECT_EQ(audits("void_api"),
            (Rows{{std::to_string(co.user_id("admin")), "sales_return", std::to_string(made.id), made.doc_no}}));
}

TEST_F(ReturnsTest, AReplacedReturnTellsTheFeedNothing) {
  owes(cust, 100);
  const ReturnCreated made = post_return({.customer_id = cust,
                                          .default_wh_id = main_wh,
                                          .lines = {{.item_id = service(), .qty = 1, .unit_price = 10}},
                                          .external_ref = "CN-7"});
  Db d = scoped_db();
  Tx tx(d);
  const SalesReturnRow row = delete_sales_return_in_tx(d, scope, made.id, std::nullopt, "replace");
  tx.commit();
  EXPECT_EQ(row.external_ref, std::optional<std::string>("CN-7"));
  EXPECT_TRUE(events().empty());
}

// ---- Pages and who may open them ---------------------------------------------------------------

TEST_F(ReturnsTest, PagesShowTheReturnAndLinkItsDocuments) {
  const int64_t it = item("P", false, "Blender");
  stock(it, main_wh, 2, 10);
  party("S-01", "S", "Supplier One");
  const int64_t both = party("B-01", "B", "Both Ways");
  owes(cust, 20);
  fund(cash, 100);
  const int64_t id = take_back(ret_body({ret_line(it, 1, 30), ret_line(it, 1, 30, "damaged")}, cash));
  const std::string no = col("SELECT doc_no FROM sales_return", id);
  const std::string href = "/returns/sale/" + std::to_string(id);

  auto list = admin.get("/returns");
  ASSERT_EQ(list.status, 200);
  EXPECT_NE(list.body.find("href=\"" + href + "\">" + no), std::string::npos);
  EXPECT_NE(list.body.find("Customer C-0001"), std::string::npos);
  EXPECT_NE(list.body.find("No purchase returns yet."), std::string::npos);

  auto form = admin.get("/returns/sale/new");
  ASSERT_EQ(form.status, 200);
  // customers and parties that both buy and sell, never suppliers
  EXPECT_NE(form.body.find("value=\"" + std::to_string(both) + "\" data-balance=\"0.0\">Both Ways (B-01)"),
            std::string::npos);
  EXPECT_EQ(form.body.find("Supplier One"), std::string::npos);
  EXPECT_NE(form.body.find("/static/js/return.js"), std::string::npos);

  auto page = admin.get(href);
  ASSERT_EQ(page.status, 200);
  for (const std::string& shown : {no, std::string("Blender"), std::string("Damaged (not restocked)"),
                                   std::string("Good (back to stock)"), std::string("60.00"), std::string("20.00"),
                                   std::string("40.00"), no + " return — cash refund"})
    EXPECT_NE(page.body.find(shown), std::string::npos) << shown;
  EXPECT_NE(page.body.find("action=\"" + href + "/delete\""), std::string::npos);
  EXPECT_EQ(admin.get("/returns/sale/9999").status, 404);

  // the customer's page links the return
  auto party_page = admin.get("/parties/" + std::to_string(cust));
  EXPECT_NE(party_page.body.find("href=\"" + href + "\""), std::string::npos);
}

// Who may open which returns page (the menu offers the same, see the sections tests); only
// managers may void.
TEST_F(ReturnsTest, EachRoleOpensWhatItMay) {
  owes(cust, 100);
  const int64_t id = take_back(ret_body({ret_line(service(), 1, 10)}));
  const std::string detail = "/returns/sale/" + std::to_string(id);
  struct Who {
    const char* role;
    std::vector<std::string> sections;
    bool list, new_form, detail;
  };
  for (const Who& w : {Who{"manager", {}, true, true, true}, Who{"cashier", {}, false, true, true},
                       Who{"viewer", {}, false, false, true}, Who{"viewer", {"reports"}, false, false, false}}) {
    SCOPED_TRACE(std::string(w.role) + (w.sections.empty() ? "" : " limited to reports"));
    TestClient c = user("u_" + std::to_string(count("app_user")), w.role, w.sections);
    EXPECT_EQ(c.get("/returns").status, w.list ? 200 : 403);
    EXPECT_EQ(c.get("/returns/sale/new").status, w.new_form ? 200 : 403);
    const auto page = c.get(detail);
    EXPECT_EQ(page.status, w.detail ? 200 : 403);
    if (w.detail) EXPECT_EQ(page.body.find(detail + "/delete") != std::string::npos, w.list);
  }
  TestClient till = user("till2", "cashier", {}, true);
  EXPECT_GT(take_back(ret_body({ret_line(service(), 1, 5)}), &till), 0);
}

}  // namespace
}  // namespace qb::test
