/*
 * Checks how a drive's GUIDs are made, written into the identity records of its LUNs and logged.
 * LoadGuidDll must succeed first, then CreateDriveGuid fills the GUID block, the key-word table
 * and the records of two device models, and only after that can a log record be filled or saved.
 * All of these steps share one guid object, which also carries the reason of a failure. The models
 * a and b start out alike, and tests change one of them to see how the records follow. The version
 * and controller-code functions stand apart and are checked with plain tables.
 */
#include "production/DriveGuid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "common/Checksum.h"
#include "deviceio/CdbFields.h"
#include "flashconf/BaseFlashConf.h"
#include "tests/drivemodel/DevModelGen.h"
#include "tests/production/ProductionFixture.h"
#include "tests/support/SimulatorLibs.h"

namespace {

using namespace guidrec;
namespace fs = std::filesystem;

// The digit number skips leading letters, '.' and '_' but stops at a letter once digits have
// begun: "V8.2A_15" gives 82, while "V1.2.345_7" gives 123457. The minor number reads at most
// three characters after the last '.', so "V1.23456" gives 234, and the build number follows the
// '_'. Missing parts give 0, and values too large stop at the type's maximum instead of wrapping.
TEST(DriveGuidVersion, NumbersOfTheVersionText) {
    struct Case {
        const char* text;
        ULONGLONG digits;
        DWORD minor;
        DWORD build;
    };
    const Case cases[] = {
        {"V8.2A_15", 82, 2, 15},
        {"V1.2.345_7", 123457, 345, 7},  // three characters after the last '.'
        {"V1.23456", 123456, 234, 0},   // no '_'
        {"nodigits", 0, 0, 0},
        {"V9.A1_x", 9, 0, 0},            // no digit after '.' or '_'
        {"V1.2_99999999999", 1299999999999ULL, 2, 0xFFFFFFFFu},  // build too large for 32 bits
        {"123456789012345678901234.1", 0xFFFFFFFFFFFFFFFFull, 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GuidVersionDigits(c.text), c.digits) << c.text;
        EXPECT_EQ(GuidMinorNumber(c.text), c.minor) << c.text;
        EXPECT_EQ(GuidBuildNumber(c.text), c.build) << c.text;
    }
}

TEST(DriveGuidVersion, ControllerCodesOfTheThreeMcuTypes) {
    const struct {
        int mcu;
        bool known;
        BYTE first;
    } cases[] = {{3, true, 0x51}, {4, true, 0x52}, {5, true, 0x53}, {2, false, 0}, {6, false, 0}, {0, false, 0}};
    for (const auto& c : cases) {
        // The bytes start as 9, so the comparison proves that the three zeros after the first byte
        // were really written. For an unknown type only the return value is checked.
        BYTE code[4] = {9, 9, 9, 9};
        EXPECT_EQ(GetGuidControllerCode(c.mcu, code), c.known) << c.mcu;
        if (c.known) {
            const BYTE want[4] = {c.first, 0, 0, 0};
            EXPECT_EQ(std::memcmp(code, want, 4), 0) << c.mcu;
        }
    }
}

class DriveGuidTest : public prodtest::ProductionTest {
protected:
    // The base fixture runs first because the library folder and the settings belong to the tree
    // it sets up. Both models have 2 x 2 x 2 = 8 LUNs less the 2 of channel 1 CE 0, which leaves
    // 6.
    void SetUp() override {
        ProductionTest::SetUp();
        InstallGuidLibrary(std::string(STATION_VAQGUID_DIR) + "/libVaqGUID.so");
        SetPrivate("MCU", "MCU_TYPE", "3");
        SetParam("SERIAL_NO", "VENDOR_SPECIFIC", "VQXTZZ");
        devgen::Spec s;
        s.chNum = 2;
        s.ceNum = 2;
        s.lunNum = 2;
        s.offCe = {{1, 0}};
        devgen::Build(a, s);
        devgen::Build(b, s);
    }

    void InstallGuidLibrary(const std::string& built) {
        const fs::path folder = fs::path(root.Host()) / "public" / "DLL" / "Release" / "VaqGUID";
        fs::create_directories(folder);
        // create_symlink fails when the name already exists, so the old link is removed first.
        // This lets a test install another library over the one from SetUp.
        fs::remove(folder / "libVaqGUID.so");
        fs::create_symlink(built, folder / "libVaqGUID.so");
    }

    bool Load() { return LoadGuidDll(drive->part.flashId, &a, &guid, nullptr); }

    static DWORD Hash(const BYTE* p, std::size_t n) {
        return PublicW32::CalcHash33(p, static_cast<WORD>(n), HASH_SEED);
    }

