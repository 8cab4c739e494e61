// The description of the largest simulated drive the record holds (8
// channels x 16 CEs) from its flash-structure file, against one read of the
// section names of the same flash parameter file (300 parts, about 150 KB as
// shipped): the load reads
// those names once per call, not once per CE, so it stays within a small
// factor of one read. Prints the ratio at the end (target: at most 3), and
// the load against what it cannot go below: tinyxml2's parse of the same
// document plus that one read of the names.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <tinyxml2.h>

#include "bench/BenchFiles.h"
#include "bench/BenchRatio.h"
#include "common/FileOp/FileOp.h"
#include "common/PublicFun.h"
#include "drivewatch/VDiskInfo.h"
#include "drivewatch/VTessoly.h"
#include "flashconf/BaseFlashConf.h"
#include "platform/path.h"

namespace {

struct BenchTree {
    std::string dir;
    std::string flashIni;
    std::string xmlText;
    CVTessoly watcher;

    BenchTree() {
        dir = bench::MakeBenchFolder();
        const std::string tool = dir + "/bin";
        plat::SetToolRoot(tool);
        bench::WriteHostFile(tool + "/public/Conf/PublicConf.ini",
                             "[FLASH_MODEL_CFG_PATH]\r\nPUBLIC_CFG_PATH=..\\public\\Conf\\FlashModelCfg.dat\r\n");
        const std::string dat = tool + "/public/Conf/FlashModelCfg.dat";
        bench::WriteHostFile(dat, "packed");
        std::string copy;
        GetDatTempTxtPath(PublicW32::GetModulePath() + "\\public\\Conf\\FlashModelCfg.dat", copy);
        bench::WriteHostFile(plat::ToHostPath(copy), "[PATH]\r\nFLASH_STRUCT_PATH=\\public\\FlashStruct.xml\r\n");

        const std::string flash = bench::ShippedSizeFlashIni(300);
        char id[16];
        flashIni = tool + "/public/Conf/flash.ini";
        bench::WriteHostFile(flashIni, flash);

        std::string xml = "<Device>\n";
        for (int ch = 0; ch < 8; ++ch) {
            xml += "  <Channel Index=\"" + std::to_string(ch) + "\">\n";
            for (int ce = 0; ce < 16; ++ce) {
                std::snprintf(id, sizeof id, "2CC4%04X2A200", 299 - (ch * 16 + ce) % 2);
                xml += std::string("    <CE><ID>") + id + "</ID></CE>\n";
            }
            xml += "  </Channel>\n";
        }
        xmlText = xml + "</Device>\n";
        bench::WriteHostFile(tool + "/public/FlashStruct.xml", xmlText);

        _STR_MONITOR_CFG cfg{};
        cfg.toolDir = tool;
        watcher.Init(cfg);
    }
    ~BenchTree() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

BenchTree& Tree() {
    static BenchTree tree;
    return tree;
}

void BM_LoadVirtualDisks(benchmark::State& state) {
    ITessoly& watcher = Tree().watcher;
    unsigned ces = 0;
    for (auto _ : state) {
        _STR_VDISK_INFO info;
        std::memset(&info, 0xFF, sizeof(info));
        info.szFlashId[0] = 0;
        info.tChannelModel.byChannelNum = 0;
        info.tCeModel.byCeNum = 0;
        if (watcher.LoadVirtualDisks(&info) != 1) {
            state.SkipWithError("the drive was not described");
            break;
        }
        ces += info.tCeModel.byCeNum;
    }
    if (ces != 16u * state.iterations()) state.SkipWithError("wrong CE count");
}
BENCHMARK(BM_LoadVirtualDisks);

void BM_GetFlashSectionNames(benchmark::State& state) {
    const std::string path = Tree().flashIni;
    std::size_t names = 0;
    for (auto _ : state) names += CBaseFlashConf::GetFlashSectionNames(path).size();
    if (names != 300u * static_cast<std::size_t>(state.iterations())) state.SkipWithError("wrong section count");
}
BENCHMARK(BM_GetFlashSectionNames);

void BM_ParseXmlOnly(benchmark::State& state) {
    const std::string& text = Tree().xmlText;
    for (auto _ : state) {
        tinyxml2::XMLDocument doc;
        if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) state.SkipWithError("not parsed");
        benchmark::DoNotOptimize(doc.FirstChildElement());
    }
}
BENCHMARK(BM_ParseXmlOnly);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Tree();
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("LoadVirtualDisks (8 x 16) / one GetFlashSectionNames", "BM_LoadVirtualDisks",
                        "BM_GetFlashSectionNames", "; target at most 3");
    const double floor = reporter.Time("BM_ParseXmlOnly") + reporter.Time("BM_GetFlashSectionNames");
    if (floor > 0)
        std::printf("LoadVirtualDisks / (tinyxml2 parse + one GetFlashSectionNames): %.2f\n",
                    reporter.Time("BM_LoadVirtualDisks") / floor);
    benchmark::Shutdown();
    return 0;
}
