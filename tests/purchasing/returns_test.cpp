// Purchase returns: stock taken out of the supplier's own lots at their cost, settled against the
// payable or as money received, the refusals (nothing stored), deleting with the lots and the
// supplier's balance put back, the period lock, and the pages with who may open them.
#include "frame/num.h"
#include "ledger/ledger.h"
#include "ledger/party_ledger.h"
#include "purchasing_fixture.h"
#include "support/rows.h"

namespace qb::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

class PurchaseReturnsTest : public PurchasingTest {
 protected:
  std::string today = today_date();

  static json line(int64_t item_id, double qty, std::optional<int64_t> wh = std::nullopt) {
    json l = {{"item_id", item_id}, {"qty", qty}};
    if (wh) l["warehouse_id"] = *wh;
    return l;
  }
  json ret(int64_t supplier, json lines, const json& extra = json::object()) const {
    json b = {{"supplier_id", supplier}, {"warehouse_id", main_wh}, {"lines", std::move(lines)}};
    for (const auto& [k, v] : extra.items()) b[k] = v;
    return b;
  }
  Result send(const json& body, TestClient* as = nullptr) {
    return (as ? *as : script).post_json("/returns/purchase/save", body);
  }
  // The return's id; the save must succeed.
  int64_t give_back(const json& body) {
    auto r = send(body);
    EXPECT_EQ(r.status, 200) << r.body;
    if (r.status != 200) return -1;
    const json j = r.json_body();
    const int64_t id = j.at("return_id").get<int64_t>();
    EXPECT_EQ(j.at("detail_url"), "/returns/purchase/" + std::to_string(id));
    EXPECT_EQ(j.at("doc_no"), doc_no(id));
    return id;
  }
  Refusal refused(const Result& r) {
    json j = json::parse(r.body, nullptr, false);
    return {r.status, j.is_object() && j.contains("detail") && j["detail"].is_string() ? j["detail"].get<std::string>()
                                                                                        : r.body};
  }
  Result remove(int64_t id, TestClient* as = nullptr) {
    return (as ? *as : admin).post_form("/returns/purchase/" + std::to_string(id) + "/delete", {});
  }
  std::string doc_no(int64_t id) { return text("SELECT doc_no FROM purchase_return WHERE id = " + std::to_string(id)); }
  double balance(int64_t party_id) {
    return number("SELECT balance_tmt FROM v_party_balance WHERE id = " + std::to_string(party_id));
  }
  std::vector<double> remaining() {
    std::vector<double> out;
    for (const auto& r : rows("SELECT qty_remaining FROM lot ORDER BY id")) out.push_back(std::stod(r[0]));
    return out;
  }
  // Every table a return writes, and the lots.
  std::vector<std::string> footprint() {
    std::vector<std::string> out;
    for (const char* t : {"purchase_return", "purchase_return_line", "purchase_return_lot_alloc", "ledger", "gl_entry",
                          "cash_move", "audit"})
      out.push_back(std::string(t) + "=" + std::to_string(count(t)));
    for (double q : remaining()) out.push_back(fixed_text(q, 6));
    return out;
  }
  // Acme's purchase of apples into MAIN in two lots (2 at 10.00, 2 at 12.00) on account, after
  // Globex's older, cheaper lot of 10 at 9.00.
  void two_suppliers() {
    post(body(globex, "2025-03-01", {{double(apples), double(main_wh), 10, 9}}, {{"currency", "TMT"}}));
    post(body(acme, "2025-03-05", {{double(apples), double(main_wh), 2, 10}, {double(apples), double(main_wh), 2, 12}}));
  }
};

// ---- Which lots are taken ----------------------------------------------------------------------

