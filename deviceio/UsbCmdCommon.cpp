/*
 * Gives the USB command sets their shared route to a device: a command is packed into a 16-byte
 * CDB, put into a 20-byte record and handed to the SendRaw of the object in holder_. SendBe and
 * SendLe differ only in the byte order of the packing, and both end in SendCdb, as do the sector,
 * capacity and raw-command helpers. A derived set must set maxSectors_ and call CreateDevice
 * first: with an empty holder the senders return 0, and a maximum of 0 refuses any sector count
 * above 0.
 */
#include "deviceio/UsbCmdCommon.h"

#include <atomic>
#include <cstring>

#include "deviceio/USBDeviceIo.h"
#include "platform/clock.h"

using namespace CdbFields;

namespace UsbCmd {

namespace {
std::atomic<DWORD> g_osMajor{6};
constexpr DWORD kSettleMajorVersion = 10;
}  // namespace

DWORD OsMajorVersion() { return g_osMajor.load(); }
void SetOsMajorVersion(DWORD major) { g_osMajor.store(major); }

void SettleAfterClose() {
    if (OsMajorVersion() == kSettleMajorVersion) plat::Sleep(kCloseSettleMs);
}

}  // namespace UsbCmd

namespace {

VendorCdb SectorCdb(BYTE op, DWORD lba, WORD count) {
    VendorCdb v;
    v.op = op;
    v.a = lba;
    v.c = count;
    return v;
}

}  // namespace

CUsbCmdCommon::~CUsbCmdCommon() {
    // Closed explicitly because dropping the holder's reference need not destroy the object: a
    // caller of DeviceIo() may still share it.
    if (auto dev = holder_.Get()) dev->Close();
    holder_.Set(nullptr);
}

HANDLE CUsbCmdCommon::GetHandle() {
    auto dev = holder_.Get();
    return dev ? dev->GetHandle() : INVALID_HANDLE_VALUE;
}

int CUsbCmdCommon::CreateDevice(DWORD type, DWORD timeoutSeconds, DWORD lockFlag) {
    // The factory closes and drops the object already in the holder.
    return ZelDeviceIo::CreateDeviceIo(type, holder_, lockFlag, 0, timeoutSeconds);
}

void CUsbCmdCommon::CloseHandleOnly() {
    // The object stays in the holder, so Guarded still passes and the device can be opened again
    // without a new CreateDevice.
    if (auto dev = holder_.Get()) dev->Close();
}

int CUsbCmdCommon::SendCdb(DWORD direction, const BYTE cdb[16], BYTE* data, DWORD len) {
    auto dev = holder_.Get();
    if (!dev) return 0;
    ZelUSBDeviceIo::_STR_CDB_REQUEST r;
    r.dwDirection = direction;
    std::memcpy(r.abyCdb, cdb, 16);
    BYTE none = 0;
    if (len == 0 && data == nullptr) data = &none;
    return dev->SendRaw(reinterpret_cast<BYTE*>(&r), sizeof r, data, len);
}

int CUsbCmdCommon::SendBe(DWORD direction, const VendorCdb& v, BYTE* data, DWORD len) {
    BYTE cdb[16];
    PackCdbBe(v, cdb);
    return SendCdb(direction, cdb, data, len);
}

int CUsbCmdCommon::SendLe(DWORD direction, const VendorCdb& v, BYTE* data, DWORD len) {
    BYTE cdb[16];
    PackCdbLe(v, cdb);
    return SendCdb(direction, cdb, data, len);
}

int CUsbCmdCommon::SendSectors(DWORD direction, BYTE op, DWORD lba, WORD count, BYTE* data, DWORD length,
                               bool littleEndian) {
    // Only count * 512 bytes are sent, even from a longer buffer: 8 sectors with a length of 5000
    // move 4096 bytes. The widest count, 65535, gives 33553920 and cannot overflow.
    DWORD bytes = static_cast<DWORD>(count) * 512;
    if (count > maxSectors_ || length < bytes) return 0;
    VendorCdb v = SectorCdb(op, lba, count);
    return littleEndian ? SendLe(direction, v, data, bytes) : SendBe(direction, v, data, bytes);
}

int CUsbCmdCommon::WriteSectorsAsGiven(BYTE op, DWORD lba, WORD count, BYTE* data, DWORD length) {
    if (count > maxSectors_) return 0;
    return SendBe(0, SectorCdb(op, lba, count), data, length);
}

int CUsbCmdCommon::ReadCapacity(DWORD& lastLba) {
    BYTE cdb[16] = {0x25};
    cdb[7] = 0x01;
    cdb[8] = 0x00;
    BYTE reply[512] = {};
    // The device may answer with fewer than 512 bytes, as 0x25 is not a media read. The first four
    // bytes hold the last address, not a count, and lastLba is unchanged on failure.
    if (!SendCdb(1, cdb, reply, sizeof reply)) return 0;
    lastLba = GetBe32(reply);
    return 1;
}

int CUsbCmdCommon::LockThrough(int lock) {
    auto dev = holder_.Get();
    return dev ? dev->LockVolume(lock) : 0;
}

int CUsbCmdCommon::ReopenThrough(DWORD target, DWORD flags, int logical) {
    auto dev = holder_.Get();
    return dev ? dev->Reopen(target, flags, logical, 1) : 0;
}

int CUsbCmdCommon::SharedRawCommand(const BYTE* request) {
    // The request must hold at least 14 bytes, the last one read being byte 13.
    if (request == nullptr || holder_.Empty()) return 0;
    BYTE cdb[16] = {};
    cdb[0] = request[0];
    cdb[2] = RecDword(request, 8) == 0 ? 1 : 0;
    cdb[3] = request[12];
    cdb[4] = request[13];
    return SendCdb(RecDword(request, 4), cdb, nullptr, 0);
}
