/*
 * Builds a drive's IDENTIFY page from a parameter record, reads its fields back as numbers and
 * texts, and carries them into a larger image of SATA log pages. BuildIdentifyData lays the fields
 * over a template in a fixed order and closes with the checksum over all bytes before the last.
 * The single setters leave the checksum alone, so SetIdentifyChecksum has to follow them. The
 * functions work on the caller's buffers without checking their size. Two lookups for SMART
 * attributes and a small text formatter complete the set.
 */
#include "common/ProtocolAnalyze.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/LeBytes.h"
#include "common/PublicFun.h"

namespace {

// Word numbers of the IDENTIFY page.
constexpr std::size_t kWordCylinders = 1;
// A word number is half its byte offset: word 10 starts at byte 20, and ten words hold 20
// characters.
constexpr std::size_t kWordSerial = 10, kSerialWords = 10;
constexpr std::size_t kWordFirmware = 23, kFirmwareWords = 4;
constexpr std::size_t kWordModel = 27, kModelWords = 20;
constexpr std::size_t kWordLba28 = 60;
constexpr std::size_t kWordTrimReads = 69;
constexpr std::size_t kWordSata = 76;
constexpr std::size_t kWordSataFeatures = 78;
constexpr std::size_t kWordCmdSet = 82;
constexpr std::size_t kWordMasterPwd = 92;
constexpr std::size_t kWordLba48 = 100;
constexpr std::size_t kWordWwn = 108;
constexpr std::size_t kWordSecurity = 128;
constexpr std::size_t kWordVendor = 129, kVendorWords = 16;
constexpr std::size_t kWordTrim = 169;
constexpr std::size_t kWordTransport = 222;

// Bytes of the maker area.
constexpr std::size_t kMakerStart = 290, kMakerEnd = 320;
// The maker area, bytes 290 to 319, begins right after the vendor text in words 129 to 144 (bytes
// 258 to 289), so clearing it leaves that text alone.
constexpr std::size_t kByteSelector = 290;
constexpr std::size_t kByteSubVer = 291;
constexpr std::size_t kByteSsc = 294;
constexpr std::size_t kByteFlashId = 295;
// 16 characters pack into 8 bytes, 295 to 302, and so end just before kByteChCe.
constexpr std::size_t kFlashIdMaxChars = 16;
constexpr std::size_t kByteChCe = 303;
constexpr std::size_t kByteDate = 304;
constexpr std::size_t kByteModelXor = 308;
constexpr std::size_t kByteSignature = 310;
constexpr std::size_t kByteChecksum = 511;

constexpr DWORD kLba28Max = 0x0FFFFFFF;
constexpr DWORD kChsLimitSectors = 16383u * 16u * 63u;  // 16514064
constexpr WORD kChsMaxCylinders = 0x3FFF;
// Two ASCII blanks, the filling of an unused text word.
constexpr WORD kBlankWord = 0x2020;

// Bytes of the SATA-log image (IDENTIFY DEVICE data log pages 1, 3, 5, 6 at
// image pages 17, 19, 21, 22).
constexpr std::size_t kImgPage17 = 0x2200;
// An image page has 0x200 bytes, so 0x2A08 is byte 8 of page 21 and 0x2C10 is byte 16 of page 22.
constexpr std::size_t kImgSerial = 0x2A08;
constexpr std::size_t kImgFirmware = 0x2A20;
constexpr std::size_t kImgModel = 0x2A30;
constexpr std::size_t kImgTrim = 0x2648;
constexpr std::size_t kImgNcq = 0x2608;
constexpr std::size_t kImgNcqMore = 0x2609;
constexpr std::size_t kImg260B = 0x260B;
constexpr std::size_t kImg260C = 0x260C;
constexpr std::size_t kImgSecurityFlags = 0x2C10;
constexpr std::size_t kImgMasterPwd = 0x2C08;

WORD GetWord(const BYTE* page, std::size_t word) { return LeLoad16(page, 2 * word); }
void PutWord(BYTE* page, std::size_t word, WORD value) { LeStore16(page, 2 * word, value); }
// Bit 0 is the lowest of the word; the other 15 bits keep their value.
void SetWordBit(BYTE* page, std::size_t word, int bit, bool on) {
    WORD w = GetWord(page, word);
    w = on ? static_cast<WORD>(w | (1u << bit)) : static_cast<WORD>(w & ~(1u << bit));
    PutWord(page, word, w);
}

// An ATA text of up to maxLen characters (fewer when a terminator comes
// first) into n words, blanks after it.
void WriteAtaText(BYTE* page, std::size_t firstWord, std::size_t nWords, const char* text, std::size_t maxLen) {
    // Blanks go in first, so a short or null text leaves no characters of the template behind.
    for (std::size_t i = 0; i < nWords; ++i) PutWord(page, firstWord + i, kBlankWord);
    if (!text) return;
    // The text may fill its field without a terminator, so the length is bounded by maxLen.
    const std::size_t len = strnlen(text, maxLen);
    for (std::size_t i = 0; i < nWords && 2 * i < len; ++i) {
        const BYTE hi = static_cast<BYTE>(text[2 * i]);
        // An odd last character is paired with a blank: "ABC" gives the words 0x4142 and 0x4320,
        // which lie in the page as the bytes 42 41 20 43.
        const BYTE lo = 2 * i + 1 < len ? static_cast<BYTE>(text[2 * i + 1]) : ' ';
        PutWord(page, firstWord + i, static_cast<WORD>((hi << 8) | lo));
    }
}

// n words in reading order: the high byte of each word first.
void ReadAtaText(const BYTE* page, std::size_t firstWord, std::size_t nWords, char* out) {
    // Fills exactly 2 * nWords characters, keeps trailing blanks and adds no terminator.
    for (std::size_t i = 0; i < nWords; ++i) {
        const WORD w = GetWord(page, firstWord + i);
        out[2 * i] = static_cast<char>(w >> 8);
        out[2 * i + 1] = static_cast<char>(w & 0xFF);
    }
}

// Order does not matter to the result: "AB" and "BA" both give 0x03.
BYTE XorOfText(const char* text) {
    BYTE x = 0;
    for (const char* p = text; *p; ++p) x ^= static_cast<BYTE>(*p);
    return x;
}

// "1.02.003" -> 102003: the pieces between the dots joined as they stand.
DWORD SubVersionNumber(const char* text, std::size_t maxLen) {
    // The digits count by their place in the joined text, so the pieces need their full width:
    // "1.2.3" becomes 123, which GetFwVersionText shows as 00.00.123. Reading stops at the first
    // character that is no digit.
    std::string joined;
    for (std::size_t i = 0; i < maxLen && text[i]; ++i)
        if (text[i] != '.') joined += text[i];
    return static_cast<DWORD>(std::strtoul(joined.c_str(), nullptr, 10));
}

}  // namespace

