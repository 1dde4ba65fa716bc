// Voiding a purchase and editing it by void-and-replace.
#include "ledger/ledger.h"
#include "purchasing_fixture.h"
#include "support/documents.h"

namespace qb::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Turns a row id into the text that the SQL conditions, URLs and expected event and audit rows
// below are built from.
std::string id_text(int64_t id) { return std::to_string(id); }

// Purchase of 3 apples and 2 pears at 20 each, with 40 paid from a cash account funded with 500;
// voiding it must take back every row the posting made while keeping the document and its lines.
TEST_F(PurchasingTest, VoidTakesBackLotsMoneyPayableAndPairs) {
  fund(cash, 500);
  const int64_t id = post(body(acme, "2025-03-14",
                               {{double(apples), double(main_wh), 3, 20}, {double(pears), double(shop_wh), 2, 20}},
                               {{"paid_tmt", 40}, {"pay_account_id", cash}}));
  const std::string no = text("SELECT doc_no FROM purchase WHERE id = " + id_text(id));
  // The posting's ledger row must exist first, so the zero count after the void shows that the
  // void removed it.
  ASSERT_EQ(count("ledger", "source_table = 'purchase'"), 1);

  // The void is reached through the delete form: it redirects to the list, and the next page of
  // the list carries the flash message.
  auto r = admin.post_form("/purchases/" + id_text(id) + "/delete", {});
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), "/purchases");
  EXPECT_NE(next_page(admin, "/purchases").find("Purchase deleted"), std::string::npos);

  // Condition shared by the cash_move, ledger and gl_entry counts, limiting them to rows sourced
  // from this purchase.
  const std::string src = "source_table = 'purchase' AND source_id = " + id_text(id);
  EXPECT_EQ(text("SELECT status FROM purchase WHERE id = " + id_text(id)), "reversed");
  EXPECT_TRUE(lots_of(id).empty());
  // All lots in this test came from this purchase, so none may be left at all.
  EXPECT_EQ(count("lot"), 0);
  // The lines stay as history, without their lot.
  EXPECT_EQ(count("purchase_line", "purchase_id = " + id_text(id)), 2);
  EXPECT_EQ(count("purchase_line", "lot_id IS NOT NULL"), 0);
  EXPECT_EQ(count("cash_move", src), 0);
  EXPECT_EQ(count("ledger", src), 0);
  EXPECT_EQ(count("gl_entry", src), 0);
  {
    // The handle is opened in its own block so it lives only for the balance check.
    Db d = db();
    // Funded 500, paid 40, and 40 returned by the void: the balance is back at 500.
    EXPECT_NEAR(account_balance_tmt(d, cash), 500, 1e-9);
  }
  // One outward event, carrying the purchase id and its supplier.
  EXPECT_EQ(events(), (Rows{{"document.voided", "purchase", id_text(id), id_text(acme)}}));
  // The posting is audited under its doc number and is followed by the delete entry.
  EXPECT_EQ(audits("purchase"), (Rows{{"purchase", id_text(id), no}, {"delete", id_text(id), "delete " + no}}));
}

