// Posting a sale: what one sale writes, FIFO across lots, service lines, tenders and the party
// ledger, the whole-cart shortage refusal, input and warehouse refusals, the period lock, roles.
#include <algorithm>

#include "ledger/ledger.h"
#include "sales_fixture.h"

namespace qb::test {
namespace {

// today_no builds the expected number of the nth sale dated today. It joins "S-", today's date
// with its dashes removed, "-", and n zero-padded to four digits, so 12 gives a number ending in
// -0012. The 16-byte buffer holds any int printed this way.
std::string today_no(int n) {
  std::string d = today_date();
  d.erase(std::remove(d.begin(), d.end(), '-'), d.end());
  char seq[16];
  std::snprintf(seq, sizeof seq, "%04d", n);
  return "S-" + d + "-" + seq;
}

// ---- One sale, every row ----------------------------------------------------------------------

TEST_F(SalesTest, PaidSaleWritesItsRowsPairsAuditAndAnswer) {
  // One posted sale is checked column by column: the header, lines, lot allocations, tender, cash
  // move, pairs and audit. The next sale's number is checked as well.
  const int64_t a = item("A"), b = item("B");
  // Lot A holds 10 at cost 30 and lot B 5 at cost 12. Selling 2 of A and 1 of B gives COGS 2 x 30
  // + 1 x 12 = 72.
  const int64_t lot_a = stock(a, main_wh, 10, 30);
  const int64_t lot_b = stock(b, shop_wh, 5, 12);
  // 2 x 50 - 10 = 90 and 1 x 30 = 30 from SHOP; document discount 20: total 100.
  json body = cart({line(a, 2, 50, 10), line(b, 1, 30, 0, shop_wh)}, {tender("cash", 100, cash)});
  // discount_total is the document-level discount, taken after the line discounts.
  body["discount_total"] = 20;
  body["notes"] = "gift wrap";
  auto r = pos.post_json("/pos/sale", body);
  ASSERT_EQ(r.status, 200) << r.body;
  const json answer = r.json_body();
  const int64_t id = answer.at("sale_id").get<int64_t>();
  // The answer must have exactly these three keys. The number is the first of the day, and the
  // receipt URL is built from the sale id.
  EXPECT_EQ(answer, json({{"sale_id", id}, {"doc_no", today_no(1)}, {"receipt_url", "/receipt/" + std::to_string(id)}}));

  // col reads one expression from this sale's header row. The text helper renders NULL as
  // "<null>".
  auto col = [&](const std::string& c) { return text("SELECT " + c + " FROM sale WHERE id = " + std::to_string(id)); };
  EXPECT_EQ(col("status"), "posted");
  EXPECT_EQ(col("doc_date"), today_date());
  EXPECT_EQ(col("customer_id"), std::to_string(cust));
  EXPECT_EQ(col("cashier_id"), std::to_string(co.user_id("admin")));
  EXPECT_EQ(col("store_id"), std::to_string(main_store));
  EXPECT_EQ(col("notes"), "gift wrap");
  EXPECT_EQ(col("external_ref"), "<null>");
  // Subtotal 90 + 30 = 120, minus 20 gives a total of 100. At fx_rate 20 that is 5 in USD, and
  // COGS 72 becomes 3.6 in USD.
  EXPECT_EQ(col("printf('%.4f|%.4f|%.4f|%.4f|%.4f|%.4f|%.4f|%.4f', subtotal_tmt, discount_tmt, total_tmt, total_usd, "
                "cogs_tmt, cogs_usd, paid_tmt, fx_rate)"),
            "120.0000|20.0000|100.0000|5.0000|72.0000|3.6000|100.0000|20.0000");

  Db d = db();
  std::vector<std::string> lines;
  SQLite::Statement q(d,
                      "SELECT printf('%d|%d|%g|%g|%g|%g|%g|%g', item_id, warehouse_id, qty, unit_price_tmt, "
                      "discount_tmt, line_total_tmt, line_cogs_tmt, line_cogs_usd) FROM sale_line WHERE sale_id = ? "
                      "ORDER BY id");
  q.bind(1, id);
  while (q.executeStep()) lines.push_back(q.getColumn(0).getString());
  // Line totals keep their own line discount but not the document one: 2 x 50 - 10 = 90. USD costs
  // are 60 / 20 = 3 and 12 / 20 = 0.6.
  EXPECT_EQ(lines, (std::vector<std::string>{std::to_string(a) + "|" + std::to_string(main_wh) + "|2|50|10|90|60|3",
                                             std::to_string(b) + "|" + std::to_string(shop_wh) + "|1|30|0|30|12|0.6"}));
  // Alloc reads as (lot id, qty taken, unit cost), and each line draws from its own warehouse's
  // lot.
  EXPECT_EQ(allocs(id), (std::vector<Alloc>{{lot_a, 2, 30}, {lot_b, 1, 12}}));
  // Lot A goes from 10 to 8 and lot B from 5 to 4.
  EXPECT_DOUBLE_EQ(remaining(lot_a), 8);
  EXPECT_DOUBLE_EQ(remaining(lot_b), 4);

  EXPECT_EQ(text("SELECT printf('%d|%s|%g', account_id, method, amount_tmt) FROM sale_payment WHERE sale_id = " +
                 std::to_string(id)),
            std::to_string(cash) + "|cash|100");
  // The cash move is sourced from sale_payment with the sale's id, dated today and tagged with the
  // till's store.
  EXPECT_EQ(text("SELECT printf('%d|%s|%g|%s|%d|%s|', account_id, direction, amount_tmt, source_table, source_id, "
                 "dated_at) || COALESCE(notes, '<null>') || '|' || store_id FROM cash_move"),
            std::to_string(cash) + "|in|100|sale_payment|" + std::to_string(id) + "|" + today_date() + "|<null>|" +
                std::to_string(main_store));
  EXPECT_TRUE(ledger_rows(id).empty()) << "a sale paid exactly leaves the customer's balance alone";
  // Revenue is debited to 1000 and credited to 4000 for the total actually paid. COGS is a
  // separate 72 pair, with memos built from the sale number.
  EXPECT_EQ(pairs(id), (std::vector<Pair>{{"1000", "4000", 100, today_no(1) + " payment"},
                                          {"5000", "1300", 72, today_no(1) + " COGS"}}));
  // No ledger pair of any sale may carry a store other than the main one.
  EXPECT_EQ(count("gl_entry", "source_table = 'sale' AND store_id IS NOT " + std::to_string(main_store)), 0);
  EXPECT_EQ(audits("sale"), (std::vector<std::vector<std::string>>{
                                {std::to_string(co.user_id("admin")), "sale", std::to_string(id), today_no(1)}}));
  EXPECT_TRUE(events().empty()) << "sales made in the app append no created event";

  // The next sale of the day takes the next number.
  const int64_t next = sell(cart({line(a, 1, 50)}, {tender("cash", 50, cash)}));
  EXPECT_EQ(text("SELECT doc_no FROM sale WHERE id = " + std::to_string(next)), today_no(2));
}

// ---- FIFO ---------------------------------------------------------------------------------------

TEST_F(SalesTest, StockIsTakenOldestLotFirstAtEachLotsCost) {
  // LotSpec gives a lot's quantity, unit cost and received date. Case lists the allocations
  // expected in the order they should happen.
  struct LotSpec {
    double qty, cost;
    std::string received;
  };
  struct Case {
    std::string name;
    std::vector<LotSpec> lots;  // in insertion (id) order
    double sell;
    std::vector<std::pair<int, double>> takes;  // (lot index, qty) in allocation order
    double cogs;
    std::vector<double> left;
  };
  // Traced costs: 2 x 10 + 2 x 12 = 44; 4 x 1 + 4 x 2 + 2 x 3 = 18; 1 x 5 + 3 x 7 + 1 x 9 = 35,
  // with the earlier-received third lot going first and same-day lots in id order; and 0.5 x 4 + 1
  // x 8 = 10, leaving 0.25.
  const std::vector<Case> cases = {
      {"spans two lots", {{2, 10, "2025-03-01"}, {5, 12, "2025-03-02"}}, 4, {{0, 2}, {1, 2}}, 44, {0, 3}},
      {"three lots, last one partly",
       {{4, 1, "2025-03-01"}, {4, 2, "2025-03-02"}, {5, 3, "2025-03-03"}},
       10,
       {{0, 4}, {1, 4}, {2, 2}},
       18,
       {0, 0, 3}},
      {"age before id, id within a day",
       {{3, 7, "2025-03-05"}, {3, 9, "2025-03-05"}, {1, 5, "2025-03-04"}},
       5,
       {{2, 1}, {0, 3}, {1, 1}},
       35,
       {0, 2, 0}},
      {"fractional quantities", {{0.5, 4, "2025-03-01"}, {1.25, 8, "2025-03-02"}}, 1.5, {{0, 0.5}, {1, 1}}, 10, {0, 0.25}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new item, so its lots never mix with another case's.
    const int64_t it = item("F" + std::to_string(++n));
    std::vector<int64_t> ids;
    for (const auto& l : c.lots) ids.push_back(stock(it, main_wh, l.qty, l.cost, l.received));
    // The price is 20 and the tender exactly qty x 20, so the sale is paid in full and only the
    // COGS pair varies from case to case.
    const int64_t id = sell(cart({line(it, c.sell, 20)}, {tender("cash", c.sell * 20, cash)}));
    std::vector<Alloc> want;
    for (const auto& [i, qty] : c.takes) want.push_back({ids[i], qty, c.lots[i].cost});
    EXPECT_EQ(allocs(id), want);
    // The near-zero tolerance still catches any fractional remainder that is off.
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_NEAR(remaining(ids[i]), c.left[i], 1e-12) << "lot " << i;
    EXPECT_NEAR(number("SELECT cogs_tmt FROM sale WHERE id = " + std::to_string(id)), c.cogs, 1e-9);
    // The USD cost is the TMT cost divided by the fixture's kRate.
    EXPECT_NEAR(number("SELECT cogs_usd FROM sale WHERE id = " + std::to_string(id)), c.cogs / kRate, 1e-9);
    EXPECT_NEAR(number("SELECT line_cogs_tmt FROM sale_line WHERE sale_id = " + std::to_string(id)), c.cogs, 1e-9);
    // The COGS pair is always last and carries the case's traced cost.
    EXPECT_EQ(pairs(id).back(), (Pair{"5000", "1300", c.cogs, text("SELECT doc_no FROM sale WHERE id = " +
                                                                   std::to_string(id)) + " COGS"}));
  }
}

// ---- Service lines --------------------------------------------------------------------------------

TEST_F(SalesTest, ServiceLinesNeedNoStockAndTakeTheirShareOfRevenue) {
  // The second argument of item marks SVC as a service: it gets no lot and needs no stock.
  const int64_t fitting = item("SVC", true), goods = item("G");
  const int64_t lot = stock(goods, main_wh, 3, 50);
  // Service 40 and goods 80 (subtotal 120), document discount 20: the service share is 40 x 100 / 120.
  json body = cart({line(fitting, 1, 40), line(goods, 1, 80)}, {tender("cash", 100, cash)});
  body["discount_total"] = 20;
  const int64_t id = sell(body);
  const std::string no = text("SELECT doc_no FROM sale WHERE id = " + std::to_string(id));
  EXPECT_EQ(allocs(id), (std::vector<Alloc>{{lot, 1, 50}})) << "the service line takes no stock";
  EXPECT_EQ(count("lot", "item_id = " + std::to_string(fitting)), 0);
  // The service line's cost is 0 and the goods line's is 1 x 50.
  EXPECT_EQ(text("SELECT group_concat(line_cogs_tmt, '|') FROM sale_line WHERE sale_id = " + std::to_string(id)),
            "0.0|50.0");
  // All 100 paid is first credited to 4000. The service's share, 40 x 100 / 120 (about 33.33), is
  // then moved from 4000 to 4500.
  EXPECT_EQ(pairs(id), (std::vector<Pair>{{"1000", "4000", 100, no + " payment"},
                                          {"4000", "4500", 40.0 * 100 / 120, no + " service revenue"},
                                          {"5000", "1300", 50, no + " COGS"}}));

  // A cart of services only sells with no stock anywhere.
  const int64_t only = sell(cart({line(fitting, 3, 10)}, {}, walk_in, shop_wh));
  EXPECT_EQ(text("SELECT status || '|' || cogs_tmt FROM sale WHERE id = " + std::to_string(only)), "posted|0.0");
}

// ---- Tenders and the party ledger ------------------------------------------------------------

TEST_F(SalesTest, TendersDecidePaidTheLedgerRowAndThePairs) {
  // Each tender mix on a 100 sale is checked by what it leaves as paid, ledger row, pairs and
  // count of stored tenders.
  struct Case {
    std::string name;
    json payments;
    double paid;
    std::vector<std::vector<std::string>> ledger;  // (debit, credit, notes) with "#" for the number
    std::vector<Pair> pairs;                        // memo suffixes after the number
    int tenders;                                    // sale_payment rows
  };
  // One hundred units at cost 40 are stocked, so every case ends in a 40 COGS pair.
  const int64_t it = item("T");
  stock(it, main_wh, 100, 40);
  // A credit tender is never stored and counts as unpaid. Paid money first covers the 100 of
  // revenue in tender order, and any excess is credited to 2100 as an advance. For cash 60 and
  // card 60, cash covers 60 and card covers 40, with card's remaining 20 held.
  const std::vector<Case> cases = {
      {"paid exactly", {tender("cash", 100, cash)}, 100, {}, {{"1000", "4000", 100, " payment"}}, 1},
      {"nothing paid", json::array(), 0, {{"100.00", "0.00", "#"}}, {{"1200", "4000", 100, " AR"}}, 0},
      {"credit tender of 50 alone",
       {tender("credit", 50)},
       0,
       {{"100.00", "0.00", "#"}},
       {{"1200", "4000", 100, " AR"}},
       0},
      {"part cash, rest on account",
       {tender("cash", 30, cash), tender("credit", 70)},
       30,
       {{"70.00", "0.00", "#"}},
       {{"1000", "4000", 30, " payment"}, {"1200", "4000", 70, " AR"}},
       1},
      {"overpaid in cash",
       {tender("cash", 150, cash)},
       150,
       {{"0.00", "50.00", "#"}},
       {{"1000", "4000", 100, " payment"}, {"1000", "2100", 50, " advance from overpay"}},
       1},
      {"cash and card beyond the total",
       {tender("cash", 60, cash), tender("card", 60, card)},
       120,
       {{"0.00", "20.00", "#"}},
       {{"1000", "4000", 60, " payment"}, {"1100", "4000", 40, " payment"}, {"1100", "2100", 20, " advance from overpay"}},
       2},
      {"bank transfer", {tender("bank", 100, bank)}, 100, {}, {{"1100", "4000", 100, " payment"}}, 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sells to a fresh customer, so no earlier debt or advance changes the split; the
    // next test shows that it would.
    const int64_t who = customer("TC-" + std::to_string(++n));
    const int64_t id = sell(cart({line(it, 1, 100)}, c.payments, who));
    const std::string no = text("SELECT doc_no FROM sale WHERE id = " + std::to_string(id));
    EXPECT_NEAR(number("SELECT paid_tmt FROM sale WHERE id = " + std::to_string(id)), c.paid, 1e-9);
    EXPECT_EQ(count("sale_payment", "sale_id = " + std::to_string(id)), c.tenders);
    EXPECT_EQ(count("cash_move", "source_table = 'sale_payment' AND source_id = " + std::to_string(id)), c.tenders);
    auto want_ledger = c.ledger;
    // The "#" in each expected ledger row's notes is replaced by this sale's number.
    for (auto& row : want_ledger) row[2] = no;
    EXPECT_EQ(ledger_rows(id), want_ledger);
    std::vector<Pair> want;
    for (const auto& p : c.pairs) want.push_back({p.debit, p.credit, p.amount, no + p.memo});
    want.push_back({"5000", "1300", 40, no + " COGS"});
    EXPECT_EQ(pairs(id), want);
  }
}

// Excess paid first clears what the customer owes, and only the rest is held. A later credit sale
// then uses the held advance before adding to what is owed.
TEST_F(SalesTest, WhatTheCustomerOwedOrHeldDecidesTheSplit) {
  const int64_t it = item("P");
  stock(it, main_wh, 10, 1);
  // Owes 30 from a credit sale.
  sell(cart({line(it, 1, 30)}));
  // Buys for 100 and pays 150: 100 revenue, 30 pays the debt down, 20 is held as an advance.
  const int64_t over = sell(cart({line(it, 1, 100)}, {tender("cash", 150, cash)}));
  const std::string no = text("SELECT doc_no FROM sale WHERE id = " + std::to_string(over));
  EXPECT_EQ(pairs(over), (std::vector<Pair>{{"1000", "4000", 100, no + " payment"},
                                            {"1000", "1200", 30, no + " overpay applied to AR"},
                                            {"1000", "2100", 20, no + " advance from overpay"},
                                            {"5000", "1300", 1, no + " COGS"}}));
  EXPECT_EQ(text("SELECT printf('%.2f', balance_tmt) FROM ledger WHERE source_table = 'sale' AND source_id = " +
                 std::to_string(over)),
            "-20.00");
  // A credit sale of 100 then uses the advance first.
  const int64_t credit = sell(cart({line(it, 1, 100)}));
  const std::string no2 = text("SELECT doc_no FROM sale WHERE id = " + std::to_string(credit));
  EXPECT_EQ(pairs(credit), (std::vector<Pair>{{"2100", "4000", 20, no2 + " advance applied"},
                                              {"1200", "4000", 80, no2 + " AR"},
                                              {"5000", "1300", 1, no2 + " COGS"}}));
  EXPECT_EQ(text("SELECT printf('%.2f', balance_tmt) FROM v_party_balance WHERE id = " + std::to_string(cust)), "80.00");
}

// ---- The whole-cart shortage refusal ---------------------------------------------------------

TEST_F(SalesTest, ShortCartIsRefusedWithEveryShortageAndWritesNothing) {
  // A is spread over two main-warehouse lots plus shop stock, B has none, and C has exactly one
  // unit.
  const int64_t a = item("A", false, "Apple juice"), b = item("B", false, "Bread"), c = item("C");
  stock(a, main_wh, 2, 3, "2025-03-01");
  stock(a, main_wh, 4, 3, "2025-03-02");
  stock(a, shop_wh, 50, 3);  // another warehouse's stock does not count
  stock(c, main_wh, 1, 3);
  // The whole cart is refused even though C could be served, and nothing at all may be written.
  const auto before = footprint();
  // Two lines of A in MAIN (3 + 4 against 6), B in SHOP with nothing, C exactly covered.
  auto r = refuse(cart({line(a, 3, 10), line(c, 1, 10), line(b, 1.0 / 3, 10, 0, shop_wh), line(a, 4, 10)},
                       {tender("cash", 100, cash)}));
  EXPECT_EQ(r.status, 400);
  // A's two lines are summed against both main lots: need 3 + 4 = 7 against 6. B's 1/3 is reported
  // rounded to three places. Covered items are left out.
  EXPECT_EQ(r.detail, json::parse(R"({"code": "stock_short", "shortages": [
      {"item_code": "A", "item_name": "Apple juice", "warehouse": "Main warehouse", "need": 7, "have": 6},
      {"item_code": "B", "item_name": "Bread", "warehouse": "Shop floor", "need": 0.333, "have": 0}]})"));
  EXPECT_EQ(footprint(), before) << "a refused sale leaves nothing behind";

  // The same cart within the stock goes through, and the refused attempt used no number.
  const int64_t id = sell(cart({line(a, 2, 10), line(a, 4, 10), line(c, 1, 10)}, {tender("cash", 70, cash)}));
  EXPECT_EQ(text("SELECT doc_no FROM sale WHERE id = " + std::to_string(id)), today_no(1));
  EXPECT_EQ(number("SELECT SUM(qty_remaining) FROM lot WHERE item_id = " + std::to_string(a) + " AND warehouse_id = " +
                   std::to_string(main_wh)),
            0);
}

// ---- Input refusals -------------------------------------------------------------------------------

TEST_F(SalesTest, BadCartsAreRefusedWithAClearMessageAndWriteNothing) {
  const int64_t it = item("I");
  stock(it, main_wh, 10, 5);
  // good is a valid cart. Each case edits its own copy, so exactly one fault is present at a time.
  const json good = cart({line(it, 1, 100)}, {tender("cash", 100, cash)});
  struct Case {
    std::string name;
    std::function<void(json&)> edit;
    std::string detail;
  };
  const std::string revenue_tail = " — payment lines don't reconcile (check for a 'credit' tender amount).";
  // Line and payment numbers in the messages count from 1. An account id of 0 is treated like a
  // missing one. A document discount of 150 on 100 gives a total of -50, which the revenue
  // reconciliation refuses.
  const std::vector<Case> cases = {
      {"no lines", [](json& b) { b["lines"] = json::array(); }, "No items in cart"},
      {"lines missing", [](json& b) { b.erase("lines"); }, "No items in cart"},
      {"zero quantity", [](json& b) { b["lines"][0]["qty"] = 0; }, "Line 1: quantity must be a number above 0"},
      {"negative quantity", [](json& b) { b["lines"][0]["qty"] = -2; }, "Line 1: quantity must be a number above 0"},
      {"quantity not a number", [](json& b) { b["lines"][0]["qty"] = "nan"; }, "lines[1].qty must be a number"},
      {"negative price", [](json& b) { b["lines"][0]["unit_price"] = -1; },
       "Line 1: price must be a number of at least 0"},
      {"price missing", [](json& b) { b["lines"][0].erase("unit_price"); }, "lines[1].unit_price is required"},
      {"negative discount on the second line",
       [&](json& b) { b["lines"].push_back(line(it, 1, 5, -1)); },
       "Line 2: discount must be a number of at least 0"},
      {"discount above the line", [](json& b) { b["lines"][0]["discount"] = 150; }, "Negative line total"},
      {"negative document discount", [](json& b) { b["discount_total"] = -5; },
       "Discount must be a number of at least 0"},
      {"document discount above the subtotal",
       [](json& b) {
         b["discount_total"] = 150;
         b["payments"] = json::array();
       },
       "Revenue posting 0.00 != sale total -50.00" + revenue_tail},
      {"negative tender",
       [&](json& b) { b["payments"] = {tender("cash", -5, cash), tender("cash", 105, cash)}; },
       "Payment 1: amount must not be negative"},
      {"tender without an account", [](json& b) { b["payments"][0].erase("account_id"); },
       "Cash/bank/card payment requires an account"},
      {"empty account picker", [](json& b) { b["payments"][0]["account_id"] = 0; },
       "Cash/bank/card payment requires an account"},
      {"unknown account", [](json& b) { b["payments"][0]["account_id"] = 9999; }, "Account #9999 not found"},
      {"unknown method", [](json& b) { b["payments"][0]["method"] = "voucher"; },
       "Payment 1: method must be cash, bank, card or credit"},
      {"unknown item", [](json& b) { b["lines"][0]["item_id"] = 9999; }, "Item #9999 not found"},
      {"unknown customer", [](json& b) { b["customer_id"] = 9999; }, "Customer #9999 not found"},
      {"unknown warehouse", [](json& b) { b["lines"][0]["warehouse_id"] = 9999; }, "Warehouse #9999 not found"},
      {"no default warehouse", [](json& b) { b.erase("warehouse_id"); }, "warehouse_id is required"},
      {"customer not a number", [](json& b) { b["customer_id"] = "x"; }, "customer_id must be a positive whole number"},
  };
  // Every refusal answers 400 with a plain-string detail and leaves the footprint as it was.
  const auto before = footprint();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json body = good;
    c.edit(body);
    auto r = refuse(body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.detail, json(c.detail));
    EXPECT_EQ(footprint(), before);
  }
  // After all the refusals the good cart still gets number 1, so no refusal used a number.
  const int64_t id = sell(good);
  EXPECT_EQ(text("SELECT doc_no FROM sale WHERE id = " + std::to_string(id)), today_no(1));
}

// ---- Warehouses the till may sell from ---------------------------------------------------------

TEST_F(SalesTest, TillSellsOnlyFromItsStoresActiveWarehouses) {
  const int64_t it = item("W");
  // The in-transit warehouse is then given no store, so its refusal comes from its transit status,
  // not from store membership.
  const int64_t transit = warehouse("IN-TRANSIT", "In transit", true, true, std::nullopt);
  exec("UPDATE warehouse SET store_id = NULL WHERE id = " + std::to_string(transit));
  const int64_t closed = warehouse("OLD", "Old depot", false);
  const int64_t north_store = store("NORTH");
  const int64_t north = warehouse("NORTH", "North depot", true, false, north_store);
  // Every warehouse holds 5 units, so no refusal below can be a stock shortage.
  for (int64_t wh : {main_wh, transit, closed, north}) stock(it, wh, 5, 2);

  // The till cashier is tied to the main store through the settings page, which answers 303.
  co.add_user(admin, "till", "cashier");
  ASSERT_EQ(admin.post_form("/settings/users/" + std::to_string(co.user_id("till")) + "/store",
                            {{"store_id", std::to_string(main_store)}})
                .status,
            303);
  TestClient till = co.sign_in("till");
  till.browser = false;

  struct Case {
    std::string name;
    json body;
    std::string detail;
  };
  // An inactive default warehouse is refused even when the line names an active warehouse of its
  // own. In the mixed cart only the north line's warehouse is named.
  const std::vector<Case> cases = {
      {"a line from the in-transit warehouse", cart({line(it, 1, 10, 0, transit)}),
       "Warehouse In transit (IN-TRANSIT) holds goods in transit and cannot be sold from"},
      {"an inactive default warehouse", cart({line(it, 1, 10)}, {}, 0, closed),
       "Warehouse Old depot (OLD) is inactive and cannot be sold from"},
      {"an inactive default although the line names its own", cart({line(it, 1, 10, 0, main_wh)}, {}, 0, closed),
       "Warehouse Old depot (OLD) is inactive and cannot be sold from"},
      {"another store's warehouse", cart({line(it, 1, 10), line(it, 1, 10, 0, north)}),
       "Warehouse North depot (NORTH) is not one your store sells from"},
  };
  const auto before = footprint();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = refuse(c.body, &till);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.detail, json(c.detail));
  }
  // One footprint check after the loop covers all four refusals.
  EXPECT_EQ(footprint(), before);

