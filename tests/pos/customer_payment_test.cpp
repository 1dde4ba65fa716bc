// Taking a customer's payment at the till: the rows and pairs it writes, its refusals (which leave
// nothing behind), where each role lands afterwards, and the page's customer list.
#include "ledger/ledger.h"
#include "pos_fixture.h"

using namespace qb;
using namespace qb::test;

namespace {

// Plain substring search over the whole page; no HTML parsing, so the piece must match the markup
// exactly.
bool has(const std::string& html, const std::string& piece) { return html.find(piece) != std::string::npos; }

}  // namespace

// Builds debts through the till's sale endpoint, then posts payment forms to /pos/customer-payment
// and checks the rows written.
class CustomerPaymentTest : public PosTest {
 protected:
  // A credit sale of `amount` to the customer (one service line, nothing paid).
  void owes(int64_t party_id, double amount) {
    // Creates the service item on the first call only, so later owes() calls in the same test
    // reuse it instead of adding another item coded FEE.
    if (!fee_) fee_ = item("FEE", 0, 0, true);
    // No payments key, so the whole amount stays on the customer's account: owes(cust, 30) shows
    // as a balance of 30.0 on the form's list.
    sell({{"customer_id", party_id},
          {"warehouse_id", main_wh},
          {"lines", {{{"item_id", fee_}, {"qty", 1}, {"unit_price", amount}}}}});
  }
  Fields payment(int64_t party_id, const std::string& amount) {
    // Every value is a string, as a browser posts it. An empty doc_date and ref are what the first
    // test shows becoming today and NULL. Tests change one field by its name.
    return {{"customer_id", std::to_string(party_id)}, {"account_id", std::to_string(cash)},
            {"amount_tmt", amount},                    {"method", "cash"},
            {"doc_date", ""},                          {"ref", ""},
            {"notes", "paid at the door"}};
  }
  double net(const std::string& coa, int64_t payment_id) {
    // Net debit of the payment's ledger pairs on one account code; positive is a net debit,
    // negative a net credit, and 0 when no row matches.
    return number("SELECT COALESCE(SUM(debit_tmt - credit_tmt), 0) FROM gl_entry WHERE source_table = 'payment' "
                  "AND source_id = " + std::to_string(payment_id) + " AND coa_code = '" + coa + "'");
  }

 private:
  // 0 until owes() first creates the item.
  int64_t fee_ = 0;
};

TEST_F(CustomerPaymentTest, PaysTheDebtFirstAndKeepsTheRestAsAnAdvance) {
  owes(cust, 30);
  // An admin is sent straight to the receipt with auto_print, unlike a cashier (see the third
  // test).
  auto r = admin.post_form("/pos/customer-payment", payment(cust, "50"));
  ASSERT_EQ(r.status, 303) << r.body;
  // The payment just saved is the only one in this test, so MAX(id) is it.
  const int64_t id = static_cast<int64_t>(number("SELECT MAX(id) FROM payment"));
  EXPECT_EQ(r.location(), "/payments/" + std::to_string(id) + "/receipt?auto_print=1");

  const std::string today = today_date();
  // The date digits without dashes (characters 0-3, 5-6 and 8-9 of today's date), and 0001 as the
  // first payment numbered that day.
  const std::string doc_no = "PAY-" + today.substr(0, 4) + today.substr(5, 2) + today.substr(8, 2) + "-0001";
  const std::string where = "id = " + std::to_string(id);
  // The empty doc_date became today, the empty ref became NULL, and the row is an incoming, posted
  // bill payment by the admin.
  EXPECT_EQ(text("SELECT doc_no || '|' || direction || '|' || kind || '|' || party_id || '|' || account_id || '|' || "
                 "doc_date || '|' || amount_tmt || '|' || method || '|' || COALESCE(ref, '<null>') || '|' || notes || "
                 "'|' || user_id || '|' || status FROM payment WHERE " + where),
            doc_no + "|in|bill|" + std::to_string(cust) + "|" + std::to_string(cash) + "|" + today +
                "|50.0|cash|<null>|paid at the door|" + std::to_string(co.user_id("admin")) + "|posted");
  EXPECT_EQ(text("SELECT direction || '|' || amount_tmt || '|' || account_id || '|' || dated_at || '|' || notes "
                 "FROM cash_move WHERE source_table = 'payment' AND source_id = " + std::to_string(id)),
            "in|50.0|" + std::to_string(cash) + "|" + today + "|" + doc_no);
  // The customer's account gets a 50 credit; the debit column is NULL, so COALESCE shows it as
  // 0.0.
  EXPECT_EQ(text("SELECT COALESCE(debit_tmt, 0) || '|' || credit_tmt || '|' || notes FROM ledger "
                 "WHERE source_table = 'payment' AND source_id = " + std::to_string(id)),
            "0.0|50.0|" + doc_no);
  // The pair balances: a 50 debit on 1000 against credits of 30 on 1200 and 20 on 2100, and 50 −
  // 30 − 20 = 0.
  EXPECT_NEAR(net("1000", id), 50, 1e-9);
  EXPECT_NEAR(net("1200", id), -30, 1e-9) << "what the customer owed";
  EXPECT_NEAR(net("2100", id), -20, 1e-9) << "the rest is an advance";
  EXPECT_EQ(text("SELECT user_id || '|' || table_name || '|' || row_id || '|' || notes FROM audit "
                 "WHERE action = 'customer_payment'"),
            std::to_string(co.user_id("admin")) + "|payment|" + std::to_string(id) + "|" + doc_no);
  // Owed 30, paid 50: a balance of 30 − 50 = −20, money held for the customer.
  EXPECT_NEAR(number("SELECT balance_tmt FROM v_party_balance WHERE id = " + std::to_string(cust)), -20, 1e-9);
  EXPECT_TRUE(has(next_page(admin, "/pos"), "Payment saved"));
}

