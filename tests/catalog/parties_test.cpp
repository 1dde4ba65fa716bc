/*
 * Exercises the party routes end to end against a fresh Shop per test: code numbering, creation
 * through the form and the JSON route with opening balances, the customer and supplier lists and
 * their filter, the party page, then save, deactivate, reactivate, delete and the role checks.
 * Requests go out as the admin or as users made for the test. Results are then checked straight in
 * the party, ledger, audit and related tables with SQL. The api() and ledger() helpers are shared
 * by most tests. Amounts read back as SQLite text, so expectations such as 500.0 are string
 * comparisons.
 */
#include <gtest/gtest.h>

#include "catalog_fixture.h"
#include "frame/text.h"
#include "ledger/ledger.h"

namespace qb::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

class Parties : public ::testing::Test {
 protected:
  Shop s;
  // Builds a separate client that carries the admin's cookies, so its requests act as the admin;
  // tests read its refusals through json_body() rather than from a rendered page.
  TestClient api() {
    TestClient c(*s.co.app, false);
    c.cookies = s.admin.cookies;
    return c;
  }
  // Posts the new-party form as the admin; success answers 303 to the list that matches the
  // party's type.
  Result create(Fields f) { return s.admin.post_form("/parties/new", f); }
  // The party's ledger rows: {dated_at, source_table, source_id, debit, credit, balance, notes}
  Rows ledger(int64_t party) {
    Db d = s.db();
    // ORDER BY id returns rows in insertion order, so a test can compare the whole ledger history
    // as one list.
    SQLite::Statement q(d,
                        "SELECT dated_at, source_table, source_id, debit_tmt, credit_tmt, balance_tmt, notes FROM ledger "
                        "WHERE party_id = ? ORDER BY id");
    q.bind(1, party);
    Rows out;
    while (q.executeStep()) {
      std::vector<std::string> row;
      // Seven columns match the SELECT list. A NULL becomes the text <null> so it still compares
      // as a distinct value. A REAL comes back as SQLite text, such as 80.0.
      for (int i = 0; i < 7; ++i) row.push_back(q.getColumn(i).isNull() ? "<null>" : q.getColumn(i).getString());
      out.push_back(row);
    }
    return out;
  }
};

// ---- Codes -----------------------------------------------------------------------------------

TEST_F(Parties, CodesCountPartiesOfTheTypeAndSkipTakenOnes) {
  Db d = s.db();
  // Each code is the type letter, a dash and four digits. The number is the count of parties of
  // that type plus one, moving on while that code is taken: no S party gives S-0001.
  EXPECT_EQ(next_party_code(d, 'C'), "C-0002");  // the walk-in customer counts
  EXPECT_EQ(next_party_code(d, 'S'), "S-0001");
  // A party given a code ahead of the count makes the next S code collide with it.
  s.party("S-0002", "S", "Taken ahead");
  EXPECT_EQ(next_party_code(d, 'S'), "S-0003");  // one S party: S-0002 is taken, so on to S-0003
  // Its code X-1 does not follow the pattern; only its type B matters, and C numbering stays at
  // C-0002 afterwards.
  s.party("X-1", "B", "Both");
  EXPECT_EQ(next_party_code(d, 'B'), "B-0002");  // B parties count only towards B codes
  EXPECT_EQ(next_party_code(d, 'C'), "C-0002");
}

// ---- Create ----------------------------------------------------------------------------------

TEST_F(Parties, CreateWritesThePartyAndGoesBackToItsList) {
  // Name and phone are trimmed, the empty address and whitespace-only tax_id are stored as NULL,
  // and credit_limit_tmt is stored as a real (500.0).
  auto r = create({{"type", "C"}, {"name", " Kemal Ata "}, {"phone", " +993 61 "}, {"address", ""}, {"tax_id", "  "},
                   {"credit_limit_tmt", "500"}});
  ASSERT_EQ(r.status, 303) << r.body;
  EXPECT_EQ(r.location(), "/customers");
  const int64_t id = s.party_id("C-0002");
  EXPECT_EQ(s.value("SELECT type || '|' || name || '|' || phone || '|' || credit_limit_tmt || '|' || active || '|' || "
                    "COALESCE(address, '<null>') || '|' || COALESCE(tax_id, '<null>') FROM party WHERE id = ?",
                    {std::to_string(id)}),
            "C|Kemal Ata|+993 61|500.0|1|<null>|<null>");
  // No opening balance was posted, so the party has no ledger rows at all.
  EXPECT_TRUE(ledger(id).empty());
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM audit WHERE table_name = 'party'"), 0);  // creation itself is not audited

  // An explicit code is kept after trimming instead of a numbered one, and a supplier goes back to
  // /suppliers.
  auto sup = create({{"type", "S"}, {"name", "Ak Bugdaý"}, {"code", "  ABG  "}, {"tax_id", "TX-9"}});
  EXPECT_EQ(sup.location(), "/suppliers");
  EXPECT_EQ(s.value("SELECT tax_id FROM party WHERE code = 'ABG'"), "TX-9");
  // A B party returns to the customer list and, as the first B party, gets B-0001.
  EXPECT_EQ(create({{"type", "B"}, {"name", "Both ways"}}).location(), "/customers");
  EXPECT_EQ(s.party_id("B-0001") > 0, true);
}