  // The cashier's own store: the sale and everything it posts belong to it.
  const int64_t id = sell(cart({line(it, 1, 10)}, {tender("cash", 10, cash)}), &till);
  EXPECT_EQ(text("SELECT store_id FROM sale WHERE id = " + std::to_string(id)), std::to_string(main_store));

  // A cashier of the northern store sells from its depot; the sale is that store's.
  co.add_user(admin, "north", "cashier");
  admin.post_form("/settings/users/" + std::to_string(co.user_id("north")) + "/store",
                  {{"store_id", std::to_string(north_store)}});
  TestClient north_till = co.sign_in("north");
  north_till.browser = false;
  // The northern cashier names the north depot as the default warehouse. The sale, its ledger
  // pairs and its cash moves all carry the north store.
  const int64_t n = sell(cart({line(it, 1, 10)}, {tender("cash", 10, cash)}, 0, north), &north_till);
  const std::string ns = std::to_string(north_store);
  EXPECT_EQ(text("SELECT store_id FROM sale WHERE id = " + std::to_string(n)), ns);
  EXPECT_EQ(count("gl_entry", "source_table = 'sale' AND source_id = " + std::to_string(n) + " AND store_id IS NOT " + ns),
            0);
  EXPECT_EQ(count("cash_move", "source_table = 'sale_payment' AND source_id = " + std::to_string(n) +
                                   " AND store_id IS NOT " + ns),
            0);

