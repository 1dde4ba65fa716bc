// Customer and supplier payments: saving with their postings and cascades, the refusals, the
// list and new-payment pages, the settled documents, the voucher, voiding, and who may do what.
#include "ledger/ledger.h"
#include "ledger/party_ledger.h"
#include "money_fixture.h"

namespace qb::test {
namespace {

class PaymentsTest : public MoneyTest {
 protected:
  int64_t pay(const std::string& direction, int64_t party, double amount, const std::string& date,
              std::optional<int64_t> account = std::nullopt) {
    auto r = save_payment(direction, party, amount, date, account);
    EXPECT_EQ(r.status, 303) << r.body;
    return last_id("payment");
  }
  std::string pm(int64_t id) { return std::to_string(id); }
  // The rows of one table of a page: each row's cells, tags stripped.
  static std::vector<std::vector<std::string>> table(const std::string& body, const std::string& id) {
    std::vector<std::vector<std::string>> rows;
    auto start = body.find("id=\"" + id + "\"");
    if (start == std::string::npos) return rows;
    auto body_at = body.find("<tbody>", start);
    const std::string part = body.substr(body_at, body.find("</tbody>", body_at) - body_at);
    for (std::size_t tr = 0; (tr = part.find("<tr", tr)) != std::string::npos;) {
      const std::size_t end = part.find("</tr>", tr);
      std::vector<std::string> cells;
      for (std::size_t td = tr; (td = part.find("<td", td)) != std::string::npos && td < end;) {
        const std::size_t open = part.find('>', td) + 1, close = part.find("</td>", open);
        std::string cell, raw = part.substr(open, close - open);
        bool tag = false;
        for (char ch : raw) {
          if (ch == '<') tag = true;
          else if (ch == '>') tag = false;
          else if (!tag) cell += ch;
        }
        while (!cell.empty() && std::isspace(static_cast<unsigned char>(cell.back()))) cell.pop_back();
        while (!cell.empty() && std::isspace(static_cast<unsigned char>(cell.front()))) cell.erase(cell.begin());
        cells.push_back(cell);
        td = close;
      }
      rows.push_back(cells);
      tr = end;
    }
    return rows;
  }
};

TEST_F(PaymentsTest, ReceiptPaysDownWhatTheCustomerOwes) {
  const int64_t aman = party("C-0001", "C", "Aman Öwezow");
  const int64_t sale = credit_sale(aman, 100, "2025-03-01");
  auto r = save_payment("in", aman, 60, "2025-03-05", cash, {{"method", "cash"}, {"ref", " R-17 "}, {"notes", ""}});
  ASSERT_EQ(r.status, 303);
  const int64_t id = last_id("payment");
  EXPECT_EQ(r.location(), "/payments/" + pm(id) + "/receipt?auto_print=1");
  EXPECT_EQ(text("SELECT doc_no || '|' || kind || '|' || direction || '|' || party_id || '|' || account_id || '|' || "
                 "doc_date || '|' || amount_tmt || '|' || method || '|' || ref || '|' || COALESCE(notes, '<null>') || "
                 "'|' || status || '|' || user_id FROM payment"),
            "PAY-20250305-0001|bill|in|" + pm(aman) + "|" + pm(cash) + "|2025-03-05|60.0|cash|R-17|<null>|posted|" +
                pm(co.user_id("admin")));
  auto m = moves("payment", id);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].direction, "in");
  EXPECT_DOUBLE_EQ(m[0].amount, 60);
  EXPECT_EQ(m[0].notes, "PAY-20250305-0001");
  EXPECT_EQ(text("SELECT credit_tmt || '|' || balance_tmt || '|' || notes FROM ledger WHERE source_table = 'payment'"),
            "60.0|40.0|PAY-20250305-0001");
  EXPECT_EQ(pairs("payment", id),
            (std::vector<Pair>{{"1000", "1200", 60, "PAY-20250305-0001 customer receipt Aman Öwezow"}}));
  EXPECT_EQ(pairs("sale", sale), (std::vector<Pair>{{"1200", "4000", 100, "S-20250301-0001 AR"}}));
  EXPECT_EQ(audits("payment"), (std::vector<std::vector<std::string>>{
                                   {pm(co.user_id("admin")), "payment", pm(id), "PAY-20250305-0001"}}));
  EXPECT_TRUE(events().empty());  // payments made in the app append no *.created event
  EXPECT_NE(next_page(admin, "/payments").find("Payment saved"), std::string::npos);
}

