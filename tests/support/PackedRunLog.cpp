/*
 * Unpacks a zip's first entry in memory and splits packed bytes into path and data pairs. The
 * string ZipEntry returns can go straight to UnpackRecords.
 */
#include "tests/support/PackedRunLog.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include <cstring>

#include "deviceio/CdbFields.h"
#include "production/FlashMpLog.h"

namespace testsupport {

std::string ZipEntry(const std::string& zipPath, std::string& name) {
    unzFile z = unzOpen64(zipPath.c_str());
    if (z == nullptr) return std::string();
    std::string out;
    char entry[512] = {};
    unz_file_info64 info{};
    if (unzGoToFirstFile(z) == UNZ_OK &&
        unzGetCurrentFileInfo64(z, &info, entry, sizeof entry, nullptr, 0, nullptr, 0) == UNZ_OK &&
        unzOpenCurrentFile(z) == UNZ_OK) {
        // The name is set only once the entry is open, so on an earlier failure the caller's
        // string keeps its old value.
        name = entry;
        out.resize(static_cast<std::size_t>(info.uncompressed_size));
        if (!out.empty()) unzReadCurrentFile(z, out.data(), static_cast<unsigned>(out.size()));
        unzCloseCurrentFile(z);
    }
    unzClose(z);
    return out;
}

std::vector<std::pair<std::string, std::string>> UnpackRecords(const std::string& packed) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t pos = 0;
    while (pos + packrec::DATA <= packed.size()) {
        const auto* p = reinterpret_cast<const BYTE*>(packed.data() + pos);
        // The length is 64 bits in two little-endian halves, low first: 5 then 1 gives 4294967301.
        const ULONGLONG len = CdbFields::GetLe32(p) | (ULONGLONG{CdbFields::GetLe32(p + 4)} << 32);
        const char* path = packed.data() + pos + packrec::PATH;
        if (pos + packrec::DATA + len > packed.size()) break;
        // A path that fills its whole field may have no terminator, so the search stops at the
        // field's length.
        out.emplace_back(std::string(path, strnlen(path, packrec::PATH_LEN)),
                         packed.substr(pos + packrec::DATA, static_cast<std::size_t>(len)));
        pos += packrec::DATA + static_cast<std::size_t>(len);
    }
    // After a cut-off record pos still points at its start, so the comparison fails; empty input
    // passes with no records.
    EXPECT_EQ(pos, packed.size()) << "trailing bytes in the packed file";
    return out;
}

}  // namespace testsupport
