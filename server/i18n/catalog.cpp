/*
 * Loads and serves the translation table. load_table reads the tab-separated file into texts_,
 * with one slot for each built-in language. load_overlays then appends one language per accepted
 * overlay file and widens each key's texts to reach that slot. lookup resolves a key by slot,
 * falls back to English, and then fills named placeholders. Slots are positions in langs_, so
 * texts_[key][i] is the text of langs_[i]; empty() always puts the three built-ins first, which
 * EN_SLOT relies on.
 */
#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "frame/text.h"
#include "frame/log.h"
#include "i18n/i18n.h"

namespace qb {

namespace fs = std::filesystem;

namespace {

// This order fixes the slots: tk is 0, ru 1 and en 2, and each table line gives its three texts in
// the same order.
const Language BUILT_IN[] = {
    {"tk", "Türkmen", "TK", false},
    {"ru", "Русский", "RU", false},
    {"en", "English", "EN", false},
};
// English's position in BUILT_IN; lookup falls back to this slot when the asked language has no
// text.
constexpr int EN_SLOT = 2;

// The only codes an overlay file may add; the built-in three are never taken from files.
const Language OVERLAY_LANGUAGES[] = {
    {"uz", "Oʻzbekcha", "UZ", false}, {"kk", "Қазақша", "KK", false},   {"az", "Azərbaycan", "AZ", false},
    {"ky", "Кыргызча", "KY", false},  {"tg", "Тоҷикӣ", "TG", false},    {"tr", "Türkçe", "TR", false},
    {"es", "Español", "ES", false},   {"fr", "Français", "FR", false},  {"de", "Deutsch", "DE", false},
    {"pt", "Português", "PT", false}, {"zh", "中文", "ZH", false},      {"ar", "العربية", "AR", true},
    {"fa", "فارسی", "FA", true},
};

const Language* overlay_language(std::string_view code) {
  for (const auto& l : OVERLAY_LANGUAGES)
    if (l.code == code) return &l;
  return nullptr;
}

// Binary mode keeps '\r' bytes, which load_table strips from each line itself; a file that cannot
// be opened throws.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string value_text(const json& v) {
  switch (v.type()) {
    case json::value_t::string: return v.get<std::string>();
    case json::value_t::null: return "";
    case json::value_t::boolean: return v.get<bool>() ? "true" : "false";
    default: return v.dump(-1, ' ', false, json::error_handler_t::replace);
  }
}

}  // namespace

// Single left-to-right pass. Example: "{{x}} {n}" with {"n": 2} gives "{x} 2". A lone '}', an
// unclosed '{', a name with anything but ASCII letters, digits or '_', or a name missing from
// values stops at once.
bool fill_placeholders(std::string_view text, const json& values, bool escape, std::string& out) {
  out.clear();
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '{' || c == '}') {
      if (i + 1 < text.size() && text[i + 1] == c) {
        out += c;
        i += 2;
        continue;
      }
      if (c == '}') return false;
      auto close = text.find('}', i + 1);
      if (close == std::string_view::npos) return false;
      std::string_view name = text.substr(i + 1, close - i - 1);
      if (name.empty() || !std::all_of(name.begin(), name.end(), is_name_char)) return false;
      auto it = values.find(std::string(name));
      if (it == values.end()) return false;
      std::string v = value_text(*it);
      out += escape ? html_escape(v) : v;
      i = close + 1;
      continue;
    }
    out += c;
    ++i;
  }
  return true;
}

std::shared_ptr<Catalog> Catalog::empty() {
  auto c = std::make_shared<Catalog>();
  c->langs_.assign(std::begin(BUILT_IN), std::end(BUILT_IN));
  return c;
}

// Each line holds four tab-separated fields: the key, then the tk, ru and en texts. An empty text
// is accepted and lookup passes over it. Blank lines and '#' lines are skipped but still counted,
// so errors name the file's real line.
std::shared_ptr<Catalog> Catalog::load_table(const fs::path& tsv) {
  auto c = empty();
  std::string data = read_all(tsv);
  std::size_t line_no = 0;
  for (std::size_t pos = 0; pos < data.size();) {
    auto end = data.find('\n', pos);
    if (end == std::string::npos) end = data.size();
    std::string_view line(data.data() + pos, end - pos);
    pos = end + 1;
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    auto fields = split(line, '\t');
    auto where = tsv.filename().string() + " line " + std::to_string(line_no);
    if (fields.size() != 4)
      throw std::runtime_error(where + ": expected key and three texts, found " + std::to_string(fields.size()) +
                               " fields");
    const std::string& key = fields[0];
    // Keys are matched exactly, so a key with surrounding blanks, or one listed twice, throws
    // instead of being merged.
    if (key.empty() || key != trim(key)) throw std::runtime_error(where + ": bad key '" + key + "'");
    if (c->texts_.count(key)) throw std::runtime_error(where + ": key " + key + " listed twice");
    c->texts_.emplace(key, Texts{fields[1], fields[2], fields[3]});
  }
  return c;
}

