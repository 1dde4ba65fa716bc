// Refused money forms as a person meets them: the reason in the reader's language above the form,
// everything typed still there, nothing stored; programs get the English detail plus the reader's text.
#include "money_fixture.h"

namespace qb::test {
namespace {

class MoneyFormsTest : public MoneyTest {
 protected:
  // Switches the admin's language through the settings form; each later refusal in the test is
  // expected in that language.
  void speak(const std::string& lang) { admin.post_form("/settings/lang", {{"lang", lang}}); }
  // A plain substring search over the whole page, markup included, so the checks can look for
  // fragments such as value="INV-77" inside input tags.
  static bool has(const std::string& body, const std::string& part) { return body.find(part) != std::string::npos; }
};

TEST_F(MoneyFormsTest, OverdrawnPaymentSaysWhyInTheReadersLanguageAndKeepsTheForm) {
  struct Case {
    std::string lang, reason;
  };
  const int64_t supplier = party("S-0001", "S", "Nur Söwda");
  // The cash account gets only 100, so the 500 payment below must be refused as an overdraw.
  fund(cash, 100, "2025-03-01");
  // All three languages run against the same books; the payment count at the end proves that none
  // of the three refusals stored anything.
  for (const Case& c : std::vector<Case>{
           {"tk", "500.00 TMT töläp bolmaýar — häzirki galyndy bary-ýogy 100.00 TMT"},
           {"ru", "Нельзя заплатить 500.00 TMT со счёта"},
           {"en", "Cannot pay 500.00 TMT from"},
       }) {
    SCOPED_TRACE(c.lang);
    speak(c.lang);
    // The extra ref and notes fields check that optional inputs are also sent back, not only the
    // required ones.
    auto r = save_payment("out", supplier, 500, "2025-03-05", cash, {{"ref", "INV-77"}, {"notes", "March goods"}});
    EXPECT_EQ(r.status, 400);
    // On failure, the first 400 characters of the page are printed to show what came back instead
    // of the error box.
    EXPECT_TRUE(has(r.body, "id=\"form-error\"")) << r.body.substr(0, 400);
    EXPECT_TRUE(has(r.body, c.reason));
    EXPECT_TRUE(has(r.body, "value=\"INV-77\""));
    EXPECT_TRUE(has(r.body, "March goods"));
    // Only the prefix is checked, so any echo of the amount that starts with 500 passes.
    EXPECT_TRUE(has(r.body, "value=\"500"));
    // The chosen supplier must still be the selected option, so the person does not have to pick
    // it again.
    EXPECT_TRUE(has(r.body, "value=\"" + std::to_string(supplier) + "\" selected"));
  }
  EXPECT_EQ(count("payment"), 0);
}

TEST_F(MoneyFormsTest, UnbalancedJournalKeepsEveryLine) {
  speak("tk");
  // The lines are debit 10 against credit 7; each line's four fields repeat under the same names
  // and are matched by position.
  auto r = admin.post_form("/journal/save", {{"doc_date", "2025-03-10"},
                                             {"memo", "Kira"},
                                             {"coa_code", "6200"}, {"account_id", ""}, {"debit", "10"}, {"credit", ""},
                                             {"coa_code", "9999"}, {"account_id", ""}, {"debit", ""}, {"credit", "7"}});
  EXPECT_EQ(r.status, 422);
  // The totals come back with two decimals even though they were typed as 10 and 7.
  EXPECT_TRUE(has(r.body, "Žurnal ýazgysy deňleşmeýär: debetler 10.00, kreditler 7.00"));
  EXPECT_TRUE(has(r.body, "value=\"Kira\""));
  // The amounts are echoed as typed (10, not 10.00), which is what the inputs held.
  EXPECT_TRUE(has(r.body, "value=\"10\""));
  EXPECT_TRUE(has(r.body, "value=\"7\""));
  EXPECT_TRUE(has(r.body, "value=\"2025-03-10\""));
  EXPECT_EQ(count("journal_entry"), 0);
}

TEST_F(MoneyFormsTest, LockedPeriodIsExplainedOnTheForm) {
  // The lock runs through 2025-03-31, so the 2025-03-10 entry falls inside it even though it
  // balances.
  lock_books("2025-03-31");
  speak("ru");
  auto r = admin.post_form("/journal/save", {{"doc_date", "2025-03-10"},
                                             {"memo", "Аренда"},
                                             {"coa_code", "6200"}, {"debit", "10"}, {"credit", ""},
                                             {"coa_code", "9999"}, {"debit", ""}, {"credit", "10"}});
  EXPECT_EQ(r.status, 422);
  EXPECT_TRUE(has(r.body, "Учёт закрыт по 2025-03-31 включительно"));
  EXPECT_TRUE(has(r.body, "value=\"Аренда\""));
  EXPECT_EQ(count("journal_entry"), 0);
}

TEST_F(MoneyFormsTest, TakenAccountCodeKeepsTheNewAccountTyped) {
  speak("tk");
  // CASH is the code of the fixture's own cash account, so a second account with that code is
  // refused.
  auto r = admin.post_form("/accounts/save", {{"id", ""}, {"code", "CASH"}, {"name", "Ikinji kassa"}, {"kind", "cash"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_TRUE(has(r.body, "CASH hasap kody eýýäm"));
  EXPECT_TRUE(has(r.body, "value=\"Ikinji kassa\""));
  EXPECT_EQ(count("account", "name = 'Ikinji kassa'"), 0);
}

TEST_F(MoneyFormsTest, ProgramsGetTheEnglishDetailAndTheReadersMessage) {
  const int64_t supplier = party("S-0001", "S", "Nur Söwda");
  speak("tk");
  // With browser off, the client asks as a program and gets JSON back. It is switched back before
  // any assertion, so the following requests go out as a browser again.
  admin.browser = false;
  // Nothing was put into cash in this test, and the expected refusal is the overdraw one.
  auto r = admin.post_form("/payments/save", {{"direction", "out"},
                                              {"party_id", std::to_string(supplier)},
                                              {"account_id", std::to_string(cash)},
                                              {"amount_tmt", "25"},
                                              {"doc_date", "2025-03-05"}});
  admin.browser = true;
  ASSERT_EQ(r.status, 400);
  const json body = r.json_body();
  // rfind with position 0 is a starts-with check: the English detail must begin with the text; the
  // account name and balance follow.
  EXPECT_EQ(body.value("detail", "").rfind("Cannot pay 25.00 TMT from ", 0), 0u) << body.dump();
  EXPECT_TRUE(has(body.value("message", ""), "hasabyndan 25.00 TMT töläp bolmaýar")) << body.dump();
  // A refusal without a translation has no message: the detail is all there is.
  admin.browser = false;
  // "sideways" is not a direction the server takes; this refusal has no Turkmen text, so the reply
  // must carry no message key at all.
  auto plain = admin.post_form("/payments/save", {{"direction", "sideways"}});
  admin.browser = true;
  EXPECT_EQ(plain.status, 400);
  EXPECT_FALSE(plain.json_body().contains("message"));
}

}  // namespace
}  // namespace qb::test
