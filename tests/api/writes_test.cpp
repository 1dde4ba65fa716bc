// Catalog writes, replacements and voids through the API: what each writes with its audit row and
// event, the replays and refusals, and the scope every write needs.
#include "api_fixture.h"
#include "frame/dates.h"
#include "ledger/ledger.h"
#include "money/money.h"
#include "purchasing/purchasing.h"
#include "sales/sales.h"

namespace qb::test {
namespace {

// Exact 403 detail for any write route called with a read-scoped key.
constexpr const char* kReadOnly = "This API key is read-only \xE2\x80\x94 mint a key with the 'write' scope.";

// Adds a service item, a supplier, a customer and today's date to the API fixture, plus builders
// for valid bodies.
class ApiWritesTest : public ApiTest {
 protected:
  int64_t srv = service("SRV"), sup = supplier(), cust = party("CU", "C", "Customer");
  std::string today = text("SELECT date('now', 'localtime')");

  // Sends with the fixture's write key, like post.
  Result patch(const std::string& path, const json& body) { return call("PATCH", path, body, key); }
  // journal.created events are left out so the lists show only catalog and document events.
  // COALESCE turns nulls into the text 'null', so rows compare as plain strings.
  std::vector<std::vector<std::string>> events() {
    return rows("SELECT event, document_type, source_id, COALESCE(party_id, 'null'), COALESCE(external_ref, 'null') "
                "FROM api_event WHERE event <> 'journal.created' ORDER BY id");
  }
  // Fully paid in cash: the default of 2 × 10 gives one cash payment of 20.
  json sale(const std::string& ref, double price = 10, double qty = 2) {
    return {{"customer_id", cust},
            {"external_ref", ref},
            {"lines", {{{"item_id", srv}, {"qty", qty}, {"unit_price", price}}}},
            {"payments", {{{"method", "cash"}, {"amount", qty * price}, {"account_id", cash}}}}};
  }
  // A financial vendor bill: one freight line coded to 6400 and no inventory.
  json bill(const std::string& ref, double amount = 120) {
    return {{"supplier_id", sup}, {"doc_date", today}, {"external_ref", ref}, {"cost_coa", "6400"},
            {"lines", {{{"description", "Freight"}, {"amount", amount}}}}};
  }
  // An accrued fee of 15 on 6800, owed to the supplier.
  json fee(const std::string& ref, double amount = 15) {
    return {{"doc_date", today}, {"external_ref", ref}, {"coa_code", "6800"}, {"amount", amount},
            {"accrue", true}, {"supplier_id", sup}};
  }
  // Expects a 201 but returns 0 rather than throwing when the id key is absent, so a failed post
  // shows as a failed EXPECT.
  int64_t posted(const std::string& path, const json& body, const char* id_key) {
    auto r = post(path, body);
    EXPECT_EQ(r.status, 201) << path << " " << r.body;
    return r.json_body().value(id_key, int64_t{0});
  }
  std::string id(int64_t v) { return std::to_string(v); }
  // Opening balances post no pair when written; the ledger rebuild posts them against suspense.
  void openings_posted(double receivable, double payable) {
    Db d = db();
    // The two pairs go through one posting run on a fresh handle.
    run_posting(d, [&] {
      post_gl(d, {.dated_at = today, .source_table = "open_bal", .debit_coa = "1200", .credit_coa = "9999",
                  .amount_tmt = receivable, .memo = "opening"});
      // The payable side mirrors the receivable: suspense is debited and 2000 credited.
      post_gl(d, {.dated_at = today, .source_table = "open_bal", .debit_coa = "9999", .credit_coa = "2000",
                  .amount_tmt = payable, .memo = "opening"});
    });
  }
};

// ---- Items -------------------------------------------------------------------------------------

TEST_F(ApiWritesTest, AnItemIsCreatedWithItsAuditRowAndEventAndItsRefAnswersItAgain) {
  // Padded name, unit and ref: the response shows all three trimmed and the unit lowercased.
  auto r = post("/api/v1/items", {{"name", "  Delivery  "}, {"uom", " KG "}, {"retail", 25}, {"wholesale", 20},
                                  {"is_service", true}, {"external_ref", " SKU-1 "}});
  ASSERT_EQ(r.status, 201) << r.body;
  const int64_t item = r.json_body()["id"];
  const std::string code = r.json_body()["code"];
  // rfind with position 0 is a starts-with test: generated codes begin with ORV-.
  EXPECT_EQ(code.rfind("ORV-", 0), 0u) << code;
  // The create answer holds no prices or barcode; those are checked in the table.
  EXPECT_EQ(r.json_body(), (json{{"id", item}, {"code", code}, {"name", "Delivery"}, {"uom", "kg"},
                                 {"is_service", true}, {"external_ref", "SKU-1"}}));
  // With no barcode given, the code becomes the barcode.
  EXPECT_EQ(rows("SELECT barcode, retail_tmt, wholesale_tmt, active FROM item WHERE id = ?", {id(item)})[0],
            (std::vector<std::string>{code, "25.0", "20.0", "1"}));
  // One audit row: the acting user, the table, the new id, and the code as detail.
  EXPECT_EQ(audits("item_create_api"), (std::vector<std::vector<std::string>>{
                                           {id(co.user_id("admin")), "item", id(item), code}}));
  EXPECT_EQ(events(), (std::vector<std::vector<std::string>>{{"item.created", "item", id(item), "null", "SKU-1"}}));

  // The ref answers the item, whatever else the body says.
  auto again = post("/api/v1/items", {{"name", "Something else"}, {"external_ref", "SKU-1"}});
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.json_body(), r.json_body());
  EXPECT_EQ(count("item", "external_ref = 'SKU-1'"), 1);
  EXPECT_EQ(events().size(), 1u);

