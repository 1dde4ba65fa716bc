/*
 * Writes styled .xlsx reports through libxlsxwriter. Workbook opens the file in constant-memory
 * mode, hands out Sheet objects through add_sheet, builds and caches cell formats by string key,
 * and writes the file on close. Sheet writes cells and keeps row_ one past the lowest row written,
 * so banner, table, body and totals can follow one another without callers counting rows. Text
 * goes through cell_text before it reaches the library, and sheet names go through
 * sanitize_sheet_name, which records each name so later ones stay distinct. write_workbook and
 * write_consolidated run each payload's sheet writers into one book, then add the Notes sheet and
 * close.
 */
#include "exports/workbook.h"

#include <xlsxwriter.h>

#include <ctime>
#include <stdexcept>

namespace qb::xlsx {

namespace {

// Colours are 0xRRGGBB values, the form lxw_color_t takes.
constexpr lxw_color_t kNavy = 0x0B2545, kGold = 0xC8AA3D, kZebra = 0xEEF1F5, kTotals = 0xF2E9C2;
constexpr lxw_color_t kBorder = 0xC8CDD3, kWhite = 0xFFFFFF, kNoteGrey = 0x555555;
// The most characters one cell may hold; cell_text stops once it has counted this many.
constexpr std::size_t kMaxCellChars = 32767;

const char* num_format(Fmt f) {
  switch (f) {
    case Fmt::primary: return "#,##0.00\" TMT\"";
    case Fmt::secondary: return "#,##0.0000\" USD\"";
    case Fmt::percent: return "0.00%";
    case Fmt::count: return "#,##0";
    case Fmt::qty: return "#,##0.000";
    case Fmt::rate: return "#,##0.00";
    case Fmt::days: return "#,##0.0";
    case Fmt::none: break;
  }
  return nullptr;
}

// Text as the file may hold it: valid UTF-8 (a stray byte becomes U+FFFD), no control characters
// XML cannot carry, at most the cell limit of characters.
std::string cell_text(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  std::size_t chars = 0, i = 0;
  while (i < in.size() && chars < kMaxCellChars) {
    const auto c = static_cast<unsigned char>(in[i]);
    // The lead byte gives the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3,
    // 11110xxx is 4. A lone continuation byte (10xxxxxx), or 0xF8 and above, gets 0 and is
    // invalid.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // A sequence cut off by the end of the input, or with a following byte not of the form
    // 10xxxxxx, is rejected as a whole.
    bool ok = len > 0 && i + len <= in.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
    if (!ok) {
      out += "\xEF\xBF\xBD";
      // Only the lead byte is skipped, so the next byte gets its own check; for example, bytes C3
      // 41 give U+FFFD and then 'A'.
      ++i;
    } else {
      // Single bytes below 0x20, other than tab, newline and carriage return, are dropped but
      // still count towards the character limit.
      if (len > 1 || c >= 0x20 || c == '\t' || c == '\n' || c == '\r') out.append(in, i, len);
      i += len;
    }
    ++chars;
  }
  return out;
}

// Width and height of a PNG from its header; none when the bytes are not a PNG.
std::optional<std::pair<uint32_t, uint32_t>> png_size(const std::string& png) {
  static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // A PNG begins with this 8-byte signature and then the IHDR chunk, which holds width and height
  // as big-endian 32-bit values at offsets 16 and 20. Fewer than 24 bytes cannot hold both.
  if (png.size() < 24 || png.compare(0, 8, reinterpret_cast<const char*>(sig), 8) != 0) return std::nullopt;
  auto be = [&](std::size_t at) {
    uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) v = (v << 8) | static_cast<unsigned char>(png[at + k]);
    return v;
  };
  const uint32_t w = be(16), h = be(20);
  // A zero size would give banner an infinite image scale.
  if (w == 0 || h == 0) return std::nullopt;
  return std::make_pair(w, h);
}

void base_font(lxw_format* f, double size) {
  format_set_font_name(f, "Calibri");
  format_set_font_size(f, size);
}

void bordered(lxw_format* f) {
  format_set_border(f, LXW_BORDER_THIN);
  format_set_border_color(f, kBorder);
}

}  // namespace

std::string local_now(const char* pattern) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  // localtime_r fills the caller's tm, so concurrent calls do not share the static buffer that
  // std::localtime returns.
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, pattern, &tm);
  return buf;
}

