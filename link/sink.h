// StatusSink: where the link and the run report their texts.
// "%n" is a progress count, "ERR: ..." an error, anything else a log line.
#pragma once

#include <functional>
#include <string>

using StatusSink = std::function<void(const std::string&)>;
