// Voiding and replacing a sale: everything undone, the refusals, lots that went missing or were
// never allocated, emptied placeholders, the customer's later documents re-derived.
#include "sales_fixture.h"
#include "support/rows.h"

namespace qb::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Builds a SaleInput with an explicit doc_date, so a test can place sales on chosen days relative
// to returns, book locks and later sales.
SaleInput dated(int64_t customer, int64_t wh, std::vector<SaleLineInput> lines, std::vector<TenderInput> payments,
                const std::string& date) {
  SaleInput in{.customer_id = customer, .default_wh_id = wh, .lines = std::move(lines), .payments = std::move(payments)};
  in.doc_date = date;
  return in;
}

TEST_F(SalesTest, DeleteRouteUndoesEverythingAndKeepsLinesTendersAndNumber) {
  const int64_t it = item("D");
  const int64_t first = stock(it, main_wh, 2, 10, "2025-03-01");
  const int64_t second = stock(it, main_wh, 5, 12, "2025-03-02");
  // 4 x 25 = 100: 60 by card, the rest on account.
  const int64_t id = sell(cart({line(it, 4, 25)}, {tender("card", 60, card), tender("credit", 40)}));
  const std::string no = text("SELECT doc_no FROM sale WHERE id = " + std::to_string(id));
  // Only the 40 left on account reaches the party ledger, as a debit whose notes hold the document
  // number.
  ASSERT_EQ(ledger_rows(id), (Rows{{"40.00", "0.00", no}}));
  expect_books_hold();

  co.add_user(admin, "cashier1", "cashier");
  TestClient cashier = co.sign_in("cashier1");
  cashier.browser = false;
  // A user with the cashier role is refused with 403, and the sale stays posted.
  EXPECT_EQ(cashier.post_form("/sales/" + std::to_string(id) + "/delete", {}).status, 403);
  EXPECT_EQ(text("SELECT status FROM sale WHERE id = " + std::to_string(id)), "posted");

  auto r = admin.post_form("/sales/" + std::to_string(id) + "/delete", {});
  ASSERT_EQ(r.status, 303) << r.body;
  // A successful delete redirects to the customer's party page.
  EXPECT_EQ(r.location(), "/parties/" + std::to_string(cust));
  EXPECT_NE(next_page(admin).find("Sale deleted"), std::string::npos);

  EXPECT_EQ(text("SELECT status FROM sale WHERE id = " + std::to_string(id)), "reversed");
  EXPECT_EQ(text("SELECT doc_no FROM sale WHERE id = " + std::to_string(id)), no);
  // Both lots are back to their received quantities of 2 and 5, because the void gives back each
  // allocated unit to the lot it came from.
  EXPECT_DOUBLE_EQ(remaining(first), 2);
  EXPECT_DOUBLE_EQ(remaining(second), 5);
  EXPECT_TRUE(allocs(id).empty());
  // Lines and one payment row are kept for the record, while cash movements, ledger rows and GL
  // pairs are removed.
  EXPECT_EQ(count("sale_line", "sale_id = " + std::to_string(id)), 1);
  EXPECT_EQ(count("sale_payment", "sale_id = " + std::to_string(id)), 1);
  EXPECT_EQ(count("cash_move"), 0);
  EXPECT_TRUE(ledger_rows(id).empty());
  EXPECT_TRUE(pairs(id).empty());
  // With the 40 receivable gone, the customer's balance returns to 0.
  EXPECT_DOUBLE_EQ(number("SELECT balance_tmt FROM v_party_balance WHERE id = " + std::to_string(cust)), 0);
  EXPECT_EQ(audits("delete"), (Rows{{std::to_string(co.user_id("admin")), "sale", std::to_string(id), "delete " + no}}));
  // The void appends exactly one document.voided event, for this customer, with an external_ref of
  // "null".
  EXPECT_EQ(events(), (Rows{{"document.voided", "sale", std::to_string(id), std::to_string(cust), "null"}}));
}

