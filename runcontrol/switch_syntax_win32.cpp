/*
 * Answers true whatever the text, so a second slash changes nothing.
 */
#include "runcontrol/switch_syntax.h"

bool SlashSwitchOnThisSystem(std::string_view) { return true; }