// Writes the count twice, low word first. The 28-bit field saturates, the 48-bit one takes all 32
// bits: 0x12345678 puts 0xFFFF and 0x0FFF into words 60 and 61, but 0x5678 and 0x1234 into words
// 100 and 101.
void SetIdentifyCapacity(BYTE* page, DWORD sectors) {
    const DWORD lba28 = sectors >= kLba28Max ? kLba28Max : sectors;
    PutWord(page, kWordLba28, static_cast<WORD>(lba28));
    PutWord(page, kWordLba28 + 1, static_cast<WORD>(lba28 >> 16));
    PutWord(page, kWordLba48, static_cast<WORD>(sectors));
    PutWord(page, kWordLba48 + 1, static_cast<WORD>(sectors >> 16));
    PutWord(page, kWordLba48 + 2, 0);
    PutWord(page, kWordLba48 + 3, 0);
    // A smaller capacity keeps the cylinder count already in the page.
    if (sectors >= kChsLimitSectors) PutWord(page, kWordCylinders, kChsMaxCylinders);
}

// Takes up to 20 characters; a null text blanks the field.
void SetIdentifySerialNo(BYTE* page, const char* text) {
    WriteAtaText(page, kWordSerial, kSerialWords, text, 2 * kSerialWords);
}
void SetIdentifyFirmwareVer(BYTE* page, const char* text) {
    WriteAtaText(page, kWordFirmware, kFirmwareWords, text, 2 * kFirmwareWords);
}
void SetIdentifyModelName(BYTE* page, const char* text) {
    WriteAtaText(page, kWordModel, kModelWords, text, 2 * kModelWords);
}
void SetIdentifyVendorSpecific(BYTE* page, const char* text) {
    WriteAtaText(page, kWordVendor, kVendorWords, text, 2 * kVendorWords);
}

