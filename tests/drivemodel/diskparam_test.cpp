/*
 * Pins the byte image of a _STR_DISK_PARAM record and the text helpers around it. InitDiskParam or
 * an example drive fills a record, EncodeDiskParam turns it into an image, and literal offsets are
 * checked, so a moved or resized field fails here. Decoding goes the other way, into a record
 * whose own command object and window must survive. The last tests cover serial numbers used in
 * paths and text cut to a fixed field.
 */
#include "drivemodel/DiskParam.h"

#include <gtest/gtest.h>

#include <cstring>

#include "deviceio/CdbFields.h"
#include "tests/support/ExampleDrives.h"

namespace {

using CdbFields::GetLe32;

TEST(DiskParam, DefaultsAndTheirPlaceInTheImage) {
    _STR_DISK_PARAM rec;
    // The 0x5A fill makes a byte that InitDiskParam leaves alone visible in the image; the checks
    // at 2359, 3209 and 3476 depend on it.
    std::memset(&rec, 0x5A, sizeof(rec));
    InitDiskParam(&rec);
    const DiskParamImage img = EncodeDiskParam(rec);
    EXPECT_EQ(img[0], 0xFF);
    EXPECT_EQ(img[1], 0xFF);
    for (std::size_t i = 2; i < 45; ++i) EXPECT_EQ(img[i], 0) << i;  // device name, first flash ID
    for (std::size_t e = 0; e < 128; ++e) {
        // A slot is 17 bytes, 16 characters and a terminating zero, for 8 channels of 16 CEs: 45 +
        // 17 * 128 = 2221, where the channel count follows.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&img[45 + 17 * e])), "FFFFFFFFFFFFFFFF") << e;
    }
    EXPECT_EQ(img[2221], 0);     // channel count
    EXPECT_EQ(img[2222], 0xFF);  // channel 0
    EXPECT_EQ(img[2229], 0xFF);  // channel 7
    EXPECT_EQ(img[2230], 0);     // CE count
    EXPECT_EQ(img[2231], 0xFF);
    EXPECT_EQ(img[2358], 0xFF);  // channel 7, CE 15
    EXPECT_EQ(img[2359], 0x5A);  // unused bytes keep what they held
    EXPECT_EQ(GetLe32(&img[2360]), 0u);
    EXPECT_EQ(GetLe32(&img[2364]), 1u);
    EXPECT_EQ(GetLe32(&img[2372]), 0u);
    EXPECT_EQ(GetLe32(&img[2376]), 0xFFu);
    EXPECT_EQ(img[2380], 0);
    EXPECT_EQ(img[2640], 0);
    EXPECT_EQ(img[2900], 0);
    EXPECT_EQ(GetLe32(&img[3160]), 0u);
    EXPECT_EQ(GetLe32(&img[3164]), 0u);
    EXPECT_EQ(GetLe32(&img[3168]), 1u);
    for (std::size_t i = 3172; i < 3204; ++i) EXPECT_EQ(img[i], 0) << i;
    EXPECT_EQ(GetLe32(&img[3204]), 0u);
    EXPECT_EQ(img[3208], 0xFF);
    EXPECT_EQ(img[3209], 0x5A);  // the port path keeps what it held
    EXPECT_EQ(GetLe32(&img[3472]), 0u);
    EXPECT_EQ(img[3476], 0x5A);
}

TEST(DiskParam, EveryFieldAtItsOffsetAndBack) {
    _STR_DISK_PARAM rec;
    testsupport::ExampleDriveByName("N18A-4x2-gap").FillDiskParam(rec, 5, 9, 'K');
    // Made-up addresses that are not dereferenced here. They must be non-zero, or the zeros
    // expected at 2360 and 3204 would prove nothing.
    rec.pCmd = reinterpret_cast<CBasicCMD*>(0x1234);
    rec.hMainWnd = reinterpret_cast<HWND>(0x5678);
    rec.byUnused2359 = 0x11;
    rec.nWatcherFlag = -2;
    rec.nDisplayState = 4;
    rec.nRdtScanFwFlag = 1;
    SetFieldText(rec.szWatcherPath, sizeof(rec.szWatcherPath), "watch");
    SetFieldText(rec.assignedSerialNo, sizeof(rec.assignedSerialNo), "SN0001");
    rec.nOperatorValue = 7;
    rec.nWatcherValue = 8;
    rec.nInitOnly = 9;
    rec.abyWatcherBytes[31] = 0x33;
    rec.byInitOnly = 0x44;
    SetFieldText(rec.szPortPath, sizeof(rec.szPortPath), "portpath");
    rec.nOperatorFlag = 10;
    SetFieldText(rec.szUsbText, sizeof(rec.szUsbText), "USB3.10");
    rec.nPortValue = 0x01020304;

    const DiskParamImage img = EncodeDiskParam(rec);
    EXPECT_EQ(img[0], 5);
    EXPECT_EQ(img[1], 9);
    EXPECT_EQ(img[2], 'K');
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&img[28])), "2CD40C32AA00");
    // The slot index is channel * 16 + CE, so channel 3, CE 1 is slot 49 at byte 45 + 17 * 49 =
    // 878. Channel 2 is the gap: its slot 32 keeps the F filler and its map byte stays 0xFF.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&img[45 + 17 * (3 * 16 + 1)])), "2CD40C32AA00");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&img[45 + 17 * (2 * 16 + 0)])), "FFFFFFFFFFFFFFFF");
    EXPECT_EQ(img[2221], 3);
    EXPECT_EQ(img[2222 + 2], 0xFF);
    EXPECT_EQ(img[2222 + 3], 0);
    EXPECT_EQ(img[2230], 2);
    EXPECT_EQ(img[2231 + 3 * 16 + 1], 0);
    EXPECT_EQ(img[2359], 0x11);
    EXPECT_EQ(GetLe32(&img[2360]), 0u) << "no pointer leaves the process";
    EXPECT_EQ(GetLe32(&img[2364]), 0xFFFFFFFEu);
    EXPECT_EQ(GetLe32(&img[2372]), 4u);
    EXPECT_EQ(GetLe32(&img[2376]), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&img[2640])), "watch");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&img[2900])), "SN0001");
    EXPECT_EQ(GetLe32(&img[3160]), 7u);
    EXPECT_EQ(GetLe32(&img[3164]), 8u);
    EXPECT_EQ(GetLe32(&img[3168]), 9u);
    EXPECT_EQ(img[3203], 0x33);
    EXPECT_EQ(GetLe32(&img[3204]), 0u) << "no handle leaves the process";
    EXPECT_EQ(img[3208], 0x44);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&img[3209])), "portpath");
    EXPECT_EQ(GetLe32(&img[3472]), 10u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&img[3476])), "USB3.10");
    EXPECT_EQ(GetLe32(&img[3736]), 0x01020304u);

    // Decoding keeps the destination's own command object and window.
    _STR_DISK_PARAM back;
    std::memset(&back, 0, sizeof(back));
    back.pCmd = reinterpret_cast<CBasicCMD*>(0xAAAA);
    back.hMainWnd = reinterpret_cast<HWND>(0xBBBB);
    DiskParamImage forged = img;
    // Non-zero words in the pointer and handle places show that decoding ignores whatever an image
    // carries there.
    CdbFields::PutLe32(&forged[2360], 0xDEADBEEF);
    CdbFields::PutLe32(&forged[3204], 0xDEADBEEF);
    DecodeDiskParam(forged.data(), back);
    EXPECT_EQ(back.pCmd, reinterpret_cast<CBasicCMD*>(0xAAAA));
    EXPECT_EQ(back.hMainWnd, reinterpret_cast<HWND>(0xBBBB));
    back.pCmd = rec.pCmd;
    back.hMainWnd = rec.hMainWnd;
    // The forged words must not reappear: both places encode as zero whatever the record holds.
    EXPECT_EQ(EncodeDiskParam(back), img);
    EXPECT_EQ(std::memcmp(&back.tCeModel, &rec.tCeModel, sizeof(rec.tCeModel)), 0);
}

