// The program's version information: the one string table (language 0415,
// code page 04E2) that the Windows resource (ui/vendrix.rc) carries and that
// other systems compile in. The resource compiler reads the macros only.
#pragma once

#define VENDRIX_FILEVERSION_NUMBERS 2, 0, 0, 63
#define VENDRIX_COMPANY_NAME "vendrix developers"
#define VENDRIX_FILE_DESCRIPTION "Vendrix   Win + console"
#define VENDRIX_FILE_VERSION "2.0.0.63"
#define VENDRIX_INTERNAL_NAME ""
#define VENDRIX_LEGAL_COPYRIGHT "Copyright (C) vendrix developers"
#define VENDRIX_LEGAL_TRADEMARKS ""
#define VENDRIX_ORIGINAL_FILENAME "Vendrix.exe"
#define VENDRIX_PRODUCT_NAME ""
#define VENDRIX_PRODUCT_VERSION "1.0.0.0"
#define VENDRIX_COMMENTS ""

#ifndef RC_INVOKED

struct VersionString {
  const char* name;
  const char* value;
};

inline constexpr VersionString kVersionStrings[] = {
    {"CompanyName", VENDRIX_COMPANY_NAME},
    {"FileDescription", VENDRIX_FILE_DESCRIPTION},
    {"FileVersion", VENDRIX_FILE_VERSION},
    {"InternalName", VENDRIX_INTERNAL_NAME},
    {"LegalCopyright", VENDRIX_LEGAL_COPYRIGHT},
    {"LegalTrademarks", VENDRIX_LEGAL_TRADEMARKS},
    {"OriginalFilename", VENDRIX_ORIGINAL_FILENAME},
    {"ProductName", VENDRIX_PRODUCT_NAME},
    {"ProductVersion", VENDRIX_PRODUCT_VERSION},
    {"Comments", VENDRIX_COMMENTS},
};

// The keys GetVersionField asks for, numbered 1 to 10. Lookups ignore ASCII
// case, as the Windows version calls do, so "LegalTradeMarks" finds
// "LegalTrademarks".
inline constexpr const char* kVersionKeys[] = {
    "CompanyName",    "FileDescription",  "FileVersion", "InternalName",   "LegalCopyright",
    "LegalTradeMarks", "OriginalFileName", "ProductName", "ProductVersion", "Comments",
};

// The characters after which the program file's name starts in its path
// (ui/version_posix.cpp, ui/version_win32.cpp).
extern const char* const kProgramPathSeparators;

#endif