// The sign of opening_balance_tmt is ignored and the type alone picks the side. C and B post the
// magnitude as a debit with a positive balance (AR), S as a credit with a negative balance (AP).
// An empty amount gives no row, and so do amounts as small as 0.0005 and -0.001. The ledger keeps
// 120.456 unrounded, while the audit note rounds it to 120.46.
TEST_F(Parties, OpeningBalanceSideFollowsTheType) {
  struct Case {
    std::string type, amount;
    std::vector<std::string> row;  // debit, credit, balance, notes; empty: no row
    std::string audit;
  } cases[] = {
      {"C", "-500", {"500.0", "0.0", "500.0", "Opening AR balance"}, "Opening AR balance 500.00 TMT"},
      {"S", "500", {"0.0", "500.0", "-500.0", "Opening AP balance"}, "Opening AP balance 500.00 TMT"},
      {"B", "120.456", {"120.456", "0.0", "120.456", "Opening AR balance"}, "Opening AR balance 120.46 TMT"},
      {"C", "0.0005", {}, ""},
      {"S", "-0.001", {}, ""},
      {"C", "", {}, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A unique name per case lets the loop find each new party by name.
    const std::string name = "Party " + std::to_string(++n);
    auto r = create({{"type", c.type}, {"name", name}, {"opening_balance_tmt", c.amount},
                     {"opening_balance_date", "2025-01-31"}});
    ASSERT_EQ(r.status, 303) << r.body;
    const int64_t id = std::stoll(s.value("SELECT id FROM party WHERE name = ?", {name}));
    Rows rows = ledger(id);
    if (c.row.empty()) {
      EXPECT_TRUE(rows.empty()) << c.amount;
      continue;
    }
    ASSERT_EQ(rows.size(), 1u) << c.amount;
    // Every opening row uses source_table open_bal and source_id 0 and is dated with the posted
    // date.
    EXPECT_EQ(rows[0], (std::vector<std::string>{"2025-01-31", "open_bal", "0", c.row[0], c.row[1], c.row[2], c.row[3]}));
    // The form route writes one open_bal audit per opening row, and its note shows the amount with
    // two decimals.
    EXPECT_EQ(s.value("SELECT notes FROM audit WHERE action = 'open_bal' AND row_id = ?", {std::to_string(id)}), c.audit);
    // The v_party_balance view must agree with the ledger's balance column for the same party.
    EXPECT_EQ(s.value("SELECT balance_tmt FROM v_party_balance WHERE id = ?", {std::to_string(id)}), c.row[2]);
  }
  // Three audits, one for each case that wrote a ledger row; the three skipped amounts wrote none.
  EXPECT_EQ(s.audits("open_bal").size(), 3u);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM gl_entry"), 0);  // the rebuild posts opening balances, not the creation
}

// The date must be a real calendar day in year-month-day order. 2025-02-30, a dotted date and a
// word are each refused with 400 and leave no party. Spaces around the date are trimmed and
// single-digit month and day are padded (2025-3-7 is stored as 2025-03-07). An empty date falls
// back to today_date().
TEST_F(Parties, OpeningBalanceDateMustBeARealDate) {
  auto c = api();
  struct Case {
    std::string date;
    int status;
    std::string stored;
  } cases[] = {{"2025-02-30", 400, ""}, {"31.01.2025", 400, ""}, {"yesterday", 400, ""},
               {" 2025-3-7 ", 303, "2025-03-07"}, {"", 303, today_date()}};
  int n = 0;
  for (const auto& k : cases) {
    const std::string name = "Dated " + std::to_string(++n);
    auto r = c.post_form("/parties/new", {{"type", "C"}, {"name", name}, {"opening_balance_tmt", "10"},
                                          {"opening_balance_date", k.date}});
    EXPECT_EQ(r.status, k.status) << k.date;
    // A refused date means the party itself was not written either.
    if (k.status == 400) {
      EXPECT_EQ(r.json_body()["detail"], "opening_balance_date must be a date YYYY-MM-DD");
      EXPECT_EQ(s.count("SELECT COUNT(*) FROM party WHERE name = ?", {name}), 0);
    } else {
      // The stored ledger date shows what the accepted input was normalised to.
      EXPECT_EQ(s.value("SELECT l.dated_at FROM ledger l JOIN party p ON p.id = l.party_id WHERE p.name = ?", {name}),
                k.stored);
    }
  }
  // The JSON route checks the date the same way.
  auto r = c.post_json("/api/parties/create", {{"type", "S"}, {"name", "J"}, {"opening_balance_tmt", 5},
                                               {"opening_balance_date", "2025-13-01"}});
  // Month 13 fails the same check on the JSON route, which here receives opening_balance_tmt as a
  // JSON number instead of text.
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json_body()["detail"], "opening_balance_date must be a date YYYY-MM-DD");
}

