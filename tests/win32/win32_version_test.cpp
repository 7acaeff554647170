// The version resource as the system reads it from this test program, which
// carries the same resource as vendrix.exe.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runcontrol/unattended.h"
#include "ui/unit1.h"
#include "ui/version_win32.h"

#include "platform/windows_api.h"

namespace {

// Reads the version resource of a file through the Windows version API and checks it against the
// values the program's own helpers report. VersionBlock loads the raw block, and comes back empty
// when the size is zero or the read fails, so tests assert on it before querying. The other tests
// go through VersionFieldOf and CaptionFor instead.
std::vector<char> VersionBlock(const std::string& path) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
  std::vector<char> block(size);
  if (size == 0 || !GetFileVersionInfoA(path.c_str(), 0, size, block.data())) block.clear();
  return block;
}

TEST(Win32VersionTest, FixedPartAndTranslation) {
  std::vector<char> block = VersionBlock(ModuleFileName());
  ASSERT_FALSE(block.empty());
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &value, &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  // VerQueryValueA hands back a pointer into block, so block must outlive fixed and pair.
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  // Each DWORD packs two 16-bit parts, high word first: 0x00020000 and 0x0000003F together read
  // 2.0.0.63.
  EXPECT_EQ(fixed->dwFileVersionMS, (2u << 16) | 0u);
  EXPECT_EQ(fixed->dwFileVersionLS, (0u << 16) | 63u);
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);

  ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length));
  // Four bytes are exactly one pair of WORDs, language then code page; 0x04E2 is 1250.
  ASSERT_EQ(length, 4u);
  const auto* pair = static_cast<const WORD*>(value);
  EXPECT_EQ(pair[0], 0x0415);
  EXPECT_EQ(pair[1], 0x04E2);
}

TEST(Win32VersionTest, OnlyThePolishStringTable) {
  std::vector<char> block = VersionBlock(ModuleFileName());
  ASSERT_FALSE(block.empty());
  void* value = nullptr;
  UINT length = 0;
  // A string table is named by language and code page in hex, so the pair 0x0415, 0x04E2 would
  // spell 041504E2; this other name must find nothing.
  EXPECT_FALSE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904B0\\FileVersion", &value, &length));
}

TEST(Win32VersionTest, AFileWithoutVersionInformation) {
  char dir[MAX_PATH + 1] = {};
  ASSERT_NE(GetTempPathA(sizeof dir, dir), 0u);
  // GetTempPathA ends its result with a backslash, so none is added; the process id keeps
  // concurrent runs apart.
  const std::string plain = std::string(dir) + "vendrix-no-version-" +
                            std::to_string(GetCurrentProcessId()) + ".txt";
  std::FILE* f = std::fopen(plain.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("no resource here\r\n", f);
  std::fclose(f);
  EXPECT_EQ(VersionFieldOf(plain, 3), "Brak tej informacji...");
  // A file that does not exist gives the same text as one without a resource.
  EXPECT_EQ(VersionFieldOf(plain + ".missing", 1), "Brak tej informacji...");
  DeleteFileA(plain.c_str());
}

TEST(Win32VersionTest, CaptionOfThisProgramFile) {
  const std::string path = ModuleFileName();
  // Without a backslash, npos + 1 would wrap to 0 and name would silently be the whole path.
  ASSERT_NE(path.find('\\'), std::string::npos) << path;
  const std::string name = path.substr(path.find_last_of('\\') + 1);
  EXPECT_EQ(CaptionFor(path), UpperAscii(name) + " v2.0.0.63");
}

}  // namespace