std::string sanitize_sheet_name(const std::string& wanted, std::set<std::string>& taken) {
  // Lengths are counted in characters, so a cut never splits one.
  auto chars = [](const std::string& s) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < s.size();) {
      std::size_t len = 1;
      while (i + len < s.size() && (static_cast<unsigned char>(s[i + len]) & 0xC0) == 0x80) ++len;
      out.push_back(s.substr(i, len));
      i += len;
    }
    return out;
  };
  auto join = [](const std::vector<std::string>& v, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n && i < v.size(); ++i) s += v[i];
    return s;
  };
  auto trim = [](std::string s) {
    const auto a = s.find_first_not_of(' ');
    if (a == std::string::npos) return std::string();
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
  };
  std::string clean;
  // cell_text first makes the name valid UTF-8 without control characters. Then each forbidden
  // byte becomes '-'. All the forbidden characters are ASCII, so multi-byte characters pass
  // through untouched.
  for (char c : cell_text(wanted)) clean += std::string("\\/?*[]:").find(c) != std::string::npos ? '-' : c;
  // The cut to 31 characters comes before the trim. A 30-letter word followed by a space and one
  // more letter therefore ends as just the 30 letters.
  std::string name = trim(join(chars(clean), 31));
  // A name that was empty, or only spaces, becomes "Sheet".
  if (name.empty()) name = "Sheet";
  // Sheet names compare without letter case in the file format.
  auto lower = [](std::string s) {
    // tolower works byte by byte, so in the C locale only ASCII letters fold; other letters
    // compare as written.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  auto is_taken = [&](const std::string& n) {
    for (const auto& t : taken)
      if (lower(t) == lower(n)) return true;
    return false;
  };
  const std::string base = name;
  // Numbering starts at 2 and rises until a name is free. The base is shortened so that base plus
  // suffix fits in 31 characters: with the 4-character suffix " (2)", a taken 31-character name
  // keeps 27 characters of base.
  for (int k = 2; is_taken(name); ++k) {
    const std::string suffix = " (" + std::to_string(k) + ")";
    const auto c = chars(base);
    // The name is trimmed again because the shortened base may end in a space.
    name = trim(join(c, std::min<std::size_t>(c.size(), 31 - suffix.size()))) + suffix;
  }
  // Recording the chosen name makes a later call with the same wish get the next number.
  taken.insert(name);
  return name;
}

// ---- Workbook ---------------------------------------------------------------------------------

Workbook::Workbook(const std::string& path, bool standalone, std::string logo_png)
    : standalone_(standalone), logo_(std::move(logo_png)), generated_(local_now("%Y-%m-%d %H:%M:%S")) {
  lxw_workbook_options opt{};
  // In this mode a row cannot be written once a later row has started, so every writer here moves
  // downward only.
  opt.constant_memory = LXW_TRUE;
  wb_ = workbook_new_opt(path.c_str(), &opt);
  // Throwing here means the destructor never runs, so there is nothing to close.
  if (!wb_) throw std::runtime_error("cannot start the workbook");
}

Workbook::~Workbook() {
  // A workbook abandoned halfway is still closed, so its temporary files go.
  if (wb_) workbook_close(wb_);
}

void Workbook::close() {
  lxw_workbook* wb = wb_;
  // wb_ is cleared before closing, so the destructor does not close the same workbook again, even
  // when this throws.
  wb_ = nullptr;
  // workbook_close writes the file and frees the workbook along with the formats it made, so the
  // pointers cached in formats_ are dead afterwards.
  const lxw_error err = workbook_close(wb);
  if (err != LXW_NO_ERROR) throw std::runtime_error(std::string("cannot write the workbook: ") + lxw_strerror(err));
}