// Makes all 512 bytes add up to 0 modulo 256: a sum of 0x34 stores 0xCC. A later change to any
// byte calls for a new checksum.
void SetIdentifyChecksum(BYTE* page) {
    BYTE sum = 0;
    for (std::size_t i = 0; i < kByteChecksum; ++i) sum = static_cast<BYTE>(sum + page[i]);
    page[kByteChecksum] = static_cast<BYTE>(-sum);
}

// The record is passed by value, but pTemplate still points to the caller's memory and must offer
// IDENTIFY_PAGE_SIZE bytes. The maker area has to be cleared before its fields are written, and
// the checksum has to come last.
void BuildIdentifyData(BYTE* page, _STR_IDENTIFY_PARAM param) {
    // 1. The template (none: an empty page).
    if (param.pTemplate)
        std::memmove(page, param.pTemplate, IDENTIFY_PAGE_SIZE);  // the page may be its own template
    else
        std::memset(page, 0, IDENTIFY_PAGE_SIZE);

    // 2. Capacity and texts, each cut to its record field.
    SetIdentifyCapacity(page, param.dwCapacity);
    // The record field's size is the bound, since a full field may have no terminator.
    WriteAtaText(page, kWordSerial, kSerialWords, param.szSerialNo, sizeof param.szSerialNo);
    WriteAtaText(page, kWordFirmware, kFirmwareWords, param.szFirmwareVer, sizeof param.szFirmwareVer);
    WriteAtaText(page, kWordModel, kModelWords, param.szModelName, sizeof param.szModelName);
    WriteAtaText(page, kWordVendor, kVendorWords, param.szVendorSpecific, sizeof param.szVendorSpecific);

    // 3. Feature flags.
    SetWordBit(page, kWordTrim, 0, param.bTrim);
    // These flags are cleared as well as set, so the record decides them whatever the template
    // holds.
    SetWordBit(page, kWordSata, 8, param.bNcq);
    SetWordBit(page, kWordTrimReads, 5, param.bRzat);
    SetWordBit(page, kWordTrimReads, 14, param.bDrat);
    SetWordBit(page, kWordSata, 9, param.bHipm);
    SetWordBit(page, kWordSataFeatures, 3, param.bDipm);
    SetWordBit(page, kWordSataFeatures, 8, param.bDevSlp);

    // 4. Security.
    SetWordBit(page, kWordCmdSet, 1, param.bSecurity);
    // Replaces the whole word, unlike the single bits above; ParseIdentifyData later keeps bit 0
    // of it.
    PutWord(page, kWordSecurity, param.bSecurity ? 0x0021 : 0);
    PutWord(page, kWordMasterPwd, param.bSecurity ? 0xFFFE : 0xFFFF);

    // 5. The fastest SATA generation: only clears what the template offers.
    WORD sata = GetWord(page, kWordSata);
    // The speeds 1.5, 3 and 6 are exact as doubles, so == is reliable; another value leaves the
    // word alone. A word ending in 0xE ends in 0x2 at 1.5, in 0x6 at 3 and stays 0xE at 6.
    if (param.dMaxSataSpeed == 1.5)
        sata = static_cast<WORD>(sata & ~0x000Du);
    else if (param.dMaxSataSpeed == 3)
        sata = static_cast<WORD>(sata & ~0x0009u);
    else if (param.dMaxSataSpeed == 6)
        sata = static_cast<WORD>(sata & ~0x0001u);
    PutWord(page, kWordSata, sata);

    // 6. Transport major version.
    PutWord(page, kWordTransport, 0x10FF);

    // 7. World-wide name: four digits a word, first digit highest; left as the
    // template has it unless all 16 characters are hexadecimal digits.
    int digits[16];
    bool wwnOk = true;
    for (std::size_t i = 0; i < 16; ++i) {
        // Stops at the first character HexDigitValue answers with a negative value, before a word
        // of the name is touched.
        digits[i] = HexDigitValue(param.szWwn[i]);
        if (digits[i] < 0) {
            wwnOk = false;
            break;
        }
    }
    if (wwnOk) {
        for (std::size_t w = 0; w < 4; ++w) {
            WORD v = 0;
            // The digits 5, 0, 0, 2 make 0x5002.
            for (std::size_t d = 0; d < 4; ++d) v = static_cast<WORD>((v << 4) | digits[4 * w + d]);
            PutWord(page, kWordWwn + w, static_cast<WORD>(GetWord(page, kWordWwn + w) | v));
        }
    }

    // 8. The maker area.
    std::memset(page + kMakerStart, 0, kMakerEnd - kMakerStart);
    // GetFwVersionText later chooses its prefix by this byte, and step 12 the text of the check
    // byte.
    page[kByteSelector] = param.bySelector;

    // 9. Sub-version number and spread-spectrum switch.
    const DWORD subVer = SubVersionNumber(param.szSubVer, sizeof param.szSubVer);
    // Three bytes, lowest first: 102003 is 0x018E73 and is stored as 73 8E 01. Numbers above
    // 0xFFFFFF lose their top byte.
    page[kByteSubVer] = static_cast<BYTE>(subVer);
    page[kByteSubVer + 1] = static_cast<BYTE>(subVer >> 8);
    page[kByteSubVer + 2] = static_cast<BYTE>(subVer >> 16);
    page[kByteSsc] = param.bySscDisabled;

    // 10. Flash ID, two characters a byte.
    for (std::size_t i = 0; i < kFlashIdMaxChars && param.szFlashId[i]; ++i) {
        const char c = param.szFlashId[i];
        int v;
        // 55 is 'A' - 10 and 87 is 'a' - 10, so 'C' and 'c' both give 12. The lower four bits of v
        // are used.
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'A' && c <= 'Z')
            v = c - 55;
        else
            v = c - 87;
        // An even index fills the high half, an odd one the low half. The bytes were zeroed in
        // step 8, so "ABC" gives AB C0.
        BYTE& b = page[kByteFlashId + i / 2];
        if (i % 2 == 0)
            b = static_cast<BYTE>((b & 0x0F) | ((v & 0x0F) << 4));
        else
            b = static_cast<BYTE>((b & 0xF0) | (v & 0x0F));
    }

    // 11. Channel and CE counts; production date in BCD.
    page[kByteChCe] = static_cast<BYTE>(param.byChannelNum * 16 + param.byCeNum);
    // Reads eight characters without looking for a terminator. Each pair becomes one byte that
    // shows its digits in hexadecimal: '3' and '1' give 0x31.
    for (std::size_t i = 0; i < 4; ++i) {
        const int hi = param.szProductDate[2 * i] - 48;
        const int lo = param.szProductDate[2 * i + 1] - 48;
        page[kByteDate + i] = static_cast<BYTE>(((hi & 0x0F) << 4) | (lo & 0x0F));
    }

    // 12. Model-code check byte and the maker's signature.
    page[kByteModelXor] = XorOfText(param.bySelector == 0 ? IDENTIFY_MODEL_CODE_TARQ : IDENTIFY_MODEL_CODE_VOSK);
    // Low byte first, like the page's words.
    page[kByteSignature] = static_cast<BYTE>(IDENTIFY_MAKER_SIGNATURE);
    page[kByteSignature + 1] = static_cast<BYTE>(IDENTIFY_MAKER_SIGNATURE >> 8);

    // 13.
    SetIdentifyChecksum(page);
}

