// Money accounts: the page, saving, the guards on deactivating and re-kinding, adjustments, the
// cash page, and who may use them.
#include "money_fixture.h"

namespace qb::test {
namespace {

// The <select name="..."> element of a page, for checking which options it offers.
std::string select_of(const std::string& body, const std::string& name, std::size_t from = 0) {
  // Finds the name attribute at or after from and cuts up to the next closing select tag, so the
  // result holds only that select's options. It returns an empty string when no such name exists,
  // which lets callers assert that the select was found before checking what it lacks.
  auto at = body.find("name=\"" + name + "\"", from);
  if (at == std::string::npos) return "";
  return body.substr(at, body.find("</select>", at) - at);
}

using AccountsTest = MoneyTest;

// The fixture's cash, bank and card accounts must appear sorted by kind (bank, card, cash) and
// then by code within a kind. A second cash account, SAFE, is added so the code order inside one
// kind shows: CASH comes before SAFE.
TEST_F(AccountsTest, PageListsEveryAccountWithItsBalanceByKindThenCode) {
  const int64_t safe = account("SAFE", "Back-office safe", "cash");
  fund(cash, 120.5);
  fund(safe, 1000);
  admin.post_form("/accounts/save", {{"id", std::to_string(safe)}, {"code", "SAFE"}, {"name", "Back-office safe"},
                                     {"kind", "cash"}, {"active", "on"}});
  // An inactive account (emptied first) stays listed.
  admin.post_form("/accounts/" + std::to_string(safe) + "/adjust", {{"amount_tmt", "1000"}, {"direction", "out"}});
  // 303 is the redirect a successful save returns. A refused save would leave SAFE active and
  // break the badge check at the end.
  ASSERT_EQ(admin.post_form("/accounts/save", {{"id", std::to_string(safe)}, {"code", "SAFE"},
                                               {"name", "Back-office safe"}, {"kind", "cash"}, {"active", "0"}})
                .status,
            303);

  auto r = admin.get("/accounts");
  ASSERT_EQ(r.status, 200);
  // A missing marker gives npos, the largest size_t. The ASSERT_NE on cash therefore anchors the
  // chain: card has to come before a found cash, and bank before card.
  const auto at = [&](const std::string& s) { return r.body.find(s); };
  ASSERT_NE(at("id=\"acc-" + std::to_string(cash) + "\""), std::string::npos);
  EXPECT_LT(at("id=\"acc-" + std::to_string(bank) + "\""), at("id=\"acc-" + std::to_string(card) + "\""));  // bank < card
  EXPECT_LT(at("id=\"acc-" + std::to_string(card) + "\""), at("id=\"acc-" + std::to_string(cash) + "\""));  // card < cash
  EXPECT_LT(at("id=\"acc-" + std::to_string(cash) + "\""), at("id=\"acc-" + std::to_string(safe) + "\""));  // CASH < SAFE
  // A balance of 120.5 is printed with two decimals, as 120.50.
  EXPECT_NE(at("data-balance>120.50<"), std::string::npos);
  // The Inactive badge directly follows the account's name, so a deactivated account stays on the
  // page and is marked as such.
  EXPECT_NE(at("Back-office safe <span class=\"badge text-bg-light border\">Inactive"), std::string::npos);
}

TEST_F(AccountsTest, AdjustmentOffersOnlyIncomeExpenseAndEquityCodesOutsideTheControlSet) {
  // The row is written straight into coa so that a retired expense code (active 0) exists and can
  // be shown to be left out.
  Db d = db();
  d.exec("INSERT INTO coa(code, name, type, active) VALUES('6950', 'Old fees', 'Expense', 0)");
  auto body = admin.get("/accounts").body;
  const std::string offered = select_of(body, "contra_coa");
  // Without this check an empty result would pass every EXPECT_EQ in the exclusion loop, because
  // find on an empty string returns npos.
  ASSERT_FALSE(offered.empty());
  for (const char* code : {"9999", "3100", "4000", "4500", "6200", "6900", "7000"})
    EXPECT_NE(offered.find("value=\"" + std::string(code) + "\""), std::string::npos) << code;
  for (const char* code : {"1000", "1100", "1200", "1250", "1300", "2000", "2100", "3000", "5000", "5100", "5200",
                           "6100", "6150", "6950"})
    EXPECT_EQ(offered.find("value=\"" + std::string(code) + "\""), std::string::npos) << code;
  // 9999 comes preselected. It is the contra that adjustments use when no contra_coa is sent, as
  // the AdjustingIn test shows.
  EXPECT_NE(offered.find("value=\"9999\" selected"), std::string::npos);
}

TEST_F(AccountsTest, SaveCreatesAndUpdatesWithTrimmedFields) {
  // The code and name are trimmed and the kind "Cash" is lowercased. On create the currency
  // defaults to TMT and active defaults to 1 when the field is missing.
  auto r = admin.post_form("/accounts/save", {{"code", "  TILL-2 "}, {"name", " Second till "}, {"kind", "Cash"}});
  ASSERT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), "/accounts");
  // The "Account saved" flash shows on the page the redirect leads to.
  EXPECT_NE(next_page(admin, "/accounts").find("Account saved"), std::string::npos);
  const int64_t id = last_id("account");
  // SQLite's || joins the columns into one string, so a single comparison checks every field.
  EXPECT_EQ(text("SELECT code || '|' || name || '|' || kind || '|' || currency || '|' || active FROM account "
                 "WHERE id = " + std::to_string(id)),
            "TILL-2|Second till|cash|TMT|1");
  // The update changes every field. The currency "usd" is uppercased to USD, and active "0" turns
  // the account off because it has no balance.
  ASSERT_EQ(admin.post_form("/accounts/save", {{"id", std::to_string(id)}, {"code", "POS-2"}, {"name", "Terminal"},
                                              {"kind", "card"}, {"currency", "usd"}, {"active", "0"}})
                .status,
            303);
  EXPECT_EQ(text("SELECT code || '|' || name || '|' || kind || '|' || currency || '|' || active FROM account "
                 "WHERE id = " + std::to_string(id)),
            "POS-2|Terminal|card|USD|0");
  auto audit = audits("account_save");
  ASSERT_EQ(audit.size(), 2u);
  // Each audit row holds the acting user's id, the table, the row id and the code as it was at
  // that save, so the first row keeps TILL-2 after the rename.
  EXPECT_EQ(audit[0], (std::vector<std::string>{std::to_string(co.user_id("admin")), "account", std::to_string(id),
                                                "TILL-2"}));
  EXPECT_EQ(audit[1][3], "POS-2");
}