// Each key gets one format, made on first use and kept in formats_. The library owns every format
// and frees it with the workbook, so the same pointer serves every cell with that key.
lxw_format* Workbook::format(const std::string& key) {
  auto it = formats_.find(key);
  if (it != formats_.end()) return it->second;
  lxw_format* f = workbook_add_format(wb_);
  // key: role, then "/" and the number format's index, then "/z" for a zebra row
  if (key.rfind("fill:", 0) == 0) {  // "fill:RRGGBB", the header look on another colour
    base_font(f, 11);
    format_set_bold(f);
    format_set_font_color(f, kWhite);
    // The text after "fill:" is read as hex; for example, "fill:1F4E79" gives 0x1F4E79.
    format_set_bg_color(f, static_cast<lxw_color_t>(std::stoul(key.substr(5), nullptr, 16)));
    format_set_align(f, LXW_ALIGN_CENTER);
    format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
    format_set_text_wrap(f);
    bordered(f);
    formats_[key] = f;
    return f;
  }
  if (key == "wrapped") {
    base_font(f, 11);
    format_set_text_wrap(f);
    format_set_align(f, LXW_ALIGN_VERTICAL_TOP);
    formats_[key] = f;
    return f;
  }
  // role is everything before the first '/', or the whole key when there is no slash.
  const std::string role = key.substr(0, key.find('/'));
  Fmt fmt = Fmt::none;
  bool zebra = false;
  if (auto slash = key.find('/'); slash != std::string::npos) {
    // The number after the slash is the Fmt's integer value, as body, totals and label_value build
    // it; "body/1/z" gives role body, Fmt::primary and the zebra fill.
    fmt = static_cast<Fmt>(std::stoi(key.substr(slash + 1)));
    zebra = key.size() > 2 && key.substr(key.size() - 2) == "/z";
  }
  if (role == "title" || role == "subtitle") {
    base_font(f, role == "title" ? 20 : 11);
    if (role == "title") format_set_bold(f);
    else format_set_italic(f);
    format_set_font_color(f, kWhite);
    format_set_bg_color(f, kNavy);
    format_set_align(f, LXW_ALIGN_LEFT);
    format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
    format_set_indent(f, 10);
  } else if (role == "header" || role == "label") {
    base_font(f, 11);
    format_set_bold(f);
    format_set_font_color(f, kWhite);
    format_set_bg_color(f, role == "header" ? kNavy : kGold);
    if (role == "header") {
      format_set_align(f, LXW_ALIGN_CENTER);
      format_set_text_wrap(f);
      bordered(f);
    }
    format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
  } else if (role == "body" || role == "totals") {
    base_font(f, 11);
    bordered(f);
    if (role == "totals") {
      format_set_bold(f);
      format_set_bg_color(f, kTotals);
    } else if (zebra) {
      format_set_bg_color(f, kZebra);
    }
    // Only number-formatted cells are right-aligned; text columns keep the default alignment.
    if (const char* nf = num_format(fmt)) {
      format_set_num_format(f, nf);
      format_set_align(f, LXW_ALIGN_RIGHT);
    }
  } else if (role == "key" || role == "value" || role == "free") {
    base_font(f, 11);
    if (role == "key") format_set_bold(f);
    if (const char* nf = num_format(fmt)) format_set_num_format(f, nf);
  } else if (role == "note") {
    base_font(f, 9);
    format_set_italic(f);
    format_set_font_color(f, kNoteGrey);
  }
  // A key with an unknown role is still cached, as a plain format with no settings.
  formats_[key] = f;
  return f;
}

Sheet& Workbook::add_sheet(const std::string& wanted) {
  const std::string name = sanitize_sheet_name(wanted, taken_);
  lxw_worksheet* ws = workbook_add_worksheet(wb_, name.c_str());
  if (!ws) throw std::runtime_error("cannot add the sheet " + name);
  // Sheets live behind unique_ptr, so a reference returned here stays valid when sheets_ grows.
  sheets_.push_back(std::unique_ptr<Sheet>(new Sheet(*this, ws, name, standalone_)));
  return *sheets_.back();
}

void Workbook::add_notes(const Notes& notes) {
  Sheet& s = add_sheet("Notes");
  s.column_width(0, 28);
  s.column_width(1, 50);
  char rate[64];
  // A rate of 19.5 prints as "1 USD = 19.5000 TMT".
  std::snprintf(rate, sizeof rate, "1 USD = %.4f TMT", notes.rate);
  std::vector<std::pair<std::string, std::string>> pairs = {{"Report generated", generated_},
                                                            {"FX rate (USD \u2192 TMT)", rate}};
  // Optional pairs appear only when set, after the two fixed rows; the caller's extra pairs follow
  // in their given order.
  if (notes.rate_date) pairs.emplace_back("FX rate as of", *notes.rate_date);
  if (notes.period) pairs.emplace_back("Period", *notes.period);
  for (const auto& p : notes.extra) pairs.push_back(p);
  int row = 0;
  for (const auto& [k, v] : pairs) {
    s.write(row, 0, Cell(k), format("key"));
    s.write(row, 1, Cell(v), format("value"));
    ++row;
  }
  // row + 1 leaves one blank row between the last pair and the closing note.
  s.note(row + 1, 0, "Generated by Quobanta");
}

// ---- Sheet ------------------------------------------------------------------------------------