    _STR_DEVICE_INFO a, b;
    _STR_DRIVE_GUID guid;
};

// The first 4 bytes of each GUID are the start of VENDOR_SPECIFIC, "VQXT" out of "VQXTZZ", and the
// next 4 are the controller code of MCU type 3. The rest must make the GUIDs differ between LUNs,
// and slots without a LUN stay zero.
TEST_F(DriveGuidTest, GuidsCarryBothCodesAndDifferPerLun) {
    ASSERT_TRUE(Load()) << guid.strFailReason;
    ASSERT_TRUE(BuildGuidBlock(&guid)) << guid.strFailReason;
    const std::size_t luns = GetValidChCeLunList(&a).size();
    ASSERT_EQ(luns, 6u);
    std::set<std::string> seen;
    const BYTE* block = guid.pGuidBlock.get();
    for (std::size_t n = 0; n < luns; ++n) {
        const BYTE* g = block + n * GUID_LEN;
        EXPECT_EQ(std::memcmp(g, "VQXT", 4), 0);
        const BYTE ctrl[4] = {0x51, 0, 0, 0};
        EXPECT_EQ(std::memcmp(g + 4, ctrl, 4), 0);
        // The length is passed explicitly because a GUID can hold zero bytes. Without it the
        // string would end at the first one, and different GUIDs could look the same.
        seen.insert(std::string(reinterpret_cast<const char*>(g), GUID_LEN));
    }
    EXPECT_EQ(seen.size(), luns);
    for (std::size_t i = luns * GUID_LEN; i < BLOCK_LEN; ++i) ASSERT_EQ(block[i], 0) << "slot byte " << i;
}

TEST_F(DriveGuidTest, BuildFailuresLeaveNoBlock) {
    ASSERT_TRUE(Load());
    SetPrivate("MCU", "MCU_TYPE", "7");
    EXPECT_FALSE(BuildGuidBlock(&guid));
    EXPECT_FALSE(guid.pGuidBlock);
    EXPECT_NE(guid.strFailReason.find("MCU type 7"), std::string::npos);

    // A known type is set again so that the next failure can only come from the LUN count, 3 x 4 x
    // 3 = 36.
    SetPrivate("MCU", "MCU_TYPE", "4");
    _STR_DEVICE_INFO big;
    devgen::Spec s;
    s.chNum = 3;
    s.ceNum = 4;
    s.lunNum = 3;  // 36 LUNs, more than the 32 slots
    devgen::Build(big, s);
    guid.pDevInfo = &big;
    EXPECT_FALSE(BuildGuidBlock(&guid));
    EXPECT_FALSE(guid.pGuidBlock);
    EXPECT_FALSE(CreateDriveGuid(&guid, &big, &big));
}

TEST_F(DriveGuidTest, MissingLibraryOrExport) {
    const fs::path lib = fs::path(root.Host()) / "public" / "DLL" / "Release" / "VaqGUID" / "libVaqGUID.so";
    fs::remove(lib);
    EXPECT_FALSE(Load());
    EXPECT_EQ(guid.nEnabled, 0);
    EXPECT_NE(guid.strFailReason.find("cannot load"), std::string::npos);

    // This library exists but does not export CreateVaqGuid, so loading gets further than before
    // and must still end disabled. A fresh object keeps the first failure's state out of the
    // check.
    InstallGuidLibrary(testsupport::BuiltSimulatorFolder() + "/libRamPindrel.so");
    _STR_DRIVE_GUID other;
    EXPECT_FALSE(LoadGuidDll(drive->part.flashId, &a, &other, nullptr));
    EXPECT_EQ(other.nEnabled, 0);
    EXPECT_NE(other.strFailReason.find("CreateVaqGuid"), std::string::npos);
    // Not enabled: no log is written.
    SaveGuidLog(&other, "\\logA", 0, "SN1");
    EXPECT_FALSE(root.Exists("logA"));
}

TEST_F(DriveGuidTest, IdentityRecordsInBothRecordsAndCountGrows) {
    ASSERT_TRUE(Load());
    // One LUN of the drive was made before: count 4 and old identity bytes.
    CLunDevInfo* old = GetLunDevInfo(&a, 1, 1, 1);
    ASSERT_NE(old, nullptr);
    // Each byte holds its own index, so bytes copied from offset 4 onward can be recognised in the
    // key-word table: entry i must read i + 4. The count is written afterwards because the loop
    // covers its position too.
    for (std::size_t i = 0; i < LUN_CHARACTER_LEN; ++i) old->characters[i] = static_cast<BYTE>(i);
    old->characters[ID_COUNT] = 4;
    // A LUN switched off in record B gets no record in either.
    b.model.Lun(0, 1).abyLunOff[1] = DEV_POSITION_OFF;

    ASSERT_TRUE(CreateDriveGuid(&guid, &a, &b)) << guid.strFailReason;
    EXPECT_EQ(guid.byProductionCount, 4);
    // The key-word table holds the old bytes 4-35 in the slot of the LUN's order.
    const std::size_t lastSlot = 5;
    for (std::size_t i = 0; i < GUID_LEN; ++i) EXPECT_EQ(guid.pKeyWordTable[lastSlot * GUID_LEN + i], i + 4);

    const std::string field5 = guid.pFlashConf->GetFlashTypeField5();
    std::size_t slot = 0;
    for (const _STR_CH_CE_LUN& p : GetValidChCeLunList(&a)) {
        CLunDevInfo* la = GetLunDevInfo(&a, p.byCh, p.byCe, p.byLun);
        CLunDevInfo* lb = GetLunDevInfo(&b, p.byCh, p.byCe, p.byLun);
        if (p.byCh == 0 && p.byCe == 1 && p.byLun == 1) {
            EXPECT_EQ(la->characters[ID_COUNT], 0) << "LUN off in B is left alone";
            continue;
        }
        const BYTE* c = la->characters.data();
        const BYTE* g = guid.pGuidBlock.get() + slot * GUID_LEN;
        EXPECT_EQ(std::memcmp(c + ID_GUID, g, GUID_LEN), 0);
        EXPECT_EQ(std::memcmp(c + ID_GUID_HEAD, g + 15, 4), 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(c + ID_FLASH_NAME)).substr(0, 18),
                  drive->part.flashName.substr(0, 18));
        // The field is 8 bytes wide and may be filled completely, without a terminating zero. The
        // bounded length keeps the read inside it.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(c + ID_FLASH_FIELD5), strnlen(
                      reinterpret_cast<const char*>(c + ID_FLASH_FIELD5), 8)), field5.substr(0, 8));
        EXPECT_EQ(c[62], 0xFF);
        EXPECT_EQ(c[67], 0xFF);
        EXPECT_EQ(c[68], 0);
        // One LUN had been made 4 times and the others never, yet all recorded LUNs get 4 + 1 = 5.
        // The count belongs to the drive, not to the single LUN.
        EXPECT_EQ(c[ID_COUNT], 5);
        EXPECT_EQ(CdbFields::GetLe32(c + ID_BUILD), GuidBuildNumber(GetToolVersionText()));
        // The hash covers the bytes before ID_HASH only, so those must be final before it is
        // taken. Record b gets the same bytes and the same hash.
        EXPECT_EQ(la->dwCharactersHash, Hash(c, ID_HASH));
        EXPECT_EQ(std::memcmp(lb->characters.data(), c, LUN_CHARACTER_LEN), 0);
        EXPECT_EQ(lb->dwCharactersHash, la->dwCharactersHash);
        ++slot;
    }
    EXPECT_EQ(slot, 5u);
}

