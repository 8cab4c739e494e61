// Lines one part of the process leaves for another across its deliverables
// (each holds its own copy of the static libraries, processwide.h): the
// simulated drive source, inside the drive watcher's library, tells the
// operator program's main job which drives of its set it left out.
#pragma once

#include <string>
#include <vector>

#include "platform/processwide.h"

namespace plat {

// Replaces the lines under the key.
PLAT_PROCESS_WIDE void SetProcessNote(const std::string& key, const std::vector<std::string>& lines);
// The lines under the key; false when none were ever set.
PLAT_PROCESS_WIDE bool ProcessNote(const std::string& key, std::vector<std::string>& lines);

}  // namespace plat
