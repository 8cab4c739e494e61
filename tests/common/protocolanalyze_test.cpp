/*
 * Exercises the building and reading of IDENTIFY pages and the lookup of SMART attributes. The
 * page-building tests load a template of hexadecimal words, pair it with a filled parameter
 * record, build a page and compare single words, maker bytes and texts with values worked out by
 * hand. One test has the hdparm tool read the built page as an independent check, and another
 * feeds the page to ParseIdentifyData and inspects the log image it fills.
 */
#include "common/ProtocolAnalyze.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TempToolRoot.h"

extern char** environ;

namespace {

using Page = std::array<BYTE, IDENTIFY_PAGE_SIZE>;

// IDENTIFY words lie low byte first, so word 60 is bytes 120 and 121 whatever the host's byte
// order.
WORD Word(const Page& p, std::size_t w) { return static_cast<WORD>(p[2 * w] | (p[2 * w + 1] << 8)); }
void PutWord(Page& p, std::size_t w, WORD v) {
    p[2 * w] = static_cast<BYTE>(v);
    p[2 * w + 1] = static_cast<BYTE>(v >> 8);
}

// The shared template page: 256 hexadecimal words, as hdparm prints them.
Page LoadTemplate() {
    Page p{};
    std::ifstream in(std::string(STATION_TEST_DATA) + "/identify/template.txt");
    EXPECT_TRUE(in.good());
    unsigned v = 0;
    for (std::size_t w = 0; w < 256 && (in >> std::hex >> v); ++w) PutWord(p, w, static_cast<WORD>(v));
    return p;
}

std::string PageAsWords(const Page& p) {
    std::ostringstream out;
    char buf[8];
    for (std::size_t w = 0; w < 256; ++w) {
        std::snprintf(buf, sizeof buf, "%04x", Word(p, w));
        out << buf << ((w % 8 == 7) ? '\n' : ' ');
    }
    return out.str();
}

_STR_IDENTIFY_PARAM MakeParam(const Page& tmpl) {
    _STR_IDENTIFY_PARAM prm{};
    // Only the address is kept, so the template page must outlive the record and every build made
    // from it; a temporary page passed here would leave a dangling pointer.
    prm.pTemplate = tmpl.data();
    prm.dwCapacity = 1000215216;  // 512 GB
    prm.bTrim = TRUE;
    prm.bNcq = TRUE;
    prm.bSecurity = TRUE;
    prm.bHipm = TRUE;
    prm.bDipm = TRUE;
    prm.bDevSlp = TRUE;
    prm.dMaxSataSpeed = 6;
    std::strcpy(prm.szWwn, "5000C5A1B2C3D4E5");
    std::strcpy(prm.szSerialNo, "SN20240315000042");
    std::strcpy(prm.szModelName, "Station SSD 512GB");
    std::strcpy(prm.szFirmwareVer, "V8.1.2");
    std::strcpy(prm.szVendorSpecific, "vendor area text");
    prm.bySelector = 0;
    std::strcpy(prm.szSubVer, "1.02.003");
    prm.bySscDisabled = 1;
    std::strcpy(prm.szFlashId, "2CC41832A200");
    prm.byChannelNum = 8;
    prm.byCeNum = 4;
    std::strcpy(prm.szProductDate, "20240315");
    prm.bRzat = TRUE;
    prm.bDrat = TRUE;
    return prm;
}

// A finished page must add up to 0 modulo 256 over all its bytes, the checksum byte included; for
// instance, other bytes summing to 0x1F3 need a checksum of 0x0D.
unsigned SumOfBytes(const Page& p) {
    unsigned s = 0;
    for (BYTE b : p) s += b;
    return s;
}

}  // namespace

