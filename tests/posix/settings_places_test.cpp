// Where an installed program finds its settings: beside the program, then
// the user's configuration directory, then /etc/vendrix.
#include "runcontrol/settings_places.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "polish/cp1250.h"
#include "runcontrol/inifile.h"
#include "runcontrol/setting_keys.h"
#include "runcontrol/settings.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The three flags say which places hold a settings file in this case; the expected label is turned
// into a full path inside the loop, because the temporary directory is not known until then.
struct ChainCase {
  const char* name;
  bool beside, user, system;
  const char* expected;  // "beside", "user", "system" or "" (none)
};

TEST(FindSettingsFile, FirstFileOfTheChainWins) {
  const ChainCase cases[] = {
      {"all three", true, true, true, "beside"},
      {"user and system", false, true, true, "user"},
      {"system only", false, false, true, "system"},
      {"beside and system", true, false, true, "beside"},
      {"none", false, false, false, ""},
  };
  for (const ChainCase& c : cases) {
    // A directory of its own for each case, so that a file written for one case cannot satisfy the
    // lookup of the next.
    TempDir dir;
    const std::string program = dir.File("bin");
    const SettingsPlaces places{dir.File("config"), dir.File("etc")};
    fs::create_directories(program);
    // The lookup adds "vendrix" below the user's configuration directory but uses the system
    // directory as given, so the subdirectory is made only here.
    fs::create_directories(places.userConfigDir + "/vendrix");
    fs::create_directories(places.systemDir);
    // Listed in order of precedence: the array gives the expected winner and also the exact order
    // of the candidates compared below.
    const std::string paths[] = {program + "/maltor.ini", places.userConfigDir + "/vendrix/maltor.ini",
                                 places.systemDir + "/maltor.ini"};
    // An empty file is enough to win, since the lookup goes by the file being there and not by
    // what it holds.
    if (c.beside) dir.Write("bin/maltor.ini", "");
    if (c.user) dir.Write("config/vendrix/maltor.ini", "");
    if (c.system) dir.Write("etc/maltor.ini", "");

    const SettingsLookup lookup = FindSettingsFile(program, places);
    const std::string expected = std::string(c.expected) == "beside" ? paths[0]
                                 : std::string(c.expected) == "user" ? paths[1]
                                 : std::string(c.expected) == "system" ? paths[2]
                                                                       : "";
    EXPECT_EQ(lookup.file, expected) << c.name;
    // The candidates name all three places even when the first one already has the file, so the
    // list does not depend on which files exist.
    EXPECT_EQ(lookup.candidates, (std::vector<std::string>(std::begin(paths), std::end(paths)))) << c.name;
  }
}

TEST(FindSettingsFile, ADirectoryIsNoSettingsFile) {
  TempDir dir;
  // A directory bearing the settings file's name must not end the search: the lookup has to pass
  // over it and reach the file in etc.
  fs::create_directories(dir.path() / "bin" / "maltor.ini");
  fs::create_directories(dir.path() / "etc");
  dir.Write("etc/maltor.ini", "[Hardware]\n");
  const SettingsLookup lookup = FindSettingsFile(dir.File("bin"), {"", dir.File("etc")});
  EXPECT_EQ(lookup.file, dir.File("etc") + "/maltor.ini");
  // Without a user directory there is nothing to look at there.
  EXPECT_EQ(lookup.candidates.size(), 2u);
}

TEST(FindSettingsFile, ProgramWithoutDirectoryLooksInTheRoot) {
  // An empty program directory still gives a candidate, "" + "/maltor.ini", while the empty user
  // and system directories give none, so exactly one path is left.
  EXPECT_EQ(FindSettingsFile("", {"", ""}).candidates, std::vector<std::string>{"/maltor.ini"});
}

// The environment variables of one case, put back afterwards.
class Environment {
 public:
  // An argument of nullopt unsets the variable for the case, which differs from setting it to an
  // empty string.
  Environment(std::optional<std::string> xdg, std::optional<std::string> home) {
    Save("XDG_CONFIG_HOME", xdg);
    Save("HOME", home);
  }
  ~Environment() {
    for (const auto& [name, value] : saved_) Set(name.c_str(), value);
  }

