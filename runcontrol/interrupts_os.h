// What each system's half of the interrupts does, and what it calls.
#pragma once

// The first interrupt asks the transfer to end; true when this was one
// already asked for.
bool NoteInterrupt();

// The system's interrupt handlers in (they call NoteInterrupt) or out again.
void InstallInterruptHandlers(bool install);
