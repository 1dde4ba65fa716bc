/*
 * Reads an xlsx upload, a zip archive of XML parts, through libzip and pugixml and turns its
 * sheets into SheetData grids of CellValue. from_bytes opens the archive and reads the workbook
 * list, sheet relationships, shared strings and cell styles once; each sheet is parsed only when
 * sheet() first asks for it and is then cached by name. Every part read counts against the
 * per-part and whole-workbook unpack caps in ReadLimits, and rows, columns and cells are capped
 * while a sheet loads. Numbers whose style shows a date become ISO date text, and any problem is
 * thrown as a WorkbookError with its Reason.
 */
#include "imports/workbook_reader.h"

#include <zip.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <pugixml.hpp>
#include <sstream>

namespace qb::imports {

namespace {

using Reason = WorkbookError::Reason;

// Returned by reference for every cell outside the stored grid, so callers get a lasting reference
// and never a null.
const CellValue kEmpty{};

// Whole mebibytes, rounded down: 3,000,000 bytes shows as 2 MB.
std::string mib(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

// Built-in number formats that show dates or times.
bool builtin_date_format(int id) {
  // Ids in these ranges count as dates; 23, or any id above 58, reads as a plain number unless a
  // custom format with that id says otherwise.
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

// A custom format shows a date when, outside quoted text, escapes and [colour]/[$-locale] brackets, it
// uses a day, month, year, hour or second letter.
bool custom_date_format(const std::string& code) {
  bool quoted = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (quoted) {
      if (c == '"') quoted = false;
      continue;
    }
    // After a backslash, underscore or asterisk the next character is skipped, so the escaped d in
    // 0\d is not taken as a day.
    if (c == '"') quoted = true;
    else if (c == '\\' || c == '_' || c == '*') ++i;
    else if (c == '[') {
      // Bracket text is tested for elapsed time and then skipped whole: [Red]0.00 gives false,
      // [h]:mm gives true, and a [$-xxx] locale tag is passed over.
      const auto end = code.find(']', i);
      const std::string inside = code.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
      // elapsed time [h], [mm], [ss] is a time
      if (!inside.empty() && (inside[0] == 'h' || inside[0] == 'H' || inside[0] == 'm' || inside[0] == 'M' ||
                              inside[0] == 's' || inside[0] == 'S'))
        return true;
      // An unclosed bracket ends the scan without reading the rest of the code.
      if (end == std::string::npos) return false;
      i = end;
    } else {
      switch (c) {
        case 'd': case 'D': case 'm': case 'M': case 'y': case 'Y': case 'h': case 'H': case 's': case 'S':
          return true;
        default: break;
      }
    }
  }
  // Codes with no such letter, such as 0.00 or "Total" @, are not dates.
  return false;
}

// The whole text must be a finite number once ASCII whitespace and one leading plus sign, which
// from_chars refuses, are removed: " +1.5e3 " gives 1500, while 12abc, empty text, inf and nan
// give none.
std::optional<double> xml_number(const char* text) {
  std::string_view s(text);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// The text of a shared or inline string: its plain <t>, or its rich-text runs joined, without phonetic
// guides.
std::string string_item_text(const pugi::xml_node& si) {
  // A plain <t> wins; otherwise the <t> of each <r> run is joined, so runs Ab and c give Abc, and
  // <rPh> children are never read.
  if (auto t = si.child("t")) return t.text().get();
  std::string out;
  for (auto r : si.children("r")) out += r.child("t").text().get();
  return out;
}

// "B7" into row 7, column 2; false when it is not a cell reference.
bool parse_ref(const char* ref, int& row, int& col) {
  // Only capital letters are taken, at most four, then at most eight digits and nothing after:
  // AA10 gives column 27 (1*26+1) and row 10, while b7, $B$7 and A0 give false.
  int c = 0, r = 0;
  const char* p = ref;
  int letters = 0;
  while (*p >= 'A' && *p <= 'Z') {
    c = c * 26 + (*p - 'A' + 1);
    if (++letters > 4) return false;
    ++p;
  }
  int digits = 0;
  while (*p >= '0' && *p <= '9') {
    r = r * 10 + (*p - '0');
    if (++digits > 8) return false;
    ++p;
  }
  if (*p != '\0' || letters == 0 || digits == 0 || r == 0) return false;
  row = r;
  col = c;
  return true;
}

// Days from 0001-01-01 (civil calendar) to year/month/day and back: Howard Hinnant's algorithms.
void civil_from_days(long long z, int& y, unsigned& m, unsigned& d) {
  // The input is a Unix-epoch day number; adding 719468 moves day zero to the start of a
  // March-based era of 146097 days, so a leap day ends its year, months count from March and m <=
  // 2 moves the year up by one. Day 0 comes out as year 1970, month 1, day 1.
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long yy = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yy + (m <= 2));
}

}  // namespace

// Empty cells and text of only spaces, tabs or line breaks are blank; a number 0, a false boolean
// or an error cell is not.
bool CellValue::is_blank() const {
  if (kind == Kind::empty) return true;
  if (kind != Kind::text) return false;
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Case-insensitive, unlike parse_ref: ab gives 28 (1*26+2), while empty text, more than four
// letters or any non-letter gives 0.
int column_number(const std::string& letters) {
  if (letters.empty() || letters.size() > 4) return 0;
  int c = 0;
  for (char ch : letters) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (ch < 'A' || ch > 'Z') return 0;
    c = c * 26 + (ch - 'A' + 1);
  }
  return c;
}

std::string serial_to_iso(double serial, bool date1904) {
  // Negative, non-finite or too large serials give empty text, which value_of takes as keeping the
  // number.
  if (!std::isfinite(serial) || serial < 0 || serial > 2958466) return {};
  long long days = static_cast<long long>(std::floor(serial));
  // The fraction of a day is rounded to whole seconds, so 0.75 gives 18:00:00; a fraction that
  // rounds to 86400 rolls over to midnight of the next day.
  long long secs = std::llround((serial - std::floor(serial)) * 86400.0);
  if (secs >= 86400) {
    ++days;
    secs -= 86400;
  }
  // Unix-epoch day numbers: 1899-12-30 is -25569 and 1904-01-01 is -24107. The 1900 system counts a
  // 29 February 1900 that never was (serial 60): serials before it are a day late.
  long long unix_day;
  if (date1904) unix_day = days - 24107;
  else {
    if (days == 0) return {};
    // Serials 59 and 60 both map to day -25509, so from 61 on the days follow the calendar; serial
    // 0 has no day in this system and gives empty text.
    unix_day = days < 60 ? days - 25568 : days - 25569;
  }
  int y;
  unsigned m, d;
  civil_from_days(unix_day, y, m, d);
  char buf[64];
  // Whole days print as the date alone; any seconds add the time of day.
  if (secs == 0) std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, m, d);
  else
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02lld:%02lld:%02lld", y, m, d, secs / 3600, (secs / 60) % 60,
                  secs % 60);
  return buf;
}