TEST_F(AccountsTest, ActiveCountsOnlyTheYesWords) {
  struct Case {
    std::optional<std::string> value;
    int active;
  } cases[] = {{std::nullopt, 1}, {"on", 1}, {"1", 1}, {"true", 1}, {"y", 1},
               {"off", 0},        {"0", 0},  {"", 0},  {"no", 0}};
  int n = 0;
  for (const auto& c : cases) {
    // Each case uses a fresh code (A1, A2, …) so that every save creates its own account. A
    // repeated code would be refused as a duplicate.
    Fields f = {{"code", "A" + std::to_string(++n)}, {"name", "Acc"}};
    if (c.value) f.emplace_back("active", *c.value);
    ASSERT_EQ(admin.post_form("/accounts/save", f).status, 303);
    EXPECT_EQ(text("SELECT active FROM account WHERE code = 'A" + std::to_string(n) + "'"), std::to_string(c.active))
        << (c.value ? *c.value : "<missing>");
  }
}

TEST_F(AccountsTest, SaveRefusesBadInput) {
  struct Case {
    Fields fields;
    int status;
    std::string detail;
  } cases[] = {
      {{{"code", "  "}, {"name", "X"}}, 400, "code is required"},
      {{{"name", "X"}}, 400, "code is required"},
      {{{"code", "X"}, {"name", ""}}, 400, "name is required"},
      {{{"code", "X"}, {"name", "X"}, {"kind", "safe"}}, 400, "kind must be cash, bank or card"},
      {{{"code", "BANK"}, {"name", "Another bank"}, {"kind", "bank"}}, 400, "account code BANK is already used by Bank"},
      {{{"id", std::to_string(cash)}, {"code", "BANK"}, {"name", "Cash"}}, 400,
       "account code BANK is already used by Bank"},
      {{{"id", "999"}, {"code", "X"}, {"name", "X"}}, 404, "Account not found"},
      {{{"id", "x1"}, {"code", "X"}, {"name", "X"}}, 400, "id must be a positive whole number"},
  };
  const int64_t before = count("account");
  for (const auto& c : cases) {
    auto r = refuse("/accounts/save", c.fields);
    EXPECT_EQ(r.status, c.status) << c.detail;
    EXPECT_EQ(r.detail, c.detail);
  }
  // No refused case may create a row. The cash account keeps its code even though one case tried
  // to rename it to BANK.
  EXPECT_EQ(count("account"), before);
  EXPECT_EQ(text("SELECT code FROM account WHERE id = " + std::to_string(cash)), "CASH");
}