TEST(DiskParam, SerialForPath) {
    // Letters, digits, '-', '_' and '.' pass, and other characters in these cases become '_'. A
    // bare "." or ".." would name a directory, so it turns into "_", while "..." stays. The result
    // is cut at 64 characters: 63 y's and "/zz" give 63 y's and "_".
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"SN-0001_a.b", "SN-0001_a.b"},
        {"..\\..\\x", ".._.._x"},
        {"a/b c:d", "a_b_c_d"},
        {".", "_"},
        {"..", "_"},
        {"...", "..."},
        {std::string(100, 'x'), std::string(64, 'x')},
        {std::string(63, 'y') + "/zz", std::string(63, 'y') + "_"},
    };
    for (const auto& c : cases) {
        _STR_DISK_PARAM rec;
        InitDiskParam(&rec);
        SetFieldText(rec.assignedSerialNo, sizeof(rec.assignedSerialNo), c.in);
        EXPECT_EQ(SerialForPath(rec), c.out) << c.in;
    }
}

TEST(DiskParam, FieldTextIsCutAndTerminated) {
    char f[8];
    std::memset(f, 'z', sizeof(f));
    // Ten characters into eight bytes: seven are kept and the last byte holds the terminator.
    SetFieldText(f, sizeof(f), "0123456789");
    EXPECT_EQ(FieldText(f, sizeof(f)), "0123456");
    EXPECT_EQ(f[7], 0);
    SetFieldText(f, sizeof(f), "ab");
    EXPECT_EQ(f[2], 0);
    EXPECT_EQ(f[7], 0);
}

}  // namespace
