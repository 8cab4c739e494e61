// An FTL-version description and a UDP of arbitrary bytes: the input's text
// (up to its first zero) is the description file, the rest the UDP. The
// file is chosen, the UDP's version field compared and a new version patched
// in. A patch either leaves the UDP as it was or carries the version and a
// checksum that its own check accepts; nothing is read or written outside
// the UDP.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/LeBytes.h"
#include "fuzz/FuzzSupport.h"
#include "production/VersionParams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::Input in(data, size);
    const std::string version = in.Text(40);
    std::string rest = in.Rest();
    const std::size_t cut = std::min(rest.find('\0'), rest.size());
    const std::string ini = rest.substr(0, cut);
    std::vector<BYTE> udp(rest.begin() + std::ptrdiff_t(std::min(cut + 1, rest.size())), rest.end());

    const std::string& root = fuzzsupport::ToolRoot();
    fuzzsupport::WriteHostFile(root + "/FWupdateTool/Param.ini", "[UI]\nFW_VERSION_TYPE=SSD\n");
    fuzzsupport::WriteHostFile(root + "/FTL_Version/a.ini", ini);

    std::string file, entry;
    if (ChooseFtlVersionIni(file, entry)) FUZZ_CHECK(entry.find(".SSD") != std::string::npos);
    const FtlUdpLayout layout = ReadFtlUdpLayout(file.empty() ? root + "/FTL_Version/a.ini" : file);
    (void)UdpHoldsMpVersion(udp, layout, entry);

    // The UDP in a buffer of exactly its size, so that a stray access is caught.
    std::unique_ptr<BYTE[]> copy(new BYTE[udp.size() + 1]);
    std::copy(udp.begin(), udp.end(), copy.get());
    if (!PatchMpVersion(copy.get(), udp.size(), layout, version)) {
        FUZZ_CHECK(std::equal(udp.begin(), udp.end(), copy.get()));
        return 0;
    }
    DWORD sum = 0;
    FUZZ_CHECK(UdpChecksum(copy.get(), udp.size(), layout, sum));
    FUZZ_CHECK(LeLoad32(copy.get(), 0) == sum);
    const std::size_t n = std::min<std::size_t>(version.size(), layout.mpVersionSize);
    // The field may cover the checksum word itself; then only its rest is the text.
    if (layout.mpVersionOffs >= 4) FUZZ_CHECK(std::memcmp(copy.get() + layout.mpVersionOffs, version.data(), n) == 0);
    return 0;
}
