// The SATA-log image from a template file of any length and an IDENTIFY page
// of any bytes: the first 512 input bytes are the page, the rest the
// template. A template too short for the merge is refused with nothing
// built; any other gives whole sectors that keep the template outside the
// merged places, the page itself as sector 17 and zeros behind the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/ProtocolAnalyze.h"
#include "fuzz/FuzzSupport.h"
#include "production/SataLog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::Input in(data, size);
    std::vector<BYTE> page = in.Bytes(IDENTIFY_PAGE_SIZE);
    page.resize(IDENTIFY_PAGE_SIZE);
    const std::vector<BYTE> tmpl = in.Bytes(size);

    static const std::string path = "/tmp/fuzz-satalog-" + std::to_string(::getpid()) + ".bin";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    const bool written = std::fwrite(tmpl.data(), 1, tmpl.size(), f) == tmpl.size();
    std::fclose(f);
    if (!written) return 0;

    const std::vector<BYTE> before = page;
    std::vector<BYTE> image;
    const bool ok = BuildSataLogImage(path, page.data(), image);
    FUZZ_CHECK(page == before);  // the caller's page is not changed
    if (tmpl.size() < SATA_LOG_IMAGE_MIN_SIZE) {
        FUZZ_CHECK(!ok && image.empty());
        return 0;
    }
    FUZZ_CHECK(ok);
    FUZZ_CHECK(image.size() == (tmpl.size() + 511) / 512 * 512);
    for (std::size_t i = tmpl.size(); i < image.size(); ++i) FUZZ_CHECK(image[i] == 0);
    // Sectors before the merged ones are the template's.
    for (std::size_t i = 0; i < 17 * 512; ++i) FUZZ_CHECK(image[i] == tmpl[i]);
    // The page as sector 17, but for word 128, which the merge reduces.
    for (std::size_t i = 0; i < IDENTIFY_PAGE_SIZE; ++i)
        if (i != 256 && i != 257) FUZZ_CHECK(image[17 * 512 + i] == page[i]);
    return 0;
}