TEST_F(PaymentsTest, ReceiptBeyondTheDebtBecomesAnAdvance) {
  const int64_t c = party("C-0001", "C", "Maral");
  credit_sale(c, 30, "2025-03-01");
  const int64_t id = pay("in", c, 50, "2025-03-02", bank);
  EXPECT_EQ(pairs("payment", id), (std::vector<Pair>{{"1100", "1200", 30, "PAY-20250302-0001 customer receipt Maral"},
                                                     {"1100", "2100", 20, "PAY-20250302-0001 customer advance Maral"}}));
}

// A receipt dated before a credit sale re-derives the sale: it now uses the advance. Voiding the
// receipt brings the sale's receivable back.
TEST_F(PaymentsTest, BackdatedReceiptAndItsVoidReDeriveLaterSales) {
  const int64_t c = party("C-0001", "C", "Myrat");
  const int64_t sale = credit_sale(c, 100, "2025-03-10");
  const int64_t id = pay("in", c, 100, "2025-03-05");
  EXPECT_EQ(pairs("sale", sale), (std::vector<Pair>{{"2100", "4000", 100, "S-20250310-0001 advance applied"}}));
  EXPECT_EQ(pairs("payment", id),
            (std::vector<Pair>{{"1000", "2100", 100, "PAY-20250305-0001 customer advance Myrat"}}));

  auto r = admin.post_form("/payments/" + pm(id) + "/delete", {});
  ASSERT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), "/payments");
  EXPECT_NE(next_page(admin, "/payments").find("Payment deleted"), std::string::npos);
  EXPECT_EQ(pairs("sale", sale), (std::vector<Pair>{{"1200", "4000", 100, "S-20250310-0001 AR"}}));
  EXPECT_TRUE(pairs("payment", id).empty());
  EXPECT_TRUE(moves("payment", id).empty());
  EXPECT_EQ(count("ledger", "source_table = 'payment'"), 0);
  EXPECT_EQ(text("SELECT balance_tmt FROM ledger WHERE source_table = 'sale'"), "100.0");
  EXPECT_EQ(text("SELECT status FROM payment WHERE id = " + pm(id)), "reversed");
  EXPECT_EQ(events(), (std::vector<std::vector<std::string>>{{"document.voided", "payment", pm(id), pm(c)}}));
  EXPECT_EQ(audits("delete"), (std::vector<std::vector<std::string>>{
                                  {pm(co.user_id("admin")), "payment", pm(id), "bill PAY-20250305-0001 100.00"}}));
  auto again = refuse("/payments/" + pm(id) + "/delete", {});
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.detail, "PAY-20250305-0001 is already voided.");
}

