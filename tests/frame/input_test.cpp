// The request input reader: one contract for form fields, query parameters and JSON members.
#include <gtest/gtest.h>

#include "frame/app.h"
#include "frame/input.h"
#include "support/fixture.h"

using namespace qb;
using namespace qb::test;

namespace {

// Shows which key a refusal used and the values it named, so the tests see both.
class KeyTranslator : public Translator {
 public:
  // Only the code "tk" is known and the language list is empty. translate ignores the language and
  // returns the key followed by the field and max values when present, so a refusal reads like
  // "input.too_long ru 3".
  bool is_known(std::string_view code) const override { return code == "tk"; }
  std::vector<std::string> codes() const override { return {"tk"}; }
  json languages() const override { return json::array(); }
  std::string translate(std::string_view key, std::string_view, const json* values) const override {
    std::string out(key);
    // Both values are read with get<std::string>, which throws on a non-string, so the tests pass
    // only if the reader supplies them as text.
    if (values && values->contains("field")) out += " " + (*values)["field"].get<std::string>();
    if (values && values->contains("max")) out += " " + (*values)["max"].get<std::string>();
    return out;
  }
};

// Each Reader owns a fresh folder, app and request, so a case cannot see fields left by another.
struct Reader {
  TempDir dir;
  // Member order matters: dir must exist before app's config is made from its path, and app and
  // req must be built before ctx refers to them.
  App app{make_config(dir.path())};
  Request req;
  Context ctx{app, req};

  // The key translator turns each refusal's detail into the translation key plus its named values,
  // which the tests compare as plain text.
  Reader() { app.set_translator(std::make_shared<KeyTranslator>()); }

  // Adds the given fields to the request form and returns an Input over the form.
  Input form(std::initializer_list<std::pair<const char*, const char*>> fields) {
    for (auto& [k, v] : fields) req.form.emplace(k, v);
    return Input::form(ctx);
  }
  // Sets the raw body; Input::body parses it, so malformed JSON or a non-object is refused at this
  // call, not when a field is read.
  Input body(const std::string& text) {
    req.body = text;
    return Input::body(ctx);
  }
};

// The refusal a call raises: its status and detail; "" when it raises none.
template <class F>
std::string refusal(F&& f) {
  // Only HttpError is caught, so any other exception escapes and fails the test. Every refusal
  // must be a 400, and its detail is read as a JSON string.
  try {
    f();
  } catch (const HttpError& e) {
    EXPECT_EQ(e.status, 400) << e.detail_text();
    return e.detail.get<std::string>();
  }
  return "";
}

}  // namespace

TEST(InputNumbers, FormTextReadsOrIsRefusedNamingTheField) {
  struct Case { const char* raw; std::optional<double> value; const char* refused; };
  // Surrounding spaces are trimmed and a blank field is absent, not an error; text that is not a
  // plain decimal number, including nan, inf, hex and a comma decimal, is refused with the field
  // named.
  const Case cases[] = {
      {"12.5", 12.5, ""},        {" 3 ", 3.0, ""},      {"-0.25", -0.25, ""},          {"1e3", 1000.0, ""},
      {"", std::nullopt, ""},    {"   ", std::nullopt, ""},
      {"abc", std::nullopt, "input.number price"},      {"nan", std::nullopt, "input.number price"},
      {"inf", std::nullopt, "input.number price"},      {"0x10", std::nullopt, "input.number price"},
      {"1,5", std::nullopt, "input.number price"},      {"12abc", std::nullopt, "input.number price"},
  };
  for (const auto& c : cases) {
    // A new Reader per case keeps earlier fields out of the form.
    Reader r;
    Input in = r.form({{"price", c.raw}});
    std::optional<double> got;
    // got stays empty when the call throws, so the value check also confirms nothing was assigned.
    EXPECT_EQ(refusal([&] { got = in.number("price"); }), c.refused) << c.raw;
    EXPECT_EQ(got, c.value) << c.raw;
  }
}

