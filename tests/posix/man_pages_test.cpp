// The manual pages name every option the programs know.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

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

}  // namespace
