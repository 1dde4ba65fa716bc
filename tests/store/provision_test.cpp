// Passwords, currency codes, the seed of a new company and the creation of cloud company files.
#include <gtest/gtest.h>

#include <fstream>

#include "store/store.h"
#include "store_fixture.h"

namespace qb::test {
namespace {

// Hashes are bcrypt strings. The cost field (12 in production) follows the "$2b$" prefix, and the
// whole string is 60 characters.
TEST(Passwords, HashVerifiesOnlyItsOwnPassword) {
  // The server's cost, which the test programs lower for their own speed.
  ASSERT_EQ(production_password_cost(), 12);
  // The lowered test cost is saved and then restored right after the one production-cost hash, so
  // later hashes in the run stay fast.
  const int lowered = password_cost();
  set_password_cost_for_tests(production_password_cost());
  std::string h = hash_password("abcd");
  set_password_cost_for_tests(lowered);
  EXPECT_EQ(h.rfind("$2b$12$", 0), 0u) << h;
  EXPECT_EQ(h.size(), 60u);
  EXPECT_TRUE(check_password("abcd", h));
  EXPECT_FALSE(check_password("abce", h));
  EXPECT_FALSE(check_password("", h));
  EXPECT_NE(hash_password("abcd"), h);  // fresh salt every time
  // The same hash written by other bcrypt implementations.
  std::string y = h;
  // Changing the variant letter from 'b' to 'y' must still verify, so hashes written by other
  // bcrypt implementations are accepted.
  y[2] = 'y';
  EXPECT_TRUE(check_password("abcd", y));
  // Index 10 lies inside the salt. The ternary picks "B" when the character there is 'A', so the
  // replacement always differs and the altered hash must fail.
  EXPECT_FALSE(check_password("abcd", std::string(h).replace(10, 1, h[10] == 'A' ? "B" : "A")));
}

TEST(Passwords, MalformedStoredHashesNeverVerify) {
  std::string good = hash_password("secret");
  // Each entry is a malformed stored hash: empty, plain text, too short, one character short or
  // long, an altered cost field or prefix, a different crypt scheme, or a character outside the
  // bcrypt alphabet. check_password must return false for each, never throw.
  const std::string bad[] = {
      "",
      "secret",
      "*0",
      "$2b$12$short",
      good.substr(0, 59),
      good + "x",
      std::string(good).replace(4, 2, "99"),
      std::string(good).replace(1, 2, "1$"),
      "$6$saltsalt$" + std::string(86, 'a'),
      std::string(good).replace(20, 1, "!"),
  };
  for (const auto& h : bad) {
    SCOPED_TRACE(h);
    EXPECT_FALSE(check_password("secret", h));
  }
  // Strings with an embedded NUL are built with an explicit length. Such a password must not
  // verify, and hashing one throws invalid_argument.
  EXPECT_FALSE(check_password(std::string("sec\0ret", 7), good));
  EXPECT_THROW(hash_password(std::string("a\0b", 3)), std::invalid_argument);
}

TEST(Currency, CodesAreNormalisedOrFallBack) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Surrounding spaces, inner spaces and dots are dropped, and letters are upper-cased. A result
  // of four Latin letters is kept ("EURO"), but five ("EUROS"), one letter, digits, Cyrillic
  // letters or an empty string fall back to USD.
  const Case cases[] = {{" usd ", "USD"}, {"T.M.T", "TMT"}, {"EURO", "EURO"}, {"E", "USD"},
                        {"", "USD"},      {"ТМТ", "USD"},   {"12", "USD"},    {"tmt", "TMT"},
                        {"EUROS", "USD"}, {"r u b", "RUB"}};
  for (const auto& c : cases) EXPECT_EQ(normalise_currency(c.in), c.out) << c.in;
  // The second argument replaces USD as the fallback.
  EXPECT_EQ(normalise_currency("x", "TMT"), "TMT");
}

class SeedTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path path = dir.path() / "company.db";
  // `db` is declared after `path`, so a fresh database already exists in the temporary directory
  // when each test body runs.
  Db db = fresh_db(path);