TEST(ProtocolAnalyze, CapacityWords) {
    struct Case {
        DWORD sectors;
        DWORD lba28;
        bool chsMax;
    };
    // 16514064 is 16383 * 16 * 63, the largest size in cylinders, heads and sectors: from there on
    // word 1 is set to 0x3FFF (16383), while one sector less leaves it alone. The 28-bit count in
    // words 60 and 61 stops at 0x0FFFFFFF, so 0x10000000 sectors still give 0x0FFFFFFF there while
    // the 48-bit field holds the full number.
    const Case cases[] = {
        {16514063, 16514063, false},
        {16514064, 16514064, true},
        {0x0FFFFFFF, 0x0FFFFFFF, true},
        {0x10000000, 0x0FFFFFFF, true},
    };
    for (const Case& c : cases) {
        Page p{};
        PutWord(p, 1, 0x1234);
        // Old contents in the upper half of the 48-bit capacity must be cleared; if they stayed,
        // GetIdentifyLba48 would report a huge disk.
        PutWord(p, 102, 0xAAAA);
        PutWord(p, 103, 0xBBBB);
        SetIdentifyCapacity(p.data(), c.sectors);
        SCOPED_TRACE(c.sectors);
        EXPECT_EQ(Word(p, 60) | (DWORD(Word(p, 61)) << 16), c.lba28);
        DWORD max = 0;
        GetIdentifyMaxLba(p.data(), &max);
        EXPECT_EQ(max, c.sectors);
        ULONGLONG lba48 = 1;
        GetIdentifyLba48(p.data(), &lba48);
        EXPECT_EQ(lba48, c.sectors);
        EXPECT_EQ(Word(p, 102), 0);
        EXPECT_EQ(Word(p, 103), 0);
        EXPECT_EQ(Word(p, 1), c.chsMax ? 0x3FFF : 0x1234);
    }
}

TEST(ProtocolAnalyze, TextFieldsAreBlankPaddedAndCut) {
    Page p;
    p.fill(0xEE);
    SetIdentifyFirmwareVer(p.data(), "AB1");
    // The first character of each pair sits in the word's high byte, so in memory "AB" lies as
    // 'B', 'A'. Three characters leave the rest of the 8-byte field as blanks.
    EXPECT_EQ(Word(p, 23), ('A' << 8) | 'B');
    EXPECT_EQ(Word(p, 24), ('1' << 8) | ' ');
    EXPECT_EQ(Word(p, 25), 0x2020);
    EXPECT_EQ(Word(p, 26), 0x2020);
    EXPECT_EQ(Word(p, 27), 0xEEEE);  // the next field is untouched

    // A text longer than its field is cut at the field's end.
    SetIdentifyFirmwareVer(p.data(), "123456789ABC");
    char fw[8];
    GetIdentifyFirmwareVer(p.data(), fw);
    EXPECT_EQ(std::string(fw, 8), "12345678");
    EXPECT_EQ(Word(p, 27), 0xEEEE);

    SetIdentifyModelName(p.data(), "M");
    char model[40];
    GetIdentifyModelName(p.data(), model);
    EXPECT_EQ(std::string(model, 40), "M" + std::string(39, ' '));

    SetIdentifyVendorSpecific(p.data(), "");
    char vendor[32];
    GetIdentifyVendorSpecific(p.data(), vendor);
    EXPECT_EQ(std::string(vendor, 32), std::string(32, ' '));
}

TEST(ProtocolAnalyze, SerialReadStopsAtTheFirstBlankWord) {
    Page p{};
    SetIdentifySerialNo(p.data(), "SN12");
    char sn[20];
    // The fill character shows that the getter writes all 20 bytes. "SN12" takes two words and the
    // third is blank: it ends the reading and comes out as two zero bytes, and the last 14 bytes
    // are blanks.
    std::memset(sn, 'x', sizeof sn);
    GetIdentifySerialNo(p.data(), sn);
    EXPECT_EQ(std::string(sn, 20), std::string("SN12") + std::string(2, '\0') + std::string(14, ' '));

    // A full field has no blank word: all 20 characters.
    SetIdentifySerialNo(p.data(), "ABCDEFGHIJKLMNOPQRST");
    GetIdentifySerialNo(p.data(), sn);
    EXPECT_EQ(std::string(sn, 20), "ABCDEFGHIJKLMNOPQRST");
}

