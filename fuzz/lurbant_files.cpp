// The device-information loader's per-LUN files: a record's whole tree is
// written, then one of its files (picked by the input's last two bytes, for
// LUN 0 or 2, plane 0 or 1, a normal or an SLC record) becomes the rest of the
// input, or is removed, and the tree is loaded into a fresh record.
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/path.h"
#include "scanplugins/Lurbant/DeviceInfoLoader.h"
#include "tests/support/DeviceInfoFiles.h"

namespace {

// Every list the loader fills holds something, so that the tree has every file.
void FillRecord(_STR_DEVICE_INFO& rec) {
    rec.ceLists[0][0].assign(16, 7);
    ForEachPopulated(&rec, [&](BYTE ch, BYTE ce, BYTE lun) {
        CLunDevInfo* l = GetLunDevInfo(&rec, ch, ce, lun);
        l->lunBuffer = {lun, 1, 2, 3};
        for (BYTE n = 0; n < l->byPlaneNum; ++n) {
            l->planePageMaps[n] = {n, 0, 0xFF, 1};
            l->planeKbLists[n] = {n, -1};
            l->planeBadColumns[n] = {100, 200};
        }
        return true;
    });
}

const char* const kLunFiles[] = {"CharacterEx.dat",   "HighTabAddr.dat", "BlkEcc.dat",
                                 "PageEcc.dat",       "MaxSlcBlkNo.dat", "RetryTab.dat",
                                 "Wear.dat",          "CharactersByLun.dat"};
// Before and after the plane number.
const std::pair<const char*, const char*> kPlaneFiles[] = {
    {"CharactersByPlane", ".dat"}, {"Plane", "_PageModel.dat"}, {"Plane", "_DmaEccMode.dat"}, {"Plane", "_BadCol.dat"}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::Input in(data, size);
    const std::vector<BYTE> choice = in.Tail(2);
    fuzzsupport::Input pick(choice.data(), choice.size());
    const BYTE which = pick.U8();
    const BYTE how = pick.U8();
    const int mode = how & 1;
    const BYTE lun = (how & 2) ? 2 : 0;
    const unsigned plane = (how >> 2) & 1;
    const bool remove = (how & 8) != 0;

    _STR_DEVICE_INFO saved;
    if (!testsupport::BuildSmallDeviceInfo(saved, mode)) return 0;
    FillRecord(saved);
    const std::string dataDir = fuzzsupport::ToolRoot() + "/lurbant/";
    std::error_code ec;
    std::filesystem::remove_all(dataDir, ec);
    testsupport::WriteDeviceInfoTree(saved, dataDir);

    const std::size_t files = 1 + std::size(kLunFiles) + std::size(kPlaneFiles);
    const std::size_t n = which % files;
    std::string host;
    if (n == 0) {
        host = dataDir + "DeviceModel.dat";
    } else {
        const std::string lunDir = plat::ToHostPath(GetLunPath(&saved, dataDir, 0, 0, lun)) + "/";
        if (n <= std::size(kLunFiles)) {
            host = lunDir + kLunFiles[n - 1];
        } else {
            const auto& [before, after] = kPlaneFiles[n - 1 - std::size(kLunFiles)];
            host = lunDir + before + std::to_string(plane) + after;
        }
    }
    if (remove)
        std::filesystem::remove(host, ec);
    else
        FUZZ_CHECK(fuzzsupport::WriteHostFile(host, in.Rest()));

    _STR_DEVICE_INFO rec;
    if (!testsupport::BuildSmallDeviceInfo(rec, mode)) return 0;
    CDeviceInfoLoader loader(&rec, dataDir);
    if (loader.CheckDeviceModel()) (void)loader.LoadSavedLunData();
    return 0;
}
