// Flash configurations lent out again while their files stay as they were.
//
// A drive reader builds the configuration of its drive's part for every read,
// and building one parses four configuration files and lays out the part's
// word-line tables: the same work, giving the same object, as long as the
// files do not change. A lent configuration goes back to a process-wide shelf
// when its holder lets it go, and the next holder of the same part and paths
// gets it back in the state a fresh build would have: its record, command
// queue, type fields and looked-up paths as built, the settings file opened
// again. It is lent again only while every file the build read shows the
// same version: the UI settings and the active parameter file they name, the
// flash type, parameter and command-queue files by their stamp-checked
// version (plat::ProfileVersion), the word-line map file by its stamp
// (platform/filestamp.h); otherwise a new one is built. A configuration built
// without all four of its files in place (the default places searched), or
// from a word-line map too fresh for its stamp to tell a change, is never
// shelved.
//
// A lent object still belongs to one thread at a time, as every
// CBaseFlashConf does; the shelf only hands it from one holder to the next.
#pragma once

#include <memory>
#include <string>

#include "flashconf/BaseFlashConf.h"

namespace flashconf {

struct FlashConfTicket;  // what a shelvable configuration was built from

// Puts a lent configuration back on the shelf (or frees one that may not go).
struct FlashConfReturn {
    std::shared_ptr<const FlashConfTicket> ticket;  // null: never shelved
    void operator()(CBaseFlashConf* conf) const;
};
using FlashConfLease = std::unique_ptr<CBaseFlashConf, FlashConfReturn>;

// The configuration CBaseFlashConf(flashId, typePath, iniPath, cqPath,
// wlPath) would build now.
FlashConfLease LendFlashConf(const std::string& flashId, const std::string& typePath, const std::string& iniPath,
                             const std::string& cqPath, const std::string& wlPath);

// The same for a flash ID with the flash selection the settings name, its
// files placed by GetFlashCfgPaths (flashconf/FlashSelect.h).
FlashConfLease LendSelectedFlashConf(const std::string& flashId);

// Builds made by LendFlashConf since the process began (tests and benchmarks).
unsigned long FlashConfBuilds();
// Frees every shelved configuration.
void ClearFlashConfShelf();

}  // namespace flashconf
