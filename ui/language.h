// The language of the texts a user's own tools speak to them (--help,
// --ports); the status texts are Polish everywhere.
//
//   LanguageOfLocale   the POSIX rule, over LC_ALL, LC_MESSAGES and LANG
//   UserLanguage       this process's user: that rule on its environment on
//                      POSIX, the user's display language on Windows
#pragma once

enum class Language { English, Polish };

// The first of the three that is set and not empty names the locale of
// messages; Polish when it is "pl" or starts with "pl_", "pl." or "pl@".
Language LanguageOfLocale(const char* lcAll, const char* lcMessages, const char* lang);

Language UserLanguage();
