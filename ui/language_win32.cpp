/*
 * Compares the primary language only, so the regional variant does not matter.
 */
#include "platform/windows_api.h"
#include "ui/language.h"

Language UserLanguage() {
  return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_POLISH ? Language::Polish : Language::English;
}