// Deactivating an account with money in it would make the money vanish from every list.
TEST_F(AccountsTest, AnAccountHoldingMoneyCannotBeDeactivated) {
  fund(cash, 100);
  const Fields off = {{"id", std::to_string(cash)}, {"code", "CASH"}, {"name", "Cash"}, {"kind", "cash"}, {"active", "0"}};
  auto r = refuse("/accounts/save", off);
  EXPECT_EQ(r.status, 400);
  // The message shows the balance with two decimals and the currency: a fund of 100 reads as
  // 100.00 TMT.
  EXPECT_EQ(r.detail, "Cannot deactivate Cash (CASH) — its balance is 100.00 TMT. Move the money to another account first.");
  EXPECT_EQ(text("SELECT active FROM account WHERE id = " + std::to_string(cash)), "1");

  // A negative balance is money too.
  admin.post_form("/accounts/" + std::to_string(cash) + "/adjust", {{"amount_tmt", "100"}, {"direction", "out"}});
  // A 0.02 outflow from bank, with a balanced pair of ledger rows (9999 debit, 1100 credit), is
  // inserted directly. This drives bank to -0.02, which the adjust route would refuse as an
  // overdraw.
  Db d = db();
  d.exec("INSERT INTO cash_move(account_id, direction, amount_tmt, source_table, source_id, dated_at) VALUES(" +
         std::to_string(bank) + ", 'out', 0.02, 'adjustment', 0, '2025-03-01')");
  d.exec("INSERT INTO gl_entry(dated_at, coa_code, debit_tmt, credit_tmt, debit_usd, credit_usd, source_table, "
         "source_id) VALUES('2025-03-01', '9999', 0.02, 0, 0.001, 0, 'adjustment', 0), "
         "('2025-03-01', '1100', 0, 0.02, 0, 0.001, 'adjustment', 0)");
  auto bank_off = refuse("/accounts/save", {{"id", std::to_string(bank)}, {"code", "BANK"}, {"name", "Bank"},
                                            {"kind", "bank"}, {"active", "0"}});
  EXPECT_EQ(bank_off.status, 400);
  // At -0.02 the balance is past the one-cent tolerance, so a negative balance blocks deactivation
  // just as a positive one does.
  EXPECT_EQ(bank_off.detail,
            "Cannot deactivate Bank (BANK) — its balance is -0.02 TMT. Move the money to another account first.");

  // Emptied (within a cent), it may go; reactivating is always allowed.
  EXPECT_EQ(admin.post_form("/accounts/save", off).status, 303);
  EXPECT_EQ(text("SELECT active FROM account WHERE id = " + std::to_string(cash)), "0");
  // Once inactive, the account no longer appears as a filter link on the cash page.
  EXPECT_EQ(admin.get("/cash").body.find("href=\"/cash?account_id=" + std::to_string(cash) + "\""), std::string::npos);
  auto on = off;
  // The last field of off is active, so back() switches only that field, to "on".
  on.back().second = "on";
  EXPECT_EQ(admin.post_form("/accounts/save", on).status, 303);
  EXPECT_EQ(text("SELECT active FROM account WHERE id = " + std::to_string(cash)), "1");
}