TEST_F(PaymentsTest, SupplierPaymentMayNotOverdrawItsAccount) {
  const int64_t s = party("S-0001", "S", "Ak Ýol");
  credit_purchase(s, 800, "2025-03-01");
  fund(cash, 300, "2025-03-01");
  auto refused = refuse("/payments/save", {{"direction", "out"}, {"party_id", pm(s)}, {"account_id", pm(cash)},
                                           {"amount_tmt", "500"}, {"doc_date", "2025-03-03"}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.detail,
            "Cannot pay 500.00 TMT from Cash (CASH) — current balance is only 300.00 TMT. Receive money first or pick "
            "another account.");
  EXPECT_EQ(count("payment"), 0);

  fund(cash, 200, "2025-03-01");
  const int64_t id = pay("out", s, 500, "2025-03-03");
  EXPECT_EQ(pairs("payment", id), (std::vector<Pair>{{"2000", "1000", 500, "PAY-20250303-0001 supplier payment Ak Ýol"}}));
  EXPECT_EQ(text("SELECT debit_tmt || '|' || balance_tmt FROM ledger WHERE source_table = 'payment'"), "500.0|-300.0");
  EXPECT_DOUBLE_EQ(balance(cash), 0);
  EXPECT_EQ(moves("payment", id)[0].direction, "out");
}

TEST_F(PaymentsTest, SaveRefusals) {
  const int64_t c = party("C-0001", "C");
  const int64_t idle = account("IDLE", "Idle till", "cash");
  Db d = db();
  d.exec("UPDATE account SET active = 0 WHERE id = " + pm(idle));
  lock_books("2025-02-28");
  const Fields ok = {{"direction", "in"}, {"party_id", pm(c)}, {"account_id", pm(cash)}, {"amount_tmt", "10"},
                     {"doc_date", "2025-03-05"}};
  auto with = [&](const std::string& key, const std::string& value) {
    Fields f;
    for (const auto& kv : ok)
      if (kv.first != key) f.push_back(kv);
    if (value != "<drop>") f.emplace_back(key, value);
    return f;
  };
  struct Case {
    Fields fields;
    int status;
    std::string detail;
  } cases[] = {
      {with("direction", "both"), 400, "direction must be in or out"},
      {with("direction", "<drop>"), 400, "direction must be in or out"},
      {with("amount_tmt", "0"), 400, "Amount must be positive"},
      {with("amount_tmt", "-10"), 400, "Amount must be positive"},
      {with("amount_tmt", "lots"), 400, "amount_tmt must be a number"},
      {with("amount_tmt", "inf"), 400, "amount_tmt must be a number"},
      {with("party_id", "<drop>"), 400, "Pick a customer or supplier"},
      {with("party_id", "999"), 400, "Pick a customer or supplier"},
      {with("account_id", ""), 400, "Pick an account"},
      {with("account_id", "999"), 400, "Pick an account"},
      {with("account_id", pm(idle)), 400,
       "money account Idle till (IDLE) is inactive — reactivate it before moving money through it"},
      {with("method", "cheque"), 400, "method must be cash, bank, card or credit"},
      {with("doc_date", "05.03.2025"), 400, "doc_date must be a date (YYYY-MM-DD)"},
      {with("doc_date", "2025-02-28"), 422,
       "Books are closed through 2025-02-28 — documents dated on or before that day can no longer be added or "
       "changed. An admin can move the lock date in Settings → Company."},
  };
  for (const auto& cs : cases) {
    auto r = refuse("/payments/save", cs.fields);
    EXPECT_EQ(r.status, cs.status) << cs.detail;
    EXPECT_EQ(r.detail, cs.detail);
  }
  EXPECT_EQ(count("payment"), 0);
  EXPECT_EQ(count("cash_move"), 0);
  EXPECT_EQ(count("ledger"), 0);
  EXPECT_EQ(count("audit", "action = 'payment'"), 0);

  // The defaults: method cash, date today.
  auto r = admin.post_form("/payments/save", with("doc_date", ""));
  ASSERT_EQ(r.status, 303);
  EXPECT_EQ(text("SELECT method || '|' || (doc_date = date('now', 'localtime')) FROM payment"), "cash|1");
}

TEST_F(PaymentsTest, ListShowsBillPaymentsWithFilters) {
  const int64_t a = party("C-0001", "C", "Ýusup Aga"), b = party("S-0002", "S", "Zerger Ltd");
  fund(cash, 1000, "2025-03-01");
  pay("in", a, 10, "2025-03-02");
  save_payment("in", a, 20, "2025-03-04", cash, {{"notes", "Second instalment"}});
  const int64_t third = pay("out", b, 30, "2025-03-06");
  save_payment("out", b, 40, "2025-03-08", cash, {{"ref", "INV-9"}});
  admin.post_form("/payments/" + pm(third) + "/delete", {});
  // Another kind of payment is not listed here.
  Db d = db();
  d.exec("INSERT INTO payment(doc_no, account_id, direction, kind, coa_code, doc_date, amount_tmt, method) "
         "VALUES('EXP-20250305-0001', " + pm(cash) + ", 'out', 'expense', '6200', '2025-03-05', 5, 'cash')");
  d.exec("INSERT INTO cash_move(account_id, direction, amount_tmt, source_table, source_id, dated_at) "
         "VALUES(" + pm(cash) + ", 'out', 5, 'payment', " + pm(last_id("payment")) + ", '2025-03-05')");
  d.exec("INSERT INTO gl_entry(dated_at, coa_code, debit_tmt, debit_usd, source_table, source_id) "
         "VALUES('2025-03-05', '6200', 5, 0.25, 'payment', " + pm(last_id("payment")) + ")");
  d.exec("INSERT INTO gl_entry(dated_at, coa_code, credit_tmt, credit_usd, source_table, source_id) "
         "VALUES('2025-03-05', '1000', 5, 0.25, 'payment', " + pm(last_id("payment")) + ")");

  struct Case {
    std::string query;
    std::vector<std::string> docs;  // newest id first
  } cases[] = {
      {"", {"PAY-20250308-0001", "PAY-20250306-0001", "PAY-20250304-0001", "PAY-20250302-0001"}},
      {"?direction=in", {"PAY-20250304-0001", "PAY-20250302-0001"}},
      {"?direction=out", {"PAY-20250308-0001", "PAY-20250306-0001"}},
      {"?direction=x", {"PAY-20250308-0001", "PAY-20250306-0001", "PAY-20250304-0001", "PAY-20250302-0001"}},
      {"?start=2025-03-04&end=2025-03-06", {"PAY-20250306-0001", "PAY-20250304-0001"}},
      {"?q=%C3%BDUSUP", {"PAY-20250304-0001", "PAY-20250302-0001"}},  // party name, folded
      {"?q=instalment", {"PAY-20250304-0001"}},                      // notes
      {"?q=inv-9", {"PAY-20250308-0001"}},                           // reference
      {"?q=0306", {"PAY-20250306-0001"}},                            // number
  };
  for (const auto& c : cases) {
    auto r = admin.get("/payments" + c.query);
    ASSERT_EQ(r.status, 200) << c.query;
    std::vector<std::string> docs;
    for (const auto& row : table(r.body, "pay-list"))
      if (row.size() > 1) docs.push_back(row[0]);
    EXPECT_EQ(docs, c.docs) << c.query;
  }
  auto rows = table(admin.get("/payments?q=0306").body, "pay-list");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][2], "Zerger Ltd S-0002");
  EXPECT_EQ(rows[0][7], "Reversed");
  EXPECT_EQ(refuse_get("/payments?end=31.03.2025").status, 400);
}

