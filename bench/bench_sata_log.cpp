// Two writers that verify every piece they put on the drive, against the bare
// command set doing the same I/O in the same run:
//   - WriteSataLog (template read and merge, 32 verified pieces of the area
//     and the version record) against the same raw writes and reads alone;
//   - the FML transfer of a log (erase, page write, read-back and compare in
//     the top blocks) against the same erases, writes and reads alone.
// Target for both: at most 1.2 times the bare commands.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchRatio.h"
#include "bench/ScanBenchRig.h"
#include "codemanage/CodeManage.h"
#include "common/ErrorCode.h"
#include "common/ProtocolAnalyze.h"
#include "common/SettingConf.h"
#include "flashconf/FDLFactory.h"
#include "production/FlashMpLog.h"
#include "production/FmlTransfer.h"
#include "production/SataLog.h"
#include "scan/TableEnvir.h"

namespace {

struct Rig : bench::ScanRig {
    CFDLFactory factory;
    CFDL* fdl = nullptr;
    std::unique_ptr<scan::CEnvirSetTarq> env;
    std::unique_ptr<CCodeManage> code;
    std::vector<BYTE> page = std::vector<BYTE>(512, 0);
    ULONGLONG capacity = 0;
    // The SATA log's records and data as the step sends them.
    std::vector<RawCmdRecord> rawRecords;
    std::vector<std::vector<BYTE>> rawData;
    // The FML stream, where it went, and its bare requests.
    FmlTarget target;
    std::vector<std::vector<BYTE>> chunks;
    std::vector<FmlRequest> erases;
    std::vector<std::pair<FmlRequest, std::vector<BYTE>>> pages;
    std::string error;

    Rig() : ScanRig("B27A-4x2x2x2") { ok = ok && SetUp(); }

