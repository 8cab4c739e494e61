// The advance RDT step's and result checks' readers of stored records: the
// input is cut into records (a 2-byte length before each) placed into a
// table of two channels by three CEs, then refreshed with the current
// thresholds, checked by every check kind against a block list taken from
// the input's tail, searched for the HT_RDT version and put through the
// loop check's stored verdicts. A refreshed record keeps its length and,
// when it holds its parameter block, a valid closing XOR word.
#include <cstdint>
#include <vector>

#include "drivemodel/DiskParam.h"
#include "fuzz/FuzzSupport.h"
#include "production/AdvanceRdtStep.h"
#include "production/RdtResultCheck.h"
#include "production/TransChipStep.h"
#include "scan/RdtRecord.h"
#include "tests/scan/RdtScripted.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::ToolRoot(true);
    fuzzsupport::SilenceLogSink();
    scan::RdtRecordTable table = rdttest::RecordsFromBytes(data, size);
    _STR_DISK_PARAM disk{};
    InitDiskParam(&disk);
    disk.tChannelModel.byChannelNum = 2;
    disk.tCeModel.byCeNum = 3;
    for (int ch = 0; ch < 2; ++ch) {
        disk.tChannelModel.abyChannel[ch] = 0;
        for (int ce = 0; ce < 3; ++ce) disk.tCeModel.abyCe[ch][ce] = 0;
    }
    // Up to 64 block entries from the last bytes, 8 bytes each.
    std::vector<scan::RdtBlkEntry> list;
    for (std::size_t at = size; at >= 8 && list.size() < 64; at -= 8) {
        const std::uint8_t* e = data + at - 8;
        scan::RdtBlkEntry b;
        b.ch = e[0] & 7;
        b.ce = e[1] & 15;
        b.mode = e[2] % 3;
        b.kind = e[3] % 5;
        b.loop = e[4];
        b.value = static_cast<WORD>(e[5] | e[6] << 8);
        b.block = e[7];
        list.push_back(b);
    }

    const scan::RdtRecordTable before = table;
    RefreshRdtThresholds(&disk, table);
    for (std::size_t ch = 0; ch < table.size(); ++ch)
        for (std::size_t ce = 0; ce < table[ch].size(); ++ce) {
            const scan::RdtRecordEntry& e = table[ch][ce];
            FUZZ_CHECK(e.dwLen == before[ch][ce].dwLen && e.data.size() == before[ch][ce].data.size());
            if (ch < 4 && ce < 4 && e.Present() && RdtParamBlockAt(e)) FUZZ_CHECK(scan::RdtRecordXorOk(e));
            if (e.Present()) FUZZ_CHECK(RdtVersionText(e).size() <= 1028);
        }
    BYTE param[rdtcheck::PARAM_LEN];
    GetFirstRdtParamBlock(&disk, table, param);
    for (int kind = 0; kind < 3; ++kind) {
        BYTE ch = 0xEE, ce = 0xEE;
        if (!CheckAdvanceRdtResult(list, kind, ch, ce, table, &disk)) FUZZ_CHECK(ch < 2 && ce < 3);
    }
    IsHtRdtVer(&disk, table);
    CheckAdvanceRdtAllLoop(&disk, nullptr, table, nullptr);
    return 0;
}
