// IDENTIFY and SMART pages of arbitrary bytes against arbitrary QC and
// update settings: the QC comparisons read only inside the pages, and the
// product patch either leaves the page as it was or gives it fields that fit
// and a valid integrity byte.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/ProtocolAnalyze.h"
#include "common/SettingRecords.h"
#include "fuzz/FuzzSupport.h"
#include "production/QcTestFlow.h"
#include "production/UpdateProductFlow.h"

// Takes both pages from the input first, then the QC settings, then the update texts, so moving a
// read changes what an existing input means. The QC checks run before the product patch because
// the patch edits the same page in place.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::SilenceLogSink();
    fuzzsupport::Input in(data, size);
    fuzzsupport::Buffer page(in, IDENTIFY_PAGE_SIZE);
    fuzzsupport::Buffer smart(in, SMART_PAGE_SIZE);

    _STR_QC_COMMON_CFG qc;
    const DWORD flags = in.U32();
    BOOL* enables[] = {&qc.IS_PRODUCT_NAME, &qc.IS_VENDOR_NAME, &qc.IS_SN_PREFIX, &qc.IS_DISK_CAPACITY,
                       &qc.IS_MAKE_TIME, &qc.IS_FW_VERSION, &qc.IS_MP_VERSION, &qc.IS_FLASH_ID, &qc.IS_FLASH_CE,
                       &qc.IS_HIPM, &qc.IS_DIPM, &qc.IS_DISABLE_SSC, &qc.IS_SUPPORT_DEV_SLP, &qc.IS_SUPPORT_TRIM,
                       &qc.IS_SUPPORT_SECURITY};
    // Bit i of the flags switches entry i, so the array order is part of the input format: flags
    // 0x5 turns on IS_PRODUCT_NAME and IS_SN_PREFIX alone.
    for (std::size_t i = 0; i < std::size(enables); ++i) *enables[i] = (flags >> i) & 1;
    qc.PRODUCT_NAME = in.Text(48);
    qc.SN_PREFIX = in.Text(24);
    qc.DISK_CAPACITY = in.Text(16);
    qc.HIPM = in.U8();
    const short basis = QcBasisMismatch(page.data(), qc);
    // Zero means no mismatch; 116 lies inside the range but is not an accepted result.
    FUZZ_CHECK(basis == 0 || (basis >= 108 && basis <= 117 && basis != 116));
    const short slot = QcSmartMismatch(smart.data());
    FUZZ_CHECK(slot == 0 || (slot >= 139 && slot <= 155 && slot != 147));
    const short cid = QcCidMismatch(page.data(), qc);
    FUZZ_CHECK(cid == 0 || (cid >= 122 && cid <= 127));
    FUZZ_CHECK(QcCapacityText(page.data()).find(',') == std::string::npos);

    _STR_UPDATE_TOOL_CFG upd;
    upd.IS_PRODUCT_MODIFY = 1;
    upd.PRODUCT_NAME = in.Text(48);
    upd.VENDOR_INFO = in.Text(40);
    // Copied before the call, since a refusal must leave the page identical byte for byte.
    std::vector<BYTE> before(page.data(), page.data() + IDENTIFY_PAGE_SIZE);
    if (!CheckProductInput(page.data(), upd, 0, nullptr)) {
        FUZZ_CHECK(std::memcmp(page.data(), before.data(), before.size()) == 0);
        return 0;
    }
    // The requests above, 48 and 40, exceed these limits, so overlong texts can be tried.
    FUZZ_CHECK(upd.PRODUCT_NAME.size() <= 40 && upd.VENDOR_INFO.size() <= 32);
    BYTE sum = 0;
    // The sum wraps at 256 and includes the integrity byte: if the others total 0x1F0, that byte
    // must be 0x10.
    for (DWORD i = 0; i < IDENTIFY_PAGE_SIZE; ++i) sum = BYTE(sum + page.data()[i]);
    FUZZ_CHECK(sum == 0);
    return 0;
}