TEST_F(PaymentsTest, NewPaymentOffersTheRightParties) {
  party("C-0001", "C", "Bahar");
  const int64_t supp = party("S-0001", "S", "Ak Ýol");
  const int64_t both = party("B-0001", "B", "Çeper");
  const int64_t owing_supp = party("S-0002", "S", "Dokmaçy");
  const int64_t owed_cust = party("C-0002", "C", "Ene");
  credit_sale(owing_supp, 15, "2025-03-01");  // a supplier who owes the shop
  credit_purchase(both, 70, "2025-03-01");    // a both-type party the shop owes
  pay("in", owed_cust, 25, "2025-03-01");     // a customer holding an advance

  auto options = [&](const std::string& query) {
    auto r = admin.get("/payments/new" + query);
    EXPECT_EQ(r.status, 200) << query;
    std::vector<std::string> names;
    const std::string sel = r.body.substr(r.body.find("id=\"pay-party\""));
    for (std::size_t at = 0; (at = sel.find("<option value=\"", at)) != std::string::npos && at < sel.find("</select>");) {
      at = sel.find('>', at) + 1;
      if (sel.compare(at - 3, 3, "\"\">") == 0) continue;  // the empty choice
      std::string label = sel.substr(at, sel.find(" (", at) - at);
      names.push_back(label);
    }
    return names;
  };
  // In: customers, and anyone who owes the shop. Out: suppliers, and anyone the shop owes.
  EXPECT_EQ(options(""), (std::vector<std::string>{"Bahar", "Dokmaçy", "Ene", "Walk-in customer"}));
  EXPECT_EQ(options("?direction=out"), (std::vector<std::string>{"Ak Ýol", "Dokmaçy", "Ene", "Çeper"}));
  // A party picked elsewhere is offered and selected even when the rule leaves it out.
  auto r = admin.get("/payments/new?direction=in&party_id=" + pm(supp));
  EXPECT_NE(r.body.find("<option value=\"" + pm(supp) + "\" selected>Ak Ýol"), std::string::npos);
  EXPECT_NE(r.body.find("name=\"direction\" value=\"in\""), std::string::npos);
  EXPECT_NE(r.body.find("<option value=\"" + pm(cash) + "\" data-method=\"cash\">Cash (CASH)"), std::string::npos);
  EXPECT_NE(r.body.find(">Bahar (C-0001)"), std::string::npos);

  auto bad = refuse_get("/payments/new?direction=sideways");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.detail, "direction must be in or out");
}

