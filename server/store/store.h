// Data store: schema migrations, readiness checks, passwords and company provisioning.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "frame/config.h"
#include "frame/db.h"

namespace qb {

// ---- Passwords -------------------------------------------------------------------------------

// bcrypt ($2b$, cost 12, fresh salt). Throws on a password holding a NUL byte.
std::string hash_password(std::string_view password);
// The cost of new hashes. Only test programs lower it (4 is bcrypt's least), so that the hundreds of
// accounts they make cost milliseconds; the server never calls this and no setting or variable
// reaches it. Stored hashes carry their own cost, so verification is unaffected.
void set_password_cost_for_tests(int cost);
int password_cost();
// bcrypt verification ($2a$/$2b$/$2y$); false for an empty or malformed stored hash, never throws.
bool check_password(std::string_view password, std::string_view stored_hash);

// " usd " -> "USD", "T.M.T" -> "TMT"; anything that is not 2-4 letters A-Z gives `fallback`.
std::string normalise_currency(std::string_view code, std::string_view fallback = "USD");

// ---- Schema ----------------------------------------------------------------------------------

// Passwords of the default staff logins created once an administrator exists (unset: none).
struct StaffPasswords {
  std::optional<std::string> manager;
  std::optional<std::string> cashier;
};

// Brings a company database of any earlier shape to the current one. Idempotent. Runs on an
// autocommit connection; a failing step stops the run and propagates.
void migrate(Db& db, const StaffPasswords& staff = {});

// Store table, store columns, attribution triggers and the one-time backfill to store MAIN.
void migrate_multistore(Db& db);
// Item master versions, transfer requests, in-transit warehouses, sync tables.
void migrate_phase_b(Db& db);
// External references with their unique indexes, journal and event tables, running-balance repair.
// Cheap when the database is current; safe to call at any time, also inside a transaction.
void ensure_integration_schema(Db& db);

// The self-healing checks run on a connection until its database is found current.
// true: current (or not a company database at all); false: the check failed and should be retried.
// Never throw.
bool ensure_multistore(Db& db) noexcept;
bool ensure_phase_b(Db& db) noexcept;

// A consistent copy of the whole database (changes still in its write-ahead log included) made
// with the online backup API into `target`, replacing it only once complete. Throws on failure.
void copy_database(Db& db, const std::string& target);
// Copies the whole database next to its file (path + suffix) with the online backup API.
// Skipped inside a transaction and for in-memory databases; every failure is ignored.
void snapshot_database(Db& db, std::string_view suffix) noexcept;

// Plugs migrate and the two readiness checks into the frame (desktop start, active connections).
void install_schema_hooks(const Config& cfg);

// ---- Provisioning ----------------------------------------------------------------------------

struct CompanySeed {
  std::string company_name;
  std::string admin_username;
  std::string admin_full_name;  // empty: the username
  std::string admin_password;
  std::string currency = "USD";  // normalised before use
  std::string lang = "en";       // the language of the setup form: seeded names are written in it
};

// The company already has an administrator; nothing was written.
class AlreadySetUp : public std::runtime_error {
 public:
  AlreadySetUp() : std::runtime_error("An administrator already exists") {}
};

// The company file for this slug exists already; it was not touched.
class CompanyExists : public std::runtime_error {
 public:
  explicit CompanyExists(const std::string& slug) : std::runtime_error("Company already exists: " + slug) {}
};

// Writes the starting rows of a company (administrator, warehouses, units, money accounts, walk-in
// customer, chart of accounts, settings) in one immediate transaction on a migrated database.
// Throws AlreadySetUp when an administrator exists; any failure leaves nothing behind.
// Returns the administrator's id.
int64_t seed_company(Db& db, const CompanySeed& seed);

struct ProvisionedCompany {
  std::string slug;
  std::filesystem::path path;
  int64_t admin_id = 0;
};

// Cloud: creates companies/<slug>.db (never reusing an existing file: CompanyExists), applies the
// base schema and migrate, seeds it. On any failure the new file is removed and the error passed on.
ProvisionedCompany provision_company(const Config& cfg, std::string_view slug, const CompanySeed& seed);

// Cloud sign-up: provisions under the company name's slug, or the first free of slug-2, slug-3, ...
// Choosing the slug and creating the file are one step, so two sign-ups never share a file.
ProvisionedCompany provision_new_company(const Config& cfg, const CompanySeed& seed);

}  // namespace qb
