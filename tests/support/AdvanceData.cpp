/*
 * Builds reproducible test data for device-information records and the inputs that go with them,
 * wipes such records and compares two of them. The pieces suit a round trip: fill a record, store
 * it, wipe or rebuild the target, read back and compare. Each seeded call runs one generator of
 * its own and draws from it in code order. The same seed therefore gives the same data only while
 * the record's geometry and the order of the draws stay the same, and an extra draw changes what
 * follows it.
 */
#include "tests/support/AdvanceData.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "drivemodel/DeviceInfo.h"
#include "drivemodel/DiskParam.h"

namespace testsupport {

namespace {

// Takes one 64-bit draw per element and keeps the low bits that fit T, so 10 bytes cost as many
// draws as 10 DWORDs. With n at 0 the generator does not move.
template <typename T>
void Randomise(std::mt19937_64& rng, T* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<T>(rng());
}
template <typename T>
std::vector<T> RandomList(std::mt19937_64& rng, std::size_t n) {
    std::vector<T> v(n);
    Randomise(rng, v.data(), n);
    return v;
}

}  // namespace

void FillAdvanceFields(_STR_DEVICE_INFO& info, std::uint64_t seed, bool allBlockFields) {
    std::mt19937_64 rng(seed);
    Randomise(rng, info.advBlock.data(), info.advBlock.size());
    // The test on LUN 0 decides for the whole CE. A CE that fails it keeps its old list and uses
    // up no draws.
    for (std::size_t ch = 0; ch < info.ceLists.size(); ++ch)
        for (std::size_t ce = 0; ce < info.ceLists[ch].size(); ++ce)
            if (IsValidLun(&info, static_cast<BYTE>(ch), static_cast<BYTE>(ce), 0))
                info.ceLists[ch][ce] = RandomList<DWORD>(rng, 16);
    info.threshold[11] = static_cast<BYTE>(rng());
    if (allBlockFields) info.option = {1, 1, 0};
    // One length for every LUN's own buffer: the reader splits it evenly.
    const std::size_t blobLen = 8 + rng() % 40;
    ForEachPopulated(&info, [&](BYTE ch, BYTE ce, BYTE l) {
        CLunDevInfo* lun = GetLunDevInfo(&info, ch, ce, l);
        Randomise(rng, lun->characters.data(), lun->characters.size());
        // Must follow the fill above, because the hash is stored beside the bytes and both are
        // compared later.
        lun->UpdateCharactersHash();
        const BYTE planes = lun->byPlaneNum;
        lun->planeStates.resize(planes);
        for (auto& s : lun->planeStates) Randomise(rng, s.data(), s.size());
        // The state array may be smaller than the set of populated LUNs, so each index is checked
        // before use. A LUN outside it is skipped without draws.
        if (ch < info.lunState.size() && ce < info.lunState[ch].size() && l < info.lunState[ch][ce].size())
            Randomise(rng, info.lunState[ch][ce][l].data(), LUN_STATE_LEN);
        lun->planeBadColumns.resize(planes);
        lun->planeBytes.resize(planes);
        lun->planeKbLists.resize(planes);
        // Lengths are drawn per plane: 1 to 8 bad columns, 1 to 40 bytes, 1 to 8 list values. No
        // list is empty, and neighbouring planes usually differ in length, so a reader that mixes
        // up planes or lengths shows.
        for (BYTE j = 0; j < planes; ++j) {
            lun->planeBadColumns[j] = RandomList<WORD>(rng, 1 + rng() % 8);
            lun->planeBytes[j] = RandomList<BYTE>(rng, 1 + rng() % 40);
            lun->planeKbLists[j] = RandomList<std::int32_t>(rng, 1 + rng() % 8);
        }
        lun->lunBuffer = RandomList<BYTE>(rng, blobLen);
        if (allBlockFields) {
            lun->option[1] = 1;
            for (_STR_BLK_ENTRY& b : lun->blocks) {
                b.byFlag = static_cast<BYTE>(rng() % 240);
                // Mostly erased, as a scan leaves them: the entry stays small packed.
                b.pageStatus.assign(lun->wPagePerBlk, 0xFF);
                // One page per block gets a random value, which may itself be 0xFF. The modulo
                // needs wPagePerBlk to be above zero.
                b.pageStatus[rng() % b.pageStatus.size()] = static_cast<BYTE>(rng());
            }
            // The maps keep the sizes they already have; only their bytes change, each to 0xFF or
            // 0x00 by the lowest bit of a draw.
            for (auto& map : lun->planePageMaps)
                for (BYTE& v : map) v = (rng() & 1) ? 0xFF : 0x00;
        }
        return true;
    });
}

// Block flags are set in both records, but the two threshold bytes and the groups only in slc. The
// result is that of InitGroupInfo, and the flags stay changed even when it is false.
bool ReadyForTableRows(_STR_DEVICE_INFO& slc, _STR_DEVICE_INFO& normal, CBaseFlashConf* flash) {
    for (_STR_DEVICE_INFO* r : {&slc, &normal})
        ForEachPopulated(r, [&](BYTE ch, BYTE ce, BYTE l) {
            for (_STR_BLK_ENTRY& b : GetLunDevInfo(r, ch, ce, l)->blocks) b.byFlag = 1;
            return true;
        });
    slc.threshold[7] = 100;
    slc.threshold[8] = 0;
    return InitGroupInfo(&slc, flash);
}

void ClearAdvanceFields(_STR_DEVICE_INFO& info) {
    info.advBlock.fill(0);
    // Zeroing through assign with the old size keeps each CE's list length, so only the values are
    // lost.
    for (auto& ch : info.ceLists)
        for (auto& ce : ch) ce.assign(ce.size(), 0);
    info.threshold[11] = 0;
    for (auto& ch : info.lunState)
        for (auto& ce : ch)
            for (auto& l : ce) l.fill(0);
    ForEachPopulated(&info, [&](BYTE ch, BYTE ce, BYTE l) {
        CLunDevInfo* lun = GetLunDevInfo(&info, ch, ce, l);
        lun->characters.fill(0);
        lun->dwCharactersHash = 0;
        for (auto& s : lun->planeStates) s.fill(0);
        // Only the inner lists are emptied. The outer vectors keep one entry per plane.
        for (auto& v : lun->planeBadColumns) v.clear();
        for (auto& v : lun->planeBytes) v.clear();
        for (auto& v : lun->planeKbLists) v.clear();
        // 0x55 is neither of the two values a full fill writes, so after such a fill a map byte
        // that was not restored cannot match by chance.
        for (auto& v : lun->planePageMaps) v.assign(v.size(), 0x55);
        lun->lunBuffer.clear();
        for (_STR_BLK_ENTRY& b : lun->blocks) {
            // 0x77 is 119, which lies inside the 0 to 239 range of the fill. A single unrestored
            // block can therefore match by luck, but hardly a whole LUN.
            b.byFlag = 0x77;
            b.pageStatus.assign(b.pageStatus.size(), 0x66);
        }
        return true;
    });
}

// The walk follows the LUNs populated in a, so a should be the record that holds the expected
// data.
void ExpectAdvanceFieldsEqual(const _STR_DEVICE_INFO& a, const _STR_DEVICE_INFO& b) {
    EXPECT_EQ(a.advBlock, b.advBlock);
    EXPECT_EQ(a.ceLists, b.ceLists);
    EXPECT_EQ(a.threshold[11], b.threshold[11]) << "threshold byte";
    EXPECT_EQ(a.lunState, b.lunState);
    EXPECT_EQ(a.option, b.option);
    ForEachPopulated(&a, [&](BYTE ch, BYTE ce, BYTE l) {
        const CLunDevInfo* x = GetLunDevInfo(&a, ch, ce, l);
        const CLunDevInfo* y = GetLunDevInfo(&b, ch, ce, l);
        // A missing partner is recorded as a non-fatal failure, and the early return keeps y from
        // being dereferenced below.
        if (y == nullptr) {
            ADD_FAILURE() << "no LUN record CH" << int(ch) << " CE" << int(ce) << " LUN" << int(l);
            return true;
        }
        SCOPED_TRACE("CH" + std::to_string(ch) + " CE" + std::to_string(ce) + " LUN" + std::to_string(l));
        EXPECT_EQ(x->characters, y->characters);
        EXPECT_EQ(x->dwCharactersHash, y->dwCharactersHash);
        EXPECT_EQ(x->planeStates, y->planeStates);
        EXPECT_EQ(x->planeBadColumns, y->planeBadColumns);
        EXPECT_EQ(x->planeBytes, y->planeBytes);
        EXPECT_EQ(x->planeKbLists, y->planeKbLists);
        EXPECT_EQ(x->planePageMaps, y->planePageMaps);
        EXPECT_EQ(x->lunBuffer, y->lunBuffer);
        EXPECT_EQ(x->blocks.size(), y->blocks.size());
        std::size_t flags = 0, pages = 0;
        // Mismatches are tallied and reported once per LUN, so 500 differing blocks give one
        // failure with the number 500. The shorter list bounds the loop, as the size check above
        // does not stop the test.
        for (std::size_t k = 0; k < std::min(x->blocks.size(), y->blocks.size()); ++k) {
            flags += x->blocks[k].byFlag != y->blocks[k].byFlag;
            pages += x->blocks[k].pageStatus != y->blocks[k].pageStatus;
        }
        EXPECT_EQ(flags, 0u) << "block status bytes differ";
        EXPECT_EQ(pages, 0u) << "page bytes differ";
        return true;
    });
}

AdvanceInputs MakeAdvanceInputs(const _STR_DEVICE_INFO& info, const _STR_DISK_PARAM& disk, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    AdvanceInputs in;
    const DiskParamImage image = EncodeDiskParam(disk);
    in.diskInfo.assign(image.begin(), image.end());
    const std::string cfg = "[APP_CFG]\r\nSEED=" + std::to_string(seed) + "\r\n";
    in.paramLog.assign(cfg.begin(), cfg.end());
    // Both grids get their full size first, so they can be indexed by channel and CE directly;
    // skipped CEs keep default entries.
    in.rdt.assign(DEV_MAX_CHANNEL, std::vector<adv::RdtInfoEntry>(DEV_MAX_CE));
    in.tables.assign(DEV_MAX_CHANNEL, std::vector<adv::BlockTableEntry>(DEV_MAX_CE));
    for (BYTE ch = 0; ch < DEV_MAX_CHANNEL; ++ch)
        for (BYTE ce = 0; ce < DEV_MAX_CE; ++ce) {
            if (!IsValidLun(&info, ch, ce, 0)) continue;
            in.rdt[ch][ce].data = RandomList<BYTE>(rng, 64 + rng() % 200);
            in.rdt[ch][ce].dwLen = static_cast<DWORD>(in.rdt[ch][ce].data.size());
            // The factor 2 keeps the length even: from 200 to 398 bytes, while the RDT block above
            // has 64 to 263.
            in.tables[ch][ce].data = RandomList<BYTE>(rng, 2 * (100 + rng() % 100));
            in.tables[ch][ce].dwLen = static_cast<DWORD>(in.tables[ch][ce].data.size());
        }
    in.entries.resize(3 + rng() % 5);
    for (auto& e : in.entries) Randomise(rng, e.data(), e.size());
    Randomise(rng, in.block48.data(), in.block48.size());
    in.lgWrLow = static_cast<DWORD>(rng());
    // The mask limits the high part to 16 bits, so the two parts together form a value of at most
    // 48 bits.
    in.lgWrHigh = static_cast<DWORD>(rng() & 0xFFFF);
    return in;
}

void WriteAdvanceFiles(const AdvanceInputs& in, const std::string& hostDir, std::string& diskInfoPath,
                       std::string& paramLogPath) {
    diskInfoPath = hostDir + "/DiskInfo.bin";
    paramLogPath = hostDir + "/ParamLog.bin";
    // Binary mode keeps the CR LF pairs as they are. The stream is a temporary that closes at the
    // end of the statement, so the file can be read straight afterwards. The folder must exist,
    // since a stream does not create it.
    std::ofstream(diskInfoPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(in.diskInfo.data()), static_cast<std::streamsize>(in.diskInfo.size()));
    std::ofstream(paramLogPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(in.paramLog.data()), static_cast<std::streamsize>(in.paramLog.size()));
}

void AppendWritten(const TAB_MAP& map, std::vector<WrittenRequest>& out) {
    for (const _STR_TAB_ADDR_INFO& r : map) {
        const auto* head = reinterpret_cast<const BYTE*>(&r);
        // Both parts are copied, so the result outlives the map and its buffers. Leaving the
        // pointer out of the head lets requests from two builds compare equal although their
        // buffers lie elsewhere.
        out.emplace_back(std::vector<BYTE>(head, head + TAB_ADDR_INFO_HEAD_LEN),
                         std::vector<BYTE>(r.pData, r.pData + r.dwLen));
    }
}

}  // namespace testsupport
