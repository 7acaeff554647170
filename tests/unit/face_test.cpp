/*
 * Checks two start-up choices, window or console and Polish or English, each a function of its
 * arguments alone. The tests pass in what the environment would say, so they need neither a
 * display nor a certain locale.
 */
#include "ui/face_choice.h"

#include <gtest/gtest.h>

#include <string>

#include "ui/language.h"

TEST(FaceTest, TheWindowNeedsADisplayABuildWithItAndNoRequestForTheConsole) {
  struct Case {
    bool display;
    const char* headless;
    bool built;
    Face face;
  };
  // Of the texts tried, just "1" asks for the console; "0", "yes" and an empty one leave the
  // window.
  const Case cases[] = {
      {true, nullptr, true, Face::Window},   {true, "", true, Face::Window},
      {true, "0", true, Face::Window},       {true, "yes", true, Face::Window},
      {true, "1", true, Face::Console},      {false, nullptr, true, Face::Console},
      {true, nullptr, false, Face::Console}, {false, "1", false, Face::Console},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ChooseFace(c.display, c.headless, c.built), c.face)
        << c.display << " " << (c.headless ? c.headless : "(unset)") << " " << c.built;
}

TEST(LanguageTest, ThePosixLocaleOfMessagesDecides) {
  struct Case {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    Language language;
  };
  // The first variable that is set and not empty decides, in the order LC_ALL, LC_MESSAGES, LANG,
  // so "C" in LC_ALL outweighs a Polish LANG. The language code must match whole: "plt_XX" begins
  // with "pl" and is not Polish.
  const Case cases[] = {
      {nullptr, nullptr, "pl_PL.UTF-8", Language::Polish},
      {nullptr, nullptr, "pl", Language::Polish},
      {nullptr, nullptr, "pl_PL@euro", Language::Polish},
      {nullptr, "pl_PL.UTF-8", "en_US.UTF-8", Language::Polish},
      {"", "", "pl_PL.ISO-8859-2", Language::Polish},  // empty is unset
      {"C", nullptr, "pl_PL.UTF-8", Language::English},
      {nullptr, "en_GB.UTF-8", "pl_PL.UTF-8", Language::English},
      {nullptr, nullptr, "plt_XX", Language::English},
      {nullptr, nullptr, "C.UTF-8", Language::English},
      {nullptr, nullptr, nullptr, Language::English},
  };
  // Streaming a null char pointer is undefined, and the quotes tell an empty value from an unset
  // one.
  const auto shown = [](const char* v) { return v ? std::string("'") + v + "'" : std::string("(unset)"); };
  for (const Case& c : cases)
    EXPECT_EQ(LanguageOfLocale(c.lcAll, c.lcMessages, c.lang), c.language)
        << shown(c.lcAll) << " " << shown(c.lcMessages) << " " << shown(c.lang);
}
