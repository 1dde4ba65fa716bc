// Customers and suppliers from a spreadsheet: the template, the check of an upload (nothing
// written), and the confirmation that creates the new parties with their opening balances and
// rebuilds the ledger.
#include <cmath>
#include <map>
#include <set>

#include "access/access.h"
#include "catalog/catalog.h"
#include "frame/num.h"
#include "frame/text.h"
#include "imports/opening.h"
#include "imports/opening_internal.h"
#include "ledger/ledger.h"
#include "ledger/party_ledger.h"

namespace qb::imports {

using namespace opening_detail;

namespace {

// These values index kFields and give the column order of the template sheet; NFIELDS is the
// count.
enum F { TYPE, NAME, PHONE, ADDRESS, TAX_ID, BALANCE, NFIELDS };

// Each entry gives a key, the English, Russian and Turkmen headers, and the required flag;
// required headers get a star in the template, which header_key strips when matching.
constexpr FieldHeaders kFields[NFIELDS] = {
    {"type", "type (C/S)", "тип (C/S)", "görnüş (C/S)", true},
    {"name", "name", "название", "ady", true},
    {"phone", "phone", "телефон", "telefon", false},
    {"address", "address", "адрес", "salgy", false},
    {"tax_id", "tax_id", "инн", "snn", false},
    {"opening_balance", "opening_balance", "нач_баланс", "başlangyç_balans", false},
};

// The first letter decides: supplier words (s, п, ü, u) make "S", "b" both, anything else a customer.
std::string party_type(const std::string& text) {
  // Empty type text gives a customer.
  const std::string t = fold_case(trim(text));
  if (t.empty()) return "C";
  for (const char* s : {"s", "\u043f", "\u00fc", "u"})
    if (t.rfind(s, 0) == 0) return "S";
  if (t[0] == 'b') return "B";
  return "C";
}

// Names match regardless of case and surrounding blanks, but only within one type: "C\x1facme" and
// "S\x1facme" are different keys.
std::string name_key(const std::string& type, const std::string& name) { return type + "\x1f" + fold_case(trim(name)); }

}  // namespace

// ---- Template -------------------------------------------------------------------------------------

xlsx::Payload contacts_template(const std::string& lang) {
  constexpr uint32_t kRequiredFill = 0xC00000, kOptionalFill = 0x1B5739;
  xlsx::Payload p;
  p.notes_sheet = false;
  // lang is captured by value, so the sheet builder holds its own copy after this function
  // returns.
  p.sheets.push_back({"Contacts", [lang](xlsx::Sheet& s) {
                        for (int f = 0; f < NFIELDS; ++f) {
                          const bool req = kFields[f].required;
                          const char* h = header_in(kFields[f], lang);
                          const char* comment = f == TYPE ? "C = customer, S = supplier. Required." : req ? "Required" : "Optional";
                          // Required headers begin with "★ "; header_key drops the star, so an
                          // unchanged template still matches its fields on upload.
                          s.header_cell(0, f, (req ? "\u2605 " : "") + std::string(h), req ? kRequiredFill : kOptionalFill,
                                        comment, "Quobanta");
                          s.column_width(f, 20);
                        }
                        // Two sample rows, one customer and one supplier; empty entries leave
                        // their cells unwritten. Left in place, they are ordinary data rows on
                        // upload.
                        const char* examples[2][6] = {{"C", "ACME Trading", "+1 555 0101", "", "", "1200"},
                                                      {"S", "Global Supply Co", "+1 555 0202", "", "", "800"}};
                        for (int r = 0; r < 2; ++r)
                          for (int c = 0; c < 6; ++c)
                            if (*examples[r][c]) s.text(r + 1, c, examples[r][c]);
                        // The header row stays frozen while scrolling.
                        s.freeze(1, 0);
                      }});
  p.sheets.push_back({"Instructions", [](xlsx::Sheet& s) {
                        s.column_width(0, 22);
                        s.column_width(1, 90);
                        s.header_cell(0, 0, "Column", kOptionalFill);
                        s.header_cell(0, 1, "What to enter", kOptionalFill);
                        const std::pair<const char*, const char*> rows[] = {
                            {"\u2605 type", "C = customer, S = supplier. Required."},
                            {"\u2605 name", "Contact name. Required. Existing names (same type) are skipped, not duplicated."},
                            {"phone / address / tax_id", "Optional details."},
                            {"opening_balance",
                             "Optional. What a CUSTOMER owes you, or what you owe a SUPPLIER, on the cutover date. Posted "
                             "to opening AR/AP against equity, so your books start balanced."}};
                        int r = 1;
                        for (const auto& [a, b] : rows) {
                          s.text(r, 0, a, true);
                          s.wrapped_text(r, 1, b);
                          ++r;
                        }
                      }});
  return p;
}

// ---- The check ------------------------------------------------------------------------------------

ContactsCheck check_contacts_upload(Db& db, std::string bytes, const std::string& lang, const ImportProgress& progress,
                                    std::size_t max_rows) {
  ContactsCheck out;
  auto& errors = out.errors;
  // An empty result means read has already put its refusal in errors, so out goes back with no
  // plan.
  const auto sheet = UploadSheet::read(std::move(bytes), kFields, NAME, "cimp.err.empty", "cimp.err.headers", lang,
                                       progress, max_rows, errors);
  if (!sheet) return out;
  auto at = [&](int row, F f) -> const CellValue& { return sheet->at(row, f); };
  const std::vector<int>& rows = sheet->rows();

  // The parties are read in id order, and emplace keeps the first id when two parties share a key.
  // A null type is keyed as "".
  std::map<std::string, int64_t> existing;
  {
    SQLite::Statement q(db, "SELECT id, type, name FROM party ORDER BY id");
    while (q.executeStep())
      existing.emplace(name_key(q.getColumn(1).isNull() ? "" : q.getColumn(1).getString(), q.getColumn(2).getString()),
                       q.getColumn(0).getInt64());
  }

  progress.phase("check", static_cast<int>(rows.size()));
  json plan_rows = json::array();
  auto text_or_null = [](const std::string& s) { return s.empty() ? json(nullptr) : json(s); };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int n = rows[i];
    // Progress is reported every 250 rows and at the last row.
    if ((i + 1) % 250 == 0 || i + 1 == rows.size()) progress.advance(static_cast<int>(i + 1), static_cast<int>(rows.size()));
    const std::string name = cell_text(at(n, NAME));
    if (name.empty()) {
      // n is the sheet row number, not the index in rows, so the message points at the row the
      // user sees.
      errors.push_back(say("oimp.err.name", lang, {{"n", n}}));
      continue;
    }
    // A balance that is typed but cannot be read is refused rather than taken as nothing.
    const CellValue& bal_cell = at(n, BALANCE);
    const auto bal = cell_number(bal_cell);
    // A blank balance becomes 0, while text such as "abc" refuses the row; "1 200,50" reads as
    // 1200.5.
    if (!bal && !bal_cell.is_blank()) {
      errors.push_back(say("cimp.err.balance", lang, {{"n", n}}));
      continue;
    }
    const std::string type = party_type(cell_text(at(n, TYPE)));
    const auto it = existing.find(name_key(type, name));
    (it != existing.end() ? out.exist_n : out.new_n) += 1;
    plan_rows.push_back({{"row", n},
                         {"type", type},
                         {"name", name},
                         {"phone", text_or_null(cell_text(at(n, PHONE)))},
                         {"address", text_or_null(cell_text(at(n, ADDRESS)))},
                         {"tax_id", text_or_null(cell_text(at(n, TAX_ID)))},
                         {"balance", round2(bal.value_or(0))},
                         {"existing_id", it != existing.end() ? json(it->second) : json(nullptr)}});
  }
  // "cimp.err.none" is added only when nothing was planned and nothing else was refused.
  if (plan_rows.empty() && errors.empty()) errors.push_back(say("cimp.err.none", lang));
  out.plan = {{"rows", std::move(plan_rows)}};
  return out;
}

