// <windows.h> for the whole program, the one place it is included: lean, no
// min/max macros, and without the macro that would turn the link's own
// BuildCommDCB parser into BuildCommDCBA.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#undef BuildCommDCB
