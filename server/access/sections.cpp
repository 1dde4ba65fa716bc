/*
 * Maps paths and roles to navigation sections, and converts a user's choice of sections between
 * three forms: stored comma-separated text, the JSON list kept in the session, and the list of
 * checkboxes from a form. Null or absent sections mean all sections, and both parse_sections and
 * clean_sections turn an empty choice into that null. The same code holds the writer-role test,
 * the schema step that adds the sections column to older files, and the audit insert.
 */
#include <algorithm>

#include "access/access.h"
#include "frame/text.h"

namespace qb {

namespace {

// A path prefix and the section that owns it. Entries are tried in table order and the first match
// wins.
struct PrefixSection {
  const char* prefix;
  const char* section;
};

constexpr PrefixSection PREFIXES[] = {
    {"/pos", "sales"},          {"/orders", "sales"},       {"/returns", "sales"},        {"/sales", "sales"},
    {"/items", "warehouse"},    {"/uoms", "warehouse"},     {"/purchases", "warehouse"},  {"/transfers", "warehouse"},
    {"/stock-counts", "warehouse"}, {"/warehouses", "warehouse"}, {"/lots", "warehouse"},
    {"/customers", "parties"},  {"/suppliers", "parties"},  {"/parties", "parties"},
    {"/cash", "money"},         {"/accounts", "money"},     {"/payments", "money"},       {"/expenses", "money"},
    {"/employees", "money"},    {"/fx", "money"},           {"/shareholders", "money"},   {"/payroll", "money"},
    {"/advances", "money"},     {"/bonus", "money"},        {"/capital", "money"},        {"/dividends", "money"},
    {"/reports", "reports"},    {"/settings", "admin"},
};

bool known_section(std::string_view s) { return std::find(SECTIONS.begin(), SECTIONS.end(), s) != SECTIONS.end(); }

}  // namespace

// The same three roles as OPERATIONS; viewer and any unknown role are not writers.
bool is_writer(const json& user) {
  std::string r = user.value("role", "");
  return r == "admin" || r == "manager" || r == "cashier";
}

// The vectors are static, so the references returned stay valid for the life of the program.
const std::vector<std::string>& role_sections(std::string_view role) {
  static const std::vector<std::string> cashier = {"sales", "warehouse", "parties"};
  static const std::vector<std::string> viewer = {"warehouse", "parties", "reports"};
  static const std::vector<std::string> none;
  if (role == "admin" || role == "manager") return SECTIONS;
  if (role == "cashier") return cashier;
  if (role == "viewer") return viewer;
  return none;
}

std::optional<std::string> section_of_path(std::string_view path) {
  for (const auto& p : PREFIXES) {
    std::string_view prefix = p.prefix;
    // An exact match, or the prefix followed by '/': /settings/users gives admin, while /settingsx
    // gives none.
    if (path == prefix || (path.size() > prefix.size() && path.substr(0, prefix.size()) == prefix &&
                           path[prefix.size()] == '/'))
      return std::string(p.section);
  }
  return std::nullopt;
}

bool may_use_section(const json* user, std::string_view section) {
  // An empty section or a missing user passes, so a caller that needs a signed-in user has to
  // check for one itself.
  if (section.empty() || !user) return true;
  if (user->value("role", "") == "admin") return true;
  auto it = user->find("sections");
  // A missing sections field, a null, or any value that is not an array means no restriction.
  if (it == user->end() || it->is_null()) return true;
  if (!it->is_array()) return true;
  for (const auto& s : *it)
    if (s.is_string() && s.get<std::string>() == section) return true;
  return false;
}

// Unknown or blank keys are dropped. "sales, bogus,reports" gives {reports, sales}, and "bogus" or
// empty text gives null, which means all sections.
std::optional<std::set<std::string>> parse_sections(std::string_view stored) {
  std::set<std::string> out;
  for (auto& s : split_trimmed(stored, ','))
    if (known_section(s)) out.insert(s);
  if (out.empty()) return std::nullopt;
  return out;
}

json sections_json(std::string_view stored) {
  auto parsed = parse_sections(stored);
  if (!parsed) return nullptr;
  json list = json::array();
  for (const auto& s : *parsed) list.push_back(s);
  return list;
}

// The output follows SECTIONS order, not the order of the form, and duplicate choices collapse;
// [reports, sales] gives "sales,reports".
std::optional<std::string> clean_sections(const std::vector<std::string>& chosen) {
  std::vector<std::string> kept;
  for (const auto& s : SECTIONS)
    if (std::find(chosen.begin(), chosen.end(), s) != chosen.end()) kept.push_back(s);
  // Choosing no sections or all six both store null, meaning all sections.
  if (kept.empty() || kept.size() == SECTIONS.size()) return std::nullopt;
  std::string out;
  for (const auto& s : kept) out += (out.empty() ? "" : ",") + s;
  return out;
}

void ensure_sections_column(Db& db) {
  SQLite::Statement q(db, "SELECT 1 FROM pragma_table_info('app_user') WHERE name='sections'");
  if (!q.executeStep()) db.exec("ALTER TABLE app_user ADD COLUMN sections TEXT");
}

void write_audit(Db& db, std::optional<int64_t> user_id, std::string_view action, std::string_view table_name,
                 std::optional<int64_t> row_id, std::string_view notes) {
  auto q = db.cached("INSERT INTO audit(user_id, action, table_name, row_id, notes) VALUES(?, ?, ?, ?, ?)");
  // A missing user id or row id is stored as SQL NULL.
  if (user_id) q.bind(1, *user_id);
  else q.bind(1);
  q.bind(2, std::string(action));
  q.bind(3, std::string(table_name));
  if (row_id) q.bind(4, *row_id);
  else q.bind(4);
  q.bind(5, std::string(notes));
  q.exec();
}

}  // namespace qb
