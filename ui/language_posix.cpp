/*
 * Passes the three locale variables to LanguageOfLocale in their order of precedence.
 */
#include <cstdlib>

#include "ui/language.h"

Language UserLanguage() {
  return LanguageOfLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}
