// The report pages: what the aged report, collections and the statement list and in what order,
// the profit-and-loss filters, refusals of bad filters, and who may open what.
#include <cctype>

#include "money/money.h"
#include "reports_fixture.h"
#include "support/rows.h"

namespace qb::test {
namespace {

using Table = std::vector<std::vector<std::string>>;

// The cells of one table section (tbody or tfoot) of the element with `id`, tags stripped.
Table cells(const std::string& body, const std::string& id, const std::string& section = "tbody") {
  Table rows;
  // The search starts at the element's id attribute; with no such id, or no section after it, the
  // result is empty.
  const auto at = body.find("id=\"" + id + "\"");
  if (at == std::string::npos) return rows;
  const auto open = body.find("<" + section, at);
  if (open == std::string::npos) return rows;
  // Runs up to the section's closing tag; without one, the count passed to substr is huge and the
  // part runs to the end of the body.
  const std::string part = body.substr(open, body.find("</" + section + ">", open) - open);
  for (std::size_t tr = 0; (tr = part.find("<tr", tr)) != std::string::npos;) {
    const std::size_t end = part.find("</tr>", tr);
    std::vector<std::string> row;
    // Cells are searched from just past the opening tr tag up to the row's closing tag.
    for (std::size_t td = part.find('>', tr) + 1; td < end;) {
      // Takes whichever of the next td or th comes first; npos when neither remains, which the
      // check below treats as past the row.
      const std::size_t cell_at = std::min(part.find("<td", td), part.find("<th", td));
      if (cell_at >= end) break;
      const std::size_t from = part.find('>', cell_at) + 1;
      // The third character of the tag is 'd' for td and 'h' for th, which picks the matching
      // closing tag.
      const std::size_t to = part.find(part[cell_at + 2] == 'd' ? "</td>" : "</th>", from);
      std::string text;
      bool tag = false;
      // Drops everything between < and >, so links and spans inside a cell leave only their text.
      for (char ch : part.substr(from, to - from)) {
        if (ch == '<') tag = true;
        else if (ch == '>') tag = false;
        else if (!tag) text += ch;
      }
      std::string clean;
      // Leading whitespace is dropped, a newline becomes a space, and whitespace after a space is
      // skipped. For example, "\n  250.00 \n" becomes "250.00 " before the trailing trim below.
      for (char ch : text)
        if (!std::isspace(static_cast<unsigned char>(ch)) || (!clean.empty() && clean.back() != ' ')) clean += ch == '\n' ? ' ' : ch;
      while (!clean.empty() && clean.back() == ' ') clean.pop_back();
      row.push_back(clean);
      // The next cell is searched after this one's closing tag.
      td = to;
    }
    rows.push_back(row);
    // Continuing from the closing tr finds the next row.
    tr = end;
  }
  return rows;
}

// Six parties with ledgers seen from 1 March 2025: two customers owing, a both-way party and a
// supplier that the shop owes, one paid up and one inactive.
class PagesTest : public ReportsTest {
 protected:
  // Ids of the parties later tests reuse; the paid-up and inactive ones stay local to SetUp.
  int64_t aman = 0, bilbil = 0, both = 0, sup = 0;
  void SetUp() override {
    aman = party("C-1", "C", "Aman");
    bilbil = party("C-2", "C", "Bilbil");
    both = party("B-1", "B", "Both ways");
    sup = party("S-1", "S", "Supplier");
    ledger(aman, {{"2025-01-10", 100, 0}});                      // 100, 50 days old on 1 March
    ledger(bilbil, {{"2025-02-20", 400, 0}, {"2025-02-25", 0, 150}});  // 250, 9 days old
    ledger(both, {{"2025-02-01", 0, 80}, {"2025-02-10", 30, 0}});      // we owe it 50 since 1 February
    ledger(sup, {{"2024-11-01", 0, 700}});                       // 120 days
    // A debit of 90 and a credit of 90 leave a zero balance, so this party must appear in no list.
    const int64_t idle = party("C-3", "C", "Paid up");
    ledger(idle, {{"2025-02-01", 90, 0}, {"2025-02-02", 0, 90}});
    // An inactive party owing 500 must stay off the lists; the aged total of 350 leaves it out.
    const int64_t gone = party("C-4", "C", "Inactive");
    ledger(gone, {{"2025-02-01", 500, 0}});
    exec("UPDATE party SET active = 0 WHERE code = 'C-4'");
  }
};

TEST_F(PagesTest, AgedReceivablesListWhoOwesLargestFirstWithTotals) {
  auto r = admin.get("/reports/aged?as_of=2025-03-01");
  ASSERT_EQ(r.status, 200) << r.body;
  // Columns are code, name, an empty cell, four age buckets and the total. Bilbil's 250 at 9 days
  // sits in the first bucket and Aman's 100 at 50 days in the second, larger balance first.
  EXPECT_EQ(cells(r.body, "aged-list"),
            (Table{{"C-2", "Bilbil", "", "250.00", "0.00", "0.00", "0.00", "250.00"},
                   {"C-1", "Aman", "", "0.00", "100.00", "0.00", "0.00", "100.00"}}));
  // Each bucket is summed, and 250 + 100 = 350.
  EXPECT_EQ(cells(r.body, "aged-list", "tfoot"),
            (Table{{"Total", "250.00", "100.00", "0.00", "0.00", "350.00"}}));
  // Each party links to its statement ending on the as-of date.
  EXPECT_NE(r.body.find("href=\"/parties/" + std::to_string(bilbil) + "/statement?end=2025-03-01\""), std::string::npos);
}

TEST_F(PagesTest, AgedPayablesListSuppliersAndBothWayParties) {
  auto r = admin.get("/reports/aged?kind=AP&as_of=2025-03-01");
  ASSERT_EQ(r.status, 200) << r.body;
  // The supplier's 700 at 120 days falls in the last bucket. The both-way party's credit of 80
  // less its debit of 30 is 50 owed by the shop, 28 days old, in the first bucket.
  EXPECT_EQ(cells(r.body, "aged-list"),
            (Table{{"S-1", "Supplier", "", "0.00", "0.00", "0.00", "700.00", "700.00"},
                   {"B-1", "Both ways", "", "50.00", "0.00", "0.00", "0.00", "50.00"}}));
  // The both-way party is a receivable once it owes the shop.
  ledger(both, {{"2025-02-15", 90, 0}});
  // With 90 more debited, the both-way party's balance is 30 + 90 − 80 = 40 owed to the shop. It
  // moves to receivables, last of three as the smallest.
  r = admin.get("/reports/aged?kind=AR&as_of=2025-03-01");
  ASSERT_EQ(cells(r.body, "aged-list").size(), 3u);
  EXPECT_EQ(cells(r.body, "aged-list")[2][1], "Both ways");
  EXPECT_EQ(cells(r.body, "aged-list")[2][7], "40.00");
}

TEST_F(PagesTest, CollectionsPutTheOldestDebtFirstThenTheLargest) {
  const int64_t chary = party("C-5", "C", "Chary");
  ledger(chary, {{"2025-01-10", 300, 0}});  // as old as Aman's debt, and larger
  auto r = admin.get("/reports/collections?as_of=2025-03-01");
  ASSERT_EQ(r.status, 200) << r.body;
  const Table rows = cells(r.body, "col-list");
  ASSERT_EQ(rows.size(), 3u);
  // Chary and Aman are both 50 days old, so the larger 300 comes first; Bilbil's 250 at 9 days
  // comes last, though larger than Aman's 100.
  const std::vector<std::vector<std::string>> want = {{"Chary C-5", "50", "300.00"},
                                                      {"Aman C-1", "50", "100.00"},
                                                      {"Bilbil C-2", "9", "250.00"}};
  for (std::size_t i = 0; i < 3; ++i) {
    // Each row has nine cells: column 0 is name and code, column 2 the days and column 7 the
    // amount.
    ASSERT_EQ(rows[i].size(), 9u) << i;
    EXPECT_EQ((std::vector<std::string>{rows[i][0], rows[i][2], rows[i][7]}), want[i]) << i;
  }
  // 300 + 100 + 250 = 650.
  EXPECT_NE(r.body.find("id=\"col-grand\">650.00"), std::string::npos);
}

TEST_F(PagesTest, CollectionsShowTheTotalInTheSecondCurrencyAtTheRateOfTheDay) {
  // The rate of 20 holds on 1 March and the 25 only from 2 March, so 350 / 20 = 17.50.
  currencies("USD", {{"2025-01-01", 20.0}, {"2025-03-02", 25.0}});
  auto r = admin.get("/reports/collections?as_of=2025-03-01");
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("≈ 17.50 USD"), std::string::npos);
}

TEST_F(PagesTest, StatementListsThePeriodBetweenOpeningAndClosing) {
  setting("shop_name", "Çaý Söwda");
  auto r = admin.get("/parties/" + std::to_string(bilbil) + "/statement?start=2025-02-21&end=2025-02-28");
  ASSERT_EQ(r.status, 200) << r.body;
  const Table rows = cells(r.body, "stmt-rows");
  ASSERT_EQ(rows.size(), 2u);
  // The opening balance is the 400 debited on 20 February, dated at the period's start.
  EXPECT_EQ(rows[0], (std::vector<std::string>{"2025-02-21", "Opening balance", "400.00"}));
  EXPECT_EQ(rows[1][0], "2025-02-25");
  // The 150 credit sits in column 3 and the running balance in column 4: 400 − 150 = 250.
  EXPECT_EQ(rows[1][3], "150.00");
  EXPECT_EQ(rows[1][4], "250.00");
  // The closing line is dated at the period's end.
  EXPECT_EQ(cells(r.body, "stmt-rows", "tfoot")[0], (std::vector<std::string>{"2025-02-28", "Closing balance", "250.00"}));
  EXPECT_NE(r.body.find("Çaý Söwda"), std::string::npos);
  // A quiet period: opening = closing = the balance before it.
  r = admin.get("/parties/" + std::to_string(bilbil) + "/statement?start=2025-04-01&end=2025-04-30");
  EXPECT_NE(r.body.find("No transactions in this period"), std::string::npos);
  EXPECT_EQ(cells(r.body, "stmt-rows", "tfoot")[0][2], "250.00");
}

TEST_F(PagesTest, StatementOfAMissingPartyIs404) {
  // The script client gets JSON: a missing party gives 404 with a detail message.
  auto r = script.get("/parties/999999/statement");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.json_body()["detail"], "Party not found");
}