TEST_F(PurchaseReturnsTest, TakesTheSuppliersOwnLotsOldestFirstAtTheirCost) {
  two_suppliers();
  ASSERT_NEAR(balance(acme), -44, 1e-9);
  const int64_t id = give_back(ret(acme, {line(apples, 3)}));
  const std::string no = doc_no(id);
  std::string day = today;
  day.erase(std::remove(day.begin(), day.end(), '-'), day.end());
  EXPECT_EQ(no, "PR-" + day + "-0001");

  // 2 from the lot at 10.00 and 1 from the lot at 12.00; Globex's older lot is left alone.
  EXPECT_EQ(remaining(), (std::vector<double>{10, 0, 1}));
  EXPECT_EQ(rows("SELECT lot_id, qty, unit_cost_tmt FROM purchase_return_lot_alloc ORDER BY id"),
            (Rows{{"2", "2.0", "10.0"}, {"3", "1.0", "12.0"}}));
  EXPECT_EQ(rows("SELECT item_id, warehouse_id, qty, line_total_tmt FROM purchase_return_line"),
            (Rows{{std::to_string(apples), std::to_string(main_wh), "3.0", "32.0"}}));
  EXPECT_NEAR(number("SELECT unit_cost_tmt FROM purchase_return_line"), 32.0 / 3, 1e-12);
  EXPECT_EQ(rows("SELECT doc_date, supplier_id, refund_method, refund_account_id, total_tmt, ap_applied_tmt, "
                 "cash_received_tmt, status FROM purchase_return"),
            (Rows{{today, std::to_string(acme), "ap", "null", "32.0", "32.0", "0.0", "posted"}}));

  // The payable goes down by the cost of what went back.
  EXPECT_NEAR(balance(acme), -12, 1e-9);
  EXPECT_EQ(rows("SELECT dated_at, debit_tmt, credit_tmt, notes FROM ledger WHERE source_table = 'purchase_return'"),
            (Rows{{today, "32.0", "0.0", no + " return — applied to AP"}}));
  EXPECT_EQ(pairs("purchase_return", id), (std::vector<Pair>{{"2000", "1300", 32, no + " return — AP applied"}}));
  EXPECT_EQ(count("cash_move", "source_table = 'purchase_return'"), 0);
  EXPECT_EQ(ShopTest::audits("purchase_return"),
            (Rows{{std::to_string(co.user_id("admin")), "purchase_return", std::to_string(id), no}}));
}

TEST_F(PurchaseReturnsTest, FourUnitsFromTwoLotsCostTheirAverage) {
  two_suppliers();
  const int64_t id = give_back(ret(acme, {line(apples, 4)}));
  EXPECT_EQ(rows("SELECT qty, unit_cost_tmt, line_total_tmt FROM purchase_return_line WHERE return_id = " +
                 std::to_string(id)),
            (Rows{{"4.0", "11.0", "44.0"}}));
  EXPECT_NEAR(balance(acme), 0, 1e-9);
}

// Only the supplier's own lots, never topped up from another's; any lot only when the supplier
// has none of the item in that warehouse.
TEST_F(PurchaseReturnsTest, NeverMixesInAnotherSuppliersLots) {
  two_suppliers();
  post(body(globex, "2025-03-02", {{double(pears), double(main_wh), 5, 3}}));
  const auto before = footprint();

  auto r = send(ret(acme, {line(pears, 1), line(apples, 5)}));
  EXPECT_EQ(refused(r).status, 400);
  EXPECT_EQ(refused(r).detail, "Not enough stock to return — item " + std::to_string(apples) +
                                   " short by 1.000. Inventory must cover the return.");
  EXPECT_EQ(footprint(), before) << "the pears taken by the first line went back too";

  // Acme never supplied pears: Globex's lot is the only one there, so it is used.
  const int64_t id = give_back(ret(acme, {line(pears, 2)}));
  EXPECT_EQ(rows("SELECT l.supplier_id, a.qty FROM purchase_return_lot_alloc a JOIN lot l ON l.id = a.lot_id"),
            (Rows{{std::to_string(globex), "2.0"}}));
  EXPECT_EQ(pairs("purchase_return", id), (std::vector<Pair>{{"2000", "1300", 6, doc_no(id) + " return — AP applied"}}));
}

TEST_F(PurchaseReturnsTest, LinesMayTakeFromAnotherWarehouse) {
  post(body(acme, "2025-03-05", {{double(apples), double(shop_wh), 3, 10}, {double(apples), double(main_wh), 1, 7}}));
  const int64_t id = give_back(ret(acme, {line(apples, 2, shop_wh), line(apples, 1)}));
  EXPECT_EQ(rows("SELECT warehouse_id, line_total_tmt FROM purchase_return_line WHERE return_id = " +
                 std::to_string(id) + " ORDER BY id"),
            (Rows{{std::to_string(shop_wh), "20.0"}, {std::to_string(main_wh), "7.0"}}));
}

// ---- Cash from the supplier --------------------------------------------------------------------