// The ledger keeps an account's past under its kind's code; moving it between 1000 and 1100
// would leave the movements and the ledger disagreeing.
TEST_F(AccountsTest, AnAccountWithMovementsKeepsItsCashCode) {
  // Cash and card get movements; fresh has none, so it is the only account free to change its code
  // through a change of kind.
  fund(cash, 50);
  fund(card, 30);
  const int64_t fresh = account("NEW", "New till", "cash");
  struct Case {
    int64_t id;
    std::string code, kind;
    int status;
    std::string detail;
  } cases[] = {
      {cash, "CASH", "bank", 400,
       "Cannot change Cash (CASH) from cash to bank: it has money movements kept under 1000. Open a new account "
       "for the new kind instead."},
      {card, "CARD", "cash", 400,
       "Cannot change Card terminal (CARD) from card to cash: it has money movements kept under 1100. Open a new "
       "account for the new kind instead."},
      {card, "CARD", "bank", 303, ""},  // same code: allowed
      {fresh, "NEW", "card", 303, ""},  // no movements: allowed
  };
  for (const auto& c : cases) {
    auto r = refuse("/accounts/save", {{"id", std::to_string(c.id)}, {"code", c.code}, {"name", "N"}, {"kind", c.kind}});
    EXPECT_EQ(r.status, c.status) << c.code << " -> " << c.kind;
    EXPECT_EQ(r.detail, c.detail);
  }
  // The refused change leaves cash as cash. The allowed changes did take effect.
  EXPECT_EQ(text("SELECT kind FROM account WHERE id = " + std::to_string(cash)), "cash");
  EXPECT_EQ(text("SELECT kind FROM account WHERE id = " + std::to_string(card)), "bank");
  EXPECT_EQ(text("SELECT kind FROM account WHERE id = " + std::to_string(fresh)), "card");
  // The page does not offer the refused kinds either.
  auto body = admin.get("/accounts").body;
  // The search starts at the cash account's own detail block, so select_of picks that account's
  // kind select and not the first one on the page.
  const std::string cash_kinds = select_of(body, "kind", body.find("id=\"acc-more-" + std::to_string(cash) + "\""));
  // Bank is listed but disabled for the cash account, because it would move the account from 1000
  // to 1100. The current kind stays selected.
  EXPECT_NE(cash_kinds.find("value=\"bank\" disabled"), std::string::npos);
  EXPECT_NE(cash_kinds.find("value=\"cash\" selected>"), std::string::npos);
}

TEST_F(AccountsTest, AdjustingInPostsOneJournalEntryAgainstTheDefaultContra) {
  auto r = admin.post_form("/accounts/" + std::to_string(cash) + "/adjust",
                           {{"amount_tmt", "100"}, {"direction", "in"}, {"dated_at", "2025-03-20"}});
  ASSERT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), "/accounts");
  EXPECT_NE(next_page(admin, "/accounts").find("Account adjusted"), std::string::npos);
  const int64_t je = last_id("journal_entry");
  // The doc number is built from the entry date and a daily sequence: 2025-03-20 gives
  // JE-20250320-0001. Without a reason, the memo becomes "Manual in adjustment".
  EXPECT_EQ(text("SELECT doc_no || '|' || doc_date || '|' || memo || '|' || status FROM journal_entry"),
            "JE-20250320-0001|2025-03-20|Manual in adjustment|posted");
  // Money coming in debits the cash code 1000 and credits the default contra 9999, with one pair
  // of 100. The note is the doc number followed by the memo.
  EXPECT_EQ(pairs("journal", je), (std::vector<Pair>{{"1000", "9999", 100, "JE-20250320-0001 Manual in adjustment"}}));
  auto m = moves("journal", je);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].account_id, cash);
  EXPECT_EQ(m[0].direction, "in");
  EXPECT_DOUBLE_EQ(m[0].amount, 100);
  EXPECT_EQ(m[0].notes, "JE-20250320-0001 Manual in adjustment");
  // The twin is at the rate of the entry's date (25 from the 15th).
  EXPECT_EQ(text("SELECT debit_usd FROM gl_entry WHERE coa_code = '1000'"), "4.0");
  EXPECT_DOUBLE_EQ(balance(cash), 100);
}

