// The NAND model's files of arbitrary bytes. The input's last byte picks the
// file the rest becomes: the geometry file (read, built into a model, written
// out and read again to the same text), or one of a CE's BadBlkTab.dat,
// Wear.bin and Pages.bin under a small fixed geometry (loaded; what loads is
// saved and loads again).
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "outside/RamPindrel/ModelSetup.h"
#include "outside/RamPindrel/PageFiles.h"
#include "platform/path.h"

namespace {

using namespace pindrel;

const std::string& Ref() {
    static const std::string ref = fuzzsupport::ToolRoot() + "/public/FlashModel";
    return ref;
}

Geometry Small() {
    Geometry g;
    g.channels = 2;
    g.cesPerChannel = 1;
    g.lunsPerCe = 2;
    g.planes = 2;
    g.blocksPerLun = 16;
    g.pagesPerBlock = 8;
    g.addressStep = 8;
    g.pageBytes = 512;
    g.spareBytes = 16;
    return g;
}

void SetupFile(const std::string& text) {
    const std::string host = plat::ToHostPath(Ref() + "\\" + kSetupFileName);
    FUZZ_CHECK(fuzzsupport::WriteHostFile(host, text));
    ModelSetup setup;
    std::string why;
    if (!ReadSetupFile(Ref(), setup, why)) return;
    auto model = BuildModel(setup, &why);
    FUZZ_CHECK(model != nullptr);
    FUZZ_CHECK(WriteSetupFile(Ref(), setup));
    ModelSetup back;
    FUZZ_CHECK(ReadSetupFile(Ref(), back, why));
    FUZZ_CHECK(SetupFileText(back) == SetupFileText(setup));
}

void CeFile(const char* name, const std::string& bytes) {
    const std::string folder = plat::ToHostPath(CeFolder(Ref(), 0, 0));
    for (const char* f : {"BadBlkTab.dat", "Wear.bin", "Pages.bin"})
        FUZZ_CHECK(fuzzsupport::WriteHostFile(folder + "/" + f, std::string(f) == name ? bytes : std::string()));
    CNandModel model(Small());
    std::string why;
    if (!LoadFlashFiles(model, Ref(), why)) {
        FUZZ_CHECK(!why.empty());
        return;
    }
    FUZZ_CHECK(SaveFlashFiles(model, Ref(), why));
    CNandModel again(Small());
    FUZZ_CHECK(LoadFlashFiles(again, Ref(), why));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::Input in(data, size);
    const std::vector<BYTE> choice = in.Tail(1);
    const std::string rest = in.Rest();
    switch (choice.empty() ? 0 : choice[0] % 4) {
        case 0: SetupFile(rest); break;
        case 1: CeFile("BadBlkTab.dat", rest); break;
        case 2: CeFile("Wear.bin", rest); break;
        default: CeFile("Pages.bin", rest); break;
    }
    return 0;
}
