// SCSI/ATA Translation (SAT) byte layouts: the ATA PASS-THROUGH CDBs that
// carry a task file through a SCSI path, and the sense data in which the
// device's registers come back. Pure functions, so that the bytes can be
// checked without a device, and shared by the SG_IO backend, the scripted
// fake and the simulated drives.
#pragma once

#include <cstddef>

#include "platform/passthrough.h"

namespace plat::sat {

constexpr BYTE kOpAtaPassThrough12 = 0xA1;
constexpr BYTE kOpAtaPassThrough16 = 0x85;

// CDB byte 2 bits.
constexpr BYTE kCkCond = 0x20;
constexpr BYTE kTDirIn = 0x08;
constexpr BYTE kBytBlok = 0x04;
constexpr BYTE kTLengthNone = 0;
constexpr BYTE kTLengthFeatures = 1;
constexpr BYTE kTLengthCount = 2;

// Sense keys that matter here.
constexpr BYTE kSenseNoSense = 0x0;
constexpr BYTE kSenseRecovered = 0x1;
constexpr BYTE kSenseNotReady = 0x2;
constexpr BYTE kSenseMedium = 0x3;
constexpr BYTE kSenseHardware = 0x4;
constexpr BYTE kSenseIllegalRequest = 0x5;
constexpr BYTE kSenseUnitAttention = 0x6;
constexpr BYTE kSenseDataProtect = 0x7;
constexpr BYTE kSenseAborted = 0xB;
// ASC/ASCQ 00h/1Dh: ATA PASS-THROUGH INFORMATION AVAILABLE.
constexpr BYTE kAscAtaInfo = 0x00;
constexpr BYTE kAscqAtaInfo = 0x1D;
// Descriptor type of the ATA Status Return descriptor.
constexpr BYTE kDescAtaStatusReturn = 0x09;

// Builds ATA PASS-THROUGH(16) for the request: protocol and EXTEND from the
// request, the transfer length in the sector-count field (the features field
// for FPDMA, which carries the count there) counted in 512-byte blocks, and
// CK_COND when ckCond is set so that the registers always come back.
void EncodeAtaPassThrough16(const AtaRequest& req, bool ckCond, BYTE cdb[16]);

// A decoded ATA PASS-THROUGH(12) or (16) CDB, for devices that answer them.
struct AtaPassThroughCdb {
    BYTE protocol = 0;
    bool ext48 = false;
    bool ckCond = false;
    bool dirIn = false;
    bool blocks = false;  // BYT_BLOK
    BYTE tLength = 0;
    AtaTaskFile previous;
    AtaTaskFile current;
};
// False when the CDB is neither form.
bool DecodeAtaPassThrough(const BYTE* cdb, std::size_t len, AtaPassThroughCdb& out);

// The sense key, additional sense code and qualifier of fixed (70h/71h) or
// descriptor (72h/73h) sense data; false when the data is neither.
bool SenseCodes(const BYTE* sense, std::size_t len, BYTE& key, BYTE& asc, BYTE& ascq);

// The device's registers from the sense data of an ATA PASS-THROUGH command:
// the ATA Status Return descriptor (09h) of descriptor-format sense, or the
// INFORMATION and COMMAND-SPECIFIC INFORMATION fields of fixed-format sense
// when its codes come from the ATA command (ATA information available, or a
// sense key that a SAT layer derives from the ATA error register). The high-
// order bytes come back only in descriptor format.
//
// Fixed-format sense comes in two layouts: error, status, device and count in
// the INFORMATION field (bytes 3 to 6) with the LBA in bytes 9 to 11, or, from
// Linux kernels before 6.10, all of it moved 5 bytes on (error at byte 8, the
// LBA low byte at 17, mid and high cut off by the 18-byte length). A device
// that answered never reports status 0 (it has DRDY or an error bit), so an
// empty INFORMATION field means the second layout.
bool DecodeAtaReturn(const BYTE* sense, std::size_t len, AtaTaskFile& current, AtaTaskFile& previous);

// True when the sense data only says "ATA pass-through information
// available" (RECOVERED ERROR, 00h/1Dh): the answer to CK_COND, not a failure.
bool AtaInfoOnly(const BYTE* sense, std::size_t len);

// Descriptor-format sense with one ATA Status Return descriptor, as a SAT
// layer builds it; returns the number of bytes written (22), 0 if max is short.
std::size_t EncodeAtaReturnSense(const AtaTaskFile& current, const AtaTaskFile& previous, bool ext48,
                                                                  BYTE senseKey, BYTE asc, BYTE ascq, BYTE* out, std::size_t max);

// Fixed-format sense (18 bytes) with a key and codes; 0 if max is short.
std::size_t EncodeFixedSense(BYTE senseKey, BYTE asc, BYTE ascq, BYTE* out, std::size_t max);

}  // namespace plat::sat