// First in, first out over the party ledger: what earlier payments covered is not covered again.
TEST_F(PaymentsTest, DetailShowsWhatEachPaymentSettled) {
  const int64_t c = party("C-0001", "C", "Aman");
  credit_sale(c, 100, "2025-03-01");
  const int64_t first = pay("in", c, 60, "2025-03-05");
  const int64_t second = pay("in", c, 60, "2025-03-06");

  auto r = admin.get("/payments/" + pm(first));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(table(r.body, "pm-covered"),
            (std::vector<std::vector<std::string>>{{"Sale S-20250301-0001", "2025-03-01", "100.00", "60.00"}}));
  r = admin.get("/payments/" + pm(second));
  EXPECT_EQ(table(r.body, "pm-covered"),
            (std::vector<std::vector<std::string>>{{"Sale S-20250301-0001", "2025-03-01", "40.00", "40.00"}}));
  EXPECT_NE(r.body.find("PAY-20250306-0001 customer advance Aman"), std::string::npos);
  EXPECT_EQ(table(r.body, "pm-cash").size(), 1u);
  EXPECT_EQ(table(r.body, "pm-ledger"),
            (std::vector<std::vector<std::string>>{{"2025-03-06", "", "60.00", "-20.00", "PAY-20250306-0001"}}));
  EXPECT_EQ(refuse_get("/payments/999").status, 404);
}

TEST_F(PaymentsTest, SettledDocumentsOfSuppliersAndOpeningBalances) {
  const int64_t s = party("S-0001", "S", "Ak Ýol");
  Db d = open_connection(co.app->config().desktop_db, &scope);
  {
    Tx tx(d);
    write_opening_balance(d, scope, s, 50, "2025-01-01");
    post_gl(d, {.dated_at = "2025-01-01", .source_table = "open_bal", .source_id = 0, .debit_coa = "9999",
                .credit_coa = "2000", .amount_tmt = 50, .memo = "Opening AP balance"});
    tx.commit();
  }
  credit_purchase(s, 300, "2025-03-01");
  fund(bank, 1000, "2025-03-01");
  const int64_t id = pay("out", s, 200, "2025-03-02", bank);
  auto detail = admin.get("/payments/" + pm(id)).body;
  EXPECT_EQ(table(detail, "pm-covered"),
            (std::vector<std::vector<std::string>>{{"Opening AP balance", "2025-01-01", "50.00", "50.00"},
                                                   {"Purchase P-20250301-0001", "2025-03-01", "300.00", "150.00"}}));
  {
    Tx tx(d);
    d.exec("UPDATE ledger SET notes = NULL WHERE source_table = 'open_bal'");
    tx.commit();
  }
  EXPECT_EQ(table(admin.get("/payments/" + pm(id)).body, "pm-covered")[0][0], "Opening balance");
  EXPECT_EQ(table(admin.get("/payments/" + pm(id) + "/receipt").body, "voucher-applied"),
            (std::vector<std::vector<std::string>>{{"Opening balance", "2025-01-01", "50.00"},
                                                   {"P-20250301-0001", "2025-03-01", "150.00"}}));
}

TEST_F(PaymentsTest, VoucherPrintsTheShopThePartyAndTheSettledDocuments) {
  Db d = db();
  set_setting(d, "shop_name", "Gül Dükany");
  set_setting(d, "shop_city", "Aşgabat");
  set_setting(d, "shop_phone1", "+993 12 34 56");
  set_setting(d, "sync_hq_key", "secret-hq-key");
  const int64_t c = party("C-0001", "C", "Aman <&> Co");
  credit_sale(c, 100, "2025-03-01");
  const int64_t id = pay("in", c, 60, "2025-03-20", card);

  auto r = admin.get("/payments/" + pm(id) + "/receipt?auto_print=1");
  ASSERT_EQ(r.status, 200);
  const auto has = [&](const std::string& s) { return r.body.find(s) != std::string::npos; };
  EXPECT_TRUE(has("id=\"voucher-title\">Payment receipt</h1>"));
  EXPECT_TRUE(has("Gül Dükany"));
  EXPECT_TRUE(has("Aşgabat"));
  EXPECT_TRUE(has("+993 12 34 56"));
  EXPECT_FALSE(has("secret-hq-key"));
  EXPECT_TRUE(has("Aman &lt;&amp;&gt; Co"));
  EXPECT_TRUE(has("id=\"voucher-amount\">60.00 TMT"));
  EXPECT_TRUE(has("≈ 2.40 EUR"));  // at the rate of the payment's date: 25
  EXPECT_TRUE(has("data-auto-print=\"1\""));
  EXPECT_TRUE(has("@media print"));
  EXPECT_EQ(table(r.body, "voucher-applied"),
            (std::vector<std::vector<std::string>>{{"S-20250301-0001", "2025-03-01", "60.00"}}));
  EXPECT_FALSE(admin.get("/payments/" + pm(id) + "/receipt").body.find("data-auto-print=\"1\"") != std::string::npos);
  EXPECT_EQ(admin.get("/payments/" + pm(id) + "/receipt?auto_print=0").status, 200);
  EXPECT_EQ(audits("receipt_voucher_view"),
            (std::vector<std::vector<std::string>>{
                {pm(co.user_id("admin")), "payment", pm(id), "PAY-20250320-0001 auto-print"},
                {pm(co.user_id("admin")), "payment", pm(id), "PAY-20250320-0001 view"},
                {pm(co.user_id("admin")), "payment", pm(id), "PAY-20250320-0001 view"}}));
  EXPECT_EQ(refuse_get("/payments/999/receipt").status, 404);

  // An outgoing payment is the shop's own voucher.
  const int64_t s = party("S-0001", "S", "Ak Ýol");
  fund(cash, 10, "2025-03-01");
  const int64_t out = pay("out", s, 10, "2025-03-21");
  auto v = admin.get("/payments/" + pm(out) + "/receipt").body;
  EXPECT_NE(v.find("id=\"voucher-title\">Payment voucher</h1>"), std::string::npos);
  EXPECT_NE(v.find("Paid to"), std::string::npos);
  EXPECT_NE(v.find("This payment is not applied to any document."), std::string::npos);
}

