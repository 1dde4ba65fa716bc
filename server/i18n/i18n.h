// Localisation: the translation table (tk, ru, en built in, further languages from overlay files),
// the chart-of-accounts and account-kind names, and their template globals.
//
// Templates:
//   {{#t}}nav.logout{{/t}}                         text of a key in the page's language (registered by the frame)
//   {{#coa_name}}{{code}}|{{name}}{{/coa_name}}    localised account name; the part after the first '|' is the
//                                                  fallback (the name stored with the account), and may be left out
//   {{#account_kind}}{{kind}}{{/account_kind}}     localised money-account kind (cash, bank, card)
//   cur_lang, DEFAULT_LANG, LANGUAGES, page_rtl    values (registered by the frame over this translator)
// Texts that need named values are translated in C++ and handed to the template as data.
#pragma once
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "frame/app.h"

namespace qb {

inline constexpr const char* DEFAULT_LANG = "tk";

struct Language {
  std::string code;
  std::string name;
  std::string short_name;
  bool rtl = false;
};

// The translation table with its languages; read-only once loaded.
class Catalog : public Translator {
 public:
  // <bundle>/translations.tsv, then the overlays in <bundle>/i18n_locales/*.json.
  // Throws when the table file is missing or malformed: the bundle is broken, not the user's data.
  static std::shared_ptr<Catalog> load(const std::filesystem::path& bundle_dir);
  // Only the table file (no overlays).
  static std::shared_ptr<Catalog> load_table(const std::filesystem::path& tsv);
  // The three built-in languages and no keys: every key shows as its name.
  static std::shared_ptr<Catalog> empty();

  // Adds the overlay files of `dir` (sorted by file name); unknown, built-in and broken files are skipped.
  void load_overlays(const std::filesystem::path& dir);

  bool is_known(std::string_view code) const override;
  std::vector<std::string> codes() const override;
  json languages() const override;
  // Named values are HTML-escaped into the text; the stored text (which may hold inline HTML) is not.
  std::string translate(std::string_view key, std::string_view lang, const json* values) const override;
  // The same lookup for output that is not HTML (receipts, workbooks): values go in as they are.
  std::string translate_plain(std::string_view key, std::string_view lang, const json* values) const override;

  const std::vector<Language>& language_list() const { return langs_; }
  std::size_t key_count() const { return texts_.size(); }
  bool has_key(std::string_view key) const { return texts_.find(key) != texts_.end(); }
  // The stored text of one language, or null when the key or that language's text is absent.
  const std::string* raw_text(std::string_view key, std::string_view lang) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Per key: texts indexed like langs_ (shorter when later languages have no text).
  using Texts = std::vector<std::string>;

  int slot(std::string_view lang) const;
  std::string lookup(std::string_view key, std::string_view lang, const json* values, bool escape) const;

  std::vector<Language> langs_;
  std::unordered_map<std::string, Texts, Hash, std::equal_to<>> texts_;
};

// Loads the catalog from the app's bundle, makes it the app's translator (and the one the functions below use),
// and registers the template globals coa_name and account_kind.
void install_i18n(App& app);

// For server code. These use the catalog of the last install_i18n, else the table of find_bundle_dir().
// Values are HTML-escaped into the text (for pages and flash messages).
std::string translate(std::string_view key, std::string_view lang, const json& values = json());
// Values inserted as they are, for printed and exported texts.
std::string translate_plain(std::string_view key, std::string_view lang, const json& values = json());

// A refusal raised below the request layer: its detail is the key's English text with the values filled in
// (what programs and tests match), and pages and scripts show the key in the reader's language.
HttpError refusal(int status, std::string_view key, const json& values = json::object());

// Localised chart-of-accounts name; codes outside the built-in table show `fallback`, else the code.
// An empty fallback counts as none.
std::string coa_name(std::string_view code, std::string_view fallback, std::string_view lang);
// Localised money-account kind (matched case-insensitively); unknown kinds come back unchanged.
std::string account_kind(std::string_view kind, std::string_view lang);

// Fills {name} placeholders from `values` ("{{" and "}}" are literal braces). Returns false (with `out` partly
// filled) when a placeholder has no value or a brace stands alone.
bool fill_placeholders(std::string_view text, const json& values, bool escape, std::string& out);

}  // namespace qb