// In JSON a number and a numeric string read the same, null and an empty string are absent, and a
// boolean, array, object or non-finite string is refused. A missing member takes the given
// fallback.
TEST(InputNumbers, JsonNumbersTextAndWrongTypes) {
  struct Case { const char* member; std::optional<double> value; const char* refused; };
  const Case cases[] = {
      {"4.99", 4.99, ""},          {"\"4.99\"", 4.99, ""},  {"\" 7 \"", 7.0, ""},  {"null", std::nullopt, ""},
      {"\"\"", std::nullopt, ""},  {"true", std::nullopt, "input.number qty"},
      {"[1]", std::nullopt, "input.number qty"},          {"{}", std::nullopt, "input.number qty"},
      {"\"NaN\"", std::nullopt, "input.number qty"},
  };
  for (const auto& c : cases) {
    Reader r;
    Input in = r.body(std::string("{\"qty\": ") + c.member + "}");
    std::optional<double> got;
    EXPECT_EQ(refusal([&] { got = in.number("qty"); }), c.refused) << c.member;
    EXPECT_EQ(got, c.value) << c.member;
  }
  Reader r;
  EXPECT_EQ(r.body("{}").number("qty", 1.5), 1.5);
}

// The required_ readers refuse a blank or missing field with input.required, while the optional
// readers return their fallback; has() also treats a blank field as missing.
TEST(InputNumbers, RequiredRefusesMissingButFallbackDoesNot) {
  Reader r;
  Input in = r.form({{"blank", " "}});
  EXPECT_EQ(refusal([&] { in.required_number("blank"); }), "input.required blank");
  EXPECT_EQ(refusal([&] { in.required_money("absent"); }), "input.required absent");
  EXPECT_EQ(refusal([&] { in.required_id("absent"); }), "input.required absent");
  EXPECT_EQ(refusal([&] { in.required_date("absent"); }), "input.required absent");
  EXPECT_EQ(refusal([&] { in.required_text("blank"); }), "input.required blank");
  EXPECT_EQ(in.number("absent", 2.0), 2.0);
  EXPECT_EQ(in.whole("absent", 9), 9);
  EXPECT_EQ(in.date("absent", "2026-01-01"), "2026-01-01");
  EXPECT_FALSE(in.has("blank"));
}

// A fallback covers only missing input: text that is present but unreadable is still refused, so a
// bad value is never silently replaced.
TEST(InputNumbers, MalformedIsRefusedEvenWhereAFallbackIsGiven) {
  Reader r;
  Input in = r.form({{"n", "x"}, {"d", "soon"}});
  EXPECT_EQ(refusal([&] { in.number("n", 0.0); }), "input.number n");
  EXPECT_EQ(refusal([&] { in.money("n", 0.0); }), "input.number n");
  EXPECT_EQ(refusal([&] { in.whole("n", 0); }), "input.whole n");
  EXPECT_EQ(refusal([&] { in.date("d", "2026-01-01"); }), "input.date d");
}

TEST(InputNumbers, MoneyToCentsAndQuantityToGramsBeforeUse) {
  struct Case { const char* raw; double money; double qty; };
  // Money rounds to cents and quantities to thousandths, both half away from zero as typed. So
  // 2.675 gives 2.68 although its double is just under, 0.0005 gives 0.00 as money but 0.001 as a
  // quantity, and 0.3333 gives 0.33 and 0.333.
  const Case cases[] = {
      {"2.675", 2.68, 2.675}, {"1.005", 1.01, 1.005}, {"-2.675", -2.68, -2.675},
      {"0.3333", 0.33, 0.333}, {"0.0005", 0.0, 0.001}, {"3.3449999999999998", 3.35, 3.345},  // 3 x 1.115 as typed
  };
  for (const auto& c : cases) {
    Reader r;
    Input in = r.form({{"v", c.raw}});
    EXPECT_DOUBLE_EQ(in.required_money("v"), c.money) << c.raw;
    EXPECT_DOUBLE_EQ(*in.money("v"), c.money) << c.raw;
    EXPECT_DOUBLE_EQ(in.required_quantity("v"), c.qty) << c.raw;
  }
}

