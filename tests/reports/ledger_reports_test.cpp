// The ledger viewer's cap and totals, expenses by category with financial bills, and the
// activity log's filters and limit.
#include "frame/dates.h"
#include "ledger/ledger.h"
#include "reports/ledger_reports.h"
#include "reports_fixture.h"
#include "support/rows.h"

namespace qb::test {
namespace {

using Lines = std::vector<std::string>;

// Empty fixture: it only gives these tests their own suite name on top of ReportsTest's database,
// users and pages.
class LedgerReportsTest : public ReportsTest {};

// 2,500 rows in the period: the first 2,000 by date are listed, the totals and the trial balance
// cover all of them.
TEST_F(LedgerReportsTest, ViewerCapsTheRowsButNotTheTotals) {
  {
    Db d = db();
    Tx tx(d);
    // Each post_gl call writes a debit row and a credit row, so 1,250 calls make 2,500 rows. Ids 1
    // to 1,000 fall on 2 March (2,000 rows) and 1,001 to 1,250 on 1 March (500 rows). The 1 March
    // rows are written last, so they can only come first by sorting on date.
    for (int i = 1; i <= 1250; ++i)
      post_gl(d, {.dated_at = i <= 1000 ? "2025-03-02" : "2025-03-01", .source_table = "journal", .source_id = i,
                  .debit_coa = "6200", .credit_coa = "4500", .amount_tmt = 2.5, .memo = "test " + std::to_string(i)});
    // The reclassification adds two rows on 3 March, making n = 2,502. They lie beyond the
    // 2,000-row cap but still count in the totals and the trial balance.
    post_gl(d, {.dated_at = "2025-03-03", .source_table = "reclassify", .source_id = 0, .debit_coa = "3100",
                .credit_coa = "3300", .amount_tmt = 40, .memo = "Reclassify prior-period loss into Retained earnings"});
    // Dated in April, so it stays out of every March query and shows only in the one-account query
    // that runs to 30 April.
    post_gl(d, {.dated_at = "2025-04-01", .source_table = "journal", .source_id = 9999, .debit_coa = "6200",
                .credit_coa = "4500", .amount_tmt = 7, .memo = "next month"});
    tx.commit();
  }
  Db d = db();
  const json r = gl_report(d, {.start = "2025-03-01", .end = "2025-03-31"});
  // The listed rows stop at the cap, while n still counts every matching row.
  ASSERT_EQ(r["rows"].size(), 2000u);
  EXPECT_EQ(r["n"], 2502);
  // 250 pairs make 500 rows on 1 March, at indices 0 to 499; index 500 is the first row of 2
  // March.
  EXPECT_EQ(r["rows"][0]["dated_at"], "2025-03-01");  // the 250 pairs of the 1st come first
  EXPECT_EQ(r["rows"][499]["dated_at"], "2025-03-01");
  EXPECT_EQ(r["rows"][500]["dated_at"], "2025-03-02");
  // Both sides cover all 2,502 rows: 1,250 × 2.5 = 3,125 plus the 40 reclassified gives 3,165, the
  // figure the page shows in gl-dr.
  EXPECT_DOUBLE_EQ(r["totals"]["dr"].get<double>(), 1250 * 2.5 + 40);
  EXPECT_DOUBLE_EQ(r["totals"]["cr"].get<double>(), 1250 * 2.5 + 40);
  Lines tb;
  // One line per account, as code|type|debit|credit, in the order the report returns them, so the
  // comparison below also checks that order.
  for (const auto& t : r["tb"])
    tb.push_back(t["coa_code"].get<std::string>() + "|" + t["coa_type"].get<std::string>() + "|" +
                 m(t["dr"].get<double>()) + "|" + m(t["cr"].get<double>()));
  EXPECT_EQ(tb, (Lines{"3100|Equity|40.00|0.00", "3300|Equity|0.00|40.00", "4500|Income|0.00|3,125.00",
                       "6200|Expense|3,125.00|0.00"}));

  // Filters: the reclassification's pair alone; one account.
  const json re = gl_report(d, {.start = "2025-03-01", .end = "2025-03-31", .source = "reclassify"});
  // The source filter keeps only the reclassification's two rows, the debit side (3100) before the
  // credit side (3300).
  ASSERT_EQ(re["rows"].size(), 2u);
  EXPECT_EQ(re["rows"][0]["coa_code"], "3100");
  EXPECT_EQ(re["rows"][1]["coa_code"], "3300");
  // Running to 30 April brings in April's row: 1,250 March debits to 6200 plus one makes 1,251,
  // and the debits come to 3,125 + 7.
  const json one = gl_report(d, {.start = "2025-03-01", .end = "2025-04-30", .coa_code = "6200"});
  EXPECT_EQ(one["n"], 1251);
  EXPECT_DOUBLE_EQ(one["totals"]["dr"].get<double>(), 3125 + 7);

  // Through the web page, March has 2,502 rows, above the cap, so the truncation notice appears;
  // debits equal credits, so the difference reads 0.00.
  std::string body = page(admin, "/reports/gl?start=2025-03-01&end=2025-03-31");
  EXPECT_NE(body.find("id=\"gl-truncated\""), std::string::npos);
  EXPECT_NE(body.find("id=\"gl-dr\">3,165.00<"), std::string::npos);
  EXPECT_NE(body.find("id=\"gl-diff\">0.00<"), std::string::npos);
  EXPECT_NE(body.find("action=\"/reports/gl/rebuild\""), std::string::npos);
  EXPECT_NE(body.find("Journal entry #1<"), std::string::npos);  // the source as its reader knows it
  // The rebuilt parameter carries four counts joined by underscores, read back as the message
  // checked below. The reclassify filter leaves two rows, so there is no truncation notice.
  body = page(admin, "/reports/gl?start=2025-03-01&end=2025-03-31&source=reclassify&rebuilt=12_3_4_96");
  EXPECT_EQ(body.find("id=\"gl-truncated\""), std::string::npos);
  EXPECT_NE(body.find("Prior-period reclassification"), std::string::npos);
  EXPECT_NE(body.find("GL rebuilt — 12 sales, 3 purchases, 4 payments → 96 rows."), std::string::npos);
}

TEST_F(LedgerReportsTest, ExpensesByCategoryWithFinancialBills) {
  // The cash account needs funds before the rent below can be paid from it.
  fund(cash, 1000, "2025-03-01");
  // Rent of 100 charged to 6200 on 5 March; its document number appears in the expected lines
  // below.
  const int64_t rent = expense("6200", 100, "2025-03-05");
  const int64_t supplier = party("S-1", "S", "Ýagtylyk");
  // Invoked at once, so its connection is closed once the employee row is written.
  const int64_t clerk = [&] {
    Db d = db();
    return insert_row(d, "employee", {{"code", "E-1"}, {"full_name", "Aýna Myradowa"}});
  }();
  // Documents of other writers, stored as they leave them (only their own rows matter here).
  auto raw_payment = [&](const std::string& no, const std::string& kind, const std::string& coa, double amount,
                         const std::string& date, const std::string& status = "posted",
                         std::optional<int64_t> employee = std::nullopt) {
    Db d = db();
    // Written straight into the payment table rather than through a document writer; only an
    // advance is inward.
    return insert_row(d, "payment", {{"doc_no", no}, {"kind", kind}, {"coa_code", coa}, {"amount_tmt", amount},
                                     {"doc_date", date}, {"account_id", cash}, {"direction", kind == "advance" ? "in" : "out"},
                                     {"method", "cash"}, {"status", status}, {"employee_id", employee}});
  };
  const int64_t salary = raw_payment("SAL-1", "salary", "6100", 300, "2025-03-06", "posted", clerk);
  const int64_t bonus = raw_payment("BON-1", "bonus", "6150", 50, "2025-03-07");
  // The advance is counted under its own code, 2100, as the expected categories show.
  const int64_t deposit = raw_payment("DEP-1", "advance", "2100", 40, "2025-03-08");
  // The reversed 999 must be left out: the total of 560 excludes it.
  raw_payment("EXP-X", "expense", "6200", 999, "2025-03-10", "reversed");
  // A payment of kind bill on 2000 is also absent from the expected lines.
  raw_payment("BILL-1", "bill", "2000", 500, "2025-03-10");
  auto bill = [&](const std::string& no, std::optional<std::string> coa, double total) {
    Db d = db();
    return insert_row(d, "purchase", {{"doc_no", no}, {"supplier_id", supplier}, {"doc_date", "2025-03-09"},
                                      {"total_tmt", total}, {"status", "posted"}, {"cost_coa", coa}});
  };
  // A supplier bill charged to 6200 counts as an expense and is listed with kind accrued.
  const int64_t fee = bill("FB-1", "6200", 70);
  bill("FB-2", "5200", 80);   // a vendor bill for goods' cost is no expense here
  // A bill with no cost code is left out as well.
  bill("P-1", std::nullopt, 90);

  Db d = db();
  const json r = expenses_query(d, "2025-03-01", "2025-03-31");
  Lines cats;
  for (const auto& c : r["by_cat"])
    cats.push_back(c["coa_code"].get<std::string>() + "|" + std::to_string(c["n"].get<int64_t>()) + "|" +
                   m(c["total"].get<double>()));
  // Categories come in descending order of total. 6200 joins the rent (100) and FB-1 (70), giving
  // two documents and 170.
  EXPECT_EQ(cats, (Lines{"6100|1|300.00", "6200|2|170.00", "6150|1|50.00", "2100|1|40.00"}));
  // 300 + 170 + 50 + 40 = 560.
  EXPECT_DOUBLE_EQ(r["total"].get<double>(), 560);
  Lines lines;
  for (const auto& l : r["lines"])
    lines.push_back(l["doc_no"].get<std::string>() + "|" + l["kind"].get<std::string>() + "|" +
                    std::to_string(l["id"].get<int64_t>()) + "|" + m(l["amount_tmt"].get<double>()));
  auto id = [](int64_t v) { return std::to_string(v); };
  // Lines are newest first by date, from FB-1 on 9 March down to the rent on 5 March.
  EXPECT_EQ(lines, (Lines{"FB-1|accrued|" + id(fee) + "|70.00", "DEP-1|advance|" + id(deposit) + "|40.00",
                          "BON-1|bonus|" + id(bonus) + "|50.00", "SAL-1|salary|" + id(salary) + "|300.00",
                          "EXP-20250305-0001|expense|" + id(rent) + "|100.00"}));
  // The bill carries its supplier's name and no cash account; the salary line, at index 3, carries
  // the employee's name.
  EXPECT_EQ(r["lines"][0]["party_name"], "Ýagtylyk");
  EXPECT_TRUE(r["lines"][0]["account_name"].is_null());
  EXPECT_EQ(r["lines"][3]["employee_name"], "Aýna Myradowa");

  // The page shows the same total and links each line to its own document: purchases for bills,
  // payments for paid expenses.
  const std::string body = page(admin, "/reports/expenses?start=2025-03-01&end=2025-03-31");
  EXPECT_NE(body.find("id=\"exp-total\">560.00<"), std::string::npos);
  EXPECT_NE(body.find("<a href=\"/purchases/" + id(fee) + "\">FB-1</a>"), std::string::npos);
  EXPECT_NE(body.find("Supplier bill"), std::string::npos);
  EXPECT_NE(body.find("<a href=\"/payments/" + id(rent) + "\">"), std::string::npos);
}

// Fixture whose audit table holds only the four events SetUp writes.
class ActivityLogTest : public ReportsTest {
 protected:
  // Writes one audit row with row_id 1; with no user given, user_id stays null.
  int64_t audit(const std::string& at, const std::string& action, const std::string& notes,
                std::optional<int64_t> user = std::nullopt, const std::string& table = "sale") {
    Db d = db();
    return insert_row(d, "audit", {{"at", at}, {"user_id", user}, {"action", action}, {"table_name", table},
                                   {"row_id", 1}, {"notes", notes}});
  }
  void SetUp() override {
    // Cleared first so the counts below see only these four events.
    exec("DELETE FROM audit");
    audit("2025-03-01 08:00:00", "sale", "S-20250301-0001", co.user_id("admin"));
    // 23:59:59 on 2 March and 00:00:00 on 3 March sit on the edges of the one-day and three-day
    // ranges below.
    audit("2025-03-02 23:59:59", "sale", "Возврат ПОСТАВЩИКУ S-20250302-0007");
    audit("2025-03-03 00:00:00", "purchase", "O'Brien \"quoted\" P-1", co.user_id("admin"), "purchase");
    // No user, table lot, 4 March: outside the 1 to 3 March range.
    audit("2025-03-04 10:00:00", "edit_cost", "lot cost", std::nullopt, "lot");
  }
  // Returns the notes of each row, in the report's order.
  Lines notes(const AuditFilter& f) {
    Db d = db();
    Lines out;
    const json log = audit_log(d, f);
    for (const auto& r : log["rows"]) out.push_back(r["notes"].get<std::string>());
    return out;
  }
};

TEST_F(ActivityLogTest, FiltersAreValuesNeverSql) {
  const AuditFilter march{.start = "2025-03-01", .end = "2025-03-03"};
  // The end date takes in the 3 March midnight event, and rows come newest first.
  EXPECT_EQ(notes(march), (Lines{"O'Brien \"quoted\" P-1", "Возврат ПОСТАВЩИКУ S-20250302-0007", "S-20250301-0001"}));
  struct Case {
    const char* name;
    AuditFilter f;
    Lines want;
  };
  // The q search ignores case for Latin and Cyrillic, treats quotes and SQL as plain text, and
  // also matches the table name; action must match exactly.
  const std::vector<Case> cases = {
      {"document number in another case", {.start = "2025-03-01", .end = "2025-03-31", .q = "s-20250302"},
       {"Возврат ПОСТАВЩИКУ S-20250302-0007"}},
      {"Russian folded", {.start = "2025-03-01", .end = "2025-03-31", .q = "поставщику"}, {"Возврат ПОСТАВЩИКУ S-20250302-0007"}},
      {"quotes are text", {.start = "2025-03-01", .end = "2025-03-31", .q = "o'brien \"QUOTED"}, {"O'Brien \"quoted\" P-1"}},
      {"an injection finds nothing", {.start = "2025-03-01", .end = "2025-03-31", .q = "' OR '1'='1"}, {}},
      {"table name", {.start = "2025-03-01", .end = "2025-03-31", .q = "LOT"}, {"lot cost"}},
      {"user", {.start = "2025-03-01", .end = "2025-03-31", .user_id = co.user_id("admin")},
       {"O'Brien \"quoted\" P-1", "S-20250301-0001"}},
      {"action", {.start = "2025-03-01", .end = "2025-03-31", .action = "edit_cost"}, {"lot cost"}},
      {"action is exact", {.start = "2025-03-01", .end = "2025-03-31", .action = "sale' OR 1=1 --"}, {}},
      {"one day, to its last second", {.start = "2025-03-02", .end = "2025-03-02"}, {"Возврат ПОСТАВЩИКУ S-20250302-0007"}},
  };
  // Each failure is labelled with its case name.
  for (const auto& c : cases) EXPECT_EQ(notes(c.f), c.want) << c.name;
  // Still four rows: none of the injection strings changed the table.
  EXPECT_EQ(count("audit"), 4);

  Db d = db();
  const json r = audit_log(d, march);
  // Distinct actions of the chosen dates, sorted; edit_cost falls on 4 March, so it is left out.
  EXPECT_EQ(r["actions"], json({"purchase", "sale"}));  // of the dates only
  EXPECT_EQ(r["total"], 3);
  // Index 2 is the oldest event, 1 March, written with admin's id.
  EXPECT_EQ(r["rows"][2]["username"], "admin");
}

TEST_F(ActivityLogTest, LimitIsHeldBetweenOneAndTwentyThousand) {
  struct Case {
    int64_t asked, held;
    std::size_t shown;
  };
  Db d = db();
  // Limits below 1 are raised to 1 and those above 20,000 lowered to it. The rows shown are the
  // smaller of the held limit and the 4 matches, while total stays 4.
  for (const Case c : {Case{0, 1, 1}, {-5, 1, 1}, {2, 2, 2}, {500, 500, 4}, {20000, 20000, 4}, {99999, 20000, 4}}) {
    const json r = audit_log(d, {.start = "2025-03-01", .end = "2025-03-31", .limit = c.asked});
    EXPECT_EQ(r["limit"], c.held) << c.asked;
    EXPECT_EQ(r["rows"].size(), c.shown) << c.asked;
    EXPECT_EQ(r["total"], 4) << c.asked;
  }
  // A limit of 2 against 4 matches brings the truncation notice and the full count.
  std::string body = page(admin, "/audit?start=2025-03-01&end=2025-03-31&limit=2");
  EXPECT_NE(body.find("id=\"audit-truncated\""), std::string::npos);
  EXPECT_NE(body.find("4 events match"), std::string::npos);
  // A limit that is not a number is refused with 400, the message and the typed value kept.
  body = page(admin, "/audit?start=2025-03-01&end=2025-03-31&limit=lots", 400);
  EXPECT_NE(body.find("limit must be a whole number"), std::string::npos);
  EXPECT_NE(body.find("value=\"lots\""), std::string::npos);
}

// With no filters: the last 14 days, newest first; actions and targets read as words with links.
TEST_F(ActivityLogTest, DefaultsAndWhatThePageShows) {
  const int64_t cola = item("COLA", "Cola");
  stock(cola, main_wh, 5, 2);
  // A real sale posted today is expected to log its own event, shown as Sale posted with a link to
  // its receipt.
  const int64_t s = sale(cola, main_wh, 1, 5, today_date());
  // 15 days back is one day before the default 14-day window.
  audit(add_days(today_date(), -15) + " 12:00:00", "sale", "too old");
  const std::string body = page(admin, "/audit");
  EXPECT_EQ(body.find("too old"), std::string::npos);
  EXPECT_NE(body.find(">Sale posted<"), std::string::npos);
  // The document number is read from the table to build the expected link text.
  const std::string doc_no = text("SELECT doc_no FROM sale WHERE id = " + std::to_string(s));
  EXPECT_NE(body.find("<a href=\"/receipt/" + std::to_string(s) + "\">Sale " + doc_no + "</a>"), std::string::npos);
  EXPECT_NE(body.find("value=\"" + add_days(today_date(), -14) + "\""), std::string::npos);
  // These are the form's defaults: a start 14 days before today and a limit of 500.
  EXPECT_NE(body.find("value=\"500\""), std::string::npos);
}

}  // namespace
}  // namespace qb::test
