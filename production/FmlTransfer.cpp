/*
 * Stores a list of log chunks in the drive's flash and proves each page by reading it back.
 * PrepareFmlWrite has to succeed before WriteFmlToFlash, which hands the target and the chunks to
 * a Walk. The walk looks for usable blocks, has the request builders describe each erase and page
 * transfer, and moves on in the chunk list only after a whole block has compared equal.
 */
#include "production/FmlTransfer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "codemanage/CodeManage.h"
#include "common/Checksum.h"
#include "common/LogManage.h"
#include "deviceio/BasicCMD.h"
#include "deviceio/CdbFields.h"
#include "deviceio/TarqScrambler.h"
#include "drivemodel/ChCeLunNo.h"
#include "flashconf/BaseFlashConf.h"
#include "scan/TableEnvir.h"

namespace {

constexpr DWORD kHashSeed = 0x004C4D46;  // "FML" and 0
constexpr const char* kTag = "!CFlashMpLog::WriteFmlToFlash";

bool ChannelOn(const _STR_CHANNEL_MODEL& m, BYTE ch) { return ch < 8 && m.abyChannel[ch] != CHCE_MODEL_ABSENT; }
bool CeOn(const _STR_CE_MODEL& m, BYTE ch, BYTE ce) { return ch < 8 && ce < 16 && m.abyCe[ch][ce] != CHCE_MODEL_ABSENT; }

// The ordinal counts the enabled channels below ch: with channels 0, 2 and 3 on, channel 3 gets 2.
// A channel that is off gets 0xFF.
BYTE ChannelOrdinal(const _STR_CHANNEL_MODEL& m, BYTE ch) {
    if (!ChannelOn(m, ch)) return 0xFF;
    BYTE n = 0;
    for (BYTE c = 0; c < ch; ++c) n += ChannelOn(m, c) ? 1 : 0;
    return n;
}

// Keeps references to the target and the chunks, so both must outlive the walk.
class Walk {
  public:
    Walk(const FmlTarget& t, const std::vector<std::vector<BYTE>>& chunks) : t_(t), chunks_(chunks) {}

    bool Run(std::vector<FmlPlacement>* placed) {
        const FmlFlash& f = t_.flash;
        // With 0 pages per block every block would take 0 chunks and the walk would never get
        // ahead; with 0 blocks or LUNs there is nothing to visit.
        if (t_.cmd == nullptr || chunks_.empty() || f.blocksPerLun == 0 || f.slcPages == 0 || f.lunsPerChip == 0 ||
            f.planes == 0)
            return false;
        std::size_t next = 0;
        const DWORD n = f.blocksPerLun;
        // The test sees b before the decrement and the body sees it after. With 900 blocks the
        // body runs from 899 down to 600, the top third.
        for (DWORD b = n; b-- > (2 * n) / 3;) {
            for (BYTE ch = 0; ch < 8; ++ch) {
                if (!ChannelOn(t_.chModel, ch)) continue;
                for (BYTE ce = 0; ce < 16; ++ce) {
                    if (!CeOn(t_.ceModel, ch, ce)) continue;
                    for (BYTE lun = 0; lun < f.lunsPerChip; ++lun) {
                        // Asked before the erase, so that a known bad block receives no command at
                        // all.
                        if (t_.isBad && t_.isBad(ch, ce, lun, b)) continue;
                        Die d = DieOf(ch, ce, lun);
                        if (!Erase(d, b)) {
                            Log("erase fail", d, b);
                            continue;
                        }
                        // The last block may be filled in part: 500 chunks at 192 pages per block
                        // go out as 192, 192 and 116.
                        const std::size_t count = std::min<std::size_t>(f.slcPages, chunks_.size() - next);
                        if (!WriteBlock(d, b, next, count)) {
                            Log("write or read-back fail, block left", d, b);
                            // The result of this erase is ignored, as the block is given up either
                            // way. Since next has not moved, the same chunks go to the next
                            // candidate.
                            Erase(d, b);
                            continue;
                        }
                        if (placed != nullptr) placed->push_back({ch, ce, lun, b, next, count});
                        next += count;
                        if (next >= chunks_.size()) return true;
                    }
                }
            }
        }
        if (t_.log != nullptr)
            t_.log->WriteDebugLog(LOG_ERROR, "", kTag, "no block left for the flash log", 0, 0);
        return false;
    }

  private:
    struct Die {
        BYTE ch, ce, lun;
        BYTE ordinal, logCe, number;
    };
    Die DieOf(BYTE ch, BYTE ce, BYTE lun) const {
        const BYTE logCe = GetLogCeNoOfMap(ch, t_.chModel, t_.ceModel, ce);
        // Dies are numbered LUN first within a logical CE: LUN 1 of logical CE 3 with 2 LUNs per
        // chip is 1 + 2 * 3 = 7. An unmapped CE keeps 0xFF instead of a product that could look
        // like a real die.
        const BYTE number = logCe == 0xFF ? 0xFF : static_cast<BYTE>(lun + t_.flash.lunsPerChip * logCe);
        return {ch, ce, lun, ChannelOrdinal(t_.chModel, ch), logCe, number};
    }
    bool Erase(const Die& d, DWORD block) {
        FmlRequest req = MakeFmlEraseRequest(t_.flash, d.ordinal, d.logCe, d.number, block);
        BYTE status[512] = {};
        if (!t_.cmd->ExecFlashCmd(req.data(), status, sizeof status)) return false;
        // Bit 0 of the status: the erase failed.
        return (status[0] & 0x01) == 0;
    }
    bool WriteBlock(const Die& d, DWORD block, std::size_t first, std::size_t count) {
        // Pages are written and checked one at a time, in ascending order, and the first mismatch
        // gives up the whole block.
        for (std::size_t i = 0; i < count; ++i) {
            std::vector<BYTE> page = FmlPageData(chunks_[first + i]);
            const DWORD len = static_cast<DWORD>(page.size());
            FmlRequest req = MakeFmlPageRequest(t_.flash, d.ordinal, d.number, block, static_cast<DWORD>(i), len);
            // The transfer gets a copy, so page remains the untouched reference for the comparison
            // below.
            std::vector<BYTE> out = page;
            if (!t_.cmd->WriteFlash(req.data(), out.data(), len)) return false;
            // A fresh zeroed buffer keeps a read that delivers nothing from matching leftover
            // data.
            std::vector<BYTE> back(len, 0);
            if (!t_.cmd->ReadFlash(req.data(), back.data(), len)) return false;
            if (back != page) return false;
        }
        return true;
    }
    void Log(const char* what, const Die& d, DWORD block) const {
        if (t_.log == nullptr) return;
        t_.log->WriteDebugLog(LOG_WARNING, "", kTag,
                              std::string(what) + ": ch " + std::to_string(d.ch) + " ce " + std::to_string(d.ce) +
                                  " lun " + std::to_string(d.lun) + " block " + std::to_string(block) + "\r\n",
                              0, 0);
    }