// Payments of other kinds, written the way their own pages write them, share the detail page,
// the voucher and voiding.
class OtherKindsTest : public PaymentsTest {
 protected:
  int64_t employee = 0;
  void SetUp() override {
    Db d = db();
    d.exec("INSERT INTO employee(code, full_name) VALUES('E-1', 'Jeren Ata')");
    employee = last_id("employee");
    d.exec("INSERT INTO shareholder(code, name, share_pct) VALUES('SH1', 'Owez Aga', 100)");
    fund(cash, 1000, "2025-03-01");
  }
  int64_t insert(const std::string& kind, const std::string& doc_no, double amount, const std::string& debit,
                 const std::string& extra_cols = "", const std::string& extra_vals = "", double settled = 0) {
    Db d = db();
    d.exec("INSERT INTO payment(doc_no, account_id, direction, kind, doc_date, amount_tmt, method, "
           "settled_advance_tmt" + extra_cols + ") VALUES('" + doc_no + "', " + pm(cash) + ", 'out', '" + kind +
           "', '2025-03-10', " + std::to_string(amount) + ", 'cash', " + std::to_string(settled) + extra_vals + ")");
    const int64_t id = last_id("payment");
    d.exec("INSERT INTO cash_move(account_id, direction, amount_tmt, source_table, source_id, dated_at, notes) "
           "VALUES(" + pm(cash) + ", 'out', " + std::to_string(amount) + ", 'payment', " + pm(id) + ", '2025-03-10', '" +
           doc_no + "')");
    d.exec("INSERT INTO gl_entry(dated_at, coa_code, debit_tmt, debit_usd, source_table, source_id, memo) VALUES("
           "'2025-03-10', '" + debit + "', " + std::to_string(amount) + ", 1, 'payment', " + pm(id) + ", '" + doc_no + "')");
    d.exec("INSERT INTO gl_entry(dated_at, coa_code, credit_tmt, credit_usd, source_table, source_id, memo) VALUES("
           "'2025-03-10', '1000', " + std::to_string(amount) + ", 1, 'payment', " + pm(id) + ", '" + doc_no + "')");
    return id;
  }
};

