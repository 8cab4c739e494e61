// Device-I/O objects for USB mass-storage devices: bridges that take a 16-byte
// vendor CDB (CU20DeviceIo) and card readers that take vendor commands wrapped
// in 512-byte packets carried by WRITE(10)/READ(10) (CEMMCDeviceIo for eMMC
// devices, CSdDeviceIo for SD cards). Their command record is the 20-byte
// _STR_CDB_REQUEST: a direction and the CDB.
#pragma once

#include <cstddef>

#include "deviceio/DeviceIo.h"

namespace ZelUSBDeviceIo {

using ZelDeviceIo::CDeviceIo;

constexpr DWORD USB_SECTOR = 512;
// Largest wrapped card-reader exchange, packet included.
constexpr DWORD READER_WORK_SIZE = 0x10800;
constexpr DWORD READER_PACKET_SIZE = 512;

#pragma pack(push, 1)
struct _STR_CDB_REQUEST {
    DWORD dwDirection;  // 1 data from the device, 0 data to the device
    BYTE abyCdb[16];
};

// A CDB as a card reader receives it inside a packet. The CDB bytes keep
// their order: the command set decides the byte order of its fields.
struct _STR_READER_CMD {
    WORD wTag;             // random tag
    BYTE byDataIn;         // 1 when data comes from the device
    BYTE byCmd;            // CDB byte 0
    BYTE byCdb1;           // CDB byte 1
    BYTE byCdb6;           // CDB byte 6
    BYTE abyCdb7[2];       // CDB bytes 7 and 8
    BYTE abyCdb2[4];       // CDB bytes 2 to 5
    BYTE abyCdb9[4];       // CDB bytes 9 to 12
    BYTE abyCdb13[4];      // CDB bytes 13 and 14, then zeros
    DWORD dwTag2;          // second random tag: the sector address of the exchange
    BYTE abyZero[8];
};

struct _STR_READER_PACKET {
    DWORD dwZero;
    DWORD adwSignature[7];
    _STR_READER_CMD tCmd;
    BYTE abyZero[432];
    DWORD dwZero2;
    DWORD dwSdMarker;      // SD readers: a fixed marker; eMMC readers: zero
    DWORD dwXor;           // XOR of the packet's 128 words, taken with this word 0
    DWORD dwMarker;
};
#pragma pack(pop)
static_assert(sizeof(_STR_CDB_REQUEST) == 20, "the USB pass-through record is 20 bytes");
static_assert(sizeof(_STR_READER_CMD) == 32, "the reader command is 32 bytes");
static_assert(sizeof(_STR_READER_PACKET) == 512, "the reader packet is one sector");
static_assert(offsetof(_STR_READER_PACKET, tCmd) == 32 && offsetof(_STR_READER_PACKET, dwSdMarker) == 500 &&
                  offsetof(_STR_READER_PACKET, dwXor) == 504,
              "reader packet layout");

// The random tag rule of the reader packets and the tunnel: (x mod 240 + 15)
// with the low four bits cleared, for a non-negative x from rand().
WORD ReaderTag(int x);
// Draws a tag from the C run-time generator (never seeded here).
WORD DrawReaderTag();
// Lays a 32-byte command block into a packet: signature, block, markers and
// the XOR word. sdMarker selects the SD readers' marker at byte 500.
void BuildReaderPacket(const BYTE cmd[32], bool sdMarker, BYTE packet[READER_PACKET_SIZE]);
// True when bytes 496 to 511 of the answer are the complement of the packet's.
bool ReaderAnswerMatches(const BYTE packet[READER_PACKET_SIZE], const BYTE answer[READER_PACKET_SIZE]);
// The reader command the card-reader classes make of a CDB.
_STR_READER_CMD MakeReaderCmd(const _STR_CDB_REQUEST& req, WORD tag);

// How one pass-through request ended.
// Short: a media read or write moved fewer bytes than it carries.
enum class UsbSend { Ok, CallFailed, SenseError, Short };

// True when the sense data carries a sense key, an additional sense code or
// its qualifier (fixed or descriptor format).
bool SenseReportsError(const plat::ScsiResult& res);

// Common ground of the USB classes: the transfer buffer and one 16-byte CDB
// exchange with the sense check.
class CUSBDeviceIo : public CDeviceIo {
  public:
    CUSBDeviceIo();
    ~CUSBDeviceIo() override;

    bool HasBuffer() const { return m_pBuffer != nullptr; }

  protected:
    // Sends cdb with len bytes of the object's buffer from offset on
    // (direction 1 in, 0 out); records first error 0x10001 when the call
    // fails. A command the kernel or the device refused is a sense error. A
    // media read or write (READ/WRITE 6, 10, 12, 16) that moved fewer bytes
    // than len is Short: a log line, and after tries such answers first
    // error 0x10001.
    UsbSend SendCdb(const BYTE cdb[16], DWORD direction, DWORD len, DWORD offset = 0, int tries = 1);
    UsbSend SendCdbOnce(const BYTE cdb[16], DWORD direction, DWORD len, DWORD offset);
    // Checks a record as the USB classes take it (first error 240).
    bool CheckRecord(const BYTE* cmd, DWORD cmdLen, const BYTE* data, _STR_CDB_REQUEST& req);

    BYTE* m_pBuffer = nullptr;  // DEVIO_BUFFER_SIZE bytes
};

// Type 5: one 16-byte CDB per record, the caller's data as its data phase.
class CU20DeviceIo : public CUSBDeviceIo {
  public:
    int SendRaw(BYTE* cmd, DWORD cmdLen, BYTE* data, DWORD dataLen) override;

  protected:
    // The plain path for a checked record. Above the device's transfer limit
    // a standard READ(10)/WRITE(10) goes in pieces that fit; any other CDB
    // fails at once (first error 1, a log line naming the limit).
    int SendPlain(const _STR_CDB_REQUEST& req, BYTE* data, DWORD dataLen);
    int SendPlainSplit(const _STR_CDB_REQUEST& req, DWORD dataLen);
};

// Card readers: READ CAPACITY(10), READ(10) and WRITE(10) go as they are;
// every other command travels in a packet.
class CReaderDeviceIo : public CU20DeviceIo {
  public:
    int SendRaw(BYTE* cmd, DWORD cmdLen, BYTE* data, DWORD dataLen) override;

  protected:
    explicit CReaderDeviceIo(bool sd) : sd_(sd) {}

  private:
    bool sd_;
};

// Type 6.
class CEMMCDeviceIo : public CReaderDeviceIo {
  public:
    CEMMCDeviceIo() : CReaderDeviceIo(false) {}
};

// Type 7.
class CSdDeviceIo : public CReaderDeviceIo {
  public:
    CSdDeviceIo() : CReaderDeviceIo(true) {}
};

}  // namespace ZelUSBDeviceIo