// A bad date filter: the page again, the reason above the form in the reader's language, the typed
// value kept, no figures.
TEST_F(PagesTest, BadDateFiltersAreRefusedOnThePage) {
  struct Case {
    std::string path, field, typed;
  };
  // An impossible day, words, a thirteenth month and a dotted date are all refused.
  const std::vector<Case> cases = {
      {"/reports/pl?start=2025-02-30&end=2025-03-31", "start", "2025-02-30"},
      {"/reports/pl?start=2025-03-01&end=soon", "end", "soon"},
      {"/reports/aged?kind=AP&as_of=yesterday", "as_of", "yesterday"},
      {"/reports/collections?as_of=2025-13-01", "as_of", "2025-13-01"},
      {"/parties/" + std::to_string(aman) + "/statement?start=1.3.2025", "start", "1.3.2025"},
  };
  for (const auto& c : cases) {
    auto r = admin.get(c.path);
    EXPECT_EQ(r.status, 400) << c.path;
    EXPECT_NE(r.body.find("<span>" + c.field + " must be a date (YYYY-MM-DD)</span>"), std::string::npos) << c.path;
    // The typed value goes back into its input, and with no tfoot no figures are drawn.
    EXPECT_NE(r.body.find("name=\"" + c.field + "\" value=\"" + c.typed + "\""), std::string::npos) << c.path;
    EXPECT_EQ(r.body.find("<tfoot"), std::string::npos) << c.path;
  }
  // The language setting persists for this client; the Russian message puts the field name before
  // a colon.
  admin.post_form("/settings/lang", {{"lang", "ru"}});
  auto r = admin.get("/reports/collections?as_of=never");
  EXPECT_NE(r.body.find("as_of: должна быть дата (ГГГГ-ММ-ДД)"), std::string::npos);
}

