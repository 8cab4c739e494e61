// The temporary text copies of the station's configuration files. At start
// the operator program writes a text copy of every file of its configuration
// list into the temporary tool folder (platform/tempdir.h: private to the
// user, checked before use); every deliverable reads and writes the copies
// while it runs (common/PublicFun.h gives the mapping); at exit the copies
// are packed back into their .dat files and the folder is removed.
//
// A plain NAME.ini beside a listed NAME.dat wins over the .dat: it replaces
// the copy at start and receives the copy at exit.
//
// Only copies the start made (recorded in the folder's manifest) and the two
// integrity lists (ui/config/CfgCheck.h) are packed back: any other file that
// appears in the folder is logged and left out. A file that did not unpack
// gets no copy and is never written back. A folder left by a run that ended
// without packing back is packed back at the next start before anything else.
//
// Threads: both ends run on the program's main thread, the start before any
// deliverable is loaded, the exit after all have finished with the copies.
#pragma once

#include <string>
#include <vector>

// The temporary tool folder (host form); empty, with a log line, when no safe
// folder is available.
std::string GetTempCfgRoot();

// The configuration files of the station, in the order they are unpacked:
// the packed files PathCfg.ini names (flash, flash-ID map, OBB, boot, bad
// column, MCU, word-line maps), the packed files of \public\Conf and
// \public\Conf\ssd, the private configurations, the coder files, the scan
// scripts and FASet. A file may appear twice.
void CollectCfgFileList(std::vector<std::string>& list);

// Writes the text copy of every entry; a packed one is unpacked, any other
// copied as it is. The copies made are added to made. False when an entry
// has no copy path or the copy's folder cannot be made; an entry that is
// missing or does not unpack is skipped (logged). The copies are not waited
// for on the disk: they are synced (plat::SyncFiles) before they are recorded.
bool UnpackCfgFileList(const std::vector<std::string>& list, std::vector<std::string>& made);

// Packs every copy back into its .dat (a copy that is itself a packed block
// is copied as it is); a .dat that already holds its copy is left untouched
// (PackedCfgFileHolds). False when a copy has no .dat or a pack failed; the
// other copies are still packed.
bool PackCfgFileList(const std::vector<std::string>& copies);

// Copies each NAME.ini that lies beside a copy's NAME.dat over the copy.
void ApplyIniToTempCopies(const std::vector<std::string>& copies);
// At exit: each copy whose NAME.dat exists is written over the NAME.ini
// beside it. Where no NAME.dat exists the deliverables have read and written
// the NAME.ini itself all along, so the .ini is taken into the copy instead.
void WriteTempCopiesToIni(const std::vector<std::string>& copies);

// Start: recovers a leftover folder, empties the folder, unpacks the list,
// applies the .ini files beside and records the copies made. False when a
// step failed; the program does not start then.
bool UnpackCfgFilesToTemp();

// Exit: writes the copies to their .ini files, packs them back and removes
// the folder. False when the folder cannot be listed, a copy was not packed
// back (the folder stays, for the next start to recover) or the folder
// cannot be removed.
bool PackTempCfgFiles();

// The same at the program's end, whose outcome is fixed by then: the folder
// is renamed out of the way at once ("<folder>.gone.<process id>") and
// removed by a process of its own after this one has ended; a start removes
// any such folder that was left.
bool PackTempCfgFilesAtExit();