TEST(InputWhole, FormJsonAndIds) {
  struct Case { const char* member; std::optional<int64_t> whole; const char* whole_refused;
                std::optional<int64_t> id; const char* id_refused; };
  // whole accepts a JSON number with no fraction, 12.0 included, or a string of digits, but not a
  // string with a decimal point. id takes the same inputs and must be positive: 0 reads as no id
  // and a negative is refused. Values beyond int64 are refused rather than wrapped.
  const Case cases[] = {
      {"12", 12, "", 12, ""},
      {"\"12\"", 12, "", 12, ""},
      {"12.0", 12, "", 12, ""},
      {"0", 0, "", std::nullopt, ""},
      {"\"0\"", 0, "", std::nullopt, ""},
      {"-3", -3, "", std::nullopt, "input.id v"},
      {"12.5", std::nullopt, "input.whole v", std::nullopt, "input.id v"},
      {"\"12.0\"", std::nullopt, "input.whole v", std::nullopt, "input.id v"},
      {"\"seven\"", std::nullopt, "input.whole v", std::nullopt, "input.id v"},
      {"true", std::nullopt, "input.whole v", std::nullopt, "input.id v"},
      {"1e300", std::nullopt, "input.whole v", std::nullopt, "input.id v"},
      {"18446744073709551615", std::nullopt, "input.whole v", std::nullopt, "input.id v"},
      {"null", std::nullopt, "", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    Reader r;
    Input in = r.body(std::string("{\"v\": ") + c.member + "}");
    std::optional<int64_t> whole, id;
    EXPECT_EQ(refusal([&] { whole = in.whole("v"); }), c.whole_refused) << c.member;
    EXPECT_EQ(whole, c.whole) << c.member;
    EXPECT_EQ(refusal([&] { id = in.id("v"); }), c.id_refused) << c.member;
    EXPECT_EQ(id, c.id) << c.member;
  }
  Reader r;
  // Form text follows the string rule, so "12.0" is not a whole number, while " 42 " is trimmed
  // and read as an id.
  Input in = r.form({{"a", "12.0"}, {"b", " 42 "}});
  EXPECT_EQ(refusal([&] { in.whole("a"); }), "input.whole a");  // typed text must be a whole number as written
  EXPECT_EQ(in.required_id("b"), 42);
}

TEST(InputDates, NormalisedOrRefused) {
  struct Case { const char* raw; std::optional<std::string> value; const char* refused; };
  // Dates must be real calendar days in year-month-day order. A single-digit month or day is
  // zero-padded, and a leap day is kept only in a leap year. A JSON number is refused even when
  // its digits spell a date.
  const Case cases[] = {
      {"2025-03-07", "2025-03-07", ""}, {" 2025-3-7 ", "2025-03-07", ""}, {"2024-02-29", "2024-02-29", ""},
      {"2025-02-29", std::nullopt, "input.date on"}, {"07.03.2025", std::nullopt, "input.date on"},
      {"2025-13-01", std::nullopt, "input.date on"}, {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    Reader r;
    Input in = r.form({{"on", c.raw}});
    std::optional<std::string> got;
    EXPECT_EQ(refusal([&] { got = in.date("on"); }), c.refused) << c.raw;
    EXPECT_EQ(got, c.value) << c.raw;
  }
  Reader r;
  EXPECT_EQ(refusal([&] { r.body(R"({"on": 20250307})").date("on"); }), "input.date on");
}

TEST(InputTexts, TrimmedCappedInCharactersAndTypedInJson) {
  Reader r;
  // Texts are trimmed, and length caps count characters rather than bytes, so multi-byte letters
  // fit as single characters while four Cyrillic letters exceed a cap of 3.
  Input form = r.form({{"name", "  Çaý  "}, {"ru", "жжжж"}});
  EXPECT_EQ(form.text("name"), "Çaý");
  // A missing field reads as empty text, while optional_text tells it apart with nullopt.
  EXPECT_EQ(form.text("absent"), "");
  EXPECT_EQ(form.optional_text("absent"), std::nullopt);
  EXPECT_EQ(form.required_text("name", 3), "Çaý");  // three characters, five bytes
  EXPECT_EQ(refusal([&] { form.text("ru", 3); }), "input.too_long ru 3");

  struct Case { const char* member; std::optional<std::string> value; const char* refused; };
  // In JSON, strings are trimmed and numbers are given as their text; null is absent; booleans,
  // arrays and objects are refused.
  const Case cases[] = {
      {"\" a b \"", "a b", ""}, {"12", "12", ""}, {"1.5", "1.5", ""}, {"null", std::nullopt, ""},
      {"true", std::nullopt, "input.text note"}, {"[\"x\"]", std::nullopt, "input.text note"},
      {"{\"x\": 1}", std::nullopt, "input.text note"},
  };
  for (const auto& c : cases) {
    Reader rj;
    Input in = rj.body(std::string("{\"note\": ") + c.member + "}");
    std::optional<std::string> got;
    EXPECT_EQ(refusal([&] { got = in.optional_text("note"); }), c.refused) << c.member;
    EXPECT_EQ(got, c.value) << c.member;
  }
}

TEST(InputFlags, CheckboxesAndJsonBooleans) {
  struct Case { const char* raw; bool on; };
  // Form flags are true for on, 1, yes, y and true in any case; anything else, empty included, is
  // false. In JSON true, the number 1 and the string "on" count, while false, an array or a
  // missing member is false without a refusal.
  for (auto c : {Case{"on", true}, Case{"1", true}, Case{"TRUE", true}, Case{"yes", true}, Case{"Y", true},
                 Case{"0", false}, Case{"off", false}, Case{"", false}, Case{"no", false}}) {
    Reader r;
    EXPECT_EQ(r.form({{"f", c.raw}}).flag("f"), c.on) << c.raw;
  }
  Reader r;
  Input in = r.body(R"({"a": true, "b": false, "c": 1, "d": "on", "e": [true]})");
  EXPECT_TRUE(in.flag("a"));
  EXPECT_FALSE(in.flag("b"));
  EXPECT_TRUE(in.flag("c"));
  EXPECT_TRUE(in.flag("d"));
  EXPECT_FALSE(in.flag("e"));
  EXPECT_FALSE(in.flag("absent"));
}

TEST(InputLists, EntriesAreNamedByListAndPosition) {
  Reader r;
  // Entries are named in messages by list and 1-based position, so the second line is lines[2]. A
  // non-object entry or a non-array list is refused, while a missing list reads as empty.
  Input in = r.body(R"({"lines": [{"qty": 2}, {"qty": "many"}, 5], "bad": {"x": 1}})");
  const json& lines = in.list("lines");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(in.entry("lines", lines, 0).required_quantity("qty"), 2.0);
  Input second = in.entry("lines", lines, 1);
  EXPECT_EQ(refusal([&] { second.quantity("qty"); }), "input.number lines[2].qty");
  EXPECT_EQ(refusal([&] { second.required_id("item_id"); }), "input.required lines[2].item_id");
  EXPECT_EQ(refusal([&] { in.entry("lines", lines, 2); }), "input.object lines[3]");
  EXPECT_EQ(refusal([&] { in.list("bad"); }), "input.list bad");
  EXPECT_TRUE(in.list("absent").empty());
}

TEST(InputBody, MustBeAJsonObject) {
  // Valid JSON that is not an object is refused as input.body, while text that does not parse is
  // refused as input.json, so the two failures are reported apart.
  for (const char* text : {"[1, 2]", "3", "\"x\"", "null"}) {
    Reader r;
    EXPECT_EQ(refusal([&] { r.body(text); }), "input.body") << text;
  }
  Reader r;
  EXPECT_EQ(refusal([&] { r.body("{not json"); }), "input.json");
}

TEST(InputQuery, ReadsTheQueryNotTheForm) {
  Reader r;
  // The same key with different values in query and form shows that each reader looks only at its
  // own source.
  r.req.query.emplace("page", "3");
  r.req.form.emplace("page", "9");
  EXPECT_EQ(Input::query(r.ctx).whole("page"), 3);
  EXPECT_EQ(Input::form(r.ctx).whole("page"), 9);
}
