// The simulated bridge chip's file and the bridge identity file (JMCfg.ini)
// of arbitrary bytes, reaching the MP plug-in's pass over the bridge
// library: the input is the chip file, a NUL, then JMCfg.ini; its last byte
// is the port. Whatever the two files hold, a chip file the library could
// read is one it can read again after the pass (no value it stores breaks
// its own file), and the pass leaves no descriptor open.
#include <dirent.h>

#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "outside/JMFWUpdateDll/BridgeChipState.h"
#include "platform/driveregistry.h"
#include "platform/dynlib.h"
#include "tests/support/TempToolRoot.h"

extern "C" int MpTransChipFunc(int diskNumber, BYTE portIndex, std::string libraryPath);

namespace {

constexpr int kDisk = 3;

std::size_t OpenFds() {
    std::size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d) != nullptr) ++n;
        ::closedir(d);
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string root = fuzzsupport::ToolRoot();
    static const std::string library = [] {
        const std::string to = plat::LibraryHostPath("\\vezi\\Dll\\JMFWUpdateDll.dll");
        fuzzsupport::WriteHostFile(to, testsupport::ReadHostFile(STATION_BRIDGE_LIB));
        // Held loaded for the process: each pass loads and frees the library,
        // and the fuzzer keeps reading the coverage counters of every module
        // it has seen, which an unload would take away under it.
        plat::LoadLibrary(to);
        plat::Drives().SetPhysical(kDisk, "fuzzdisk");
        fuzzsupport::UseFakeClock();
        return to;
    }();
    fuzzsupport::Input in(data, size);
    const std::vector<BYTE> port = in.Tail(1);
    const std::string rest = in.Rest();
    const std::size_t nul = rest.find('\0');
    const std::string chipText = rest.substr(0, nul);
    const std::string jmCfg = nul == std::string::npos ? std::string() : rest.substr(nul + 1);
    const std::string chipFile = bridgesim::ChipFilePath(root, "fuzzdisk");
    fuzzsupport::WriteHostFile(chipFile, chipText);
    fuzzsupport::WriteHostFile(root + "/vezi/JMCfg/JMCfg.ini", jmCfg);

    bridgesim::CBridgeChipState before;
    std::string why;
    const bool readable = bridgesim::ParseChipState(chipText, before, why);
    const std::size_t fds = OpenFds();
    MpTransChipFunc(kDisk, port.empty() ? 0 : port[0], library);
    FUZZ_CHECK(OpenFds() == fds);
    if (readable) {
        bridgesim::CBridgeChipState after;
        FUZZ_CHECK(bridgesim::ParseChipState(testsupport::ReadHostFile(chipFile), after, why));
    }
    return 0;
}
