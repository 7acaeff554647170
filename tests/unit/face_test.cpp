#include "ui/face.h"

#include <gtest/gtest.h>

TEST(FaceTest, TheWindowNeedsADisplayABuildWithItAndNoRequestForTheConsole) {
  struct Case {
    bool display;
    const char* headless;
    bool built;
    Face face;
  };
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
