// Documents posted through the API: what each route writes, its change-feed event, the replay of a
// ref (200), its reuse (409), concurrent posts of one ref, and a ref freed by a void.
#include <mutex>
#include <set>
#include <thread>

#include "api_fixture.h"
#include "ledger/ledger.h"
#include "money/money.h"
#include "sales/sales.h"

namespace qb::test {
namespace {

// Builds one body per write route around a shared service, supplier and customer, and reads back
// the feed events.
class ApiPostingTest : public ApiTest {
 protected:
  // Members initialise in declaration order after ApiTest's constructor, so each helper call runs
  // against the set-up company.
  int64_t srv = service("SRV"), sup = supplier(), cust = party("CU", "C", "Customer");
  // The local date from SQLite, used as doc_date so that every document is dated today.
  std::string today = text("SELECT date('now', 'localtime')");

  // Two units at `price` with a cash payment of twice the price. The default gives a total of 20,
  // fully paid.
  json sale(const std::string& ref, double price = 10) {
    return {{"customer_id", cust},
            {"external_ref", ref},
            {"lines", {{{"item_id", srv}, {"qty", 2}, {"unit_price", price}}}},
            {"payments", {{{"method", "cash"}, {"amount", 2 * price}, {"account_id", cash}}}}};
  }
  // An incoming payment from the customer into the bank account. The default is 40.
  json payment(const std::string& ref, double amount = 40) {
    return {{"party_id", cust}, {"direction", "in"}, {"account_id", bank}, {"amount", amount},
            {"doc_date", today}, {"external_ref", ref}};
  }
  // The padded " Freight " and " March " show trimming. Stored notes come out as "Freight 120.00 |
  // March".
  json bill(const std::string& ref, double amount = 120) {
    return {{"supplier_id", sup}, {"doc_date", today}, {"external_ref", ref}, {"cost_coa", "6400"},
            {"lines", {{{"description", " Freight "}, {"amount", amount}}}}, {"notes", " March "}};
  }
  // With accrue true the expense becomes a fee bill owed to the supplier. With false it is paid
  // from cash, which is why only then account_id is added.
  json expense(const std::string& ref, bool accrue, double amount = 15.5) {
    json b = {{"doc_date", today}, {"external_ref", ref}, {"coa_code", "6800"}, {"amount", amount},
              {"accrue", accrue}, {"supplier_id", sup}};
    if (!accrue) b["account_id"] = cash;
    return b;
  }
  // A return of one unit at `price`, refunded from cash.
  json credit(const std::string& ref, double price = 10) {
    return {{"external_ref", ref}, {"customer_id", cust}, {"refund_account_id", cash},
            {"lines", {{{"item_id", srv}, {"qty", 1}, {"unit_price", price}}}}};
  }
  // Hides journal.created rows so that only document events are compared. A missing party or ref
  // reads as 'null'.
  std::vector<std::vector<std::string>> events() {
    return rows("SELECT event, document_type, source_id, COALESCE(party_id, 'null'), COALESCE(external_ref, 'null') "
                "FROM api_event WHERE event <> 'journal.created' ORDER BY id");
  }
};

TEST_F(ApiPostingTest, ASaleGoesThroughTheTillsPostingWithItsEventInItsTransaction) {
  auto r = post("/api/v1/sales", sale("ORD-1"));
  ASSERT_EQ(r.status, 201) << r.body;
  const auto id = r.json_body()["sale_id"].get<int64_t>();
  EXPECT_EQ(r.json_body()["doc_no"], text("SELECT doc_no FROM sale WHERE id = " + std::to_string(id)));
  // Total and paid are 20.0 from two units at 10 paid in cash. The cashier is the admin who minted
  // the key.
  EXPECT_EQ(rows("SELECT customer_id, total_tmt, paid_tmt, status, external_ref, cashier_id FROM sale")[0],
            (std::vector<std::string>{std::to_string(cust), "20.0", "20.0", "posted", "ORD-1",
                                      std::to_string(co.user_id("admin"))}));
  // Exactly one document event, carrying the sale's id, customer and ref.
  EXPECT_EQ(events(), (std::vector<std::vector<std::string>>{
                          {"sale.created", "sale", std::to_string(id), std::to_string(cust), "ORD-1"}}));
  EXPECT_EQ(audits("sale").size(), 1u);
}

TEST_F(ApiPostingTest, ARefusedSaleLeavesNothingNotEvenItsEvent) {
  const int64_t goods = stocked("BOX");
  // Only 3 units are stocked, so a sale of 5 must be refused.
  stock(goods, main_wh, 3, 4);
  auto r = post("/api/v1/sales", {{"customer_id", cust}, {"external_ref", "ORD-2"},
                                  {"lines", {{{"item_id", goods}, {"qty", 5}, {"unit_price", 9}}}}});
  // The refusal is a 400 whose detail is an object naming each short item's need and have.
  ASSERT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(r.json_body()["detail"]["code"], "stock_short");
  EXPECT_EQ(r.json_body()["detail"]["shortages"][0]["need"], 5);
  EXPECT_EQ(r.json_body()["detail"]["shortages"][0]["have"], 3);
  // Nothing is written, not even the feed event, so the event shares the sale's transaction.
  EXPECT_EQ(count("sale"), 0);
  EXPECT_EQ(count("api_event"), 0);
}

TEST_F(ApiPostingTest, AVendorBillIsAFinancialBillWithoutStock) {
  auto r = post("/api/v1/purchases", bill("VB-77"));
  ASSERT_EQ(r.status, 201) << r.body;
  const auto id = r.json_body()["purchase_id"].get<int64_t>();
  const std::string doc_no = r.json_body()["doc_no"];
  // A vendor bill's number starts with "VB-".
  EXPECT_EQ(doc_no.rfind("VB-", 0), 0u) << doc_no;
  // paid is 0 and fx_rate is 1.0. The notes join the trimmed line description, its amount to two
  // decimals, and the trimmed notes.
  EXPECT_EQ(rows("SELECT supplier_id, total_tmt, paid_tmt, fx_rate, cost_coa, status, notes, external_ref FROM purchase")[0],
            (std::vector<std::string>{std::to_string(sup), "120.0", "0.0", "1.0", "6400", "posted",
                                      "Freight 120.00 | March", "VB-77"}));
  // No purchase lines or lots, so a financial bill touches no stock.
  EXPECT_EQ(count("purchase_line") + count("lot"), 0);
  // The supplier's ledger is credited 120, leaving a balance of -120, with the doc_no as its note.
  EXPECT_EQ(rows("SELECT debit_tmt, credit_tmt, balance_tmt, notes FROM ledger WHERE party_id = " + std::to_string(sup))[0],
            (std::vector<std::string>{"0.0", "120.0", "-120.0", doc_no}));
  // One journal pair between 6400 and 2000 for 120, with the memo "<doc_no> AP".
  EXPECT_EQ(pairs("purchase", id), (std::vector<Pair>{{"6400", "2000", 120, doc_no + " AP"}}));
  EXPECT_EQ(audits("purchase_api").size(), 1u);
  EXPECT_EQ(events()[0], (std::vector<std::string>{"purchase.created", "purchase", std::to_string(id),
                                                   std::to_string(sup), "VB-77"}));
}

TEST_F(ApiPostingTest, AnExpenseIsAFeeBillOrAPaidExpense) {
  // Cash holds 100 before the paid expense.
  fund(cash, 100);
  auto fee = post("/api/v1/expenses", expense("FEE-1", true));
  ASSERT_EQ(fee.status, 201) << fee.body;
  EXPECT_EQ(fee.json_body()["accrued"], true);
  EXPECT_EQ(fee.json_body()["doc_no"].get<std::string>().rfind("FEE-", 0), 0u);
  // The accrued expense is a purchase row on cost account 6800 for 15.5, numbered "FEE-".
  EXPECT_EQ(text("SELECT cost_coa || ' ' || total_tmt FROM purchase"), "6800 15.5");

  auto paid = post("/api/v1/expenses", expense("EXP-1", false, 7.25));
  ASSERT_EQ(paid.status, 201) << paid.body;
  EXPECT_EQ(paid.json_body()["accrued"], false);
  // A paid expense answers with "id", not payment_id. Its row is a payment of kind expense, going
  // out.
  const auto id = paid.json_body()["id"].get<int64_t>();
  const std::string doc_no = paid.json_body()["doc_no"];
  EXPECT_EQ(doc_no.rfind("EXP-", 0), 0u);
  EXPECT_EQ(rows("SELECT kind, direction, coa_code, amount_tmt, method, party_id, external_ref FROM payment")[0],
            (std::vector<std::string>{"expense", "out", "6800", "7.25", "cash", std::to_string(sup), "EXP-1"}));
  // The journal memo adds the supplier's name after the doc_no.
  EXPECT_EQ(pairs("payment", id), (std::vector<Pair>{{"6800", "1000", 7.25, doc_no + " expense Supplier SUP"}}));
  EXPECT_EQ(audits("expense_api").size(), 1u);
  auto ev = events();
  ASSERT_EQ(ev.size(), 2u);
  // Both expenses raise expense.created. The fee bill's document_type is purchase; the paid one's
  // is payment.
  EXPECT_EQ(ev[0][0] + " " + ev[0][1], "expense.created purchase");
  EXPECT_EQ(ev[1], (std::vector<std::string>{"expense.created", "payment", std::to_string(id), std::to_string(sup), "EXP-1"}));
}

TEST_F(ApiPostingTest, APaymentSettlesTheParty) {
  // A 50 sale on account leaves the customer owing 50 before the payment.
  ASSERT_EQ(post("/api/v1/sales", {{"customer_id", cust}, {"lines", {{{"item_id", srv}, {"qty", 1}, {"unit_price", 50}}}}}).status, 201);
  auto r = post("/api/v1/payments", payment("TX-1"));
  ASSERT_EQ(r.status, 201) << r.body;
  const auto id = r.json_body()["payment_id"].get<int64_t>();
  // The payment is kind "bill". Its method is "bank" although the body names only the bank
  // account.
  EXPECT_EQ(rows("SELECT kind, direction, amount_tmt, method, external_ref, doc_no FROM payment")[0],
            (std::vector<std::string>{"bill", "in", "40.0", "bank", "TX-1", r.json_body()["doc_no"]}));
  // The latest ledger row, by date and then id, shows 50 less 40, which is 10.
  EXPECT_DOUBLE_EQ(number("SELECT balance_tmt FROM ledger WHERE party_id = " + std::to_string(cust) +
                          " ORDER BY dated_at DESC, id DESC LIMIT 1"),
                   10);
  EXPECT_EQ(audits("payment_api").size(), 1u);
  EXPECT_EQ(events().back(), (std::vector<std::string>{"payment.created", "payment", std::to_string(id),
                                                       std::to_string(cust), "TX-1"}));
}

TEST_F(ApiPostingTest, ACreditNoteIsASalesReturnOfGoodsInGoodCondition) {
  // The sale sells two units at 10. The credit note returns one at 10, so its total is 10.0 and
  // its notes default to "credit note".
  ASSERT_EQ(post("/api/v1/sales", sale("ORD-3")).status, 201);
  auto r = post("/api/v1/credit-notes", credit("RMA-1"));
  ASSERT_EQ(r.status, 201) << r.body;
  const auto id = r.json_body()["credit_note_id"].get<int64_t>();
  EXPECT_EQ(rows("SELECT customer_id, total_tmt, notes, external_ref FROM sales_return")[0],
            (std::vector<std::string>{std::to_string(cust), "10.0", "credit note", "RMA-1"}));
  EXPECT_EQ(events().back(), (std::vector<std::string>{"credit_note.created", "credit_note", std::to_string(id),
                                                       std::to_string(cust), "RMA-1"}));
  // The customer comes from the sale when only the sale is named.
  json by_sale = credit("RMA-2");
  by_sale.erase("customer_id");
  by_sale["sale_id"] = std::stoll(text("SELECT id FROM sale"));
  // The padded reason is stored trimmed as the return's notes.
  by_sale["reason"] = "  torn  ";
  ASSERT_EQ(post("/api/v1/credit-notes", by_sale).status, 201);
  EXPECT_EQ(text("SELECT notes FROM sales_return ORDER BY id DESC LIMIT 1"), "torn");
}

// Each route is posted once and then twice more: once with the same body and once with a body less
// than a cent away. Both repeats answer 200 with the first document's id, doc_no and accrued flag.
TEST_F(ApiPostingTest, PostingARefAgainAnswersTheSameDocument) {
  fund(cash, 100);
  struct Case {
    std::string path;
    json body, same;  // `same` differs only below a cent
    const char* id_key;
  } cases[] = {
      {"/api/v1/sales", sale("S-R"), sale("S-R", 10.001), "sale_id"},
      {"/api/v1/purchases", bill("B-R"), bill("B-R", 120.004), "purchase_id"},
      {"/api/v1/expenses", expense("F-R", true), expense("F-R", true, 15.504), "id"},
      {"/api/v1/expenses", expense("E-R", false), expense("E-R", false, 15.504), "id"},
      {"/api/v1/payments", payment("P-R"), payment("P-R", 40.004), "payment_id"},
      {"/api/v1/credit-notes", credit("C-R"), credit("C-R", 10.004), "credit_note_id"},
  };
  for (const auto& c : cases) {
    auto first = post(c.path, c.body);
    ASSERT_EQ(first.status, 201) << c.path << first.body;
    // For the sale case, 10.001 passes as the same payload. In the conflict test, 10.01 is a
    // conflict.
    for (const json& again : {c.body, c.same}) {
      auto r = post(c.path, again);
      EXPECT_EQ(r.status, 200) << c.path << r.body;
      EXPECT_EQ(r.json_body()[c.id_key], first.json_body()[c.id_key]) << c.path;
      EXPECT_EQ(r.json_body()["doc_no"], first.json_body()["doc_no"]) << c.path;
      // value("accrued", json()) gives null on routes without the field, so one comparison serves
      // every route.
      EXPECT_EQ(r.json_body().value("accrued", json()), first.json_body().value("accrued", json())) << c.path;
    }
  }
  // Two purchases (the bill and the fee bill) and two payments (the paid expense and the payment).
  EXPECT_EQ(count("sale"), 1);
  EXPECT_EQ(count("purchase"), 2);
  EXPECT_EQ(count("payment"), 2);
  EXPECT_EQ(count("sales_return"), 1);
  // Six first posts, six events.
  EXPECT_EQ(events().size(), 6u) << "a replay appends no event";
}

TEST_F(ApiPostingTest, AReusedRefIsAConflict) {
  fund(cash, 100);
  ASSERT_EQ(post("/api/v1/sales", sale("S-X")).status, 201);
  ASSERT_EQ(post("/api/v1/purchases", bill("B-X")).status, 201);
  ASSERT_EQ(post("/api/v1/expenses", expense("F-X", true)).status, 201);
  ASSERT_EQ(post("/api/v1/payments", payment("P-X")).status, 201);
  ASSERT_EQ(post("/api/v1/expenses", expense("E-X", false)).status, 201);
  ASSERT_EQ(post("/api/v1/credit-notes", credit("C-X")).status, 201);
  // Same ref S-X but for the walk-in customer, which is a different payload.
  json other_customer = sale("S-X");
  other_customer["customer_id"] = walk_in;
  json other_supplier = bill("B-X");
  other_supplier["supplier_id"] = supplier("SUP2");
  const std::string different = "external_ref already used with a different payload";
  // The cases show refs shared across routes. A fee bill's ref clashes on purchases as a different
  // payload. A paid route's ref posted to purchases or as an accrued expense gets a kind message.
  // P-X as a paid expense of the same 40 is still a different payload because the kinds differ.
  struct Case {
    std::string path;
    json body;
    std::string detail;
  } cases[] = {
      {"/api/v1/sales", sale("S-X", 10.01), "external_ref already used by a sale with a different payload"},
      {"/api/v1/sales", other_customer, "external_ref already used by a sale with a different payload"},
      {"/api/v1/purchases", bill("B-X", 120.02), different},
      {"/api/v1/purchases", other_supplier, different},
      {"/api/v1/purchases", bill("F-X"), different},  // a fee bill is in the purchases family
      {"/api/v1/purchases", bill("P-X"), "external_ref already used by a payment document"},
      {"/api/v1/purchases", bill("E-X"), "external_ref already used by a payment document"},
      {"/api/v1/expenses", expense("F-X", true, 15.52), different},
      {"/api/v1/expenses", expense("P-X", true), "external_ref already used by a paid (non-accrued) document"},
      {"/api/v1/expenses", expense("P-X", false, 40), different},  // the kinds differ
      {"/api/v1/expenses", expense("B-X", false), "external_ref already used by an accrued document"},
      {"/api/v1/payments", payment("P-X", 40.02), different},
      {"/api/v1/payments", payment("E-X", 15.5), different},
      {"/api/v1/payments", payment("B-X"), "external_ref already used by a bill/expense document"},
      {"/api/v1/credit-notes", credit("C-X", 10.02), different},
  };
  // Every case is a 409 with its exact detail. The sale amount 10.01 is a conflict where 10.001
  // replayed.
  for (const auto& c : cases) {
    auto r = post(c.path, c.body);
    EXPECT_EQ(r.status, 409) << c.path << " " << c.body.dump() << " -> " << r.body;
    EXPECT_EQ(r.json_body()["detail"], c.detail) << c.path << " " << c.body.dump();
  }
  // No conflict appends an event.
  EXPECT_EQ(events().size(), 6u);
}

TEST_F(ApiPostingTest, EightPostsOfOneRefAtOnceMakeOneDocument) {
  fund(cash, 100);
  // For each of three routes, eight threads post one identical body at once.
  for (const auto& [path, body, id_key] :
       {std::tuple{"/api/v1/sales", sale("RACE-S"), "sale_id"}, std::tuple{"/api/v1/payments", payment("RACE-P"), "payment_id"},
        std::tuple{"/api/v1/purchases", bill("RACE-B"), "purchase_id"}}) {
    std::mutex mu;
    std::vector<std::pair<int, json>> answers;
    std::vector<std::thread> posters;
    for (int t = 0; t < 8; ++t)
      posters.emplace_back([&, t, path = std::string(path), body = body] {
        TestClient client(*co.app, false);
        // Distinct peer addresses keep the address throttle apart. All threads share the fixture's
        // key.
        client.peer = "10.0.0." + std::to_string(t);
        Headers h{{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}};
        auto r = client.send("POST", path, body.dump(), h);
        std::lock_guard lk(mu);
        answers.emplace_back(r.status, r.json_body());
      });
    for (auto& t : posters) t.join();
    int created = 0;
    // json supports ordering, so the set keeps one entry per distinct id.
    std::set<json> ids;
    for (const auto& [status, answer] : answers) {
      // Exactly one post creates the document. The other seven replay it with 200 and the same id.
      EXPECT_TRUE(status == 201 || status == 200) << path << " " << status << " " << answer.dump();
      created += status == 201;
      ids.insert(answer[id_key]);
    }
    EXPECT_EQ(created, 1) << path;
    EXPECT_EQ(ids.size(), 1u) << path << ": every answer names the one document";
  }
  EXPECT_EQ(count("sale"), 1);
  EXPECT_EQ(count("payment", "kind = 'bill'"), 1);
  EXPECT_EQ(count("purchase"), 1);
  // One event per route, however many posts raced.
  EXPECT_EQ(events().size(), 3u);
}

TEST_F(ApiPostingTest, AVoidedDocumentFreesItsRef) {
  auto first = post("/api/v1/payments", payment("P-V"));
  ASSERT_EQ(first.status, 201);
  {
    // The payment is deleted directly in a posting transaction, with the fixture's scope.
    Db d = scoped_db();
    run_posting(d, [&] {
      delete_payment_in_tx(d, scope, first.json_body()["payment_id"].get<int64_t>(), std::nullopt, "delete");
    });
  }
  // Once the payment is deleted, its ref creates a new payment with a new doc_no instead of
  // replaying.
  auto again = post("/api/v1/payments", payment("P-V"));
  ASSERT_EQ(again.status, 201) << again.body;
  EXPECT_NE(again.json_body()["doc_no"], first.json_body()["doc_no"]);

  auto s = post("/api/v1/sales", sale("S-V"));
  ASSERT_EQ(s.status, 201);
  // A sale voided through the admin's web route frees its ref in the same way.
  ASSERT_EQ(admin.post_form("/sales/" + std::to_string(s.json_body()["sale_id"].get<int64_t>()) + "/delete", {}).status, 303);
  auto s2 = post("/api/v1/sales", sale("S-V"));
  EXPECT_EQ(s2.status, 201) << s2.body;
  EXPECT_NE(s2.json_body()["sale_id"], s.json_body()["sale_id"]);
}

}  // namespace
}  // namespace qb::test
