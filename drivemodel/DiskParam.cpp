/*
 * Sets the per-port record to its defaults, converts it to and from its file image, and turns its
 * fixed text fields into strings and path names. Encoding and decoding are mirror images over the
 * same diskimg offsets, so a changed field has to change in both. Integers go through the
 * little-endian helpers, while texts, byte arrays and the two models are copied byte for byte.
 * Neither direction checks the buffer, which must hold diskimg::LEN bytes.
 */
#include "drivemodel/DiskParam.h"

#include <algorithm>
#include <cstring>

#include "deviceio/CdbFields.h"

namespace {

constexpr char kNoFlashId[] = "FFFFFFFFFFFFFFFF";
constexpr std::size_t kSerialPathMax = 64;

// The cast to DWORD keeps the bit pattern, so -1 is stored as four 0xFF bytes and GetI32 reads it
// back as -1.
void PutI32(BYTE* image, std::size_t off, std::int32_t v) {
    CdbFields::PutLe32(image + off, static_cast<DWORD>(v));
}
std::int32_t GetI32(const BYTE* image, std::size_t off) {
    return static_cast<std::int32_t>(CdbFields::GetLe32(image + off));
}

// The length comes from the field's declared size, so widening a field also needs the offsets
// after it moved: szDevName takes 26 bytes from offset 2 and ends at 28, where FIRST_FLASH_ID
// starts.
template <std::size_t N>
void PutBytes(BYTE* image, std::size_t off, const char (&field)[N]) {
    std::memcpy(image + off, field, N);
}
template <std::size_t N>
void PutBytes(BYTE* image, std::size_t off, const BYTE (&field)[N]) {
    std::memcpy(image + off, field, N);
}
template <std::size_t N>
void GetBytes(const BYTE* image, std::size_t off, char (&field)[N]) {
    std::memcpy(field, image + off, N);
}
template <std::size_t N>
void GetBytes(const BYTE* image, std::size_t off, BYTE (&field)[N]) {
    std::memcpy(field, image + off, N);
}

}  // namespace

// Also leaves nPortValue as it was. In a record that was never zeroed, the skipped fields stay
// indeterminate until other code sets them.
_STR_DISK_PARAM* InitDiskParam(_STR_DISK_PARAM* p) {
    if (p == nullptr) return p;
    p->byPortNo = DISK_NO_PORT;
    p->byPhyDiskNo = 0xFF;
    std::memset(p->szDevName, 0, sizeof(p->szDevName));
    std::memset(p->szFlashId, 0, sizeof(p->szFlashId));
    for (auto& ch : p->aszFlashId) {
        for (auto& id : ch) {
            std::memset(id, 0, sizeof(id));
            // Copies 16 characters into the 17-byte field; the terminator is the last zero left by
            // the memset.
            std::memcpy(id, kNoFlashId, sizeof(kNoFlashId) - 1);
        }
    }
    InitChannelModel(p->tChannelModel);
    InitCeModel(p->tCeModel);
    p->pCmd = nullptr;
    p->nWatcherFlag = 1;
    p->nDisplayState = 0;
    p->nRdtScanFwFlag = 0xFF;
    std::memset(p->szCleared, 0, sizeof(p->szCleared));
    std::memset(p->szWatcherPath, 0, sizeof(p->szWatcherPath));
    std::memset(p->assignedSerialNo, 0, sizeof(p->assignedSerialNo));
    p->nOperatorValue = 0;
    p->nWatcherValue = 0;
    p->nInitOnly = 1;
    std::memset(p->abyWatcherBytes, 0, sizeof(p->abyWatcherBytes));
    p->hMainWnd = nullptr;
    p->byInitOnly = 0xFF;
    p->nOperatorFlag = 0;
    return p;
}