// Selling 1.5 apples from main_wh and both pears from shop_wh takes stock from two of the three
// lots; the apples in shop_wh stay untouched.
TEST_F(PurchasingTest, VoidAndEditAreRefusedOnceStockHasLeft) {
  const int64_t id = post(body(acme, "2025-03-14",
                               {{double(apples), double(main_wh), 3, 20}, {double(pears), double(shop_wh), 2, 20},
                                {double(apples), double(shop_wh), 1, 20}}));
  sell(apples, main_wh, 1.5);
  sell(pears, shop_wh, 2);
  auto r = void_purchase(id);
  EXPECT_EQ(r.status, 400);
  // Each item with stock gone is listed by code with the quantity sold; the unsold shop_wh apples
  // add nothing to the list.
  EXPECT_EQ(r.json_body().value("detail", ""),
            "Can't modify — stock from this purchase has already been sold: APL (1.5 sold); PER (2 sold). Create a "
            "reverse document or unsell first.");
  // The edit form, asked for as JSON, refuses the same purchase with a message of its own.
  auto edit = admin.get("/purchases/new?edit_purchase=" + id_text(id), {{"Accept", "application/json"}});
  EXPECT_EQ(edit.status, 400);
  EXPECT_EQ(edit.json_body().value("detail", ""), "Cannot edit this purchase — some of its stock has already been sold.");
  // A replacement save pointing at the purchase is refused as well, so the checks below find the
  // posting exactly as it was: still posted, one purchase, three lots, two journal entries.
  auto replaced = save(body(acme, "2025-03-14", {{double(apples), double(main_wh), 9, 9}},
                            {{"replace_purchase_id", id}}));
  EXPECT_EQ(replaced.status, 400);
  EXPECT_EQ(text("SELECT status FROM purchase WHERE id = " + id_text(id)), "posted");
  EXPECT_EQ(count("purchase"), 1);
  EXPECT_EQ(lots_of(id).size(), 3u);
  EXPECT_EQ(count("gl_entry", "source_table = 'purchase'"), 2);
  // The detail page still renders, but it has no delete button.
  EXPECT_NE(admin.get("/purchases/" + id_text(id)).body.find("id=\"pd-doc\""), std::string::npos);
  EXPECT_EQ(admin.get("/purchases/" + id_text(id)).body.find("id=\"pd-delete\""), std::string::npos)
      << "no delete button once stock has left";
}

// After one successful void, each further attempt fails.
TEST_F(PurchasingTest, AVoidedOrMissingPurchaseCannotBeVoided) {
  const int64_t id = post(body(acme, "2025-03-14", {{double(apples), double(main_wh), 1, 10}}));
  ASSERT_EQ(void_purchase(id).status, 303);
  auto again = void_purchase(id);
  EXPECT_EQ(again.status, 400);
  // Doc numbers carry the document date and a sequence per date, so the first purchase of
  // 2025-03-14 is P-20250314-0001.
  EXPECT_EQ(again.json_body().value("detail", ""), "P-20250314-0001 is already voided.");
  auto missing = void_purchase(9999);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.json_body().value("detail", ""), "Purchase not found");
  EXPECT_EQ(admin.get("/purchases/new?edit_purchase=" + id_text(id), {{"Accept", "application/json"}})
                .json_body()
                .value("detail", ""),
            "P-20250314-0001 is already voided.");
  // Without the JSON Accept header, an unknown purchase still gives 404.
  EXPECT_EQ(admin.get("/purchases/new?edit_purchase=9999").status, 404);
  // Only the first, successful void produced an event.
  EXPECT_EQ(events().size(), 1u);
}

// The purchase date 2025-03-10 falls before the lock at 2025-03-12, so the void is refused with
// 422, not the 400 used for stock conflicts, and the purchase keeps its status and its lot.
TEST_F(PurchasingTest, VoidInALockedPeriodIsRefusedWith422) {
  const int64_t id = post(body(acme, "2025-03-10", {{double(apples), double(main_wh), 1, 10}}));
  lock_books("2025-03-12");
  auto r = void_purchase(id);
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(text("SELECT status FROM purchase WHERE id = " + id_text(id)), "posted");
  EXPECT_EQ(lots_of(id).size(), 1u);
}

// Saving a unit cost of 12 on the single lot that was bought at 10 counts as a cost correction,
// and the void then names the item's code.
TEST_F(PurchasingTest, CostCorrectedStockCannotBeVoided) {
  const int64_t id = post(body(acme, "2025-03-14", {{double(apples), double(main_wh), 3, 10}}));
  const auto lots = lots_of(id);
  ASSERT_EQ(lots.size(), 1u);
  ASSERT_EQ(admin.post_form("/lots/" + id_text(lots[0].id) + "/save", {{"unit_cost_tmt", "12"}}).status, 303);
  auto r = void_purchase(id);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json_body().value("detail", ""),
            "Can't modify — the cost of stock from this purchase was corrected since: APL. Create a reverse document "
            "instead.");
  EXPECT_EQ(text("SELECT status FROM purchase WHERE id = " + id_text(id)), "posted");
}

