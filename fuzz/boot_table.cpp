// Boot index, boot table and table-request head read back from a drive's
// page: an arbitrary page decoded by each reader, which must stay inside it;
// a table that decodes keeps its seal check consistent with sealing it.
#include <cstdint>
#include <vector>

#include "boot/BootTableFormat.h"
#include "boot/TabTypes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so a read one byte past the page is caught.
    std::vector<BYTE> page(data, data + size);
    const BYTE* p = page.empty() ? nullptr : page.data();

    boot::BootIndexRecord index;
    (void)boot::DecodeBootIndex(p, page.size(), index);

    _STR_TAB_ADDR_INFO head{};
    (void)DecodeTabAddrHead(p, page.size(), head);

    boot::BootTableInfo table;
    if (boot::DecodeBootTable(p, page.size(), table) && !page.empty()) {
        if (!boot::SealBootTable(page.data(), page.size()) || !boot::IsBootTableSealed(page.data(), page.size()))
            __builtin_trap();
    }
    return 0;
}
