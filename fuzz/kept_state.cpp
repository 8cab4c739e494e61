// A kept simulated drive's state file (sim/kept/<name>/drive.bin) from bytes:
// a state the drive takes is written back whole, and what it writes is taken
// by another drive and written again unchanged; a state it refuses says why
// and leaves nothing half taken that a later save would show.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "deviceio/sim/TarqSimDrive.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::SilenceLogSink();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    TarqSim::TarqSimDrive drive;
    const std::string before = drive.KeptState();
    std::string why;
    if (!drive.TakeKeptState(bytes, why)) {
        if (why.empty()) std::abort();
        if (drive.KeptState() != before) std::abort();
        return 0;
    }
    const std::string saved = drive.KeptState();
    TarqSim::TarqSimDrive again;
    if (!again.TakeKeptState(saved, why)) std::abort();
    if (again.KeptState() != saved) std::abort();
    return 0;
}
