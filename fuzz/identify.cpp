// IDENTIFY DEVICE and SMART pages of arbitrary bytes: every field and text
// read back out of a drive's page, the identity copied into a SATA-log image,
// every attribute looked up; then a page built from an arbitrary settings
// record, which must carry a valid checksum, and a text written and read back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/ProtocolAnalyze.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::Input in(data, size);
    std::vector<BYTE> page = in.Bytes(IDENTIFY_PAGE_SIZE);
    page.resize(IDENTIFY_PAGE_SIZE);

    DWORD maxLba = 0;
    ULONGLONG lba48 = 0;
    GetIdentifyMaxLba(page.data(), &maxLba);
    GetIdentifyLba48(page.data(), &lba48);
    // Each text into a buffer of exactly its length.
    std::vector<char> serial(20), firmware(8), model(40), vendor(32);
    GetIdentifySerialNo(page.data(), serial.data());
    GetIdentifyFirmwareVer(page.data(), firmware.data());
    GetIdentifyModelName(page.data(), model.data());
    GetIdentifyVendorSpecific(page.data(), vendor.data());
    std::string text;
    GetFwVersionText(page.data(), text);
    GetIdentifyIdText(page.data(), text);
    FUZZ_CHECK(text.size() == 12);
    GetIdentifyDateText(page.data(), text);

    std::vector<BYTE> image(SATA_LOG_IMAGE_MIN_SIZE);
    std::vector<BYTE> copy = page;
    ParseIdentifyData(image.data(), copy.data());

    // The same bytes as a SMART page.
    for (int id = 0; id < 256; ++id) {
        (void)GetSmartAttrRawValue(static_cast<BYTE>(id), page.data());
        (void)GetSmartAttrName(static_cast<BYTE>(id));
    }

    // A page built from a record of arbitrary bytes, on the drive's page as
    // template or on none.
    _STR_IDENTIFY_PARAM param;
    std::vector<BYTE> raw = in.Bytes(sizeof param);
    raw.resize(sizeof param);
    std::memcpy(static_cast<void*>(&param), raw.data(), sizeof param);
    param.pTemplate = in.Bool() ? page.data() : nullptr;
    std::vector<BYTE> built(IDENTIFY_PAGE_SIZE);
    BuildIdentifyData(built.data(), param);
    BYTE sum = 0;
    for (BYTE b : built) sum = static_cast<BYTE>(sum + b);
    FUZZ_CHECK(sum == 0);

    // A model name written is read back, blank-padded and cut to 40.
    std::string name = in.Text(60);
    name = name.substr(0, name.find('\0'));
    SetIdentifyModelName(built.data(), name.c_str());
    GetIdentifyModelName(built.data(), model.data());
    std::string want = name.substr(0, 40);
    want.resize(40, ' ');
    FUZZ_CHECK(std::string(model.data(), 40) == want);

    char buf20[20];
    FormatToBuf20(buf20, "%s", name.c_str());
    FUZZ_CHECK(std::strlen(buf20) <= 19);
    return 0;
}
