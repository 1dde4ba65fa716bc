/*
 * Wires access into the app: it installs the sign-in check hook, registers the sign-in and user
 * routes, and publishes template values for the sections, the default sections of each role, the
 * per-section permission flags and the menu. The menu is built on each request from a static table
 * of sections and their pages. It keeps only the pages whose GET route the router permits for the
 * current user, so what the menu shows follows the route guards.
 */
#include "access/access.h"
#include "access/routes.h"

namespace qb {

namespace {

// One menu entry: label is a translation key and href the page link, which may carry a query
// string.
struct NavItem {
  const char* label;
  const char* href;
  bool multistore_only = false;  // pages of a business with several stores
};
struct NavSection {
  const char* key;
  const char* icon;
  std::vector<NavItem> items;
};

// Built once, on first call. Section keys here are compared with section_of_path results to set
// the current flag, and they feed the grp.<key> labels.
const std::vector<NavSection>& nav_table() {
  static const std::vector<NavSection> table = {
      {"sales", "bi-cart3", {{"nav.pos", "/pos"}, {"nav.orders", "/orders"}, {"nav.returns", "/returns"},
                                    {"ret.new_sale", "/returns/sale/new"}, {"ret.new_purchase", "/returns/purchase/new"}}},
      {"warehouse",
       "bi-box-seam",
       {{"nav.all_items", "/items"},
        {"nav.new_item", "/items/new"},
        {"nav.uoms", "/uoms"},
        {"nav.purchases", "/purchases"},
        {"nav.purchase_import", "/purchases/import"},
        {"nav.transfers", "/transfers"},
        {"nav.transfer_requests", "/transfers/requests", true},
        {"nav.stock_count", "/stock-counts"},
        {"nav.warehouses", "/warehouses"},
        {"nav.mobile_scan", "/m/"}}},
      {"parties", "bi-people", {{"nav.customers", "/customers"}, {"nav.suppliers", "/suppliers"}}},
      {"money",
       "bi-cash-coin",
       {{"nav.cash_bank", "/cash"},
        {"nav.accounts", "/accounts"},
        {"nav.payments", "/payments"},
        {"nav.expenses", "/expenses"},
        {"nav.employees", "/employees"},
        {"nav.shareholders", "/shareholders"},
        {"nav.fx", "/fx"},
        {"jrn.title", "/journal"}}},
      {"reports",
       "bi-graph-up",
       {{"nav.reports", "/reports"},
        {"rep.pl", "/reports/pl"},
        {"rep.ar", "/reports/aged"},
        {"rep.ap", "/reports/aged?kind=AP"},
        {"rep.collections", "/reports/collections"},
        {"rep.to_buy", "/reports/to-buy"},
        {"rep.replenishment", "/reports/replenishment", true},
        {"rep.gl", "/reports/gl"},
        {"rep.audit", "/audit"}}},
      {"admin", "bi-gear", {{"set.company", "/settings/company"}, {"usr.title", "/settings/users"}, {"st.title", "/settings/stores"},
        {"set.api_keys", "/settings/api-keys"}, {"bk.title", "/settings/backup"}}},
  };
  return table;
}

// Maps every role in ROLES to its default sections; for example cashier gives [sales, warehouse,
// parties] and admin gives all six.
json role_sections_json() {
  json out = json::object();
  for (const auto& r : ROLES) out[r] = role_sections(r);
  return out;
}

}  // namespace

void install_access(App& app) {
  // The hook only runs the check and discards the user record it returns.
  app.set_sign_in_check([](Context& ctx) { sign_in_check(ctx); });
  register_signin_routes(app.router());
  register_user_routes(app.router());

  Templates& t = app.templates();
  t.add_value("nav_sections", [](Context&) {
    json out = json::array();
    for (const auto& s : SECTIONS) out.push_back({{"key", s}, {"label", "grp." + s}});
    return out;
  });
  t.add_value("section_keys", [](Context&) { return json(SECTIONS); });
  t.add_value("role_sections", [](Context&) { return role_sections_json(); });
  // One boolean per section for the current user. With no user every flag is true, because
  // may_use_section passes a null user.
  t.add_value("can_section", [](Context& ctx) {
    json out = json::object();
    for (const auto& s : SECTIONS) out[s] = may_use_section(ctx.user(), s);
    return out;
  });
  // The menu of the signed-in user: the pages whose routes would let them in, asked of the routes themselves.
  t.add_value("nav", [&app](Context& ctx) {
    json out = json::array();
    const json* user = ctx.user();
    // With no user signed in, the menu is empty.
    if (!user) return out;
    auto here = section_of_path(ctx.req.path);
    for (const auto& s : nav_table()) {
      json items = json::array();
      // Pages of a business with several stores show through the templates' `multistore`.
      for (const auto& i : s.items) {
        const std::string href = i.href;
        // The query string is cut off before the router is asked, so /reports/aged?kind=AP is
        // checked as /reports/aged, while the kept href still carries it.
        if (app.router().permits("GET", href.substr(0, href.find('?')), user))
          items.push_back({{"label", i.label}, {"href", href}, {"multistore_only", i.multistore_only}});
      }
      // A section with no permitted page is left out entirely.
      if (items.empty()) continue;
      // current marks the section that holds the request path.
      out.push_back({{"key", s.key},
                     {"label", std::string("grp.") + s.key},
                     {"icon", s.icon},
                     {"current", here && *here == s.key},
                     {"items", items}});
    }
    return out;
  });
}

}  // namespace qb