TEST_F(CustomerPaymentTest, RefusalsLeaveNothingBehind) {
  owes(cust, 30);
  // The supplier is refused as not a customer. The B party is accepted as one, which lets the
  // inactive-account case reach the account check.
  const int64_t supplier = party("S-0001", "S");
  const int64_t both = party("B-0001", "B");
  exec("INSERT INTO account(code, name, kind, currency, active) VALUES('OLD', 'Old till', 'cash', 'TMT', 0)");
  const int64_t old_till = static_cast<int64_t>(number("SELECT id FROM account WHERE code = 'OLD'"));
  {
    Db d = db();
    // The block ends the connection's scope before any request runs.
    set_setting(d, "books_locked_before", "2025-01-31");
  }
  struct Case {
    std::string field, value;
    int64_t party;
    int status;
    std::string detail;
  };
  // Each case changes one field of a valid 25 payment. With the missing party 99999, a bad amount
  // or method is still reported as such, so those checks come before the customer lookup. The
  // notes cases change nothing that matters, which leaves the party to decide the answer.
  const std::vector<Case> cases = {
      {"amount_tmt", "0", cust, 400, "Amount must be positive"},
      {"amount_tmt", "-5", cust, 400, "Amount must be positive"},
      {"amount_tmt", "0", 99999, 400, "Amount must be positive"},
      {"amount_tmt", "abc", cust, 400, "amount_tmt must be a number"},
      {"amount_tmt", "nan", cust, 400, "amount_tmt must be a number"},
      {"method", "credit", cust, 400, "Method must be cash, bank or card"},
      {"method", "credit", 99999, 400, "Method must be cash, bank or card"},
      {"notes", "", 99999, 404, "Customer not found"},
      {"notes", "", supplier, 400, "Only customer parties can use this endpoint"},
      {"customer_id", "", cust, 400, "customer_id is required"},
      {"account_id", "x", cust, 400, "account_id must be a positive whole number"},
      {"account_id", std::to_string(old_till), both, 400,
       "money account Old till (OLD) is inactive \xE2\x80\x94 reactivate it before moving money through it"},
      {"doc_date", "2025-02-30", cust, 400, "doc_date must be a date (YYYY-MM-DD)"},
      {"doc_date", "2025-01-15", cust, 422,
       "Books are closed through 2025-01-31 \xE2\x80\x94 documents dated on or before that day can no longer be added "
       "or changed. An admin can move the lock date in Settings \xE2\x86\x92 Company."},
  };
  for (const Case& c : cases) {
    Fields f = payment(c.party, "25");
    for (auto& [k, v] : f)
      if (k == c.field) v = c.value;
    // Posted as the page's script, so each refusal answers with a JSON `detail`.
    auto r = till.post_form("/pos/customer-payment", f);
    EXPECT_EQ(r.status, c.status) << c.field << "=" << c.value;
    EXPECT_EQ(r.json_body()["detail"], c.detail) << c.field << "=" << c.value;
  }
  // None of the five tables a saved payment writes to gained a row, so each refusal left nothing
  // behind.
  EXPECT_EQ(count("payment"), 0);
  EXPECT_EQ(count("cash_move", "source_table = 'payment'"), 0);
  EXPECT_EQ(count("ledger", "source_table = 'payment'"), 0);
  EXPECT_EQ(count("gl_entry", "source_table = 'payment'"), 0);
  EXPECT_EQ(count("audit", "action = 'customer_payment'"), 0);
}