    bool SetUp() {
        sim->SetRunningCode("CODE");
        code = std::make_unique<CCodeManage>("", 0);
        if (!code->Init(&ext, cmd.get(), 0)) return Fail("code manager");
        capacity = sim->Config().sectors;
        SetIdentifySerialNo(page.data(), sim->Config().serial.c_str());
        SetIdentifyCapacity(page.data(), static_cast<DWORD>(capacity));
        SetIdentifyChecksum(page.data());
        std::vector<BYTE> image;
        if (!BuildSataLogImage(root.HostPath("ssd/Code/SataLog.bin"), page.data(), image)) return Fail("template");
        const DWORD s = static_cast<DWORD>(image.size() / 512);
        for (DWORD e = 0; e < SATA_LOG_AREA_SECTORS;) {
            const DWORD n = e < s ? std::min(s - e, SATA_LOG_PIECE_SECTORS)
                                  : std::min(SATA_LOG_PIECE_SECTORS, SATA_LOG_AREA_SECTORS - e);
            rawRecords.push_back(MakeRawCmdRecord(1, static_cast<DWORD>(capacity) + e, static_cast<WORD>(n)));
            rawData.emplace_back(n * 512, 0);
            if (e < s) std::copy_n(image.begin() + e * 512, n * 512, rawData.back().begin());
            e += n;
        }
        rawRecords.push_back(MakeRawCmdRecord(1, static_cast<DWORD>(capacity) + SATA_LOG_VERSION_SECTOR, 1));
        rawData.emplace_back(16, 'v');

        // The table code and environment the transfer writes through.
        ext.tClstInfo.wDataClstEccMode = 120;
        ext.tClstInfo.wTabClstEccMode = 120;
        if (factory.GetFDL(drive.part.flashId, "", "", "", "") != 1) return Fail("flash descriptor");
        fdl = factory.m_pCurFdl;
        env = std::make_unique<scan::CEnvirSetTarq>(&fdl, "Bench", 0);
        if (env->Init(cmd.get(), &normal, &slc, flash.get(), &ext) != 1) return Fail("table environment");
        if (!PrepareFmlWrite(code.get(), env.get())) return Fail("table code");
        target.cmd = cmd.get();
        target.flash = FmlFlashOf(*flash);
        target.chModel = rec.tChannelModel;
        target.ceModel = rec.tCeModel;
        // A log of three blocks' worth of pages.
        const std::size_t payload = target.flash.maxBytePerPage / 102 * 32 - 4;
        std::vector<BYTE> zip(payload * target.flash.slcPages * 3);
        for (std::size_t i = 0; i < zip.size(); ++i) zip[i] = static_cast<BYTE>((i * 2654435761u) >> 11);
        chunks = CFlashMpLog::BuildFmlChunks(zip, target.flash.maxBytePerPage);
        std::vector<FmlPlacement> placed;
        if (!WriteFmlToFlash(target, chunks, &placed)) return Fail("first transfer");
        for (const FmlPlacement& p : placed) {
            BYTE ordinal = 0;
            for (BYTE c = 0; c < p.ch; ++c) ordinal += rec.tChannelModel.abyChannel[c] != 0xFF ? 1 : 0;
            const BYTE logCe = GetLogCe(p.ch, p.ce);
            const BYTE die = static_cast<BYTE>(p.lun + target.flash.lunsPerChip * logCe);
            erases.push_back(MakeFmlEraseRequest(target.flash, ordinal, logCe, die, p.block));
            for (std::size_t i = 0; i < p.chunks; ++i) {
                std::vector<BYTE> data = FmlPageData(chunks[p.firstChunk + i]);
                pages.emplace_back(MakeFmlPageRequest(target.flash, ordinal, die, p.block, static_cast<DWORD>(i),
                                                      static_cast<DWORD>(data.size())),
                                   std::move(data));
            }
        }
        return true;
    }
    BYTE GetLogCe(BYTE ch, BYTE ce) const {
        BYTE n = 0;
        for (BYTE c = 0; c < ce; ++c) n += rec.tCeModel.abyCe[ch][c] != 0xFF ? 1 : 0;
        return n;
    }
    bool Fail(const std::string& why) {
        error = why;
        return false;
    }
};

Rig* g_rig = nullptr;

void BareSataLogIo(benchmark::State& state) {
    Rig& rig = *g_rig;
    std::vector<BYTE> back;
    for (auto _ : state) {
        // The drive's request log would grow through the run: each pass starts it empty.
        rig.sim->ClearLog();
        bool good = true;
        for (std::size_t i = 0; i < rig.rawRecords.size(); ++i) {
            std::vector<BYTE>& data = rig.rawData[i];
            back.assign(data.size(), 0);
            good &= rig.cmd->WriteRawCmd(rig.rawRecords[i].data(), data.data(), static_cast<DWORD>(data.size())) == 1;
            good &= rig.cmd->ReadRawCmd(rig.rawRecords[i].data(), back.data(), static_cast<DWORD>(back.size())) == 1;
        }
        benchmark::DoNotOptimize(back.data());
        if (!good) state.SkipWithError("a command failed");
    }
}

void WriteSataLogStep(benchmark::State& state) {
    Rig& rig = *g_rig;
    for (auto _ : state) {
        // The drive's request log would grow through the run: each pass starts it empty.
        rig.sim->ClearLog();
        CSSDErrorCode err;
        if (!WriteSataLog(rig.page.data(), &err, rig.cmd.get(), rig.code.get(), rig.capacity, nullptr)) {
            state.SkipWithError("WriteSataLog failed");
            return;
        }
    }
}

void BareFmlIo(benchmark::State& state) {
    Rig& rig = *g_rig;
    std::vector<BYTE> back;
    BYTE status[512];
    for (auto _ : state) {
        // The drive's request log would grow through the run: each pass starts it empty.
        rig.sim->ClearLog();
        bool good = true;
        for (FmlRequest& e : rig.erases) good &= rig.cmd->ExecFlashCmd(e.data(), status, sizeof status) == 1;
        for (auto& [req, data] : rig.pages) {
            back.assign(data.size(), 0);
            good &= rig.cmd->WriteFlash(req.data(), data.data(), static_cast<DWORD>(data.size())) == 1;
            good &= rig.cmd->ReadFlash(req.data(), back.data(), static_cast<DWORD>(back.size())) == 1;
        }
        benchmark::DoNotOptimize(back.data());
        if (!good) state.SkipWithError("a command failed");
    }
}

void FmlWrite(benchmark::State& state) {
    Rig& rig = *g_rig;
    for (auto _ : state) {
        // The drive's request log would grow through the run: each pass starts it empty.
        rig.sim->ClearLog();
        if (!WriteFmlToFlash(rig.target, rig.chunks)) {
            state.SkipWithError("the transfer failed");
            return;
        }
    }
}

BENCHMARK(BareSataLogIo)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(WriteSataLogStep)->UseRealTime()->Unit(benchmark::kMillisecond);
// A pass takes some 100 ms: a second of passes each keeps one slow pass from deciding the figure.
BENCHMARK(BareFmlIo)->UseRealTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(FmlWrite)->UseRealTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Rig rig;
    if (!rig.ok) {
        std::fprintf(stderr, "the writers could not be set up: %s\n", rig.error.c_str());
        return 1;
    }
    g_rig = &rig;
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("WriteSataLog / bare raw I/O (target <= 1.20)", "WriteSataLogStep", "BareSataLogIo");
    reporter.PrintRatio("FML write / bare flash I/O (target <= 1.20)", "FmlWrite", "BareFmlIo");
    g_rig = nullptr;
    return 0;
}
