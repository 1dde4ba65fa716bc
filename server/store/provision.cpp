// A new company: the seed rows, and for cloud sign-up the company file itself.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <tuple>

#include "frame/text.h"
#include "i18n/i18n.h"
#include "store/schema_util.h"
#include "store/seed_data.h"
#include "store/store.h"

namespace qb {

using namespace store_detail;

namespace {

// Accepts 1 to 64 characters from lower-case letters, digits and '-', so neither '.' nor '/' can
// appear in the file name built from a slug.
bool valid_slug(std::string_view slug) {
  if (slug.empty() || slug.size() > 64) return false;
  for (char c : slug) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Creates the file only if nobody has; false when it exists already.
bool claim_file(const std::filesystem::path& path) {
  // O_CREAT with O_EXCL creates the file only when it is absent, in one step, so two sign-ups for
  // the same slug cannot both claim it.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    // Any error other than an existing file, such as missing permission, is thrown.
    throw std::system_error(errno, std::generic_category(), "cannot create " + path.string());
  }
  ::close(fd);
  return true;
}

// Removes the database and its SQLite side files; the error_code overload keeps a file that is
// missing from throwing.
void remove_database_files(const std::filesystem::path& path) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::remove(path.string() + suffix, ec);
  }
}

}  // namespace

// Refuses an empty username or password, and throws AlreadySetUp when an administrator exists;
// otherwise writes all seed rows and settings in one unit and returns the new administrator's id.
int64_t seed_company(Db& db, const CompanySeed& seed) {
  const std::string username = trim(seed.admin_username);
  if (username.empty()) throw std::invalid_argument("administrator username is empty");
  if (seed.admin_password.empty()) throw std::invalid_argument("administrator password is empty");
  // A blank full name falls back to the trimmed username; a non-blank one is stored as given,
  // untrimmed.
  const std::string full_name = trim(seed.admin_full_name).empty() ? username : seed.admin_full_name;
  const std::string currency = normalise_currency(seed.currency);
  // bcrypt is slow: hash before taking the write lock.
  const std::string hash = hash_password(seed.admin_password);

  WriteUnit unit(db);
  // Two first-run setups racing: only the first one to get the write lock seeds.
  {
    SQLite::Statement q(db, "SELECT 1 FROM app_user WHERE role = 'admin' LIMIT 1");
    if (q.executeStep()) throw AlreadySetUp();
  }
  int64_t admin_id = 0;
  {
    SQLite::Statement q(db,
                        "INSERT INTO app_user(username, full_name, role, password_hash, active) "
                        "VALUES(?, ?, 'admin', ?, 1)");
    q.bind(1, username);
    q.bind(2, full_name);
    q.bind(3, hash);
    q.exec();
    // Read straight after the insert, before any later insert changes the last rowid.
    admin_id = db.getLastInsertRowid();
  }
  // Names in the language the company was set up in; codes are the same in every language.
  auto named = [&](const std::string& key) { return translate_plain(key, seed.lang); };
  {
    SQLite::Statement q(db, "INSERT INTO warehouse(code, name) VALUES(?, ?)");
    for (auto [code, key] : {std::pair{"MAIN", "seed.warehouse.main"}, std::pair{"SHOP", "seed.warehouse.shop"}}) {
      q.bind(1, code);
      q.bind(2, named(key));
      q.exec();
      q.reset();
    }
  }
  // The standard units are inserted first and then renamed into the company's language by their
  // code.
  insert_standard_units(db);
  {
    SQLite::Statement q(db, "UPDATE uom SET name = ? WHERE code = ?");
    for (const auto& u : kStandardUnits) {
      q.bind(1, named(std::string("seed.uom.") + u.code));
      q.bind(2, u.code);
      q.exec();
      q.reset();
    }
  }
  if (table_exists(db, "store")) {
    // The migrations make the first store before any language is known.
    SQLite::Statement q(db, "UPDATE store SET name = ? WHERE code = 'MAIN'");
    q.bind(1, named("seed.store.main"));
    q.exec();
  }
  {
    SQLite::Statement q(db, "INSERT INTO account(code, name, kind, currency) VALUES(?, ?, ?, ?)");
    // Both accounts take the company's primary currency.
    for (auto [code, kind] : {std::pair{"CASH", "cash"}, std::pair{"BANK", "bank"}}) {
      q.bind(1, code);
      q.bind(2, named(std::string("seed.account.") + kind));
      q.bind(3, kind);
      q.bind(4, currency);
      q.exec();
      q.reset();
    }
  }
  {
    SQLite::Statement q(db, "INSERT INTO party(code, type, name) VALUES('WALK-IN', 'C', ?)");
    q.bind(1, named("seed.party.walk_in"));
    q.exec();
  }
  // Only chart rows flagged as seeded are inserted.
  insert_chart_rows(db, [](const CoaRow& row) { return row.seeded; });
  set_setting(db, "cur_primary", currency);
  // New books start without a secondary currency, unlike older books, where migrate sets USD.
  set_setting(db, "cur_secondary", "");
  set_setting(db, "shop_name", seed.company_name);
  set_setting(db, "shop_city", "");
  set_setting(db, "shop_phone1", "");
  set_setting(db, "shop_phone2", "");
  unit.commit();
  return admin_id;
}

ProvisionedCompany provision_company(const Config& cfg, std::string_view slug, const CompanySeed& seed) {
  if (!valid_slug(slug)) throw std::invalid_argument("invalid company slug");
  // Checked before anything is created on disk.
  if (cfg.schema_sql.empty()) throw std::runtime_error("the base schema is not loaded");
  std::filesystem::create_directories(cfg.companies_dir);
  const auto path = tenant_db_path(cfg, slug);
  // CompanyExists lets provision_new_company move on to the next slug.
  if (!claim_file(path)) throw CompanyExists(std::string(slug));
  ProvisionedCompany out{std::string(slug), path, 0};
  try {
    Db db = open_connection(path);
    db.exec(cfg.schema_sql);
    // Runs before seeding, so steps that need an administrator, such as the staff logins and the
    // older-book currency defaults, do nothing here.
    migrate(db);
    out.admin_id = seed_company(db, seed);
  } catch (...) {
    // A company that could not be set up must not exist half-made under its slug.
    remove_database_files(path);
    throw;
  }
  return out;
}

ProvisionedCompany provision_new_company(const Config& cfg, const CompanySeed& seed) {
  // Tries base, then base-2 up to base-10000, moving on only when that slug's file already exists.
  // Any other error, including an empty base or a slug over 64 characters, ends the search by
  // propagating.
  const std::string base = slugify(seed.company_name);
  for (int n = 1; n <= 10000; ++n) {
    std::string slug = n == 1 ? base : base + "-" + std::to_string(n);
    try {
      return provision_company(cfg, slug, seed);
    } catch (const CompanyExists&) {
    }
  }
  throw std::runtime_error("no free company slug for " + base);
}

}  // namespace qb
