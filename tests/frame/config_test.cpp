/*
 * Checks how configuration is read from the environment, from files and from arguments. A new
 * variable name falls back to a legacy one when it is empty or unset. At load the tests cover the
 * cloud flag, the required schema file and folder creation, then a session secret kept in a
 * private file, the renaming of a legacy database with its side files, and port parsing where an
 * argument wins over a variable. Each test sets variables through ScopedEnv and works in TempDir
 * folders, so no state carries from one test to the next.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "frame/config.h"
#include "support/fixture.h"

using namespace qb;
using qb::test::ScopedEnv;
using qb::test::TempDir;

namespace {
// Writes in binary mode so the bytes on disk are exactly s; the stream is a temporary and closes
// at the end of the statement, before any later read.
void write(const std::filesystem::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
// Reads the whole file byte for byte so tests can compare complete contents after a rename.
std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

// An empty new variable counts as unset, so the legacy one is used; a non-empty new value wins;
// with the new name unset and the legacy one empty, no value comes back.
TEST(Env, LegacyNameUsedWhenNewIsEmptyOrUnset) {
  ScopedEnv a("QUOBANTA_SECRET", ""), b("ORVO_SECRET", "legacy");
  EXPECT_EQ(env_value("QUOBANTA_SECRET", "ORVO_SECRET"), "legacy");
  ScopedEnv c("QUOBANTA_SECRET", "new");
  EXPECT_EQ(env_value("QUOBANTA_SECRET", "ORVO_SECRET"), "new");
  // The later ScopedEnv objects override earlier ones while all are alive, so the last setting for
  // each name is what env_value sees.
  ScopedEnv d("QUOBANTA_SECRET", nullptr), e("ORVO_SECRET", "");
  EXPECT_FALSE(env_value("QUOBANTA_SECRET", "ORVO_SECRET"));
}

// With both names empty or unset the host defaults to the loopback address, so the server listens
// only locally unless told otherwise.
TEST(Env, BindHostFallsThroughAnEmptyNewName) {
  ScopedEnv a("QUOBANTA_BIND_HOST", ""), b("ORVO_BIND_HOST", "0.0.0.0");
  EXPECT_EQ(bind_host_from_env(), "0.0.0.0");
  ScopedEnv c("ORVO_BIND_HOST", nullptr);
  EXPECT_EQ(bind_host_from_env(), "127.0.0.1");
}

TEST(Load, CloudFlagOnlyForExactlyOne) {
  TempDir bundle, data;
  write(bundle.path() / "schema.sql", "CREATE TABLE IF NOT EXISTS x(y);");
  // Only the exact text "1" turns cloud mode on; "true" and "yes" are refused like "0". In cloud
  // mode the load also creates a companies folder under the data path.
  for (auto [value, cloud] : {std::pair{"1", true}, {"true", false}, {"yes", false}, {"0", false}}) {
    ScopedEnv e("QUOBANTA_CLOUD", value), s("QUOBANTA_SECRET", "s");
    Config c = load_config(bundle.path(), data.path());
    EXPECT_EQ(c.cloud, cloud) << value;
    if (cloud) EXPECT_TRUE(std::filesystem::is_directory(data.path() / "companies"));
  }
}

// The bundle holds no schema.sql, and the load is expected to throw rather than go on without a
// schema.
TEST(Load, MissingSchemaStopsTheLoad) {
  TempDir bundle, data;
  ScopedEnv s("QUOBANTA_SECRET", "s");
  EXPECT_THROW(load_config(bundle.path(), data.path()), std::runtime_error);
}

TEST(Load, TenantCapAndDataFolderCreated) {
  TempDir bundle, data;
  write(bundle.path() / "schema.sql", "");
  ScopedEnv s("QUOBANTA_SECRET", "s"), m("QUOBANTA_MAX_TENANTS", "5");
  // The data folder is two levels that do not exist yet; the load creates both and places the
  // desktop database file inside the deepest one.
  Config c = load_config(bundle.path(), data.path() / "deep" / "er");
  EXPECT_EQ(c.max_tenants, 5);
  EXPECT_TRUE(std::filesystem::is_directory(data.path() / "deep" / "er"));
  EXPECT_EQ(c.desktop_db, data.path() / "deep" / "er" / "quobanta.db");
}

// With neither variable set, a secret is generated: 64 lowercase hex characters (32 bytes),
// written with mode 0600 and reported as persistent. A second call returns the same text read back
// from the file.
TEST(Secret, GeneratedOnceOwnerOnlyAndReused) {
  TempDir data;
  ScopedEnv a("QUOBANTA_SECRET", nullptr), b("ORVO_SECRET", nullptr);
  bool persistent = false;
  std::string first = obtain_session_secret(data.path(), &persistent);
  EXPECT_TRUE(persistent);
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Only the permission bits are compared, so the file-type bits in st_mode do not affect the
  // check.
  struct stat st {};
  ASSERT_EQ(::stat((data.path() / ".session_secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_EQ(obtain_session_secret(data.path()), first);
  // No temporary file is left beside it.
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(data.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST(Secret, FileValueIsTrimmedAndEnvironmentWins) {
  TempDir data;
  // Whitespace around the stored value is trimmed, and a set legacy variable overrides the file
  // even while the new name is unset.
  write(data.path() / ".session_secret", "  abc \n");
  ScopedEnv a("QUOBANTA_SECRET", nullptr), b("ORVO_SECRET", nullptr);
  EXPECT_EQ(obtain_session_secret(data.path()), "abc");
  ScopedEnv c("ORVO_SECRET", "from-env");
  EXPECT_EQ(obtain_session_secret(data.path()), "from-env");
}

TEST(Secret, UnwritableFolderFallsBackToProcessSecret) {
  // Root ignores the read-only mode set below, so the fallback path could not be reached.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  TempDir data;
  // Removing write permission makes writing the secret file fail, which forces the in-process
  // fallback.
  std::filesystem::permissions(data.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  ScopedEnv a("QUOBANTA_SECRET", nullptr), b("ORVO_SECRET", nullptr);
  bool persistent = true;
  std::string s = obtain_session_secret(data.path(), &persistent);
  EXPECT_FALSE(persistent);
  // The fallback is a fixed 14-character prefix followed by 32 more characters, and persistent
  // becomes false so callers know it will not survive a restart.
  EXPECT_EQ(s.rfind("nnrt-ifjojkwx-", 0), 0u);
  EXPECT_EQ(s.size(), 14u + 32u);
  // Write permission is restored so the folder is writable again for cleanup.
  std::filesystem::permissions(data.path(), std::filesystem::perms::owner_all);
}

TEST(LegacyDatabase, MovedWithItsLogWhenNoNewFileExists) {
  TempDir data;
  write(data.path() / "orvo.db", "main");
  write(data.path() / "orvo.db-wal", "wal");
  // The legacy main file and its -wal log take the new names; no -shm is created when none
  // existed.
  move_legacy_database(data.path());
  EXPECT_EQ(read(data.path() / "quobanta.db"), "main");
  EXPECT_EQ(read(data.path() / "quobanta.db-wal"), "wal");
  EXPECT_FALSE(std::filesystem::exists(data.path() / "orvo.db"));
  EXPECT_FALSE(std::filesystem::exists(data.path() / "quobanta.db-shm"));
}

// An existing new file leaves both files untouched, so no data is overwritten.
TEST(LegacyDatabase, LeftAloneWhenNewFileExists) {
  TempDir data;
  write(data.path() / "orvo.db", "old");
  write(data.path() / "quobanta.db", "new");
  move_legacy_database(data.path());
  EXPECT_EQ(read(data.path() / "quobanta.db"), "new");
  EXPECT_EQ(read(data.path() / "orvo.db"), "old");
}

TEST(LegacyDatabase, FailedMovePutsBackWhatMoved) {
  TempDir data;
  write(data.path() / "orvo.db", "main");
  write(data.path() / "orvo.db-wal", "wal");
  // A directory in the way makes a later rename fail after the log has moved.
  std::filesystem::create_directories(data.path() / "quobanta.db-shm" / "x");
  write(data.path() / "orvo.db-shm", "shm");
  // The -shm rename fails because a non-empty directory holds its new name; the move then renames
  // back the main file and -wal that already moved, leaving the legacy set as it was.
  move_legacy_database(data.path());
  EXPECT_EQ(read(data.path() / "orvo.db"), "main");
  EXPECT_EQ(read(data.path() / "orvo.db-wal"), "wal");
  EXPECT_EQ(read(data.path() / "orvo.db-shm"), "shm");
  EXPECT_FALSE(std::filesystem::exists(data.path() / "quobanta.db-wal"));
}

TEST(Port, OnlyDecimalDigitsFromOneTo65535) {
  struct Case {
    const char* text;
    std::optional<int> port;
  } cases[] = {{"8765", 8765}, {"1", 1}, {"65535", 65535}, {"080", 80},
               {"80x", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt}, {"0", std::nullopt},
               {"65536", std::nullopt}, {"+80", std::nullopt}, {"-1", std::nullopt}, {" 80", std::nullopt},
               {"80 ", std::nullopt}, {"8.5", std::nullopt}, {"99999999999", std::nullopt}};
  // Each case prints its text in quotes on failure so leading or trailing spaces show. Leading
  // zeros are accepted ("080" is 80), but signs, spaces, decimals, 0, anything above 65535 and
  // text too long for any integer are refused.
  for (const auto& c : cases) EXPECT_EQ(parse_port(c.text), c.port) << "'" << c.text << "'";
}

// Precedence is the argument, then the port variable, then 8765. Bad text is reported with the
// name of its source, --port or the variable, followed by the text itself.
TEST(Port, ArgumentBeforeVariableBeforeDefaultAndBadTextNamed) {
  {
    ScopedEnv env("QUOBANTA_PORT", nullptr);
    EXPECT_EQ(server_port(std::nullopt), 8765);
    EXPECT_EQ(server_port(std::string("9000")), 9000);
  }
  ScopedEnv env("QUOBANTA_PORT", "9100");
  EXPECT_EQ(server_port(std::nullopt), 9100);
  EXPECT_EQ(server_port(std::string("9000")), 9000);
  try {
    server_port(std::string("80x"));
    ADD_FAILURE() << "80x accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "--port must be a number from 1 to 65535, not '80x'");
  }
  // An invalid variable still throws when no argument is given, rather than falling back to the
  // default.
  ScopedEnv bad("QUOBANTA_PORT", "abc");
  try {
    server_port(std::nullopt);
    ADD_FAILURE() << "abc accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "QUOBANTA_PORT must be a number from 1 to 65535, not 'abc'");
  }
}