TEST_F(SalesTest, VoidRefusalsLeaveTheSalePosted) {
  const int64_t it = item("V");
  const int64_t lot = stock(it, main_wh, 10, 3);
  const SaleCreated sale = post(dated(cust, main_wh, {{.item_id = it, .qty = 2, .unit_price = 10}},
                                      {{.method = "cash", .amount = 20, .account_id = cash}}, "2025-03-10"));
  const std::string path = "/sales/" + std::to_string(sale.id) + "/delete";
  const int64_t other = customer("C-OTHER");
  auto returns = [&](const std::string& rows) {
    exec("INSERT INTO sales_return(doc_no, customer_id, doc_date, status) VALUES " + rows);
  };
  const std::string returns_msg_head = "This customer has posted returns on/after this sale's date (";
  const std::string returns_msg_tail = "). Delete those returns first, or reverse them through /returns.";

  struct Case {
    std::string name;
    std::function<void()> arrange, undo;
    int status;
    std::string detail;
  };
  // Each case arranges one blocking condition, checks the refusal's status and detail, and checks
  // that the footprint is unchanged and the sale still posted. It then undoes the condition so the
  // next case starts clean.
  const std::vector<Case> cases = {
      {"period locked through the sale date", [&] { lock_books("2025-03-10"); },
       [&] { exec("DELETE FROM app_setting WHERE key = 'books_locked_before'"); }, 422,
       "Books are closed through 2025-03-10 — documents dated on or before that day can no longer be added or "
       "changed. An admin can move the lock date in Settings → Company."},
      {"a posted return on the sale date, and later ones, up to five named",
       [&] {
         // Six posted returns are dated on or after the sale date, but the expected message names
         // only the first five, SR-1 to SR-5.
         returns("('SR-1', " + std::to_string(cust) + ", '2025-03-10', 'posted'), ('SR-2', " + std::to_string(cust) +
                 ", '2025-03-11', 'posted'), ('SR-3', " + std::to_string(cust) + ", '2025-03-12', 'posted'), ('SR-4', " +
                 std::to_string(cust) + ", '2025-03-13', 'posted'), ('SR-5', " + std::to_string(cust) +
                 ", '2025-03-14', 'posted'), ('SR-6', " + std::to_string(cust) + ", '2025-03-15', 'posted')");
       },
       [&] { exec("DELETE FROM sales_return"); }, 400, returns_msg_head + "SR-1, SR-2, SR-3, SR-4, SR-5" + returns_msg_tail},
      {"a backorder absorbed into a lot the sale drew from",
       [&] {
         exec("INSERT INTO audit(action, table_name, row_id, notes) VALUES('backorder_absorb', 'lot', " +
              std::to_string(lot) + ", 'absorbed 1.000 from new lot 99')");
       },
       [&] { exec("DELETE FROM audit WHERE action = 'backorder_absorb'"); }, 400,
       "This sale's stock shortfall was later replenished by a purchase (backorder absorbed into the lot). "
       "Delete/reverse that purchase first, then delete this sale — otherwise inventory would be overstated."},
      {"a sale that does not exist", [] {}, [] {}, 404, "Sale not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const auto before = footprint();
    // The missing-sale case posts to id 9999 instead of the real sale's path.
    auto r = pos.post_form(c.name == "a sale that does not exist" ? "/sales/9999/delete" : path, {});
    EXPECT_EQ(r.status, c.status);
    // value("detail", "") yields an empty string when the answer carries no detail.
    EXPECT_EQ(r.json_body().value("detail", ""), c.detail);
    EXPECT_EQ(footprint(), before);
    EXPECT_EQ(text("SELECT status FROM sale WHERE id = " + std::to_string(sale.id)), "posted");
    c.undo();
  }

  // Returns that do not count: before the sale, reversed, another customer's.
  returns("('SR-7', " + std::to_string(cust) + ", '2025-03-09', 'posted'), ('SR-8', " + std::to_string(cust) +
          ", '2025-03-20', 'reversed'), ('SR-9', " + std::to_string(other) + ", '2025-03-20', 'posted')");
  // With only returns that do not count (dated earlier, reversed, or another customer's), the void
  // goes through with 303.
  ASSERT_EQ(pos.post_form(path, {}).status, 303);
  auto again = pos.post_form(path, {});
  // A second void of the same sale is refused with 400, and its message names the document number.
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.json_body().value("detail", ""), sale.doc_no + " is already voided.");
  // The 2 sold units are back, so the lot holds all 10 again.
  EXPECT_DOUBLE_EQ(remaining(lot), 10);
}