TEST_F(PurchaseReturnsTest, ACashRefundBringsMoneyInAndLeavesThePayable) {
  two_suppliers();
  struct Case {
    const char* name;
    int64_t account;
    const char* code;
  };
  for (const Case& c : {Case{"into the till", cash, "1000"}, Case{"into the bank", bank, "1100"}}) {
    SCOPED_TRACE(c.name);
    const double owed = balance(acme);
    const double money = number("SELECT COALESCE(balance_tmt, 0) FROM v_cash_position WHERE id = " +
                                std::to_string(c.account));
    const int64_t id = give_back(ret(acme, {line(apples, 1)}, {{"refund_method", "cash"}, {"refund_account_id", c.account}}));
    const std::string no = doc_no(id);
    EXPECT_EQ(rows("SELECT refund_account_id, total_tmt, ap_applied_tmt, cash_received_tmt FROM purchase_return "
                   "WHERE id = " + std::to_string(id)),
              (Rows{{std::to_string(c.account), "10.0", "0.0", "10.0"}}));
    EXPECT_EQ(rows("SELECT account_id, direction, amount_tmt, dated_at, notes FROM cash_move WHERE source_table = "
                   "'purchase_return' AND source_id = " + std::to_string(id)),
              (Rows{{std::to_string(c.account), "in", "10.0", today, no + " cash refund from supplier"}}));
    EXPECT_NEAR(number("SELECT balance_tmt FROM v_cash_position WHERE id = " + std::to_string(c.account)), money + 10,
                1e-9);
    EXPECT_EQ(pairs("purchase_return", id), (std::vector<Pair>{{c.code, "1300", 10, no + " return — cash from supplier"}}));
    EXPECT_NEAR(balance(acme), owed, 1e-9);
    EXPECT_EQ(count("ledger", "source_table = 'purchase_return' AND source_id = " + std::to_string(id)), 0);
  }
}

TEST_F(PurchaseReturnsTest, ACashRefundGoesOnlyIntoAnAccountInUse) {
  two_suppliers();
  exec("UPDATE account SET active = 0 WHERE id = " + std::to_string(bank));
  const auto before = footprint();
  auto r = send(ret(acme, {line(apples, 1)}, {{"refund_method", "cash"}, {"refund_account_id", bank}}));
  EXPECT_EQ(refused(r).status, 400);
  EXPECT_EQ(refused(r).detail, "money account Bank (BANK) is inactive — reactivate it before moving money through it");
  EXPECT_EQ(footprint(), before);
}

// ---- Refusals: nothing is stored ---------------------------------------------------------------

TEST_F(PurchaseReturnsTest, RefusalsNameTheFaultAndStoreNothing) {
  two_suppliers();
  const int64_t service = item("FIT", "Fitting", 5, 5, true);
  struct Case {
    const char* name;
    json body;
    int status;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"unknown settlement", ret(acme, {line(apples, 1)}, {{"refund_method", "credit"}}), 400,
       "refund_method must be 'ap' or 'cash'"},
      {"cash without an account", ret(acme, {line(apples, 1)}, {{"refund_method", "cash"}}), 400,
       "Cash refund needs a refund account"},
      {"no lines", ret(acme, json::array()), 400, "No items in the return"},
      {"zero quantity", ret(acme, {line(apples, 0)}), 400, "Qty must be positive"},
      {"negative quantity", ret(acme, {line(apples, 1), line(apples, -2)}), 400, "Qty must be positive"},
      {"quantity nan", ret(acme, {{{"item_id", apples}, {"qty", "nan"}}}), 400, "lines[1].qty must be a number"},
      {"quantity inf", ret(acme, {{{"item_id", apples}, {"qty", "inf"}}}), 400, "lines[1].qty must be a number"},
      {"quantity overflowing", ret(acme, {{{"item_id", apples}, {"qty", "1e999"}}}), 400,
       "lines[1].qty must be a number"},
      {"quantity hex", ret(acme, {{{"item_id", apples}, {"qty", "0x10"}}}), 400, "lines[1].qty must be a number"},
      {"a service", ret(acme, {line(service, 1)}), 400, "FIT is a service: it carries no stock and cannot be returned"},
      {"unknown item", ret(acme, {line(9999, 1)}), 400, "Item #9999 not found"},
      {"unknown supplier", ret(9999, {line(apples, 1)}), 400, "Üpjün ediji tapylmady / supplier not found."},
      {"no supplier", {{"warehouse_id", main_wh}, {"lines", {line(apples, 1)}}}, 400, "supplier_id is required"},
      {"more than there is", ret(acme, {line(apples, 40)}), 400,
       "Not enough stock to return — item " + std::to_string(apples) + " short by 36.000. Inventory must cover the return."},
  };
  const auto before = footprint();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Refusal r = refused(send(c.body));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.detail, c.detail);
    EXPECT_EQ(footprint(), before);
  }
}

