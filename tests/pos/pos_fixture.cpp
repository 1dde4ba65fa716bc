/*
 * Helpers shared by the till tests: an HTML attribute reader, the signature a display channel must
 * carry, and the PosTest fixture. The constructor adds the integration schema, a EUR rate and one
 * customer party, leaving `cust` set for each test. item() and party() insert rows directly
 * through a fresh db() connection, while sell() goes through POST /pos/sale, as the till client
 * unless another is given, so its sales get the same posting a real sale gets.
 */
#include "pos_fixture.h"

#include "frame/crypto.h"
#include "inventory/inventory.h"
#include "ledger/ledger.h"
#include "pos/pos.h"
#include "sales/sales.h"
#include "store/store.h"
#include "support/documents.h"
#include "support/rows.h"

namespace qb::test {

// Finds the first `marker`, takes the tag around it from the nearest '<' before to the next '>',
// then reads ` name="…"` up to the closing quote and decodes the entities listed below. Any other
// entity fails the test. The leading space in the key keeps `value` from matching inside
// `data-value`. Example: in `<form id="pos-form" data-channel="shop">`, marker `id="pos-form"` and
// name `data-channel` give "shop". A present but empty attribute gives "", not nullopt.
std::optional<std::string> attribute(const std::string& html, const std::string& marker, const std::string& name) {
  const auto at = html.find(marker);
  if (at == std::string::npos) return std::nullopt;
  const auto tag_start = html.rfind('<', at);
  const auto tag_end = html.find('>', at);
  const std::string tag = html.substr(tag_start, tag_end - tag_start);
  const std::string key = " " + name + "=\"";
  const auto k = tag.find(key);
  if (k == std::string::npos) return std::nullopt;
  const auto v = k + key.size();
  const std::string raw = tag.substr(v, tag.find('"', v) - v);
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      out += raw[i];
      continue;
    }
    const auto semi = raw.find(';', i);
    const std::string entity = raw.substr(i, semi - i + 1);
    if (entity == "&quot;") out += '"';
    else if (entity == "&amp;") out += '&';
    else if (entity == "&lt;") out += '<';
    else if (entity == "&gt;") out += '>';
    else if (entity == "&#39;") out += '\'';
    else if (entity == "&#x2F;" || entity == "&#47;") out += '/';
    else if (entity == "&#x3D;" || entity == "&#61;") out += '=';
    else if (entity == "&#x60;" || entity == "&#96;") out += '`';
    else ADD_FAILURE() << "unknown entity " << entity;
    // Moves to the ';' so the loop's ++i resumes after the entity.
    i = semi;
  }
  return out;
}

std::string expected_signature(const std::string& secret, const std::string& slug) {
  return to_hex(hmac_sha256(secret, slug)).substr(0, 16);
}

// Every PosTest starts with a EUR rate of 20, which the till page shows as data-fx "20.0", and one
// active customer in `cust`.
PosTest::PosTest() {
  Db d = db();
  ensure_integration_schema(d);
  currencies("EUR", {{"2025-01-01", 20}});
  cust = party("C-0100", "C");
}

int64_t PosTest::item(const std::string& code, double retail, double wholesale, bool service) {
  Db d = db();
  return insert_stored_item(d, {.code = code,
                                .name = "Item " + code,
                                .barcode = code,
                                .retail = retail,
                                .wholesale = wholesale,
                                .is_service = service});
}

int64_t PosTest::party(const std::string& code, const std::string& type, double credit_limit, bool active) {
  Db d = db();
  return insert_row(d, "party",
                    {{"code", code},
                     {"type", type},
                     {"name", "Party " + code},
                     {"credit_limit_tmt", credit_limit},
                     {"active", active}});
}

// A refused sale is recorded as a test failure and returns 0, so the calling test goes on rather
// than stopping at .at() on an error body.
int64_t PosTest::sell(const json& body, TestClient* as) {
  auto r = (as ? *as : till).post_json("/pos/sale", body);
  EXPECT_EQ(r.status, 200) << r.body;
  if (r.status != 200) return 0;
  return r.json_body().at("sale_id").get<int64_t>();
}

}  // namespace qb::test