  // The posting operation itself keeps its own rules: another caller may sell from any warehouse.
  SaleInput in{.customer_id = cust, .default_wh_id = closed, .lines = {{.item_id = it, .qty = 1, .unit_price = 10}}};
  // The sale is posted directly with the inactive warehouse as the default. It goes through, so
  // the warehouse refusals above belong to the till route.
  EXPECT_GT(post(in).id, 0);
}

// A warehouse closed after a sale still serves that sale's replacement, though a new sale may not
// use it.
TEST_F(SalesTest, EditingKeepsTheWarehousesTheSaleAlreadyHad) {
  const int64_t it = item("E");
  // Three units are stocked and the first sale takes 2, leaving 1. The edit to 3 can only be
  // served once the old sale's 2 are given back.
  stock(it, shop_wh, 3, 4);
  const int64_t old = sell(cart({line(it, 2, 10, 0, shop_wh)}, {tender("cash", 20, cash)}));
  exec("UPDATE warehouse SET active = 0 WHERE id = " + std::to_string(shop_wh));
  // A new sale cannot use the closed warehouse; the edit of the sale that came from it can.
  EXPECT_EQ(refuse(cart({line(it, 1, 10, 0, shop_wh)})).detail,
            json("Warehouse Shop floor (SHOP) is inactive and cannot be sold from"));
  json edit = cart({line(it, 3, 10, 0, shop_wh)}, {tender("cash", 30, cash)});
  edit["replace_sale_id"] = old;
  const int64_t fresh = sell(edit);
  // The replaced sale is marked reversed, and the new one holds all 3 units.
  EXPECT_EQ(text("SELECT status FROM sale WHERE id = " + std::to_string(old)), "reversed");
  EXPECT_EQ(number("SELECT SUM(a.qty) FROM sale_lot_alloc a JOIN sale_line l ON l.id = a.sale_line_id WHERE l.sale_id = " +
                   std::to_string(fresh)),
            3);
}