TEST(ProtocolAnalyze, BuildIdentifyDataFillsFieldsMakerAreaAndChecksum) {
    const Page tmpl = LoadTemplate();
    Page p{};
    BuildIdentifyData(p.data(), MakeParam(tmpl));

    EXPECT_EQ(SumOfBytes(p) % 256, 0u);
    EXPECT_EQ(p[510], 0xA5);  // the template's integrity signature stays

    EXPECT_EQ(Word(p, 169) & 1, 1);
    EXPECT_EQ(Word(p, 76) & 0x030E, 0x030E);  // NCQ, HIPM, Gen1-3 kept at 6 Gb/s
    EXPECT_EQ(Word(p, 69) & 0x4020, 0x4020);
    EXPECT_EQ(Word(p, 78) & 0x0108, 0x0108);
    EXPECT_EQ(Word(p, 82) & 2, 2);
    EXPECT_EQ(Word(p, 128), 0x0021);
    EXPECT_EQ(Word(p, 92), 0xFFFE);
    EXPECT_EQ(Word(p, 222), 0x10FF);
    EXPECT_EQ(Word(p, 108), 0x5000);
    EXPECT_EQ(Word(p, 109), 0xC5A1);
    EXPECT_EQ(Word(p, 110), 0xB2C3);
    EXPECT_EQ(Word(p, 111), 0xD4E5);

    // The maker area.
    EXPECT_EQ(p[290], 0);
    // The sub-version loses its dots and is kept as one number, low byte first: "1.02.003" becomes
    // 102003, which is 0x018E73 or bytes 73 8E 01.
    EXPECT_EQ(p[291] | (p[292] << 8) | (p[293] << 16), 102003);
    EXPECT_EQ(p[294], 1);
    const BYTE id[] = {0x2C, 0xC4, 0x18, 0x32, 0xA2, 0x00, 0x00, 0x00};
    EXPECT_EQ(0, std::memcmp(&p[295], id, sizeof id));
    // Channel count in the high four bits and CE count in the low four: 8 and 4 give 0x84.
    EXPECT_EQ(p[303], 0x84);
    const BYTE date[] = {0x20, 0x24, 0x03, 0x15};
    EXPECT_EQ(0, std::memcmp(&p[304], date, sizeof date));
    // This byte is the XOR of the six characters that open the version text, here 0x3A, so it
    // changes with the selector.
    EXPECT_EQ(p[308], 'T' ^ 'a' ^ 'r' ^ 'q' ^ 'X' ^ 'T');
    EXPECT_EQ(p[309], 0);
    EXPECT_EQ(Word(p, 155), IDENTIFY_MAKER_SIGNATURE);
    for (std::size_t b = 312; b < 320; ++b) EXPECT_EQ(p[b], 0) << b;

    std::string text;
    GetFwVersionText(p.data(), text);
    EXPECT_EQ(text, "TarqXTV8.00.01.02.003");
    GetIdentifyIdText(p.data(), text);
    EXPECT_EQ(text, "2CC41832A200");
    GetIdentifyDateText(p.data(), text);
    EXPECT_EQ(text, "2024/03/15");
}

