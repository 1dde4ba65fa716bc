// Pages name the documents behind rows of the books in the reader's language and link to them:
// the references themselves, the cash page, the payment page (kind, settled documents, audit
// trail) and the party page; and payment forms take the method of the account they move money
// through.
#include "ledger/documents.h"
#include "ledger/ledger.h"
#include "money_fixture.h"
#include "support/rows.h"

namespace qb::test {
namespace {

class ReferencesTest : public MoneyTest {
 protected:
  std::string id(int64_t v) { return std::to_string(v); }
  bool has(const std::string& body, const std::string& s) { return body.find(s) != std::string::npos; }
  // A sale's tender moves money under the sale's id, as the sale posting writes it (its pair kept
  // off the control accounts so the fixture's books stay whole).
  void tender(int64_t sale, int64_t account, double amount) {
    // The tender is written through its own connection and transaction, so the GL row and the cash
    // move land together. The cash move uses source_table "sale_payment" with the sale's id, which
    // references resolve to the sale itself.
    Db d = open_connection(co.app->config().desktop_db, &scope);
    Tx tx(d);
    post_gl(d, {.dated_at = "2025-03-01", .source_table = "sale", .source_id = sale, .debit_coa = "1000",
                .credit_coa = "4000", .amount_tmt = amount, .memo = "tender"});
    insert_row(d, "cash_move",
               {{"account_id", account},
                {"direction", "in"},
                {"amount_tmt", amount},
                {"source_table", "sale_payment"},
                {"source_id", sale},
                {"dated_at", "2025-03-01"}});
    tx.commit();
  }
  // Switching the language is a settings post; later pages for admin render in that language.
  void speak(const std::string& lang) { ASSERT_EQ(admin.post_form("/settings/lang", {{"lang", lang}}).status, 303); }
};

// DocRefs::of maps a source table and id to a label in the reader's language and a link.
// sale_payment resolves to its sale, and both journal and journal_entry resolve to the journal
// anchor. A missing purchase reads "Purchase #999" and an unknown table reads "Document #4", both
// with an empty href.
TEST_F(ReferencesTest, EachSourceReadsAsItsKindAndNumberWithItsPage) {
  const int64_t c = party("C-0001", "C", "Aman"), s = party("S-0001", "S", "Ak Ýol");
  const int64_t sale = credit_sale(c, 100, "2025-03-01");
  const int64_t purchase = credit_purchase(s, 300, "2025-03-01");
  fund(cash, 500, "2025-03-02");
  const int64_t journal = last_id("journal_entry");
  ASSERT_EQ(save_payment("in", c, 60, "2025-03-05").status, 303);
  const int64_t receipt = last_id("payment");
  ASSERT_EQ(save_payment("out", s, 40, "2025-03-06").status, 303);
  const int64_t supplier_payment = last_id("payment");

  struct Case {
    std::string table;
    int64_t id;
    std::string lang, label, href;
  } cases[] = {
      {"sale", sale, "en", "Sale S-20250301-0001", "/receipt/" + id(sale)},
      {"sale_payment", sale, "en", "Sale S-20250301-0001", "/receipt/" + id(sale)},
      {"purchase", purchase, "en", "Purchase P-20250301-0001", "/purchases/" + id(purchase)},
      {"payment", receipt, "en", "Customer payment PAY-20250305-0001", "/payments/" + id(receipt)},
      {"payment", supplier_payment, "en", "Supplier payment PAY-20250306-0001", "/payments/" + id(supplier_payment)},
      {"journal", journal, "en", "Journal entry JE-20250302-0001", "/journal#je-" + id(journal)},
      {"journal_entry", journal, "en", "Journal entry JE-20250302-0001", "/journal#je-" + id(journal)},
      {"payment", receipt, "ru", "Оплата от клиента PAY-20250305-0001", "/payments/" + id(receipt)},
      {"sale", sale, "tk", "Satuw S-20250301-0001", "/receipt/" + id(sale)},
      // gone, numberless and unknown sources: words, never the table's name, and no dead link
      {"purchase", 999, "en", "Purchase #999", ""},
      {"open_bal", 0, "en", "Opening balance", ""},
      {"capital", 12, "ru", "Взнос капитала", ""},
      {"mystery_table", 4, "en", "Document #4", ""},
  };
  // One connection serves every case. Each case builds a fresh Context whose lang decides the
  // words.
  Db d = db();
  for (const auto& cs : cases) {
    Request req;
    Context ctx(*co.app, req);
    ctx.lang = cs.lang;
    DocRefs refs(d, ctx);
    const DocRef r = refs.of(cs.table, cs.id);
    EXPECT_EQ(r.label, cs.label) << cs.table << " " << cs.id;
    EXPECT_EQ(r.href, cs.href) << cs.table << " " << cs.id;
  }
}

// The cash page must render each movement as a linked, numbered label and never the raw table
// names. This includes the tender written under sale_payment.
TEST_F(ReferencesTest, CashPageLinksEachMovementToItsDocument) {
  const int64_t c = party("C-0001", "C", "Aman");
  const int64_t sale = credit_sale(c, 100, "2025-03-01");
  tender(sale, cash, 25);
  fund(cash, 500, "2025-03-02");
  const int64_t journal = last_id("journal_entry");
  ASSERT_EQ(save_payment("in", c, 60, "2025-03-05").status, 303);
  const int64_t receipt = last_id("payment");

  auto page = admin.get("/cash");
  ASSERT_EQ(page.status, 200);
  EXPECT_TRUE(has(page.body, "<a href=\"/receipt/" + id(sale) + "\">Sale S-20250301-0001</a>"));
  EXPECT_TRUE(has(page.body, "<a href=\"/journal#je-" + id(journal) + "\">Journal entry JE-20250302-0001</a>"));
  EXPECT_TRUE(has(page.body, "<a href=\"/payments/" + id(receipt) + "\">Customer payment PAY-20250305-0001</a>"));
  for (const char* raw : {"sale_payment", "payment #", "journal #", "sale #"}) EXPECT_FALSE(has(page.body, raw)) << raw;
  // The search finds a movement by what the page calls its document.
  auto found = admin.get("/cash?q=journal%20entry");
  EXPECT_TRUE(has(found.body, "JE-20250302-0001"));
  EXPECT_FALSE(has(found.body, "PAY-20250305-0001"));

  speak("ru");
  EXPECT_TRUE(has(admin.get("/cash").body, ">Оплата от клиента PAY-20250305-0001</a>"));
}

// The voucher is opened first so the audit trail has an opening to show in words. The page must
// then name the kind, link the settled sale, and keep raw codes such as ">in<" or
// "receipt_voucher_view" out.
TEST_F(ReferencesTest, PaymentPageShowsKindsSettledDocumentsAndAuditInWords) {
  const int64_t c = party("C-0001", "C", "Aman");
  const int64_t sale = credit_sale(c, 100, "2025-03-01");
  ASSERT_EQ(save_payment("in", c, 60, "2025-03-05").status, 303);
  const int64_t receipt = last_id("payment");
  ASSERT_EQ(admin.get("/payments/" + id(receipt) + "/receipt?auto_print=1").status, 200);

  auto page = admin.get("/payments/" + id(receipt));
  ASSERT_EQ(page.status, 200);
  EXPECT_TRUE(has(page.body, "id=\"pm-kind\">Customer payment</dd>"));
  EXPECT_TRUE(has(page.body, "<a href=\"/receipt/" + id(sale) + "\">S-20250301-0001</a>"));
  EXPECT_TRUE(has(page.body, ">Sale</span>"));
  EXPECT_TRUE(has(page.body, ">Payment posted</span>"));
  EXPECT_TRUE(has(page.body, ">Voucher opened</span>"));
  for (const char* raw : {"receipt_voucher_view", "bill ·", " sale<", ">in<", ">payment<"})
    EXPECT_FALSE(has(page.body, raw)) << raw;

  // After switching to Turkmen, the kind and the audit line are rendered in Turkmen.
  speak("tk");
  page = admin.get("/payments/" + id(receipt));
  EXPECT_TRUE(has(page.body, "id=\"pm-kind\">Müşderiden töleg</dd>"));
  EXPECT_TRUE(has(page.body, ">Töleg orderi açyldy</span>"));
}

// The party's ledger rows link to the sale and to the customer payment by their labels.
TEST_F(ReferencesTest, PartyPageLinksItsLedgerRowsToTheirDocuments) {
  const int64_t c = party("C-0001", "C", "Aman");
  const int64_t sale = credit_sale(c, 100, "2025-03-01");
  ASSERT_EQ(save_payment("in", c, 60, "2025-03-05").status, 303);
  const int64_t receipt = last_id("payment");
  auto page = admin.get("/parties/" + id(c));
  ASSERT_EQ(page.status, 200);
  EXPECT_TRUE(has(page.body, "<a href=\"/receipt/" + id(sale) + "\">Sale S-20250301-0001</a>"));
  EXPECT_TRUE(has(page.body, "<a href=\"/payments/" + id(receipt) + "\">Customer payment PAY-20250305-0001</a>"));
}

// With no method sent, the stored method follows the account: cash, bank or card. A method given
// by hand overrides it, so bank with "cash" stores cash.
TEST_F(ReferencesTest, PaymentMethodFollowsTheAccount) {
  const int64_t c = party("C-0001", "C", "Aman");
  struct Case {
    int64_t account;
    std::string sent, stored;
  } cases[] = {
      {cash, "", "cash"},
      {bank, "", "bank"},
      {card, "", "card"},
      {bank, "cash", "cash"},  // a method picked by hand stands
  };
  for (const auto& cs : cases) {
    Fields extra;
    if (!cs.sent.empty()) extra.emplace_back("method", cs.sent);
    ASSERT_EQ(save_payment("in", c, 10, "2025-03-05", cs.account, extra).status, 303);
    EXPECT_EQ(text("SELECT method FROM payment ORDER BY id DESC LIMIT 1"), cs.stored) << cs.account;
  }
  // The form starts on the first account of the picker (BANK) with the method it takes.
  auto form = admin.get("/payments/new?direction=in").body;
  EXPECT_TRUE(has(form, "<option value=\"" + id(bank) + "\" data-method=\"bank\" selected>"));
  EXPECT_TRUE(has(form, "<option value=\"bank\" selected>Bank</option>"));
  EXPECT_TRUE(has(form, "<option value=\"" + id(cash) + "\" data-method=\"cash\">"));
  EXPECT_FALSE(has(form, "<option value=\"cash\" selected>"));
}

}  // namespace
}  // namespace qb::test