// Reads the low 32 bits, which is all SetIdentifyCapacity fills; a page with a larger capacity
// needs GetIdentifyLba48.
void GetIdentifyMaxLba(const BYTE* page, DWORD* out) {
    *out = GetWord(page, kWordLba48) | (static_cast<DWORD>(GetWord(page, kWordLba48 + 1)) << 16);
}

// Joins words 100 to 102, lowest first, into 48 bits; word 103 is not read.
void GetIdentifyLba48(const BYTE* page, ULONGLONG* out) {
    *out = GetWord(page, kWordLba48) | (static_cast<ULONGLONG>(GetWord(page, kWordLba48 + 1)) << 16) |
           (static_cast<ULONGLONG>(GetWord(page, kWordLba48 + 2)) << 32);
}

// out needs 20 bytes and all of them are written. The text ends at the first word of two blanks,
// which becomes two zeros: "ABCD" gives the four characters, two zeros and 14 blanks. A serial
// without such a word fills all 20 and has no terminator.
void GetIdentifySerialNo(const BYTE* page, char* out) {
    std::memset(out, ' ', 2 * kSerialWords);
    for (std::size_t i = 0; i < kSerialWords; ++i) {
        const WORD w = GetWord(page, kWordSerial + i);
        if (w == kBlankWord) {
            out[2 * i] = 0;
            out[2 * i + 1] = 0;
            return;
        }
        out[2 * i] = static_cast<char>(w >> 8);
        out[2 * i + 1] = static_cast<char>(w & 0xFF);
    }
}

