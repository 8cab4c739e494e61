// The ATA IDENTIFY DEVICE page and the SMART data page.
//
// The drive answers IDENTIFY DEVICE with a 512-byte page, and the firmware
// the station writes carries such a page among its user-data parameters.
// These routines build that page from the production settings, write single
// fields into it, read fields and texts back out of a drive's page, copy its
// identity into the SATA-log image, and look attributes up in a SMART data
// page.
//
// The page is 256 little-endian 16-bit words laid out as ACS has it; ATA
// texts hold two characters per word, the first in the high byte, padded
// with blanks. Words 145-155 (bytes 290-311) are the maker's area:
//   290      controller selector: 0 "TarqXT", 1 "VoskXT"
//   291-293  firmware sub-version number, 24-bit little-endian
//   294      1 when spread-spectrum clocking is disabled
//   295-302  flash ID, two hexadecimal characters per byte, first one high
//   303      valid channel count x 16 + valid CE count
//   304-307  production date, BCD: century, year, month, day
//   308      XOR of the characters of the controller's model code
//   309      0
//   310-311  the maker's signature word
//
// Every routine works on buffers the caller owns; none reports an error.
// Pages are 512 bytes; a null page is a programming error.
#pragma once

#include <cstddef>
#include <string>

#include "platform/wintypes.h"

constexpr std::size_t IDENTIFY_PAGE_SIZE = 512;
constexpr std::size_t SMART_PAGE_SIZE = 512;
// The SATA-log image must reach the last byte ParseIdentifyData writes.
constexpr std::size_t SATA_LOG_IMAGE_MIN_SIZE = 0x2C11;

// The maker's signature in bytes 310-311, as an ATA text word ("TQ"). The
// drive firmware that reads the page expects exactly this value.
constexpr WORD IDENTIFY_MAKER_SIGNATURE = ('T' << 8) | 'Q';

// Model codes of the two controllers the maker area can name.
constexpr char IDENTIFY_MODEL_CODE_TARQ[] = "TarqXT";
constexpr char IDENTIFY_MODEL_CODE_VOSK[] = "VoskXT";

// What BuildIdentifyData puts into a page. The builder of the drive's
// user-data-parameter image fills it from the settings.
struct _STR_IDENTIFY_PARAM {
    const BYTE* pTemplate;    // the 512-byte page to start from
    DWORD dwCapacity;         // sectors
    BOOL bTrim;               // IS_SUPPORT_TRIM
    BOOL bNcq;                // IS_SUPPORT_NCQ
    BOOL bSecurity;           // IS_SUPPORT_SECURITY
    BOOL bHipm;               // ENABLE_HIPM
    BOOL bDipm;               // ENABLE_DIPM
    BOOL bDevSlp;             // IS_SUPPORT_DEVSLP
    double dMaxSataSpeed;     // MAX_SATA_SPEED: 1.5, 3 or 6 (Gb/s)
    char szWwn[17];           // 16 hexadecimal digits
    char szSerialNo[21];
    char szModelName[41];
    char szFirmwareVer[10];
    char szVendorSpecific[33];
    BYTE abyFurther[30];      // not read here
    BYTE bySelector;          // 1: MCU type 4 ("VoskXT"); 0: types 3 and 5 ("TarqXT")
    char szSubVer[10];        // SUB_VER from its fourth character: decimal numbers separated by "."
    BYTE bySscDisabled;       // DISABLE_SSC
    char szFlashId[17];       // the drive's flash ID in hexadecimal characters
    BYTE byChannelNum;        // valid channel count
    BYTE byCeNum;             // valid CE count
    char szProductDate[9];    // YYYYMMDD
    BOOL bRzat;               // IS_RZAT: read zeroes after TRIM
    BOOL bDrat;               // IS_DRAT: deterministic read after TRIM
};

// ---- writing ----
// Words 60-61 (at most 0x0FFFFFFF), 100-101 and 102-103 (0); word 1 becomes
// 0x3FFF (16383 cylinders) from 16514064 sectors on, else keeps its value.
void SetIdentifyCapacity(BYTE* page, DWORD sectors);
// ATA texts: the field is filled with blanks, then the text is written two
// characters a word; a longer text is cut at the field's length.
void SetIdentifySerialNo(BYTE* page, const char* text);        // words 10-19
void SetIdentifyFirmwareVer(BYTE* page, const char* text);     // words 23-26
void SetIdentifyModelName(BYTE* page, const char* text);       // words 27-46
void SetIdentifyVendorSpecific(BYTE* page, const char* text);  // words 129-144
// Byte 511: the two's complement of the sum of bytes 0-510.
void SetIdentifyChecksum(BYTE* page);
// A complete page: the template with the record's fields, the maker area and
// the checksum.
void BuildIdentifyData(BYTE* page, _STR_IDENTIFY_PARAM param);

// ---- reading ----
void GetIdentifyMaxLba(const BYTE* page, DWORD* out);     // words 100-101
void GetIdentifyLba48(const BYTE* page, ULONGLONG* out);  // words 100-102
// The texts in reading order, not terminated: 20, 8, 40 and 32 characters.
// The serial number ends at its first word of two blanks, written as two
// zero bytes; blanks follow.
void GetIdentifySerialNo(const BYTE* page, char* out);
void GetIdentifyFirmwareVer(const BYTE* page, char* out);
void GetIdentifyModelName(const BYTE* page, char* out);
void GetIdentifyVendorSpecific(const BYTE* page, char* out);
// "TarqXTV8.00.01.02.003": the model code of byte 290 (empty for other
// values), "V8.00." and the sub-version number of bytes 291-293.
void GetFwVersionText(const BYTE* page, std::string& out);
// The flash ID of bytes 295-300, 12 upper-case hexadecimal digits.
void GetIdentifyIdText(const BYTE* page, std::string& out);
// The production date of bytes 304-307 as YYYY/MM/DD.
void GetIdentifyDateText(const BYTE* page, std::string& out);

// Copies the page's identity into the SATA-log image (at least
// SATA_LOG_IMAGE_MIN_SIZE bytes): the page as image page 17, serial, firmware
// and model into page 21, the TRIM, NCQ and security bits into pages 19 and
// 22. Reduces word 128 of the page to its bit 0.
void ParseIdentifyData(BYTE* image, BYTE* page);

// ---- SMART ----
// The 48-bit raw value of the first attribute entry with this id; 0xFFFFFFFF
// when there is none.
ULONGLONG GetSmartAttrRawValue(BYTE id, const BYTE* smartPage);

struct _STR_SMART_ATTR_NAME {
    BYTE byId;
    const char* pName;
};
constexpr std::size_t SMART_ATTR_NAME_COUNT = 30;
// The attribute names the operator program shows, in its order.
extern const _STR_SMART_ATTR_NAME g_smartAttrName[SMART_ATTR_NAME_COUNT];
// The name of an attribute id (the empty text for the ids shown without a
// name); null when the table does not list the id.
const char* GetSmartAttrName(BYTE id);

// Prints into a 20-byte buffer: at most 19 characters and a terminator.
void FormatToBuf20(char* buf, const char* format, ...) __attribute__((format(printf, 2, 3)));
