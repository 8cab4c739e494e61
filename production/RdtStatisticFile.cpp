/*
 * Turns one drive's RDT counters and GUID into a CSV line and appends it to the shared statistics
 * table. SaveRdtStatistic holds one lock from counting the lines to writing, because the count is
 * itself the next line number: with the header and two drives in the file it is 3, which is the
 * third drive's number.
 */
#include "production/RdtStatisticFile.h"

#include <array>
#include <cstdio>
#include <mutex>

#include "common/FileOp/FileOp.h"
#include "common/PublicFun.h"
#include "platform/logsink.h"
#include "production/DriveGuid.h"
#include "production/MultiProduction.h"

namespace rdtstat {
// 序列号 in code page 936, then the column names.
const char HEADER[] =
    "\xd0\xf2\xc1\xd0\xba\xc5,GUID,Total BAD,original BAD,Erase BAD,Program BAD,Read BAD,Temperature,ScanTime,"
    "maxLoop,maxSlcLoop,maxTlcLoop\n";
}  // namespace rdtstat

// Writes the high half of a byte first, so 0xA5 becomes "a5". The caller must supply GUID_LEN
// readable bytes; there is no null check.
std::string GuidToHexText(const BYTE* guid32) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * guidrec::GUID_LEN);
    for (std::size_t i = 0; i < guidrec::GUID_LEN; ++i) {
        out.push_back(kDigits[guid32[i] >> 4]);
        out.push_back(kDigits[guid32[i] & 0x0F]);
    }
    return out;
}

std::string FormatRdtStatisticLine(int n, const std::string& guidText, const _STR_RDT_STATISTIC& s) {
    // The total wraps as the counters' own 32-bit sum would.
    const auto total = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.originalBad) +
                                                 static_cast<std::uint32_t>(s.eraseBad) +
                                                 static_cast<std::uint32_t>(s.programBad) +
                                                 static_cast<std::uint32_t>(s.readBad));
    // The first figure is the whole time in minutes and the bracket splits the same time again:
    // 3725 seconds print as 62min(01h:02m:05s).
    const DWORD t = s.scanSeconds;
    char buf[512];
    const int len = std::snprintf(buf, sizeof(buf), "%d,%s,%d,%d,%d,%d,%d,%d,%umin(%02uh:%02um:%02us),%d,%d,%d\r\n", n,
                                  guidText.c_str(), total, s.originalBad, s.eraseBad, s.programBad, s.readBad,
                                  s.temperature, t / 60, t / 3600, (t % 3600) / 60, t % 60, s.maxLoop, s.maxSlcLoop,
                                  s.maxTlcLoop);
    return std::string(buf, len > 0 ? static_cast<std::size_t>(len) : 0);
}

void SaveRdtStatistic(const _STR_RDT_STATISTIC* stat, _STR_DRIVE_GUID* guid) {
    if (stat == nullptr) return;
    const std::lock_guard<std::mutex> lock(CMultiProduction::statisticRdtBadBlkFileOp());
    // Starts zeroed, so a null guid, or a record still without a block after BuildGuidBlock, gives
    // a column of zeros instead of losing the line.
    std::array<BYTE, guidrec::BLOCK_LEN> block{};
    if (guid != nullptr) {
        if (!guid->pGuidBlock) BuildGuidBlock(guid);
        if (guid->pGuidBlock) std::copy_n(guid->pGuidBlock.get(), block.size(), block.begin());
    }
    const std::string guidText = GuidToHexText(block.data());
    const std::string path = PublicW32::GetModulePath() + rdtstat::FILE_PATH;
    const int lines = CountTextLines(path);
    bool written = false;
    if (lines > 0) {
        const std::string line = FormatRdtStatisticLine(lines, guidText, *stat);
        written = PublicW32::SaveBuffToFile(path.c_str(), line.data(), line.size(), false);
    } else if (PublicW32::CreateMultiDir(PublicW32::GetParentPath(path))) {
        const std::string text = rdtstat::HEADER + FormatRdtStatisticLine(1, guidText, *stat);
        written = PublicW32::SaveBuffToFile(path.c_str(), text.data(), text.size(), true);
    }
    // The file is informative only: a lost line is said in the station log, never a failed run.
    if (!written) plat::WriteLogLine("RDT statistic line not written to " + path);
}
