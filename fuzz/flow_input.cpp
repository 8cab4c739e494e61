// The stored inputs of a production run: the input's first 3740 bytes (zeros
// where it runs short) as a disk-record image, and the whole input as the
// advance RDT file read back from a port's test-scan folder.
//
// A decoded image encodes to an image that decodes to the same record, and
// an advance RDT list that loads never holds more bytes than the file.
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "drivemodel/DiskParam.h"
#include "production/FlowInput.h"

namespace {

constexpr BYTE kPort = 7;

const std::string& AdvanceFile() {
    static const std::string path = [] {
        const std::string dir = fuzzsupport::ToolRoot() + "/UI_3/log/testScanDir/DRV_" + std::to_string(kPort);
        return dir + "/" + FLOW_INPUT_ADVANCE_RDT;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    DiskParamImage image{};
    std::memcpy(image.data(), data, std::min(size, image.size()));
    _STR_DISK_PARAM rec{};
    InitDiskParam(&rec);
    DecodeDiskParam(image.data(), rec);
    const DiskParamImage once = EncodeDiskParam(rec);
    _STR_DISK_PARAM again{};
    InitDiskParam(&again);
    DecodeDiskParam(once.data(), again);
    FUZZ_CHECK(EncodeDiskParam(again) == once);
    (void)SerialForPath(rec);

    FUZZ_CHECK(fuzzsupport::WriteHostFile(AdvanceFile(), std::string(reinterpret_cast<const char*>(data), size)));
    AdvanceRdtList list;
    if (LoadAdvanceRdtInfo(kPort, false, list, FLOW_INPUT_ADVANCE_RDT)) {
        std::size_t bytes = 0;
        for (const auto& channel : list)
            for (const auto& e : channel) {
                FUZZ_CHECK(e.data.size() == e.dwLen);
                bytes += e.dwLen;
            }
        FUZZ_CHECK(bytes <= size);
    } else {
        FUZZ_CHECK(list.empty());
    }
    return 0;
}
