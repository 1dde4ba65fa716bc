// Refusals of API bodies: the 422 list drawn from the request models, and every text the posting
// routes answer with 422, 409 and their replays.
#include "api_fixture.h"

namespace qb::test {
namespace {

// Builds a valid one-line sale (qty 1 at price 10); tests change one field, or pass a party of the
// wrong type as customer, to provoke a single refusal.
json sale_body(int64_t customer, int64_t item) {
  return {{"customer_id", customer}, {"lines", {{{"item_id", item}, {"qty", 1}, {"unit_price", 10}}}}};
}

// One malformed body with the first 422 entry it must produce: where the problem is, its error
// type, its message and the value echoed back.
struct FieldCase {
  const char* what;
  std::string path;
  std::string body;  // raw JSON text
  // Mixes field names and list indexes, e.g. {"body", "lines", 0, "qty"} points at qty of the
  // first line.
  std::vector<json> loc;
  std::string type, msg;
  // Held as JSON so the echoed value keeps its type: 0, -1 and 1.5 stay numbers, "nan" and "two"
  // stay strings, and the cap case gives 1000000000001LL so it compares as an integer.
  json input;
};

TEST_F(ApiTest, InvalidFieldsAnswerAListNamingEachProblem) {
  const FieldCase cases[] = {
      {"required field", "/api/v1/sales", R"({"lines": []})", {"body", "customer_id"}, "missing", "Field required",
       {{"lines", json::array()}}},
      {"quantity at zero", "/api/v1/sales", R"({"customer_id": 1, "lines": [{"item_id": 1, "qty": 0, "unit_price": 1}]})",
       {"body", "lines", 0, "qty"}, "greater_than", "Input should be greater than 0", 0},
      {"not-a-number as text", "/api/v1/sales",
       R"({"customer_id": 1, "lines": [{"item_id": 1, "qty": "nan", "unit_price": 1}]})", {"body", "lines", 0, "qty"},
       "finite_number", "Input should be a finite number", "nan"},
      {"infinity as text", "/api/v1/payments",
       R"({"party_id": 1, "direction": "in", "account_id": 1, "amount": "-Infinity", "doc_date": "2025-03-01", "external_ref": "r"})",
       {"body", "amount"}, "finite_number", "Input should be a finite number", "-Infinity"},
      {"negative price", "/api/v1/sales", R"({"customer_id": 1, "lines": [{"item_id": 1, "qty": 1, "unit_price": -1}]})",
       {"body", "lines", 0, "unit_price"}, "greater_than_equal", "Input should be greater than or equal to 0", -1},
      {"amount over the cap", "/api/v1/expenses",
       R"({"doc_date": "2025-03-01", "external_ref": "r", "coa_code": "6200", "amount": 1000000000001})",
       {"body", "amount"}, "less_than_equal", "Input should be less than or equal to 1000000000000", 1000000000001LL},
      {"fractional id", "/api/v1/sales", R"({"customer_id": 1.5, "lines": []})", {"body", "customer_id"},
       "int_from_float", "Input should be a valid integer, got a number with a fractional part", 1.5},
      {"id as words", "/api/v1/purchases",
       R"({"supplier_id": "two", "doc_date": "2025-03-01", "external_ref": "r", "lines": []})", {"body", "supplier_id"},
       "int_parsing", "Input should be a valid integer, unable to parse string as an integer", "two"},
      {"lines not a list", "/api/v1/sales", R"({"customer_id": 1, "lines": {"item_id": 1}})", {"body", "lines"},
       "list_type", "Input should be a valid list", {{"item_id", 1}}},
      {"line not an object", "/api/v1/credit-notes", R"({"external_ref": "r", "lines": [7]})", {"body", "lines", 0},
       "model_type", "Input should be a valid dictionary or instance of CreditLineIn", 7},
      {"text as a number", "/api/v1/payments",
       R"({"party_id": 1, "direction": 1, "account_id": 1, "amount": 5, "doc_date": "2025-03-01", "external_ref": "r"})",
       {"body", "direction"}, "string_type", "Input should be a valid string", 1},
      {"boolean as words", "/api/v1/expenses",
       R"({"doc_date": "2025-03-01", "external_ref": "r", "coa_code": "6200", "amount": 5, "accrue": "maybe"})",
       {"body", "accrue"}, "bool_parsing", "Input should be a valid boolean, unable to interpret input", "maybe"},
      {"body not an object", "/api/v1/sales", R"([1, 2])", {"body"}, "model_attributes_type",
       "Input should be a valid dictionary or object to extract fields from", {1, 2}},
  };
  for (const auto& c : cases) {
    // The body goes to api.send as raw text, so malformed JSON such as the string "nan" or a
    // top-level array reaches the server unchanged; the bearer key and JSON content type are set
    // by hand for each send.
    Headers h{{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}};
    auto r = api.send("POST", c.path, c.body, h);
    // ASSERT stops at the first case that is not refused, naming the case and showing the body the
    // server answered.
    ASSERT_EQ(r.status, 422) << c.what << ": " << r.body;
    const json detail = r.json_body()["detail"];
    // Checked before indexing [0], so an empty or non-array detail fails cleanly instead of
    // throwing.
    ASSERT_TRUE(detail.is_array() && !detail.empty()) << c.what;
    // Only the first entry is compared; each case is built to break exactly one field.
    EXPECT_EQ(detail[0]["loc"], json(c.loc)) << c.what;
    EXPECT_EQ(detail[0]["type"], c.type) << c.what;
    EXPECT_EQ(detail[0]["msg"], c.msg) << c.what;
    EXPECT_EQ(detail[0]["input"], c.input) << c.what;
  }
  // No refused body may leave a document behind; credit notes are stored in sales_return, so that
  // table stands for the credit-notes route.
  EXPECT_EQ(count("sale") + count("payment") + count("purchase") + count("sales_return"), 0);
}

// A payment with only direction and a negative amount breaks five fields at once: four missing and
// one out of range.
TEST_F(ApiTest, EveryProblemOfABodyIsListed) {
  auto r = post("/api/v1/payments", {{"direction", "in"}, {"amount", -5}});
  ASSERT_EQ(r.status, 422);
  std::vector<std::string> where;
  const json detail = r.json_body()["detail"];
  // The last element of each loc is the field name here, since no entry sits inside a list;
  // get<std::string> would throw on an integer index.
  for (const auto& e : detail) where.push_back(e["loc"].back().get<std::string>());
  // The amount keeps its place among the missing fields, so entries follow the field order, not
  // the kind of problem.
  EXPECT_EQ(where, (std::vector<std::string>{"party_id", "account_id", "amount", "doc_date", "external_ref"}));
}

// A bare NaN is not JSON text, 1e999 is beyond a double's range, and "{not json" is cut off; all
// three must get the decode error as a 422 rather than a server failure.
TEST_F(ApiTest, NumbersJsonCannotCarryAreRefusedNotFailed) {
  for (const char* body : {R"({"customer_id": 1, "discount_total": NaN, "lines": []})",
                           R"({"customer_id": 1, "discount_total": 1e999, "lines": []})", "{not json"}) {
    Headers h{{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}};
    auto r = api.send("POST", "/api/v1/sales", body, h);
    ASSERT_EQ(r.status, 422) << body;
    // These three bodies have a single entry, so [0] is the whole answer.
    EXPECT_EQ(r.json_body()["detail"][0]["type"], "json_invalid") << body;
    EXPECT_EQ(r.json_body()["detail"][0]["msg"], "JSON decode error") << body;
  }
}

// Every refusal text of the posting routes that needs no document in place first.
TEST_F(ApiTest, RefusalsOfThePostingRules) {
  // The supplier doubles as a wrong-type party for customer_id, and the customer for supplier_id
  // and party_id.
  const int64_t item = service("SRV"), sup = supplier(), cust = party("CU", "C", "Customer");
  // Dates come from the database's local-time clock, so the tomorrow boundary moves with the
  // calendar instead of being fixed.
  const std::string today = text("SELECT date('now', 'localtime')");
  const std::string day_after_tomorrow = text("SELECT date('now', 'localtime', '+2 days')");
  // Each base body below is valid on its own; every case changes one field through `with` to hit
  // one refusal.
  const json pay = {{"party_id", cust}, {"direction", "in"}, {"account_id", bank}, {"amount", 5},
                    {"doc_date", today}, {"external_ref", "P-1"}};
  const json bill = {{"supplier_id", sup}, {"doc_date", today}, {"external_ref", "B-1"},
                     {"lines", {{{"description", "Fee"}, {"amount", 5}}}}};
  // The expense carries a supplier because, with accrue left out, it is taken as an accrued fee
  // bill; the case that drops supplier_id shows that refusal.
  const json expense = {{"doc_date", today}, {"external_ref", "E-1"}, {"coa_code", "6200"}, {"amount", 5},
                        {"supplier_id", sup}};
  const json credit = {{"external_ref", "C-1"}, {"customer_id", cust},
                       {"lines", {{{"item_id", item}, {"qty", 1}, {"unit_price", 5}}}}};
  // Works on a copy of the base body: a null value deletes the key, anything else sets it. For
  // example, with(expense, {{"external_ref", nullptr}}) drops the field, giving the model's
  // missing-field list instead of a string detail.
  auto with = [](json body, const json& changes) {
    for (auto it = changes.begin(); it != changes.end(); ++it) {
      if (it.value().is_null()) body.erase(it.key());
      else body[it.key()] = it.value();
    }
    return body;
  };
  // Shared by the 5000 and " 5200 " cases; the padded one shows the code is trimmed before it is
  // checked.
  const std::string cogs =
      "Expenses cannot be coded to a cost-of-goods account (5000/5200) \xE2\x80\x94 post direct cost of goods via "
      "/purchases; fees go to an operating-expense account.";
  struct Case {
    std::string path;
    json body;
    // The exact string detail expected; left empty where the answer is the model's list.
    std::string detail;
  } cases[] = {
      {"/api/v1/sales", with(sale_body(cust, item), {{"lines", json::array()}}), "at least one line required"},
      {"/api/v1/sales", with(sale_body(cust, item), {{"doc_date", "2025/03/01"}}), "doc_date must be YYYY-MM-DD"},
      {"/api/v1/sales", with(sale_body(cust, item), {{"doc_date", "2025-02-29"}}), "doc_date must be YYYY-MM-DD"},
      {"/api/v1/sales", with(sale_body(cust, item), {{"doc_date", day_after_tomorrow}}),
       "doc_date out of range (2000-01-01 .. tomorrow)"},
      {"/api/v1/sales", with(sale_body(cust, item), {{"doc_date", "1999-12-31"}}),
       "doc_date out of range (2000-01-01 .. tomorrow)"},
      {"/api/v1/sales", sale_body(sup, item), "customer_id not found"},
      {"/api/v1/sales", sale_body(9999, item), "customer_id not found"},
      {"/api/v1/purchases", with(bill, {{"external_ref", "  "}}), "external_ref required"},
      {"/api/v1/purchases", with(bill, {{"lines", json::array()}}), "at least one line required"},
      {"/api/v1/purchases", with(bill, {{"lines", {{{"description", "a"}, {"amount", 0.002}}, {{"description", "b"}, {"amount", 0.002}}}}}),
       "line total rounds to zero \xE2\x80\x94 minimum is 0.01"},
      {"/api/v1/purchases", with(bill, {{"supplier_id", cust}}), "supplier_id not found"},
      {"/api/v1/purchases", with(bill, {{"cost_coa", "1000"}}), "coa_code '1000' is not an active Expense account"},
      {"/api/v1/expenses", with(expense, {{"external_ref", nullptr}}), ""},  // the model's missing field
      {"/api/v1/expenses", with(expense, {{"external_ref", ""}}), "external_ref required"},
      {"/api/v1/expenses", with(expense, {{"coa_code", "5000"}}), cogs},
      {"/api/v1/expenses", with(expense, {{"coa_code", " 5200 "}}), cogs},
      {"/api/v1/expenses", with(expense, {{"coa_code", "5100"}}), "Inventory adjustments are posted by stock counts, not the API."},
      {"/api/v1/expenses", with(expense, {{"coa_code", "6100"}}),
       "Salaries/bonuses are payroll-engine documents \xE2\x80\x94 record them in the app, not the API."},
      {"/api/v1/expenses", with(expense, {{"coa_code", "6150"}}),
       "Salaries/bonuses are payroll-engine documents \xE2\x80\x94 record them in the app, not the API."},
      {"/api/v1/expenses", with(expense, {{"coa_code", "4000"}}), "coa_code '4000' is not an active Expense account"},
      {"/api/v1/expenses", with(expense, {{"amount", 0.004}}), "amount rounds to zero \xE2\x80\x94 minimum is 0.01"},
      {"/api/v1/expenses", with(expense, {{"supplier_id", nullptr}}), "supplier_id required for an accrued (payable) fee bill"},
      {"/api/v1/expenses", with(expense, {{"supplier_id", cust}}), "supplier_id required for an accrued (payable) fee bill"},
      {"/api/v1/expenses", with(expense, {{"accrue", false}}), "account_id required when accrue=false (paid immediately)"},
      {"/api/v1/expenses", with(expense, {{"accrue", false}, {"account_id", 999}}), "account_id not found"},
      {"/api/v1/payments", with(pay, {{"direction", "sideways"}}), "direction must be 'in' or 'out'"},
      {"/api/v1/payments", with(pay, {{"method", "credit"}}), "method must be cash, bank or card"},
      {"/api/v1/payments", with(pay, {{"external_ref", " "}}), "external_ref required"},
      {"/api/v1/payments", with(pay, {{"amount", 0.001}}), "amount rounds to zero \xE2\x80\x94 minimum is 0.01"},
      {"/api/v1/payments", with(pay, {{"party_id", sup}}), "party_id not found (customer expected)"},
      {"/api/v1/payments", with(pay, {{"direction", "out"}}), "party_id not found (supplier expected)"},
      {"/api/v1/payments", with(pay, {{"account_id", 999}}), "account_id not found"},
      {"/api/v1/credit-notes", with(credit, {{"external_ref", ""}}), "external_ref required"},
      {"/api/v1/credit-notes", with(credit, {{"lines", json::array()}}), "at least one line required"},
      {"/api/v1/credit-notes", with(credit, {{"lines", {{{"item_id", item}, {"qty", 1}, {"unit_price", 0}}}}}),
       "credit total rounds to zero \xE2\x80\x94 minimum is 0.01"},
      {"/api/v1/credit-notes", with(credit, {{"customer_id", nullptr}, {"sale_id", 999}}), "sale_id not found"},
      {"/api/v1/credit-notes", with(credit, {{"customer_id", nullptr}}), "customer_id (or a valid sale_id) required"},
      {"/api/v1/credit-notes", with(credit, {{"customer_id", sup}}), "customer_id (or a valid sale_id) required"},
  };
  // 2025-02-29 fails as a format error because 2025 is not a leap year. The two 0.002 lines total
  // 0.004, which rounds to 0.00, so the line-total refusal fires even though each amount is
  // positive.
  for (const auto& c : cases) {
    auto r = post(c.path, c.body);
    // EXPECT, not ASSERT, so one wrong case does not hide the rest.
    EXPECT_EQ(r.status, 422) << c.path << " " << c.body.dump() << " -> " << r.body;
    // The only empty detail belongs to the missing external_ref case, whose detail is a list;
    // comparing it to a string would always fail.
    if (!c.detail.empty()) {
      EXPECT_EQ(r.json_body()["detail"], c.detail) << c.path << " " << c.body.dump();
    }
  }
  // With every warehouse inactive, a valid sale and a valid credit note are both refused, because
  // each needs a warehouse.
  exec("UPDATE warehouse SET active = 0");
  for (const auto& [path, body] : {std::pair{"/api/v1/sales", sale_body(cust, item)}, std::pair{"/api/v1/credit-notes", credit}}) {
    auto r = post(path, body);
    EXPECT_EQ(r.status, 422) << path;
    EXPECT_EQ(r.json_body()["detail"], "no active warehouse") << path;
  }
  // Refusals write no document and publish no api_event row.
  EXPECT_EQ(count("sale") + count("payment") + count("purchase") + count("sales_return"), 0);
  EXPECT_EQ(count("api_event"), 0);
}

// Tomorrow is the last day the range accepts; the day after is refused in the test above.
TEST_F(ApiTest, TomorrowIsTheLastDayADocumentMayCarry) {
  const int64_t item = service("SRV");
  const std::string tomorrow = text("SELECT date('now', 'localtime', '+1 day')");
  // The spaces around the date show that doc_date is trimmed before it is parsed and
  // range-checked.
  auto r = post("/api/v1/sales", {{"customer_id", walk_in}, {"doc_date", " " + tomorrow + " "},
                                  {"lines", {{{"item_id", item}, {"qty", 1}, {"unit_price", 10}}}}});
  ASSERT_EQ(r.status, 201) << r.body;
  // Stored without the padding.
  EXPECT_EQ(text("SELECT doc_date FROM sale"), tomorrow);
}

}  // namespace
}  // namespace qb::test
