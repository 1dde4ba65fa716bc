/*
 * Exercises the exchange-rate page and its form routes, the second-currency switch, the books-lock
 * setting and the currency template globals, each test on a fresh set of books. FxRoutes builds
 * the Books fixture, signs in its admin and switches the language to English, so every flash and
 * label asserted below is English text. Each test posts forms, then checks the outcome in several
 * places: status and redirect target, the flash on the following page, fx_rate rows read back by
 * SQL, and setting and audit rows. Refusals that must carry a JSON detail go through a second
 * client that reuses the admin's cookies. LockBooks reuses the same fixture, and CurrencyGlobals
 * renders a small template written to disk.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "frame/render.h"
#include "ledger_fixture.h"

namespace qb::test {
namespace {

// One fx_rate row as fx_rows reads it, so tests compare plain values; the marker in source lets a
// NULL source be told apart from an empty string.
struct FxRow {
  std::string effective_from, currency;
  double rate;
  std::string source;  // "<null>" when null
};

// Reads every fx_rate row ordered by id into FxRow values; an empty table gives an empty vector,
// which the refusal tests rely on.
std::vector<FxRow> fx_rows(Books& b) {
  Db d = b.db();
  std::vector<FxRow> out;
  SQLite::Statement q(d, "SELECT effective_from, currency, tmt_per_unit, source FROM fx_rate ORDER BY id");
  while (q.executeStep())
    out.push_back({q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getDouble(),
                   q.getColumn(3).isNull() ? "<null>" : q.getColumn(3).getString()});
  return out;
}

class FxRoutes : public ::testing::Test {
 protected:
  // Must stay above admin: members are initialised in declaration order and admin's initialiser
  // calls b.co.setup_admin(), so moving b below admin would use it before it is built.
  Books b;
  TestClient admin = b.co.setup_admin();
  // Runs after both members are built; the English language keeps the asserted page texts stable.
  void SetUp() override { admin.post_form("/settings/lang", {{"lang", "en"}}); }
};

TEST_F(FxRoutes, PageListsRatesNewestFirstAndMarksTheOneInForce) {
  b.currencies("USD", "EUR");
  // Two EUR rates and one AED rate, with AED and the later EUR rate sharing a date, so page order
  // is checked both by date and, within a date, by currency.
  b.rate("2025-01-01", "EUR", 0.9);
  b.rate("2025-02-01", "EUR", 0.95);
  b.rate("2025-02-01", "AED", 0.27);
  auto r = admin.get("/fx");
  ASSERT_EQ(r.status, 200);
  auto at = [&](const std::string& s) { return r.body.find(s); };
  ASSERT_NE(at("0.95"), std::string::npos);
  EXPECT_LT(at("<td>1 AED"), at("<td>1 EUR"));  // same date: by currency
  // Searching for 0.9 followed by '<' finds the older rate's cell and not the prefix of 0.95.
  EXPECT_LT(at("0.95"), at("0.9<"));     // newest first
  // The newer EUR rate is the one in the in-force summary, stated in the primary currency set by
  // currencies above.
  EXPECT_NE(at("1 EUR = <strong>0.95</strong> USD"), std::string::npos);
  // With a second currency set, the page offers the disable form.
  EXPECT_NE(at("action=\"/fx/secondary/disable\""), std::string::npos);
  EXPECT_EQ(r.body.find("table-success"), r.body.rfind("table-success"));  // exactly one row in force
}

TEST_F(FxRoutes, SingleCurrencyPageOffersTheSecondCurrency) {
  // With no currencies call the books have no second currency, so the page offers the enable form
  // and the empty-table text.
  auto r = admin.get("/fx");
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("action=\"/fx/secondary/enable\""), std::string::npos);
  EXPECT_NE(r.body.find("No exchange rates yet."), std::string::npos);
}

TEST_F(FxRoutes, WhoMayUseThem) {
  // Only the manager among these roles reaches the rate page and may save a rate; the
  // second-currency and books-lock routes refuse even the manager.
  b.co.add_user(admin, "mgr", "manager");
  b.co.add_user(admin, "kassa", "cashier");
  b.co.add_user(admin, "view", "viewer");
  TestClient mgr = b.co.sign_in("mgr"), kassa = b.co.sign_in("kassa"), view = b.co.sign_in("view");
  EXPECT_EQ(mgr.get("/fx").status, 200);
  EXPECT_EQ(kassa.get("/fx").status, 403);
  EXPECT_EQ(view.get("/fx").status, 403);
  // A client with no session is redirected rather than refused.
  EXPECT_EQ(TestClient(*b.co.app).get("/fx").status, 303);
  Fields rate = {{"effective_from", "2025-03-01"}, {"currency", "EUR"}, {"tmt_per_unit", "1.1"}};
  EXPECT_EQ(mgr.post_form("/fx/save", rate).status, 303);
  EXPECT_EQ(kassa.post_form("/fx/save", rate).status, 403);
  EXPECT_EQ(mgr.post_form("/fx/secondary/enable", {{"code", "EUR"}, {"tmt_per_unit", "1.1"}}).status, 403);
  EXPECT_EQ(mgr.post_form("/fx/secondary/disable", {}).status, 403);
  EXPECT_EQ(mgr.post_form("/settings/company/lock-books", {{"lock_date", "2020-01-01"}}).status, 403);
  // The refused posts changed nothing: the second-currency setting still reads empty and the lock
  // setting is still missing, which b.setting reports as <absent>.
  EXPECT_EQ(b.setting("cur_secondary"), "");
  EXPECT_EQ(b.setting("books_locked_before"), "<absent>");
}

TEST_F(FxRoutes, SaveStoresANormalisedRate) {
  // The date is trimmed and zero-padded, the currency trimmed and upper-cased, the source trimmed.
  auto r = admin.post_form("/fx/save", {{"effective_from", " 2025-3-7 "},
                                        {"currency", " eur "},
                                        {"tmt_per_unit", "19.5"},
                                        {"source", "  central bank  "}});
  ASSERT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), "/fx");
  EXPECT_NE(next_page(admin, "/fx").find("FX rate saved"), std::string::npos);
  auto rows = fx_rows(b);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].effective_from, "2025-03-07");
  EXPECT_EQ(rows[0].currency, "EUR");
  EXPECT_DOUBLE_EQ(rows[0].rate, 19.5);
  EXPECT_EQ(rows[0].source, "central bank");
  // One audit row per save: table name, record id 0, notes of currency, rate and date, and the
  // acting user's id.
  auto audit = b.audits("fx_save");
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0][0], "fx_rate");
  EXPECT_EQ(audit[0][1], "0");
  EXPECT_EQ(audit[0][2], "EUR 19.5 2025-03-07");
  EXPECT_EQ(audit[0][3], std::to_string(b.co.user_id("admin")));
}

TEST_F(FxRoutes, SavingTheSamePairReplacesItAndDefaultsToUsd) {
  // No currency field, so the rate goes under USD; the second post with usd on the same date
  // therefore hits the same currency and date pair.
  admin.post_form("/fx/save", {{"effective_from", "2025-03-07"}, {"tmt_per_unit", "19.5"}, {"source", "bank"}});
  admin.post_form("/fx/save", {{"effective_from", "2025-03-07"}, {"currency", "usd"}, {"tmt_per_unit", "20"}});
  auto rows = fx_rows(b);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].currency, "USD");
  EXPECT_DOUBLE_EQ(rows[0].rate, 20);
  // The second post sent no source, and replacing the row cleared it to NULL instead of keeping
  // the first post's value.
  EXPECT_EQ(rows[0].source, "<null>");
  // The audit prints the rate with one decimal, so the posted 20 reads 20.0.
  EXPECT_EQ(b.audits("fx_save").back()[2], "USD 20.0 2025-03-07");
}

TEST_F(FxRoutes, SaveRefusesBadInput) {
  // Each case fails one check: zero and negative rates parse but fail the sign test, nan, inf and
  // hexadecimal text fail the number test, and an impossible day fails the date test just as a
  // wrongly shaped one does.
  struct Case {
    Fields fields;
    const char* detail;
  } cases[] = {
      {{{"effective_from", "2025-03-07"}, {"tmt_per_unit", "0"}}, "rate must be positive"},
      {{{"effective_from", "2025-03-07"}, {"tmt_per_unit", "-3"}}, "rate must be positive"},
      {{{"effective_from", "2025-03-07"}, {"tmt_per_unit", "nan"}}, "tmt_per_unit must be a number"},
      {{{"effective_from", "2025-03-07"}, {"tmt_per_unit", "inf"}}, "tmt_per_unit must be a number"},
      {{{"effective_from", "2025-03-07"}, {"tmt_per_unit", "0x14"}}, "tmt_per_unit must be a number"},
      {{{"effective_from", "2025-03-07"}}, "tmt_per_unit is required"},
      {{{"effective_from", "2025-02-30"}, {"tmt_per_unit", "20"}}, "effective_from must be a date (YYYY-MM-DD)"},
      {{{"effective_from", "07.03.2025"}, {"tmt_per_unit", "20"}}, "effective_from must be a date (YYYY-MM-DD)"},
      {{{"tmt_per_unit", "20"}}, "effective_from is required"},
      {{{"effective_from", "2025-03-07"}, {"tmt_per_unit", "20"}, {"currency", "U$D"}},
       "currency must be a code of 2 to 8 letters or digits"},
  };
  // Refusals here are read as 400 responses with a JSON detail, through a client that takes over
  // the admin's session cookies.
  TestClient api(*b.co.app, false);
  api.cookies = admin.cookies;
  for (const auto& c : cases) {
    auto r = api.post_form("/fx/save", c.fields);
    EXPECT_EQ(r.status, 400) << c.detail;
    EXPECT_EQ(r.json_body().value("detail", ""), c.detail);
  }
  // No case stored a row or wrote an audit entry.
  EXPECT_TRUE(fx_rows(b).empty());
  EXPECT_TRUE(b.audits("fx_save").empty());
}

TEST_F(FxRoutes, EnableTheSecondCurrency) {
  // The code is trimmed and upper-cased before it becomes both the setting and the currency of the
  // first rate row.
  auto r = admin.post_form("/fx/secondary/enable",
                           {{"code", " aed "}, {"tmt_per_unit", "0.27"}, {"effective_from", "2025-01-01"}});
  ASSERT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), "/fx");
  EXPECT_NE(next_page(admin, "/fx").find("Second currency added"), std::string::npos);
  EXPECT_EQ(b.setting("cur_secondary"), "AED");
  auto rows = fx_rows(b);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].effective_from, "2025-01-01");
  EXPECT_EQ(rows[0].currency, "AED");
  EXPECT_EQ(rows[0].source, "second currency");
  auto audit = b.audits("currency_secondary_on");
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0][0], "app_setting");
  // The audit is filed against app_setting, with notes of code, @ and rate.
  EXPECT_EQ(audit[0][2], "AED @ 0.27");
  Db d = b.db();
  EXPECT_DOUBLE_EQ(secondary_rate(d, "2025-01-01"), 0.27);
}

TEST_F(FxRoutes, EnableWithoutADateStartsTodayAndKeepsAnExistingSource) {
  const std::string today = today_date();
  // A rate for today already exists with a source, so enabling the same currency without a date
  // updates that row: the rate becomes 1.08 and the saved source is kept instead of the text
  // enabling writes on a new row.
  admin.post_form("/fx/save", {{"effective_from", today}, {"currency", "EUR"}, {"tmt_per_unit", "1"}, {"source", "bank"}});
  admin.post_form("/fx/secondary/enable", {{"code", "eur"}, {"tmt_per_unit", "1.08"}});
  auto rows = fx_rows(b);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].effective_from, today);
  EXPECT_DOUBLE_EQ(rows[0].rate, 1.08);
  EXPECT_EQ(rows[0].source, "bank");
}

TEST_F(FxRoutes, EnableRefusals) {
  // The company was set up in USD.
  struct Case {
    Fields fields;
  } flashed[] = {{{{"code", "usd"}, {"tmt_per_unit", "20"}}},
                 {{{"code", ""}, {"tmt_per_unit", "20"}}},
                 {{{"code", "EUR"}, {"tmt_per_unit", "0"}}},
                 {{{"code", "EUR"}, {"tmt_per_unit", "-1"}}},
                 {{{"code", "EUR"}, {"tmt_per_unit", "abc"}}},
                 {{{"code", "EUR"}}}};
  // Each of these refusals redirects back to /fx with a danger flash, and every case, including
  // missing and non-positive rates, shows the same message text.
  for (const auto& c : flashed) {
    auto r = admin.post_form("/fx/secondary/enable", c.fields);
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(r.location(), "/fx");
    std::string page = next_page(admin, "/fx");
    EXPECT_NE(page.find("text-bg-danger"), std::string::npos);
    EXPECT_NE(page.find("different from the primary currency"), std::string::npos);
  }
  TestClient api(*b.co.app, false);
  api.cookies = admin.cookies;
  // A malformed date is refused with a 400 and a JSON detail rather than a flash; month 13 does
  // not exist.
  auto r = api.post_form("/fx/secondary/enable", {{"code", "EUR"}, {"tmt_per_unit", "1.1"}, {"effective_from", "2025-13-01"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json_body().value("detail", ""), "effective_from must be a date (YYYY-MM-DD)");
  // After all refusals the setting is still empty and neither a rate row nor an audit row exists.
  EXPECT_EQ(b.setting("cur_secondary"), "");
  EXPECT_TRUE(fx_rows(b).empty());
  EXPECT_TRUE(b.audits("currency_secondary_on").empty());
}

TEST_F(FxRoutes, DisableKeepsTheRatesAndPostingsFallBackToOne) {
  // EUR is on at 0.9 from its start date, and the first posting of 90 is dated after it.
  admin.post_form("/fx/secondary/enable", {{"code", "EUR"}, {"tmt_per_unit", "0.9"}, {"effective_from", "2025-01-01"}});
  b.post({.dated_at = "2025-03-07", .source_table = "journal", .source_id = 1, .debit_coa = "1000",
          .credit_coa = "3000", .amount_tmt = 90, .memo = "JE"});
  // Disabling clears the setting but keeps the EUR rate row, and its audit notes are empty.
  auto r = admin.post_form("/fx/secondary/disable", {});
  EXPECT_EQ(r.status, 303);
  EXPECT_NE(next_page(admin, "/fx").find("Second currency removed"), std::string::npos);
  EXPECT_EQ(b.setting("cur_secondary"), "");
  EXPECT_EQ(fx_rows(b).size(), 1u);
  ASSERT_EQ(b.audits("currency_secondary_off").size(), 1u);
  EXPECT_EQ(b.audits("currency_secondary_off")[0][2], "");
  b.post({.dated_at = "2025-03-07", .source_table = "journal", .source_id = 2, .debit_coa = "1000",
          .credit_coa = "3000", .amount_tmt = 90, .memo = "JE"});
  auto rows = b.gl();
  // Two postings give four ledger rows; rows 0 and 2 belong to the first and second posting, and
  // the first was converted at the EUR rate: 90 / 0.9 = 100.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_DOUBLE_EQ(rows[0].debit_usd, 100);  // posted while EUR was on: kept as posted
  EXPECT_DOUBLE_EQ(rows[2].debit_usd, 90);   // posted after: twin equals the amount
}

// Same fixture as FxRoutes: fresh books and an admin in English.
class LockBooks : public FxRoutes {};

TEST_F(LockBooks, StoresAPastDateAndClearsIt) {
  // The latest date the route accepts, since today and later are refused.
  const std::string yesterday = add_days(today_date(), -1);
  auto r = admin.post_form("/settings/company/lock-books", {{"lock_date", " " + yesterday + " "}});
  ASSERT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), "/settings/company");
  EXPECT_EQ(b.setting("books_locked_before"), yesterday);

  r = admin.post_form("/settings/company/lock-books", {{"lock_date", "2025-3-1"}});
  ASSERT_EQ(r.status, 303);
  EXPECT_EQ(b.setting("books_locked_before"), "2025-03-01");

  // An empty date removes the setting; a post with no field at all is also accepted with a
  // redirect.
  r = admin.post_form("/settings/company/lock-books", {{"lock_date", ""}});
  ASSERT_EQ(r.status, 303);
  EXPECT_EQ(b.setting("books_locked_before"), "<absent>");
  r = admin.post_form("/settings/company/lock-books", {});
  ASSERT_EQ(r.status, 303);

  auto audit = b.audits("books_lock");
  // One audit row per post, the field-less post included; that last row's notes are not checked.
  ASSERT_EQ(audit.size(), 4u);
  EXPECT_EQ(audit[0][0], "app_setting");
  EXPECT_EQ(audit[0][1], "0");
  EXPECT_EQ(audit[0][2], yesterday);
  EXPECT_EQ(audit[1][2], "2025-03-01");
  EXPECT_EQ(audit[2][2], "unlocked");
  // The flash is in the request's language.
  admin.post_form("/settings/lang", {{"lang", "ru"}});
  admin.post_form("/settings/company/lock-books", {{"lock_date", "2025-03-01"}});
  EXPECT_NE(next_page(admin).find("Настройки сохранены"), std::string::npos);
}

TEST_F(LockBooks, RefusesTodayTheFutureAndNonDates) {
  const std::string today = today_date();
  // A lock already in place, so the test can show that every refusal leaves it as it was.
  b.set("books_locked_before", "2020-01-31");
  struct Case {
    std::string date;
    const char* detail;
  } cases[] = {{today, "the lock must be a PAST date — today stays open"},
               {add_days(today, 1), "the lock must be a PAST date — today stays open"},
               {"2025-02-30", "lock date must be YYYY-MM-DD"},
               {"31.03.2025", "lock date must be YYYY-MM-DD"},
               {"yesterday", "lock date must be YYYY-MM-DD"}};
  // Today is refused like tomorrow, and an impossible day gets the same format message as words or
  // dotted dates.
  TestClient api(*b.co.app, false);
  api.cookies = admin.cookies;
  for (const auto& c : cases) {
    auto r = api.post_form("/settings/company/lock-books", {{"lock_date", c.date}});
    EXPECT_EQ(r.status, 400) << c.date;
    EXPECT_EQ(r.json_body().value("detail", ""), c.detail) << c.date;
  }
  EXPECT_EQ(b.setting("books_locked_before"), "2020-01-31");
  EXPECT_TRUE(b.audits("books_lock").empty());
}

// The currency globals, rendered through a page that names them all.
class CurrencyGlobals : public ::testing::Test {
 protected:
  TempDir tpl;
  // Writes a one-line template naming every currency global, then renders it for a bare GET
  // against the given app, so the output shows each global's value for that app's company.
  std::string render(App& app) {
    std::filesystem::create_directories(tpl.path() / "partials");
    {
      // The inner scope closes the stream, flushing the template to disk before Templates reads
      // the directory.
      std::ofstream f(tpl.path() / "g.html");
      // Seven fields split by |: primary code, second code, labels of USD, of TMT and of a
      // variable, the current rate and current_fx_usd.
      f << "{{cur_primary}}|{{cur_secondary}}|{{#cur_label}}USD{{/cur_label}}|{{#cur_label}}TMT{{/cur_label}}|"
           "{{#cur_label}}{{display_ccy}}{{/cur_label}}|{{fx_now}}|{{current_fx_usd}}";
    }
    Templates t(tpl.path());
    register_currency_globals(t);
    // display_ccy yields USD, so the fifth field shows a label computed from a variable holding
    // the same text as the third.
    t.add_value("display_ccy", [](Context&) { return json("USD"); });
    Request req;
    req.method = "GET";
    req.path = "/x";
    Context ctx(app, req);
    return t.render("g.html", json::object(), ctx);
  }
};

TEST_F(CurrencyGlobals, CodesLabelsAndTodaysRate) {
  Books b;
  // Fresh books have primary TMT and no second currency: every label reads TMT and both rates read
  // 1.0.
  EXPECT_EQ(render(*b.co.app), "TMT||TMT|TMT|TMT|1.0|1.0");
  b.currencies("RUB", "AED");
  b.rate("2025-01-01", "AED", 25);
  // With RUB and AED the USD label becomes the second code and the TMT label the primary, and the
  // AED rate of 25 is today's rate.
  EXPECT_EQ(render(*b.co.app), "RUB|AED|AED|RUB|AED|25.0|25.0");
  b.currencies("RUB", "rub");
  // A second code equal to the primary apart from case counts as none, so labels fall back to the
  // primary and the rate to 1.0.
  EXPECT_EQ(render(*b.co.app), "RUB||RUB|RUB|RUB|1.0|1.0");
}

TEST_F(CurrencyGlobals, FallBackWhenNoCompanyIsReachable) {
  TempDir data;
  // A cloud app with no company behind the request renders the fallback values USD and 20.0.
  auto app = build_app(make_config(data.path(), /*cloud=*/true));
  EXPECT_EQ(render(*app), "USD||USD|USD|USD|20.0|20.0");
}

}  // namespace
}  // namespace qb::test
