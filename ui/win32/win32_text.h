// Windows-1250 texts at the edge of the wide Win32 calls: the program's
// texts shown as UTF-16, so the Polish letters show right whatever the
// system's code page, and what the operator types turned back into bytes.
#pragma once

#include <string>
#include <string_view>

std::wstring WideFromCp1250(std::string_view bytes);

// '?' for a character that has no Windows-1250 form (a surrogate pair is
// one such character).
std::string Cp1250FromWide(std::wstring_view text);
