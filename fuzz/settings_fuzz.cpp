// Any bytes as maltor.ini: LoadSettings reads them into RunSettings without
// fault, and what it keeps obeys the rules of the settings record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "polish/cp1250.h"
#include "runcontrol/inifile.h"
#include "runcontrol/setting_keys.h"
#include "runcontrol/setting_numbers.h"
#include "runcontrol/settings.h"
#include "runcontrol/speeds.h"

namespace {

// The explicit length 3 keeps the NUL in the set searched for: built from the bare literal, the
// view would end before it and only CR and LF would be found.
bool HasLineBreakOrNul(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

void CheckText(const std::string& field, const char* name) {
  FUZZ_CHECK(!HasLineBreakOrNul(field), std::string(name) + " = " + Printable(field));
}

// An integer key holds the file's number when it is one (and usable: a rate
// a serial port takes), else its default.
void CheckInteger(const TIniFile& ini, SettingKey key, std::int32_t got, bool isRate = false) {
  const SettingKeyInfo& info = KeyInfo(key);
  const std::int32_t def = StrToIntDef(info.defaultValue, 0);
  // Starts at the default, so a missing key keeps it. The result of TryStrToInt is not looked at:
  // the comparison counts on a text that is no number leaving expected as it was.
  std::int32_t expected = def;
  if (const auto value = ini.Find(info.section, info.name)) TryStrToInt(*value, expected);
  if (isRate && !IsSerialRate(expected)) expected = def;
  FUZZ_CHECK(got == expected, std::string(info.name) + ": " + std::to_string(got) + " instead of " +
                                  std::to_string(expected));
}

// A number written back as text reads as the same number.
void CheckNumberRoundTrip(std::string_view text) {
  std::int32_t value = 0;
  if (!TryStrToInt(text, value)) return;
  std::int32_t again = 0;
  FUZZ_CHECK(TryStrToInt(std::to_string(value), again) && again == value, Printable(text));
  // The fallback is picked to differ from the value: 8 when the text reads as 7, else 7. A
  // StrToIntDef that wrongly fell back could then not pass by luck.
  FUZZ_CHECK(StrToIntDef(text, value == 7 ? 8 : 7) == value, Printable(text));
}

}  // namespace

// The same bytes go two ways, through the file into LoadSettings and from memory into a TIniFile,
// and the settings kept are held against what the second one finds.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  WriteBytes(FuzzPath("maltor.ini"), bytes);

  // RunSettings is global and outlives a run, so it is reset first, or values from the previous
  // input would show up here. ProgramDir is set after the reset and before the load, to the
  // directory that holds the file just written.
  ResetRunSettings();
  RunSettings.ProgramDir = FuzzDir();
  const std::vector<std::string> notes = LoadSettings();
  const TRunSettings& s = RunSettings;
  const TIniFile ini = TIniFile::FromBytes(bytes);

  CheckInteger(ini, SettingKey::PortNumber, s.PortNumber);
  CheckInteger(ini, SettingKey::Speed, s.BaudRate, true);
  CheckInteger(ini, SettingKey::Metrologic, s.MetrologicMode);
  CheckInteger(ini, SettingKey::FirstFieldOnly, s.FirstFieldOnly);
  CheckInteger(ini, SettingKey::Overwrite, s.Nadpisywanie);

  FUZZ_CHECK(s.Separator.size() == 1 && s.Separator[0] != '\0', Printable(s.Separator));
  // Paired by index with the rates below: 9600 goes with "5", 115200 with "1". A rate outside the
  // table leaves code empty, and SpeedCode must then be empty too.
  const char* codes[] = {"5", "4", "3", "2", "1"};
  const std::int32_t rates[] = {9600, 19200, 38400, 57600, 115200};
  std::string code;
  for (int i = 0; i < 5; ++i)
    if (s.BaudRate == rates[i]) code = codes[i];
  FUZZ_CHECK(s.SpeedCode == code, std::to_string(s.BaudRate) + " -> " + Printable(s.SpeedCode));

  for (const auto& [port, device] : s.ComDevices) {
    FUZZ_CHECK(port >= 1 && port <= 99 && !device.empty(), std::to_string(port));
    // Checked one way only: a device kept must stand in the file under its own key, but a key in
    // the file that was not kept goes unnoticed.
    FUZZ_CHECK(ini.Find(kHardwareSection, ComKeyName(port)) == device, Printable(device));
    CheckText(device, "COMn");
  }
  CheckText(s.UploadDir, "UploadDir");
  CheckText(s.DownloadDir, "DownloadDir");
  CheckText(s.UploadFile, "UploadFile");
  CheckText(s.DownloadFile, "DownloadFile");
  CheckText(s.DownloadProgram, "DownloadProgram");
  CheckText(s.UploadProgram, "UploadProgram");
  CheckText(s.Prefix, "Prefix");
  CheckText(s.Suffix, "Suffix");
  CheckText(s.LogFile, "LogFile");

  // What the reading tells is status lines: each one "INFO: " line.
  for (const std::string& note : notes) {
    FUZZ_CHECK(note.rfind("INFO: ", 0) == 0, Printable(note));
    CheckText(note, "a note");
  }

  // Only the first line is tried as a number: "12\r\n5" gives "12". Without a line break the
  // search yields npos and substr takes the whole input.
  CheckNumberRoundTrip(bytes.substr(0, bytes.find_first_of("\r\n")));
  return 0;
}
