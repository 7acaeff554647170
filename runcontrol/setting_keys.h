// The keys of the settings file, each once: its section, its name and its
// default, in the order the sample file lists them. Loading reads every key
// through this table, and a name in the file that is none of these but near
// one is hinted at from it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "polish/cp1250.h"

enum class SettingKey {
  PortNumber,
  Speed,
  Metrologic,
  IniPriority,
  UploadDir,
  DownloadDir,
  UploadFile,
  DownloadFile,
  DownloadProgram,
  UploadProgram,
  Prefix,
  Suffix,
  FirstFieldOnly,
  Log,
  Separator,
  Overwrite,
  Encoding,
  WindowAfterError,
};

struct SettingKeyInfo {
  SettingKey key;
  std::string_view section;
  std::string_view name;          // Windows-1250
  std::string_view defaultValue;  // as the file would hold it: a number key's is a number
};

inline constexpr std::string_view kHardwareSection = "Hardware";
inline constexpr std::string_view kSoftwareSection = "Software";

inline constexpr SettingKeyInfo kSettingKeys[] = {
    {SettingKey::PortNumber, kHardwareSection, "Numer_portu", "1"},
    {SettingKey::Speed, kHardwareSection, "Prędkość"_w1250v, "115200"},
    {SettingKey::Metrologic, kHardwareSection, "Metrologic", "0"},
    {SettingKey::IniPriority, kSoftwareSection, "Plik_INI_ważniejszy_od_parametrów"_w1250v, "0"},
    {SettingKey::UploadDir, kSoftwareSection, "Ścieżka_UPLOAD"_w1250v, ""},
    {SettingKey::DownloadDir, kSoftwareSection, "Ścieżka_DOWNLOAD"_w1250v, ""},
    {SettingKey::UploadFile, kSoftwareSection, "Plik_UPLOAD", "baza.txt"},
    {SettingKey::DownloadFile, kSoftwareSection, "Plik_DOWNLOAD", "dane.txt"},
    {SettingKey::DownloadProgram, kSoftwareSection, "DOWNLOAD_Program", "vendrix.exe"},
    {SettingKey::UploadProgram, kSoftwareSection, "UPLOAD_Program", "vendrix-send.exe"},
    {SettingKey::Prefix, kSoftwareSection, "Prefix", ""},
    {SettingKey::Suffix, kSoftwareSection, "Suffix", ""},
    {SettingKey::FirstFieldOnly, kSoftwareSection, "Tylko_Pierwsze_Pole", "0"},
    {SettingKey::Log, kSoftwareSection, "Log", ".\\log.txt"},
    {SettingKey::Separator, kSoftwareSection, "Separator", "44"},
    {SettingKey::Overwrite, kSoftwareSection, "Nadpisywanie", "1"},
    {SettingKey::Encoding, kSoftwareSection, "Kodowanie", "Windows-1250"},
    {SettingKey::WindowAfterError, kSoftwareSection, "Okno_po_bledzie", "1"},
};

// The table's row of a key.
constexpr const SettingKeyInfo& KeyInfo(SettingKey key) { return kSettingKeys[static_cast<std::size_t>(key)]; }

// The rows stand in the order of the keys, so KeyInfo is an index.
consteval bool RowsInKeyOrder() {
  for (std::size_t i = 0; i < std::size(kSettingKeys); ++i)
    if (kSettingKeys[i].key != static_cast<SettingKey>(i)) return false;
  return true;
}
static_assert(RowsInKeyOrder());

// [Hardware] "COM1" .. "COM99": the POSIX device of a port, a family of keys
// rather than one.
inline constexpr int kMostComKey = 99;
std::string ComKeyName(int port);
// "COM" in any case and one digit at least: a name of that family.
bool IsComKeyName(std::string_view key);
