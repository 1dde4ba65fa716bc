// Posting a purchase: currencies, lots, payment, payable, ledger pairs, selling prices, refusals.
#include "purchasing_fixture.h"

namespace qb::test {
namespace {

// Upper-cases ASCII letters one byte at a time, so the test can expect the stored currency code in
// capitals when it sent lower case ("usd" in RateAsText becomes "USD"); the cast to unsigned char
// keeps bytes above 127 out of the negative range that std::toupper may not be given.
std::string upper_ascii(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

// ---- Currencies ------------------------------------------------------------------------------

struct CurrencyCase {
  const char* name;
  bool single_currency;
  std::string currency;  // empty: not sent (primary)
  json rate;             // null: not sent
  std::string date;
  // Quantity received and the unit cost as entered, in the purchase currency.
  double qty, entered;
  // Expected unit cost in each book currency. The cases imply a book rate of 19.5 on 2025-03-14
  // and 20 on 2025-03-20: 39.00 TMT on the 14th gives 2.00 USD, and 30.00 TMT on the 20th gives
  // 1.50 USD.
  double unit_tmt, unit_usd;
};

// Gives gtest the case name to print instead of a byte dump of the struct.
void PrintTo(const CurrencyCase& c, std::ostream* os) { *os << c.name; }

class CurrencyTest : public PurchasingTest, public ::testing::WithParamInterface<CurrencyCase> {};

// Posts one line of apples into the main warehouse, then reads back the purchase line, the
// purchase header and its single lot, checking that each amount is in both book currencies.
TEST_P(CurrencyTest, ConvertsEveryStoredAmountToBothBookCurrencies) {
  const CurrencyCase& c = GetParam();
  // Must run before posting, so the purchase is converted in a company that has only the primary
  // currency.
  if (c.single_currency) single_currency();
  // Only the keys a case sets are sent: an empty currency or a null rate leaves the server to its
  // default, which the checks below take as TMT at rate 1.
  json extra = json::object();
  if (!c.currency.empty()) extra["currency"] = c.currency;
  if (!c.rate.is_null()) extra["fx_rate"] = c.rate;
  // Each line is given as doubles in the order item, warehouse, quantity, unit cost, because the
  // initializer list holds one numeric type.
  const int64_t id = post(body(acme, c.date, {{double(apples), double(main_wh), c.qty, c.entered}}, extra));
  ASSERT_GT(id, 0);

  const std::string where = "purchase_id = " + std::to_string(id);
  EXPECT_NEAR(number("SELECT unit_cost_ccy FROM purchase_line WHERE " + where), c.entered, 1e-9);
  EXPECT_NEAR(number("SELECT unit_cost_tmt FROM purchase_line WHERE " + where), c.unit_tmt, 1e-9);
  EXPECT_NEAR(number("SELECT unit_cost_usd FROM purchase_line WHERE " + where), c.unit_usd, 1e-9);
  // The line total is quantity times the primary unit cost. In SecondaryAtItsOwnRate that is 2 ×
  // 195.00 = 390.00, which is also the purchase's total_tmt, since there is a single line.
  EXPECT_NEAR(number("SELECT line_total_tmt FROM purchase_line WHERE " + where), c.qty * c.unit_tmt, 1e-9);
  const std::string pid = "id = " + std::to_string(id);
  EXPECT_NEAR(number("SELECT total_tmt FROM purchase WHERE " + pid), c.qty * c.unit_tmt, 1e-9);
  EXPECT_NEAR(number("SELECT total_usd FROM purchase WHERE " + pid), c.qty * c.unit_usd, 1e-9);
  // A purchase sent without a currency is stored as TMT; otherwise the stored code is the sent one
  // in capitals.
  EXPECT_EQ(text("SELECT currency FROM purchase WHERE " + pid), c.currency.empty() ? "TMT" : upper_ascii(c.currency));

  const auto lots = lots_of(id);
  ASSERT_EQ(lots.size(), 1u);
  EXPECT_NEAR(lots[0].unit_cost_tmt, c.unit_tmt, 1e-9);
  EXPECT_NEAR(lots[0].unit_cost_usd, c.unit_usd, 1e-9);
  // The lot keeps the rate the purchase was sent with, parsed from text when it came as a string
  // ("19.5"), and 1.0 when none was sent. That holds even on a day whose book rate is 19.5, as in
  // PrimaryOnA19_5Day.
  const double rate = c.rate.is_null() ? 1.0 : c.rate.is_string() ? std::stod(c.rate.get<std::string>()) : c.rate.get<double>();
  EXPECT_NEAR(lots[0].fx_rate, rate, 1e-12);
  // A fresh lot has nothing consumed yet, so what remains equals what was received.
  EXPECT_NEAR(lots[0].qty_received, c.qty, 1e-12);
  EXPECT_NEAR(lots[0].qty_remaining, c.qty, 1e-12);
  EXPECT_EQ(lots[0].received_at, c.date);
  EXPECT_EQ(lots[0].supplier_id, acme);
  ASSERT_TRUE(lots[0].purchase_line_id.has_value());
  // The purchase line and its lot point at each other; both directions are checked.
  EXPECT_EQ(text("SELECT id FROM purchase_line WHERE " + where), std::to_string(*lots[0].purchase_line_id));
  EXPECT_EQ(text("SELECT lot_id FROM purchase_line WHERE " + where), std::to_string(lots[0].id));
}

INSTANTIATE_TEST_SUITE_P(
    Purchases, CurrencyTest,
    ::testing::Values(
        CurrencyCase{"SecondaryAtItsOwnRate", false, "USD", 19.5, "2025-03-14", 2, 10.00, 195.00, 10.00},
        CurrencyCase{"PrimaryOnA19_5Day", false, "TMT", nullptr, "2025-03-14", 1, 39.00, 39.00, 2.00},
        CurrencyCase{"PrimaryByDefault", false, "", nullptr, "2025-03-20", 4, 30.00, 30.00, 1.50},
        CurrencyCase{"PrimarySingleCurrency", true, "TMT", nullptr, "2025-03-14", 1, 39.00, 39.00, 39.00},
        // A third currency: converted at the purchase's rate, then to the secondary at the book rate.
        CurrencyCase{"ThirdCurrency", false, "EUR", 21.0, "2025-03-20", 3, 5.00, 105.00, 5.25},
        // Without a second currency "USD" is just another currency: secondary stays equal to primary.
        CurrencyCase{"UsdWithoutSecondary", true, "USD", 2.0, "2025-03-14", 1, 10.00, 20.00, 20.00},
        CurrencyCase{"RateAsText", false, "usd", "19.5", "2025-03-14", 2, 10.00, 195.00, 10.00}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Payment, payable and pairs --------------------------------------------------------------

struct PayCase {
  const char* name;
  // Names which funded account pays; empty sends no pay_account_id.
  std::string account;  // "", "CASH", "BANK"
  double paid;
  // Expected double-entry pairs for the purchase. Each memo holds only the suffix, and the
  // document number is put in front of it before comparing.
  std::vector<Pair> pairs;
  // In Unpaid the supplier is credited the whole 100.00. In PartPaidBank the credit is 100 − 40 =
  // 60. In HalfACentOver the row is a debit of 0.005, which the supplier owes back.
  double ledger_debit, ledger_credit;  // the supplier's row; both 0: no row
  double cash_out;                     // 0: no movement
};

void PrintTo(const PayCase& c, std::ostream* os) { *os << c.name; }

class PaymentTest : public PurchasingTest, public ::testing::WithParamInterface<PayCase> {};

// Two lines: 3 x 20.00 + 2 x 20.00 = 100.00.
TEST_P(PaymentTest, PaidPartLeavesTheAccountAndTheRestIsOwed) {
  const PayCase& c = GetParam();
  // Both accounts get 500, so no case here hits the balance refusal.
  fund(cash, 500);
  fund(bank, 500);
  json extra = {{"paid_tmt", c.paid}};
  if (!c.account.empty()) extra["pay_account_id"] = c.account == "CASH" ? cash : bank;
  const int64_t id = post(
      body(acme, "2025-03-14", {{double(apples), double(main_wh), 3, 20}, {double(pears), double(shop_wh), 2, 20}}, extra));
  ASSERT_GT(id, 0);
  const std::string no = text("SELECT doc_no FROM purchase WHERE id = " + std::to_string(id));
  // Numbers take the form P-<date>-<count of the day>; this is the first purchase of 2025-03-14.
  EXPECT_EQ(no, "P-20250314-0001");
  std::vector<Pair> expected = c.pairs;
  // Builds full memos, e.g. " AP" becomes "P-20250314-0001 AP".
  for (auto& p : expected) p.memo = no + p.memo;
  EXPECT_EQ(pairs("purchase", id), expected);

  const std::string src = "source_table = 'purchase' AND source_id = " + std::to_string(id);
  // Both amounts being zero means the purchase was paid in full and no supplier ledger row may
  // exist.
  if (c.ledger_debit == 0 && c.ledger_credit == 0) {
    EXPECT_EQ(count("ledger", src), 0);
  } else {
    ASSERT_EQ(count("ledger", src), 1);
    EXPECT_NEAR(number("SELECT debit_tmt FROM ledger WHERE " + src), c.ledger_debit, 1e-9);
    EXPECT_NEAR(number("SELECT credit_tmt FROM ledger WHERE " + src), c.ledger_credit, 1e-9);
    // The row's balance is debit minus credit: −100 for Unpaid and +0.005 for HalfACentOver.
    EXPECT_NEAR(number("SELECT balance_tmt FROM ledger WHERE " + src), c.ledger_debit - c.ledger_credit, 1e-9);
    EXPECT_EQ(text("SELECT notes FROM ledger WHERE " + src), no);
    EXPECT_EQ(text("SELECT party_id FROM ledger WHERE " + src), std::to_string(acme));
  }
  if (c.cash_out == 0) {
    EXPECT_EQ(count("cash_move", src), 0);
  } else {
    ASSERT_EQ(count("cash_move", src), 1);
    EXPECT_NEAR(number("SELECT amount_tmt FROM cash_move WHERE " + src), c.cash_out, 1e-9);
    // Money leaves the account on the document date, not on the day the test runs.
    EXPECT_EQ(text("SELECT direction || ' ' || dated_at FROM cash_move WHERE " + src), "out 2025-03-14");
  }
  // Posting writes exactly one audit row for the purchase table, carrying the id and the document
  // number.
  EXPECT_EQ(audits("purchase"), (std::vector<std::vector<std::string>>{{"purchase", std::to_string(id), no}}));
}

// HalfACentOver shows the tolerance: 100.005 paid against 100.00 passes, and the extra 0.005 is
// paired separately from the inventory pair, which stays at exactly 100.
INSTANTIATE_TEST_SUITE_P(
    Purchases, PaymentTest,
    ::testing::Values(
        PayCase{"Unpaid", "", 0, {{"1300", "2000", 100, " AP"}}, 0, 100, 0},
        PayCase{"FullyPaidCash", "CASH", 100, {{"1300", "1000", 100, " cash"}}, 0, 0, 100},
        PayCase{"PartPaidBank", "BANK", 40, {{"1300", "1100", 40, " cash"}, {"1300", "2000", 60, " AP"}}, 0, 60, 40},
        // An account picked but nothing paid moves no money.
        PayCase{"AccountButNothingPaid", "CASH", 0, {{"1300", "2000", 100, " AP"}}, 0, 100, 0},
        // Up to a cent over is accepted: the sliver is a prepayment the supplier owes back, and
        // inventory still carries exactly the lots' value.
        PayCase{"HalfACentOver", "CASH", 100.005, {{"1300", "1000", 100, " cash"}, {"2000", "1000", 0.005, " overpaid"}},
                0.005, 0, 100.005}),
    [](const auto& info) { return std::string(info.param.name); });

// 5 × 20 = 100.00 and 100.02 is two cents over, beyond the one-cent tolerance. The refusal leaves
// no purchase, lot or money movement behind.
TEST_F(PurchasingTest, PayingMoreThanACentOverTheTotalIsRefused) {
  fund(cash, 500);
  auto r = save(body(acme, "2025-03-14", {{double(apples), double(main_wh), 5, 20}},
                     {{"paid_tmt", 100.02}, {"pay_account_id", cash}}));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json_body().value("detail", ""),
            "Tölenen (100.02) jemden (100.00) köp bolup bilmez. Paid (100.02) cannot exceed the bill total (100.00).");
  EXPECT_EQ(count("purchase"), 0);
  EXPECT_EQ(count("lot"), 0);
  EXPECT_EQ(count("cash_move", "source_table = 'purchase'"), 0);
}

// Paying 150 from an account holding 100 is refused before anything is written. Paying exactly the
// balance, 10 × 10 = 100, is then accepted, so the check is strictly "more than the balance".
TEST_F(PurchasingTest, PaymentBeyondTheAccountBalanceIsRefused) {
  fund(cash, 100);
  auto r = save(body(acme, "2025-03-14", {{double(apples), double(main_wh), 10, 15}},
                     {{"paid_tmt", 150}, {"pay_account_id", cash}}));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json_body().value("detail", ""),
            "Cannot pay 150.00 TMT from Cash (CASH) — current balance is only 100.00 TMT. Receive money first or pick "
            "another account.");
  EXPECT_EQ(count("purchase"), 0);
  // The whole balance can go.
  EXPECT_GT(post(body(acme, "2025-03-14", {{double(apples), double(main_wh), 10, 10}},
                      {{"paid_tmt", 100}, {"pay_account_id", cash}})), 0);
}

// ---- Refusals --------------------------------------------------------------------------------

struct RefusalCase {
  const char* name;
  // Top-level keys replace those of the valid body; the keys under "line" are set on its first and
  // only line.
  json change;  // merged into a valid body; a "line" key is merged into its only line
  int status;
  std::string detail;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusalTest : public PurchasingTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, RefusedWithItsMessageAndNothingWritten) {
  const RefusalCase& c = GetParam();
  fund(cash, 1000);
  // Made here so ServiceItem can refer to it; its id is only known at run time.
  const int64_t service = item("SVC", "Delivery", 0, 0, true);
  // Inserted directly with in_transit = 1. The lambda keeps the database handle in its own scope,
  // so it is gone before the request is made.
  const int64_t in_transit = [&] {
    Db d = db();
    d.exec("INSERT INTO warehouse(code, name, active, in_transit) VALUES('IN-TRANSIT', 'In transit', 1, 1)");
    return d.getLastInsertRowid();
  }();
  json b = body(acme, "2025-03-14", {{double(apples), double(main_wh), 2, 10}});
  for (const auto& [k, v] : c.change.items()) {
    if (k != "line") {
      b[k] = v;
      continue;
    }
    for (const auto& [lk, lv] : v.items()) {
      // The placeholders "SERVICE" and "IN-TRANSIT" are swapped for the ids created above; any
      // other value is set as given.
      if (lv == "SERVICE") b["lines"][0][lk] = service;
      else if (lv == "IN-TRANSIT") b["lines"][0][lk] = in_transit;
      else b["lines"][0][lk] = lv;
    }
  }
  // Counted after the set-up, because funding and creating items may already write audit rows; the
  // refusal itself must add none.
  const int64_t audits_before = count("audit");
  auto r = save(b);
  EXPECT_EQ(r.status, c.status) << r.body;
  EXPECT_EQ(r.json_body().value("detail", ""), c.detail);
  EXPECT_EQ(count("purchase"), 0);
  EXPECT_EQ(count("purchase_line"), 0);
  EXPECT_EQ(count("lot"), 0);
  EXPECT_EQ(count("gl_entry", "source_table = 'purchase'"), 0);
  EXPECT_EQ(count("ledger"), 0);
  EXPECT_EQ(count("audit"), audits_before);
  // The refused number was not used up.
  EXPECT_EQ(text("SELECT doc_no FROM purchase WHERE id = " +
                 std::to_string(post(body(acme, "2025-03-14", {{double(apples), double(main_wh), 1, 1}})))),
            "P-20250314-0001");
}

// Messages name lines one-based: the only line is "lines[1]". BadDate uses a date that does not
// exist (February 30). Every case refuses with 400 and carries its own detail text.
INSTANTIATE_TEST_SUITE_P(
    Purchases, RefusalTest,
    ::testing::Values(
        RefusalCase{"NoLines", {{"lines", json::array()}}, 400, "No lines"},
        RefusalCase{"LinesMissing", {{"lines", nullptr}}, 400, "No lines"},
        RefusalCase{"NegativePaid", {{"paid_tmt", -1}, {"pay_account_id", 1}}, 400,
                    "Tölenen mukdar otrisatel bolup bilmez / paid amount cannot be negative."},
        RefusalCase{"PaidWithoutAccount", {{"paid_tmt", 5}}, 400,
                    "Tölegiň haýsy hasapdan edilýändigini saýlaň / pick the account the payment is made from."},
        RefusalCase{"ZeroQuantity", {{"line", {{"qty", 0}}}}, 400, "Mukdar 0-dan uly bolmaly / quantity must be > 0."},
        RefusalCase{"NegativeQuantity", {{"line", {{"qty", -2}}}}, 400,
                    "Mukdar 0-dan uly bolmaly / quantity must be > 0."},
        RefusalCase{"NegativeCost", {{"line", {{"unit_cost", -0.01}}}}, 400,
                    "Birlik bahasy otrisatel bolup bilmez / unit cost cannot be negative."},
        // A zero or negative rate would give zero or negative lot costs.
        RefusalCase{"ZeroRate", {{"currency", "USD"}, {"fx_rate", 0}}, 400,
                    "Walýuta kursy 0-dan uly san bolmaly / exchange rate must be a number above 0."},
        RefusalCase{"NegativeRate", {{"currency", "EUR"}, {"fx_rate", -19.5}}, 400,
                    "Walýuta kursy 0-dan uly san bolmaly / exchange rate must be a number above 0."},
        RefusalCase{"RateNotANumber", {{"currency", "USD"}, {"fx_rate", "nan"}}, 400, "fx_rate must be a number"},
        RefusalCase{"CostNotANumber", {{"line", {{"unit_cost", "inf"}}}}, 400, "lines[1].unit_cost must be a number"},
        RefusalCase{"NoSupplier", {{"supplier_id", nullptr}}, 400, "Üpjün edijini saýlaň / pick a supplier."},
        RefusalCase{"UnknownSupplier", {{"supplier_id", 9999}}, 400, "Üpjün ediji tapylmady / supplier not found."},
        RefusalCase{"UnknownItem", {{"line", {{"item_id", 9999}}}}, 400,
                    "Haryt tapylmady / item #9999 not found."},
        RefusalCase{"ServiceItem", {{"line", {{"item_id", "SERVICE"}}}}, 400,
                    "SVC hyzmat, ammarda saklanmaýar / SVC is a service: it carries no stock and cannot be received."},
        RefusalCase{"UnknownWarehouse", {{"line", {{"warehouse_id", 9999}}}}, 400,
                    "Ammar tapylmady / warehouse #9999 not found."},
        RefusalCase{"InTransitWarehouse", {{"line", {{"warehouse_id", "IN-TRANSIT"}}}}, 400,
                    "Ýoldaky ammara haryt kabul edilmeýär / goods cannot be received into the in-transit warehouse."},
        RefusalCase{"UnknownAccount", {{"paid_tmt", 5}, {"pay_account_id", 9999}}, 400,
                    "Hasap tapylmady / money account #9999 not found."},
        RefusalCase{"BadDate", {{"doc_date", "2025-02-30"}}, 400, "doc_date must be a date (YYYY-MM-DD)"},
        RefusalCase{"BadCurrency", {{"currency", "$"}}, 400, "currency must be a currency code such as TMT or USD"},
        RefusalCase{"NegativeSellPrice", {{"line", {{"retail", -1}}}}, 400, "Sell price cannot be negative"}),
    [](const auto& info) { return std::string(info.param.name); });

// The account is deactivated by SQL in its own block, so that handle is closed before the save; a
// funded but inactive account is still refused.
TEST_F(PurchasingTest, InactiveAccountIsRefused) {
  fund(cash, 100);
  {
    Db d = db();
    d.exec("UPDATE account SET active = 0 WHERE code = 'CASH'");
  }
  auto r = save(body(acme, "2025-03-14", {{double(apples), double(main_wh), 1, 10}},
                     {{"paid_tmt", 10}, {"pay_account_id", cash}}));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json_body().value("detail", ""),
            "money account Cash (CASH) is inactive — reactivate it before moving money through it");
  EXPECT_EQ(count("purchase"), 0);
}

// The lock covers its end date: a purchase dated 2025-03-31 gets 422, while one dated 2025-04-01
// posts. rfind(..., 0) == 0 checks only the start of the detail.
TEST_F(PurchasingTest, LockedPeriodIsRefusedWith422) {
  lock_books("2025-03-31");
  auto r = save(body(acme, "2025-03-31", {{double(apples), double(main_wh), 1, 10}}));
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.json_body().value("detail", "").rfind("Books are closed through 2025-03-31", 0), 0u) << r.body;
  EXPECT_EQ(count("purchase"), 0);
  EXPECT_GT(post(body(acme, "2025-04-01", {{double(apples), double(main_wh), 1, 10}})), 0);
}

// ---- Numbers, lots, backorders ---------------------------------------------------------------

TEST_F(PurchasingTest, NumbersCountPerDayAndEveryLineGetsItsLot) {
  // Numbering restarts each day: two purchases on the 14th get 0001 and 0002, and the one on the
  // 15th gets 0001 again.
  const int64_t a = post(body(acme, "2025-03-14", {{double(apples), double(main_wh), 1, 1}}));
  const int64_t b = post(body(globex, "2025-03-14",
                              {{double(apples), double(main_wh), 2, 2}, {double(apples), double(shop_wh), 3, 3},
                               {double(pears), double(main_wh), 4, 4}}));
  const int64_t c = post(body(acme, "2025-03-15", {{double(pears), double(shop_wh), 1, 1}}));
  EXPECT_EQ(text("SELECT group_concat(doc_no, ',') FROM (SELECT doc_no FROM purchase ORDER BY id)"),
            "P-20250314-0001,P-20250314-0002,P-20250315-0001");
  EXPECT_EQ(lots_of(a).size(), 1u);
  const auto lots = lots_of(b);
  ASSERT_EQ(lots.size(), 3u);
  // Line order is kept: each line's lot has its item, warehouse and quantity.
  EXPECT_EQ(std::make_tuple(lots[0].item_id, lots[0].warehouse_id, lots[0].qty_received), std::make_tuple(apples, main_wh, 2.0));
  EXPECT_EQ(std::make_tuple(lots[1].item_id, lots[1].warehouse_id, lots[1].qty_received), std::make_tuple(apples, shop_wh, 3.0));
  EXPECT_EQ(std::make_tuple(lots[2].item_id, lots[2].warehouse_id, lots[2].qty_received), std::make_tuple(pears, main_wh, 4.0));
  EXPECT_EQ(lots[2].supplier_id, globex);
  // Lines sum as 2×2 + 3×3 + 4×4 = 29.
  EXPECT_NEAR(number("SELECT total_tmt FROM purchase WHERE id = " + std::to_string(b)), 4 + 9 + 16, 1e-9);
  // The purchase takes the store of the current scope.
  EXPECT_EQ(text("SELECT store_id FROM purchase WHERE id = " + std::to_string(c)),
            std::to_string(*scope.current_store));
}

TEST_F(PurchasingTest, NewStockFillsABackorderAndThenCountsAsSold) {
  // Creates a lot with −4 on hand in the main warehouse, standing for stock sold before it
  // existed.
  const int64_t hole = placeholder(apples, main_wh, -4, 10, "2025-03-10");
  const int64_t id = post(body(acme, "2025-03-14", {{double(apples), double(main_wh), 10, 10}}));
  ASSERT_GT(id, 0);
  // Receiving 10 first fills the hole of 4, so the hole ends at 0 and the new lot keeps 10 − 4 =
  // 6. The absorption is audited against the hole's lot.
  EXPECT_NEAR(number("SELECT qty_remaining FROM lot WHERE id = " + std::to_string(hole)), 0, 1e-12);
  const auto lots = lots_of(id);
  ASSERT_EQ(lots.size(), 1u);
  EXPECT_NEAR(lots[0].qty_received, 10, 1e-12);
  EXPECT_NEAR(lots[0].qty_remaining, 6, 1e-12);
  EXPECT_EQ(count("audit", "action = 'backorder_absorb' AND table_name = 'lot' AND row_id = " + std::to_string(hole) +
                               " AND notes = 'absorbed 4.000 from new lot " + std::to_string(lots[0].id) + "'"),
            1);
  // Those 4 now count as sold from the new purchase, so voiding it is refused with the item code
  // and the quantity sold.
  auto r = void_purchase(id);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json_body().value("detail", ""),
            "Can't modify — stock from this purchase has already been sold: APL (4 sold). Create a reverse document or "
            "unsell first.");
}