// The form route takes only upper-case C, S or B (a missing type fails too) and rejects a name
// that is blank after trimming. An explicit code must be unused, and WALK-IN counts as used. Money
// fields must parse as numbers, and 1e999 is refused because it overflows.
TEST_F(Parties, CreateRefusals) {
  // Taking C-0002 in advance forces the one accepted case onto a higher code.
  s.party("C-0002", "C", "Existing");
  auto c = api();
  struct Case {
    Fields f;
    int status;
    std::string detail;
  } cases[] = {
      {{{"type", "c"}, {"name", "Lower"}}, 400, "type must be C,S,B"},
      {{{"type", "X"}, {"name", "Odd"}}, 400, "type must be C,S,B"},
      {{{"name", "No type"}}, 400, "type must be C,S,B"},
      {{{"type", "C"}, {"name", "  "}}, 400, "Name required"},
      {{{"type", "C"}, {"name", "Dup"}, {"code", "WALK-IN"}}, 400, "Code already exists: WALK-IN"},
      {{{"type", "C"}, {"name", "Walks on"}}, 303, ""},
      {{{"type", "C"}, {"name", "Num"}, {"credit_limit_tmt", "lots"}}, 400, "credit_limit_tmt must be a number"},
      {{{"type", "C"}, {"name", "Num"}, {"opening_balance_tmt", "1e999"}}, 400, "opening_balance_tmt must be a number"},
  };
  for (const auto& k : cases) {
    auto r = c.post_form("/parties/new", k.f);
    EXPECT_EQ(r.status, k.status) << r.body;
    if (!k.detail.empty()) {
      EXPECT_EQ(r.json_body()["detail"], k.detail);
    }
  }
  // Two C parties (the walk-in and Existing) give the number three, and C-0003 is free.
  EXPECT_EQ(s.value("SELECT code FROM party WHERE name = 'Walks on'"), "C-0003");
  // Only the accepted case was added to the walk-in and Existing; every refused case wrote
  // nothing.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM party"), 3);
}

