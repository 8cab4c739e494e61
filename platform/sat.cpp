/*
 * Translates between ATA register sets and the SCSI byte layouts that carry them, in both
 * directions. A request's task file is packed into a 16-byte command block, and a 12- or 16-byte
 * block is unpacked again. On the way back, sense data gives up its key and codes or the ATA
 * registers a device returned, and two encoders build such sense data. The functions work only on
 * the caller's buffers and keep no state, so they can be called in any order.
 */
#include "platform/sat.h"

#include <cstring>

namespace plat::sat {

// The first ATA byte packs the protocol in bits 1 to 4 above the 48-bit flag in bit 0: protocol 4
// with ext48 gives 0x09.
void EncodeAtaPassThrough16(const AtaRequest& req, bool ckCond, BYTE cdb[16]) {
    std::memset(cdb, 0, 16);
    cdb[0] = kOpAtaPassThrough16;
    cdb[1] = static_cast<BYTE>(((req.protocol & 0x0F) << 1) | (req.ext48 ? 1 : 0));

    BYTE b2 = ckCond ? kCkCond : 0;
    // A request without a direction or with zero length keeps every transfer bit clear, so the
    // block announces no data; only the ckCond bit can then be set.
    if (req.dir != DataDir::None && req.dataLen != 0) {
        // Lengths are counted in 512-byte blocks (T_TYPE 0, BYT_BLOK 1). FPDMA
        // commands carry the block count in the features registers.
        b2 |= kBytBlok;
        b2 |= (req.protocol == kFpdma) ? kTLengthFeatures : kTLengthCount;
        if (req.dir == DataDir::FromDevice) b2 |= kTDirIn;
    }
    cdb[2] = b2;

    const AtaTaskFile& p = req.previous;
    const AtaTaskFile& c = req.current;
    // The previous registers are sent only for 48-bit commands; otherwise their bytes are zero,
    // whatever the caller left in them.
    cdb[3] = req.ext48 ? p.features : 0;
    cdb[4] = c.features;
    cdb[5] = req.ext48 ? p.count : 0;
    cdb[6] = c.count;
    cdb[7] = req.ext48 ? p.lbaLow : 0;
    cdb[8] = c.lbaLow;
    cdb[9] = req.ext48 ? p.lbaMid : 0;
    cdb[10] = c.lbaMid;
    cdb[11] = req.ext48 ? p.lbaHigh : 0;
    cdb[12] = c.lbaHigh;
    cdb[13] = c.device;
    cdb[14] = c.command;
    cdb[15] = 0;
}

// Clears out first, so a refused block leaves it empty and a 12-byte block, which has no previous
// registers, leaves those zero. For a 16-byte block the previous bytes are copied even when ext48
// is false, so a caller must look at that flag before using them.
bool DecodeAtaPassThrough(const BYTE* cdb, std::size_t len, AtaPassThroughCdb& out) {
    out = AtaPassThroughCdb{};
    if (cdb == nullptr) return false;
    if (len >= 12 && cdb[0] == kOpAtaPassThrough12) {
        out.protocol = (cdb[1] >> 1) & 0x0F;
        out.ext48 = false;
        out.ckCond = (cdb[2] & kCkCond) != 0;
        out.dirIn = (cdb[2] & kTDirIn) != 0;
        out.blocks = (cdb[2] & kBytBlok) != 0;
        out.tLength = cdb[2] & 0x03;
        out.current.features = cdb[3];
        out.current.count = cdb[4];
        out.current.lbaLow = cdb[5];
        out.current.lbaMid = cdb[6];
        out.current.lbaHigh = cdb[7];
        out.current.device = cdb[8];
        out.current.command = cdb[9];
        return true;
    }
    if (len >= 16 && cdb[0] == kOpAtaPassThrough16) {
        out.protocol = (cdb[1] >> 1) & 0x0F;
        out.ext48 = (cdb[1] & 1) != 0;
        out.ckCond = (cdb[2] & kCkCond) != 0;
        out.dirIn = (cdb[2] & kTDirIn) != 0;
        out.blocks = (cdb[2] & kBytBlok) != 0;
        out.tLength = cdb[2] & 0x03;
        out.previous.features = cdb[3];
        out.current.features = cdb[4];
        out.previous.count = cdb[5];
        out.current.count = cdb[6];
        out.previous.lbaLow = cdb[7];
        out.current.lbaLow = cdb[8];
        out.previous.lbaMid = cdb[9];
        out.current.lbaMid = cdb[10];
        out.previous.lbaHigh = cdb[11];
        out.current.lbaHigh = cdb[12];
        out.current.device = cdb[13];
        out.current.command = cdb[14];
        return true;
    }
    return false;
}

// Reads both sense formats: fixed (0x70, 0x71) and descriptor (0x72, 0x73). The mask drops the top
// bit, which is not part of the response code. On failure all three results are zero.
bool SenseCodes(const BYTE* sense, std::size_t len, BYTE& key, BYTE& asc, BYTE& ascq) {
    key = asc = ascq = 0;
    if (sense == nullptr || len < 1) return false;
    BYTE code = sense[0] & 0x7F;
    if (code == 0x70 || code == 0x71) {
        if (len < 3) return false;
        key = sense[2] & 0x0F;
        // Short fixed sense still yields its key: with 3 to 12 bytes, asc and ascq stay 0.
        if (len > 12) asc = sense[12];
        if (len > 13) ascq = sense[13];
        return true;
    }
    if (code == 0x72 || code == 0x73) {
        if (len < 4) return false;
        key = sense[1] & 0x0F;
        asc = sense[2];
        ascq = sense[3];
        return true;
    }
    return false;
}

namespace {

bool KeyFromAtaError(BYTE key) {
    return key == kSenseRecovered || key == kSenseMedium || key == kSenseHardware || key == kSenseDataProtect ||
                  key == kSenseAborted;
}

}  // namespace

// Both task files are cleared first, and previous is filled only from a descriptor with the extend
// bit; fixed sense leaves it zero. Error and status land in features and command, the registers
// they share an address with in ATA.
bool DecodeAtaReturn(const BYTE* sense, std::size_t len, AtaTaskFile& current, AtaTaskFile& previous) {
    current = AtaTaskFile{};
    previous = AtaTaskFile{};
    if (sense == nullptr || len < 8) return false;
    BYTE code = sense[0] & 0x7F;
    if (code == 0x72 || code == 0x73) {
        // Walk the descriptors: each is type, additional length, body.
        std::size_t total = 8 + static_cast<std::size_t>(sense[7]);
        // The device's own length is cut to what was received, so the walk never reads past len.
        if (total > len) total = len;
        std::size_t pos = 8;
        while (pos + 2 <= total) {
            BYTE type = sense[pos];
            std::size_t dlen = 2 + static_cast<std::size_t>(sense[pos + 1]);
            // A descriptor that runs past the end stops the walk. With sense[7] = 14, total is 22,
            // and a 14-byte descriptor at 8 just fits.
            if (pos + dlen > total) break;
            if (type == kDescAtaStatusReturn && dlen >= 14) {
                const BYTE* d = sense + pos;
                bool ext = (d[2] & 1) != 0;
                current.features = d[3];  // error
                current.count = d[5];
                current.lbaLow = d[7];
                current.lbaMid = d[9];
                current.lbaHigh = d[11];
                current.device = d[12];
                current.command = d[13];  // status
                if (ext) {
                    previous.count = d[4];
                    previous.lbaLow = d[6];
                    previous.lbaMid = d[8];
                    previous.lbaHigh = d[10];
                }
                return true;
            }
            // dlen is at least 2, so the walk moves on even over a descriptor with an empty body.
            pos += dlen;
        }
        return false;
    }
    if (code == 0x70 || code == 0x71) {
        if (len < 14) return false;
        BYTE key = sense[2] & 0x0F;
        bool info = sense[12] == kAscAtaInfo && sense[13] == kAscqAtaInfo;
        // Fixed sense has no type mark for ATA registers, so they are taken only when the
        // additional codes announce them or the key is one listed in KeyFromAtaError.
        if (!info && !KeyFromAtaError(key)) return false;
        if (sense[3] == 0 && sense[4] == 0 && sense[5] == 0 && sense[6] == 0) {
            // The shifted layout: the INFORMATION field stayed empty.
            current.features = sense[8];  // error
            current.command = sense[9];   // status
            current.device = sense[10];
            current.count = sense[11];
            // This one register lies beyond the 14 bytes checked above, so shorter sense leaves it
            // zero; the middle and high LBA registers stay zero in this layout.
            if (len > 17) current.lbaLow = sense[17];
            return true;
        }
        current.features = sense[3];  // error
        current.command = sense[4];   // status
        current.device = sense[5];
        current.count = sense[6];
        current.lbaLow = sense[9];
        current.lbaMid = sense[10];
        current.lbaHigh = sense[11];
        return true;
    }
    return false;
}

// Works for either sense format because SenseCodes hides the difference; unreadable sense gives
// false.
bool AtaInfoOnly(const BYTE* sense, std::size_t len) {
    BYTE key, asc, ascq;
    return SenseCodes(sense, len, key, asc, ascq) && key == kSenseRecovered && asc == kAscAtaInfo &&
           ascq == kAscqAtaInfo;
}

// Writes the descriptor form that DecodeAtaReturn reads back, 8 header bytes and one 14-byte
// descriptor. A buffer under 22 bytes is left untouched and the result is 0.
std::size_t EncodeAtaReturnSense(const AtaTaskFile& current, const AtaTaskFile& previous, bool ext48,
                                                                  BYTE senseKey, BYTE asc, BYTE ascq, BYTE* out, std::size_t max) {
    constexpr std::size_t kLen = 8 + 14;
    if (out == nullptr || max < kLen) return 0;
    std::memset(out, 0, kLen);
    out[0] = 0x72;
    out[1] = senseKey & 0x0F;
    out[2] = asc;
    out[3] = ascq;
    out[7] = 14;
    BYTE* d = out + 8;
    d[0] = kDescAtaStatusReturn;
    // Counts only the bytes after this one: 2 + 12 makes the 14 that the header announces in
    // out[7].
    d[1] = 12;
    d[2] = ext48 ? 1 : 0;
    d[3] = current.features;
    d[4] = ext48 ? previous.count : 0;
    d[5] = current.count;
    d[6] = ext48 ? previous.lbaLow : 0;
    d[7] = current.lbaLow;
    d[8] = ext48 ? previous.lbaMid : 0;
    d[9] = current.lbaMid;
    d[10] = ext48 ? previous.lbaHigh : 0;
    d[11] = current.lbaHigh;
    d[12] = current.device;
    d[13] = current.command;
    return kLen;
}

// Builds 18 bytes of fixed sense holding only the key and codes, or returns 0 without writing when
// the buffer is too small. Byte 7 counts what follows it, 18 - 8 = 10.
std::size_t EncodeFixedSense(BYTE senseKey, BYTE asc, BYTE ascq, BYTE* out, std::size_t max) {
    constexpr std::size_t kLen = 18;
    if (out == nullptr || max < kLen) return 0;
    std::memset(out, 0, kLen);
    out[0] = 0x70;
    out[2] = senseKey & 0x0F;
    out[7] = 10;
    out[12] = asc;
    out[13] = ascq;
    return kLen;
}

}  // namespace plat::sat
