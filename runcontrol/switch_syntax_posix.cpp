/*
 * Looks for a second slash from index 1, past the leading one.
 */
#include "runcontrol/switch_syntax.h"

bool SlashSwitchOnThisSystem(std::string_view first) { return first.find('/', 1) == std::string_view::npos; }