    const FmlTarget& t_;
    const std::vector<std::vector<BYTE>>& chunks_;
};

}  // namespace

FmlFlash FmlFlashOf(const CBaseFlashConf& flash) {
    const _STR_FLASH_PARAM& p = flash.m_tFlashParam;
    FmlFlash f;
    f.blocksPerLun = static_cast<DWORD>(p.wBlockOfLun) + p.wExtendBlockOfLun;
    f.lunsPerChip = p.byLunOfChip;
    f.slcPages = p.wSlcPageOfBlock;
    f.realPages = p.wRealPageOfBlock;
    f.maxBytePerPage = p.dwMaxBytePerPage;
    f.planes = p.byPlaneNum;
    return f;
}

FmlRequest MakeFmlPageRequest(const FmlFlash& f, BYTE chOrdinal, BYTE die, DWORD block, DWORD page,
                              DWORD byteLength) {
    FmlRequest r{};
    r[0] = 0;
    // The address steps by the real page count even though only SLC pages are used: block 10, page
    // 3 with 576 real pages is 5763.
    CdbFields::PutLe32(r.data() + 1, block * f.realPages + page);
    r[7] = chOrdinal;
    r[8] = die;
    // Length in 512-byte sectors, rounded up: 4100 bytes take 9.
    CdbFields::PutLe32(r.data() + 9, (byteLength + 511) / 512);
    CdbFields::PutLe32(r.data() + 13, 0x00202801);
    CdbFields::PutLe16(r.data() + 17, 40);
    // Each started group of 32 bytes takes 102 off the page size: 4100 bytes are 129 groups, so
    // 13158 is subtracted.
    CdbFields::PutLe16(r.data() + 19, static_cast<WORD>(f.maxBytePerPage - ((byteLength + 31) / 32) * 102));
    CdbFields::PutLe32(r.data() + 21, byteLength);
    return r;
}

// The erase request has its own layout: channel ordinal and die sit at 9 and 11, not at 7 and 8 as
// in the page request, so the two builders cannot share offsets.
FmlRequest MakeFmlEraseRequest(const FmlFlash& f, BYTE chOrdinal, BYTE logCe, BYTE die, DWORD block) {
    FmlRequest r{};
    r[0] = 1;
    CdbFields::PutLe32(r.data() + 1, block * f.realPages);
    CdbFields::PutLe16(r.data() + 5, static_cast<WORD>(block));
    r[9] = chOrdinal;
    r[10] = logCe;
    r[11] = die;
    // Blocks are spread over the planes in turn: block 1001 with 4 planes lies in plane 1. The
    // zero test guards the division.
    r[12] = f.planes != 0 ? static_cast<BYTE>(block % f.planes) : 0;
    CdbFields::PutLe32(r.data() + 13, 512);
    CdbFields::PutLe16(r.data() + 17, 1);
    // The table-writing code runs the erase and checks the seed of the
    // block's first page as it does for its own block operations.
    CdbFields::PutLe16(r.data() + 19, TarqScrambler::TableSeed(true, 0));
    r[287] = 1;
    return r;
}

// The hash covers the chunk alone, not its own four bytes. Its length is passed as a WORD, so
// chunks have to stay below 64 KiB to be hashed whole.
std::vector<BYTE> FmlPageData(const std::vector<BYTE>& chunk) {
    std::vector<BYTE> page(chunk.size() + 4);
    CdbFields::PutLe32(page.data(), PublicW32::CalcHash33(chunk.data(), static_cast<WORD>(chunk.size()), kHashSeed));
    std::copy(chunk.begin(), chunk.end(), page.begin() + 4);
    return page;
}

bool PrepareFmlWrite(CCodeManage* code, scan::CEnvirSetTarq* envir) {
    if (code == nullptr || envir == nullptr) return false;
    if (!code->SwitchCode(E_WRITE_TAB_CODE)) return false;
    // A drive that just started its table code knows no environment yet.
    envir->ClearEnvirCache();
    return envir->SendTabEnvir() != 0;
}

// Entries are appended to placed, which is not cleared first. After a false return it still names
// the blocks that were filled and verified before the space ran out.
bool WriteFmlToFlash(const FmlTarget& t, const std::vector<std::vector<BYTE>>& chunks,
                     std::vector<FmlPlacement>* placed) {
    Walk walk(t, chunks);
    return walk.Run(placed);
}