// ---- Period lock, roles, external references -----------------------------------------------------

TEST_F(SalesTest, LockedPeriodRefusesTheSaleWith422) {
  // A document dated on the lock date itself is refused with 422 and writes nothing. The day after
  // is accepted.
  const int64_t it = item("L");
  stock(it, main_wh, 5, 2);
  lock_books("2025-03-31");
  SaleInput in{.customer_id = cust, .default_wh_id = main_wh, .lines = {{.item_id = it, .qty = 1, .unit_price = 10}}};
  in.doc_date = "2025-03-31";
  const auto before = footprint();
  auto r = refuse_post(in);
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.detail, json("Books are closed through 2025-03-31 — documents dated on or before that day can no longer be "
                           "added or changed. An admin can move the lock date in Settings → Company."));
  EXPECT_EQ(footprint(), before);
  in.doc_date = "2025-04-01";
  const SaleCreated made = post(in);
  // The number comes from the sale's own doc_date, not from today, and it is the first of that
  // day.
  EXPECT_EQ(made.doc_no, "S-20250401-0001");
  // The sale carries today's rate; its pairs convert at their own date's.
  EXPECT_EQ(text("SELECT doc_date || '|' || fx_rate FROM sale WHERE id = " + std::to_string(made.id)), "2025-04-01|20.0");
}