TEST_F(DriveGuidTest, BlankDriveGetsCountOne) {
    ASSERT_TRUE(Load());
    ASSERT_TRUE(CreateDriveGuid(&guid, &a, &b));
    EXPECT_EQ(GetLunDevInfo(&a, 0, 0, 0)->characters[ID_COUNT], 1);
    ASSERT_TRUE(FillGuidLogRecord(&guid, 0));
    EXPECT_EQ(guid.logRecord[LOG_COUNT], 1);
}

// Filling a log record needs the GUID block and the key-word table, so it is refused before
// CreateDriveGuid has run. A result of 0 sets the pass byte to 1 and 71 sets it to 0, while the
// result itself is stored as well.
TEST_F(DriveGuidTest, LogRecordLayout) {
    ASSERT_TRUE(Load());
    EXPECT_FALSE(FillGuidLogRecord(&guid, 0)) << "no blocks yet";
    ASSERT_TRUE(CreateDriveGuid(&guid, &a, &b));
    const struct {
        DWORD result;
        BYTE pass;
    } cases[] = {{0, 1}, {71, 0}};
    for (const auto& c : cases) {
        ASSERT_TRUE(FillGuidLogRecord(&guid, c.result));
        const BYTE* r = guid.logRecord.data();
        EXPECT_EQ(r[LOG_PASS], c.pass);
        EXPECT_EQ(CdbFields::GetLe32(r + LOG_RESULT), c.result);
        EXPECT_EQ(std::memcmp(r + LOG_GUID_BLOCK, guid.pGuidBlock.get(), BLOCK_LEN), 0);
        EXPECT_EQ(std::memcmp(r + LOG_GUID_HEAD, guid.pGuidBlock.get() + 15, 4), 0);
        EXPECT_EQ(std::memcmp(r + LOG_KEY_WORDS, guid.pKeyWordTable.get(), BLOCK_LEN), 0);
        const _STR_FLASH_PARAM& fp = guid.pFlashConf->m_tFlashParam;
        // The product is worked out in 32-bit unsigned arithmetic and so wraps modulo 2^32,
        // matching the 4-byte field it is compared with. The extended blocks count towards the
        // capacity.
        const DWORD cap = 2u * fp.bySectorOfPage * fp.wPageOfBlock * fp.byLunOfChip *
                          (DWORD{fp.wBlockOfLun} + fp.wExtendBlockOfLun) * 512u;
        EXPECT_EQ(CdbFields::GetLe32(r + LOG_CAPACITY), cap);
        EXPECT_EQ(r[LOG_MARKS], 0xFF);
        EXPECT_EQ(r[LOG_MARKS + 5], 0xFF);
        for (std::size_t i = LOG_MARKS + 6; i < LOG_PASS; ++i) ASSERT_EQ(r[i], 0) << i;
        EXPECT_EQ(CdbFields::GetLe32(r + LOG_HASH), Hash(r, LOG_HASHED_LEN));
    }
    // The hash covers bytes 0-503 only.
    const DWORD before = CdbFields::GetLe32(guid.logRecord.data() + LOG_HASH);
    guid.logRecord[LOG_HASHED_LEN] ^= 0xFF;
    EXPECT_EQ(Hash(guid.logRecord.data(), LOG_HASHED_LEN), before);
}