TEST(ProtocolAnalyze, BuildIdentifyDataOffSwitchesSpeedsAndBadWwn) {
    Page tmpl = LoadTemplate();
    PutWord(tmpl, 108, 0x1111);
    _STR_IDENTIFY_PARAM prm = MakeParam(tmpl);
    prm.bTrim = prm.bNcq = prm.bSecurity = prm.bHipm = prm.bDipm = prm.bDevSlp = prm.bRzat = prm.bDrat = FALSE;
    prm.dMaxSataSpeed = 3;
    std::strcpy(prm.szWwn, "5000C5A1B2C3D4EG");  // 'G' is not a digit: words 108-111 stay
    prm.bySelector = 1;
    // Without its dots this is 12003. Reading takes the last three digits, then two, then the
    // rest, so the text comes back as 00.12.003 and not as 1.2.003: the place of the dots is not
    // stored.
    std::strcpy(prm.szSubVer, "1.2.003");
    std::strcpy(prm.szFlashId, "ad3a18");  // lower case is taken as letters too
    Page p{};
    BuildIdentifyData(p.data(), prm);

    EXPECT_EQ(SumOfBytes(p) % 256, 0u);
    EXPECT_EQ(Word(p, 169) & 1, 0);
    EXPECT_EQ(Word(p, 76) & 0x0300, 0);
    // Speed 3: bits 0 and 3 cleared, 1 and 2 as the template has them.
    EXPECT_EQ(Word(p, 76) & 0x000F, Word(tmpl, 76) & 0x0006);
    EXPECT_EQ(Word(p, 69) & 0x4020, 0);
    EXPECT_EQ(Word(p, 78) & 0x0108, 0);
    EXPECT_EQ(Word(p, 82) & 2, 0);
    EXPECT_EQ(Word(p, 128), 0);
    EXPECT_EQ(Word(p, 92), 0xFFFF);
    // The first twelve digits are valid, yet word 108 keeps the template's value: a WWN with one
    // bad digit is dropped as a whole.
    EXPECT_EQ(Word(p, 108), 0x1111);
    EXPECT_EQ(Word(p, 109), Word(tmpl, 109));

    EXPECT_EQ(p[308], 'V' ^ 'o' ^ 's' ^ 'k' ^ 'X' ^ 'T');
    std::string text;
    GetFwVersionText(p.data(), text);
    EXPECT_EQ(text, "VoskXTV8.00.00.12.003");
    GetIdentifyIdText(p.data(), text);
    EXPECT_EQ(text, "AD3A18000000");

    // Speed 1.5 leaves only Gen1; any other value keeps the template's bits.
    prm.dMaxSataSpeed = 1.5;
    BuildIdentifyData(p.data(), prm);
    EXPECT_EQ(Word(p, 76) & 0x000F, Word(tmpl, 76) & 0x0002);
    prm.dMaxSataSpeed = 0;
    // Each build starts from the template again: bits that the two builds before cleared in this
    // same page are back wherever the template has them.
    BuildIdentifyData(p.data(), prm);
    EXPECT_EQ(Word(p, 76) & 0x00FF, Word(tmpl, 76) & 0x00FF);

    // Neither selector: no prefix in the version text.
    p[290] = 7;
    GetFwVersionText(p.data(), text);
    EXPECT_EQ(text, "00.12.003");
}