TEST_F(SalesTest, VoidRecreatesALotThatWentMissing) {
  const int64_t it = item("M");
  const int64_t lot = stock(it, main_wh, 3, 10);
  const SaleCreated sale = post(dated(cust, main_wh, {{.item_id = it, .qty = 3, .unit_price = 20}},
                                      {{.method = "cash", .amount = 60, .account_id = cash}}, "2025-03-10"));
  {
    // Older books could lose an emptied lot; the allocation still names it.
    Db d = db();
    // Foreign keys are turned off only so the lot row can be deleted while the allocation still
    // names it.
    d.exec("PRAGMA foreign_keys = OFF");
    d.exec("DELETE FROM lot WHERE id = " + std::to_string(lot));
  }
  void_sale(sale.id);
  Db d = db();
  SQLite::Statement q(d,
                      "SELECT printf('%g|%g|%g|%g|%g|%s|%d|%d', qty_received, qty_remaining, unit_cost_tmt, "
                      "unit_cost_usd, fx_rate, received_at, is_seed, warehouse_id) FROM lot WHERE item_id = ?");
  q.bind(1, it);
  ASSERT_TRUE(q.executeStep());
  // The recreated lot takes its cost from the allocation. Its USD cost is 10 / 20 = 0.5, it is
  // dated on the sale date, it is not a seed lot, and it sits in the sale's warehouse.
  EXPECT_EQ(q.getColumn(0).getString(), "3|3|10|0.5|20|2025-03-10|0|" + std::to_string(main_wh));
  // Exactly one lot exists for the item after the void.
  EXPECT_FALSE(q.executeStep());
  // The audit row names the id of the old, missing lot, not the new one.
  EXPECT_EQ(audits("restock_recreate_lot"),
            (Rows{{std::to_string(co.user_id("admin")), "lot", std::to_string(lot),
                   sale.doc_no + ": consumed lot " + std::to_string(lot) + " was missing — recreated to return 3 units"}}));
}

TEST_F(SalesTest, VoidReturnsUnallocatedQuantityAsANewLot) {
  const int64_t it = item("U");
  const int64_t lot = stock(it, main_wh, 10, 8);
  const SaleCreated sale = post(dated(cust, main_wh, {{.item_id = it, .qty = 5, .unit_price = 20}},
                                      {{.method = "cash", .amount = 100, .account_id = cash}}, "2025-03-10"));
  // As older books kept a sale that ran short: only 3 of the 5 units name a lot.
  exec("UPDATE sale_lot_alloc SET qty = 3");
  const int64_t line_id = std::stoll(text("SELECT id FROM sale_line WHERE sale_id = " + std::to_string(sale.id)));
  void_sale(sale.id);
  // The lot had 5 left after the sale; the 3 allocated units return to it, giving 8.
  EXPECT_DOUBLE_EQ(remaining(lot), 8);
  EXPECT_EQ(text("SELECT printf('%g|%g|%g|%g|%s', qty_received, qty_remaining, unit_cost_tmt, unit_cost_usd, "
                 "received_at) FROM lot WHERE item_id = " + std::to_string(it) + " AND id <> " + std::to_string(lot)),
            "2|2|8|0.4|2025-03-10");
  // This audit row points at the sale_line, since no lot existed for those units.
  EXPECT_EQ(audits("restock_unallocated"),
            (Rows{{std::to_string(co.user_id("admin")), "sale_line", std::to_string(line_id),
                   sale.doc_no + ": line had no lot record — returned 2 units to stock"}}));
}