  // Without a ref, an empty unit and a barcode of its own.
  auto plain = post("/api/v1/items", {{"name", "Tea"}, {"uom", ""}, {"barcode", " 4600 "}});
  ASSERT_EQ(plain.status, 201);
  EXPECT_EQ(plain.json_body()["uom"], "pcs");
  EXPECT_TRUE(plain.json_body()["external_ref"].is_null());
  EXPECT_EQ(text("SELECT barcode FROM item WHERE name = 'Tea'"), "4600");
}

TEST_F(ApiWritesTest, ItemRefusals) {
  // Takes barcode 4600 so the duplicate cases below meet the unique index.
  ASSERT_EQ(post("/api/v1/items", {{"name", "Tea"}, {"barcode", "4600"}}).status, 201);
  // Null counts as not given, so {"name": null} is answered the same as an empty body.
  struct Case {
    std::string method, path;
    json body;
    int status;
    std::string detail;
  } cases[] = {
      {"POST", "/api/v1/items", {{"name", "   "}}, 422, "name required"},
      {"POST", "/api/v1/items", {{"name", "Coffee"}, {"barcode", "4600"}}, 409,
       "Could not save: UNIQUE constraint failed: item.barcode"},
      {"PATCH", "/api/v1/items/" + id(srv), json::object(), 422, "no fields to update"},
      {"PATCH", "/api/v1/items/" + id(srv), {{"name", nullptr}}, 422, "no fields to update"},
      {"PATCH", "/api/v1/items/" + id(srv), {{"name", " "}}, 422, "name cannot be empty"},
      {"PATCH", "/api/v1/items/9999", {{"retail", 1}}, 404, "item not found"},
      {"PATCH", "/api/v1/items/" + id(srv), {{"barcode", "4600"}}, 409,
       "Could not save: UNIQUE constraint failed: item.barcode"},
  };
  for (const auto& c : cases) {
    auto r = call(c.method, c.path, c.body, key);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body.dump() << " -> " << r.body;
    // Each case has a string detail, including the 409s, which carry the database's constraint
    // text.
    EXPECT_EQ(r.json_body()["detail"], c.detail) << c.body.dump();
  }
  // Only SRV and Tea exist, and Tea's creation is the only event: refusals publish nothing.
  EXPECT_EQ(count("item"), 2);
  EXPECT_EQ(count("api_event"), 1);
}

TEST_F(ApiWritesTest, AnItemChangesOnlyInTheFieldsGiven) {
  // Only the three given fields change: retail 12.345 is kept as 12.35, a blank barcode becomes
  // null, and the item is deactivated.
  auto r = patch("/api/v1/items/" + id(srv), {{"retail", 12.345}, {"barcode", " "}, {"active", false}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json_body(), (json{{"id", srv}, {"code", "SRV"}, {"name", "Service SRV"}, {"uom", "pcs"},
                                 {"is_service", true}, {"retail", 12.35}, {"wholesale", 0.0}, {"barcode", nullptr},
                                 {"external_ref", nullptr}, {"active", false}}));
  // The audit detail lists the changed columns by their table names, in the order shown, not the
  // order of the body.
  EXPECT_EQ(audits("item_patch_api"), (std::vector<std::vector<std::string>>{
                                          {id(co.user_id("admin")), "item", id(srv), "barcode, retail_tmt, active"}}));
  EXPECT_EQ(events(), (std::vector<std::vector<std::string>>{{"item.updated", "item", id(srv), "null", "null"}}));
}

// A failure after the insert takes the whole item with it: a retry creates it, never "replays" a
// half-made one that has no audit row or event.
TEST_F(ApiWritesTest, AFailedCreateLeavesNothingForARetryToReplay) {
  // Fails every API create or patch at its audit insert, which comes after the row insert, so the
  // rollback of the row is what is under test.
  exec("CREATE TRIGGER audit_down BEFORE INSERT ON audit WHEN NEW.action IN ('item_create_api', 'party_create_api', "
       "'item_patch_api', 'party_patch_api') BEGIN SELECT RAISE(ABORT, 'audit trail unavailable'); END");
  struct Case {
    std::string method, path;
    json body;
    const char* table;
  } cases[] = {
      {"POST", "/api/v1/items", {{"name", "Tea"}, {"external_ref", "SKU-9"}}, "item"},
      {"POST", "/api/v1/customers", {{"name", "Aman"}, {"external_ref", "CRM-9"}, {"opening_balance", 50}}, "party"},
      {"POST", "/api/v1/suppliers", {{"name", "Kargo"}, {"external_ref", "ERP-9"}}, "party"},
  };
  // Counted before the calls, because the fixture already holds parties and possibly ledger rows.
  const int64_t parties = count("party"), ledger_rows = count("ledger");
  for (const auto& c : cases) {
    auto r = call(c.method, c.path, c.body, key);
    // The trigger's message comes back as a 400 detail.
    EXPECT_EQ(r.status, 400) << c.path << " " << r.body;
    EXPECT_EQ(r.json_body()["detail"], "audit trail unavailable") << c.path;
  }
  EXPECT_EQ(count("item"), 1) << "only SRV";
  EXPECT_EQ(count("party"), parties);
  // Unchanged ledger means the customer's opening balance of 50 rolled back with the party.
  EXPECT_EQ(count("ledger"), ledger_rows);
  // A patch fails the same way and leaves the name as it was.
  auto p = patch("/api/v1/items/" + id(srv), {{"name", "Renamed"}});
  EXPECT_EQ(p.status, 400);
  EXPECT_EQ(text("SELECT name FROM item WHERE id = " + id(srv)), "Service SRV");
  EXPECT_EQ(count("api_event"), 0);

  // With the trigger gone, the same bodies and refs create new rows; a ref left over from a
  // half-made item would have replayed instead.
  exec("DROP TRIGGER audit_down");
  for (const auto& c : cases) {
    auto r = call(c.method, c.path, c.body, key);
    EXPECT_EQ(r.status, 201) << c.path << " " << r.body << ": the retry creates, it does not replay";
  }
  EXPECT_EQ(count("audit", "action IN ('item_create_api', 'party_create_api')"), 3);
  EXPECT_EQ(count("api_event", "event IN ('item.created', 'party.created')"), 3);
  // The customer created on retry carried an opening balance of 50.
  openings_posted(50, 0);
}

// ---- Parties -----------------------------------------------------------------------------------

TEST_F(ApiWritesTest, CustomersAndSuppliersAreCreatedWithCodesAndOpeningBalances) {
  // An empty email is stored as null; opening_balance -50 lands in the ledger as a debit of 50.
  auto c = post("/api/v1/customers", {{"name", " Aman Market "}, {"phone", " +993 12 "}, {"email", ""},
                                      {"credit_limit", 500}, {"opening_balance", -50}, {"external_ref", "CRM-1"}});
  ASSERT_EQ(c.status, 201) << c.body;
  const int64_t aman = c.json_body()["id"];
  // The code comes from a counter: the walk-in customer and CU already take the first two numbers,
  // so this is C-0003.
  EXPECT_EQ(c.json_body(), (json{{"id", aman}, {"code", "C-0003"}, {"name", "Aman Market"}, {"type", "C"},
                                 {"external_ref", "CRM-1"}}))
      << "the walk-in customer and CU already count";
  EXPECT_EQ(rows("SELECT phone, email, credit_limit_tmt FROM party WHERE id = ?", {id(aman)})[0],
            (std::vector<std::string>{"+993 12", "null", "500.0"}));
  // A given code is used as written once trimmed; the supplier's opening 80 is a credit, so its
  // balance is -80.
  auto s = post("/api/v1/suppliers", {{"name", "Kargo"}, {"code", " K-1 "}, {"opening_balance", 80}});
  ASSERT_EQ(s.status, 201) << s.body;
  const int64_t kargo = s.json_body()["id"];
  EXPECT_EQ(s.json_body()["code"], "K-1");
  // Opening rows carry source_id 0 since no document stands behind them.
  EXPECT_EQ(rows("SELECT party_id, dated_at, source_table, source_id, debit_tmt, credit_tmt, balance_tmt, notes "
                 "FROM ledger ORDER BY id"),
            (std::vector<std::vector<std::string>>{
                {id(aman), today, "open_bal", "0", "50.0", "0.0", "50.0", "Opening AR balance"},
                {id(kargo), today, "open_bal", "0", "0.0", "80.0", "-80.0", "Opening AP balance"}}));
  EXPECT_EQ(audits("party_create_api").size(), 2u);
  // For a party, party_id in the event is the party's own id.
  EXPECT_EQ(events(), (std::vector<std::vector<std::string>>{
                          {"party.created", "party", id(aman), id(aman), "CRM-1"},
                          {"party.created", "party", id(kargo), id(kargo), "null"}}));

  // The same ref as a customer replays; as a supplier it clashes, since the ref belongs to a party
  // of the other type.
  struct Case {
    std::string path;
    json body;
    int status;
    std::string detail;
  } cases[] = {
      {"/api/v1/customers", {{"name", "Other"}, {"external_ref", "CRM-1"}}, 200, ""},
      {"/api/v1/suppliers", {{"name", "Other"}, {"external_ref", "CRM-1"}}, 409,
       "external_ref already used by a party of a different type"},
      {"/api/v1/customers", {{"name", "Other"}, {"code", "K-1"}}, 409, "Code already exists: K-1"},
      {"/api/v1/customers", {{"name", ""}}, 422, "name required"},
  };
  for (const auto& k : cases) {
    auto r = post(k.path, k.body);
    EXPECT_EQ(r.status, k.status) << k.body.dump() << " -> " << r.body;
    // A replay must answer exactly what the create answered.
    if (k.status == 200) EXPECT_EQ(r.json_body(), c.json_body());
    else EXPECT_EQ(r.json_body()["detail"], k.detail);
  }
  // Still only the two creations: replays and refusals publish no event.
  EXPECT_EQ(events().size(), 2u);
  openings_posted(50, 80);
}

TEST_F(ApiWritesTest, APartyChangesOnlyInTheFieldsGivenAndOnlyAsItsOwnType) {
  // Type B makes the party reachable through /suppliers as well as /customers.
  const int64_t both = party("BO", "B", "Both");
  // Phone is trimmed, a blank address becomes null, and 10.005 is kept as 10.01.
  auto r = patch("/api/v1/suppliers/" + id(both), {{"phone", " 555 "}, {"address", ""}, {"credit_limit", 10.005}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json_body(), (json{{"id", both}, {"code", "BO"}, {"name", "Both"}, {"type", "B"}, {"phone", "555"},
                                 {"address", nullptr}, {"email", nullptr}, {"external_ref", nullptr}}));
  EXPECT_EQ(number("SELECT credit_limit_tmt FROM party WHERE code = 'BO'"), 10.01);
  EXPECT_EQ(audits("party_patch_api")[0][3], "phone, address, credit_limit_tmt");
  EXPECT_EQ(events(), (std::vector<std::vector<std::string>>{{"party.updated", "party", id(both), id(both), "null"}}));
  // Each route finds only parties of its own type: the customer is 404 through /suppliers, and the
  // supplier through /customers.
  struct Case {
    std::string path;
    json body;
    int status;
    std::string detail;
  } cases[] = {
      {"/api/v1/suppliers/" + id(cust), {{"name", "X"}}, 404, "supplier not found"},
      {"/api/v1/customers/" + id(sup), {{"name", "X"}}, 404, "customer not found"},
      {"/api/v1/customers/" + id(cust), json::object(), 422, "no fields to update"},
      {"/api/v1/customers/" + id(cust), {{"name", "  "}}, 422, "name cannot be empty"},
  };
  for (const auto& k : cases) {
    auto p = patch(k.path, k.body);
    EXPECT_EQ(p.status, k.status) << k.path << " " << p.body;
    EXPECT_EQ(p.json_body()["detail"], k.detail) << k.path;
  }
}

// ---- Replacements ------------------------------------------------------------------------------

TEST_F(ApiWritesTest, ASaleIsReplacedInOneTransactionAndItsRefMovesToTheNewSale) {
  auto first = post("/api/v1/sales", sale("ORD-1"));
  ASSERT_EQ(first.status, 201);
  const int64_t old_id = first.json_body()["sale_id"];
  // Backdating the old sale by three days makes the date carry-over visible, since the corrected
  // body gives no doc_date.
  exec("UPDATE sale SET doc_date = '" + add_days(today, -3) + "' WHERE id = " + id(old_id));
  // sale("", 12) then erase: price 12 with qty 2 gives 24, and with no ref of its own the new sale
  // takes the old one's.
  json corrected = sale("", 12);
  corrected.erase("external_ref");
  auto r = patch("/api/v1/sales/" + id(old_id), corrected);
  ASSERT_EQ(r.status, 200) << r.body;
  const int64_t new_id = r.json_body()["sale_id"];
  EXPECT_NE(new_id, old_id);
  EXPECT_EQ(r.json_body()["replaced_id"], old_id);
  EXPECT_EQ(rows("SELECT id, status, external_ref, total_tmt, doc_date FROM sale ORDER BY id"),
            (std::vector<std::vector<std::string>>{
                {id(old_id), "reversed", "ORD-1", "20.0", add_days(today, -3)},
                {id(new_id), "posted", "ORD-1", "24.0", add_days(today, -3)}}))
      << "the old sale's ref and date carry over";
  EXPECT_EQ(events(), (std::vector<std::vector<std::string>>{
                          {"sale.created", "sale", id(old_id), id(cust), "ORD-1"},
                          {"document.replaced", "sale", id(new_id), id(cust), "ORD-1"}}))
      << "no document.voided for the reversal of a replacement";
  // The ref now answers the replacement, not the reversed original.
  auto replay = post("/api/v1/sales", sale("ORD-1", 12));
  EXPECT_EQ(replay.status, 200);
  EXPECT_EQ(replay.json_body()["sale_id"], new_id);

  // A replacement that fails leaves the old sale as it was.
  const int64_t goods = stocked("BOX");
  json short_sale = {{"customer_id", cust}, {"lines", {{{"item_id", goods}, {"qty", 1}, {"unit_price", 5}}}}};
  auto refused = patch("/api/v1/sales/" + id(new_id), short_sale);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json_body()["detail"]["code"], "stock_short");
  EXPECT_EQ(text("SELECT status FROM sale WHERE id = " + id(new_id)), "posted");
  EXPECT_EQ(events().size(), 2u);

  // Patching the already-reversed original fails at the void step with a 400, whose detail is not
  // a string here.
  struct Case {
    std::string path;
    json body;
    int status;
    std::string detail;
  } cases[] = {
      {"/api/v1/sales/9999", sale("X"), 404, "sale not found"},
      {"/api/v1/sales/" + id(new_id), json{{"customer_id", sup}, {"lines", sale("X")["lines"]}}, 422,
       "customer_id not found"},
      {"/api/v1/sales/" + id(new_id), json{{"customer_id", cust}, {"lines", json::array()}}, 422,
       "at least one line required"},
      {"/api/v1/sales/" + id(old_id), sale("ORD-2"), 400, ""},  // already reversed: the void's refusal
  };
  for (const auto& k : cases) {
    auto p = patch(k.path, k.body);
    EXPECT_EQ(p.status, k.status) << k.path << " " << p.body;
    if (!k.detail.empty()) EXPECT_EQ(p.json_body()["detail"], k.detail) << k.path;
  }
  // Only the replacement is posted at the end.
  EXPECT_EQ(count("sale", "status = 'posted'"), 1);
}

TEST_F(ApiWritesTest, AFinancialBillIsReplacedKeepingItsPrefixSupplierAndRef) {
  const int64_t vb = posted("/api/v1/purchases", bill("VB-1"), "purchase_id");
  const int64_t fb = posted("/api/v1/expenses", fee("FEE-1"), "id");
  // Only lines and notes are given; the supplier, cost_coa, ref and prefix come from the old bill.
  // The new notes join the line summary and the given notes with " | ".
  auto r = patch("/api/v1/purchases/" + id(vb), {{"lines", {{{"description", "Freight, corrected"}, {"amount", 135}}}},
                                                 {"notes", "March"}});
  ASSERT_EQ(r.status, 200) << r.body;
  const int64_t vb2 = r.json_body()["purchase_id"];
  EXPECT_EQ(r.json_body()["replaced_id"], vb);
  EXPECT_EQ(r.json_body()["doc_no"].get<std::string>().rfind("VB-", 0), 0u);
  EXPECT_EQ(rows("SELECT status, supplier_id, total_tmt, cost_coa, notes, external_ref FROM purchase WHERE id IN (?, ?) "
                 "ORDER BY id",
                 {id(vb), id(vb2)}),
            (std::vector<std::vector<std::string>>{
                {"reversed", id(sup), "120.0", "6400", "Freight 120.00", "VB-1"},
                {"posted", id(sup), "135.0", "6400", "Freight, corrected 135.00 | March", "VB-1"}}));
  // The supplier owes 135 on the replacement plus 15 on the fee; the 120 of the first bill is
  // reversed.
  EXPECT_DOUBLE_EQ(number("SELECT SUM(credit_tmt - debit_tmt) FROM ledger WHERE party_id = " + id(sup)), 135 + 15);

  // A fee bill through /purchases keeps its FEE prefix; through /expenses only the amount changes.
  auto f = patch("/api/v1/purchases/" + id(fb), {{"notes", "as sent "}});
  ASSERT_EQ(f.status, 200) << f.body;
  const int64_t fb2 = f.json_body()["purchase_id"];
  EXPECT_EQ(f.json_body()["doc_no"].get<std::string>().rfind("FEE-", 0), 0u);
  EXPECT_EQ(text("SELECT notes FROM purchase WHERE id = " + id(fb2)), "as sent ");
  // 17.254 is kept as 17.25, and the ref and date of the fee carry over to the new row.
  auto e = patch("/api/v1/expenses/" + id(fb2), {{"amount", 17.254}, {"coa_code", "6400"}});
  ASSERT_EQ(e.status, 200) << e.body;
  EXPECT_EQ(e.json_body()["accrued"], true);
  EXPECT_EQ(e.json_body()["replaced_id"], fb2);
  EXPECT_EQ(rows("SELECT total_tmt, cost_coa, external_ref, doc_date FROM purchase WHERE id = ?",
                 {id(e.json_body()["id"].get<int64_t>())})[0],
            (std::vector<std::string>{"17.25", "6400", "FEE-1", today}));
  // Five events: the bill and the fee created, then three replacements (the bill, the fee through
  // /purchases, and the fee again through /expenses).
  const auto ev = events();
  ASSERT_EQ(ev.size(), 5u);
  EXPECT_EQ(ev[2], (std::vector<std::string>{"document.replaced", "purchase", id(vb2), id(sup), "VB-1"}));
  EXPECT_EQ(ev[4][0], "document.replaced");
  EXPECT_EQ(count("audit", "action = 'replace'"), 3);
}

TEST_F(ApiWritesTest, BillReplacementRefusals) {
  const int64_t vb = posted("/api/v1/purchases", bill("VB-1"), "purchase_id");
  const int64_t tea = stocked("TEA");
  int64_t inv = 0;
  {
    // The inventory purchase is made directly in a scoped session, not through the API, so it can
    // be refused below: one TEA at cost 2 into the main warehouse.
    Db s = scoped_db();
    inv = run_posting(s, [&] {
      return create_purchase_in_tx(s, scope, std::nullopt,
                                   {.supplier_id = sup, .doc_date = today,
                                    .lines = {{.item_id = tea, .warehouse_id = main_wh, .qty = 1, .unit_cost = 2}}})
          .id;
    });
  }
  // A vendor bill through /expenses gets a 404 that points to the purchases route; 2099 is past
  // tomorrow; 6100 is a payroll account.
  struct Case {
    std::string path;
    json body;
    int status;
    std::string detail;
  } cases[] = {
      {"/api/v1/purchases/" + id(inv), {{"notes", "x"}}, 422,
       "only financial (no-inventory) documents can be replaced through the API \xE2\x80\x94 inventory purchases "
       "are managed in the app"},
      {"/api/v1/expenses/" + id(vb), {{"amount", 5}}, 404, "expense not found (use PATCH /purchases/{id} for vendor bills)"},
      {"/api/v1/purchases/9999", {{"notes", "x"}}, 404, "vendor bill not found"},
      {"/api/v1/expenses/9999", {{"amount", 5}}, 404, "expense not found"},
      {"/api/v1/purchases/" + id(vb), {{"lines", json::array()}}, 422, "lines cannot be empty"},
      {"/api/v1/purchases/" + id(vb), {{"lines", {{{"description", "a"}, {"amount", 0.002}}}}}, 422,
       "line total rounds to zero \xE2\x80\x94 minimum is 0.01"},
      {"/api/v1/purchases/" + id(vb), {{"doc_date", "2099-01-01"}}, 422, "doc_date out of range (2000-01-01 .. tomorrow)"},
      {"/api/v1/purchases/" + id(vb), {{"cost_coa", "6100"}}, 422,
       "Salaries/bonuses are payroll-engine documents \xE2\x80\x94 record them in the app, not the API."},
  };
  for (const auto& k : cases) {
    auto p = patch(k.path, k.body);
    EXPECT_EQ(p.status, k.status) << k.path << " " << p.body;
    EXPECT_EQ(p.json_body()["detail"], k.detail) << k.path;
  }
  const int64_t fb = posted("/api/v1/expenses", fee("FEE-1"), "id");
  // A correction is held to the same cost-of-goods ban as a new posting.
  auto cogs = patch("/api/v1/expenses/" + id(fb), {{"coa_code", "5200"}});
  EXPECT_EQ(cogs.status, 422) << "a fee bill is no more coded to cost of goods by a correction than when posted";
  // No refusal so far reversed anything.
  EXPECT_EQ(count("purchase", "status = 'reversed'"), 0);
  // A closed period refuses the reversal and the whole replacement goes.
  lock_books(add_days(today, 1));
  // Books locked through tomorrow refuse the reversal, so the whole replacement is undone.
  auto locked = patch("/api/v1/purchases/" + id(vb), {{"notes", "late"}});
  EXPECT_EQ(locked.status, 422) << locked.body;
  EXPECT_EQ(count("purchase", "status = 'reversed'"), 0);
  // Still three rows: the bill, the inventory purchase and the fee; no replacement row was left
  // behind.
  EXPECT_EQ(count("purchase"), 3);
}

// ---- Voids -------------------------------------------------------------------------------------

TEST_F(ApiWritesTest, DocumentsAreVoidedByRefOrByIdAndTheirRefIsFreed) {
  // The cash account gets 100 before the payment out and the refund draw on it.
  fund(cash, 100);
  const int64_t s = posted("/api/v1/sales", sale("S-1"), "sale_id");
  const int64_t vb = posted("/api/v1/purchases", bill("B-1"), "purchase_id");
  const int64_t pay = posted("/api/v1/payments",
                             {{"party_id", sup}, {"direction", "out"}, {"account_id", cash}, {"amount", 20},
                              {"doc_date", today}, {"external_ref", "P-1"}},
                             "payment_id");
  const int64_t cn = posted("/api/v1/credit-notes",
                            {{"external_ref", "C-1"}, {"customer_id", cust}, {"refund_account_id", cash},
                             {"lines", {{{"item_id", srv}, {"qty", 1}, {"unit_price", 4}}}}},
                            "credit_note_id");
  // The body may name a document by ref or by id; type and reason are trimmed. The purchase case
  // gives a valid ref with an id that does not exist, and the ref is used.
  struct Case {
    json body;
    std::string type;
    int64_t id;
    int64_t party;
    // The party's balance after the void. The supplier is at -120 once the payment is voided, with
    // the bill still open, and at 0 after the bill is voided too.
    double balance;
  } cases[] = {
      {{{"document_type", "credit_note"}, {"external_ref", "C-1"}, {"reason", "entered twice"}}, "credit_note", cn, cust, 0},
      {{{"document_type", " sale "}, {"id", s}, {"reason", "  order cancelled  "}}, "sale", s, cust, 0},
      {{{"document_type", "payment"}, {"external_ref", "P-1"}}, "payment", pay, sup, -120},
      {{{"document_type", "purchase"}, {"external_ref", "B-1"}, {"id", 424242}}, "purchase", vb, sup, 0},
  };
  for (const auto& c : cases) {
    auto r = post("/api/v1/void", c.body);
    ASSERT_EQ(r.status, 200) << c.body.dump() << " " << r.body;
    // Credit notes are stored in sales_return.
    const std::string table = c.type == "credit_note" ? "sales_return" : c.type;
    EXPECT_EQ(r.json_body(), (json{{"voided", true}, {"document_type", c.type}, {"id", c.id},
                                   {"doc_no", text("SELECT doc_no FROM " + table + " WHERE id = " + id(c.id))},
                                   {"party_id", c.party}, {"balance", c.balance}}))
        << c.body.dump();
    EXPECT_EQ(text("SELECT status FROM " + table + " WHERE id = " + id(c.id)), "reversed");
  }
  // Only the two voids given a reason write a void_reason row, with the reason trimmed.
  EXPECT_EQ(audits("void_reason"), (std::vector<std::vector<std::string>>{
                                       {id(co.user_id("admin")), "sales_return", id(cn), "entered twice"},
                                       {id(co.user_id("admin")), "sale", id(s), "order cancelled"}}));
  // Every void writes a void_api audit row, with or without a reason.
  EXPECT_EQ(count("audit", "action = 'void_api'"), 4);
  const auto ev = events();
  // Four creations then four voids; the voids follow the case order.
  ASSERT_EQ(ev.size(), 8u);
  EXPECT_EQ(ev[4], (std::vector<std::string>{"document.voided", "credit_note", id(cn), id(cust), "C-1"}));
  EXPECT_EQ(ev[5], (std::vector<std::string>{"document.voided", "sale", id(s), id(cust), "S-1"}));

  // Voiding again, or a ref nobody holds, changes nothing.
  auto again = post("/api/v1/void", {{"document_type", "sale"}, {"external_ref", "S-1"}});
  EXPECT_EQ(again.json_body(), (json{{"voided", true}, {"already", true}, {"document_type", "sale"}, {"external_ref", "S-1"}}));
  auto by_id = post("/api/v1/void", {{"document_type", "sale"}, {"id", s}});
  EXPECT_EQ(by_id.json_body(), (json{{"voided", true}, {"already", true}, {"document_type", "sale"}, {"id", s},
                                     {"doc_no", text("SELECT doc_no FROM sale WHERE id = " + id(s))}}));
  EXPECT_EQ(events().size(), 8u);
  // The freed ref posts a new document.
  auto repost = post("/api/v1/sales", sale("S-1"));
  EXPECT_EQ(repost.status, 201) << repost.body;
}

TEST_F(ApiWritesTest, VoidRefusals) {
  fund(cash, 100);
  // An employee and a salary payment are made outside the API, to show a payment the void route
  // must refuse.
  const int64_t emp = [&] {
    Db d = db();
    return run_posting(d, [&] { return save_employee_in_tx(d, std::nullopt, {.full_name = "Ata"}); });
  }();
  int64_t salary = 0;
  {
    Db d = scoped_db();
    salary = run_posting(d, [&] {
      return pay_salary_in_tx(d, std::nullopt, {.employee_id = emp, .account_id = cash, .amount_tmt = 10, .doc_date = today})
          .id;
    });
  }
  const int64_t s = posted("/api/v1/sales", sale("S-1"), "sale_id");
  struct Case {
    json body;
    int status;
    std::string detail;
  } cases[] = {
      {{{"document_type", "journal"}, {"id", 1}}, 422, "document_type must be sale, purchase, payment or credit_note"},
      {{{"document_type", "sale"}}, 422, "external_ref or id required"},
      {{{"document_type", "sale"}, {"external_ref", "  "}}, 422, "external_ref or id required"},
      {{{"document_type", "purchase"}, {"id", 999}}, 404, "purchase not found"},
      {{{"document_type", "credit_note"}, {"external_ref", "NONE"}, {"id", 999}}, 404, "credit_note not found"},
      {{{"document_type", "payment"}, {"id", salary}}, 422, "only bill/expense payments can be voided through the API"},
  };
  for (const auto& c : cases) {
    auto r = post("/api/v1/void", c.body);
    EXPECT_EQ(r.status, c.status) << c.body.dump() << " " << r.body;
    EXPECT_EQ(r.json_body()["detail"], c.detail) << c.body.dump();
  }
  // The refused salary void and the refusals around it left both documents posted.
  EXPECT_EQ(text("SELECT status FROM payment WHERE id = " + id(salary)), "posted");
  EXPECT_EQ(text("SELECT status FROM sale WHERE id = " + id(s)), "posted");
}

// ---- Scopes ------------------------------------------------------------------------------------

TEST_F(ApiWritesTest, AReadOnlyKeyReadsEverythingAndWritesNothing) {
  // A key with only the read scope.
  const std::string read = mint("Reader", "read");
  const std::string c = id(cust), s = id(sup);
  struct Case {
    std::string method, path;
    int status;
  } cases[] = {
      {"GET", "/api/v1/items", 200},
      {"GET", "/api/v1/stock", 200},
      {"GET", "/api/v1/customers", 200},
      {"GET", "/api/v1/suppliers", 200},
      {"GET", "/api/v1/customers/" + c + "/statement", 200},
      {"GET", "/api/v1/suppliers/" + s + "/statement", 200},
      {"GET", "/api/v1/sales", 200},
      {"GET", "/api/v1/purchases", 200},
      {"GET", "/api/v1/expenses", 200},
      {"GET", "/api/v1/payments", 200},
      {"GET", "/api/v1/coa", 200},
      {"GET", "/api/v1/accounts", 200},
      {"GET", "/api/v1/changes", 200},
      {"POST", "/api/v1/items", 403},
      {"PATCH", "/api/v1/items/" + id(srv), 403},
      {"POST", "/api/v1/customers", 403},
      {"POST", "/api/v1/suppliers", 403},
      {"PATCH", "/api/v1/customers/" + c, 403},
      {"PATCH", "/api/v1/suppliers/" + s, 403},
      {"PATCH", "/api/v1/sales/1", 403},
      {"PATCH", "/api/v1/purchases/1", 403},
      {"PATCH", "/api/v1/expenses/1", 403},
      {"POST", "/api/v1/void", 403},
  };
  int peer = 0;
  for (const auto& k : cases) {
    api.peer = "10.9.0." + std::to_string(++peer);  // each failed key counts against its address
    // Write routes get a small body, GETs none; with the read key, every write is a 403 with
    // kReadOnly and every read is a 200.
    auto r = call(k.method, k.path, k.method == "GET" ? json() : json{{"name", "X"}}, read);
    EXPECT_EQ(r.status, k.status) << k.method << " " << k.path << " " << r.body;
    if (k.status == 403) EXPECT_EQ(r.json_body()["detail"], kReadOnly) << k.path;
    // With no key, every route, read or write, is a 401.
    auto anonymous = call(k.method, k.path, k.method == "GET" ? json() : json::object(), "");
    EXPECT_EQ(anonymous.status, 401) << k.method << " " << k.path;
    EXPECT_EQ(anonymous.json_body()["detail"], "Invalid or missing API key") << k.path;
  }
  // Only SRV and no events: none of the refused writes left anything.
  EXPECT_EQ(count("item"), 1);
  EXPECT_EQ(count("api_event"), 0);
}

}  // namespace
}  // namespace qb::test
