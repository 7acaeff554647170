/*
 * Asks the C runtime about stdout's descriptor; _isatty is true for character devices, not for
 * files or pipes.
 */
#include <io.h>

#include "ui/console_echo.h"

bool StdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }
