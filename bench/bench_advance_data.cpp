// The advance data of the largest table drive (4 channels x 2 CEs x 2 LUNs
// x 4 planes) with every stored field filled.
//
// GetAdvanceAddr then SaveAdvanceData of both records (main manager: every
// unit built for its rows, then renewed for the save: its entries checked
// against the records, scrambled, LDPC-coded and cut into requests; blocks
// packed once per content) against zlib level 9
// of the same entries plus the codec's encode of as many bytes as the units
// hold, in the same run (target: at most 1.25 times).
//
// RestoreAdvanceDeviceInfo of both records from the simulated drive at zero
// NAND latency (searched, read, decoded, unpacked, written into the records)
// against the codec's decode and zlib's inflate of the same frames (target:
// at most 1.5 times).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "WrAlgTabManage/BasicWrTab.h"
#include "WrAlgTabManage/WrAlgTabManage.h"
#include "bench/BenchRatio.h"
#include "platform/heap.h"
#include "bench/LargestDrive.h"
#include "bench/ScanBenchRig.h"
#include "boot/AddrManagerBasic.h"
#include "OfficialAlg/udp/UdpImage.h"
#include "codemanage/CodeManage.h"
#include "drivemodel/ChCeLunNo.h"
#include "common/ErrorCode.h"
#include "common/INI/IniFile.h"
#include "flashconf/FDLFactory.h"
#include "scan/AdvanceDataManager.h"
#include "scan/AdvanceEntries.h"
#include "scan/LdpcCoder.h"
#include "scan/TableEnvir.h"
#include "tests/support/AdvanceData.h"
#include "tests/support/ToolTree.h"

namespace {

using Bytes = std::vector<BYTE>;

// The code set of the fixture tree the code manager is set up from.
constexpr const char* kCodeFlashId = "2CC41832A200";
constexpr const char* kCodeSelect = "MP,512Gbit,B27A_512Gb_TLC(B27A)(T7)";

struct Rig : bench::ScanRig {
    CFDLFactory factory;
    CFDL* fdl = nullptr;
    std::unique_ptr<scan::CEnvirSetTarq> env;
    T_LDPC_CODER coder{};
    CErrorCode errors;
    CAddrManagerBasic addr;
    CWrAlgTabManage writer{&errors};
    std::unique_ptr<CBasicWrTab> reader;
    _STR_EXTEND_FLASH_INFO codeRecord{};
    std::unique_ptr<CCodeManage> codes;
    testsupport::AdvanceInputs in;
    std::string diskPath, paramPath;
    std::unique_ptr<CTarqAdvanceDataManager> mgr;
    adv::AllocMap slcRows, tlcRows;
    // What the flows set between the rows and the save.
    adv::SlcMaxTable slcMax{};
    // The reference's inputs: each entry's plain bytes, the bytes every
    // unit's items hold before coding, and the coded frames of the units.
    std::vector<Bytes> plain;
    std::size_t itemBytes = 0;
    std::vector<Bytes> coded;
    // The rows of every unit, as a UDP records them (SLC area and TLC area).
    UNIVERSAL_DISK_PARAM_T udp;
    std::string error;

    Rig() : ScanRig(bench::LargestTableDrive()) { ok = ok && SetUp(); }
    ~Rig() {
        codes.reset();
        FreeLdpcCodec(&coder);
    }

