// Command records as the device-I/O classes take them, for the unit tests and
// the kernel lane's guest program alike (no test framework needed).
#pragma once

#include <cstring>
#include <initializer_list>
#include <vector>

#include "deviceio/DeviceIo.h"
#include "deviceio/USBDeviceIo.h"

namespace devio_test {

using Bytes = std::vector<BYTE>;

// The SATA family's 15-byte vendor block.
inline Bytes Block(DWORD dir, BYTE ataCmd, ULONGLONG lba, BYTE group = 0, BYTE sub = 0) {
    ZelDeviceIo::_STR_VENDOR_BLOCK b{};
    b.dwDirection = dir;
    b.byAtaCmd = ataCmd;
    b.byGroup = group;
    b.bySubCode = sub;
    b.ullLba = lba;
    Bytes out(sizeof b);
    std::memcpy(out.data(), &b, sizeof b);
    return out;
}

// The USB classes' 20-byte record: a direction and the CDB's leading bytes.
inline Bytes Record(DWORD dir, std::initializer_list<BYTE> cdb) {
    ZelUSBDeviceIo::_STR_CDB_REQUEST r{};
    r.dwDirection = dir;
    std::size_t i = 0;
    for (BYTE b : cdb) r.abyCdb[i++] = b;
    Bytes out(sizeof r);
    std::memcpy(out.data(), &r, sizeof r);
    return out;
}

}  // namespace devio_test
