/*
 * Asks isatty about the descriptor behind stdout, so a file or a pipe gives false.
 */
#include <unistd.h>

#include "ui/console_echo.h"

bool StdoutIsTerminal() { return isatty(fileno(stdout)) != 0; }