void Sheet::write(int row, int col, const Cell& c, lxw_format* f) {
  const auto r = static_cast<lxw_row_t>(row);
  const auto k = static_cast<lxw_col_t>(col);
  switch (c.kind) {
    // Text always goes in as a string cell, so text starting with '=' stays text rather than
    // becoming a formula.
    case Cell::text: worksheet_write_string(ws_, r, k, cell_text(c.s).c_str(), f); break;
    case Cell::number: worksheet_write_number(ws_, r, k, c.n, f); break;
    case Cell::blank: worksheet_write_blank(ws_, r, k, f); break;
  }
  // row_ only moves forward; writing above it never pulls next_row back.
  if (row + 1 > row_) row_ = row + 1;
}

void Sheet::merged(int row, int ncols, const std::string& text, lxw_format* f) {
  // A single column cannot form a merged range, so the text goes into an ordinary cell instead.
  if (ncols <= 1) {
    write(row, 0, Cell(text), f);
    return;
  }
  // The merge covers columns 0 to ncols-1 of this one row; ncols 5 spans columns A to E.
  worksheet_merge_range(ws_, static_cast<lxw_row_t>(row), 0, static_cast<lxw_row_t>(row),
                        static_cast<lxw_col_t>(ncols - 1), cell_text(text).c_str(), f);
  if (row + 1 > row_) row_ = row + 1;
}

void Sheet::banner(const std::string& title, const std::string& subtitle, int ncols) {
  worksheet_set_row(ws_, 0, 42, nullptr);
  merged(0, ncols, title, book_.format("title"));
  if (standalone_ && !book_.logo_.empty()) {
    // The logo is decoration: a file that is not a PNG is left out.
    if (auto size = png_size(book_.logo_)) {
      lxw_image_options opt{};
      // The scales bring any PNG to about 80 by 36 pixels; a 400x180 logo gets 0.2 and 0.2.
      opt.x_scale = 80.0 / size->first;
      opt.y_scale = 36.0 / size->second;
      opt.x_offset = 6;
      opt.y_offset = 3;
      worksheet_insert_image_buffer_opt(ws_, 0, 0, reinterpret_cast<const unsigned char*>(book_.logo_.data()),
                                        book_.logo_.size(), &opt);
    }
  }
  worksheet_set_row(ws_, 1, 18, nullptr);
  // substr(0, 16) keeps "YYYY-MM-DD HH:MM" of generated_ and drops the seconds.
  merged(1, ncols, subtitle + "  \u00b7  Generated " + book_.generated_.substr(0, 16), book_.format("subtitle"));
}

void Sheet::section_label(int row, const std::string& text, int ncols) {
  worksheet_set_row(ws_, static_cast<lxw_row_t>(row), 20, nullptr);
  merged(row, ncols, text, book_.format("label"));
}

void Sheet::table(int first_row, std::vector<Col> cols) {
  cols_ = std::move(cols);
  // Resetting body_n_ makes each table's striping start with an unfilled row.
  body_n_ = 0;
  worksheet_set_row(ws_, static_cast<lxw_row_t>(first_row), 22, nullptr);
  for (std::size_t i = 0; i < cols_.size(); ++i) {
    column_width(static_cast<int>(i), cols_[i].width);
    write(first_row, static_cast<int>(i), Cell(cols_[i].header), book_.format("header"));
  }
  // Frozen below the first table's header: the banner and the column names stay in view.
  if (standalone_ && !frozen_) {
    // The split at first_row + 1 keeps rows 0 to first_row in view. frozen_ stops a later table on
    // the same sheet from moving it.
    worksheet_freeze_panes(ws_, static_cast<lxw_row_t>(first_row + 1), 0);
    frozen_ = true;
  }
  // row_ is set outright, so the body starts right below the header whatever was written before.
  row_ = first_row + 1;
}

void Sheet::body(const Row& cells) {
  // Body rows 2, 4, 6 and so on of a table get the zebra fill.
  const bool zebra = body_n_ % 2 == 1;
  const int row = row_;
  for (std::size_t i = 0; i < cols_.size(); ++i) {
    // Columns beyond the given cells get a blank in that column's format, so borders run the full
    // width; surplus cells are ignored.
    const Cell& c = i < cells.size() ? cells[i] : Cell();
    std::string key = "body/" + std::to_string(static_cast<int>(cols_[i].fmt)) + (zebra ? "/z" : "");
    write(row, static_cast<int>(i), c, book_.format(key));
  }
  row_ = row + 1;
  ++body_n_;
}