// An outside reader of IDENTIFY pages must find the texts we put in and
// accept the checksum.
TEST(ProtocolAnalyze, HdparmReadsTheBuiltPage) {
    const char* hdparm = nullptr;
    for (const char* cand : {"/usr/sbin/hdparm", "/sbin/hdparm", "/usr/bin/hdparm"})
        if (::access(cand, X_OK) == 0) hdparm = cand;
    if (!hdparm) GTEST_SKIP() << "hdparm is not installed (Debian package hdparm); the page is not read back";

    const Page tmpl = LoadTemplate();
    _STR_IDENTIFY_PARAM prm = MakeParam(tmpl);
    prm.dMaxSataSpeed = 3;
    Page p{};
    BuildIdentifyData(p.data(), prm);

    testsupport::TempToolRoot root;
    const std::string in = root.WriteFile("identify.txt", PageAsWords(p));
    const std::string outPath = root.HostPath("hdparm.txt");

    // These actions run in the child in the order added. Standard error is duplicated from
    // descriptor 1 after that has been opened on the file; the other way round, hdparm's error
    // messages would miss the file and the failure output below.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<char*> argv = {const_cast<char*>(hdparm), const_cast<char*>("--Istdin"), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, hdparm, &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    // hdparm must have ended before its output file is read, or the text could be incomplete.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const std::string out = root.ReadFile("hdparm.txt");
    EXPECT_NE(out.find("Model Number:       Station SSD 512GB"), std::string::npos) << out;
    EXPECT_NE(out.find("Serial Number:      SN20240315000042"), std::string::npos) << out;
    EXPECT_NE(out.find("Firmware Revision:  V8.1.2"), std::string::npos) << out;
    EXPECT_NE(out.find("Checksum: correct"), std::string::npos) << out;
    EXPECT_NE(out.find("WWN Device Identifier: 5000c5a1b2c3d4e5"), std::string::npos) << out;
    EXPECT_NE(out.find("1000215216"), std::string::npos) << out;
    EXPECT_NE(out.find("Gen2 signaling speed (3.0Gb/s)"), std::string::npos) << out;
    EXPECT_EQ(out.find("Gen3 signaling speed"), std::string::npos) << out;
}

TEST(ProtocolAnalyze, ParseIdentifyDataCopiesIdentityIntoTheSataLog) {
    const Page tmpl = LoadTemplate();
    Page p{};
    BuildIdentifyData(p.data(), MakeParam(tmpl));
    // ParseIdentifyData changes the caller's page, so the comparison needs a copy taken before the
    // call.
    const Page built = p;

    std::vector<BYTE> image(SATA_LOG_IMAGE_MIN_SIZE, 0);
    // These bytes start with all bits set, so the second run can show which bits get cleared.
    image[0x260B] = 0xFF;
    image[0x260C] = 0xFF;
    image[0x2609] = 0xFF;
    ParseIdentifyData(image.data(), p.data());

    EXPECT_EQ(0, std::memcmp(&image[0x2200], built.data(), IDENTIFY_PAGE_SIZE));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&image[0x2A08]), 20),
              std::string("SN20240315000042") + std::string(2, '\0') + "  ");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&image[0x2A20]), 8), "V8.1.2  ");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&image[0x2A30]), 40), "Station SSD 512GB" + std::string(23, ' '));
    EXPECT_EQ(image[0x2648] & 1, 1);
    EXPECT_EQ(image[0x2608] & 0x80, 0x80);
    EXPECT_EQ(image[0x260B], 0xFF);
    EXPECT_EQ(image[0x2609], 0xFF);
    EXPECT_EQ(image[0x2C10] & 0x40, 0x40);
    EXPECT_EQ(image[0x2C08], 0xFE);
    EXPECT_EQ(image[0x2C09], 0xFF);
    // Word 128 (0x0021) is reduced to its bit 0 in the caller's page.
    EXPECT_EQ(Word(p, 128), 1);

    // Everything off clears what it set before.
    PutWord(p, 169, 0);
    PutWord(p, 76, static_cast<WORD>(Word(p, 76) & ~0x0100));
    // Bit 5 is still set, but only bit 0 counts, so 0x0020 means off.
    PutWord(p, 128, 0x0020);
    ParseIdentifyData(image.data(), p.data());
    EXPECT_EQ(image[0x2648] & 1, 0);
    EXPECT_EQ(image[0x2608] & 0x80, 0);
    // From 0xFF, bits 0 and 7 go here, bit 7 in the next byte, and bits 2, 3 and 7 in byte 0x2609;
    // the other bits keep their values.
    EXPECT_EQ(image[0x260B], 0x7E);
    EXPECT_EQ(image[0x260C], 0x7F);
    EXPECT_EQ(image[0x2609], 0x73);
    EXPECT_EQ(image[0x2C10] & 0x40, 0);
    EXPECT_EQ(image[0x2C08], 0xFF);
    EXPECT_EQ(image[0x2C09], 0xFF);
}

