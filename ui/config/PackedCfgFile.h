// Packed configuration files: NAME.dat holding the text of NAME.ini as one
// QVOB block (common/CompressBlock.h), and the way back from a temporary
// text copy to the packed file it stands for.
//
// A packed file is held in memory whole; files over 256 MiB are refused.
#pragma once

#include <string>

#include "platform/wintypes.h"

constexpr ULONGLONG MAX_PACKED_CFG_FILE = 256ULL << 20;

// A path text folded for comparing as station paths compare: one separator,
// letters without regard to case.
std::string FoldedCfgPath(std::string path);

// Reads a whole file into bytes when it is no larger than limit. False, with
// bytes cleared, when the file cannot be read or is larger.
bool ReadCfgFileBytes(const std::string& path, std::string& bytes, ULONGLONG limit);

// True when the file exists and is one valid packed block (checksum included).
bool IsPackedCfgFile(const std::string& path);

// Packs the text of txtPath (up to its first NUL) into datPath, replacing it
// in one step (written beside, synced, renamed), its folder created first.
// False, datPath untouched, when the text cannot be read or packed.
bool PackCfgFile(const std::string& txtPath, const std::string& datPath);

// True when datPath already holds what packing the copy back would leave
// there: for a copy that is itself a packed block, the same bytes; for a text
// copy, a valid packed block whose plain bytes are exactly the copy's text (up
// to its first NUL). False when either file cannot be read, and for a .dat
// that is plain text (packing back turns it into a packed block).
bool PackedCfgFileHolds(const std::string& copyPath, const std::string& datPath);

// Writes the text that datPath holds into txtPath (folder created): a packed
// block is unpacked, any other file taken as text. False, with no text copy
// written, when datPath cannot be read or is a packed block that does not
// unpack (its magic present, its checksum or stream damaged): an empty copy
// would otherwise be packed back over the only good data there is. Unless
// durable, the copy is not waited for on the disk: the caller syncs it
// (plat::SyncFiles) before it relies on it.
bool UnpackCfgFile(const std::string& datPath, const std::string& txtPath, bool durable = true);

// The packed file that a temporary text copy stands for:
// <temp>\bin\<folder>\<EMAN>.txt gives <tool>\<folder>\NAME.dat. False, datPath
// untouched, when txtPath does not exist or lies outside the temporary tool
// folder's bin folder.
bool GetDatPathOfTempTxt(const std::string& txtPath, std::string& datPath);