// A failure while writing the opening balance takes the party with it.
TEST_F(Parties, CreateIsAllOrNothing) {
  Db d = s.db();
  // A trigger that aborts every ledger insert makes the opening-balance write fail, and the RAISE
  // message comes back as the 400 detail.
  d.exec("CREATE TRIGGER refuse_ledger BEFORE INSERT ON ledger BEGIN SELECT RAISE(ABORT, 'ledger is closed'); END");
  auto r = api().post_form("/parties/new", {{"type", "C"}, {"name", "Half"}, {"opening_balance_tmt", "50"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json_body()["detail"], "ledger is closed");
  // The JSON route must also refuse, with opening_balance_tmt sent as a JSON number.
  auto j = api().post_json("/api/parties/create", {{"type", "S"}, {"name", "Half too"}, {"opening_balance_tmt", 50}});
  EXPECT_EQ(j.status, 400);
  // Neither route leaves a party row or a party audit behind, so each party insert was rolled back
  // with the failed ledger write.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM party WHERE name LIKE 'Half%'"), 0);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM audit WHERE table_name = 'party'"), 0);
}

// The JSON route trims and upper-cases the type, trims the name, stores phone and credit limit and
// drops tax_id. It answers 200 with id, code, type and name. Its opening balance is posted like
// the form's, but it is audited once as party_create_api with the note type and code, and without
// an open_bal audit.
TEST_F(Parties, QuickCreateAcceptsLowerCaseTypeAndAudits) {
  auto r = api().post_json("/api/parties/create", {{"type", " s "},
                                                   {"name", " Gök Önüm "},
                                                   {"phone", "12"},
                                                   {"credit_limit_tmt", "250"},
                                                   {"opening_balance_tmt", 75},
                                                   {"opening_balance_date", "2025-02-01"},
                                                   {"tax_id", "ignored"}});
  ASSERT_EQ(r.status, 200) << r.body;
  const json j = r.json_body();
  // The id is copied from the answer itself, so only code, type and name are really compared.
  EXPECT_EQ(j, (json{{"id", j["id"]}, {"code", "S-0001"}, {"type", "S"}, {"name", "Gök Önüm"}}));
  const int64_t id = j["id"];
  EXPECT_EQ(s.value("SELECT phone || '|' || credit_limit_tmt || '|' || COALESCE(tax_id, '<null>') FROM party WHERE id = ?",
                    {std::to_string(id)}),
            "12|250.0|<null>");
  EXPECT_EQ(ledger(id), (Rows{{"2025-02-01", "open_bal", "0", "0.0", "75.0", "-75.0", "Opening AP balance"}}));
  EXPECT_EQ(s.audits("party_create_api"), (Rows{{"party", std::to_string(id), "S S-0001"}}));
  EXPECT_TRUE(s.audits("open_bal").empty());

  // The JSON route has its own error texts: 'type must be C, S or B' and a lower-case 'name
  // required'. A body that is not a JSON object is refused.
  struct Case {
    json body;
    std::string detail;
  } cases[] = {{{{"type", "Q"}, {"name", "X"}}, "type must be C, S or B"},
               {{{"type", "c"}, {"name", "   "}}, "name required"},
               {{{"type", "C"}, {"name", "Dup"}, {"code", "S-0001"}}, "Code already exists: S-0001"},
               {json::array(), "Request body must be a JSON object"}};
  for (const auto& c : cases) {
    auto bad = api().post_json("/api/parties/create", c.body);
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.json_body()["detail"], c.detail);
  }
  // The route reads a number from a JSON number or from numeric text (credit_limit_tmt 250 above),
  // but text such as ten is refused.
  auto num = api().post_json("/api/parties/create", {{"type", "C"}, {"name", "N"}, {"opening_balance_tmt", "ten"}});
  EXPECT_EQ(num.status, 400);
  EXPECT_EQ(num.json_body()["detail"], "opening_balance_tmt must be a number");
  // The walk-in plus the one quick-created supplier: no refused request wrote a party.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM party"), 2);
}

// ---- Lists and the party page ----------------------------------------------------------------

TEST_F(Parties, ListsShowTheirTypesAndFilter) {
  s.party("C-0002", "C", "Customer Aman");
  s.party("S-0001", "S", "Supplier Berdi");
  const int64_t both = s.party("B-0001", "B", "Both Cary");
  const int64_t off = s.party("C-0003", "C", "Asleep Dowlet");
  Db d = s.db();
  d.exec("UPDATE party SET active = 0, phone = '+99365123' WHERE code = 'C-0003'");
  d.exec("UPDATE party SET phone = '865-00-12' WHERE code = 'S-0001'");
  // /customers lists C and B parties and /suppliers lists S and B parties. Inactive parties show
  // only with inactive=1. q is trimmed and matched without regard to case against name, code and
  // phone.
  struct Case {
    std::string path;
    std::vector<std::string> shown;
  } cases[] = {
      {"/customers", {"Both Cary", "Customer Aman", "Walk-in customer"}},
      {"/suppliers", {"Both Cary", "Supplier Berdi"}},
      {"/customers?inactive=1", {"Asleep Dowlet", "Both Cary", "Customer Aman", "Walk-in customer"}},
      {"/customers?q=c-00&inactive=1", {"Asleep Dowlet", "Customer Aman"}},  // codes C-0002, C-0003 in either case
      {"/customers?q=%20AMAN%20", {"Customer Aman"}},
      {"/customers?q=65123&inactive=1", {"Asleep Dowlet"}},  // by phone
      {"/suppliers?q=-00-", {"Supplier Berdi"}},
      {"/suppliers?q=zzz", {}},
  };
  // A name counts as shown only as link text, >name</a>, so the same name elsewhere on the page
  // does not count.
  const std::vector<std::string> all = {"Asleep Dowlet", "Both Cary", "Customer Aman", "Supplier Berdi", "Walk-in customer"};
  for (const auto& c : cases) {
    auto r = s.admin.get(c.path);
    ASSERT_EQ(r.status, 200) << c.path;
    std::vector<std::string> shown;
    for (const auto& name : all)
      if (r.body.find(">" + name + "</a>") != std::string::npos) shown.push_back(name);
    EXPECT_EQ(shown, c.shown) << c.path;
    // ordered by name
    for (std::size_t i = 1; i < c.shown.size(); ++i)
      EXPECT_LT(r.body.find(">" + c.shown[i - 1] + "</a>"), r.body.find(">" + c.shown[i] + "</a>")) << c.path;
  }
  // inactive=yes is refused with 400 rather than read as true.
  EXPECT_EQ(api().get("/customers?inactive=yes").status, 400);
  (void)both;
  (void)off;
}

// The filter folds case in every language; types show as words, not letters.
TEST_F(Parties, FilterFoldsCaseInEveryLanguageAndTypesAreWords) {
  s.party("C-0002", "C", "Şöhrat Çaryýew");
  s.party("C-0003", "C", "Иван Ёлкин");
  s.party("B-0001", "B", "Ňurly Žeňiş");
  // Case is folded for Turkmen, Cyrillic and ASCII letters alike, but letters keep their marks:
  // sohrat finds nothing. A query with a space matches across two words of a name.
  struct Case {
    std::string q;
    std::vector<std::string> shown;
  } cases[] = {
      {"şöhrat", {"Şöhrat Çaryýew"}}, {"ÇARYÝEW", {"Şöhrat Çaryýew"}}, {"ИВАН", {"Иван Ёлкин"}},
      {"ёлкин", {"Иван Ёлкин"}},     {"ŇURLY žeňiş", {"Ňurly Žeňiş"}}, {"WALK-in", {"Walk-in customer"}},
      {"sohrat", {}},
  };
  const std::vector<std::string> all = {"Şöhrat Çaryýew", "Иван Ёлкин", "Ňurly Žeňiş", "Walk-in customer"};
  for (const auto& c : cases) {
    auto r = s.admin.get("/customers?q=" + url_encode(c.q));
    ASSERT_EQ(r.status, 200) << c.q;
    std::vector<std::string> shown;
    for (const auto& name : all)
      if (r.body.find(">" + name + "</a>") != std::string::npos) shown.push_back(name);
    EXPECT_EQ(shown, c.shown) << c.q;
  }
  // Types render as words inside span elements, Customer for C and Customer and supplier for B,
  // never as their bare letters.
  auto list = s.admin.get("/customers");
  EXPECT_NE(list.body.find(">Customer and supplier</span>"), std::string::npos);
  EXPECT_NE(list.body.find(">Customer</span>"), std::string::npos);
  EXPECT_EQ(list.body.find(">C</span>"), std::string::npos);
  EXPECT_EQ(list.body.find(">B</span>"), std::string::npos);
}

// Refused forms come back with the reason in the reader's language and every value as typed.
TEST_F(Parties, RefusedFormsKeepWhatWasTyped) {
  s.party("C-0002", "C", "Aman");
  const int64_t id = s.party("S-0001", "S", "Berdi");
  // Each case sets the session language first, then posts a form the route must refuse. The 400
  // page must hold the translated reason and each posted value in its input, with the posted type
  // selected. A refused new-party form also renders its card with show.
  struct Case {
    std::string lang, path;
    Fields fields;
    std::string reason;
    std::vector<std::string> kept;
  } cases[] = {
      {"tk", "/parties/new",
       {{"type", "B"}, {"name", "Täze Aman"}, {"code", "C-0002"}, {"phone", "+99365"}, {"opening_balance_tmt", "12.5"}},
       "Bu kod eýýäm bar: C-0002",
       {"value=\"Täze Aman\"", "value=\"C-0002\"", "value=\"+99365\"", "value=\"12.5\"",
        "<option value=\"B\" selected>", "show\" id=\"party-new-card\""}},
      {"ru", "/parties/new",
       {{"type", "C"}, {"name", "Ýazgy"}, {"opening_balance_date", "2025-13-40"}},
       "Дата начального остатка должна быть в формате ГГГГ-ММ-ДД",
       {"value=\"Ýazgy\"", "value=\"2025-13-40\""}},
      {"tk", "/parties/" + std::to_string(id) + "/save",
       {{"type", "B"}, {"name", " "}, {"phone", "865-00-12"}, {"address", "Aşgabat"}},
       "Ady hökman gerek",
       {"value=\"865-00-12\"", "value=\"Aşgabat\"", "<option value=\"B\" selected>"}},
  };
  for (const auto& c : cases) {
    // A new client per case, with the admin's cookies, so each case sets its own language from a
    // clean start.
    TestClient browser(*s.co.app);
    browser.cookies = s.admin.cookies;
    browser.post_form("/settings/lang", {{"lang", c.lang}});
    auto r = browser.post_form(c.path, c.fields);
    EXPECT_EQ(r.status, 400) << c.path;
    EXPECT_NE(r.body.find(c.reason), std::string::npos) << c.path;
    for (const auto& k : c.kept) EXPECT_NE(r.body.find(k), std::string::npos) << c.path << ": " << k;
  }
  // Nothing was written: still three parties, and the refused save left the supplier's name and
  // type as they were.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM party"), 3);
  EXPECT_EQ(s.value("SELECT name || ' ' || type FROM party WHERE id = ?", {std::to_string(id)}), "Berdi S");
}

TEST_F(Parties, ListAndPageShowLedgerBalances) {
  auto r = create({{"type", "B"}, {"name", "Owes us"}, {"opening_balance_tmt", "1234.5"}, {"opening_balance_date", "2025-01-02"}});
  ASSERT_EQ(r.status, 303);
  const int64_t id = s.party_id("B-0001");
  const int64_t item = s.item("ORV-00001", "Tea");
  s.purchase("P-20250105-0001", "2025-01-05", id, item, 2, 10);
  s.purchase("P-20250106-0001", "2025-01-06", id, item, 1, 10, "reversed");
  s.sale("S-20250107-0001", "2025-01-07", id, item, 1, 30, 10);
  s.sale("S-20250108-0001", "2025-01-08", id, item, 1, 30, 10, "reversed");

  auto list = s.admin.get("/customers");
  EXPECT_NE(list.body.find("1,234.50"), std::string::npos) << list.body.substr(list.body.find("party-table"), 3000);
  auto page = s.admin.get("/parties/" + std::to_string(id));
  ASSERT_EQ(page.status, 200);
  const std::string& b = page.body;
  EXPECT_NE(b.find("id=\"party-balance\">1,234.50"), std::string::npos);
  EXPECT_NE(b.find("Opening AR balance"), std::string::npos);
  EXPECT_NE(b.find("P-20250105-0001"), std::string::npos);
  EXPECT_NE(b.find("P-20250106-0001"), std::string::npos);  // purchases whatever their status
  EXPECT_NE(b.find("S-20250107-0001"), std::string::npos);
  EXPECT_EQ(b.find("S-20250108-0001"), std::string::npos);  // posted sales only
  EXPECT_LT(b.find("P-20250106-0001"), b.find("P-20250105-0001"));  // newest first

  // A supplier's page has no sales, a customer's no purchases.
  const int64_t sup = s.party("S-0001", "S", "Only supplies");
  const std::string sp = s.admin.get("/parties/" + std::to_string(sup)).body;
  EXPECT_EQ(sp.find("id=\"party-sales\""), std::string::npos);
  EXPECT_NE(sp.find("id=\"party-purchases\""), std::string::npos);
  EXPECT_EQ(s.admin.get("/parties/999").status, 404);
}

// ---- Save, deactivate, reactivate ------------------------------------------------------------

TEST_F(Parties, SaveChangesTheEditableFieldsAndMovesBetweenLists) {
  const int64_t id = s.party("S-0001", "S", "Old name");
  Db d = s.db();
  d.exec("UPDATE party SET tax_id = 'TX' WHERE id = " + std::to_string(id));
  const int64_t item = s.item("ORV-00001", "Tea");
  s.purchase("P-20250105-0001", "2025-01-05", id, item, 2, 10);
  auto r = s.admin.post_form("/parties/" + std::to_string(id) + "/save",
                             {{"name", " New name "}, {"type", "C"}, {"phone", " "}, {"address", " Mary "},
                              {"credit_limit_tmt", "90"}, {"code", "HACK"}, {"tax_id", "HACK"}});
  ASSERT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), "/parties/" + std::to_string(id));
  EXPECT_EQ(s.value("SELECT code || '|' || type || '|' || name || '|' || COALESCE(phone, '<null>') || '|' || address || "
                    "'|' || credit_limit_tmt || '|' || tax_id FROM party WHERE id = ?",
                    {std::to_string(id)}),
            "S-0001|C|New name|<null>|Mary|90.0|TX");
  // The edit audit note joins the old code and the new name.
  EXPECT_EQ(s.audits("edit"), (Rows{{"party", std::to_string(id), "S-0001 \xE2\x86\x92 New name"}}));
  const std::string customers = next_page(s.admin, "/customers");
  EXPECT_NE(customers.find(">New name</a>"), std::string::npos) << customers.substr(customers.find("<main"));
  // With its type now C, the party leaves the supplier list.
  EXPECT_EQ(s.admin.get("/suppliers").body.find(">New name</a>"), std::string::npos);
  // The purchase that names the party as supplier is left as it was by the type change.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM purchase WHERE supplier_id = ?", {std::to_string(id)}), 1);
}