TEST_F(OtherKindsTest, VoidingRedirectsByKindAndOnlyAdminsVoidDividends) {
  co.add_user(admin, "mgr", "manager");
  TestClient mgr = co.sign_in("mgr");
  const int64_t expense = insert("expense", "EXP-20250310-0001", 12, "6200", ", coa_code", ", '6200'");
  const int64_t bonus = insert("bonus", "BON-20250310-0001", 30, "6150", ", employee_id", ", " + pm(employee));
  const int64_t dividend = insert("dividend", "DIV-20250310-0001", 40, "3100", ", shareholder_code", ", 'SH1'");

  auto detail = mgr.get("/payments/" + pm(dividend));
  ASSERT_EQ(detail.status, 200);
  EXPECT_NE(detail.body.find("Owez Aga"), std::string::npos);
  EXPECT_EQ(detail.body.find("id=\"pm-void\""), std::string::npos);  // not offered to a manager
  mgr.browser = false;
  auto refused = mgr.post_form("/payments/" + pm(dividend) + "/delete", {});
  mgr.browser = true;
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.json_body().value("detail", ""), "Only admin can delete dividend payments");
  EXPECT_EQ(text("SELECT status FROM payment WHERE id = " + pm(dividend)), "posted");

  struct Case {
    TestClient* client;
    int64_t id;
    std::string location;
  } cases[] = {{&mgr, expense, "/expenses"}, {&mgr, bonus, "/cash"}, {&admin, dividend, "/shareholders"}};
  for (const auto& c : cases) {
    auto r = c.client->post_form("/payments/" + pm(c.id) + "/delete", {});
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(r.location(), c.location);
    EXPECT_TRUE(moves("payment", c.id).empty());
    EXPECT_TRUE(pairs("payment", c.id).empty());
    EXPECT_EQ(text("SELECT status FROM payment WHERE id = " + pm(c.id)), "reversed");
  }
  EXPECT_EQ(audits("delete")[0][3], "expense EXP-20250310-0001 12.00");
  EXPECT_EQ(count("api_event", "event = 'document.voided'"), 3);
  EXPECT_EQ(events().back(), (std::vector<std::string>{"document.voided", "payment", pm(dividend), "null"}));
  EXPECT_DOUBLE_EQ(balance(cash), 1000);
}

TEST_F(OtherKindsTest, AnAdvanceASalaryDrewOnStaysUntilTheSalaryGoes) {
  const int64_t advance = insert("advance", "ADV-20250310-0001", 100, "1250", ", employee_id", ", " + pm(employee));
  const int64_t salary = insert("salary", "SAL-20250310-0001", 200, "6100", ", employee_id", ", " + pm(employee), 60);
  auto refused = refuse("/payments/" + pm(advance) + "/delete", {});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.detail,
            "This advance has already been (partly) settled on a salary run. Delete the settling salary payment(s) "
            "first, then delete the advance.");
  EXPECT_EQ(text("SELECT status FROM payment WHERE id = " + pm(advance)), "posted");
  // A second advance covers what the salary settled: the first may go.
  const int64_t other = insert("advance", "ADV-20250310-0002", 80, "1250", ", employee_id", ", " + pm(employee));
  EXPECT_EQ(admin.post_form("/payments/" + pm(advance) + "/delete", {}).status, 303);
  EXPECT_EQ(refuse("/payments/" + pm(other) + "/delete", {}).status, 400);
  // Voiding the salary frees the last advance.
  EXPECT_EQ(admin.post_form("/payments/" + pm(salary) + "/delete", {}).location(), "/expenses");
  EXPECT_EQ(admin.post_form("/payments/" + pm(other) + "/delete", {}).status, 303);
  auto page = admin.get("/payments/" + pm(salary));
  EXPECT_NE(page.body.find("Jeren Ata"), std::string::npos);
  EXPECT_NE(page.body.find("60.00"), std::string::npos);
}

