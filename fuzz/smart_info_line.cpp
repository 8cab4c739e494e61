// The SMART summary line from a drive's pages: the input fills the
// information block, the IDENTIFY page, the SMART page and the RAM block
// (512 bytes each, in that order; missing bytes are zero). Whatever the
// drive's texts hold, the line is one line of exactly 24 CSV fields and no
// field starts a formula.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "production/SmartInfoFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<BYTE> pages(4 * smartinfo::PAGE_LEN, 0);
    std::memcpy(pages.data(), data, std::min(size, pages.size()));
    const BYTE* info = pages.data();
    _STR_SMART_SUMMARY rec;
    InitSmartSummary(rec);
    const bool fly = IsFlyCodeRunning(info);
    FillSmartSummary(rec, static_cast<BYTE>(size), reinterpret_cast<const char*>(info + 100), fly,
                     pages.data() + smartinfo::PAGE_LEN, pages.data() + 2 * smartinfo::PAGE_LEN,
                     pages.data() + 3 * smartinfo::PAGE_LEN);
    const std::string line = BuildSmartInfoLine(rec);
    std::vector<std::string> fields;
    FUZZ_CHECK(fuzzsupport::SplitCsvLine(line, fields));
    FUZZ_CHECK(fields.size() == smartinfo::FIELD_COUNT);
    for (const std::string& f : fields) FUZZ_CHECK(fuzzsupport::IsDefusedCsvField(f));
    return 0;
}
