// The program's version information: the one string table (language 0415,
// code page 04E2) that the Windows resource carries and that other systems
// compile in.
#pragma once

struct VersionString {
  const char* name;
  const char* value;
};

inline constexpr VersionString kVersionStrings[] = {
    {"CompanyName", "vendrix developers"},
    {"FileDescription", "Vendrix   Win + console"},
    {"FileVersion", "2.0.0.63"},
    {"InternalName", ""},
    {"LegalCopyright", "Copyright (C) vendrix developers"},
    {"LegalTrademarks", ""},
    {"OriginalFilename", "Vendrix.exe"},
    {"ProductName", ""},
    {"ProductVersion", "1.0.0.0"},
    {"Comments", ""},
};

// The keys GetVersionField asks for, numbered 1 to 10. Lookups ignore ASCII
// case, as the Windows version calls do, so "LegalTradeMarks" finds
// "LegalTrademarks".
inline constexpr const char* kVersionKeys[] = {
    "CompanyName",    "FileDescription",  "FileVersion", "InternalName",   "LegalCopyright",
    "LegalTradeMarks", "OriginalFileName", "ProductName", "ProductVersion", "Comments",
};