// This reader and the two below fill 8, 40 and 32 characters, without a terminator.
void GetIdentifyFirmwareVer(const BYTE* page, char* out) { ReadAtaText(page, kWordFirmware, kFirmwareWords, out); }
void GetIdentifyModelName(const BYTE* page, char* out) { ReadAtaText(page, kWordModel, kModelWords, out); }
void GetIdentifyVendorSpecific(const BYTE* page, char* out) { ReadAtaText(page, kWordVendor, kVendorWords, out); }

// Any other selector than 0 or 1 gives the number without a prefix.
void GetFwVersionText(const BYTE* page, std::string& out) {
    std::string prefix;
    if (page[kByteSelector] == 0)
        prefix = std::string(IDENTIFY_MODEL_CODE_TARQ) + "V8.00.";
    else if (page[kByteSelector] == 1)
        prefix = std::string(IDENTIFY_MODEL_CODE_VOSK) + "V8.00.";
    const DWORD n = page[kByteSubVer] | (page[kByteSubVer + 1] << 8) | (page[kByteSubVer + 2] << 16);
    char buf[32];
    // Undoes the joining of SubVersionNumber: 102003 splits into 1, 2 and 3 and reads "01.02.003".
    std::snprintf(buf, sizeof buf, "%02u.%02u.%03u", static_cast<unsigned>(n / 100000),
                  static_cast<unsigned>((n / 1000) % 100), static_cast<unsigned>(n % 1000));
    out = prefix + buf;
}

void GetIdentifyIdText(const BYTE* page, std::string& out) {
    char buf[16];
    const BYTE* b = page + kByteFlashId;
    // Shows the first six bytes of the field, which is 12 characters of the ID.
    std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X%02X%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
    out = buf;
}

void GetIdentifyDateText(const BYTE* page, std::string& out) {
    char buf[16];
    const BYTE* b = page + kByteDate;
    // The bytes hold BCD, so printing them in hexadecimal gives the decimal digits back.
    std::snprintf(buf, sizeof buf, "%02x%02x/%02x/%02x", b[0], b[1], b[2], b[3]);
    out = buf;
}

