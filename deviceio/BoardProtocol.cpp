/*
 * Runs one command exchange with a board and handles the texts around it. An exchange writes the
 * command, pauses, then polls until the reply's first byte is non-zero or the limit is passed; the
 * reply can then be split into fields. For a controller command, a head is filled and sealed with
 * its check word, then packed with any data into a Base64 envelope, which serves as the command
 * text of an exchange.
 */
#include "deviceio/BoardProtocol.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/LeBytes.h"
#include "deviceio/Base64.h"
#include "platform/clock.h"

namespace ZelDeviceIo {
namespace Board {

ExchangeResult RunExchange(IBoardFile* file, const std::string& text, const ExchangeParams& params,
                           AlignedBuffer& reply) {
    const DWORD writeSize = params.writeSize ? params.writeSize : WholeSectors(text.size());
    if (file) {
        // Sized for the longer of text and transfer, because the whole text is copied even when
        // writeSize is smaller.
        AlignedBuffer command(writeSize > text.size() ? writeSize : text.size() + 1);
        std::memcpy(command.data(), text.data(), text.size());
        // A failed write shows up as a time-out or as a stale reply.
        file->WriteAt0(command.data(), writeSize);
    }
    plat::Sleep(params.pauseAfterWriteMs);

    reply.Reset(params.readSize + 1);
    // With pollLimit 3 the fourth empty poll ends in Timeout. A closed file under lenient polling
    // goes through the same pauses without reading.
    for (DWORD empty = 0;;) {
        if (file) {
            DWORD done = 0;
            if (!file->ReadAt0(reply.data(), params.readSize, &done)) {
                if (params.polling == Polling::Strict) return ExchangeResult::IoFailure;
                // A failed read may have left bytes behind, which must not pass for a reply.
                std::memset(reply.data(), 0, params.readSize);
            }
        } else if (params.polling == Polling::Strict) {
            return ExchangeResult::IoFailure;
        }
        if (reply.data()[0] != 0) return ExchangeResult::Reply;
        plat::Sleep(params.pollPauseMs);
        if (++empty > params.pollLimit) return ExchangeResult::Timeout;
    }
}

ReplyFields ScanReply(const char* text, std::initializer_list<const char*> keys) {
    ReplyFields out;
    out.values.assign(keys.size(), std::string());
    out.found.assign(keys.size(), false);
    if (!text || keys.size() == 0) return out;
    std::string all(text);
    // The added ";" closes the last field, so the find below always succeeds.
    all += ';';
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find(';', start);
        const std::string field = all.substr(start, end - start);
        start = end + 1;
        std::size_t i = 0;
        for (const char* key : keys) {
            std::size_t klen = std::strlen(key);
            if (field.find(key) != std::string::npos) {
                // The cut is counted from the start of the field: key "State:" in "State:1" gives
                // "1". A repeated key takes its latest value, except the last key, which returns
                // at once.
                out.values[i] = field.substr(klen);
                out.found[i] = true;
                if (i + 1 == keys.size()) return out;
            }
            ++i;
        }
    }
    return out;
}

std::string Format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    // The measuring pass uses up ap, so the second pass needs its own copy.
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, ap2);
        out.resize(static_cast<std::size_t>(n));
    }
    va_end(ap2);
    return out;
}

PtHead& PtHead::Half(std::size_t at, WORD v) {
    m_bytes[at] = static_cast<BYTE>(v);
    m_bytes[at + 1] = static_cast<BYTE>(v >> 8);
    return *this;
}

// The index counts words, not bytes: word 6 covers bytes 24 to 27. Nothing checks the range.
PtHead& PtHead::Word(std::size_t index, DWORD v) {
    std::memcpy(m_bytes + 4 * index, &v, 4);
    return *this;
}

DWORD PtHead::GetWord(std::size_t index) const { return LeLoad32(m_bytes, 4 * index); }

// The pointer leads into this object and is valid only as long as it lives.
const BYTE* PtHead::Seal() {
    Word(6, HeadCheckWord(m_bytes));
    return m_bytes;
}

DWORD HeadCheckWord(const BYTE* head) {
    DWORD x = 0;
    for (std::size_t i = 0; i < 6; ++i) {
        DWORD w;
        std::memcpy(&w, head + 4 * i, 4);
        x ^= w;
    }
    return x;
}

bool ComposeEnvelope(DWORD lengthValue, const BYTE* head, const BYTE* data, DWORD len, std::string& text) {
    text.clear();
    const std::string prefix = Format("Vaq:write;len:%d;data:", static_cast<int>(lengthValue));
    // The command sector is sent even without data. 2048 data bytes encode to 3416 characters and
    // fit; 2560 encode to 4096 and are refused.
    const std::size_t payload = kSectorSize + (data ? len : 0);
    // Checked before anything is encoded: the board takes no longer text.
    if (prefix.size() + Base64EncodedLen(payload) + 2 > kEnvelopeMaxText) return false;
    std::vector<BYTE> raw(payload, 0);
    std::memcpy(raw.data(), head, kHeadSize);
    if (data && len) std::memcpy(raw.data() + kSectorSize, data, len);
    // The extra character takes the encoder's terminating zero, which the resize then removes.
    std::string b64(Base64EncodedLen(payload) + 1, '\0');
    Base64Encode(raw.data(), static_cast<int>(payload), b64.data());
    b64.resize(Base64EncodedLen(payload));
    text = prefix + b64 + ";\r";
    return true;
}

}  // namespace Board
}  // namespace ZelDeviceIo