  // The CompanySeed aggregate takes the shop name, the administrator's username, full name,
  // password and currency, in that order.
  CompanySeed seed(std::string currency = "USD", std::string full_name = "Aman Amanow") {
    return {"Türkmen Söwda", "aman", std::move(full_name), "abcd", std::move(currency)};
  }
};

TEST_F(SeedTest, NewCompanyStartsWithItsSkeleton) {
  // The lower-case "tmt" is stored as TMT, and the first administrator gets id 1 in a fresh file.
  int64_t admin = seed_company(db, seed("tmt"));
  EXPECT_EQ(admin, 1);
  EXPECT_EQ(text(db, "SELECT username || ' ' || full_name || ' ' || role || ' ' || active FROM app_user"),
            "aman Aman Amanow admin 1");
  EXPECT_TRUE(check_password("abcd", text(db, "SELECT password_hash FROM app_user")));
  EXPECT_EQ(column(db, "SELECT code || ' ' || name FROM warehouse ORDER BY id"),
            (std::vector<std::string>{"MAIN Main warehouse", "SHOP Shop floor"}));
  EXPECT_EQ(column(db, "SELECT code || ' ' || kind || ' ' || currency || ' ' || balance_tmt FROM v_cash_position ORDER BY id"),
            (std::vector<std::string>{"CASH cash TMT 0.0", "BANK bank TMT 0.0"}));
  EXPECT_EQ(column(db, "SELECT code || ' ' || type || ' ' || name || ' ' || balance_tmt FROM v_party_balance"),
            std::vector<std::string>{"WALK-IN C Walk-in customer 0.0"});
  // The chart of accounts and the units of measure are seeded with fixed row counts, 28 and 25.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM coa"), 28);
  EXPECT_EQ(text(db, "SELECT name || ' ' || type || ' ' || COALESCE(parent_code, '-') FROM coa WHERE code = '6150'"),
            "Bonuses Expense 6000");
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM uom"), 25);
  EXPECT_EQ(get_setting(db, "cur_primary"), "TMT");
  // Unused settings are stored as empty strings. In an unseeded file, by contrast, cur_primary
  // reads as absent.
  EXPECT_EQ(get_setting(db, "cur_secondary"), "");
  EXPECT_EQ(get_setting(db, "shop_name"), "Türkmen Söwda");
  for (const char* key : {"shop_city", "shop_phone1", "shop_phone2"}) EXPECT_EQ(get_setting(db, key), "") << key;
  // Nothing is current while seeding, so everything belongs to the first store.
  EXPECT_EQ(scalar(db, "SELECT COUNT(DISTINCT store_id) FROM (SELECT store_id FROM warehouse UNION ALL "
                       "SELECT store_id FROM account UNION ALL SELECT store_id FROM app_user)"),
            1);
  EXPECT_EQ(text(db, "SELECT code FROM store WHERE id = (SELECT store_id FROM app_user)"), "MAIN");
  expect_healthy(db);
}