// The lot still holds all 3 units, but an allocation row of a reversed sale points at it, and that
// reference alone blocks the void.
TEST_F(PurchasingTest, StockThatCameBackButIsNamedByAnotherDocumentCannotBeVoided) {
  const int64_t id = post(body(acme, "2025-03-14", {{double(apples), double(main_wh), 3, 10}}));
  const int64_t lot = lots_of(id).at(0).id;
  {
    // A sale that took one unit and was voided later: the unit is back, its allocation row stays.
    Db d = db();
    // The sale is stored as already reversed, with one allocation on this purchase's lot at its
    // cost of 10.
    insert_stored_sale(
        d, {.customer = globex,
            .date = "2025-03-15",
            .doc_no = "S-20250315-0001",
            .status = "reversed",
            .lines = {{.item = apples,
                       .warehouse = main_wh,
                       .allocs = {{.lot = lot, .unit_cost_tmt = 10, .unit_cost_usd = 0.5}}}}});
  }
  auto r = void_purchase(id);
  EXPECT_EQ(r.status, 400);
  // rfind with position 0 returning 0 means the message starts with this prefix; the rest, which
  // names the documents, is not checked.
  EXPECT_EQ(r.json_body().value("detail", "").rfind("Can't modify — stock from this purchase is named by other documents", 0),
            0u)
      << r.body;
  EXPECT_EQ(text("SELECT status FROM purchase WHERE id = " + id_text(id)), "posted");
  // These counts match an untouched posting: two journal entries and one ledger row.
  EXPECT_EQ(count("gl_entry", "source_table = 'purchase'"), 2);
  EXPECT_EQ(count("ledger", "source_table = 'purchase'"), 1);
}

// The supplier is owed 100 (10 × 10); a later payment of 60 leaves the payment's ledger balance at
// −40. Once the purchase's 100 is removed, the same row must read +60.
TEST_F(PurchasingTest, VoidRepairsTheSupplierChainUnderLaterPayments) {
  fund(cash, 500);
  const int64_t id = post(body(acme, "2025-03-10", {{double(apples), double(main_wh), 10, 10}}));
  auto paid = admin.post_form("/payments/save", {{"direction", "out"},
                                                 {"party_id", id_text(acme)},
                                                 {"account_id", id_text(cash)},
                                                 {"amount_tmt", "60"},
                                                 {"doc_date", "2025-03-12"}});
  ASSERT_EQ(paid.status, 303) << paid.body;
  EXPECT_NEAR(number("SELECT balance_tmt FROM ledger WHERE source_table = 'payment'"), -40, 1e-9);
  ASSERT_EQ(void_purchase(id).status, 303);
  // What was paid is now a prepayment the supplier owes back; the payment keeps its pair.
  EXPECT_EQ(count("ledger"), 1);
  EXPECT_NEAR(number("SELECT balance_tmt FROM ledger WHERE source_table = 'payment'"), 60, 1e-9);
  // The payment's journal entry ends up with a 60 debit on code 2000.
  EXPECT_EQ(count("gl_entry", "source_table = 'payment' AND coa_code = '2000' AND debit_tmt = 60"), 1);
}

// ---- Editing = void and replace --------------------------------------------------------------