std::shared_ptr<Catalog> Catalog::load(const fs::path& bundle_dir) {
  auto c = load_table(bundle_dir / "translations.tsv");
  c->load_overlays(bundle_dir / "i18n_locales");
  return c;
}

// A missing directory adds nothing, and a listing error ends the listing quietly. Sorting by file
// name gives each overlay the same slot on every start.
void Catalog::load_overlays(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".json") files.push_back(it->path());
  }
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  });

  for (const auto& file : files) {
    std::string code = file.stem().string();
    const Language* lang = overlay_language(code);
    if (!lang || slot(code) >= 0) continue;  // unknown, built in, or already loaded
    json doc;
    try {
      if (!fs::is_regular_file(file)) continue;
      doc = json::parse(read_all(file));
    } catch (...) {
      log_caught("translation overlay");
      continue;  // a broken overlay is skipped; the others still load
    }
    // Checked before a slot is taken, so an empty or non-object file adds no language.
    if (!doc.is_object() || doc.empty()) continue;

    // The new language's slot. A key the table lacks gets a new entry whose earlier slots are
    // empty, so the other languages show that key's name. Non-string values are ignored.
    const std::size_t s = langs_.size();
    langs_.push_back(*lang);
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      if (!it->is_string()) continue;
      Texts& texts = texts_[it.key()];
      if (texts.size() <= s) texts.resize(s + 1);
      texts[s] = it->get<std::string>();
    }
  }
}

int Catalog::slot(std::string_view lang) const {
  for (std::size_t i = 0; i < langs_.size(); ++i)
    if (langs_[i].code == lang) return static_cast<int>(i);
  return -1;
}

bool Catalog::is_known(std::string_view code) const { return slot(code) >= 0; }

std::vector<std::string> Catalog::codes() const {
  std::vector<std::string> out;
  for (const auto& l : langs_) out.push_back(l.code);
  return out;
}

json Catalog::languages() const {
  json out = json::array();
  for (const auto& l : langs_)
    out.push_back({{"code", l.code}, {"name", l.name}, {"short", l.short_name}, {"rtl", l.rtl}});
  return out;
}

// Null only for an unknown key or language, or a slot beyond the key's texts; an empty stored text
// still comes back as a pointer.
const std::string* Catalog::raw_text(std::string_view key, std::string_view lang) const {
  auto it = texts_.find(key);
  int s = slot(lang);
  if (it == texts_.end() || s < 0 || static_cast<std::size_t>(s) >= it->second.size()) return nullptr;
  return &it->second[s];
}

// An unknown key returns the key itself. Otherwise the asked language's non-empty text is used,
// else English, else the key. Placeholders are filled only for a non-empty object of values; when
// filling fails, the stored text comes back unfilled, braces included.
std::string Catalog::lookup(std::string_view key, std::string_view lang, const json* values, bool escape) const {
  auto it = texts_.find(key);
  if (it == texts_.end()) return std::string(key);
  const Texts& texts = it->second;
  auto usable = [&](int s) { return s >= 0 && static_cast<std::size_t>(s) < texts.size() && !texts[s].empty(); };
  int s = slot(lang);
  if (!usable(s)) s = EN_SLOT;
  if (!usable(s)) return std::string(key);
  const std::string& text = texts[s];
  if (values && values->is_object() && !values->empty()) {
    std::string out;
    if (fill_placeholders(text, *values, escape, out)) return out;
  }
  return text;
}

std::string Catalog::translate(std::string_view key, std::string_view lang, const json* values) const {
  return lookup(key, lang, values, true);
}

std::string Catalog::translate_plain(std::string_view key, std::string_view lang, const json* values) const {
  return lookup(key, lang, values, false);
}

}  // namespace qb