// ---- Selling prices --------------------------------------------------------------------------

TEST_F(PurchasingTest, NewSellingPricesAreAppliedOnlyWhereTheyChange) {
  // APL's retail is sent equal to its current 15 and its wholesale blank, so it is left alone. PER
  // gets retail as text "8.5" and wholesale 7, so only PER writes a price_update audit.
  json b = body(acme, "2025-03-14", {{double(apples), double(main_wh), 1, 10}, {double(pears), double(main_wh), 1, 5}});
  b["lines"][0]["retail"] = 15;      // APL's current retail: no change
  b["lines"][0]["wholesale"] = "";   // blank: left alone
  b["lines"][1]["retail"] = "8.5";
  b["lines"][1]["wholesale"] = 7;
  ASSERT_GT(post(b), 0);
  EXPECT_EQ(text("SELECT retail_tmt || '/' || wholesale_tmt FROM item WHERE code = 'APL'"), "15.0/12.0");
  EXPECT_EQ(text("SELECT retail_tmt || '/' || wholesale_tmt FROM item WHERE code = 'PER'"), "8.5/7.0");
  EXPECT_EQ(audits("item"), (std::vector<std::vector<std::string>>{{"price_update", std::to_string(pears), "via purchase"}}));
}

// ---- Roles -----------------------------------------------------------------------------------

