// The simulated drive's mirror reads on what the host sends: analysis
// environments (group 0x60) of any bytes and length, optionally with maps
// that name the small flash's dies, then kind-0, raw-unit (kind 5) and split
// (kinds 2 and 3) read blocks of any bytes, each taken only when it has its
// form's shape, as the drive takes it. Pages hold the input's bytes. Caller
// buffers (the 444 parameter bytes and the transfer) are sized exactly.
#include <cstdint>
#include <vector>

#include "common/LeBytes.h"
#include "deviceio/TarqEnvirSections.h"
#include "deviceio/TarqHeader.h"
#include "deviceio/TarqMirrorForm.h"
#include "deviceio/TarqTableBlock.h"
#include "deviceio/sim/TarqSimNand.h"
#include "deviceio/sim/fw/EnvirSectionHandler.h"
#include "deviceio/sim/fw/MirrorReadHandler.h"
#include "deviceio/sim/fw/TableBlockHandler.h"
#include "fuzz/FuzzSupport.h"

namespace {

namespace mf = TarqMirrorForm;
namespace fm = TarqTableBlock::FdlMap;

TarqSim::NandGeometry Small() {
    TarqSim::NandGeometry g;
    g.channels = 2;
    g.cesPerChannel = 2;
    g.lunsPerCe = 2;
    g.planes = 2;
    g.blocksPerLun = 4;
    g.pagesPerBlock = 4;
    g.addressStep = 4;
    g.pageBytes = 2048;
    g.spareBytes = 64;
    return g;
}

// Maps every logical channel and die onto a die of the small flash, and a
// unit geometry of small values, so that most reads reach a page.
void MapOntoSmallFlash(std::vector<BYTE>& env, fuzzsupport::Input& in) {
    const TarqSim::NandGeometry g = Small();
    for (std::size_t c = 0; c < fm::MAP_CHANNELS; ++c) {
        env[fm::InTable(fm::PHY_CH) + c] = static_cast<BYTE>(c % g.channels);
        for (std::size_t d = 0; d < fm::DIES_PER_CH; ++d) {
            env[fm::InTable(fm::DIE_CE) + fm::DIES_PER_CH * c + d] = static_cast<BYTE>(d % g.cesPerChannel);
            env[fm::InTable(fm::DIE_LUN) + fm::DIES_PER_CH * c + d] = static_cast<BYTE>(d / 2 % g.lunsPerCe);
        }
    }
    for (std::size_t b = mf::Fdl::kFirst; b < mf::Fdl::kEnd; ++b) env[b] = in.U8() % 8;
    if (in.Bool()) LeStore16(env.data(), mf::Fdl::RAW_UNIT_SIZE, in.U16() % 4096);
}

// Sets a kind-0 or kind-5 block's data length and sectors to the transfer's.
void ShapeAsMirrorForm(BYTE* p, DWORD len, bool raw) {
    LeStore32(p, mf::Param::DATA_LEN - 1, len);
    LeStore32(p, mf::Param::SECTORS - 1, (len + 511) / 512);
    if (raw) LeStore32(p, mf::Raw::MARK - 1, mf::Raw::kRawMark);
}

// Gives a group 0x62 block the split read's shape under the environment
// held: 1 to 8 units of entries naming small addresses.
void ShapeAsSplitRead(const TarqSim::fw::CEnvirSectionHandler& envir, BYTE* p) {
    const std::vector<BYTE>* env = envir.Find(TarqEnvir::kTableEnvirType);
    if (env == nullptr || env->size() < mf::Envir::FDL_SIZE) return;
    const DWORD units = 1 + p[0] % 8;
    const mf::UnitGeometry set = mf::GeometryOf(env->data(), p[8] != 1);
    p[0] = static_cast<BYTE>(units);
    LeStore16(p, 2, static_cast<WORD>(units * set.dataBytes));
    p[1] = static_cast<BYTE>((units * (set.dataBytes + set.userBytes) + 511) / 512);
    for (DWORD i = 0; i < units; ++i) {
        BYTE* e = p + 8 + i * 8;
        e[0] = p[8];
        e[1] %= fm::MAP_CHANNELS;
        e[2] %= fm::DIES_PER_CH;
        e[3] %= 4;
        LeStore32(e, 4, LeLoad32(e, 4) % (Small().blocksPerLun * Small().addressStep));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::Input in(data, size);
    const TarqSim::NandGeometry g = Small();
    TarqSim::ModelNandStore nand(g);
    TarqSim::fw::CEnvirSectionHandler envir;
    TarqSim::fw::CTableBlockHandler table(nand, envir);
    TarqSim::fw::CMirrorReadHandler mirror(nand, envir, table);

    for (int op = 0; op < 24 && !in.Empty(); ++op) {
        switch (in.U8() % 6) {
            case 0: {  // an analysis environment, of its length or any other
                const DWORD len = in.Bool() ? mf::Envir::kSize : in.U16() % 8192;
                std::vector<BYTE> env = in.Bytes(len);
                env.resize(len);
                if (len == mf::Envir::kSize && in.Bool()) MapOntoSmallFlash(env, in);
                fuzzsupport::Buffer bytes(in, 0);
                (void)envir.TableEnvir(len ? env.data() : bytes.data(), len);
                break;
            }
            case 1: {  // a page of the input's bytes
                TarqSim::NandAddress at;
                at.channel = static_cast<BYTE>(in.U8() % g.channels);
                at.ce = static_cast<BYTE>(in.U8() % g.cesPerChannel);
                at.lun = static_cast<BYTE>(in.U8() % g.lunsPerCe);
                at.block = in.U8() % g.blocksPerLun;
                at.page = in.U8() % g.pagesPerBlock;
                std::vector<BYTE> raw = in.Bytes(g.pageBytes + g.spareBytes);
                raw.resize(g.pageBytes + g.spareBytes, 0xFF);
                (void)TarqSim::fw::ProgramRawPage(nand, at, raw.data(), static_cast<DWORD>(raw.size()));
                break;
            }
            case 2: {  // a uncorrectable unit
                TarqSim::NandAddress at;
                at.channel = static_cast<BYTE>(in.U8() % g.channels);
                at.block = in.U8() % g.blocksPerLun;
                mirror.InjectUncorrectable(at, in.U8() % 8);
                break;
            }
            default: {  // a read block: kind 0, kind 5 or a split read
                const BYTE what = in.U8();
                fuzzsupport::Buffer p(in, TarqHeader::kParamSize);
                fuzzsupport::Buffer buf(in, in.U16() % 8192);
                switch (what % 3) {
                    case 0:
                        if (what & 0x80) ShapeAsMirrorForm(p.data(), buf.size(), false);
                        mirror.EndRawRun();
                        if (mf::IsMirrorForm(p.data(), buf.size())) (void)mirror.ReadAtColumn(p.data(), buf.data(), buf.size());
                        break;
                    case 1: {
                        // The driver repeats one block per raw unit: the data
                        // length is the whole read's, the transfer one unit.
                        if (what & 0x80) {
                            ShapeAsMirrorForm(p.data(), buf.size(), true);
                            LeStore32(p.data(), mf::Raw::DATA_LEN - 1, buf.size() * (1 + (what >> 4) % 4));
                            LeStore32(p.data(), mf::Raw::SECTORS - 1, (LeLoad32(p.data(), mf::Raw::DATA_LEN - 1) + 511) / 512);
                        }
                        const int repeats = 1 + (what >> 2) % 4;
                        for (int r = 0; r < repeats; ++r)
                            if (mf::IsRawForm(p.data(), buf.size()))
                                (void)mirror.ReadRawPiece(p.data(), buf.data(), buf.size());
                        break;
                    }
                    default:
                        if (what & 0x80) ShapeAsSplitRead(envir, p.data());
                        mirror.EndRawRun();
                        if (mirror.IsSplitRead(p.data())) (void)mirror.ReadSplit(p.data(), buf.data(), buf.size());
                        break;
                }
                break;
            }
        }
    }
    return 0;
}
