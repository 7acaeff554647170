// The manual pages name every option the programs know, and read cleanly
// on a UTF-8 terminal and in the C locale alike.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "support/temp_dir.h"
#include "tools/collector-sim/sim_options.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// "--name" options of a usage text.
std::set<std::string> Options(const std::string& text) {
  std::set<std::string> options;
  const std::regex option(R"((?:^|\s)(--[a-z][a-z-]*))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
    options.insert((*it)[1]);
  return options;
}

// roff writes "-" as "\-".
std::string Plain(std::string roff) {
  for (std::size_t at; (at = roff.find("\\-")) != std::string::npos;) roff.erase(at, 1);
  return roff;
}

TEST(ManPages, CollectorSimPageNamesEveryOption) {
  const std::string page = Plain(ReadFile(VENDRIX_MAN_DIR "/collector-sim.1"));
  ASSERT_FALSE(page.empty());
  const std::set<std::string> options = Options(SimUsage());
  EXPECT_GT(options.size(), 20u);
  for (const std::string& option : options) EXPECT_NE(page.find(option), std::string::npos) << option;
}

// What man does with a page: groff, after preconv, for a UTF-8 terminal
// (-Tutf8) or for the C locale (-Tascii), here with every warning on.
struct Rendered {
  int status;
  std::string page;
  std::string warnings;
};
Rendered Render(const std::string& page, const std::string& device) {
  TempDir dir;
  const std::string out = dir.File("out"), err = dir.File("err");
  // -P-cbou: plain text, no bold or underline to read through.
  const std::string command = "groff -k -K utf8 -man -ww -P-cbou -T" + device + " '" + VENDRIX_MAN_DIR "/" + page + "' >'" +
                              out + "' 2>'" + err + "'";
  const int status = std::system(command.c_str());
  return {status, ReadFile(out), ReadFile(err)};
}

TEST(ManPages, RenderWithoutWarningsAndKeepPolishKeyNamesReadable) {
  struct Case {
    const char* device;
    const char* send;
    const char* speed;
    const char* path;
  } const cases[] = {
      {"utf8", "Wyślij", "Prędkość", "Ścieżka_UPLOAD"},
      {"ascii", "Wyslij", "Predkosc", "Sciezka_UPLOAD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    for (const char* page : {"vendrix.1", "collector-sim.1"}) {
      const Rendered r = Render(page, c.device);
      EXPECT_EQ(r.status, 0) << page << ": is groff installed?";
      EXPECT_EQ(r.warnings, "") << page;
    }
    const std::string plain = Render("vendrix.1", c.device).page;
    for (const char* word : {c.send, c.speed, c.path}) EXPECT_NE(plain.find(word), std::string::npos) << word;
  }
}

}  // namespace
