// The purchase list, the receive/edit screen and the purchase page.
#include "ledger/ledger.h"
#include "purchasing_fixture.h"

namespace qb::test {
namespace {

std::string id_text(int64_t id) { return std::to_string(id); }

std::string unescape_html(const std::string& s) {
  static const std::vector<std::pair<std::string, std::string>> entities = {
      {"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    bool replaced = false;
    for (const auto& [from, to] : entities)
      if (s.compare(i, from.size(), from) == 0) {
        out += to;
        i += from.size();
        replaced = true;
        break;
      }
    if (!replaced) out += s[i++];
  }
  return out;
}

std::string attribute(const std::string& html, const std::string& name) {
  const std::string key = name + "=\"";
  auto at = html.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  return unescape_html(html.substr(at, html.find('"', at) - at));
}

// ---- GET /purchases/new ----------------------------------------------------------------------

TEST_F(PurchasingTest, ReceiveScreenOffersSuppliersWarehousesAccountsAndUnits) {
  party("C-SHOP", "C", "Corner Customer");
  const int64_t old_supplier = party("S-OLD", "S", "Old Supplier");
  {
    Db d = db();
    d.exec("UPDATE party SET active = 0 WHERE code = 'S-OLD'");
    d.exec("INSERT INTO warehouse(code, name, active, in_transit) VALUES('IN-TRANSIT', 'In transit', 1, 1)");
    d.exec("INSERT INTO warehouse(code, name, active) VALUES('OLD', 'Closed store room', 0)");
  }
  fund(bank, 250);
  auto r = admin.get("/purchases/new");
  ASSERT_EQ(r.status, 200);
  const std::string& html = r.body;
  const auto acme_at = html.find(">Acme Supply (S-ACME)</option>");
  const auto globex_at = html.find(">Globex Trading (B-GLOBEX)</option>");
  EXPECT_NE(acme_at, std::string::npos);
  EXPECT_NE(globex_at, std::string::npos);
  EXPECT_LT(acme_at, globex_at) << "suppliers by name";
  EXPECT_EQ(html.find("Corner Customer"), std::string::npos) << "customers are not suppliers";
  EXPECT_EQ(html.find("Old Supplier"), std::string::npos) << "inactive suppliers are not offered";
  EXPECT_NE(html.find(">Main warehouse (MAIN)</option>"), std::string::npos);
  EXPECT_EQ(html.find("In transit"), std::string::npos);
  EXPECT_EQ(html.find("Closed store room"), std::string::npos);
  EXPECT_NE(html.find(">Bank (BANK) · 250.00</option>"), std::string::npos);
  EXPECT_NE(html.find("<option value=\"pcs\">"), std::string::npos);
  EXPECT_EQ(attribute(html, "data-edit"), "");
  EXPECT_EQ(attribute(html, "data-fx"), "20.0") << "today's book rate of the second currency";

  // The purchase being edited keeps its supplier on offer even though it was deactivated since.
  const int64_t id = post(body(old_supplier, "2025-03-14", {{double(apples), double(main_wh), 1, 10}}));
  EXPECT_NE(admin.get("/purchases/new?edit_purchase=" + id_text(id)).body.find("Old Supplier"), std::string::npos);
  EXPECT_EQ(admin.get("/purchases/new?edit_purchase=abc").status, 400);
}

TEST_F(PurchasingTest, EditScreenCarriesThePurchaseAsEntered) {
  fund(cash, 500);
  const int64_t id = post(body(globex, "2025-03-14",
                               {{double(pears), double(shop_wh), 2, 7.25}, {double(apples), double(main_wh), 1.5, 10}},
                               {{"currency", "EUR"}, {"fx_rate", 21}, {"paid_tmt", 50}, {"pay_account_id", cash},
                                {"notes", "Invoice \"77\" <urgent>"}}));
  auto r = admin.get("/purchases/new?edit_purchase=" + id_text(id));
  ASSERT_EQ(r.status, 200);
  const json edit = json::parse(attribute(r.body, "data-edit"));
  EXPECT_EQ(edit.at("id"), id);
  EXPECT_EQ(edit.at("doc_no"), "P-20250314-0001");
  EXPECT_EQ(edit.at("supplier_id"), globex);
  EXPECT_EQ(edit.at("doc_date"), "2025-03-14");
  EXPECT_EQ(edit.at("currency"), "EUR");
  EXPECT_EQ(edit.at("fx_rate"), 21.0);
  EXPECT_EQ(edit.at("paid_tmt"), 50.0);
  EXPECT_EQ(edit.at("pay_account_id"), cash);
  EXPECT_EQ(edit.at("notes"), "Invoice \"77\" <urgent>");
  ASSERT_EQ(edit.at("lines").size(), 2u);
  const json& first = edit.at("lines")[0];
  EXPECT_EQ(first.at("item_id"), pears);
  EXPECT_EQ(first.at("warehouse_id"), shop_wh);
  EXPECT_EQ(first.at("qty"), 2.0);
  EXPECT_EQ(first.at("unit_cost"), 7.25) << "in the purchase currency";
  EXPECT_EQ(first.at("item_label"), "PER — Pears");
  EXPECT_EQ(edit.at("lines")[1].at("item_label"), "APL — Apples");
  EXPECT_EQ(edit.at("lines")[1].at("qty"), 1.5);
}

// ---- POST /purchases/save answer -------------------------------------------------------------

TEST_F(PurchasingTest, SaveAnswersWithTheNewDocumentAndFlashes) {
  auto r = save(body(acme, "", {{double(apples), double(main_wh), 1, 10}}));
  ASSERT_EQ(r.status, 200) << r.body;
  const json answer = r.json_body();
  const int64_t id = answer.at("purchase_id").get<int64_t>();
  EXPECT_EQ(answer.at("doc_no"), text("SELECT doc_no FROM purchase WHERE id = " + id_text(id)));
  EXPECT_EQ(text("SELECT doc_date FROM purchase WHERE id = " + id_text(id)), today_date()) << "no date means today";
  EXPECT_NE(next_page(admin, "/purchases").find("Purchase saved"), std::string::npos);
}

// ---- GET /purchases --------------------------------------------------------------------------

TEST_F(PurchasingTest, ListShowsNewestFirstWithSupplierTotalAndStatus) {
  const int64_t a = post(body(acme, "2025-03-14", {{double(apples), double(main_wh), 2, 1000}}));
  const int64_t b = post(body(globex, "2025-03-13", {{double(pears), double(main_wh), 1, 5}}));
  ASSERT_EQ(void_purchase(b).status, 303);
  auto r = admin.get("/purchases");
  ASSERT_EQ(r.status, 200);
  const auto row_a = r.body.find("id=\"purch-" + id_text(a) + "\"");
  const auto row_b = r.body.find("id=\"purch-" + id_text(b) + "\"");
  ASSERT_NE(row_a, std::string::npos);
  ASSERT_NE(row_b, std::string::npos);
  EXPECT_LT(row_b, row_a) << "newest first, by id";
  const std::string b_row = r.body.substr(row_b, row_a - row_b);
  EXPECT_NE(b_row.find("Globex Trading"), std::string::npos);
  EXPECT_NE(b_row.find("Reversed"), std::string::npos);
  const std::string a_row = r.body.substr(row_a, r.body.find("</tr>", row_a) - row_a);
  EXPECT_NE(a_row.find("Acme Supply"), std::string::npos);
  EXPECT_NE(a_row.find("2,000.00"), std::string::npos);
  EXPECT_EQ(a_row.find("Reversed"), std::string::npos);
}

// ---- GET /purchases/{pid} --------------------------------------------------------------------

TEST_F(PurchasingTest, PurchasePageShowsLinesOutstandingAndTheSuppliersLaterPayments) {
  fund(cash, 1000);
  const int64_t id = post(body(acme, "2025-03-14", {{double(apples), double(main_wh), 4, 25}},
                               {{"currency", "USD"}, {"fx_rate", 19.5}, {"paid_tmt", 90}, {"pay_account_id", cash}}));
  auto pay = [&](int64_t party_id, const std::string& direction, const std::string& date) {
    auto r = admin.post_form("/payments/save", {{"direction", direction},
                                                {"party_id", id_text(party_id)},
                                                {"account_id", id_text(cash)},
                                                {"amount_tmt", "10"},
                                                {"doc_date", date}});
    EXPECT_EQ(r.status, 303) << r.body;
    return text("SELECT doc_no FROM payment ORDER BY id DESC LIMIT 1");
  };
  const std::string before = pay(acme, "out", "2025-03-13");
  const std::string after = pay(acme, "out", "2025-03-15");
  const std::string incoming = pay(acme, "in", "2025-03-16");
  const std::string other = pay(globex, "out", "2025-03-16");

  auto r = admin.get("/purchases/" + id_text(id));
  ASSERT_EQ(r.status, 200);
  const std::string& html = r.body;
  EXPECT_NE(html.find("P-20250314-0001"), std::string::npos);
  EXPECT_NE(html.find("Acme Supply"), std::string::npos);
  EXPECT_NE(html.find("APL"), std::string::npos);
  EXPECT_NE(html.find("1,950.00 TMT"), std::string::npos) << "total";
  EXPECT_NE(html.find("1,860.00 TMT"), std::string::npos) << "outstanding = total - paid";
  EXPECT_NE(html.find("25.00 <span class=\"small text-secondary\">USD</span>"), std::string::npos)
      << "unit cost as entered";
  EXPECT_NE(html.find(after), std::string::npos);
  EXPECT_EQ(html.find(before), std::string::npos) << "payments before the purchase are not about it";
  EXPECT_EQ(html.find(incoming), std::string::npos);
  EXPECT_EQ(html.find(other), std::string::npos);
  EXPECT_NE(html.find("id=\"pd-delete\""), std::string::npos);
  // The later payment links to its page; the purchase's own ledger pairs show in the shared table.
  const std::string after_id = text("SELECT id FROM payment WHERE doc_no = '" + after + "'");
  EXPECT_NE(html.find("<a href=\"/payments/" + after_id + "\">" + after + "</a>"), std::string::npos);
  const std::string gl = html.substr(html.find("id=\"doc-gl\""));
  EXPECT_NE(gl.find("Inventory at cost (FIFO)"), std::string::npos);
  EXPECT_NE(gl.find("P-20250314-0001 AP"), std::string::npos);
  EXPECT_NE(gl.find("1,860.00"), std::string::npos);
  EXPECT_EQ(admin.get("/purchases/9999").status, 404);
}

}  // namespace
}  // namespace qb::test