const CellValue& SheetData::cell(int row, int col) const {
  // Rows and columns are 1-based; anything past the stored grid, including cells past the end of a
  // short row, reads as the shared empty value.
  if (row < 1 || col < 1 || row > static_cast<int>(rows_.size())) return kEmpty;
  const auto& r = rows_[static_cast<std::size_t>(row - 1)];
  if (col > static_cast<int>(r.size())) return kEmpty;
  return r[static_cast<std::size_t>(col - 1)];
}

const CellValue& SheetData::cell(const std::string& ref) const {
  int row = 0, col = 0;
  // A reference parse_ref refuses, such as b7 or $B$7, reads as empty instead of throwing.
  if (!parse_ref(ref.c_str(), row, col)) return kEmpty;
  return cell(row, col);
}

// ---- The archive ------------------------------------------------------------------------------

struct WorkbookReader::Impl {
  ReadLimits limits;
  std::string bytes;  // the archive; libzip reads from it
  zip_t* zip = nullptr;
  // Bytes unpacked so far across every part, including sheets loaded later, checked against
  // max_total_bytes.
  std::uint64_t unpacked = 0;

  std::vector<std::string> names;
  std::vector<std::string> targets;  // part path of each sheet
  // Index into names of the tab shown when the workbook was saved; open keeps it below
  // names.size().
  std::size_t active = 0;
  bool is1904 = false;
  std::vector<std::string> shared;
  // True where the cellXfs entry at that index uses a date format; a cell's s attribute indexes
  // it.
  std::vector<bool> date_style;  // by cellXfs index
  // unique_ptr keeps each SheetData at one address, so references handed out by sheet() stay valid
  // as more sheets load.
  std::map<std::string, std::unique_ptr<SheetData>> loaded;

