// Where the platform layer and the libraries put a line that has no log file
// of its own (a message box nobody shows, a diagnostic of the platform).
// Until the program installs its own sink, lines go to stderr.
#pragma once

#include <functional>
#include <string_view>

#include "platform/processwide.h"

namespace plat {

// Receives one line, without a line end.
using LogSink = std::function<void(std::string_view line)>;

// Installs the sink of the process; an empty function restores stderr.
PLAT_PROCESS_WIDE void SetLogSink(LogSink sink);
PLAT_PROCESS_WIDE void WriteLogLine(std::string_view line);
// The same, but a text already written through here is not written again
// (a fault in a file that is read at every notice is told once).
void WriteLogLineOnce(std::string_view line);

}  // namespace plat