// Save refuses a blank name and a lower-case type with 400, gives 404 with a detail for an unknown
// id, and refuses any edit of the walk-in customer, even one that keeps its type.
TEST_F(Parties, SaveRefusals) {
  const int64_t id = s.party("C-0002", "C", "Kept");
  const std::string walk = std::to_string(s.walk_in());
  struct Case {
    std::string path;
    Fields f;
    int status;
    std::string detail;
  } cases[] = {
      {"/parties/" + std::to_string(id) + "/save", {{"name", " "}, {"type", "C"}}, 400, "Name required"},
      {"/parties/" + std::to_string(id) + "/save", {{"name", "X"}, {"type", "c"}}, 400, "type must be C, S or B"},
      {"/parties/999/save", {{"name", "X"}, {"type", "C"}}, 404, "Party not found"},
      {"/parties/" + walk + "/save", {{"name", "Renamed"}, {"type", "C"}}, 400, "Walk-in customer is reserved."},
      {"/parties/" + std::to_string(id) + "/save", {{"name", "X"}, {"type", "C"}, {"credit_limit_tmt", "x"}}, 400,
       "credit_limit_tmt must be a number"},
  };
  for (const auto& c : cases) {
    auto r = api().post_form(c.path, c.f);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.json_body()["detail"], c.detail);
  }
  // No refused save changed a name or wrote an edit audit.
  EXPECT_EQ(s.value("SELECT name FROM party WHERE id = ?", {std::to_string(id)}), "Kept");
  EXPECT_EQ(s.value("SELECT name FROM party WHERE code = 'WALK-IN'"), "Walk-in customer");
  EXPECT_TRUE(s.audits("edit").empty());
}