// The image must reach beyond offset 0x2C10. The page is changed too: step 5 reduces its word 128
// to bit 0, while the copy made in step 1 keeps the word as it was.
void ParseIdentifyData(BYTE* image, BYTE* page) {
    // 1. The page as IDENTIFY DEVICE data log page 1.
    std::memcpy(image + kImgPage17, page, IDENTIFY_PAGE_SIZE);

    // 2. Identity texts.
    char serial[2 * kSerialWords];
    // Fills the whole array, so the copy carries defined bytes, including the zeros that end a
    // short serial.
    GetIdentifySerialNo(page, serial);
    std::memcpy(image + kImgSerial, serial, sizeof serial);
    char firmware[2 * kFirmwareWords];
    GetIdentifyFirmwareVer(page, firmware);
    std::memcpy(image + kImgFirmware, firmware, sizeof firmware);
    char model[2 * kModelWords];
    GetIdentifyModelName(page, model);
    std::memcpy(image + kImgModel, model, sizeof model);

    // 3. TRIM.
    if (GetWord(page, kWordTrim) & 0x0001) {
        // Turning the feature on sets this one bit; turning it off also clears the related bits in
        // two other bytes, which otherwise stay as the image has them.
        image[kImgTrim] |= 0x01;
    } else {
        image[kImgTrim] &= static_cast<BYTE>(~0x01);
        image[kImg260B] &= static_cast<BYTE>(~0x80);
        image[kImg260C] &= static_cast<BYTE>(~0x80);
    }

    // 4. NCQ.
    if (GetWord(page, kWordSata) & 0x0100) {
        image[kImgNcq] |= 0x80;
    } else {
        image[kImgNcq] &= static_cast<BYTE>(~0x80);
        image[kImg260B] &= static_cast<BYTE>(~0x01);
        // Clears bits 2, 3 and 7 and keeps the rest.
        image[kImgNcqMore] &= 0x73;
    }

    // 5. Security.
    PutWord(page, kWordSecurity, static_cast<WORD>(GetWord(page, kWordSecurity) & 0x0001));
    if (GetWord(page, kWordSecurity) & 0x0001) {
        image[kImgSecurityFlags] |= 0x40;
        // The word 0xFFFE, low byte first, the same value BuildIdentifyData puts into word 92 with
        // security on; 0xFFFF below is its value with security off.
        image[kImgMasterPwd] = 0xFE;
        image[kImgMasterPwd + 1] = 0xFF;
    } else {
        image[kImgSecurityFlags] &= static_cast<BYTE>(~0x40);
        image[kImgMasterPwd] = 0xFF;
        image[kImgMasterPwd + 1] = 0xFF;
    }
}

// Looks through 12-byte entries from byte 2 on, each starting with its ID, and takes the first
// match. The loop condition keeps a partial entry at the page's end from being read.
ULONGLONG GetSmartAttrRawValue(BYTE id, const BYTE* smartPage) {
    constexpr std::size_t kFirst = 2, kEntry = 12;
    for (std::size_t off = kFirst; off + kEntry <= SMART_PAGE_SIZE; off += kEntry) {
        if (smartPage[off] != id) continue;
        ULONGLONG raw = 0;
        // Six bytes from offset 5 of the entry, lowest first, so the loop runs from the top one
        // down: 10 27 00 00 00 00 gives 0x2710, or 10000.
        for (int i = 5; i >= 0; --i) raw = (raw << 8) | smartPage[off + 5 + i];
        return raw;
    }
    // The answer for an ID the page does not list.
    return 0xFFFFFFFFull;
}

// An empty name marks an ID that is listed without a text, which differs from an ID that has no
// row.
const _STR_SMART_ATTR_NAME g_smartAttrName[SMART_ATTR_NAME_COUNT] = {
    {1, "Read Error Rate"},
    {5, "Reallocated Sectors Count(Total New Bad Count)"},
    {9, "Power-On Hours"},
    {12, "Power Cycle Count"},
    {160, "Online Uncorrect Sector Count"},
    {161, "Number Of Valid Spare Blocks"},
    {163, "Number Of Initial Bad Blocks"},
    {164, "Total TLC Erase Count"},
    {165, "Maximum TLC Erase Count"},
    {166, "Minimum TLC Erase Count"},
    {167, "Average TLC Erase Count"},
    {168, ""},
    {169, ""},
    {175, ""},
    {176, ""},
    {177, ""},
    {178, ""},
    {181, "Program Fail Count"},
    {182, "Erase Fail Count"},
    {192, "Sudden Power Off Count"},
    {194, "Temperature"},
    {195, "Hardware Ecc Recovered"},
    {196, "Reallocation Event Count"},
    {197, "Current Pending Sector Count"},
    {198, "Smart Off-line Scan Uncorrectable Error Count"},
    {199, "UltraDMA CRC Error Count (Read Error Count)"},
    {232, ""},
    {241, "Total Write Sector Count"},
    {242, "Total Read Sector Count"},
    {249, "Producer specific project"},
};

// Returns "" for a listed ID without a name, such as 168, and null for an unlisted one, such as 2;
// callers must test for null before printing. The text belongs to the table and is not to be
// freed.
const char* GetSmartAttrName(BYTE id) {
    for (const _STR_SMART_ATTR_NAME& row : g_smartAttrName)
        if (row.byId == id) return row.pName;
    return nullptr;
}

// buf must have room for 20 bytes; a longer text is cut to 19 characters and a terminator.
void FormatToBuf20(char* buf, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, 20, format, args);
    va_end(args);
}
