/*
 * Shared helpers for the opening-data imports: they turn spreadsheet cells into text or numbers,
 * match header cells to fields in any of three languages, and build messages in the user's
 * language. UploadSheet::read opens the workbook's active sheet and maps each field to the first
 * matching column in row 1. It then keeps the rows from row 2 down that hold something, up to a
 * cap, and at() reads cells through that column map. rebuild_and_check and import_failed decide
 * how a confirmation ends: a ledger gate refusal becomes a FinalRefusal with its own text, and
 * other failures become a 400 "imp.failed".
 */
#include <cmath>

#include "frame/num.h"
#include "frame/text.h"
#include "i18n/i18n.h"
#include "imports/opening_internal.h"
#include "reports/rebuild.h"

namespace qb::imports::opening_detail {

std::string cell_text(const CellValue& c) {
  switch (c.kind) {
    case CellValue::Kind::empty: return "";
    case CellValue::Kind::number:
      // Whole values below 1e15 in magnitude print as integers, so 1200.0 gives "1200"; the bound
      // keeps the cast to long long in range, and fractional or larger values go through
      // number_text.
      if (std::floor(c.number) == c.number && std::fabs(c.number) < 1e15)
        return std::to_string(static_cast<long long>(c.number));
      return number_text(c.number);
    // A boolean's value is held in number, and any nonzero value reads as TRUE.
    case CellValue::Kind::boolean: return c.number != 0 ? "TRUE" : "FALSE";
    case CellValue::Kind::date: return c.text.substr(0, 10);
    default: return trim(c.text);
  }
}

std::optional<double> cell_number(const CellValue& c) {
  // NaN and infinities count as no number.
  if (c.kind == CellValue::Kind::number) return std::isfinite(c.number) ? std::optional<double>(c.number) : std::nullopt;
  // Empty, boolean and date cells give no number.
  if (c.kind != CellValue::Kind::text) return std::nullopt;
  // Blanks of any width (a thousands gap may be a no-break space) go; a comma is the decimal point.
  std::string s;
  const std::string& t = c.text;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const unsigned char ch = static_cast<unsigned char>(t[i]);
    if (ch == ' ' || ch == '\t') continue;
    // The UTF-8 bytes C2 A0 are the no-break space; both are skipped, and the bound check stops a
    // lone trailing C2 from reading past the end.
    if (ch == 0xC2 && i + 1 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0xA0) {
      ++i;
      continue;
    }
    // E2 80 AF and E2 80 89 are the narrow no-break space and the thin space; all three bytes are
    // skipped.
    if (ch == 0xE2 && i + 2 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(t[i + 2]) == 0xAF || static_cast<unsigned char>(t[i + 2]) == 0x89)) {
      i += 2;
      continue;
    }
    // Every comma becomes a point, so "1 234,5" turns into "1234.5", while "1,234.50" turns into
    // "1.234.50", which has two points.
    s += ch == ',' ? '.' : t[i];
  }
  // Text of blanks only gives no number rather than zero.
  if (s.empty()) return std::nullopt;
  return parse_number(s);
}

std::string header_key(std::string_view text) {
  std::string s(text);
  static const std::string star = "\u2605";
  // The search resumes at the same place because the erase shifts the rest of the text left.
  for (auto at = s.find(star); at != std::string::npos; at = s.find(star, at)) s.erase(at, star.size());
  return fold_case(trim(s));
}

const char* header_in(const FieldHeaders& f, const std::string& lang) {
  return lang == "ru" ? f.ru : lang == "tk" ? f.tk : f.en;
}

