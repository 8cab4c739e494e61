// The RDT benchmarks' drive: 4 channels x 4 CEs x 1 LUN of a given block
// count, 1 % of its blocks failing (erase, program, read over the threshold
// and uncorrectable reads), every CE with its information block, status
// areas, map pages, summary and POOL pages, on the scripted RDT-scan
// firmware (tests/scan/RdtScripted.h), which answers at once.
#pragma once

#include "tests/scan/RdtScripted.h"

namespace rdtbench {

using rdttest::Bytes;
namespace F = TarqRdtForm;

// The parameters the drive's blocks are judged with.
inline _STR_RDT_PARAM BenchParams() {
    _STR_RDT_PARAM p;
    p.IS_ERASE = p.IS_PROGRAM = p.IS_READ = 1;
    p.SLC_LOOP = p.TLC_LOOP = 1;
    p.SLC_ECC_TH = p.TLC_ECC_TH = 40;
    p.TEMP_TH = 0xFF;
    return p;
}

// Fills cmd with the drive of b blocks and the models with its 16 CEs.
// slcPages / slcLoc (may be null): CE (0, 0)'s SLC status pages and their
// page-location record.
inline void FillBenchDrive(rdttest::CScriptedRdtCmd& cmd, DWORD b, _STR_CHANNEL_MODEL& ch, _STR_CE_MODEL& ce,
                           Bytes* slcPages = nullptr, BYTE* slcLoc = nullptr) {
    InitChannelModel(ch);
    InitCeModel(ce);
    ch.byChannelNum = 4;
    ce.byCeNum = 4;
    const DWORD pages = (b + F::Status::Cap(1) - 1) / F::Status::Cap(1);
    const auto erase = [](DWORD, DWORD blk) -> BYTE { return blk % 100 == 7 ? 0xE1 : 0xE0; };
    const auto prog = [](DWORD, DWORD blk) -> BYTE { return blk % 300 == 50 ? 0xE1 : 0xE0; };
    const auto read = [](DWORD, DWORD blk) -> BYTE { return blk % 300 == 90 ? 60 : blk % 300 == 150 ? 0xF1 : 5; };
    for (BYTE c = 0; c < 4; ++c) {
        ch.abyChannel[c] = 0;
        for (BYTE e = 0; e < 4; ++e) {
            ce.abyCe[c][e] = 0;
            Bytes info(F::Info::SIZE, 0);
            LeStore32(info.data(), 0, F::Info::TAG0);
            LeStore32(info.data(), 4, F::Info::TAG1);
            DWORD row = 1000;
            const auto put = [&](const Bytes& page) {
                cmd.pages[{c, e, row}] = page;
                return row++;
            };
            for (std::size_t locAt : {F::Info::SLC_LOC, F::Info::TLC_LOC}) {
                BYTE* loc = info.data() + locAt;
                for (std::size_t grp = 0; grp < 3; ++grp) {
                    loc[grp] = static_cast<BYTE>(pages);
                    for (DWORD p = 0; p < pages; ++p) {
                        const Bytes page = grp == 0   ? rdttest::StatusPage(1, b, p, erase)
                                           : grp == 1 ? rdttest::StatusPage(1, b, p, prog)
                                                      : rdttest::StatusPage(1, b, p, read);
                        LeStore32(loc, F::PageLoc::kRowsAt[grp] + 4 * p, put(page));
                        if (slcPages != nullptr && c == 0 && e == 0 && locAt == F::Info::SLC_LOC)
                            slcPages->insert(slcPages->end(), page.begin(), page.end());
                    }
                }
            }
            if (slcLoc != nullptr) std::copy_n(info.data() + F::Info::SLC_LOC, 84, slcLoc);
            const DWORD mapPages = (b + 4095) / 4096;
            info[F::Info::MAP_PAGES] = static_cast<BYTE>(mapPages);
            for (DWORD i = 0; i < mapPages; ++i) LeStore32(info.data(), F::Info::MAP_ROWS + 4 * i, put(Bytes(4096, 0)));
            // The summary and its POOL pages.
            Bytes summary(4096, 0);
            LeStore32(summary.data(), 0, F::Summary::TAG0);
            LeStore32(summary.data(), 4, F::Summary::TAG1);
            const DWORD summaryRow = row++;
            for (std::size_t locAt : {F::Summary::SLC_LOOP_LOC, F::Summary::TLC_LOOP_LOC}) {
                for (std::size_t grp = 0; grp < 3; ++grp) {
                    summary[locAt + grp] = static_cast<BYTE>(pages);
                    for (DWORD p = 0; p < pages; ++p)
                        LeStore32(summary.data(), locAt + F::PageLoc::kRowsAt[grp] + 4 * p,
                                  put(rdttest::StatusPage(1, b, p, [](DWORD, DWORD) -> BYTE { return 1; }, true)));
                }
            }
            cmd.pages[{c, e, summaryRow}] = summary;
            LeStore32(info.data(), F::Info::SUMMARY_ROW, summaryRow);
            BYTE* p = info.data() + F::Info::PARAM;
            p[F::Param::IS_ERASE] = p[F::Param::IS_PROGRAM] = p[F::Param::IS_READ] = 1;
            LeStore16(p, F::Param::SLC_LOOP, 1);
            LeStore16(p, F::Param::TLC_LOOP, 1);
            LeStore16(p, F::Param::SLC_ECC_TH, 40);
            LeStore16(p, F::Param::TLC_ECC_TH, 40);
            p[F::Param::TEMP_TH] = 0xFF;
            info[F::Info::LOOPS_DONE] = 2;
            cmd.info[{c, e}] = info;
        }
    }
}

}  // namespace rdtbench