TEST_F(OtherKindsTest, VoucherOfAPaymentWithoutAPartyAndOfAnOrderDeposit) {
  const int64_t expense = insert("expense", "EXP-20250310-0001", 12, "6200", ", coa_code", ", '6200'");
  auto v = admin.get("/payments/" + pm(expense) + "/receipt").body;
  EXPECT_NE(v.find("Payment voucher"), std::string::npos);
  EXPECT_EQ(v.find("id=\"voucher-applied\""), std::string::npos);
  EXPECT_NE(v.find("id=\"voucher-party\">Rent"), std::string::npos);  // the expense's account stands in

  // A customer-order deposit: its voucher shows the order.
  Db d = db();
  const int64_t c = party("C-0001", "C", "Aman");
  d.exec("INSERT INTO item(code, name, uom) VALUES('T1', 'Green tea', 'box')");
  const int64_t item = last_id("item");
  const int64_t wh = *query_int(d, "SELECT id FROM warehouse ORDER BY id LIMIT 1");
  d.exec("INSERT INTO customer_order(doc_no, customer_id, doc_date) VALUES('SO-20250310-0001', " + pm(c) +
         ", '2025-03-10')");
  const int64_t order = last_id("customer_order");
  d.exec("INSERT INTO customer_order_line(order_id, item_id, warehouse_id, qty, agreed_price_tmt) VALUES(" + pm(order) +
         ", " + pm(item) + ", " + pm(wh) + ", 3, 40)");
  d.exec("INSERT INTO payment(doc_no, party_id, account_id, direction, kind, doc_date, amount_tmt, method, ref, "
         "order_id) VALUES('PAY-20250310-0001', " + pm(c) + ", " + pm(cash) +
         ", 'in', 'advance', '2025-03-10', 50, 'cash', 'SO-20250310-0001', " + pm(order) + ")");
  const int64_t deposit = last_id("payment");
  d.exec("INSERT INTO cash_move(account_id, direction, amount_tmt, source_table, source_id, dated_at) VALUES(" +
         pm(cash) + ", 'in', 50, 'payment', " + pm(deposit) + ", '2025-03-10')");
  d.exec("INSERT INTO gl_entry(dated_at, coa_code, debit_tmt, debit_usd, source_table, source_id) VALUES("
         "'2025-03-10', '1000', 50, 2.5, 'payment', " + pm(deposit) + ")");
  d.exec("INSERT INTO gl_entry(dated_at, coa_code, credit_tmt, credit_usd, source_table, source_id) VALUES("
         "'2025-03-10', '2100', 50, 2.5, 'payment', " + pm(deposit) + ")");
  auto dv = admin.get("/payments/" + pm(deposit) + "/receipt").body;
  EXPECT_NE(dv.find("Deposit receipt"), std::string::npos);
  EXPECT_NE(dv.find("Deposit on a customer order"), std::string::npos);
  EXPECT_EQ(table(dv, "voucher-order"),
            (std::vector<std::vector<std::string>>{{"T1", "Green tea", "3 box", "40.00", "120.00"}}));
  EXPECT_NE(dv.find("<strong class=\"font-monospace\">120.00</strong>"), std::string::npos);
  EXPECT_NE(dv.find("<strong class=\"font-monospace\">50.00</strong>"), std::string::npos);
  EXPECT_EQ(dv.find("id=\"voucher-applied\""), std::string::npos);
  // Voiding the deposit: no ledger rows to touch, the order holds nothing any more.
  EXPECT_EQ(admin.post_form("/payments/" + pm(deposit) + "/delete", {}).location(), "/cash");
  EXPECT_NE(admin.get("/payments/" + pm(deposit) + "/receipt").body.find("<strong class=\"font-monospace\">0.00</strong>"),
            std::string::npos);
}

TEST_F(PaymentsTest, VoidingInALockedPeriodIsRefused) {
  const int64_t c = party("C-0001", "C");
  const int64_t id = pay("in", c, 10, "2025-03-05");
  lock_books("2025-03-05");
  auto r = refuse("/payments/" + pm(id) + "/delete", {});
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(text("SELECT status FROM payment WHERE id = " + pm(id)), "posted");
  EXPECT_EQ(moves("payment", id).size(), 1u);
  EXPECT_EQ(refuse("/payments/999/delete", {}).status, 404);
  EXPECT_TRUE(events().empty());
}

TEST_F(PaymentsTest, OnlyManagementWorksWithPayments) {
  co.add_user(admin, "mgr", "manager");
  co.add_user(admin, "kassa", "cashier");
  co.add_user(admin, "view", "viewer");
  TestClient mgr = co.sign_in("mgr"), kassa = co.sign_in("kassa"), view = co.sign_in("view");
  const int64_t c = party("C-0001", "C");
  const Fields f = {{"direction", "in"}, {"party_id", pm(c)}, {"account_id", pm(cash)}, {"amount_tmt", "10"}};
  EXPECT_EQ(mgr.post_form("/payments/save", f).status, 303);
  const int64_t id = last_id("payment");
  const std::vector<std::string> pages = {"/payments", "/payments/new", "/payments/" + pm(id),
                                         "/payments/" + pm(id) + "/receipt"};
  for (const auto& path : pages) EXPECT_EQ(mgr.get(path).status, 200) << path;
  for (TestClient* t : {&kassa, &view}) {
    for (const auto& path : pages) EXPECT_EQ(t->get(path).status, 403) << path;
    EXPECT_EQ(t->post_form("/payments/save", f).status, 403);
    EXPECT_EQ(t->post_form("/payments/" + pm(id) + "/delete", {}).status, 403);
  }
  EXPECT_EQ(count("payment"), 1);
  EXPECT_EQ(mgr.post_form("/payments/" + pm(id) + "/delete", {}).status, 303);
}

}  // namespace
}  // namespace qb::test