 private:
  // Copies the value, because the pointer from getenv may not survive a later setenv or unsetenv
  // of the same name. nullopt stands for a variable that is not set.
  static std::optional<std::string> Get(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  static void Set(const char* name, const std::optional<std::string>& value) {
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  void Save(const char* name, const std::optional<std::string>& value) {
    // The old value has to be read before the new one is set, or the destructor would put the
    // test's value back.
    saved_.emplace_back(name, Get(name));
    Set(name, value);
  }
  // Names with their earlier values; nullopt marks a variable that was unset and is to be unset
  // again.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(SettingsPlacesOfThisProcess, UserDirectoryFromTheEnvironment) {
  struct Case {
    std::optional<std::string> xdg, home;
    std::string expected;
  };
  // An empty XDG_CONFIG_HOME counts as unset, and an empty HOME as no home at all: the result is
  // then "" and not "/.config".
  const Case cases[] = {
      {"/srv/conf", "/home/ola", "/srv/conf"},
      {std::nullopt, "/home/ola", "/home/ola/.config"},
      {"", "/home/ola", "/home/ola/.config"},
      {"conf", "/home/ola", "/home/ola/.config"},  // a relative one is ignored
      {std::nullopt, std::nullopt, ""},
      {std::nullopt, "", ""},
      // The program's texts are Windows-1250; the system's are UTF-8.
      {"/home/\xC5\x82ucja/.cfg", std::nullopt, "/home/łucja/.cfg"_w1250},
  };
  for (const Case& c : cases) {
    // Must be a named object: it keeps the variables in force until the end of the loop body,
    // where a temporary would restore them before the places are read.
    const Environment env(c.xdg, c.home);
    const SettingsPlaces places = SettingsPlacesOfThisProcess();
    EXPECT_EQ(places.userConfigDir, c.expected) << c.xdg.value_or("(unset)") << " " << c.home.value_or("(unset)");
    EXPECT_EQ(places.systemDir, "/etc/vendrix");
  }
}

// Runs LoadSettings against a private tree of three directories. RunSettings and the settings
// places are shared by the whole process, so both are set up before each test and put back after
// it.
class LoadInstalledSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes before ProgramDir is assigned, so that the directory is set on top of fresh
    // settings.
    ResetRunSettings();
    fs::create_directories(dir_.path() / "usr" / "bin");
    fs::create_directories(dir_.path() / "home" / "vendrix");
    fs::create_directories(dir_.path() / "etc");
    RunSettings.ProgramDir = dir_.File("usr/bin");
    SetSettingsPlaces(SettingsPlaces{dir_.File("home"), dir_.File("etc")});
  }
  void TearDown() override {
    ResetRunSettings();
    SetSettingsPlaces(std::nullopt);
  }
  TempDir dir_;
};

TEST_F(LoadInstalledSettingsTest, ReadsTheFileTheChainFinds) {
  dir_.Write("etc/maltor.ini", "[Hardware]\nNumer_portu=3\nCOM3=/dev/ttyUSB0\n");
  LoadSettings();
  EXPECT_EQ(RunSettings.PortNumber, 3);
  EXPECT_EQ(RunSettings.ComDevices.at(3), "/dev/ttyUSB0");

  // The user's own file hides the system's entirely: no key is merged.
  dir_.Write("home/vendrix/maltor.ini", "[Hardware]\nPrędkość=9600\n"_w1250);
  // Loaded again without a reset in between: port 3 and COM3 from the first load must be gone,
  // which shows that a load starts from the defaults and not from the values already there.
  LoadSettings();
  EXPECT_EQ(RunSettings.BaudRate, 9600);
  EXPECT_EQ(RunSettings.PortNumber, 1);
  EXPECT_TRUE(RunSettings.ComDevices.empty());

  dir_.Write("usr/bin/maltor.ini", "[Hardware]\nNumer_portu=7\n");
  LoadSettings();
  EXPECT_EQ(RunSettings.PortNumber, 7);
  // The 9600 of the user's file gives way to the default 115200, as the file beside the program
  // does not name the speed.
  EXPECT_EQ(RunSettings.BaudRate, 115200);
  EXPECT_EQ(FindSettingsFileOfThisRun().file, dir_.File("usr/bin") + "/maltor.ini");
}

}  // namespace

namespace {

// Flattens the settings into one string so that two states compare at once and a mismatch prints
// them whole. A setting left out here could differ without the test noticing.
std::string Fields(const TRunSettings& s) {
  std::string text = std::to_string(s.PortNumber) + "|" + std::to_string(s.BaudRate) + "|" + s.SpeedCode +
                     "|" + std::to_string(s.MetrologicMode) + "|" + std::to_string(s.IniPriority) + "|" +
                     s.UploadDir + "|" + s.DownloadDir + "|" + s.UploadFile + "|" + s.DownloadFile + "|" +
                     s.DownloadProgram + "|" + s.Prefix + "|" + s.Suffix + "|" +
                     std::to_string(s.FirstFieldOnly) + "|" + s.LogFile + "|" + s.Separator + "|" +
                     std::to_string(s.Nadpisywanie) + "|" + s.UploadProgram + "|" +
                     std::to_string(static_cast<int>(s.FileEncoding));
  for (const auto& [n, device] : s.ComDevices) text += "|COM" + std::to_string(n) + "=" + device;
  return text;
}

// The sample settings, and their UTF-8 form in /etc/vendrix, name every key
// and change nothing: installing them must not change what the program does.
TEST(ShippedSettings, NameEveryKeyAtItsDefault) {
  for (const char* shipped : {VENDRIX_SAMPLE_SETTINGS, VENDRIX_PACKAGED_SETTINGS}) {
    const TIniFile ini(shipped);
    // Only the presence of each key is checked here; its value is covered by the comparison
    // further down.
    for (const SettingKeyInfo& key : kSettingKeys)
      EXPECT_TRUE(ini.Find(key.section, key.name).has_value()) << shipped << ": " << key.section << " " << key.name;

    TempDir dir;
    fs::copy_file(shipped, dir.File("maltor.ini"));
    // With both other places empty, the program's directory is the only candidate, so settings
    // installed on the machine cannot leak into either load.
    SetSettingsPlaces(SettingsPlaces{"", ""});
    ResetRunSettings();
    RunSettings.ProgramDir = dir.path().string();
    LoadSettings();
    const std::string read = Fields(RunSettings);
    // The second load finds no file and so yields the plain defaults. Equal strings then mean that
    // each value in the shipped file is the default; the reset between the loads keeps the first
    // from colouring the second.
    fs::remove(dir.File("maltor.ini"));
    ResetRunSettings();
    RunSettings.ProgramDir = dir.path().string();
    LoadSettings();
    EXPECT_EQ(read, Fields(RunSettings)) << shipped;
    ResetRunSettings();
    SetSettingsPlaces(std::nullopt);
  }
}

}  // namespace
