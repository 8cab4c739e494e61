// The text protocol of the test board: one command text written into the
// board file, one reply text read back. This header holds what both ends
// share: the command texts, the exchange with its poll parameters, the reply
// fields, and the 28-byte command head that carries a controller command
// through the board inside the "Vaq:write" envelope.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

#include "deviceio/BoardFile.h"
#include "platform/wintypes.h"

namespace ZelDeviceIo {
namespace Board {

constexpr DWORD kSectorSize = 512;

// Command texts. "%d" stands for a decimal number, "%s" for a text.
constexpr const char* kCmdVersion = "Version:get;\r";
constexpr const char* kCmdLocation = "VAQ:loca;\r";
constexpr const char* kCmdFlashId = "FlashID:get;\r";
constexpr const char* kCmdUnprotect = "Flash:unwp;\r";
constexpr const char* kCmdErase = "Flash:erase;block:%d;\r";
constexpr const char* kCmdProgramPage = "Flash:write;block:%d;page:%d;len:%d;data:%s;\r";
constexpr const char* kCmdReadPage = "Flash:read;block:%d;page:%d;len:%d;\r";
constexpr const char* kCmdGetFeature = "Flash:feature;get:%d;\r";
constexpr const char* kCmdReadCheck = "Flash:readcheck;block:%d;data:%s;\r";
constexpr const char* kCmdReboot = "Flash:reboot;\r";
constexpr const char* kCmdPowerOn = "Flash:poweron;\r";
constexpr const char* kCmdPowerOff = "Flash:poweroff;\r";
constexpr const char* kCmdCurrent = "Current:get;realtime:ua;\r";
constexpr const char* kCmdEnvelope = "Vaq:write;len:%d;data:%s;\r";

// The feature address that the get-feature command always asks for.
constexpr int kFeatureAddress = 192;
// The board firmware whose file stays open across CloseDevice.
constexpr const char* kKeepOpenVersion = "V1.0.00_190328";
// Longest envelope text the board takes.
constexpr std::size_t kEnvelopeMaxText = 4095;
// Size of the reply area a controller's Base64 answer is decoded into.
constexpr DWORD kReplyArea = 512;

// Smallest multiple of 512 that holds a text of textLen characters and at
// least one zero byte behind it (700 -> 1024, 1024 -> 1536).
constexpr DWORD WholeSectors(std::size_t textLen) {
    return static_cast<DWORD>((textLen + kSectorSize) / kSectorSize * kSectorSize);
}

// Strict polling ends a command at once when the file is closed or a read
// fails; lenient polling ignores both and polls on to the limit.
enum class Polling { Strict, Lenient };

struct ExchangeParams {
    DWORD writeSize;                // bytes written; 0: whole sectors of the text
    DWORD pollLimit;                // empty reads after the first that are allowed
    Polling polling;
    DWORD readSize = kSectorSize;   // bytes read by each poll
    DWORD pauseAfterWriteMs = 10;
    DWORD pollPauseMs = 10;
};

enum class ExchangeResult {
    Reply,      // a reply text has arrived
    Timeout,    // no reply within the poll limit
    IoFailure,  // strict polling only: the file was closed or a read failed
};

// One exchange: writes text at the start of a zero-filled buffer (nothing is
// written when file is null, i.e. the board file is closed), pauses, then
// reads the first sector(s) until the first byte is not 0. Every pause goes
// through the station clock. On Reply, reply holds the reply text; it is one
// byte larger than the read size and that byte stays 0, so the text always
// ends within the buffer.
ExchangeResult RunExchange(IBoardFile* file, const std::string& text, const ExchangeParams& params,
                           AlignedBuffer& reply);

// Values of a reply's fields. The reply text is split at every ";", and the
// fields are visited in order looking for each key; a field holds a key when
// the key occurs anywhere in it, and the value is the field's text after the
// key's length. The last key ends the scan when it is found, so the other
// keys are seen only before it. A key that is not found has an empty value.
struct ReplyFields {
    std::vector<std::string> values;  // one per key, in the order of the keys
    std::vector<bool> found;
    const std::string& operator[](std::size_t i) const { return values[i]; }
};
ReplyFields ScanReply(const char* text, std::initializer_list<const char*> keys);

// A command succeeds when its state value begins with '1'.
inline bool StateOk(const std::string& state) { return !state.empty() && state[0] == '1'; }

// printf-style composition of a command text.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The 28-byte command head: seven little-endian 32-bit words, the last the
// exclusive OR of the first six.
constexpr std::size_t kHeadSize = 28;
class PtHead {
  public:
    explicit PtHead(BYTE code) { m_bytes[0] = code; }
    PtHead& Byte(std::size_t at, BYTE v) {
        m_bytes[at] = v;
        return *this;
    }
    PtHead& Half(std::size_t at, WORD v);
    PtHead& Word(std::size_t index, DWORD v);
    DWORD GetWord(std::size_t index) const;
    // Stores the check word; call after the last field is set.
    const BYTE* Seal();
    const BYTE* bytes() const { return m_bytes; }

  private:
    BYTE m_bytes[kHeadSize] = {};
};

// The exclusive OR of words 0 to 5 of a head.
DWORD HeadCheckWord(const BYTE* head);

// Builds the envelope of one controller command: the 512-byte command sector
// with the head at its start, followed by len data bytes for a data-out
// command, Base64-encoded into "Vaq:write;len:%d;data:%s;\r". False, with
// text empty, when the text would be longer than the board takes.
bool ComposeEnvelope(DWORD lengthValue, const BYTE* head, const BYTE* data, DWORD len, std::string& text);

}  // namespace Board
}  // namespace ZelDeviceIo