TEST_F(AccountsTest, AdjustingOutUsesTheReasonAndTheAccountsCashCode) {
  fund(bank, 500);
  // The contra " 6800 " and the reason are trimmed before use. A bank account is credited on 1100.
  auto r = admin.post_form("/accounts/" + std::to_string(bank) + "/adjust",
                           {{"amount_tmt", "12.5"}, {"direction", "out"}, {"contra_coa", " 6800 "},
                            {"reason", "  Bank fee March  "}, {"dated_at", "2025-03-31"}});
  ASSERT_EQ(r.status, 303);
  const int64_t je = last_id("journal_entry");
  // Money going out reverses the sides: the contra 6800 is debited and 1100 credited. The reason,
  // once trimmed, replaces the default memo.
  EXPECT_EQ(pairs("journal", je), (std::vector<Pair>{{"6800", "1100", 12.5, "JE-20250331-0001 Bank fee March"}}));
  auto m = moves("journal", je);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].direction, "out");
  // 500 - 12.5 = 487.5.
  EXPECT_DOUBLE_EQ(balance(bank), 487.5);
}

TEST_F(AccountsTest, AdjustRefusals) {
  fund(cash, 100);
  const int64_t idle = account("IDLE", "Idle till", "cash");
  // The idle till has no money, so it can be deactivated. That is what makes the inactive-account
  // case below possible.
  admin.post_form("/accounts/save", {{"id", std::to_string(idle)}, {"code", "IDLE"}, {"name", "Idle till"},
                                     {"kind", "cash"}, {"active", "0"}});
  // Closing the books through 2025-02-28 makes any adjustment dated on or before that day fail
  // with 422.
  lock_books("2025-02-28");
  const std::string till = "/accounts/" + std::to_string(cash) + "/adjust";
  const std::string contra_refused =
      " can't be the other side of an adjustment — pick an active income, expense or equity account";
  struct Case {
    std::string path;
    Fields fields;
    int status;
    std::string detail;
  } cases[] = {
      {till, {{"amount_tmt", "0"}, {"direction", "in"}}, 400, "amount must be positive"},
      {till, {{"amount_tmt", "-5"}, {"direction", "in"}}, 400, "amount must be positive"},
      {till, {{"amount_tmt", "ten"}, {"direction", "in"}}, 400, "amount_tmt must be a number"},
      {till, {{"amount_tmt", "nan"}, {"direction", "in"}}, 400, "amount_tmt must be a number"},
      {till, {{"amount_tmt", "5"}, {"direction", "sideways"}}, 400, "direction must be in or out"},
      {till, {{"amount_tmt", "5"}, {"direction", "in"}, {"dated_at", "2025-02-30"}}, 400,
       "dated_at must be a date (YYYY-MM-DD)"},
      {"/accounts/999/adjust", {{"amount_tmt", "5"}, {"direction", "in"}}, 404, "Account not found"},
      {till, {{"amount_tmt", "5"}, {"direction", "in"}, {"contra_coa", "1200"}}, 422, "account 1200" + contra_refused},
      {till, {{"amount_tmt", "5"}, {"direction", "in"}, {"contra_coa", "2100"}}, 422, "account 2100" + contra_refused},
      {till, {{"amount_tmt", "5"}, {"direction", "in"}, {"contra_coa", "3000"}}, 422, "account 3000" + contra_refused},
      {till, {{"amount_tmt", "5"}, {"direction", "in"}, {"contra_coa", "1100"}}, 422, "account 1100" + contra_refused},
      {till, {{"amount_tmt", "5"}, {"direction", "in"}, {"contra_coa", "1000"}}, 422, "account 1000" + contra_refused},
      {till, {{"amount_tmt", "5"}, {"direction", "out"}, {"contra_coa", "6100"}}, 422, "account 6100" + contra_refused},
      {till, {{"amount_tmt", "5"}, {"direction", "out"}, {"contra_coa", "1250"}}, 422, "account 1250" + contra_refused},
      {till, {{"amount_tmt", "5"}, {"direction", "in"}, {"contra_coa", "7777"}}, 422, "account 7777" + contra_refused},
      {till, {{"amount_tmt", "150"}, {"direction", "out"}}, 400,
       "Cannot pay 150.00 TMT from Cash (CASH) — current balance is only 100.00 TMT. Receive money first or pick "
       "another account."},
      {till, {{"amount_tmt", "5"}, {"direction", "in"}, {"dated_at", "2025-02-28"}}, 422,
       "Books are closed through 2025-02-28 — documents dated on or before that day can no longer be added or "
       "changed. An admin can move the lock date in Settings → Company."},
      {"/accounts/" + std::to_string(idle) + "/adjust", {{"amount_tmt", "5"}, {"direction", "in"}}, 422,
       "money account Idle till (IDLE) is inactive — reactivate it before moving money through it"},
  };
  // The counts are taken before the loop so the checks after it can show that no refused request
  // wrote a journal entry, a movement or a ledger row.
  const int64_t entries = count("journal_entry"), moves_before = count("cash_move"), rows = count("gl_entry");
  for (const auto& c : cases) {
    auto r = refuse(c.path, c.fields);
    EXPECT_EQ(r.status, c.status) << c.detail;
    EXPECT_EQ(r.detail, c.detail);
  }
  EXPECT_EQ(count("journal_entry"), entries);
  EXPECT_EQ(count("cash_move"), moves_before);
  EXPECT_EQ(count("gl_entry"), rows);
  // The number of journal.created events still equals the number of entries taken before the loop,
  // so no refused request sent such an event.
  EXPECT_EQ(count("api_event", "event = 'journal.created'"), entries);
}