// Deactivation and reactivation are allowed on the walk-in customer, unlike save and delete. Each
// answers 303 back to the party page and writes an audit with an empty note.
TEST_F(Parties, DeactivateAndReactivateEvenTheWalkInCustomer) {
  const std::string walk = std::to_string(s.walk_in());
  auto off = s.admin.post_form("/parties/" + walk + "/deactivate", {});
  ASSERT_EQ(off.status, 303);
  EXPECT_EQ(off.location(), "/parties/" + walk);
  EXPECT_EQ(s.value("SELECT active FROM party WHERE code = 'WALK-IN'"), "0");
  const std::string page = next_page(s.admin, "/parties/" + walk);
  // An inactive party drops out of the default customer list, while its page marks it Deactivated
  // and offers reactivation.
  EXPECT_EQ(s.admin.get("/customers").body.find(">Walk-in customer</a>"), std::string::npos);
  EXPECT_NE(page.find("Deactivated"), std::string::npos);
  EXPECT_NE(page.find("party-reactivate"), std::string::npos);
  EXPECT_EQ(page.find("party-delete"), std::string::npos);  // the reserved customer offers no delete
  ASSERT_EQ(s.admin.post_form("/parties/" + walk + "/reactivate", {}).status, 303);
  EXPECT_EQ(s.value("SELECT active FROM party WHERE code = 'WALK-IN'"), "1");
  EXPECT_EQ(s.audits("deactivate"), (Rows{{"party", walk, ""}}));
  EXPECT_EQ(s.audits("reactivate"), (Rows{{"party", walk, ""}}));
}

