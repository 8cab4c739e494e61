// The scan environment's parameter sections as the simulated scan firmware
// takes them: arbitrary sections (known types or not, of the right transfer
// length or not) and table environments, then scan blocks whose page and
// block commands read the flash parameter and flash operation sections, on a
// small flash. Caller buffers are sized exactly.
#include <cstdint>
#include <memory>
#include <vector>

#include "deviceio/TarqEnvirSections.h"
#include "deviceio/TarqScrambler.h"
#include "deviceio/sim/TarqSimNand.h"
#include "deviceio/sim/fw/EnvirSectionHandler.h"
#include "deviceio/sim/fw/ScanBlockHandler.h"
#include "fuzz/FuzzSupport.h"

namespace {

TarqSim::NandGeometry Small() {
    TarqSim::NandGeometry g;
    g.channels = 2;
    g.cesPerChannel = 1;
    g.planes = 2;
    g.blocksPerLun = 8;
    g.pagesPerBlock = 4;
    g.addressStep = 4;
    g.pageBytes = 512;
    g.spareBytes = 16;
    return g;
}

constexpr DWORD RoundToSectors(DWORD n) { return (n + 511) / 512 * 512; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::Input in(data, size);
    TarqSim::ModelNandStore nand(Small());
    TarqSim::fw::CEnvirSectionHandler envir;
    TarqSim::fw::CScanBlockHandler scan(nand, envir);

    for (int op = 0; op < 16 && !in.Empty(); ++op) {
        switch (in.U8() % 6) {
            case 0: {  // a section: a known type at its transfer length, or anything
                BYTE header[4] = {};
                WORD type = in.U16();
                if (in.Bool()) type = TarqEnvir::kSections[type % TarqEnvir::kSections.size()].type;
                header[0] = static_cast<BYTE>(type);
                header[1] = static_cast<BYTE>(type >> 8);
                const DWORD known = TarqEnvir::SectionSize(type);
                const DWORD len = in.Bool() && known != 0 ? RoundToSectors(known) : in.U16() % 2048;
                fuzzsupport::Buffer bytes(in, len);
                const auto taken = envir.Section(header, bytes.data(), bytes.size());
                if (taken == TarqSim::fw::CEnvirSectionHandler::Take::Kept) {
                    const auto latest = envir.Latest(type);
                    FUZZ_CHECK(latest && latest->size() == known);
                }
                break;
            }
            case 1: {
                const DWORD len = in.Bool() ? RoundToSectors(TarqEnvir::kTableEnvirSize) : in.U16() % 8192;
                fuzzsupport::Buffer bytes(in, len);
                (void)envir.TableEnvir(bytes.data(), bytes.size());
                break;
            }
            default: {  // a scan block's page or block command
                const BYTE what = in.U8() % 3;
                fuzzsupport::Buffer param(in, 444);
                if (in.Bool()) {  // a seed that matches its block and page
                    const auto fp = envir.Latest(0x102);
                    const BYTE* p = param.data();
                    const DWORD r = fp ? static_cast<DWORD>((*fp)[8] | ((*fp)[9] << 8)) : 0;
                    const WORD seed = TarqScrambler::ScanSeed((p[4] | (p[5] << 8)) * r + (p[6] | (p[7] << 8)));
                    param.data()[18] = static_cast<BYTE>(seed);
                    param.data()[19] = static_cast<BYTE>(seed >> 8);
                }
                fuzzsupport::Buffer buf(in, in.U16() % 1200);
                if (what == 0)
                    (void)scan.Write(param.data(), buf.data(), buf.size());
                else if (what == 1)
                    (void)scan.Read(param.data(), buf.data(), buf.size());
                else
                    (void)scan.Exec(param.data(), buf.data(), buf.size());
                break;
            }
        }
    }
    return 0;
}