TEST_F(CustomerPaymentTest, ACashierComesBackToTheTillForm) {
  const int64_t both = party("B-0001", "B");
  // A party of type B can owe and pay like a customer.
  owes(both, 80);
  TestClient cashier = user("cem", "cashier");
  Fields f = payment(both, "80");
  for (auto& [k, v] : f)
    if (k == "method") v = "bank";
    else if (k == "account_id") v = std::to_string(bank);
    else if (k == "doc_date") v = today_date();
    else if (k == "ref") v = "TR-77";
  auto r = cashier.post_form("/pos/customer-payment", f);
  ASSERT_EQ(r.status, 303) << r.body;
  // A cashier goes back to the form with the customer chosen again, not to the receipt.
  EXPECT_EQ(r.location(), "/pos/customer-payment?customer_id=" + std::to_string(both));
  EXPECT_EQ(text("SELECT method || '|' || ref || '|' || user_id FROM payment"),
            "bank|TR-77|" + std::to_string(co.user_id("cem")));
  // Owed 80 and paid 80, so the balance is exactly zero.
  EXPECT_NEAR(number("SELECT balance_tmt FROM v_party_balance WHERE id = " + std::to_string(both)), 0, 1e-9);
  auto page = cashier.get(r.location());
  EXPECT_TRUE(has(page.body, "Payment saved"));
  // A cashier cannot open the voucher, so the form does not promise printing.
  EXPECT_FALSE(has(page.body, "Save and print"));
  // An admin's form offers printing.
  EXPECT_TRUE(has(admin.get("/pos/customer-payment").body, "Save and print"));
}

TEST_F(CustomerPaymentTest, ThePageListsActiveCustomersWithWhatTheyOwe) {
  owes(cust, 30);
  const int64_t both = party("B-0001", "B");
  const int64_t supplier = party("S-0001", "S");
  // An inactive customer, which must be left out of the list.
  const int64_t gone = party("C-0300", "C", 0, false);
  auto page = admin.get("/pos/customer-payment?customer_id=" + std::to_string(cust));
  ASSERT_EQ(page.status, 200);
  // The fixed start of each customer's option; the balance follows it.
  const auto option = [](int64_t id) { return "<option value=\"" + std::to_string(id) + "\" data-balance="; };
  // The customer named in the query is preselected and shows the 30 owed.
  EXPECT_TRUE(has(page.body, option(cust) + "\"30.0\" selected>"));
  // The walk-in customer is listed with nothing owed and not selected.
  EXPECT_TRUE(has(page.body, option(walk_in) + "\"0.0\">"));
  EXPECT_TRUE(has(page.body, option(both)));
  EXPECT_FALSE(has(page.body, option(supplier)));
  EXPECT_FALSE(has(page.body, option(gone)));
  // A customer_id that is not a number is refused, not ignored.
  EXPECT_EQ(admin.get("/pos/customer-payment?customer_id=abc").status, 400);
  TestClient viewer = user("vera", "viewer");
  // A viewer may not open the form at all.
  EXPECT_EQ(viewer.get("/pos/customer-payment").status, 403);
}