std::optional<UploadSheet> UploadSheet::read(std::string bytes, std::span<const FieldHeaders> fields, int name_field,
                                             const char* empty_key, const char* headers_key, const std::string& lang,
                                             const ImportProgress& progress, std::size_t max_rows,
                                             std::vector<std::string>& errors) {
  UploadSheet u;
  progress.phase("read", 0);
  try {
    // The reader lives behind a unique_ptr, so sheet_ still points at valid data after the
    // UploadSheet is moved into the returned optional.
    u.book_ = std::make_unique<WorkbookReader>(WorkbookReader::from_bytes(std::move(bytes)));
    u.sheet_ = &u.book_->sheet(u.book_->active_sheet_name(), [&](int done, int total) { progress.advance(done, total); });
  } catch (const WorkbookError&) {
    errors.push_back(say("oimp.err.unreadable", lang));
    return std::nullopt;
  }
  // Row 1 holds the headers, so fewer than two rows means there is no data.
  if (u.sheet_->last_row() < 2) {
    errors.push_back(say(empty_key, lang));
    return std::nullopt;
  }
  // A header names the field whose header it is in any language; the first such column wins.
  u.col_of_.assign(fields.size(), 0);
  for (int c = 1; c <= u.sheet_->last_col(); ++c) {
    const CellValue& h = u.sheet_->cell(1, c);
    if (h.kind != CellValue::Kind::text) continue;
    const std::string key = header_key(h.text);
    if (key.empty()) continue;
    for (std::size_t f = 0; f < fields.size(); ++f) {
      // The break lets a column serve at most one field, and a field only takes a column while it
      // has none, so the leftmost match wins.
      if (key != header_key(fields[f].en) && key != header_key(fields[f].ru) && key != header_key(fields[f].tk)) continue;
      if (u.col_of_[f] == 0) u.col_of_[f] = c;
      break;
    }
  }
  // Only the name column must be present; any other missing field reads as an empty cell through
  // at().
  if (u.col_of_[name_field] == 0) {
    errors.push_back(say(headers_key, lang));
    return std::nullopt;
  }
  // Only mapped columns count, so text in an unrecognised column does not make a row non-blank.
  auto blank_row = [&](int r) {
    for (std::size_t f = 0; f < fields.size(); ++f)
      if (!u.at(r, static_cast<int>(f)).is_blank()) return false;
    return true;
  };
  int r = 2;
  // This stops once max_rows rows are kept and leaves r at the first unread row. With max_rows 2
  // and rows 2, 3 and 4 filled, rows 2 and 3 are kept and row 4 sets off "too_many".
  for (; r <= u.sheet_->last_row() && u.rows_.size() < max_rows; ++r)
    if (!blank_row(r)) u.rows_.push_back(r);
  // Rows past the cap are not read: say so whenever one of them holds something.
  for (; r <= u.sheet_->last_row(); ++r)
    if (!blank_row(r)) {
      // The message is added once; the break ends the scan.
      errors.push_back(say("oimp.err.too_many", lang, {{"max", std::to_string(max_rows)}}));
      break;
    }
  // A sheet over the cap is still returned; the error sits in errors for the caller to weigh.
  return u;
}

const CellValue& UploadSheet::at(int row, int field) const {
  static const CellValue none;
  // Column 0 means the field is absent, and one shared static empty cell is returned by reference.
  return col_of_[field] ? sheet_->cell(row, col_of_[field]) : none;
}

std::string say(std::string_view key, const std::string& lang, const json& values) {
  return translate_plain(key, lang, values);
}

std::string refusal_words(const HttpError& e, const std::string& lang) {
  if (e.key.empty()) return e.detail_text();
  return translate_plain(e.key, lang, e.values.is_object() ? e.values : json::object());
}

const json* member(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  // The pointer points into obj and is only valid while obj lives.
  return it == obj.end() ? nullptr : &*it;
}

void rebuild_and_check(Db& db, DbScope& scope, const std::string& lang, std::string_view not_posted_key) {
  rebuild_gl_from_sources(db, scope);
  try {
    assert_gl_rebuild_sound(db);
  } catch (const HttpError& e) {
    // Only a gate refusal is rewrapped; a failure of the rebuild itself propagates unchanged.
    throw FinalRefusal(say(not_posted_key, lang, {{"message", refusal_words(e, lang)}}));
  }
}

HttpError import_failed(const std::string& lang, const std::string& message) {
  return HttpError(400, say("imp.failed", lang, {{"message", message}}));
}

}  // namespace qb::imports::opening_detail