TEST_F(PagesTest, ProfitAndLossStoreFilterAndPeriod) {
  auto r = admin.get("/reports/pl?start=2025-03-01&end=2025-03-31");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(r.body.find("2025-03-01 – 2025-03-31"), std::string::npos);
  // One store: no store picker.
  EXPECT_EQ(r.body.find("id=\"pl-store\""), std::string::npos);
  Db d = db();
  // A second store makes the picker appear.
  const int64_t east = insert_row(d, "store", {{"code", "EAST"}, {"name", "East store"}});
  // No store, 0 and a non-number all leave no store selected; the picker still shows and the page
  // answers 200.
  for (const std::string q : {"", "&store=0", "&store=abc"}) {
    r = admin.get("/reports/pl?start=2025-03-01&end=2025-03-31" + q);
    ASSERT_EQ(r.status, 200) << q;
    EXPECT_NE(r.body.find("id=\"pl-store\""), std::string::npos) << q;
    EXPECT_EQ(r.body.find("\" selected>"), std::string::npos) << q;
  }
  // With no dates given, the page still selects the requested store.
  r = admin.get("/reports/pl?store=" + std::to_string(east));
  EXPECT_NE(r.body.find("value=\"" + std::to_string(east) + "\" selected>East store (EAST)"), std::string::npos);
  // The default period: the first of this month to today.
  const std::string today = today_date();
  r = admin.get("/reports/pl");
  // today.substr(0, 8) is YYYY-MM-, so the default start is the first of this month.
  EXPECT_NE(r.body.find("name=\"start\" value=\"" + today.substr(0, 8) + "01\""), std::string::npos);
  EXPECT_NE(r.body.find("name=\"end\" value=\"" + today + "\""), std::string::npos);
}