TEST_F(AccountsTest, CashPageFiltersMovements) {
  // These funding entries show up in the list with the memo "Manual in adjustment". The dates
  // 03-01, 03-05, 03-09 and 03-10 set the newest-first order.
  fund(cash, 100, "2025-03-01");
  fund(bank, 40, "2025-03-05");
  admin.post_form("/accounts/" + std::to_string(cash) + "/adjust",
                  {{"amount_tmt", "7"}, {"direction", "out"}, {"contra_coa", "6600"}, {"reason", "Kagyz we ruçka"},
                   {"dated_at", "2025-03-09"}});
  admin.post_form("/accounts/" + std::to_string(bank) + "/adjust",
                  {{"amount_tmt", "3"}, {"direction", "out"}, {"contra_coa", "6800"}, {"reason", "ÝAZGY tölegi"},
                   {"dated_at", "2025-03-10"}});
  struct Case {
    std::string query;
    std::vector<std::string> notes;  // newest first
  } cases[] = {
      {"", {"ÝAZGY tölegi", "Kagyz we ruçka", "Manual in adjustment", "Manual in adjustment"}},
      {"?account_id=" + std::to_string(bank), {"ÝAZGY tölegi", "Manual in adjustment"}},
      {"?account_id=abc", {"ÝAZGY tölegi", "Kagyz we ruçka", "Manual in adjustment", "Manual in adjustment"}},
      {"?direction=out", {"ÝAZGY tölegi", "Kagyz we ruçka"}},
      {"?direction=sideways", {"ÝAZGY tölegi", "Kagyz we ruçka", "Manual in adjustment", "Manual in adjustment"}},
      {"?start=2025-03-05&end=2025-03-09", {"Kagyz we ruçka", "Manual in adjustment"}},
      {"?q=%C3%BDazgy", {"ÝAZGY tölegi"}},  // "ýazgy": folded beyond ASCII
      {"?q=bank", {"ÝAZGY tölegi", "Manual in adjustment"}},  // the account's name
      {"?q=JOURNAL", {"ÝAZGY tölegi", "Kagyz we ruçka", "Manual in adjustment", "Manual in adjustment"}},
      {"?q=nothing-like-it", {}},
  };
  for (const auto& c : cases) {
    auto r = admin.get("/cash" + c.query);
    ASSERT_EQ(r.status, 200) << c.query;
    // The scan starts at the movements table so that small cells elsewhere on the page are not
    // counted.
    const std::string table = r.body.substr(r.body.find("id=\"cash-moves\""));
    std::vector<std::string> seen;
    for (std::size_t at = 0; (at = table.find("<td class=\"small\">", at)) != std::string::npos;) {
      // 18 is the length of the opening tag <td class="small">.
      at += 18;
      std::string cell = table.substr(at, table.find("</td>", at) - at);
      // Only cells starting with "JE-" hold notes. The doc number and the space after it are
      // dropped, leaving the memo text that is compared.
      if (cell.rfind("JE-", 0) == 0) seen.push_back(cell.substr(cell.find(' ') + 1));
    }
    EXPECT_EQ(seen, c.notes) << c.query;
  }
  // A start date that cannot be read is refused with 400, unlike an unreadable account_id or
  // direction, which are ignored.
  EXPECT_EQ(refuse_get("/cash?start=March").status, 400);
}