TEST(ProtocolAnalyze, SmartRawValueLookup) {
    std::array<BYTE, SMART_PAGE_SIZE> page{};
    auto entry = [&](std::size_t index, BYTE id, std::array<BYTE, 6> raw) {
        // Entries are 12 bytes long and start at byte 2, with the raw value in bytes 5 to 10 of
        // the entry. Index 41 gives 2 + 12 * 41 = 494, and its last byte is 505.
        BYTE* e = &page[2 + 12 * index];
        e[0] = id;
        e[3] = 100;
        e[4] = 100;
        std::memcpy(e + 5, raw.data(), 6);
    };
    entry(0, 9, {0x10, 0x27, 0, 0, 0, 0});
    entry(1, 241, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
    entry(2, 9, {0xFF, 0, 0, 0, 0, 0});      // a later entry of the same id is not read
    entry(41, 194, {0x28, 0, 0, 0, 0, 0});   // the last whole entry, at byte 494
    page[506] = 12;                           // a partial entry past it is not an entry
    // Raw values are six bytes, low byte first: 0x10, 0x27 is 0x2710, or 10000.
    EXPECT_EQ(GetSmartAttrRawValue(9, page.data()), 10000u);
    EXPECT_EQ(GetSmartAttrRawValue(241, page.data()), 0x060504030201ull);
    EXPECT_EQ(GetSmartAttrRawValue(194, page.data()), 40u);
    // An id that has no whole entry gives 0xFFFFFFFF, so callers must compare with that before
    // using the value.
    EXPECT_EQ(GetSmartAttrRawValue(12, page.data()), 0xFFFFFFFFull);
    EXPECT_EQ(GetSmartAttrRawValue(5, page.data()), 0xFFFFFFFFull);
}

TEST(ProtocolAnalyze, SmartAttributeNames) {
    EXPECT_STREQ(GetSmartAttrName(1), "Read Error Rate");
    EXPECT_STREQ(GetSmartAttrName(5), "Reallocated Sectors Count(Total New Bad Count)");
    EXPECT_STREQ(GetSmartAttrName(199), "UltraDMA CRC Error Count (Read Error Count)");
    EXPECT_STREQ(GetSmartAttrName(249), "Producer specific project");
    // A listed id without a name gives an empty text, an unlisted one a null pointer; callers need
    // to check for null before printing.
    EXPECT_STREQ(GetSmartAttrName(168), "");
    EXPECT_STREQ(GetSmartAttrName(232), "");
    EXPECT_EQ(GetSmartAttrName(2), nullptr);
    EXPECT_EQ(GetSmartAttrName(255), nullptr);

    // The table is in ascending id order with no id twice; 7 rows are unnamed.
    int unnamed = 0;
    for (std::size_t i = 0; i < SMART_ATTR_NAME_COUNT; ++i) {
        if (i > 0) {
            EXPECT_LT(g_smartAttrName[i - 1].byId, g_smartAttrName[i].byId);
        }
        if (g_smartAttrName[i].pName[0] == '\0') ++unnamed;
    }
    EXPECT_EQ(unnamed, 7);
}

TEST(ProtocolAnalyze, FormatToBuf20KeepsNineteenCharacters) {
    char buf[24];
    std::memset(buf, 'x', sizeof buf);
    // The 20-byte limit includes the terminator: the 26 letters are cut to 19 characters plus a
    // zero at index 19. Byte 20 keeps its fill, so the write ends at the limit.
    FormatToBuf20(buf, "%s-%d", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 42);
    EXPECT_STREQ(buf, "ABCDEFGHIJKLMNOPQRS");
    EXPECT_EQ(buf[20], 'x');
    FormatToBuf20(buf, "%u", 12345u);
    EXPECT_STREQ(buf, "12345");
}