TEST_F(PurchasingTest, CashierMayLookButNotPostOrVoid) {
  // A cashier may open the list, the form and the detail page, but saving and voiding return 403.
  // The one purchase stays posted.
  co.add_user(admin, "kassa", "cashier");
  TestClient cashier = co.sign_in("kassa");
  const int64_t id = post(body(acme, "2025-03-14", {{double(apples), double(main_wh), 1, 10}}));
  EXPECT_EQ(cashier.get("/purchases").status, 200);
  EXPECT_EQ(cashier.get("/purchases/new").status, 200);
  EXPECT_EQ(cashier.get("/purchases/" + std::to_string(id)).status, 200);
  auto r = save(body(acme, "2025-03-14", {{double(apples), double(main_wh), 1, 10}}), &cashier);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.json_body().value("detail", ""), "Forbidden — your role can't do this");
  EXPECT_EQ(void_purchase(id, &cashier).status, 403);
  EXPECT_EQ(count("purchase"), 1);
  EXPECT_EQ(text("SELECT status FROM purchase"), "posted");
}

TEST_F(PurchasingTest, ViewerSeesOnlyTheDetailPageAndOnlyWithTheWarehouseSection) {
  // The viewer may open only the detail page. The cashier given the "sales" section gets 403 on
  // the detail page and on the list.
  co.add_user(admin, "viewer", "viewer");
  co.add_user(admin, "seller", "cashier", {"sales"});
  TestClient viewer = co.sign_in("viewer");
  TestClient seller = co.sign_in("seller");
  const int64_t id = post(body(acme, "2025-03-14", {{double(apples), double(main_wh), 1, 10}}));
  const std::string page = "/purchases/" + std::to_string(id);
  EXPECT_EQ(viewer.get(page).status, 200);
  EXPECT_EQ(viewer.get("/purchases").status, 403);
  EXPECT_EQ(viewer.get("/purchases/new").status, 403);
  EXPECT_EQ(seller.get(page).status, 403);
  EXPECT_EQ(seller.get("/purchases").status, 403);
}

}  // namespace
}  // namespace qb::test