TEST_F(SalesTest, VoidRemovesABackorderPlaceholderItEmptied) {
  const int64_t it = item("B");
  const int64_t real = stock(it, main_wh, 2, 5);
  const SaleCreated sale = post(dated(cust, main_wh, {{.item_id = it, .qty = 2, .unit_price = 9}},
                                      {{.method = "cash", .amount = 18, .account_id = cash}}, "2025-03-10"));
  {
    // Rewrite the sale as older books held it: it ran below zero into a placeholder lot.
    Db d = db();
    Tx tx(d);
    const int64_t placeholder = insert_stored_lot(d, {.item_id = it,
                                                      .warehouse_id = main_wh,
                                                      .qty_remaining = -2,
                                                      .unit_cost_tmt = 5,
                                                      .unit_cost_usd = 0.25,
                                                      .fx_rate = 20.0,
                                                      .received_at = "2025-03-10"});
    // The allocation is moved onto the placeholder, which holds -2, and the real lot is reset to 2
    // as if the sale never drew from it.
    exec_bound(d, "UPDATE sale_lot_alloc SET lot_id = ?", {placeholder});
    exec_bound(d, "UPDATE lot SET qty_remaining = 2 WHERE id = ?", {real});
    tx.commit();
  }
  // The books are checked here so the rewritten state is known to balance before the void.
  expect_books_hold();
  void_sale(sale.id);
  // The void gives 2 units back to the placeholder, raising it from -2 to 0, and the emptied
  // placeholder row is deleted.
  EXPECT_EQ(count("lot", "item_id = " + std::to_string(it)), 1) << "the emptied placeholder is gone";
  EXPECT_DOUBLE_EQ(remaining(real), 2);
}

TEST_F(SalesTest, VoidRederivesTheCustomersLaterSales) {
  const int64_t it = item("C");
  stock(it, main_wh, 10, 1);
  // 1 March: overpaid by 20, held as an advance. 5 March: 50 on account, 20 of it from the advance.
  const SaleCreated over = post(dated(cust, main_wh, {{.item_id = it, .qty = 1, .unit_price = 100}},
                                      {{.method = "cash", .amount = 120, .account_id = cash}}, "2025-03-01"));
  const SaleCreated later = post(dated(cust, main_wh, {{.item_id = it, .qty = 1, .unit_price = 50}}, {}, "2025-03-05"));
  // The later sale of 50 has no tender, so 20 comes from the first sale's 20 overpayment held as
  // an advance, and the other 30 goes to receivables.
  EXPECT_EQ(pairs(later.id), (std::vector<Pair>{{"2100", "4000", 20, later.doc_no + " advance applied"},
                                                {"1200", "4000", 30, later.doc_no + " AR"},
                                                {"5000", "1300", 1, later.doc_no + " COGS"}}));
  void_sale(over.id);
  // Once the overpaying sale is voided the advance is gone, so the later sale is re-derived with
  // all 50 on account.
  EXPECT_EQ(pairs(later.id), (std::vector<Pair>{{"1200", "4000", 50, later.doc_no + " AR"},
                                                {"5000", "1300", 1, later.doc_no + " COGS"}}));
  // The later sale's party-ledger balance follows the re-derivation, from 30 to 50.00.
  EXPECT_EQ(text("SELECT printf('%.2f', balance_tmt) FROM ledger WHERE source_table = 'sale' AND source_id = " +
                 std::to_string(later.id)),
            "50.00");
}

// ---- Replacing ------------------------------------------------------------------------------------