void Sheet::totals(const Row& cells) {
  const int row = row_;
  for (std::size_t i = 0; i < cols_.size(); ++i) {
    const Cell& c = i < cells.size() ? cells[i] : Cell();
    // Totals use their own fill in every column and do not advance the zebra count.
    write(row, static_cast<int>(i), c, book_.format("totals/" + std::to_string(static_cast<int>(cols_[i].fmt))));
  }
  row_ = row + 1;
}

void Sheet::label_value(int row, const std::string& label, double value, Fmt fmt) {
  write(row, 0, Cell(label), book_.format("key"));
  // The "free" role gives the value a font and number format, without borders or fill.
  write(row, 1, Cell(value), book_.format("free/" + std::to_string(static_cast<int>(fmt))));
}

void Sheet::note(int row, int col, const std::string& text) { write(row, col, Cell(text), book_.format("note")); }

void Sheet::text(int row, int col, const std::string& text, bool bold) {
  write(row, col, Cell(text), book_.format(bold ? "key" : "value"));
}

void Sheet::column_width(int col, double width) {
  worksheet_set_column(ws_, static_cast<lxw_col_t>(col), static_cast<lxw_col_t>(col), width, nullptr);
}

void Sheet::row_height(int row, double height) {
  worksheet_set_row(ws_, static_cast<lxw_row_t>(row), height, nullptr);
}

void Sheet::header_cell(int row, int col, const std::string& text, uint32_t fill, const std::string& comment,
                        const std::string& author) {
  char key[16];
  // fill is masked to 24 bits and printed as six uppercase hex digits to match the "fill:" branch
  // of format; 0x1F4E79 gives "fill:1F4E79".
  std::snprintf(key, sizeof key, "fill:%06X", fill & 0xFFFFFFu);
  write(row, col, Cell(text), book_.format(key));
  if (comment.empty()) return;
  lxw_comment_options opt{};
  const std::string who = cell_text(author);
  // who lives until the end of this function, so the pointer in opt.author stays valid through the
  // library call; an empty author leaves opt.author unset.
  if (!who.empty()) opt.author = const_cast<char*>(who.c_str());
  worksheet_write_comment_opt(ws_, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col), cell_text(comment).c_str(),
                              &opt);
}

void Sheet::wrapped_text(int row, int col, const std::string& text) { write(row, col, Cell(text), book_.format("wrapped")); }

void Sheet::freeze(int row, int col) {
  worksheet_freeze_panes(ws_, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col));
  // Setting frozen_ stops a later table from replacing these panes.
  frozen_ = true;
}

// ---- Whole workbooks --------------------------------------------------------------------------

void write_workbook(const std::string& path, const Payload& payload, const std::string& logo_png) {
  // In standalone mode sheets get frozen panes and, when logo_png holds a PNG, the logo.
  Workbook book(path, true, logo_png);
  for (const auto& spec : payload.sheets) spec.write(book.add_sheet(spec.name));
  if (payload.notes_sheet) book.add_notes(payload.notes);
  // close is called explicitly so that write errors throw; if a sheet writer throws first, the
  // destructor closes the book instead.
  book.close();
}

void write_consolidated(const std::string& path, const std::vector<LabelledPayload>& payloads, double rate,
                        const std::string& period) {
  // Not standalone, so no sheet here gets a logo or automatic frozen panes.
  Workbook book(path, false);
  Sheet& cover = book.add_sheet("Cover");
  cover.column_width(0, 36);
  cover.column_width(1, 60);
  cover.banner("Quobanta \u2014 Consolidated reports", period, 2);
  cover.section_label(3, "Sheets in this workbook", 2);
  int line = 4;
  for (const auto& p : payloads) {
    bool first = true;
    for (const auto& spec : p.payload.sheets) {
      // Each payload's first sheet takes the payload's label as its wished name; later sheets keep
      // their own names, and sanitize_sheet_name numbers any clashes.
      Sheet& s = book.add_sheet(first ? p.label : spec.name);
      first = false;
      spec.write(s);
      // The cover lists the name the sheet actually got, which may differ from the one wished for.
      cover.text(line, 0, s.name());
      cover.note(line, 1, p.label);
      ++line;
    }
  }
  Notes notes;
  notes.rate = rate == 0 ? 1.0 : rate;
  notes.period = period;
  // This Notes sheet carries the rate and period but no rate date and no extra pairs.
  book.add_notes(notes);
  book.close();
}

}  // namespace qb::xlsx
