// Where the records that arrived go when the system's session ends during a
// receive in the window: no dialog can be shown then, so they are saved
// without one, to a new file beside the run's log whose name says when.
//
//   SessionEndFile  that file's path (native), one no file has yet
#pragma once

#include <ctime>
#include <string>

// "odebrane_YYYY-MM-DD_HH-MM-SS.txt" (local time) in the log's directory, or
// in the current one when the log is a device or a pipe; "_2", "_3"... added
// when a file of that name is there already.
std::string SessionEndFile(const std::string& logPath, std::time_t when);