// ---- Delete ----------------------------------------------------------------------------------

TEST_F(Parties, DeleteRemovesAPartyWithOnlyAnOpeningBalance) {
  ASSERT_EQ(create({{"type", "S"}, {"name", "Short-lived"}, {"opening_balance_tmt", "40"}}).status, 303);
  const int64_t id = s.party_id("S-0001");
  ASSERT_EQ(ledger(id).size(), 1u);
  auto r = s.admin.post_form("/parties/" + std::to_string(id) + "/delete", {});
  ASSERT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), "/suppliers");
  EXPECT_EQ(s.party_id("S-0001"), -1);
  EXPECT_TRUE(ledger(id).empty());
  EXPECT_EQ(s.audits("delete"), (Rows{{"party", std::to_string(id), "S-0001 Short-lived"}}));
  EXPECT_NE(next_page(s.admin, "/suppliers").find("Party deleted"), std::string::npos);
  // A second delete of the same id finds no party and answers 404.
  EXPECT_EQ(api().post_form("/parties/" + std::to_string(id) + "/delete", {}).status, 404);
}

// References are counted per kind, reversed documents included, and any count above zero refuses
// the delete with the whole tally in the detail. The opening-balance row is not counted as a
// transaction ledger entry; only the row inserted below is. Both ledger rows and the party remain.
TEST_F(Parties, DeleteIsRefusedWhileDocumentsReferToTheParty) {
  ASSERT_EQ(create({{"type", "B"}, {"name", "Busy"}, {"opening_balance_tmt", "40"}, {"opening_balance_date", "2025-01-01"}})
                .status,
            303);
  const int64_t id = s.party_id("B-0001");
  const int64_t item = s.item("ORV-00001", "Tea");
  s.purchase("P-1", "2025-01-05", id, item, 2, 10, "reversed");  // a voided purchase still counts; its lot too
  s.sale("S-1", "2025-01-07", id, item, 1, 30, 10);
  s.sale("S-2", "2025-01-08", id, item, 1, 30, 10, "reversed");
  s.payment("PAY-1", id);
  {
    Db d = s.db();
    // A ledger row whose source_table is sale is the one transaction entry the tally reports.
    d.exec("INSERT INTO ledger(party_id, dated_at, source_table, source_id, debit_tmt, credit_tmt, balance_tmt, notes) "
           "VALUES(" + std::to_string(id) + ", '2025-01-07', 'sale', 1, 30, 0, 70, 'S-1')");
  }
  auto r = api().post_form("/parties/" + std::to_string(id) + "/delete", {});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json_body()["detail"],
            "Can't delete \xE2\x80\x94 references exist: 1 purchase(s), 2 sale(s), 1 payment(s), 1 lot(s), "
            "1 transaction ledger entry(ies). Delete those documents first, or deactivate this party instead.");
  EXPECT_EQ(ledger(id).size(), 2u);
  EXPECT_EQ(s.party_id("B-0001"), id);

  // The walk-in customer is refused before any reference count, with its own reserved message.
  const std::string walk = std::to_string(s.walk_in());
  auto w = api().post_form("/parties/" + walk + "/delete", {});
  EXPECT_EQ(w.status, 400);
  EXPECT_EQ(w.json_body()["detail"], "Walk-in customer is reserved.");
  EXPECT_TRUE(s.audits("delete").empty());
}