// ---- Deleting ----------------------------------------------------------------------------------

TEST_F(PurchaseReturnsTest, DeletingPutsTheGoodsBackIntoTheirLotsAndRepairsTheBalance) {
  two_suppliers();
  post(body(acme, "2025-03-07", {{double(pears), double(shop_wh), 4, 2.5}}));
  struct Case {
    const char* name;
    json extra;
  };
  for (const Case& c : {Case{"against the payable", json::object()},
                        Case{"for cash", {{"refund_method", "cash"}, {"refund_account_id", cash}}}}) {
    SCOPED_TRACE(c.name);
    const auto before = remaining();
    const double owed = balance(acme);
    const double till = number("SELECT COALESCE(balance_tmt, 0) FROM v_cash_position WHERE id = " + std::to_string(cash));
    // Several lots per line, and a line of its own warehouse.
    const int64_t id = give_back(ret(acme, {line(apples, 3), line(pears, 1, shop_wh)}, c.extra));
    const std::string no = doc_no(id);
    ASSERT_NE(remaining(), before);

    auto r = remove(id);
    ASSERT_EQ(r.status, 303) << r.body;
    EXPECT_EQ(r.location(), "/returns");
    EXPECT_NE(next_page(admin).find("Return deleted"), std::string::npos);

    EXPECT_EQ(remaining(), before);
    EXPECT_NEAR(balance(acme), owed, 1e-9);
    EXPECT_NEAR(number("SELECT COALESCE(balance_tmt, 0) FROM v_cash_position WHERE id = " + std::to_string(cash)), till,
                1e-9);
    for (const char* t : {"purchase_return", "purchase_return_line", "purchase_return_lot_alloc"}) EXPECT_EQ(count(t), 0) << t;
    for (const char* t : {"ledger", "gl_entry", "cash_move"})
      EXPECT_EQ(count(t, "source_table = 'purchase_return'"), 0) << t;
    EXPECT_EQ(ShopTest::audits("delete").back(),
              (std::vector<std::string>{std::to_string(co.user_id("admin")), "purchase_return", std::to_string(id), no}));
    expect_books_hold();
  }
  // With the return gone, the purchase's lots are whole again and the purchase can be voided.
  EXPECT_EQ(void_purchase(1).status, 303);
}

TEST_F(PurchaseReturnsTest, DeletingAReturnWhoseLotCostWasCorrectedIsRefused) {
  two_suppliers();
  const int64_t id = give_back(ret(acme, {line(apples, 3)}));
  auto fix = admin.post_form("/lots/3/save", {{"unit_cost_tmt", "13"}});
  ASSERT_EQ(fix.status, 303) << fix.body;
  const auto before = footprint();
  auto r = remove(id, &script);
  EXPECT_EQ(refused(r).status, 400);
  EXPECT_EQ(refused(r).detail,
            "Can't delete — the cost of the lots this return took stock from was corrected since: APL. Set their cost "
            "back first.");
  EXPECT_EQ(footprint(), before);

  // The page shows why, with the return still there.
  auto page = remove(id);
  EXPECT_EQ(page.status, 400);
  EXPECT_NE(page.body.find("was corrected since: APL"), std::string::npos);
  EXPECT_NE(page.body.find(doc_no(id)), std::string::npos);
}

TEST_F(PurchaseReturnsTest, DeletingAMissingReturnIs404) {
  EXPECT_EQ(refused(remove(77, &script)).detail, "Return not found");
  EXPECT_EQ(remove(77, &script).status, 404);
}

// ---- The period lock ---------------------------------------------------------------------------