    bool SetUp() {
        cmd.reset();
        pindrel::ModelSetup setup = testsupport::ExampleModelSetup(drive, 5);
        for (auto& die : setup.defects) die.badColumns.clear();
        sim = testsupport::MakeSimDrive(setup, 2);
        opener->AttachDisk(3, sim);
        cmd = std::make_unique<CTarqCMD>();
        _STR_TARQ_INIT_BLOCK b = MakeTarqInitBlock(1, "", 0);
        if (cmd->Init(&b) != 1 || cmd->OpenDevice(3, "", 1) != 1) return Fail("command set");
        const PublicW32::IIniFile priv(CSettingConf::GetPrivateCfgPath());
        priv.WriteString("BOOT_CFG", "CS_BT_TAB_ECC", "40");
        priv.WriteString("BOOT_CFG", "CS_BT_TAB_DMA_LEN", "1024");
        ext.tClstInfo.wDataClstEccMode = 120;
        ext.tClstInfo.wTabClstEccMode = 120;
        if (factory.GetFDL(drive.part.flashId, "", "", "", "") != 1) return Fail("flash descriptor");
        fdl = factory.m_pCurFdl;
        env = std::make_unique<scan::CEnvirSetTarq>(&fdl, "Bench", 0);
        if (env->Init(cmd.get(), &normal, &slc, flash.get(), &ext) != 1) return Fail("table environment");
        const std::string config = testsupport::TextCopyHostPath(root, "public/Coder/config.dat");
        if (InitLdpcCodec(config.c_str(), &coder, nullptr) != 1) return Fail("LDPC coder");
        if (!writer.Init(cmd.get(), env.get(), &slc, flash.get(), &coder, "Bench", "")) return Fail("writer");
        reader = std::make_unique<CBasicWrTab>(&errors, "Bench", "", cmd.get(), env.get());
        if (!CExtendFlashConf::GetInstance()->CopyFlashInfo(kCodeSelect, &codeRecord, kCodeFlashId))
            return Fail("code record");
        codes = std::make_unique<CCodeManage>("", 0);
        if (!codes->Init(&codeRecord, cmd.get(), 0)) return Fail("code manager");

        if (!testsupport::ReadyForTableRows(slc, normal, flash.get())) return Fail("page groups");
        if (!addr.Init(&slc, flash.get(), 200, "Bench")) return Fail("address manager");
        testsupport::FillAdvanceFields(slc, 31, false);
        testsupport::FillAdvanceFields(normal, 32, false);
        in = testsupport::MakeAdvanceInputs(slc, rec, 33);
        testsupport::WriteAdvanceFiles(in, root.HostPath(""), diskPath, paramPath);

        for (std::size_t i = 0; i < slcMax.size(); ++i)
            slcMax[i] = {DWORD(10 + i), DWORD(20 + i), DWORD(30 + i), DWORD(40 + i)};
        mgr = Manager();
        mgr->SetEntryList(&in.entries);
        mgr->SetBlock48(in.block48);
        mgr->SetLgWrCont(in.lgWrLow, in.lgWrHigh);
        if (mgr->GetAdvanceAddr(&addr, paramPath, &slc, &in.rdt, &in.tables, diskPath, slcRows) != 1 ||
            mgr->GetAdvanceAddr(&addr, paramPath, &normal, &in.rdt, &in.tables, diskPath, tlcRows) != 1)
            return Fail("rows: " + std::to_string(mgr->FirstError()));
        std::vector<TAB_MAP> maps;
        if (!Save(maps)) return Fail("SaveAdvanceData");
        if (!writer.WriteAlgTabEntry(maps)) return Fail("WriteAlgTabEntry");
        return Reference(maps);
    }
    std::unique_ptr<CTarqAdvanceDataManager> Manager() {
        auto m = std::make_unique<CTarqAdvanceDataManager>(0, &errors);
        m->Init([this](const _STR_TAB_ADDR_INFO& p, BYTE* out) { return reader->ReadTabEx(p, out); }, &slc,
                flash.get(), &coder, 0xFFFF, 0xFFFF);
        return m;
    }
    // Both records' units from rows allocated once (the rows are copied: a
    // save takes them out of its map).
    bool Save(std::vector<TAB_MAP>& maps) {
        adv::AllocMap s = slcRows, t = tlcRows;
        return mgr->SaveAdvanceData(maps, &slc, s) == 1 && mgr->SaveAdvanceData(maps, &normal, t) == 1;
    }
    // What the units hold: the entries' plain bytes, and every item's coded
    // pages as the reader decodes them.
    bool Reference(const std::vector<TAB_MAP>& maps) {
        for (const _STR_DEVICE_INFO* info : {&slc, &normal})
            ForEachPopulated(info, [&](BYTE ch, BYTE ce, BYTE l) {
                if (l != 0) return true;
                for (BYTE type = adv::TYPE_DEV_BLOCK; type <= adv::TYPE_KB_LISTS; ++type)
                    if (auto p = adv::BuildEntry(type, *info, ch, ce)) plain.push_back(*p);
                if (info == &slc) plain.push_back(mgr->RecordOf(ch, ce));
                return true;
            });
        for (const TAB_MAP& m : maps)
            for (const _STR_TAB_ADDR_INFO& r : m) {
                coded.emplace_back(r.pData, r.pData + r.dwLen);
                itemBytes += r.dwLen;
            }
        // Where a range search finds the units, packed as the UDP builder packs blocks.
        udp.Fill(0, UdpG3::SIZE, 0xFF);
        auto m = Manager();
        const DWORD B = GetPowerOf2Ceil(flash->m_tFlashParam.wTotalBlock);
        for (const _STR_DEVICE_INFO* info : {&slc, &normal}) {
            _STR_DEVICE_INFO copy;
            InitDeviceInfo(&copy, &rec, info->mode, 1, flash.get(), &ext);
            auto f = Manager();
            if (f->RestoreAdvanceDeviceInfo(env.get(), &copy, nullptr, codes.get()) != 1) return false;
            std::vector<adv::FoundRow> rows;
            f->GetBlockLists(rows);
            const std::size_t area = info->mode == 1 ? UdpG3::BLK_MAP_B : UdpG3::Hdr::TAB_BLK_ERASE_CNT;
            for (const adv::FoundRow& r : rows) {
                udp.SetWord(area + 32 + 2 * (r.ch * 4 + r.ce), static_cast<WORD>(r.block % B));
                udp.SetWord(area + 64 + 2 * (r.ch * 4 + r.ce), static_cast<WORD>(r.page));
            }
        }
        return !plain.empty() && !coded.empty();
    }
    bool Fail(const std::string& why) {
        error = why;
        return false;
    }
};

Rig* g_rig = nullptr;
// Time inside the drive per directed restore.
double g_driveNs = 0;

// A flow's manager saves once: each iteration gets its own and a fresh
// address manager (set up outside the timing). The save is timed as a flow
// runs it, rows first: the manager builds every unit for its rows and
// renews it for its requests, so the requests alone would leave out work
// the save still does (they are shown too). The flows also renew the SLC
// maximum blocks of every advance record in between, which packs each
// record again (shown, no target). A manager keeps its requests' bytes
// until it goes.
void Save(benchmark::State& state, bool withRows, bool newSlcMax = false) {
    Rig& rig = *g_rig;
    for (auto _ : state) {
        state.PauseTiming();
        CAddrManagerBasic addr;
        auto m = rig.Manager();
        m->SetEntryList(&rig.in.entries);
        m->SetBlock48(rig.in.block48);
        m->SetLgWrCont(rig.in.lgWrLow, rig.in.lgWrHigh);
        adv::AllocMap s, t;
        std::vector<TAB_MAP> maps;
        bool ready = addr.Init(&rig.slc, rig.flash.get(), 200, "Bench");
        if (withRows) state.ResumeTiming();
        ready = ready &&
                m->GetAdvanceAddr(&addr, rig.paramPath, &rig.slc, &rig.in.rdt, &rig.in.tables, rig.diskPath, s) == 1 &&
                m->GetAdvanceAddr(&addr, rig.paramPath, &rig.normal, &rig.in.rdt, &rig.in.tables, rig.diskPath, t) == 1;
        if (!withRows) state.ResumeTiming();
        if (newSlcMax) ready = ready && m->SetNewSlcMaxBlkNo(rig.slcMax) == 1;
        if (!ready || m->SaveAdvanceData(maps, &rig.slc, s) != 1 || m->SaveAdvanceData(maps, &rig.normal, t) != 1) {
            state.SkipWithError("SaveAdvanceData failed");
            return;
        }
        benchmark::DoNotOptimize(maps.data());
        state.PauseTiming();
        m.reset();
        maps.clear();
        state.ResumeTiming();
    }
}
void SaveAdvanceData(benchmark::State& state) { Save(state, true); }
// The requests step alone, after the rows (shown, no target).
void SaveRequestsAfterRows(benchmark::State& state) { Save(state, false); }
// With the new SLC maximum blocks set between, as the flows do (shown, no target).
void SaveWithNewSlcMaximum(benchmark::State& state) { Save(state, true, true); }

// zlib level 9 of every entry, and the codec's encode of as many data bytes
// as the units' pages hold coded.
void PackAndEncode(benchmark::State& state) {
    Rig& rig = *g_rig;
    const T_LDPC_CODER& c = rig.coder;
    const std::size_t frames = (rig.itemBytes + c.codeword_bytes - 1) / c.codeword_bytes;
    Bytes data(frames * c.data_bytes, 0x5A), out(frames * c.codeword_bytes);
    Bytes packed;
    for (auto _ : state) {
        for (const Bytes& p : rig.plain) {
            uLongf len = compressBound(static_cast<uLong>(p.size()));
            packed.resize(len);
            compress2(packed.data(), &len, p.data(), static_cast<uLong>(p.size()), 9);
        }
        if (EncodeLdpcBuffer(out.data(), &rig.coder, data.data(), static_cast<DWORD>(data.size()),
                             static_cast<DWORD>(out.size())) == 0) {
            state.SkipWithError("encode failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
}

// With the UDP naming every unit's row, as the flows restore a drive whose
// UDP they read; and by the range search alone, which also tries every
// reserved row before a unit's (shown, no target).
void Restore(benchmark::State& state, bool directed) {
    Rig& rig = *g_rig;
    const UNIVERSAL_DISK_PARAM_T* udp = directed ? &rig.udp : nullptr;
    rig.timed->TakeNs();
    rig.timed->TakeCount();
    for (auto _ : state) {
        auto m = rig.Manager();
        if (m->RestoreAdvanceDeviceInfo(rig.env.get(), &rig.slc, udp, rig.codes.get()) != 1 ||
            m->RestoreAdvanceDeviceInfo(rig.env.get(), &rig.normal, udp, rig.codes.get()) != 1) {
            state.SkipWithError("restore failed");
            return;
        }
    }
    // What the drive spent (the simulated firmware's time), per restore.
    const double n = static_cast<double>(state.iterations());
    state.counters["drive_ms"] = static_cast<double>(rig.timed->TakeNs()) / 1e6 / n;
    state.counters["requests"] = static_cast<double>(rig.timed->TakeCount()) / n;
    if (directed) g_driveNs = static_cast<double>(state.counters["drive_ms"]) * 1e6;
}
void RestoreAdvanceDeviceInfo(benchmark::State& state) { Restore(state, true); }
void RestoreByRangeSearch(benchmark::State& state) { Restore(state, false); }

// The codec's decode of the same coded pages and zlib's inflate of the entries.
void DecodeAndInflate(benchmark::State& state) {
    Rig& rig = *g_rig;
    std::vector<Bytes> packed;
    for (const Bytes& p : rig.plain) {
        uLongf len = compressBound(static_cast<uLong>(p.size()));
        packed.emplace_back(len);
        compress2(packed.back().data(), &len, p.data(), static_cast<uLong>(p.size()), 9);
        packed.back().resize(len);
    }
    Bytes page, out;
    for (auto _ : state) {
        for (const Bytes& c : rig.coded) {
            page = c;
            auto len = static_cast<uint32_t>(page.size());
            if (DecodeLdpcBuffer(page.data(), &len, &rig.coder) == 0) {
                state.SkipWithError("decode failed");
                return;
            }
        }
        for (std::size_t i = 0; i < packed.size(); ++i) {
            uLongf len = static_cast<uLongf>(rig.plain[i].size());
            out.resize(len + 1);
            uncompress(out.data(), &len, packed[i].data(), static_cast<uLong>(packed[i].size()));
        }
        benchmark::DoNotOptimize(out.data());
    }
}

BENCHMARK(SaveAdvanceData)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SaveRequestsAfterRows)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SaveWithNewSlcMaximum)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PackAndEncode)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RestoreAdvanceDeviceInfo)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RestoreByRangeSearch)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeAndInflate)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The saves keep the memory they free, as in the station program.
    plat::KeepFreedMemory();
    Rig rig;
    if (!rig.ok) {
        std::fprintf(stderr, "the advance data could not be set up: %s\n", rig.error.c_str());
        return 1;
    }
    std::printf("%zu entries, %zu coded bytes on %s\n", rig.plain.size(), rig.itemBytes, rig.drive.name.c_str());
    g_rig = &rig;
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("GetAdvanceAddr + SaveAdvanceData / zlib 9 + encode (target <= 1.25)", "SaveAdvanceData",
                        "PackAndEncode");
    reporter.PrintRatio("  SaveAdvanceData after the rows / zlib 9 + encode", "SaveRequestsAfterRows",
                        "PackAndEncode");
    reporter.PrintRatio("  with new SLC maximum blocks between / zlib 9 + encode", "SaveWithNewSlcMaximum",
                        "PackAndEncode");
    reporter.PrintRatio("RestoreAdvanceDeviceInfo / decode + inflate (target <= 1.50)", "RestoreAdvanceDeviceInfo",
                        "DecodeAndInflate");
    const double restore = reporter.Time("RestoreAdvanceDeviceInfo"), floor = reporter.Time("DecodeAndInflate");
    if (restore > 0 && floor > 0)
        std::printf("  without the drive's own time (%s): %.2f\n", bench::RatioReporter::TimeText(g_driveNs).c_str(),
                    (restore - g_driveNs) / floor);
    g_rig = nullptr;
    return 0;
}