TEST_F(SalesTest, ReplacingWithTheSameCartReusesTheStockItGaveBack) {
  const int64_t it = item("R");
  const int64_t lot = stock(it, main_wh, 3, 7);
  const json body = cart({line(it, 3, 10)}, {tender("cash", 30, cash)});
  // The sale takes all 3 units, leaving the lot empty before the replacement.
  const int64_t old = sell(body);
  const std::string old_no = text("SELECT doc_no FROM sale WHERE id = " + std::to_string(old));
  ASSERT_DOUBLE_EQ(remaining(lot), 0);

  json edit = body;
  // replace_sale_id makes the same POST void the old sale and post the edited cart in its place.
  edit["replace_sale_id"] = old;
  auto r = pos.post_json("/pos/sale", edit);
  ASSERT_EQ(r.status, 200) << r.body;
  const int64_t fresh = r.json_body().at("sale_id").get<int64_t>();
  EXPECT_NE(fresh, old);
  // The new number keeps everything but the last four characters of the old one and ends in
  // "0002".
  EXPECT_EQ(r.json_body().at("doc_no"), old_no.substr(0, old_no.size() - 4) + "0002");
  EXPECT_EQ(text("SELECT status FROM sale WHERE id = " + std::to_string(old)), "reversed");
  // The replacement draws the same 3 units at cost 7 from the lot the old sale gave back to, so
  // the lot ends at 0 again.
  EXPECT_EQ(allocs(fresh), (std::vector<Alloc>{{lot, 3, 7}}));
  EXPECT_DOUBLE_EQ(remaining(lot), 0);
  // Only the new sale's cash movement remains; the old sale's cash movement and GL entries are
  // gone.
  EXPECT_EQ(count("cash_move"), 1);
  EXPECT_EQ(count("gl_entry", "source_table = 'sale' AND source_id = " + std::to_string(old)), 0);
  // The void is audited as "replace" against the old sale, not as "delete".
  EXPECT_EQ(audits("replace"),
            (Rows{{std::to_string(co.user_id("admin")), "sale", std::to_string(old), "replace " + old_no}}));
  EXPECT_TRUE(events().empty()) << "a void that is part of a replacement appends no event";

  // Replacing the reversed sale again is refused, and nothing new is written.
  const auto before = footprint();
  // A second replacement of the now-reversed sale is refused with 400.
  auto twice = refuse(edit);
  EXPECT_EQ(twice.status, 400);
  EXPECT_EQ(twice.detail, json(old_no + " is already voided."));
  edit["replace_sale_id"] = 9999;
  // A replacement that names an unknown sale id is refused with 404.
  auto missing = refuse(edit);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.detail, json("Sale not found"));
  // Neither refusal wrote anything, so the snapshot taken before both is unchanged.
  EXPECT_EQ(footprint(), before);
}

TEST_F(SalesTest, ReplacementThatFailsKeepsTheOldSale) {
  const int64_t it = item("K");
  const int64_t lot = stock(it, main_wh, 3, 7);
  const int64_t old = sell(cart({line(it, 2, 10)}, {tender("cash", 20, cash)}));
  const auto before = footprint();
  // The old sale took 2 of the 3 units, leaving 1, and the edit asks for 4.
  json edit = cart({line(it, 4, 10)}, {tender("cash", 40, cash)});
  edit["replace_sale_id"] = old;
  auto r = refuse(edit);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.detail.value("code", ""), "stock_short");
  // have is 3, the 1 left in the lot plus the 2 the old sale would give back, which is still short
  // of 4.
  EXPECT_EQ(r.detail["shortages"][0]["have"], 3) << "the old sale's stock counted as given back";
  // The whole replacement, including the void of the old sale, leaves no trace: same footprint,
  // old sale still posted, and 1 unit still in the lot.
  EXPECT_EQ(footprint(), before);
  EXPECT_EQ(text("SELECT status FROM sale WHERE id = " + std::to_string(old)), "posted");
  EXPECT_DOUBLE_EQ(remaining(lot), 1);
}

}  // namespace
}  // namespace qb::test