// The folder may end in a separator or not. An empty serial number writes only the run's file,
// while "SN 01" also gets the folder SN_01. In "..\..\x" the separators become '_' too, so the
// text stays a single folder name below GuidLog.
TEST_F(DriveGuidTest, LogFilesBySerialAndFolderForm) {
    ASSERT_TRUE(Load());
    ASSERT_TRUE(CreateDriveGuid(&guid, &a, &b));
    const struct {
        const char* folder;
        const char* serial;
        const char* file;
        const char* serialFolder;  // nullptr: no per-serial log
    } cases[] = {
        {"\\logs\\run1", "", "logs/run1/key_word_info_tab.bin", nullptr},
        {"\\logs\\run2\\", "SN 01", "logs/run2/key_word_info_tab.bin", "UI_3/log/GuidLog/SN_01"},
        {"\\logs\\run3", "..\\..\\x", "logs/run3/key_word_info_tab.bin", "UI_3/log/GuidLog/.._.._x"},
    };
    // The escaping serial must not reach the temp base either; a file of that
    // name another program left there must stay as it was.
    const fs::path outside = fs::path(root.Host()).parent_path() / "x";
    std::error_code ec;
    const bool outsideBefore = fs::exists(outside);
    // The error_code form is used because the file normally does not exist, and the plain form
    // would throw then. The time is compared later only if the file was there beforehand.
    const auto outsideTime = fs::last_write_time(outside, ec);
    for (const auto& c : cases) {
        SaveGuidLog(&guid, root.Host() + c.folder, 7, c.serial);
        const std::string text = root.ReadFile(c.file);
        // The size must be exactly one record, so a save that wrote more or less than LOG_LEN
        // bytes would be noticed before the contents are compared.
        ASSERT_EQ(text.size(), LOG_LEN) << c.file;
        EXPECT_EQ(std::memcmp(text.data(), guid.logRecord.data(), LOG_LEN), 0);
        if (c.serialFolder == nullptr) continue;
        const fs::path folder = fs::path(root.Host()) / c.serialFolder;
        ASSERT_TRUE(fs::is_directory(folder)) << folder;
        std::size_t files = 0;
        for (const auto& e : fs::directory_iterator(folder)) {
            EXPECT_EQ(e.path().extension(), ".bin");
            // The name of a per-serial log has 14 characters before ".bin". Each serial folder is
            // used by one row only, so exactly one file is expected in it.
            EXPECT_EQ(e.path().stem().string().size(), 14u);
            EXPECT_EQ(fs::file_size(e.path()), LOG_LEN);
            ++files;
        }
        EXPECT_EQ(files, 1u);
    }
    EXPECT_FALSE(fs::exists(fs::path(root.Host()) / "x"));
    EXPECT_EQ(fs::exists(outside), outsideBefore);
    if (outsideBefore) {
        EXPECT_EQ(fs::last_write_time(outside, ec), outsideTime);
    }
}

}  // namespace
