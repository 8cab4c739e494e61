// The files an earlier RDT run leaves in a port's test-scan folder: the
// input (after two choice bytes) becomes MaxSlcBlk.bin or one of the
// WearTab.bin files of a small record, the others written sound, and the
// loaders read them. A table must come back whole or empty, each entry no
// longer than the blocks' own size.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "drivemodel/DeviceInfo.h"
#include "fuzz/FuzzSupport.h"
#include "platform/path.h"
#include "production/BadBlkInherit.h"

namespace {

void Build(_STR_DEVICE_INFO& rec) {
    InitDeviceModel(rec.model);
    rec.model.byChannelNum = 2;
    rec.lunRecords.resize(2);
    for (BYTE ch = 0; ch < 2; ++ch) {
        rec.model.abyChannelOff[ch] = 0;
        rec.model.atCe[ch].byCeNum = 2;
        rec.lunRecords[ch].resize(2);
        for (BYTE ce = 0; ce < 2; ++ce) {
            rec.model.atCe[ch].abyCeOff[ce] = 0;
            rec.model.Lun(ch, ce).byLunNum = 2;
            rec.lunRecords[ch][ce].resize(2);
            for (BYTE lun = 0; lun < 2; ++lun) {
                rec.model.Lun(ch, ce).abyLunOff[lun] = 0;
                rec.lunRecords[ch][ce][lun] = std::make_unique<CLunDevInfo>();
            }
        }
    }
    CountValidChCeLun(rec.model, rec.model);
}

std::string Sound(std::size_t values) {
    std::string s = "WEAR";
    const auto n = static_cast<std::uint32_t>(values * 2);
    for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>(n >> (8 * k)));
    s.append(values * 2, '\x01');
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string folder = fuzzsupport::ToolRoot() + "/scan";
    static _STR_DEVICE_INFO rec;
    static bool built = false;
    if (!built) {
        Build(rec);
        built = true;
    }
    fuzzsupport::Input in(data, size);
    const BYTE which = in.U8();
    const WORD blocks = static_cast<WORD>(in.U8() % 64);
    const std::string body = in.Rest();
    constexpr BYTE kLuns = 2;

    if (which & 0x80) {
        fuzzsupport::WriteHostFile(plat::ToHostPath(inherit::MaxSlcBlkPath(folder)), body);
        std::vector<BYTE> table(2048, 0xA5);
        if (LoadMaxSlcBlk(folder, 2048, table.data()) != 1) std::abort();
        for (std::size_t i = body.size(); i < table.size(); ++i)
            if (table[i] != 0xA5) std::abort();
        return 0;
    }
    const BYTE victim = which & 3;
    for (BYTE k = 0; k < 4; ++k) {
        const std::string path = plat::ToHostPath(inherit::WearTabPath(folder, k >> 1, k & 1));
        if (k == victim && (which & 0x40)) {
            std::filesystem::remove(path);
            continue;
        }
        fuzzsupport::WriteHostFile(path, k == victim ? body : Sound(std::size_t{blocks} * kLuns));
    }
    BufferTable table;
    const int ok = LoadWearTabs(folder, &rec, blocks, kLuns, table);
    if (ok == 1 && table.size() != 2) std::abort();
    for (const auto& row : table)
        for (const auto& e : row) {
            if (e.dwLen > std::size_t{blocks} * kLuns * 2 || e.data.size() != e.dwLen) std::abort();
        }
    return 0;
}