// A viewer may not post a sale, and a cashier may not edit one. Neither attempt writes anything,
// and the old sale stays posted.
TEST_F(SalesTest, RolesThatMayNotSellOrEditAreRefused) {
  const int64_t it = item("R");
  stock(it, main_wh, 5, 2);
  const int64_t old = sell(cart({line(it, 1, 10)}, {tender("cash", 10, cash)}));
  co.add_user(admin, "viewer1", "viewer");
  co.add_user(admin, "cashier1", "cashier");
  TestClient viewer = co.sign_in("viewer1");
  viewer.browser = false;
  TestClient cashier = co.sign_in("cashier1");
  cashier.browser = false;
  const auto before = footprint();

  auto r = refuse(cart({line(it, 1, 10)}, {tender("cash", 10, cash)}), &viewer);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.detail, json("Forbidden — your role can't do this"));

  json edit = cart({line(it, 1, 10)}, {tender("cash", 10, cash)});
  edit["replace_sale_id"] = old;
  r = refuse(edit, &cashier);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.detail, json("Editing sales requires manager or admin"));
  EXPECT_EQ(footprint(), before);
  EXPECT_EQ(text("SELECT status FROM sale WHERE id = " + std::to_string(old)), "posted");

  // The cashier sells.
  EXPECT_GT(sell(cart({line(it, 1, 10)}, {tender("cash", 10, cash)}), &cashier), 0);
}

// A second live sale with the same external_ref is refused with a detail naming the field. After
// the first sale is voided, the reference can be used again.
TEST_F(SalesTest, ExternalReferenceIsUniqueAmongLiveSales) {
  const int64_t it = item("X");
  stock(it, main_wh, 5, 2);
  SaleInput in{.customer_id = cust, .default_wh_id = main_wh, .lines = {{.item_id = it, .qty = 1, .unit_price = 10}}};
  in.external_ref = "ORD-77";
  const SaleCreated first = post(in);
  auto r = refuse_post(in);
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.detail.get<std::string>().find("external_ref"), std::string::npos) << r.detail;
  EXPECT_EQ(count("sale"), 1);
  // Once voided, the reference is free again.
  void_sale(first.id);
  const SaleCreated again = post(in);
  EXPECT_EQ(text("SELECT external_ref FROM sale WHERE id = " + std::to_string(again.id)), "ORD-77");
  // Voiding appends one document.voided event carrying the sale, the customer and the reference.
  // The posts themselves append none.
  EXPECT_EQ(events(), (std::vector<std::vector<std::string>>{
                          {"document.voided", "sale", std::to_string(first.id), std::to_string(cust), "ORD-77"}}));
}

}  // namespace
}  // namespace qb::test
