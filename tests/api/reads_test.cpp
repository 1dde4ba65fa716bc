// What outside systems read: paging, the catalog and its stock, parties with their balances and
// statements, and the document lists with their filters and refusals.
#include "api_fixture.h"
#include "frame/dates.h"
#include "ledger/ledger.h"
#include "purchasing/purchasing.h"
#include "reports/reports.h"
#include "support/documents.h"
#include "support/rows.h"

namespace qb::test {
namespace {

class ApiReadsTest : public ApiTest {
 protected:
  // "BO" is made with type "Both". It is not in the customers list, yet it has a statement under
  // both routes.
  int64_t srv = service("SRV"), sup = supplier(), cust = party("CU", "C", "Customer"), both = party("BO", "B", "Both");
  std::string today = text("SELECT date('now', 'localtime')");
  // The currency is read once from /me, and document details are compared with it.
  std::string currency = get("/api/v1/me").json_body()["currency"];

  // The date `days` days before today, as YYYY-MM-DD.
  std::string ago(int days) { return add_days(today, -days); }

  // A sale of the service on account (nothing paid) or paid in cash.
  json sale_body(int64_t customer, double price, const std::string& date, const std::string& ref = "", bool paid = false) {
    // The sale is on account unless `paid`. With `paid`, a cash payment of the full price is
    // added.
    json b = {{"customer_id", customer}, {"doc_date", date},
              {"lines", {{{"item_id", srv}, {"qty", 1}, {"unit_price", price}}}}};
    if (paid) b["payments"] = {{{"method", "cash"}, {"amount", price}, {"account_id", cash}}};
    // An empty ref means the sale has no external_ref.
    if (!ref.empty()) b["external_ref"] = ref;
    return b;
  }
  int64_t sale(int64_t customer, double price, const std::string& date, const std::string& ref = "", bool paid = false) {
    auto r = post("/api/v1/sales", sale_body(customer, price, date, ref, paid));
    EXPECT_EQ(r.status, 201) << r.body;
    // Returns 0 when the post failed, after recording the failure.
    return r.json_body().value("sale_id", int64_t{0});
  }
  int64_t fee_bill(const std::string& ref, double amount, const std::string& date) {
    // An accrued expense, so a fee bill owed to `sup`. It answers with "id".
    auto r = post("/api/v1/expenses", {{"doc_date", date}, {"external_ref", ref}, {"coa_code", "6800"},
                                       {"amount", amount}, {"accrue", true}, {"supplier_id", sup}});
    EXPECT_EQ(r.status, 201) << r.body;
    return r.json_body().value("id", int64_t{0});
  }
  int64_t paid_expense(const std::string& ref, double amount, const std::string& date) {
    // Paid from cash, with no supplier.
    auto r = post("/api/v1/expenses", {{"doc_date", date}, {"external_ref", ref}, {"coa_code", "6800"},
                                       {"amount", amount}, {"accrue", false}, {"account_id", cash}});
    EXPECT_EQ(r.status, 201) << r.body;
    return r.json_body().value("id", int64_t{0});
  }
  std::vector<std::string> column(const json& rows, const char* name) {
    std::vector<std::string> out;
    // Strings are taken as they are, everything else as its JSON text. Ids come out as digits and
    // an amount of 40 as "40.0".
    for (const auto& r : rows) out.push_back(r[name].is_string() ? r[name].get<std::string>() : r[name].dump());
    return out;
  }
};

TEST_F(ApiReadsTest, EveryListIsPagedWithinItsBounds) {
  for (int i = 0; i < 4; ++i) service("X" + std::to_string(i));  // items 2..5 after SRV
  // Items default to limit 50 and stock to 100. A limit of 0 means 50, limits are capped at 500,
  // and a negative limit is held at 1. A negative offset becomes 0.
  struct Case {
    std::string path;
    int64_t limit, offset;
  } cases[] = {
      {"/api/v1/items", 50, 0},
      {"/api/v1/items?limit=0", 50, 0},
      {"/api/v1/items?limit=10000", 500, 0},
      {"/api/v1/items?offset=-5", 50, 0},
      {"/api/v1/items?limit=-3", 1, 0},
      {"/api/v1/stock", 100, 0},
      {"/api/v1/stock?limit=0", 50, 0},
      {"/api/v1/customers?limit=2&offset=1", 2, 1},
      {"/api/v1/sales?limit=600", 500, 0},
      {"/api/v1/purchases?offset=3", 50, 3},
      {"/api/v1/expenses?limit=7", 7, 0},
      {"/api/v1/payments?limit=0&offset=-1", 50, 0},
  };
  for (const auto& c : cases) {
    auto r = get(c.path);
    ASSERT_EQ(r.status, 200) << c.path << " " << r.body;
    EXPECT_EQ(r.json_body()["limit"], c.limit) << c.path;
    EXPECT_EQ(r.json_body()["offset"], c.offset) << c.path;
    // Every list but stock carries the currency.
    EXPECT_EQ(r.json_body().contains("currency"), c.path.rfind("/api/v1/stock", 0) != 0) << c.path;
  }
  auto page = get("/api/v1/items?limit=2&offset=1").json_body()["items"];
  // An offset of 1 skips SRV, and a limit of 2 then gives X0 and X1.
  EXPECT_EQ(column(page, "code"), (std::vector<std::string>{"X0", "X1"}));
  // A non-numeric limit is refused with 422.
  EXPECT_EQ(get("/api/v1/items?limit=abc").status, 422);
}

TEST_F(ApiReadsTest, ItemsAreFoundByTextInAnyLetterCaseOrByTheirRef) {
  Db d = db();
  // An inactive item with an upper-case name. The lower-case query still finds it.
  insert_stored_item(d, {.code = "SUG", .name = "ŞEKER ak", .active = false});
  insert_stored_item(d, {.code = "MLK", .name = "Молоко", .barcode = "4600001"});
  exec_bound(d, "UPDATE item SET external_ref = 'EXT-MLK' WHERE code = 'MLK'");
  // q matches the name in any letter case, including non-ASCII letters, as well as the barcode and
  // the code. The encoded "%" is a literal character, so it matches nothing.
  struct Case {
    std::string q;
    std::vector<std::string> codes;
  } cases[] = {
      {"şeker", {"SUG"}},      // inactive items are listed too
      {"%D0%BC%D0%BE%D0%9B", {"MLK"}},  // "моЛ"
      {"4600", {"MLK"}},       // the barcode
      {"srv", {"SRV"}},        // the code
      {"%25", {}},             // "%" is a character, not a pattern
  };
  for (const auto& c : cases) {
    auto r = get("/api/v1/items?q=" + c.q);
    ASSERT_EQ(r.status, 200) << c.q;
    EXPECT_EQ(column(r.json_body()["items"], "code"), c.codes) << c.q;
  }
  // The external_ref filter returns its one match even though offset is 3.
  auto one = get("/api/v1/items?external_ref=EXT-MLK&limit=10&offset=3").json_body();
  ASSERT_EQ(one["items"].size(), 1u);
  // An item with no prices set shows 0.0 for retail and wholesale, and "pcs" as its unit.
  EXPECT_EQ(one["items"][0], (json{{"id", one["items"][0]["id"]}, {"code", "MLK"}, {"name", "Молоко"}, {"uom", "pcs"},
                                   {"is_service", false}, {"retail", 0.0}, {"wholesale", 0.0},
                                   {"barcode", "4600001"}, {"external_ref", "EXT-MLK"}}));
  EXPECT_TRUE(get("/api/v1/items?external_ref=NONE").json_body()["items"].empty());
}

TEST_F(ApiReadsTest, StockSumsWhatRemainsInTheLotsOfEachItem) {
  const int64_t tea = stocked("TEA");
  // 10 units go into main and 3 into shop, and 2.5 are sold from main, so TEA totals 10.5.
  stock(tea, main_wh, 10, 4);
  stock(tea, shop_wh, 3, 4);
  sell(tea, main_wh, 2.5);
  auto all = get("/api/v1/stock").json_body();
  // With no warehouse filter, warehouse_id is null and every warehouse is summed.
  EXPECT_TRUE(all["warehouse_id"].is_null());
  // The service is listed too, with a qty of 0.0.
  EXPECT_EQ(all["stock"], (json{{{"item_id", srv}, {"code", "SRV"}, {"name", "Service SRV"}, {"qty", 0.0}},
                                {{"item_id", tea}, {"code", "TEA"}, {"name", "Item TEA"}, {"qty", 10.5}}}));
  auto shop = get("/api/v1/stock?warehouse_id=" + std::to_string(shop_wh)).json_body();
  EXPECT_EQ(shop["warehouse_id"], shop_wh);
  // Index 1 is TEA. Filtered to shop it shows only that warehouse's 3 units.
  EXPECT_EQ(shop["stock"][1]["qty"], 3.0);
}

TEST_F(ApiReadsTest, CustomersAndSuppliersCarryTheirBalanceAndWhatIsOverdue) {
  // The 100 sale from 45 days ago is counted as overdue and the 30 from today is not, giving a
  // balance of 130 with 100 overdue.
  sale(cust, 100, ago(45));
  sale(cust, 30, today);
  sale(both, 12, today);
  // A 120 bill from 40 days ago makes the supplier's balance -120, all of it overdue.
  ASSERT_EQ(post("/api/v1/purchases", {{"supplier_id", sup}, {"doc_date", ago(40)}, {"external_ref", "VB-1"},
                                       {"lines", {{{"description", "Rent"}, {"amount", 120}}}}, {"cost_coa", "6400"}})
                .status,
            201);
  exec("UPDATE party SET external_ref = 'CRM-1', email = 'cu@example.com' WHERE code = 'CU'");

  auto customers = get("/api/v1/customers").json_body()["customers"];
  // WALK-IN comes first. BO is absent despite its sale.
  EXPECT_EQ(column(customers, "code"), (std::vector<std::string>{"WALK-IN", "CU"})) << "type B is in neither list";
  EXPECT_EQ(customers[1], (json{{"id", cust}, {"code", "CU"}, {"name", "Customer"}, {"balance", 130.0},
                                {"overdue", 100.0}, {"email", "cu@example.com"}, {"external_ref", "CRM-1"}}));
  auto suppliers = get("/api/v1/suppliers").json_body()["suppliers"];
  EXPECT_EQ(column(suppliers, "code"), (std::vector<std::string>{"SUP"}));
  EXPECT_EQ(suppliers[0]["balance"], -120.0);
  EXPECT_EQ(suppliers[0]["overdue"], 120.0);

  // external_ref filters each list, and a customer's ref finds nothing among suppliers.
  EXPECT_EQ(get("/api/v1/customers?external_ref=CRM-1").json_body()["customers"].size(), 1u);
  EXPECT_TRUE(get("/api/v1/suppliers?external_ref=CRM-1").json_body()["suppliers"].empty())
      << "a customer's ref is not a supplier's";
}

TEST_F(ApiReadsTest, AStatementShowsTheLedgerBetweenTwoDatesWithItsBalances) {
  const int64_t old_sale = sale(cust, 100, ago(20), "ORD-OLD");
  const int64_t new_sale = sale(cust, 30, ago(5), "ORD-NEW");
  auto pay = post("/api/v1/payments", {{"party_id", cust}, {"direction", "in"}, {"account_id", bank}, {"amount", 40},
                                       {"doc_date", ago(2)}, {"external_ref", "TX-9"}});
  ASSERT_EQ(pay.status, 201) << pay.body;

  // From 10 days ago: the sale from 20 days ago forms the opening balance of 100. The 30 sale
  // brings it to 130, and the 40 payment leaves 90.
  auto r = get("/api/v1/customers/" + std::to_string(cust) + "/statement?date_from=" + ago(10));
  ASSERT_EQ(r.status, 200) << r.body;
  const json s = r.json_body();
  EXPECT_EQ(s["customer"], (json{{"id", cust}, {"code", "CU"}, {"name", "Customer"}}));
  EXPECT_EQ(s["date_from"], ago(10));
  // date_to defaults to today.
  EXPECT_EQ(s["date_to"], today);
  EXPECT_EQ(s["opening_balance"], 100.0);
  EXPECT_EQ(s["closing_balance"], 90.0);
  ASSERT_EQ(s["entries"].size(), 2u);
  const std::string sale_no = text("SELECT doc_no FROM sale WHERE id = " + std::to_string(new_sale));
  EXPECT_EQ(s["entries"][0], (json{{"date", ago(5)}, {"type", "sale"}, {"source_table", "sale"},
                                   {"source_id", new_sale}, {"doc_no", sale_no}, {"external_ref", "ORD-NEW"},
                                   {"doc", sale_no}, {"debit", 30.0}, {"credit", 0.0}, {"balance", 130.0}}));
  EXPECT_EQ(s["entries"][1]["doc_no"], pay.json_body()["doc_no"]);
  EXPECT_EQ(s["entries"][1]["external_ref"], "TX-9");
  EXPECT_EQ(s["entries"][1]["credit"], 40.0);

  // Without dates: the last year, so every row.
  auto whole = get("/api/v1/customers/" + std::to_string(cust) + "/statement").json_body();
  // With no dates the start comes from statement_default_start. Every row falls inside, so the
  // opening balance is 0 and all three entries appear.
  EXPECT_EQ(whole["date_from"], statement_default_start(today));
  EXPECT_EQ(whole["opening_balance"], 0.0);
  EXPECT_EQ(whole["entries"][0]["source_id"], old_sale);
  EXPECT_EQ(whole["entries"].size(), 3u);
}

TEST_F(ApiReadsTest, StatementRefusals) {
  sale(both, 12, today);
  const std::string c = std::to_string(cust), b = std::to_string(both);
  // BO's statement opens under both routes, with a closing balance of 12 from its sale.
  EXPECT_EQ(get("/api/v1/customers/" + b + "/statement").json_body()["closing_balance"], 12.0);
  EXPECT_EQ(get("/api/v1/suppliers/" + b + "/statement").json_body()["supplier"]["code"], "BO");
  // A party of the wrong kind or an unknown id is refused with 404. Dates before 2000-01-01, after
  // tomorrow, or not in YYYY-MM-DD form get 422, and the detail names doc_date.
  struct Case {
    std::string path;
    int status;
    std::string detail;
  } cases[] = {
      {"/api/v1/suppliers/" + c + "/statement", 404, "supplier not found"},
      {"/api/v1/customers/" + std::to_string(sup) + "/statement", 404, "customer not found"},
      {"/api/v1/customers/99999/statement", 404, "customer not found"},
      {"/api/v1/customers/" + c + "/statement?date_from=1999-12-31", 422, "doc_date out of range (2000-01-01 .. tomorrow)"},
      {"/api/v1/customers/" + c + "/statement?date_to=31.12.2024", 422, "doc_date must be YYYY-MM-DD"},
      {"/api/v1/customers/" + c + "/statement?date_to=" + add_days(today, 2), 422,
       "doc_date out of range (2000-01-01 .. tomorrow)"},
  };
  for (const auto& k : cases) {
    auto r = get(k.path);
    EXPECT_EQ(r.status, k.status) << k.path;
    EXPECT_EQ(r.json_body()["detail"], k.detail) << k.path;
  }
}

TEST_F(ApiReadsTest, SalesAreListedNewestFirstWithTheirLines) {
  const int64_t a = sale(cust, 20, ago(3), "A", true);
  const int64_t b = sale(walk_in, 7.5, ago(1), "B", true);
  // Sale a is voided through the web and is still listed, with status "reversed".
  ASSERT_EQ(admin.post_form("/sales/" + std::to_string(a) + "/delete", {}).status, 303);
  auto all = get("/api/v1/sales").json_body();
  // Newest first by date: b, dated one day ago, comes before a, dated three days ago.
  EXPECT_EQ(column(all["sales"], "id"), (std::vector<std::string>{std::to_string(b), std::to_string(a)}));
  EXPECT_EQ(all["sales"][1]["status"], "reversed") << "every status is listed";
  EXPECT_EQ(all["sales"][1]["customer"], "Customer");
  // The date bounds keep only b.
  auto bounded = get("/api/v1/sales?date_from=" + ago(2) + "&date_to=" + today).json_body()["sales"];
  EXPECT_EQ(column(bounded, "id"), (std::vector<std::string>{std::to_string(b)}));

  auto one = get("/api/v1/sales/" + std::to_string(b));
  ASSERT_EQ(one.status, 200);
  // The single sale adds its lines, with qty 1.0 times 7.5 giving a line_total of 7.5.
  EXPECT_EQ(one.json_body()["lines"], (json{{{"code", "SRV"}, {"name", "Service SRV"}, {"qty", 1.0},
                                             {"unit_price", 7.5}, {"line_total", 7.5}}}));
  EXPECT_EQ(one.json_body()["total"], 7.5);
  EXPECT_EQ(one.json_body()["paid"], 7.5);
  EXPECT_EQ(one.json_body()["currency"], currency);
  auto missing = get("/api/v1/sales/424242");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.json_body()["detail"], "sale not found");
  // An id too large for a 64-bit integer is answered 404, not 422.
  EXPECT_EQ(get("/api/v1/sales/99999999999999999999").status, 404);
}

TEST_F(ApiReadsTest, PurchasesListInventoryPurchasesAndFinancialBills) {
  const int64_t tea = stocked("TEA");
  int64_t inv = 0;
  {
    // An inventory purchase is made directly in a posting transaction: 6 units at 2.5, which is
    // 15.
    Db s = scoped_db();
    inv = run_posting(s, [&] {
      return create_purchase_in_tx(s, scope, std::nullopt,
                                   {.supplier_id = sup, .doc_date = ago(4),
                                    .lines = {{.item_id = tea, .warehouse_id = main_wh, .qty = 6, .unit_cost = 2.5}}})
          .id;
    });
  }
  auto bill = post("/api/v1/purchases", {{"supplier_id", sup}, {"doc_date", ago(1)}, {"external_ref", "VB-7"},
                                         {"lines", {{{"description", "Rent"}, {"amount", 80}}}}, {"cost_coa", "6400"}});
  ASSERT_EQ(bill.status, 201);
  const int64_t vb = bill.json_body()["purchase_id"];
  auto list = get("/api/v1/purchases").json_body()["purchases"];
  // Newest first: the bill from one day ago, then the inventory purchase from four days ago.
  EXPECT_EQ(column(list, "id"), (std::vector<std::string>{std::to_string(vb), std::to_string(inv)}));
  EXPECT_EQ(list[0]["financial"], true);
  EXPECT_EQ(list[0]["cost_coa"], "6400");
  EXPECT_EQ(list[0]["supplier"], "Supplier SUP");
  EXPECT_EQ(list[1]["financial"], false);
  // The inventory purchase's amount is 6 times 2.5.
  EXPECT_EQ(list[1]["amount"], 15.0);
  EXPECT_EQ(column(get("/api/v1/purchases?external_ref=VB-7").json_body()["purchases"], "id"),
            (std::vector<std::string>{std::to_string(vb)}));
  // date_to two days ago keeps only the inventory purchase.
  EXPECT_EQ(column(get("/api/v1/purchases?date_to=" + ago(2)).json_body()["purchases"], "id"),
            (std::vector<std::string>{std::to_string(inv)}));
  // Filtering by a customer's id finds no purchases.
  EXPECT_TRUE(get("/api/v1/purchases?supplier_id=" + std::to_string(cust)).json_body()["purchases"].empty());
  // 2024-02-30 is well shaped but not a real date. It gets the format message.
  EXPECT_EQ(get("/api/v1/purchases?date_from=2024-02-30").json_body()["detail"], "doc_date must be YYYY-MM-DD");

  auto one = get("/api/v1/purchases/" + std::to_string(inv)).json_body();
  EXPECT_EQ(one["lines"], (json{{{"code", "TEA"}, {"name", "Item TEA"}, {"qty", 6.0}, {"unit_cost", 2.5},
                                 {"line_total", 15.0}}}));
  // A financial bill lists no lines.
  EXPECT_TRUE(get("/api/v1/purchases/" + std::to_string(vb)).json_body()["lines"].empty());
  EXPECT_EQ(get("/api/v1/purchases/999").json_body()["detail"], "purchase not found");
}

TEST_F(ApiReadsTest, ExpensesMergeFeeBillsAndPaidExpensesByDateAndNumber) {
  // Cash is funded 30 days back, before every paid expense's date.
  fund(cash, 500, ago(30));
  fee_bill("F1", 10, ago(9));
  fee_bill("F2", 20, ago(5));
  fee_bill("F3", 30, ago(1));
  paid_expense("E1", 40, ago(7));
  paid_expense("E2", 50, ago(3));
  auto all = get("/api/v1/expenses").json_body()["expenses"];
  // Fee bills and paid expenses merge newest first: F3 (1 day ago), E2 (3), F2 (5), E1 (7), F1
  // (9).
  EXPECT_EQ(column(all, "external_ref"), (std::vector<std::string>{"F3", "E2", "F2", "E1", "F1"}));
  EXPECT_EQ(all[1]["accrued"], false);
  EXPECT_EQ(all[1]["coa_code"], "6800");
  EXPECT_EQ(all[0]["supplier_id"], sup);
  auto page = get("/api/v1/expenses?limit=2&offset=1").json_body()["expenses"];
  // Offset and limit apply to the merged order, so skipping one gives E2 and F2.
  EXPECT_EQ(column(page, "external_ref"), (std::vector<std::string>{"E2", "F2"}));
  EXPECT_EQ(column(get("/api/v1/expenses?supplier_id=" + std::to_string(sup)).json_body()["expenses"], "external_ref"),
            (std::vector<std::string>{"F3", "F2", "F1"}));
  EXPECT_EQ(column(get("/api/v1/expenses?external_ref=E1").json_body()["expenses"], "amount"),
            (std::vector<std::string>{"40.0"}));
}

TEST_F(ApiReadsTest, PaymentsAreTheBillPaymentsOfParties) {
  fund(cash, 500, ago(30));
  sale(cust, 100, ago(6));
  auto in = post("/api/v1/payments", {{"party_id", cust}, {"direction", "in"}, {"account_id", bank}, {"amount", 60},
                                      {"doc_date", ago(2)}, {"external_ref", "IN-1"}, {"notes", "first half"}});
  ASSERT_EQ(in.status, 201);
  auto out = post("/api/v1/payments", {{"party_id", sup}, {"direction", "out"}, {"account_id", cash}, {"amount", 5},
                                       {"doc_date", ago(1)}, {"external_ref", "OUT-1"}, {"method", "cash"}});
  ASSERT_EQ(out.status, 201);
  // The paid expense is stored as a payment row, but the payments list and detail leave it out.
  const int64_t expense = paid_expense("E1", 9, ago(1));

  auto all = get("/api/v1/payments").json_body()["payments"];
  // Newest first: OUT-1 from one day ago, then IN-1 from two days ago.
  EXPECT_EQ(column(all, "external_ref"), (std::vector<std::string>{"OUT-1", "IN-1"})) << "expenses are not listed";
  EXPECT_EQ(column(get("/api/v1/payments?direction=in").json_body()["payments"], "external_ref"),
            (std::vector<std::string>{"IN-1"}));
  auto sideways = get("/api/v1/payments?direction=sideways");
  EXPECT_EQ(sideways.status, 422);
  // Any direction but "in" or "out" gets 422.
  EXPECT_EQ(sideways.json_body()["detail"], "direction must be 'in' or 'out'");

  auto one = get("/api/v1/payments/" + std::to_string(in.json_body()["payment_id"].get<int64_t>())).json_body();
  // The payment detail in full. No method was given, and "bank" comes out for the bank account.
  EXPECT_EQ(one, (json{{"currency", currency}, {"id", in.json_body()["payment_id"]}, {"doc_no", in.json_body()["doc_no"]},
                       {"external_ref", "IN-1"}, {"party_id", cust}, {"party", "Customer"}, {"direction", "in"},
                       {"date", ago(2)}, {"amount", 60.0}, {"method", "bank"}, {"status", "posted"},
                       {"account_id", bank}, {"notes", "first half"}}));
  auto not_bill = get("/api/v1/payments/" + std::to_string(expense));
  EXPECT_EQ(not_bill.status, 404);
  EXPECT_EQ(not_bill.json_body()["detail"], "payment not found");
}

TEST_F(ApiReadsTest, TheChartAndTheMoneyAccounts) {
  // Deactivating 6800 keeps it in the chart, shown with active false.
  exec("UPDATE coa SET active = 0 WHERE code = '6800'");
  auto coa = get("/api/v1/coa").json_body();
  // The chart is returned whole, with no paging fields.
  EXPECT_FALSE(coa.contains("limit"));
  const auto codes = column(coa["coa"], "code");
  // Accounts come sorted by code.
  EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
  for (const auto& a : coa["coa"]) {
    EXPECT_TRUE(a["active"].is_boolean());
    if (a["code"] == "6800") EXPECT_EQ(a["active"], false);
    if (a["code"] == "1000") EXPECT_EQ(a["type"], "Asset");
  }
  auto accounts = get("/api/v1/accounts").json_body()["accounts"];
  ASSERT_GE(accounts.size(), 2u);
  // The cash account is listed first.
  EXPECT_EQ(accounts[0], (json{{"id", cash}, {"code", "CASH"}, {"name", text("SELECT name FROM account WHERE code = 'CASH'")},
                               {"kind", "cash"}, {"active", true}}));
}

}  // namespace
}  // namespace qb::test