// A reference only the foreign keys know about (here a customer order) fails the delete after the
// opening balance was removed: the whole delete rolls back.
TEST_F(Parties, FailedDeleteLeavesThePartyAndItsOpeningBalanceAsTheyWere) {
  ASSERT_EQ(create({{"type", "C"}, {"name", "Has an order"}, {"opening_balance_tmt", "-80"},
                    {"opening_balance_date", "2025-01-01"}})
                .status,
            303);
  const int64_t id = s.party_id("C-0002");
  s.order(id, s.item("ORV-00001", "Tea"), 1, 0, "open");
  // Captured before the delete so the rollback can be checked row for row afterwards.
  const Rows before = ledger(id);
  auto r = api().post_form("/parties/" + std::to_string(id) + "/delete", {});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json_body()["detail"], "FOREIGN KEY constraint failed");
  EXPECT_EQ(s.party_id("C-0002"), id);
  EXPECT_EQ(ledger(id), before);
  // The negative amount on a C party still posts a debit: -80 becomes debit 80.0 with balance
  // 80.0.
  EXPECT_EQ(before, (Rows{{"2025-01-01", "open_bal", "0", "80.0", "0.0", "80.0", "Opening AR balance"}}));
  EXPECT_TRUE(s.audits("delete").empty());
}

// ---- Who may use the party routes ------------------------------------------------------------

TEST_F(Parties, RolesAndSections) {
  const std::string id = std::to_string(s.party("C-0002", "C", "Someone"));
  TestClient cashier = s.user("kassa", "cashier"), viewer = s.user("view", "viewer"),
             till = s.user("till", "cashier", {"sales"}), stock = s.user("stock", "manager", {"warehouse"});
  struct Case {
    TestClient* who;
    std::string method, path;
    int status;
  } cases[] = {
      {&cashier, "GET", "/customers", 200},   {&viewer, "GET", "/suppliers", 200},
      {&viewer, "GET", "/parties/" + id, 200}, {&till, "GET", "/customers", 403},
      {&stock, "GET", "/parties/" + id, 403},
      {&cashier, "POST", "/parties/new", 403}, {&cashier, "POST", "/parties/" + id + "/save", 403},
      {&viewer, "POST", "/parties/" + id + "/deactivate", 403}, {&cashier, "POST", "/parties/" + id + "/reactivate", 403},
      {&cashier, "POST", "/parties/" + id + "/delete", 403},
      {&cashier, "POST", "/api/parties/create", 200},  // cashiers add customers from the POS
      {&till, "POST", "/api/parties/create", 200},
      {&viewer, "POST", "/api/parties/create", 403},
      {&stock, "POST", "/api/parties/create", 403},
  };
  int n = 0;
  for (auto& c : cases) {
    TestClient client(*s.co.app, false);
    client.cookies = c.who->cookies;
    Result r = c.method == "GET" ? client.get(c.path)
                                 : client.post_json(c.path, {{"type", "C"}, {"name", "From test " + std::to_string(++n)}});
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << r.body;
  }
  // None of the refused posts changed the existing party.
  EXPECT_EQ(s.value("SELECT name FROM party WHERE id = ?", {id}), "Someone");
}

}  // namespace
}  // namespace qb::test
