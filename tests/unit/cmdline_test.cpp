/*
 * Checks how the program's parameters become run settings. The fixture fills the global
 * RunSettings with marker values, SetProcessParameters stores a parameter list for the process,
 * and ParseCommandLine reads that list and writes RunSettings, so the list must be set before the
 * parse and both are reset afterwards. Tables cover the two forms, switches and one
 * comma-separated parameter. SplitCommandLine and InfoRequestOf are tested on their arguments
 * alone.
 */
#include "runcontrol/cmdline.h"

#include "polish/cp1250.h"
#include "runcontrol/settings.h"

#include <gtest/gtest.h>

namespace {

// What the settings file left before the parser runs, so that "unchanged"
// can be told from a reset.
constexpr std::int32_t kIniPort = 7;
// Like port 7, a value no case expects, so a speed left over from the settings file cannot pass
// for one the parser set.
const char* const kIniSpeed = "X";
const char* const kIniFile = "before";
// Starts at 1, so a case expecting 0 shows that the parser cleared it.
constexpr std::int32_t kIniFirstFieldOnly = 1;

// One command line and the settings expected after it. The name becomes part of the test's name,
// so it must be unique within its suite and hold only letters, digits or underscores.
struct CmdCase {
  const char* name;
  std::vector<std::string> args;  // parameters 1..n
  std::int32_t port;
  std::string speed;
  std::string file;
  std::int32_t firstFieldOnly;
};

// GoogleTest finds this through the namespace of CmdCase, which it must share. Without it a
// failing case would be shown as a dump of the struct's bytes.
void PrintTo(const CmdCase& c, std::ostream* os) { *os << c.name; }

class ParseCommandLineTest : public ::testing::TestWithParam<CmdCase> {
 protected:
  void SetUp() override {
    ResetRunSettings();
    RunSettings.PortNumber = kIniPort;
    RunSettings.SpeedCode = kIniSpeed;
    RunSettings.CommandLineFile = kIniFile;
    RunSettings.FirstFieldOnly = kIniFirstFieldOnly;
    RunSettings.BaudRate = 4800;
  }
  // Settings and parameters belong to the process, not to the fixture, and would otherwise reach
  // whatever test runs next.
  void TearDown() override {
    ResetRunSettings();
    SetProcessParameters({});
  }
};

TEST_P(ParseCommandLineTest, Parses) {
  const CmdCase& c = GetParam();
  // Parameter 0 is the program's path, which the parser must pass over. The cases list only what
  // follows it.
  std::vector<std::string> params{"C:\\Program Files\\vendrix\\vendrix.exe"};
  params.insert(params.end(), c.args.begin(), c.args.end());
  SetProcessParameters(params);
  ParseCommandLine();
  EXPECT_EQ(RunSettings.PortNumber, c.port);
  EXPECT_EQ(RunSettings.SpeedCode, c.speed);
  EXPECT_EQ(RunSettings.CommandLineFile, c.file);
  EXPECT_EQ(RunSettings.FirstFieldOnly, c.firstFieldOnly);
  EXPECT_EQ(RunSettings.BaudRate, 4800);  // the command line never sets the rate
}

using V = std::vector<std::string>;
// Marks the rows where the flag stays as it was: the switch form leaves it alone, while the comma
// form sets it to 0 or 1.
constexpr std::int32_t kKeep = kIniFirstFieldOnly;

// A first parameter starting with / or - selects this form for the whole line. Port and speed fall
// back to 1 and "5", while file and flag stay unless given. After that the second letter alone
// decides: in "/P4 APLIK.TXT" the P makes the name a port switch, LIK.TXT is no number, and the
// port drops from 4 to 1. A speed that matches no row keeps the earlier one, so /B38400 then
// /B2400 stays "3". File names are upper-cased in ASCII letters only.
INSTANTIATE_TEST_SUITE_P(
    Switches, ParseCommandLineTest,
    ::testing::Values(
        CmdCase{"NoParameters", V{}, 1, "5", kIniFile, kKeep},
        CmdCase{"PortSpeedFile", V{"/P2", "/B19200", "dane.txt"}, 2, "4", "DANE.TXT", kKeep},
        CmdCase{"DashAndSmallLetters", V{"-p3"}, 3, "5", kIniFile, kKeep},
        CmdCase{"PortMissing", V{"/P"}, 1, "5", kIniFile, kKeep},
        CmdCase{"PortNotANumber", V{"/Pabc"}, 1, "5", kIniFile, kKeep},
        CmdCase{"PortZero", V{"/P0"}, 0, "5", kIniFile, kKeep},
        CmdCase{"PortHexAndNegative", V{"/P0x10", "/P-2"}, -2, "5", kIniFile, kKeep},
        CmdCase{"PortHex", V{"/P$1f"}, 31, "5", kIniFile, kKeep},
        CmdCase{"SpeedB1", V{"/B1"}, 1, "1", kIniFile, kKeep},
        CmdCase{"SpeedB115200", V{"/B115200"}, 1, "1", kIniFile, kKeep},
        CmdCase{"SpeedB38400", V{"/B38400"}, 1, "3", kIniFile, kKeep},
        CmdCase{"SpeedB3Alone", V{"/B3"}, 1, "3", kIniFile, kKeep},
        CmdCase{"SpeedB9600", V{"/b9600"}, 1, "5", kIniFile, kKeep},
        CmdCase{"SpeedNoRowKeepsEarlier", V{"/B38400", "/B2400"}, 1, "3", kIniFile, kKeep},
        CmdCase{"SpeedBAlone", V{"/B"}, 1, "5", kIniFile, kKeep},
        CmdCase{"LastSpeedWins", V{"/B9600", "/B57600"}, 1, "2", kIniFile, kKeep},
        CmdCase{"FileNamedLikeSpeed", V{"/P4", "ABC.TXT"}, 4, "5", kIniFile, kKeep},
        CmdCase{"FileNamedLikePort", V{"/P4", "APLIK.TXT"}, 1, "5", kIniFile, kKeep},
        CmdCase{"SwitchWithoutKnownLetter", V{"-Fdane.txt"}, 1, "5", "-FDANE.TXT", kKeep},
        CmdCase{"LoneSlash", V{"/"}, 1, "5", "/", kKeep},
        CmdCase{"LastFileWins", V{"/a.txt", "b.txt", "/P2"}, 2, "5", "B.TXT", kKeep},
        CmdCase{"PolishLettersNotUpperCased", V{"-", "żółw.txt"_w1250}, 1, "5",
                "żółW.TXT"_w1250, kKeep},
        CmdCase{"HighBytes", V{"/\xFF\xB9\x80"}, 1, "5", "/\xFF\xB9\x80", kKeep},
        CmdCase{"EmptyLaterParameter", V{"/P2", ""}, 2, "5", "", kKeep}),
    [](const auto& info) { return std::string(info.param.name); });

// Here the first parameter holds file, port, speed and flag between commas, and later parameters
// are ignored. Blanks go from inside the fields too: " Dane.TXT , 1 2 , 4 , TYLKO 1POLE " gives
// Dane.TXT, port 12, speed "4" and flag 1. An empty or non-numeric port gives 1. A speed field
// that is absent gives "5", but one present and empty gives "". The flag is 1 only for the exact
// word, and the file keeps its case.
INSTANTIATE_TEST_SUITE_P(
    Positional, ParseCommandLineTest,
    ::testing::Values(
        CmdCase{"AllFields", V{"dane.txt,2,3,TYLKO1POLE"}, 2, "3", "dane.txt", 1},
        CmdCase{"FlagIsCaseSensitive", V{"dane.txt,2,3,tylko1pole"}, 2, "3", "dane.txt", 0},
        CmdCase{"FileOnlyClearsFlag", V{"dane.txt"}, 1, "5", "dane.txt", 0},
        CmdCase{"EmptyPortField", V{"dane.txt,,2"}, 1, "2", "dane.txt", 0},
        CmdCase{"SpeedTakenAsText", V{"dane.txt,2,115200"}, 2, "115200", "dane.txt", 0},
        CmdCase{"EmptySpeedField", V{"dane.txt,2,"}, 2, "", "dane.txt", 0},
        CmdCase{"BlanksRemoved", V{"moje dane.txt,2"}, 2, "5", "mojedane.txt", 0},
        CmdCase{"BlanksInsideFields", V{" Dane.TXT , 1 2 , 4 , TYLKO 1POLE "}, 12, "4", "Dane.TXT", 1},
        CmdCase{"TabsAreNotBlanks", V{"a\t,2"}, 2, "5", "a\t", 0},
        CmdCase{"LaterParametersIgnored", V{"dane.txt,2", "/B9600"}, 2, "5", "dane.txt", 0},
        CmdCase{"TextAfterFourthCommaIgnored", V{"d,2,3,TYLKO1POLE,x,y"}, 2, "3", "d", 1},
        CmdCase{"FlagFollowedByText", V{"d,2,3,TYLKO1POLEX"}, 2, "3", "d", 0},
        CmdCase{"OnlyCommas", V{",,,"}, 1, "", "", 0},
        CmdCase{"ManyCommas", V{",,,,,,,"}, 1, "", "", 0},
        CmdCase{"EmptyParameter", V{""}, 1, "5", "", 0},
        CmdCase{"OnlyBlanks", V{"   "}, 1, "5", "", 0},
        CmdCase{"PortNotANumber", V{"d,x"}, 1, "5", "d", 0},
        CmdCase{"PolishFileKept", V{"Żółw.txt,3"_w1250}, 3, "5", "Żółw.txt"_w1250, 0},
        CmdCase{"HighBytes", V{"\xFF\x80,\xB9"}, 1, "5", "\xFF\x80", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// An absolute POSIX path begins with "/" like a switch; only a switch holds
// no second "/". Windows keeps the first character alone deciding.
INSTANTIATE_TEST_SUITE_P(
    AbsolutePaths, ParseCommandLineTest,
    ::testing::Values(
#ifdef _WIN32
        CmdCase{"SlashFirstIsASwitch", V{"/srv/wms/dane.txt,2"}, 1, "5", "/SRV/WMS/DANE.TXT,2", kKeep},
#else
        CmdCase{"PathWithPortAndSpeed", V{"/srv/wms/dane.txt,2,3"}, 2, "3", "/srv/wms/dane.txt", 0},
        CmdCase{"PathInTheRootsSubdirectory", V{"/tmp/d"}, 1, "5", "/tmp/d", 0},
        CmdCase{"DoubleSlashIsAPathToo", V{"//d,4"}, 4, "5", "//d", 0},
#endif
        CmdCase{"SwitchWithNoSecondSlash", V{"/P2", "/tmp/x"}, 2, "5", "/TMP/X", kKeep},
        CmdCase{"DashFirstIsASwitchWhateverFollows", V{"-P3", "a/b"}, 3, "5", "A/B", kKeep}),
    [](const auto& info) { return std::string(info.param.name); });

// A Windows command line as the program's parameters: blanks separate,
// double quotes group and go, a backslash is a byte like any other.
TEST(SplitCommandLine, SplitsAsTheParametersAreDefined) {
  const std::pair<std::string, V> cases[] = {
      {"vendrix.exe dane.txt,2", V{"vendrix.exe", "dane.txt,2"}},
      {"vendrix.exe \"C:\\DANE\\\" x", V{"vendrix.exe", "C:\\DANE\\", "x"}},
      {"\"C:\\Program Files\\vendrix.exe\" /P2 \"moje dane.txt\"",
       V{"C:\\Program Files\\vendrix.exe", "/P2", "moje dane.txt"}},
      {"v \"moje dane.txt,2\"", V{"v", "moje dane.txt,2"}},
      {"v a\"b c\"d e", V{"v", "ab cd", "e"}},         // quotes anywhere in a parameter
      {"v \\\"a b\\\"", V{"v", "\\a b\\"}},           // \" is no escaped quote
      {"v \"\" x", V{"v", "", "x"}},                       // an empty parameter
      {"v \"unclosed b", V{"v", "unclosed b"}},
      {"  v\t\ta   b  ", V{"v", "a", "b"}},
      {"v \xB9\x9C.txt", V{"v", "\xB9\x9C.txt"}},          // Windows-1250 bytes as they are
      {"", V{}},
      {"   ", V{}},
  };
  for (const auto& [line, params] : cases) EXPECT_EQ(SplitCommandLine(line), params) << line;
}

TEST(ProcessParameters, OnlyTheProgramPathIsNoParameter) {
  ResetRunSettings();
  RunSettings.CommandLineFile = "kept";
  RunSettings.FirstFieldOnly = 1;
  // An empty list and one with just the program's path must act alike: port and speed go to their
  // defaults, file and flag stay.
  for (const V& params : {V{}, V{"/usr/bin/vendrix"}}) {
    SetProcessParameters(params);
    // Set again in each round, as the parse before has already put the defaults there and a second
    // reset would not show.
    RunSettings.PortNumber = 9;
    RunSettings.SpeedCode = "1";
    ParseCommandLine();
    EXPECT_EQ(RunSettings.PortNumber, 1);
    EXPECT_EQ(RunSettings.SpeedCode, "5");
    EXPECT_EQ(RunSettings.CommandLineFile, "kept");
    EXPECT_EQ(RunSettings.FirstFieldOnly, 1);
  }
  SetProcessParameters({"/usr/bin/vendrix", "-P4"});
  // The stored list includes the program's path, so one switch makes two entries.
  EXPECT_EQ(ProcessParameters().size(), 2u);
  ParseCommandLine();
  EXPECT_EQ(RunSettings.PortNumber, 4);
  // This test has no fixture to clean up after it, so it clears the process-wide list and settings
  // itself.
  SetProcessParameters({});
  ResetRunSettings();
}

}  // namespace

// The request must be the one parameter after the program's path, spelled exactly. With anything
// beside it, or in another case, the line is left to the ordinary parser.
TEST(InfoRequestOf, OnlyASoleHelpOrVersionParameterAsksForIt) {
  struct Case {
    V params;
    InfoRequest request;
  };
  const Case cases[] = {
      {V{"vendrix", "--help"}, InfoRequest::Help},
      {V{"vendrix", "-h"}, InfoRequest::Help},
      {V{"vendrix", "-?"}, InfoRequest::Help},
      {V{"vendrix", "/?"}, InfoRequest::Help},
      {V{"vendrix", "--version"}, InfoRequest::Version},
      {V{"vendrix", "--ports"}, InfoRequest::Ports},
      {V{"vendrix", "--ports", "x"}, InfoRequest::None},
      {V{"vendrix"}, InfoRequest::None},
      {V{}, InfoRequest::None},
      {V{"vendrix", "-H"}, InfoRequest::None},
      {V{"vendrix", "/h"}, InfoRequest::None},
      {V{"vendrix", "--HELP"}, InfoRequest::None},
      {V{"vendrix", "-h", "dane.txt"}, InfoRequest::None},
      {V{"vendrix", "/P2", "/?"}, InfoRequest::None},
      {V{"vendrix", "dane.txt,2"}, InfoRequest::None},
  };
  for (const Case& c : cases) {
    // Text for a failing row, such as " [vendrix] [-h]". The brackets make an empty parameter or
    // one with blanks visible.
    std::string shown;
    for (const std::string& p : c.params) shown += " [" + p + "]";
    EXPECT_EQ(InfoRequestOf(c.params), c.request) << shown;
  }
}
