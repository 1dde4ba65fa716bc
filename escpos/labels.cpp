/*
 * Picks the printed captions for a user's language. labels_for keeps the part of the tag before
 * the first "-" and lowers its ASCII letters. It then fills a Labels for Russian or Turkmen, and
 * any other language keeps the English defaults of the struct. values() lists every caption so the
 * encoder can let them choose the code page.
 */
#include <string>

#include "escpos/receipt.h"

namespace qb::escpos {

// A field left out here would not count when the code page is chosen, so a Cyrillic caption in it
// could print as "?".
std::vector<std::string_view> Labels::values() const {
  return {receipt, date,    customer,  cashier,    subtotal,   discount, total,
          change,  debt_added, balance, powered_by, test_title, test_body};
}

Labels labels_for(std::string_view language_tag) {
  // find gives npos when there is no "-", so the whole tag is kept: "TK-TM" becomes "tk", "ru"
  // stays "ru", and an empty tag gives English.
  std::string lang(language_tag.substr(0, language_tag.find('-')));
  for (char& c : lang)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  Labels l;
  // Each branch sets all thirteen captions, so no English caption is mixed into a Russian or
  // Turkmen print.
  if (lang == "ru") {
    l.receipt = "Чек";
    l.date = "Дата";
    l.customer = "Покупатель";
    l.cashier = "Кассир";
    l.subtotal = "Подытог";
    l.discount = "Скидка";
    l.total = "ИТОГО";
    l.change = "Сдача";
    l.debt_added = "В долг";
    l.balance = "Остаток долга";
    l.powered_by = "Работает на Quobanta";
    l.test_title = "ТЕСТ ПЕЧАТИ";
    l.test_body = "Принтер и денежный ящик работают.";
  } else if (lang == "tk") {
    l.receipt = "Çek";
    l.date = "Sene";
    l.customer = "Müşderi";
    l.cashier = "Kassir";
    l.subtotal = "Ara jemi";
    l.discount = "Arzanladyş";
    l.total = "JEMI";
    l.change = "Gaýtargy";
    l.debt_added = "Karzyna";
    l.balance = "Bergi galyndysy";
    l.powered_by = "Quobanta bilen";
    l.test_title = "PRINTER SYNAGY";
    l.test_body = "Printer we pul gutusy işleýär.";
  }
  return l;
}

}  // namespace qb::escpos
