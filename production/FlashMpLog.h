// The run's log folder as one file: every file of the folder packed into
// "CompressSrcFile.bin" (records of {u64 length, 128-byte relative path,
// bytes}), then deflated into a zip with the single entry
// "CompressSrcFile.bin". The writer of that zip into a failed drive's flash
// belongs to the same object and comes with the flash transfer.
#pragma once

#include <cstddef>
#include <string>

#include "platform/wintypes.h"

class CLogManage;

namespace packrec {
constexpr std::size_t LENGTH = 0;    // u64 little-endian file length
constexpr std::size_t PATH = 8;      // relative path, zero-filled
constexpr std::size_t PATH_LEN = 128;
constexpr std::size_t DATA = 136;
}  // namespace packrec

constexpr const char* kPackedFileName = "CompressSrcFile.bin";
constexpr const char* kZipFileName = "CompressDesFile.bin";

class CFlashMpLog {
public:
    // Packs folder into folder\CompressSrcFile.bin and zips that into
    // zipPath. False when packing or zipping fails: a log the drive or the
    // report is to carry must not be missing silently.
    static bool CompressSrcFiles(const std::string& folder, const std::string& zipPath, CLogManage* log = nullptr);
    // Every file below folder, sorted by relative path, one record each. A
    // file whose relative path does not fit the 128-byte field is skipped
    // (and named in log when given). False for a missing folder or a failed
    // read or write; an empty folder gives true and no packed file.
    static bool PackFolderFiles(const std::string& folder, const std::string& packedPath, CLogManage* log = nullptr);
    // One deflated entry named after the file; false (and no zip left) when
    // the zip cannot be written completely.
    static bool ZipFile(const std::string& filePath, const std::string& zipPath);
};