TEST_F(AccountsTest, OnlyManagementMayUseThem) {
  co.add_user(admin, "mgr", "manager");
  co.add_user(admin, "kassa", "cashier");
  co.add_user(admin, "view", "viewer");
  // This user is a manager created with the extra {"sales"} argument, yet it is refused below like
  // the cashier and the viewer.
  co.add_user(admin, "seller", "manager", {"sales"});
  TestClient mgr = co.sign_in("mgr"), kassa = co.sign_in("kassa"), view = co.sign_in("view");
  TestClient seller = co.sign_in("seller");
  const Fields adjust = {{"amount_tmt", "5"}, {"direction", "in"}};
  const std::string adjust_path = "/accounts/" + std::to_string(cash) + "/adjust";
  EXPECT_EQ(mgr.get("/accounts").status, 200);
  EXPECT_EQ(mgr.get("/cash").status, 200);
  EXPECT_EQ(mgr.post_form(adjust_path, adjust).status, 303);
  EXPECT_EQ(mgr.post_form("/accounts/save", {{"code", "M1"}, {"name", "Mgr till"}}).status, 303);
  for (TestClient* c : {&kassa, &view, &seller}) {
    EXPECT_EQ(c->get("/accounts").status, 403);
    EXPECT_EQ(c->get("/cash").status, 403);
    EXPECT_EQ(c->post_form(adjust_path, adjust).status, 403);
    EXPECT_EQ(c->post_form("/accounts/save", {{"code", "X1"}, {"name", "X"}}).status, 403);
  }
  // A client that has not signed in gets a 303 redirect, not the page.
  EXPECT_EQ(TestClient(*co.app).get("/accounts").status, 303);
  EXPECT_EQ(count("account", "code = 'X1'"), 0);
  // Only the manager's adjustment of 5 went through; every refused post left the balance alone.
  EXPECT_DOUBLE_EQ(balance(cash), 5);
}

}  // namespace
}  // namespace qb::test