TEST_F(PagesTest, ProfitAndLossNamesExpenseLinesInTheReadersLanguage) {
  fund(cash, 1000, "2025-03-01");
  {
    Db s = scoped_db();
    Tx tx(s);
    create_expense_in_tx(s, std::nullopt, {.coa_code = "6200", .account_id = cash, .amount_tmt = 300, .doc_date = "2025-03-03"});
    create_expense_in_tx(s, std::nullopt, {.coa_code = "6300", .account_id = cash, .amount_tmt = 45.5, .doc_date = "2025-03-04"});
    tx.commit();
  }
  auto r = admin.get("/reports/pl?start=2025-03-01&end=2025-03-31");
  const Table rows = cells(r.body, "pl-statement");
  auto line = [&](const std::string& code) {
    for (const auto& row : rows)
      if (!row.empty() && row[0].rfind(code + " ", 0) == 0) return row[0] + " = " + row[1];
    return std::string("<none>");
  };
  // Expense amounts show with the minus sign U+2212.
  EXPECT_EQ(line("6200"), "6200 Rent = \u2212300.00");
  // Only the tail is compared, since the 6300 label is not checked: "= " is 2 bytes, the minus 3
  // in UTF-8 and 45.50 five, 10 bytes in all.
  EXPECT_EQ(line("6300").substr(line("6300").size() - 10), "= \u221245.50");
  // Net is −(300 + 45.5) = −345.50, written here with an ASCII hyphen.
  EXPECT_NE(r.body.find("id=\"pl-net\">-345.50"), std::string::npos);
  admin.post_form("/settings/lang", {{"lang", "ru"}});
  r = admin.get("/reports/pl?start=2025-03-01&end=2025-03-31");
  EXPECT_NE(r.body.find("6200</span> Аренда"), std::string::npos);
}

TEST_F(PagesTest, ReportsOpenToTheirRolesAndTheMenuShowsOnlyThose) {
  TestClient viewer = user("vera", "viewer");
  TestClient cashier = user("kasa", "cashier");
  const std::string statement = "/parties/" + std::to_string(aman) + "/statement";
  // Viewers open every report; cashiers are refused with 403.
  for (const std::string path : {"/reports/pl", "/reports/aged", "/reports/aged?kind=AP", "/reports/collections"}) {
    EXPECT_EQ(viewer.get(path).status, 200) << path;
    EXPECT_EQ(cashier.get(path).status, 403) << path;
  }
  // A party statement is open to both roles.
  EXPECT_EQ(cashier.get(statement).status, 200);
  EXPECT_EQ(viewer.get(statement).status, 200);
  const std::string viewer_page = viewer.get("/dashboard").body;
  for (const std::string href : {"/reports/pl", "/reports/aged", "/reports/aged?kind=AP", "/reports/collections"})
    EXPECT_NE(viewer_page.find("href=\"" + href + "\""), std::string::npos) << href;
  const std::string cashier_page = cashier.get("/dashboard").body;
  // The cashier's menu carries no report link at all.
  EXPECT_EQ(cashier_page.find("/reports/"), std::string::npos);
}

}  // namespace
}  // namespace qb::test