  // The body runs before the members are destroyed, so libzip lets go of bytes while that string
  // still exists.
  ~Impl() {
    if (zip) zip_discard(zip);
  }

  // The part's bytes, unpacked against both caps; none when the archive has no such part.
  std::optional<std::string> read_part(const std::string& path) {
    const zip_int64_t index = zip_name_locate(zip, path.c_str(), 0);
    if (index < 0) return std::nullopt;
    zip_stat_t st;
    zip_stat_init(&st);
    // The declared size gives an early refusal without unpacking; when it is not known, only the
    // count below applies.
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(index), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
        st.size > limits.max_entry_bytes)
      throw WorkbookError(Reason::too_large, path + " unpacks to more than " + mib(limits.max_entry_bytes));
    zip_file_t* f = zip_fopen_index(zip, static_cast<zip_uint64_t>(index), 0);
    if (!f) throw WorkbookError(Reason::malformed, "cannot open " + path + " in the archive");
    std::string out;
    char buf[65536];
    try {
      for (;;) {
        const zip_int64_t n = zip_fread(f, buf, sizeof buf);
        if (n < 0) throw WorkbookError(Reason::malformed, "cannot unpack " + path);
        if (n == 0) break;
        // The declared size may lie: the bytes actually unpacked are what is counted.
        if (out.size() + static_cast<std::uint64_t>(n) > limits.max_entry_bytes)
          throw WorkbookError(Reason::too_large, path + " unpacks to more than " + mib(limits.max_entry_bytes));
        unpacked += static_cast<std::uint64_t>(n);
        if (unpacked > limits.max_total_bytes)
          throw WorkbookError(Reason::too_large, "the workbook unpacks to more than " + mib(limits.max_total_bytes));
        out.append(buf, static_cast<std::size_t>(n));
      }
    } catch (...) {
      zip_fclose(f);
      throw;
    }
    zip_fclose(f);
    return out;
  }

  void parse(pugi::xml_document& doc, std::string& text, const std::string& path) {
    // Parsing in place makes the document point into text, so text must live as long as doc; every
    // caller declares the text before its document.
    const auto res = doc.load_buffer_inplace(text.data(), text.size(), pugi::parse_default);
    if (!res) throw WorkbookError(Reason::malformed, path + " is not well-formed: " + res.description());
  }

  void open() {
    // Empty bytes are refused before libzip sees them.
    if (bytes.empty()) throw WorkbookError(Reason::not_workbook, "not a zip archive");
    zip_error_t err;
    zip_error_init(&err);
    // With freep 0 the source reads bytes without copying or freeing them; Impl owns both, and
    // from_bytes stores the bytes before open runs.
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    if (!src) throw WorkbookError(Reason::not_workbook, "cannot read the upload");
    zip = zip_open_from_source(src, ZIP_RDONLY, &err);
    if (!zip) {
      // The source is freed here only because opening failed; once zip_open_from_source succeeds
      // the archive owns it.
      zip_source_free(src);
      zip_error_fini(&err);
      throw WorkbookError(Reason::not_workbook, "not a zip archive");
    }
    zip_error_fini(&err);
    // Counted before any part is read, so an archive with too many entries is refused without
    // unpacking anything.
    if (zip_get_num_entries(zip, 0) > limits.max_entries)
      throw WorkbookError(Reason::too_large, "the archive holds more than " + std::to_string(limits.max_entries) +
                                                 " parts");

    auto book_text = read_part("xl/workbook.xml");
    if (!book_text) throw WorkbookError(Reason::not_workbook, "no workbook in the archive");
    pugi::xml_document book;
    parse(book, *book_text, "xl/workbook.xml");
    const auto wb = book.child("workbook");
    // Either 1 or true switches to the 1904 date system; a missing attribute leaves the 1900 one.
    const std::string d1904 = wb.child("workbookPr").attribute("date1904").value();
    is1904 = d1904 == "1" || d1904 == "true";
    active = wb.child("bookViews").child("workbookView").attribute("activeTab").as_uint(0);

    std::map<std::string, std::string> rels;
    if (auto rel_text = read_part("xl/_rels/workbook.xml.rels")) {
      pugi::xml_document rd;
      parse(rd, *rel_text, "xl/_rels/workbook.xml.rels");
      for (auto r : rd.child("Relationships").children("Relationship")) {
        std::string target = r.attribute("Target").value();
        // An absolute target loses its leading slash and a relative one is taken from xl/, so
        // worksheets/sheet2.xml becomes xl/worksheets/sheet2.xml.
        if (!target.empty() && target[0] == '/') target = target.substr(1);
        else target = "xl/" + target;
        rels[r.attribute("Id").value()] = target;
      }
    }
    int n = 0;
    for (auto s : wb.child("sheets").children("sheet")) {
      ++n;
      std::string id;
      for (auto a : s.attributes()) {
        const std::string an = a.name();
        // The relationship id is read from r:id or from any other prefixed attribute ending in
        // :id, since the namespace prefix may differ.
        if (an == "r:id" || (an.size() > 3 && an.substr(an.size() - 3) == ":id")) id = a.value();
      }
      auto it = rels.find(id);
      names.push_back(s.attribute("name").value());
      // Without a matching relationship the path comes from the sheet's 1-based position, so the
      // third sheet falls back to xl/worksheets/sheet3.xml.
      targets.push_back(it != rels.end() ? it->second : "xl/worksheets/sheet" + std::to_string(n) + ".xml");
    }
    if (names.empty()) throw WorkbookError(Reason::not_workbook, "the workbook lists no sheets");
    // An activeTab past the last sheet falls back to the first.
    if (active >= names.size()) active = 0;

    // Shared strings are optional; without them any cell of type s throws in value_of.
    if (auto ss = read_part("xl/sharedStrings.xml")) {
      pugi::xml_document sd;
      parse(sd, *ss, "xl/sharedStrings.xml");
      for (auto si : sd.child("sst").children("si")) shared.push_back(string_item_text(si));
    }
    if (auto st = read_part("xl/styles.xml")) {
      pugi::xml_document sd;
      parse(sd, *st, "xl/styles.xml");
      const auto ss = sd.child("styleSheet");
      // A custom format overrides the built-in id of the same number; without styles.xml
      // date_style stays empty and no number becomes a date.
      std::map<int, bool> custom;
      for (auto f : ss.child("numFmts").children("numFmt"))
        custom[f.attribute("numFmtId").as_int()] = custom_date_format(f.attribute("formatCode").value());
      for (auto xf : ss.child("cellXfs").children("xf")) {
        const int id = xf.attribute("numFmtId").as_int(0);
        auto it = custom.find(id);
        date_style.push_back(it != custom.end() ? it->second : builtin_date_format(id));
      }
    }
  }

  std::unique_ptr<SheetData> load(std::size_t index, const RowProgress& progress) {
    auto text = read_part(targets[index]);
    if (!text) throw WorkbookError(Reason::malformed, "the sheet " + names[index] + " is missing from the archive");
    pugi::xml_document doc;
    parse(doc, *text, targets[index]);
    auto data = std::make_unique<SheetData>();
    data->name_ = names[index];
    const auto sheet_data = doc.child("worksheet").child("sheetData");
    int total = 0;
    // A first pass counts the rows so progress can report a total.
    for (auto r = sheet_data.child("row"); r; r = r.next_sibling("row")) ++total;
    int done = 0, next_row = 0;
    std::size_t cells = 0;
    auto& rows = data->rows_;
    for (auto r = sheet_data.child("row"); r; r = r.next_sibling("row")) {
      // A row without r follows the previous one; an r that is not a positive number, or one past
      // max_rows, refuses the sheet.
      const int rn = r.attribute("r") ? r.attribute("r").as_int(0) : next_row + 1;
      if (rn < 1 || rn > limits.max_rows)
        throw WorkbookError(Reason::too_many_rows, "the sheet " + names[index] + " goes past row " +
                                                       std::to_string(limits.max_rows));
      next_row = rn;
      int next_col = 0;
      for (auto c = r.child("c"); c; c = c.next_sibling("c")) {
        // A cell without r takes the column after the previous cell; one with r must name this
        // row.
        int row = rn, col = next_col + 1;
        if (auto ref = c.attribute("r")) {
          if (!parse_ref(ref.value(), row, col) || row != rn)
            throw WorkbookError(Reason::malformed, "a cell reference does not fit its row in " + names[index]);
        }
        // Checked before empty cells are skipped, so even a blank styled cell past max_cols
        // refuses the sheet.
        if (col > limits.max_cols)
          throw WorkbookError(Reason::too_many_columns, "the sheet " + names[index] + " goes past column " +
                                                            std::to_string(limits.max_cols));
        next_col = col;
        CellValue v = value_of(c);
        // Empty cells neither count toward max_cells nor grow the grid, so each stored row ends at
        // its last value.
        if (v.kind == CellValue::Kind::empty) continue;
        if (++cells > limits.max_cells)
          throw WorkbookError(Reason::too_many_cells, "the sheet " + names[index] + " holds more than " +
                                                          std::to_string(limits.max_cells) + " cells");
        // Rows and cells grow on demand, filling gaps with default-constructed CellValue, the same
        // value kEmpty holds.
        if (static_cast<int>(rows.size()) < row) rows.resize(static_cast<std::size_t>(row));
        auto& cells_of_row = rows[static_cast<std::size_t>(row - 1)];
        if (static_cast<int>(cells_of_row.size()) < col) cells_of_row.resize(static_cast<std::size_t>(col));
        cells_of_row[static_cast<std::size_t>(col - 1)] = std::move(v);
        if (col > data->last_col_) data->last_col_ = col;
      }
      ++done;
      // Progress goes out every 250 rows and at the last, so 600 rows report 250, 500 and 600; a
      // sheet without rows reports 0 of 0 once.
      if (progress && (done % 250 == 0 || done == total)) progress(done, total);
    }
    if (progress && total == 0) progress(0, 0);
    return data;
  }

  CellValue value_of(const pugi::xml_node& c) const {
    CellValue v;
    const std::string t = c.attribute("t").value();
    if (t == "inlineStr") {
      v.kind = CellValue::Kind::text;
      v.text = string_item_text(c.child("is"));
      return v;
    }
    const auto vn = c.child("v");
    if (!vn) return v;  // a formula never computed, or a styled blank
    const char* raw = vn.text().get();
    if (t == "s") {
      // A missing or unreadable index becomes the largest value and fails the bounds check below.
      const auto i = vn.text().as_ullong(~0ull);
      if (i >= shared.size()) throw WorkbookError(Reason::malformed, "a cell names a shared string that is not there");
      v.kind = CellValue::Kind::text;
      v.text = shared[i];
    } else if (t == "str") {
      v.kind = CellValue::Kind::text;
      v.text = raw;
    } else if (t == "b") {
      v.kind = CellValue::Kind::boolean;
      // Only 1 or true is true; any other text gives 0.
      v.number = std::string_view(raw) == "1" || std::string_view(raw) == "true" ? 1 : 0;
    } else if (t == "e") {
      v.kind = CellValue::Kind::error;
      v.text = raw;
    } else if (t == "d") {
      v.kind = CellValue::Kind::date;
      // Date text keeps its first 19 characters, a T separator becomes a space, and a time of
      // exactly 00:00:00 is cut, leaving the 10-character date.
      v.text = std::string(raw).substr(0, 19);
      if (v.text.size() > 10 && v.text[10] == 'T') v.text[10] = ' ';
      if (v.text.size() == 19 && v.text.substr(10) == " 00:00:00") v.text.resize(10);
    } else {
      // Any other type, or none, is read as a number; text that is not one refuses the sheet.
      const auto n = xml_number(raw);
      if (!n) throw WorkbookError(Reason::malformed, std::string("a number cell holds \"") + raw + "\"");
      v.kind = CellValue::Kind::number;
      v.number = *n;
      const auto s = c.attribute("s").as_uint(0);
      // Only a style whose format shows a date turns the number into ISO text; a serial that
      // serial_to_iso rejects leaves the cell a number.
      if (s < date_style.size() && date_style[s]) {
        const std::string iso = serial_to_iso(*n, is1904);
        if (!iso.empty()) {
          v.kind = CellValue::Kind::date;
          v.text = iso;
        }
      }
    }
    return v;
  }
};