// Seeded names are in the language of the setup form; codes are the same in every language.
TEST(Seed, NamesFollowTheSetUpLanguage) {
  // For each language a new file is seeded. Its warehouses, MAIN store, accounts, walk-in party
  // and three units are gathered in a fixed order and compared as one list.
  struct Case {
    std::string lang;
    std::vector<std::string> names;
  } cases[] = {
      {"tk", {"MAIN Esasy ammar", "SHOP Söwda zaly", "MAIN Esasy dükan", "CASH Nagt pul", "BANK Bank",
              "WALK-IN Adaty müşderi", "pcs Sany", "kg Kilogram", "bottle Çüýşe"}},
      {"ru", {"MAIN Основной склад", "SHOP Торговый зал", "MAIN Основной магазин", "CASH Наличные", "BANK Банк",
              "WALK-IN Розничный покупатель", "pcs Штука", "kg Килограмм", "bottle Бутылка"}},
      {"en", {"MAIN Main warehouse", "SHOP Shop floor", "MAIN Main store", "CASH Cash", "BANK Bank",
              "WALK-IN Walk-in customer", "pcs Pieces", "kg Kilogram", "bottle Bottle"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Db db = fresh_db(dir.path() / "company.db");
    // The full name is empty. `lang` is assigned separately because it comes after the five fields
    // set here.
    CompanySeed seed{"Dükan", "aman", "", "abcd", "TMT"};
    seed.lang = c.lang;
    seed_company(db, seed);
    std::vector<std::string> names = column(db, "SELECT code || ' ' || name FROM warehouse ORDER BY id");
    for (const char* sql : {"SELECT code || ' ' || name FROM store WHERE code = 'MAIN'",
                            "SELECT code || ' ' || name FROM account ORDER BY id",
                            "SELECT code || ' ' || name FROM party",
                            "SELECT code || ' ' || name FROM uom WHERE code IN ('pcs', 'kg', 'bottle') ORDER BY sort_order"})
      for (auto& n : column(db, sql)) names.push_back(n);
    EXPECT_EQ(names, c.names) << c.lang;
    // Every seeded unit has a translated name that differs from its code.
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM uom WHERE name = code"), 0) << c.lang;  // every unit got a name
  }
}

TEST_F(SeedTest, OddCurrencyAndEmptyFullNameFallBack) {
  // The invalid currency "12" falls back to USD for the settings and every account. The
  // whitespace-only full name falls back to the username.
  seed_company(db, seed("12", "  "));
  EXPECT_EQ(get_setting(db, "cur_primary"), "USD");
  EXPECT_EQ(column(db, "SELECT DISTINCT currency FROM account"), std::vector<std::string>{"USD"});
  EXPECT_EQ(text(db, "SELECT full_name FROM app_user"), "aman");
}

TEST_F(SeedTest, ASecondSeedIsRefusedAndWritesNothing) {
  seed_company(db, seed());
  std::string before = dump(db);
  // The second seed uses entirely different input and is still refused, so the refusal depends
  // only on the file already being set up.
  EXPECT_THROW(seed_company(db, {"Other", "boss", "", "pw12", "EUR"}), AlreadySetUp);
  expect_same_dump(dump(db), before);
}

TEST_F(SeedTest, AFailureHalfwayLeavesNoHalfCompany) {
  // An earlier partial set-up left a warehouse behind, but no administrator.
  db.exec("INSERT INTO warehouse(code, name) VALUES ('SHOP', 'Shop floor')");
  std::string before = dump(db);
  EXPECT_THROW(seed_company(db, seed()), SQLite::Exception);
  // The dump matches the one taken before the seed, so every earlier write of the seed was rolled
  // back together.
  expect_same_dump(dump(db), before);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM app_user"), 0);
}

TEST_F(SeedTest, DesktopStartPreparesTheFileForFirstRunSetup) {
  auto cfg = make_config(dir.path());
  install_schema_hooks(cfg);
  // The desktop start creates the file in the needs-setup state, with the same shape as a fresh
  // database.
  init_desktop_database(cfg);
  EXPECT_TRUE(needs_setup(cfg));
  Db desk = open_connection(cfg.desktop_db);
  EXPECT_EQ(shape(desk), shape(db));
  seed_company(desk, seed());
  EXPECT_FALSE(needs_setup(cfg));
  std::string seeded = dump(desk);
  // Running it again after seeding leaves the seeded data untouched.
  init_desktop_database(cfg);  // the next start
  expect_same_dump(dump(desk), seeded);
  expect_healthy(desk);
}

class ProvisionTest : public ::testing::Test {
 protected:
  TempDir dir;
  Config cfg = make_config(dir.path(), true);
  // The seed uses an empty full name and a lower-case currency code, exercising both fallbacks
  // during provisioning.
  CompanySeed seed{"Ali & Sons, Ltd.", "ali", "", "password1", "usd"};
};

TEST_F(ProvisionTest, ACloudCompanyGetsItsOwnSeededFile) {
  auto made = provision_company(cfg, "ali-sons-ltd", seed);
  // The company file is named after its slug inside companies_dir. The empty full name becomes the
  // username "ali".
  EXPECT_EQ(made.path, cfg.companies_dir / "ali-sons-ltd.db");
  EXPECT_EQ(made.admin_id, 1);
  Db db = open_connection(made.path);
  EXPECT_EQ(text(db, "SELECT username || ' ' || full_name || ' ' || role FROM app_user WHERE id = 1"), "ali ali admin");
  EXPECT_EQ(get_setting(db, "shop_name"), "Ali & Sons, Ltd.");
  EXPECT_EQ(get_setting(db, "schema_version"), "1.0");
  TempDir other;
  Db fresh = fresh_db(other.path() / "x.db");
  EXPECT_EQ(shape(db), shape(fresh));
  expect_healthy(db);
}

TEST_F(ProvisionTest, AnExistingCompanyFileIsNeverSeededAgain) {
  auto first = provision_company(cfg, "acme", seed);
  Db db = open_connection(first.path);
  std::string before = dump(db);
  // Provisioning an existing slug throws CompanyExists, and the first company's dump stays
  // identical.
  EXPECT_THROW(provision_company(cfg, "acme", {"Acme", "intruder", "", "password2", "EUR"}), CompanyExists);
  expect_same_dump(dump(db), before);
}

TEST_F(ProvisionTest, SignUpTakesTheFirstFreeSlug) {
  CompanySeed acme{"Acme", "a", "", "password1", "USD"};
  // Each sign-up with the same shop name takes the next free slug: "acme", then "acme-2", then
  // "acme-3".
  EXPECT_EQ(provision_new_company(cfg, acme).slug, "acme");
  EXPECT_EQ(provision_new_company(cfg, acme).slug, "acme-2");
  auto third = provision_new_company(cfg, acme);
  EXPECT_EQ(third.slug, "acme-3");
  EXPECT_TRUE(std::filesystem::exists(third.path));
}

TEST_F(ProvisionTest, AFailedProvisioningRemovesTheNewFile) {
  Config broken = cfg;
  // The schema SQL is cut off mid-statement, so executing it fails during provisioning.
  broken.schema_sql = "CREATE TABLE app_user (id INTEGER PRIMARY KEY";  // a damaged bundle
  EXPECT_ANY_THROW(provision_company(broken, "acme", seed));
  // A blank username is rejected with invalid_argument.
  EXPECT_THROW(provision_company(cfg, "bad", {"Bad", " ", "", "password1", "USD"}), std::invalid_argument);
  // After both failures no file is left in companies_dir, so "acme" can be provisioned cleanly
  // afterwards.
  EXPECT_TRUE(std::filesystem::is_empty(cfg.companies_dir));
  EXPECT_NO_THROW(provision_company(cfg, "acme", seed));  // the slug is free again
}

TEST_F(ProvisionTest, SlugsThatAreNotSlugsAreRefused) {
  // An empty slug, one with a parent-directory step or a separator, an upper-case slug and one
  // with a dot are all refused before any file is written.
  for (const char* slug : {"", "../escape", "a/b", "UPPER", "dot.db"}) {
    SCOPED_TRACE(slug);
    EXPECT_THROW(provision_company(cfg, slug, seed), std::invalid_argument);
  }
  EXPECT_TRUE(std::filesystem::is_empty(cfg.companies_dir));
}

}  // namespace
}  // namespace qb::test
