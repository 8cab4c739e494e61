// The advance data as a drive hands it back. The first byte chooses:
//   0  the advance record's decoder on the rest;
//   1  the entry decoders on a small device record: entries {type, u16
//      length, bytes}; a refused CE leaves the record as it was;
//   2  ReadUnitAt over a scripted table reader: pages {u16 row, u8 flags,
//      u16 length, bytes}, each encoded as an item (flag 1: packed) as a
//      writer would; flag 2 on the page at row 0 makes it a well-sealed index
//      record of the SLC kind, so the structures behind it are reached;
//   3  an item's payload decoder on the rest, taken as already LDPC-decoded.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/Checksum.h"
#include "common/CompressBlock.h"
#include "common/LeBytes.h"
#include "fuzz/FuzzSupport.h"
#include "drivemodel/DeviceInfo.h"
#include "scan/AdvanceEntries.h"
#include "scan/AdvanceFormats.h"
#include "scan/AdvanceUnit.h"
#include "scan/AdvanceUnitReader.h"
#include "scan/LdpcCoder.h"
#include "tests/support/DeviceInfoFiles.h"

namespace {

using namespace adv;
using Bytes = std::vector<BYTE>;

// The station's coder with its built-in code, from the fixture tree's option file.
T_LDPC_CODER* Coder() {
    static T_LDPC_CODER coder{};
    static const bool ready = [] {
        std::ifstream in(std::string(STATION_TEST_DATA) + "/tool-dat/public/Coder/config.dat", std::ios::binary);
        const std::string packed((std::istreambuf_iterator<char>(in)), {});
        std::string text;
        if (!PublicW32::UncompressBlockToText(packed.data(), static_cast<DWORD>(packed.size()), text)) return false;
        const std::string path = fuzzsupport::ToolRoot() + "/advance_coder.ini";
        return fuzzsupport::WriteHostFile(path, text) && InitLdpcCodec(path.c_str(), &coder, nullptr) == 1;
    }();
    return ready ? &coder : nullptr;
}

// The loader's small record (LUNs 0 and 2 of three, two planes) with plane
// records and page bytes in place, so that every type has somewhere to go.
void SmallRecord(_STR_DEVICE_INFO& info) {
    testsupport::BuildSmallDeviceInfo(info, 0);
    ForEachPopulated(&info, [&](BYTE ch, BYTE ce, BYTE l) {
        CLunDevInfo* lun = GetLunDevInfo(&info, ch, ce, l);
        lun->planeStates.resize(lun->byPlaneNum);
        for (auto& b : lun->blocks) b.pageStatus.assign(lun->wPagePerBlk, 0xFF);
        return true;
    });
}

void Entries(fuzzsupport::Input& in) {
    std::map<BYTE, Bytes> entries;
    while (!in.Empty() && entries.size() < 16) {
        const BYTE type = in.U8();
        entries[type] = in.Bytes(in.U16() % 4096);
    }
    _STR_DEVICE_INFO info;
    SmallRecord(info);
    const auto before = info.advBlock;
    const auto blob = GetLunDevInfo(&info, 0, 0, 2)->lunBuffer;
    if (!DecodeCeEntries(entries, info, 0, 0, in.U8())) {
        FUZZ_CHECK(info.advBlock == before);
        FUZZ_CHECK(GetLunDevInfo(&info, 0, 0, 2)->lunBuffer == blob);
    }
}

void Unit(fuzzsupport::Input& in) {
    T_LDPC_CODER* coder = Coder();
    FUZZ_CHECK(coder != nullptr);
    const auto g = MakeGeometry(coder, 18592, 32);
    FUZZ_CHECK(g.has_value());
    ReadShape shape;
    shape.geo = *g;
    shape.pagesPerBlock = 64;
    shape.planes = 2;
    std::map<DWORD, Bytes> pages;
    WORD seed = 0;
    for (int n = 0; n < 12 && !in.Empty(); ++n) {
        const DWORD row = in.U16() % 256;
        const BYTE flags = in.U8();
        Bytes plain = in.Bytes(in.U16() % 2048);
        if ((flags & 2) != 0 && row == 0) {
            plain.resize(Index::SIZE);
            plain[Index::MODE] = 0;
            LeStore32(plain.data(), Index::XOR, PublicW32::CalcXorDword(plain.data(), Index::XOR));
        }
        EncodedItem item;
        if (!EncodeItem(*g, coder, plain.data(), static_cast<DWORD>(plain.size()), (flags & 1) != 0, false, seed, item))
            continue;
        // As many pages as the item takes, from its row on.
        for (WORD k = 0; k < item.pages; ++k) {
            Bytes& page = pages[row + k];
            page.assign(g->pageBuf, 0xFF);
            const std::size_t at = std::size_t(k) * g->K;
            std::memcpy(page.data(), item.bytes.data() + at, std::min<std::size_t>(g->K, item.encodedLen - at));
        }
    }
    const TabRead read = [&](const _STR_TAB_ADDR_INFO& r, BYTE* out) {
        FUZZ_CHECK(r.dwLen <= g->pageBuf);
        const auto it = pages.find(r.dwRowAgain);
        if (it == pages.end()) return false;
        std::memcpy(out, it->second.data(), r.dwLen);
        return true;
    };
    const auto unit = ReadUnitAt(read, coder, shape, UnitAt{0, 0, 0, 0}, 0);
    if (unit) FUZZ_CHECK(unit->entries.count(TYPE_SUMMARY) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::SilenceLogSink();
    fuzzsupport::Input in(data, size);
    switch (in.U8() % 4) {
        case 0: {
            const Bytes b = in.Bytes(in.Left());
            if (const auto r = DecodeRecord(b.data(), b.size()))
                FUZZ_CHECK(Record::DATA + r->rdtInfo.size() + r->blockTable.size() + r->diskInfo.size() +
                               r->paramLog.size() + r->entries.size() + Record::TRAIL_SIZE <= b.size());
            break;
        }
        case 1: Entries(in); break;
        case 2: Unit(in); break;
        default: {
            T_LDPC_CODER* coder = Coder();
            FUZZ_CHECK(coder != nullptr);
            Bytes plain;
            (void)DecodeItemPayload(coder, in.Bytes(in.Left()), plain);
            break;
        }
    }
    return 0;
}