WorkbookReader::WorkbookReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WorkbookReader::WorkbookReader(WorkbookReader&&) noexcept = default;
WorkbookReader& WorkbookReader::operator=(WorkbookReader&&) noexcept = default;
WorkbookReader::~WorkbookReader() = default;

// Impl lives on the heap, so moving the reader never moves bytes, whose address libzip keeps.
WorkbookReader WorkbookReader::from_bytes(std::string bytes, const ReadLimits& limits) {
  auto impl = std::make_unique<Impl>();
  impl->limits = limits;
  impl->bytes = std::move(bytes);
  impl->open();
  return WorkbookReader(std::move(impl));
}

WorkbookReader WorkbookReader::from_file(const std::string& path, const ReadLimits& limits) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw WorkbookError(Reason::not_workbook, "cannot open " + path);
  std::ostringstream ss;
  // The whole file is read into memory; the limits apply to what it unpacks to, not to its size.
  ss << in.rdbuf();
  return from_bytes(ss.str(), limits);
}

const std::vector<std::string>& WorkbookReader::sheet_names() const { return impl_->names; }

bool WorkbookReader::has_sheet(const std::string& name) const {
  for (const auto& n : impl_->names)
    if (n == name) return true;
  return false;
}

// Always a valid index, since open clamps active.
std::string WorkbookReader::active_sheet_name() const { return impl_->names[impl_->active]; }

bool WorkbookReader::date1904() const { return impl_->is1904; }

const SheetData& WorkbookReader::sheet(const std::string& name, const RowProgress& progress) {
  auto it = impl_->loaded.find(name);
  if (it != impl_->loaded.end()) return *it->second;
  for (std::size_t i = 0; i < impl_->names.size(); ++i) {
    if (impl_->names[i] != name) continue;
    // Progress is reported only by the call that loads the sheet; with duplicate names the first
    // matching sheet is loaded and cached.
    auto data = impl_->load(i, progress);
    const SheetData& ref = *data;
    impl_->loaded[name] = std::move(data);
    return ref;
  }
  throw WorkbookError(Reason::no_sheet, "the workbook has no sheet named " + name);
}

}  // namespace qb::imports
