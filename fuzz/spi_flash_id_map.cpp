// The SPI download's flash-ID map: the whole input as FlashIDMap.ini and its
// last 17 bytes as the disk record's flash-ID field.
//
// The field is written only with a valid map name (1 to 16 hexadecimal
// characters) and never past its 17 bytes; what follows the name stays; a
// rewritten ID is then found in the map.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "drivemodel/DiskParam.h"
#include "fuzz/FuzzSupport.h"
#include "production/SpiRdtDownloadFlow.h"

namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& root = fuzzsupport::ToolRoot();
    fuzzsupport::Input in(data, size);
    std::vector<BYTE> tail = in.Tail(DISK_FLASH_ID_LEN);
    tail.resize(DISK_FLASH_ID_LEN, 0);
    const std::string map = in.Rest();
    FUZZ_CHECK(fuzzsupport::WriteHostFile(root + "/ssd/conf/extend flash/spi/FlashIDMap.ini", map));

    // A buffer of exactly the field's size: a write past it is caught.
    fuzzsupport::Input fieldIn(tail.data(), tail.size());
    fuzzsupport::Buffer field(fieldIn, DISK_FLASH_ID_LEN);
    const std::vector<BYTE> before(field.data(), field.data() + DISK_FLASH_ID_LEN);
    const std::string id = FieldText(reinterpret_cast<const char*>(field.data()), DISK_FLASH_ID_LEN);
    (void)IsFlashIdInSpiMap(id);

    if (!GetSpiFlashIdMap(reinterpret_cast<char*>(field.data()))) {
        FUZZ_CHECK(std::memcmp(before.data(), field.data(), DISK_FLASH_ID_LEN) == 0);
        return 0;
    }
    // A name of at most 16 hexadecimal characters went over the start: the
    // field's last byte is never touched.
    FUZZ_CHECK(IsHex(static_cast<char>(field.data()[0])));
    FUZZ_CHECK(field.data()[DISK_FLASH_ID_LEN - 1] == before[DISK_FLASH_ID_LEN - 1]);
    const std::string rewritten = FieldText(reinterpret_cast<const char*>(field.data()), DISK_FLASH_ID_LEN);
    FUZZ_CHECK(IsFlashIdInSpiMap(rewritten));
    return 0;
}
