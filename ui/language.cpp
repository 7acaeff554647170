/*
 * Takes the language from the first non-empty locale name, even when a later one is Polish.
 */
#include "ui/language.h"

#include <string_view>

Language LanguageOfLocale(const char* lcAll, const char* lcMessages, const char* lang) {
  for (const char* value : {lcAll, lcMessages, lang}) {
    if (value == nullptr || *value == '\0') continue;
    const std::string_view name = value;
    // The character after "pl" is checked so that a longer code beginning with these letters is
    // not taken for Polish.
    const bool polish = name.substr(0, 2) == "pl" && (name.size() == 2 || name[2] == '_' || name[2] == '.' ||
                                                      name[2] == '@');
    return polish ? Language::Polish : Language::English;
  }
  return Language::English;
}
