// The integer conversion of settings values, command-line numbers and the
// speed code.
#pragma once

#include <cstdint>
#include <string_view>

// An optional sign and decimal digits, or hexadecimal digits after "$",
// "0x" or "0X" (the sign comes first: "-$10" is -16). Leading blanks are
// skipped; an empty text, any other text (trailing blanks included), or a
// value outside -2147483648..2147483647 ("$FFFFFFFF" too) gives def.
std::int32_t StrToIntDef(std::string_view text, std::int32_t def);
// The same conversion; false (value untouched) where StrToIntDef gives def.
bool TryStrToInt(std::string_view text, std::int32_t& value);