// ---- The confirmation -----------------------------------------------------------------------------

ContactsDone post_contacts_plan(Db& db, DbScope& scope, std::optional<int64_t> user_id, const std::string& plan_json,
                                const std::string& lang, const ImportProgress& progress) {
  // With exceptions off, bad JSON gives a discarded value instead of throwing; member returns null
  // for a non-object, and both cases end in the same refusal.
  const json plan = json::parse(plan_json, nullptr, false);
  const json* rows = member(plan, "rows");
  if (plan.is_discarded() || !rows || !rows->is_array()) throw HttpError(400, say("oimp.err.plan", lang));

  struct NewContact {
    std::string type, name;
    std::optional<std::string> phone, address, tax_id;
    double balance = 0;
  };
  std::vector<NewContact> todo;
  auto opt_text = [](const json* v) -> std::optional<std::string> {
    if (!v || !v->is_string()) return std::nullopt;
    std::string s = trim(v->get<std::string>());
    return s.empty() ? std::nullopt : std::optional<std::string>(s);
  };
  // Each plan row is checked again here: rows with an existing_id or no name are dropped, and the
  // type goes back through party_type, so any type text ends up as C, S or B.
  for (const json& r : *rows) {
    if (!r.is_object()) throw HttpError(400, say("oimp.err.plan", lang));
    const json* ex = member(r, "existing_id");
    if (ex && !ex->is_null()) continue;
    NewContact c;
    c.name = opt_text(member(r, "name")).value_or("");
    if (c.name.empty()) continue;
    const json* type = member(r, "type");
    c.type = party_type(type && type->is_string() ? type->get<std::string>() : "");
    c.phone = opt_text(member(r, "phone"));
    c.address = opt_text(member(r, "address"));
    c.tax_id = opt_text(member(r, "tax_id"));
    const json* bal = member(r, "balance");
    if (bal && !bal->is_null()) {
      // A balance that is not a finite number refuses the whole plan, not just its row.
      if (!bal->is_number() || !std::isfinite(bal->get<double>())) throw HttpError(400, say("oimp.err.plan", lang));
      c.balance = bal->get<double>();
    }
    todo.push_back(std::move(c));
  }

  ContactsDone done;
  progress.phase("save", static_cast<int>(todo.size()));
  try {
    Tx tx(db);
    const std::string today = today_date();
    // A party of the same name and type stored since the preview (another upload of the same file)
    // is not created twice.
    std::set<std::string> taken;
    {
      SQLite::Statement q(db, "SELECT type, name FROM party");
      while (q.executeStep()) taken.insert(name_key(q.getColumn(0).isNull() ? "" : q.getColumn(0).getString(), q.getColumn(1).getString()));
    }
    SQLite::Statement ins(db, "INSERT INTO party(code, type, name, phone, address, tax_id, credit_limit_tmt, active) "
                              "VALUES(?, ?, ?, ?, ?, ?, 0, 1)");
    // An absent value is bound as NULL.
    auto bind_opt = [&](int i, const std::optional<std::string>& v) {
      if (v) ins.bind(i, *v);
      else ins.bind(i);
    };
    for (std::size_t i = 0; i < todo.size(); ++i) {
      const NewContact& c = todo[i];
      if (!taken.insert(name_key(c.type, c.name)).second) continue;
      ins.reset();
      // The code is drawn from the type's first letter on the same connection inside the
      // transaction, after the earlier inserts of this batch.
      ins.bind(1, next_party_code(db, c.type[0]));
      ins.bind(2, c.type);
      ins.bind(3, c.name);
      bind_opt(4, c.phone);
      bind_opt(5, c.address);
      bind_opt(6, c.tax_id);
      ins.exec();
      const int64_t id = last_insert_id(db);
      ++done.created;
      // A balance is written only when its magnitude exceeds EPS_PARTY, and it is counted only
      // when write_opening_balance returns true.
      if (std::fabs(c.balance) > EPS_PARTY && write_opening_balance(db, scope, id, c.balance, today)) ++done.with_balance;
      if ((i + 1) % 250 == 0) progress.advance(static_cast<int>(i + 1), static_cast<int>(todo.size()));
    }
    progress.phase("ledger", 0);
    // The ledger is rebuilt once, after all inserts; a gate refusal arrives as a FinalRefusal.
    rebuild_and_check(db, scope, lang, "cimp.err.not_posted");
    // One audit entry covers the whole batch, with 0 as its entity id.
    write_audit(db, user_id, "contacts_import", "party", 0,
                std::to_string(done.created) + " created, " + std::to_string(done.with_balance) + " with balance");
    // The commit is reached only after the inserts, the rebuild with its gate, and the audit entry
    // have all succeeded.
    tx.commit();
  } catch (const FinalRefusal& e) {
    throw HttpError(400, e.what());
  } catch (const HttpError& e) {
    throw import_failed(lang, refusal_words(e, lang));
  } catch (const std::exception& e) {
    throw import_failed(lang, e.what());
  }
  return done;
}

}  // namespace qb::imports