void EncodeDiskParam(const _STR_DISK_PARAM& r, BYTE* image) {
    using namespace diskimg;
    // The clearing is what makes the command-object and window slots zero, as no later line writes
    // them.
    std::memset(image, 0, LEN);
    image[PORT] = r.byPortNo;
    image[DISK] = r.byPhyDiskNo;
    PutBytes(image, DEV_NAME, r.szDevName);
    PutBytes(image, FIRST_FLASH_ID, r.szFlashId);
    // The table is 8 x 16 x 17 = 2176 bytes without padding, so it runs from 45 up to
    // CHANNEL_MODEL at 2221.
    std::memcpy(image + FLASH_IDS, r.aszFlashId, sizeof(r.aszFlashId));
    // The two models go out in their memory layout, which makes that layout part of the file
    // format: the offsets leave 9 bytes for this one and 129 for the CE model.
    std::memcpy(image + CHANNEL_MODEL, &r.tChannelModel, sizeof(r.tChannelModel));
    std::memcpy(image + CE_MODEL, &r.tCeModel, sizeof(r.tCeModel));
    image[UNUSED_2359] = r.byUnused2359;
    // CMD stays zero: a pointer means nothing outside this process.
    PutI32(image, WATCHER_FLAG, r.nWatcherFlag);
    PutBytes(image, UNUSED_2368, r.abyUnused2368);
    PutI32(image, DISPLAY_STATE, r.nDisplayState);
    PutI32(image, RDT_SCAN_FW, r.nRdtScanFwFlag);
    PutBytes(image, CLEARED, r.szCleared);
    PutBytes(image, WATCHER_PATH, r.szWatcherPath);
    PutBytes(image, ASSIGNED_SERIAL, r.assignedSerialNo);
    PutI32(image, OPERATOR_VALUE, r.nOperatorValue);
    PutI32(image, WATCHER_VALUE, r.nWatcherValue);
    PutI32(image, INIT_ONLY, r.nInitOnly);
    PutBytes(image, WATCHER_BYTES, r.abyWatcherBytes);
    // MAIN_WND stays zero, as CMD.
    image[INIT_ONLY_BYTE] = r.byInitOnly;
    PutBytes(image, PORT_PATH, r.szPortPath);
    PutBytes(image, UNUSED_3469, r.abyUnused3469);
    PutI32(image, OPERATOR_FLAG, r.nOperatorFlag);
    PutBytes(image, USB_TEXT, r.szUsbText);
    PutI32(image, PORT_VALUE, r.nPortValue);
}

DiskParamImage EncodeDiskParam(const _STR_DISK_PARAM& rec) {
    DiskParamImage image{};
    EncodeDiskParam(rec, image.data());
    return image;
}

// Texts arrive as raw bytes, so one that fills its whole field has no terminator; FieldText reads
// such a field within its length.
void DecodeDiskParam(const BYTE* image, _STR_DISK_PARAM& r) {
    using namespace diskimg;
    r.byPortNo = image[PORT];
    r.byPhyDiskNo = image[DISK];
    GetBytes(image, DEV_NAME, r.szDevName);
    GetBytes(image, FIRST_FLASH_ID, r.szFlashId);
    std::memcpy(r.aszFlashId, image + FLASH_IDS, sizeof(r.aszFlashId));
    std::memcpy(&r.tChannelModel, image + CHANNEL_MODEL, sizeof(r.tChannelModel));
    std::memcpy(&r.tCeModel, image + CE_MODEL, sizeof(r.tCeModel));
    r.byUnused2359 = image[UNUSED_2359];
    r.nWatcherFlag = GetI32(image, WATCHER_FLAG);
    GetBytes(image, UNUSED_2368, r.abyUnused2368);
    r.nDisplayState = GetI32(image, DISPLAY_STATE);
    r.nRdtScanFwFlag = GetI32(image, RDT_SCAN_FW);
    GetBytes(image, CLEARED, r.szCleared);
    GetBytes(image, WATCHER_PATH, r.szWatcherPath);
    GetBytes(image, ASSIGNED_SERIAL, r.assignedSerialNo);
    r.nOperatorValue = GetI32(image, OPERATOR_VALUE);
    r.nWatcherValue = GetI32(image, WATCHER_VALUE);
    r.nInitOnly = GetI32(image, INIT_ONLY);
    GetBytes(image, WATCHER_BYTES, r.abyWatcherBytes);
    r.byInitOnly = image[INIT_ONLY_BYTE];
    GetBytes(image, PORT_PATH, r.szPortPath);
    GetBytes(image, UNUSED_3469, r.abyUnused3469);
    r.nOperatorFlag = GetI32(image, OPERATOR_FLAG);
    GetBytes(image, USB_TEXT, r.szUsbText);
    r.nPortValue = GetI32(image, PORT_VALUE);
}

std::string FieldText(const char* field, std::size_t len) { return std::string(field, strnlen(field, len)); }

void SetFieldText(char* field, std::size_t len, const std::string& text) {
    // Without this return, len - 1 would wrap to the largest size_t and the copy below would no
    // longer be bounded.
    if (len == 0) return;
    std::memset(field, 0, len);
    std::memcpy(field, text.data(), std::min(text.size(), len - 1));
}

std::string SerialForPath(const _STR_DISK_PARAM& rec) {
    return SafeNameForPath(FieldText(rec.assignedSerialNo, sizeof(rec.assignedSerialNo)));
}

std::string SafeNameForPath(std::string s) {
    // Cutting and replacing both work on bytes, so a two-byte UTF-8 character becomes two
    // underscores. "AB/12 3" becomes "AB_12_3", and an empty text stays empty.
    if (s.size() > kSerialPathMax) s.resize(kSerialPathMax);
    for (char& c : s) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) c = '_';
    }
    // Dots pass the loop above, so the names of the current and the parent folder have to be
    // caught here.
    if (s == "." || s == "..") s = "_";
    return s;
}
