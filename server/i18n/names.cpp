/*
 * Maps seeded chart-of-accounts codes and money-account kinds to fixed tk, ru or en names by
 * linear search, and uses English for every other language. coa_name and account_kind add the
 * fallbacks callers see. They return raw text, which the template lambdas escape themselves.
 */
#include "frame/text.h"
#include "i18n/i18n.h"
#include "i18n/names.h"

namespace qb {

namespace {

// One row of a name table: the id, matched exactly, and its names in the column order that
// column() uses.
struct Named {
  const char* id;
  const char* text[3];  // tk, ru, en
};

// Seeded accounts only; accounts a user adds keep the name stored with them.
const Named COA[] = {
    {"1000", {"Nagt we ekwiwalentler", "Касса и эквиваленты", "Cash & equivalents"}},
    {"1100", {"Bank hasaplary", "Банковские счета", "Bank accounts"}},
    {"1200", {"Algylar (AR)", "Дебиторская задолженность", "Accounts receivable"}},
    {"1250", {"Işgär awanslary", "Авансы сотрудникам", "Employee advances"}},
    {"1300", {"Ammar bahasy (FIFO)", "Запасы (FIFO)", "Inventory at cost (FIFO)"}},
    {"2000", {"Bergiler (AP)", "Кредиторская задолженность", "Accounts payable"}},
    {"3000", {"Paýdarlaryň maýasy", "Капитал акционеров", "Shareholders' capital"}},
    {"3100", {"Saklanan girdeji", "Нераспределённая прибыль", "Retained earnings"}},
    {"3300", {"Öňki döwür düzeltmesi", "Корректировка прошлых периодов", "Prior-period equity adjustment"}},
    {"4000", {"Satuw girdejisi", "Выручка от продаж", "Sales revenue"}},
    {"4500", {"Hyzmat girdejisi", "Выручка от услуг", "Service revenue"}},
    {"5000", {"Satylanaryň özüne düşen bahasy", "Себестоимость продаж", "Cost of goods sold"}},
    {"6000", {"Operasion çykdajylar", "Операционные расходы", "Operating expenses"}},
    {"6100", {"Aýlyk", "Зарплата", "Salaries"}},
    {"6150", {"Bonuslar", "Бонусы", "Bonuses"}},
    {"6200", {"Kärende", "Аренда", "Rent"}},
    {"6300", {"Kommunal hyzmatlar", "Коммунальные услуги", "Utilities"}},
    {"6400", {"Transport we logistika", "Транспорт и логистика", "Transport & logistics"}},
    {"6500", {"Satyn alnan hyzmatlar", "Закупленные услуги", "Services purchased"}},
    {"6600", {"Ofis enjamlary", "Канцтовары", "Office supplies"}},
    {"6700", {"Marketing we mahabat", "Маркетинг и реклама", "Marketing & advertising"}},
    {"6800", {"Bank tölegleri", "Банковские комиссии", "Bank fees"}},
    {"6900", {"Beýleki çykdajylar", "Прочие расходы", "Other expenses"}},
    {"7000", {"Walýuta hümmeti boýunça girdeji/zyýan", "Курсовые разницы", "Foreign exchange gain/loss"}},
    {"9999", {"Migrasiýa kömekçi hasaby", "Миграционный временный счёт", "Migration suspense"}},
};

// Ids are lower case, and account_kind_table_name lowers its input first, so "Cash" and "CASH"
// match as well.
const Named KINDS[] = {
    {"cash", {"nagt", "наличные", "cash"}},
    {"bank", {"bank", "банк", "bank"}},
    {"card", {"kart", "карта", "card"}},
};

// Only the built-in languages have names here; any other language reads the English one.
int column(std::string_view lang) {
  if (lang == "tk") return 0;
  if (lang == "ru") return 1;
  return 2;
}

// Finds the first row whose id equals `id` and returns its name in the column for `lang`, or null
// when no row matches.
template <std::size_t N>
const char* find_name(const Named (&table)[N], std::string_view id, std::string_view lang) {
  for (const auto& n : table)
    if (id == n.id) return n.text[column(lang)];
  return nullptr;
}

}  // namespace

const char* coa_table_name(std::string_view code, std::string_view lang) { return find_name(COA, code, lang); }

const char* account_kind_table_name(std::string_view kind, std::string_view lang) {
  return find_name(KINDS, lower(kind), lang);
}

// Examples: ("6100", "", "de") gives "Salaries"; ("8000", "Misc", "ru") gives "Misc"; ("8000", "",
// "ru") gives "8000". An empty code returns the fallback, even when the fallback is empty too.
std::string coa_name(std::string_view code, std::string_view fallback, std::string_view lang) {
  if (code.empty()) return std::string(fallback);
  if (const char* name = coa_table_name(code, lang)) return name;
  return std::string(fallback.empty() ? code : fallback);
}

// An unknown kind comes back exactly as given, with its case unchanged rather than lowered.
std::string account_kind(std::string_view kind, std::string_view lang) {
  if (const char* name = account_kind_table_name(kind, lang)) return name;
  return std::string(kind);
}

}  // namespace qb