TEST_F(PurchasingTest, ReplaceVoidsTheOldPurchaseQuietlyAndPostsTheNewOne) {
  // The old version: 3 apples and 2 pears at 20 each from acme on 2025-03-14.
  const int64_t old_id = post(body(acme, "2025-03-14",
                                   {{double(apples), double(main_wh), 3, 20}, {double(pears), double(shop_wh), 2, 20}}));
  // The replacement changes supplier, date, warehouse and currency: 5 pears at 4 USD with fx_rate
  // 20.
  auto r = save(body(globex, "2025-03-16", {{double(pears), double(main_wh), 5, 4}},
                     {{"replace_purchase_id", old_id}, {"currency", "USD"}, {"fx_rate", 20}}));
  // A replacement save answers 200 with JSON, where a void answers with a redirect.
  ASSERT_EQ(r.status, 200) << r.body;
  const int64_t new_id = r.json_body().at("purchase_id").get<int64_t>();
  EXPECT_EQ(r.json_body().at("doc_no"), "P-20250316-0001");
  EXPECT_NE(new_id, old_id);
  EXPECT_EQ(text("SELECT status FROM purchase WHERE id = " + id_text(old_id)), "reversed");
  EXPECT_TRUE(lots_of(old_id).empty());
  ASSERT_EQ(lots_of(new_id).size(), 1u);
  // 4 USD × 20 = 80 TMT a unit.
  EXPECT_NEAR(lots_of(new_id)[0].unit_cost_tmt, 80, 1e-9);
  EXPECT_EQ(count("ledger"), 1);
  EXPECT_EQ(text("SELECT party_id FROM ledger"), id_text(globex));
  // 5 units × 80 = 400, credited to globex; acme's row from the old posting is gone.
  EXPECT_NEAR(number("SELECT credit_tmt FROM ledger"), 400, 1e-9);
  // A replacement is no void to the outside world.
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(audits("purchase"), (Rows{{"purchase", id_text(old_id), "P-20250314-0001"},
                                      {"replace", id_text(old_id), "replace P-20250314-0001"},
                                      {"purchase", id_text(new_id), "P-20250316-0001"}}));
}

// The first purchase spends all 100 of the cash account, leaving it at 0. The test expects the
// replacement's payment of 100 from the same account to go through on the money the old payment
// gives back.
TEST_F(PurchasingTest, ReplaceCanSpendTheMoneyTheOldPaymentHeld) {
  fund(cash, 100);
  const int64_t old_id = post(body(acme, "2025-03-14", {{double(apples), double(main_wh), 10, 10}},
                                   {{"paid_tmt", 100}, {"pay_account_id", cash}}));
  {
    Db d = db();
    ASSERT_NEAR(account_balance_tmt(d, cash), 0, 1e-9);
  }
  const int64_t new_id = post(body(acme, "2025-03-14", {{double(apples), double(main_wh), 20, 5}},
                                   {{"paid_tmt", 100}, {"pay_account_id", cash}, {"replace_purchase_id", old_id}}));
  ASSERT_GT(new_id, 0);
  // Only the new purchase's cash move is left.
  EXPECT_EQ(count("cash_move", "source_table = 'purchase'"), 1);
  // The voided purchase still holds 0001 for this date, so the new one gets 0002.
  EXPECT_EQ(text("SELECT doc_no FROM purchase WHERE id = " + id_text(new_id)), "P-20250314-0002");
}

TEST_F(PurchasingTest, AFailedReplacementLeavesTheOldPurchaseStanding) {
  const int64_t old_id = post(body(acme, "2025-03-14", {{double(apples), double(main_wh), 3, 20}}));
  // A line with quantity 0 makes the replacement fail with 400, before the old purchase is
  // touched.
  auto r = save(body(acme, "2025-03-14", {{double(apples), double(main_wh), 0, 20}}, {{"replace_purchase_id", old_id}}));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(text("SELECT status FROM purchase WHERE id = " + id_text(old_id)), "posted");
  EXPECT_EQ(lots_of(old_id).size(), 1u);
  EXPECT_EQ(count("purchase"), 1);
  // Only the original posting is audited; the failed save wrote no replace entry.
  EXPECT_EQ(audits("purchase").size(), 1u);
}

}  // namespace
}  // namespace qb::test