TEST_F(PurchaseReturnsTest, TheLockStopsPostingAndDeletingInAClosedPeriod) {
  two_suppliers();
  const int64_t id = give_back(ret(acme, {line(apples, 1)}));
  lock_books(today);
  const std::string closed = "Books are closed through " + today +
                             " — documents dated on or before that day can no longer be added or changed. An admin "
                             "can move the lock date in Settings → Company.";
  const auto before = footprint();
  const Refusal post_refused = refused(send(ret(acme, {line(apples, 1)})));
  EXPECT_EQ(post_refused.status, 422);
  EXPECT_EQ(post_refused.detail, closed);
  const Refusal delete_refused = refused(remove(id, &script));
  EXPECT_EQ(delete_refused.status, 422);
  EXPECT_EQ(delete_refused.detail, closed);
  EXPECT_EQ(footprint(), before);
}

// ---- Pages and who may open them ---------------------------------------------------------------

TEST_F(PurchaseReturnsTest, PagesShowTheReturnItsLotsAndLinkItsDocuments) {
  two_suppliers();
  const int64_t id = give_back(ret(acme, {line(apples, 3)}, {{"notes", "Bruised <crate>"}}));
  const std::string no = doc_no(id), href = "/returns/purchase/" + std::to_string(id);
  const std::string purchase_no = text("SELECT doc_no FROM purchase WHERE supplier_id = " + std::to_string(acme));

  auto list = admin.get("/returns");
  ASSERT_EQ(list.status, 200);
  EXPECT_NE(list.body.find("href=\"" + href + "\">" + no), std::string::npos);
  EXPECT_NE(list.body.find("href=\"/returns/purchase/new\""), std::string::npos);

  auto form = admin.get("/returns/purchase/new");
  ASSERT_EQ(form.status, 200);
  EXPECT_NE(form.body.find(">Acme Supply (S-ACME)</option>"), std::string::npos);
  EXPECT_NE(form.body.find(">Globex Trading (B-GLOBEX)</option>"), std::string::npos);
  EXPECT_NE(form.body.find("/static/js/purchase_return.js"), std::string::npos);

  auto page = admin.get(href);
  ASSERT_EQ(page.status, 200);
  for (const std::string& shown :
       {no, std::string("Apples"), std::string("32.00"), std::string("Reduce what we owe the supplier"),
        std::string("Bruised &lt;crate&gt;"), std::string("href=\"/purchases/2\">Purchase " + purchase_no),
        no + " return — AP applied", std::string("action=\"" + href + "/delete\"")})
    EXPECT_NE(page.body.find(shown), std::string::npos) << shown;
  EXPECT_EQ(admin.get("/returns/purchase/9999").status, 404);

  // The supplier's page and the ledger pair link the return.
  EXPECT_NE(admin.get("/parties/" + std::to_string(acme)).body.find("href=\"" + href + "\""), std::string::npos);
}

TEST_F(PurchaseReturnsTest, OnlyManagersPostAndDelete) {
  two_suppliers();
  const int64_t id = give_back(ret(acme, {line(apples, 1)}));
  const std::string detail = "/returns/purchase/" + std::to_string(id);
  struct Who {
    const char* role;
    std::vector<std::string> sections;
    bool manage, detail;
  };
  for (const Who& w : {Who{"manager", {}, true, true}, Who{"cashier", {}, false, true}, Who{"viewer", {}, false, true},
                       Who{"manager", {"warehouse"}, false, false}}) {
    SCOPED_TRACE(std::string(w.role) + (w.sections.empty() ? "" : " limited to the warehouse"));
    TestClient c = user("u_" + std::to_string(count("app_user")), w.role, w.sections);
    EXPECT_EQ(c.get("/returns/purchase/new").status, w.manage ? 200 : 403);
    const auto page = c.get(detail);
    EXPECT_EQ(page.status, w.detail ? 200 : 403);
    if (w.detail) EXPECT_EQ(page.body.find(detail + "/delete") != std::string::npos, w.manage);
    EXPECT_EQ(c.get("/dashboard").body.find("href=\"/returns/purchase/new\"") != std::string::npos, w.manage);
    if (!w.manage) {
      TestClient js(*co.app, false);
      js.cookies = c.cookies;
      const auto before = footprint();
      EXPECT_EQ(js.post_json("/returns/purchase/save", ret(acme, {line(apples, 1)})).status, 403);
      EXPECT_EQ(c.post_form(detail + "/delete", {}).status, 403);
      EXPECT_EQ(footprint(), before);
    }
  }
}

}  // namespace
}  // namespace qb::test
