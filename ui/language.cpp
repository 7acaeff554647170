#include "ui/language.h"

#include <cstdlib>
#include <string_view>

#ifdef _WIN32
#include "platform/windows_api.h"
#endif

Language LanguageOfLocale(const char* lcAll, const char* lcMessages, const char* lang) {
  for (const char* value : {lcAll, lcMessages, lang}) {
    if (value == nullptr || *value == '\0') continue;
    const std::string_view name = value;
    const bool polish = name.substr(0, 2) == "pl" && (name.size() == 2 || name[2] == '_' || name[2] == '.' ||
                                                      name[2] == '@');
    return polish ? Language::Polish : Language::English;
  }
  return Language::English;
}

Language UserLanguage() {
#ifdef _WIN32
  return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_POLISH ? Language::Polish : Language::English;
#else
  return LanguageOfLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
#endif
}
