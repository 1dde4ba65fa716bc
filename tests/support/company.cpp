/*
 * Builds test companies over a temporary data folder and drives them through the app's routes the
 * way a browser would. A set-up company does not run /setup itself. The first such request runs
 * /setup once on a throwaway company and copies that database with VACUUM INTO. Every later
 * Company(Start::set_up) copies that file into its own folder before the app is built. The set_up_
 * flag then turns setup_admin into a plain sign-in. The free helpers fetch the next page to read
 * its flash messages and toast.
 */
#include "support/company.h"

#include <gtest/gtest.h>

namespace qb::test {

namespace {

// The company every set-up fixture starts from, made once per test program.
const std::filesystem::path& seeded_company_file() {
  // A function-local static, so the folder holding the seeded copy lasts until the program exits
  // and is removed by its destructor then.
  static TempDir dir;
  // The lambda runs on the first call only; later calls return the stored path.
  static const std::filesystem::path file = [] {
    Company co;
    co.setup_admin();
    const std::filesystem::path out = dir.path() / "seeded.db";
    Db d = co.db();
    // VACUUM INTO writes a standalone copy of the database. The throwaway company and its own
    // folder go away when the lambda returns, and only the copy is kept.
    SQLite::Statement q(d, "VACUUM INTO ?");
    q.bind(1, out.string());
    q.exec();
    return out;
  }();
  return file;
}

}  // namespace

Company::Company(bool cloud) {
  app = build_app(make_config(dir.path(), cloud));
  desktop_start_work(*app);
}

Company::Company(Start start) {
  Config cfg = make_config(dir.path());
  if (start == Start::set_up) {
    // The copy must come before build_app, so that the app opens the seeded database instead of
    // creating an empty one.
    std::filesystem::copy_file(seeded_company_file(), cfg.desktop_db);
    set_up_ = true;
  }
  app = build_app(std::move(cfg));
  desktop_start_work(*app);
}

TestClient Company::sign_up(const std::string& company) {
  TestClient c(*app);
  auto r = c.post_form("/start", {{"company", company}, {"username", "owner"}, {"password", "longpass1"},
                                  {"currency", "tmt"}});
  EXPECT_EQ(r.status, 303) << r.body;
  return c;
}

TestClient Company::setup_admin(const std::string& username, const std::string& password) {
  if (set_up_) {
    // EXPECT_EQ only records the mismatch; the sign-in below is still tried.
    EXPECT_EQ(username, "admin") << "a set-up company's admin is admin/secret";
    return sign_in(username, password);
  }
  TestClient c(*app);
  // Set up in English: the seeded names are English, as the tests read them.
  auto r = c.post_form("/setup", {{"company", "Test Shop"}, {"username", username}, {"password", password}},
                       {{"Accept-Language", "en"}});
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), "/welcome");
  return c;
}

void Company::add_user(TestClient& admin, const std::string& username, const std::string& role,
                       const std::vector<std::string>& sections, const std::string& password) {
  Fields f = {{"username", username}, {"role", role}, {"password", password}, {"full_name", username + " Name"}};
  for (const auto& s : sections) f.emplace_back("sections", s);
  auto r = admin.post_form("/settings/users/create", f);
  EXPECT_EQ(r.status, 303);
}

TestClient Company::sign_in(const std::string& username, const std::string& password) {
  TestClient c(*app);
  auto r = c.post_form("/login", {{"username", username}, {"password", password}});
  EXPECT_EQ(r.status, 303) << username;
  return c;
}

int64_t Company::user_id(const std::string& username) {
  Db d = db();
  SQLite::Statement q(d, "SELECT id FROM app_user WHERE username=?");
  q.bind(1, username);
  // -1 when no user has that name.
  return q.executeStep() ? q.getColumn(0).getInt64() : -1;
}

std::string next_page(TestClient& c, const std::string& path) { return c.get(path).body; }

// Takes the last toast on the page. The level is the text from the end of the class marker up to
// the next space, and the message is the text from the body marker up to the next '<'. For
// example, '...text-bg-danger border-0...<div class="toast-body">Saved<' gives "danger: Saved".
std::string toast(TestClient& c) {
  const std::string body = next_page(c);
  const std::string mark = "toast align-items-center text-bg-";
  auto at = body.rfind(mark);
  if (at == std::string::npos) return "";
  at += mark.size();
  const std::string level = body.substr(at, body.find(' ', at) - at);
  // 12 is the length of the marker toast-body">.
  auto b = body.find("toast-body\">", at) + 12;
  return level + ": " + body.substr(b, body.find('<', b) - b);
}

}  // namespace qb::test
