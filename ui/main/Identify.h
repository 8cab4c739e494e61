// IDENTIFY DEVICE (0xEC) sent straight to a drive opened by its disk number,
// on three kernel paths; the main page keeps the kind of the first path that
// answers a newly taken drive. Independent of the drive watcher's command
// objects: each call needs only an open pass-through object.
#pragma once

#include <cstddef>

#include "platform/passthrough.h"

constexpr int IDENTIFY_KIND_SCSI = 0;         // SG_IO with SAT ATA PASS-THROUGH(12)
constexpr int IDENTIFY_KIND_SCSI_DIRECT = 1;  // the same with the kernel's direct I/O
constexpr int IDENTIFY_KIND_ATA = 2;          // the kernel's ATA command ioctl (libata disks)
constexpr std::size_t IDENTIFY_PAGE_LEN = 512;

// Each reads into a buffer of its own and copies the 512-byte page to page
// only when the command came back good: the call succeeded, the host and
// driver reported no error, the SCSI status (or the ATA status register)
// reports no error and the whole page arrived. On failure page is untouched.
// A null dev (no open drive) fails without a request. The two SCSI paths
// print "DeviceIoControl错误!\nErrorCode=%d\n" to standard output (the
// operator's console) with the system's error number when the call fails.
bool IdentifyViaAta(plat::IPassThrough* dev, BYTE* page);
bool IdentifyViaScsi(plat::IPassThrough* dev, BYTE* page);
bool IdentifyViaScsiDirect(plat::IPassThrough* dev, BYTE* page);

// Opens disk number n (its physical drive, else the CD-ROM of that number,
// read-write and shared), tries the ATA path, then the SCSI path, then the
// direct SCSI path, and stops at the first that answers: true with its kind.
// False when the drive cannot be opened or no path answers (page untouched).
// The drive is closed again on every path.
bool ProbeIdentify(int diskNumber, BYTE* page, int& kind);
