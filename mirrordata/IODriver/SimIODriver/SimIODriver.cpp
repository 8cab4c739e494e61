/*
 * Answers the driver requests of a simulated drive by two routes. Drive-RAM requests become reads
 * and writes of snapshot files, while flash requests are built into a command block by the
 * environment and sent through the command object. Read hands a split request to SplitRead, which
 * fetches whole reads into a staging buffer and then cuts data and user bytes apart. Request types
 * above 4 are refused, and a transfer must fit the request's buffer.
 */
#include "mirrordata/IODriver/SimIODriver/SimIODriver.h"

#include <algorithm>
#include <cstring>

#include "common/FileOp/FileOp.h"
#include "deviceio/BasicCMD.h"
#include "deviceio/SimCmdRecord.h"
#include "mirrordata/FtlAnalyzePublicFunc/MirrorLog.h"

namespace osmerel {

using MirrorDataMgrDef::_RWE_REQUEST;

namespace {

constexpr char kSnapshotDir[] = "\\data\\LastData\\Pindrel";
constexpr char kG3Udp[] = "\\OriginalUDP.ram";

// Rounds up, adding in 64 bits so that a 32-bit length near its limit cannot wrap: 4097 over 4096
// gives 2, and 0 gives 0. The divisor must not be 0.
DWORD CeilDiv(ULONGLONG n, DWORD d) { return static_cast<DWORD>((n + d - 1) / d); }

// A transfer of 0 bytes passes even without a buffer.
bool Holds(const _RWE_REQUEST& req, ULONGLONG len) {
    if (len == 0 || (req.pDataBuff != nullptr && req.dwDataBuffSize >= len)) return true;
    LogError("Simulated request refused: %llu bytes into a buffer of %u (type %u)!",
             static_cast<unsigned long long>(len), req.pDataBuff != nullptr ? req.dwDataBuffSize : 0u, req.dwType);
    return false;
}

}  // namespace

std::string CSimIODriver::SnapshotFolder() {
    return (m_pCmd != nullptr ? m_pCmd->GetDevicePath() : std::string()) + kSnapshotDir;
}

e_Bool CSimIODriver::Write(_RWE_REQUEST& req) {
    if (m_pCmd == nullptr || req.dwType > MirrorDataMgrDef::RWE_SPLIT || !Holds(req, req.dwDataLen)) return false;
    if (req.dwType == MirrorDataMgrDef::RWE_RAM) {
        // The snapshot holds the G3 image only: another RAM address has no
        // file of its own and must not overwrite it.
        if (req.dwRow != RAM_G3_UDP) {
            LogError("Simulated RAM write at 0x%X refused: only the G3 UDP at 0x%X has a snapshot!", req.dwRow,
                     RAM_G3_UDP);
            return false;
        }
        const std::string folder = SnapshotFolder();
        if (!PublicW32::CreateMultiDir(folder)) return false;
        // The last argument true replaces the file; false would append to it.
        return PublicW32::SaveBuffToFile((folder + kG3Udp).c_str(), req.pDataBuff, req.dwDataLen, true);
    }
    BYTE block[CMD_BLOCK_SIZE] = {};
    if (!m_pEnvir->BuildCmd(req, block)) return false;
    return m_pCmd->WriteParam(block, req.pDataBuff, req.dwDataLen) != 0;
}

// Relies on Read having checked the buffer against dwDataLen.
e_Bool CSimIODriver::ReadRam(_RWE_REQUEST& req) {
    const std::string folder = SnapshotFolder();
    std::string file;
    switch (req.dwRow) {
        case RAM_G3_UDP: file = folder + kG3Udp; break;
        case RAM_G0_UDP: file = folder + "\\G0OriginalUDP.ram"; break;
        case RAM_SUPER_INDEX:
            file = folder + "\\SuperIndex.bin";
            if (!PublicW32::IsFileExist(file)) file = folder + "\\OriginalSuperIndex.bin";
            break;
        case RAM_INDEX:
            file = folder + "\\Index.bin";
            if (!PublicW32::IsFileExist(file)) file = folder + "\\OriginalIndex.bin";
            break;
        default:
            LogError("No snapshot stands for drive RAM at 0x%X!", req.dwRow);
            return false;
    }
    if (!PublicW32::IsFileExist(file)) {
        LogError("Snapshot %s does not exist!", file.c_str());
        return false;
    }
    const ULONGLONG size = PublicW32::GetFileLength(file.c_str());
    if (size < req.dwDataLen) {
        LogError("Snapshot %s holds %llu bytes, the read asks for %u!", file.c_str(),
                 static_cast<unsigned long long>(size), req.dwDataLen);
        return false;
    }
    // A read of 0 bytes succeeds without loading, but only once the snapshot has been found.
    return req.dwDataLen == 0 || PublicW32::LoadFileToBuff(file.c_str(), req.pDataBuff, req.dwDataLen);
}

e_Bool CSimIODriver::Read(_RWE_REQUEST& req) {
    if (m_pCmd == nullptr || req.dwType > MirrorDataMgrDef::RWE_SPLIT) return false;
    // Goes ahead of the buffer check because SplitRead makes its own, after testing the unit
    // sizes.
    if (req.dwType == MirrorDataMgrDef::RWE_SPLIT) return SplitRead(req);
    if (!Holds(req, req.dwDataLen)) return false;
    if (req.dwType == MirrorDataMgrDef::RWE_RAM) return ReadRam(req);
    BYTE block[CMD_BLOCK_SIZE] = {};
    if (req.dwType == MirrorDataMgrDef::RWE_PAGE) {
        // The whole read's data and spare arrive; the request takes its data.
        m_pEnvir->BuildCmd(req, block);
        const DWORD size = m_pEnvir->GetUnitsPerRead() *
                           (m_pEnvir->GetDataUnitSize() + m_pEnvir->GetUserDataSize());
        // The answer can be larger than the caller's buffer, so it lands here first: 4 units of
        // 4096 + 16 bytes make 16448.
        std::vector<BYTE> raw(size, 0);
        if (m_pCmd->ReadParam(block, raw.data(), size) == 0) return false;
        std::memcpy(req.pDataBuff, raw.data(), std::min<std::size_t>(req.dwDataLen, raw.size()));
        return true;
    }
    if (!m_pEnvir->BuildCmd(req, block)) return false;
    return m_pCmd->ReadParam(block, req.pDataBuff, req.dwDataLen) != 0;
}

e_Bool CSimIODriver::SplitRead(_RWE_REQUEST& req) {
    const DWORD D = m_pEnvir->GetDataUnitSize();
    const DWORD L = m_pEnvir->GetUserDataSize();
    const DWORD U = m_pEnvir->GetUnitsPerRead();
    const DWORD W = m_pEnvir->GetEccWordsPerUnit();
    if (D == 0 || U == 0) {
        LogError("Simulated split read refused: data-unit size %u, units per read %u!", D, U);
        return false;
    }
    // The cutting starts at a unit boundary, so the column must be a multiple of D. The modulo is
    // why D was tested for 0 above.
    if (req.dwColumn % D != 0 || !Holds(req, req.dwDataLen)) return false;
    const DWORD stride = D + L;  // the simulator returns no ECC-status words
    const DWORD R = U * stride;
    const DWORD N = CeilDiv(req.dwDataLen, D);
    // Reads are counted from the start of the page, so the column is included. With D 4096, L 16
    // and U 4, stride is 4112 and R 16448; 16384 bytes from column 8192 give N = 4 and K = 2.
    const DWORD K = CeilDiv(ULONGLONG{N} * stride + req.dwColumn, R);
    if (K > 0xFF) {
        LogError("Simulated split read refused: %u reads do not fit the 8-bit count!", K);
        return false;
    }
    // Keeps k * U * D in the loop below from wrapping in 32 bits.
    if (ULONGLONG{K} * U * D > 0xFFFFFFFFull) {
        LogError("Simulated split read refused: %u reads of %u units of %u bytes pass the 32-bit column!", K, U, D);
        return false;
    }
    std::vector<BYTE> raw(std::size_t{K} * R, 0);
    BYTE block[CMD_BLOCK_SIZE] = {};
    // Built once; the loop loads this record back and changes only its column from read to read.
    if (!m_pEnvir->BuildCmd(req, block)) return false;
    // Read k holds the page's units from k x U on, as the cutting below takes
    // them, so each read's record names its first unit's column and the
    // simulator answers those units' data and spare bytes; one record for
    // every read would bring the page's first units each time.
    SimCmdRecord::Record rec = SimCmdRecord::Load(block);
    for (DWORD k = 0; k < K; ++k) {
        rec.dataArgument = k * U * D;
        SimCmdRecord::Store(rec, block);
        if (m_pCmd->ReadParam(block, raw.data() + std::size_t{k} * R, R) == 0) return false;
    }
    const DWORD u0 = req.dwColumn / D;
    const DWORD u1 = CeilDiv(ULONGLONG{req.dwColumn} + req.dwDataLen, D);
    // The last unit must lie in a read that was made, or the cutting would run past raw. In the
    // example above, units 2 to 5 are wanted, and unit 5 lies in read 5 / 4 = 1, below K = 2.
    if (u1 - u0 != N || (N != 0 && (u1 - 1) / U >= K)) return false;
    req.userData.assign(std::size_t{N} * L, 0);
    // The words stay 0, which EccOutcomeOf reports as Clean. Both lists are replaced only after
    // the reads have succeeded.
    req.eccStatus.assign(std::size_t{N} * W, 0);
    for (DWORD i = u0, n = 0; i < u1; ++i, ++n) {
        // Unit 5 of the example is unit 1 of read 1, at 16448 + 4112 = 20560.
        const BYTE* unit = raw.data() + std::size_t{i / U} * R + std::size_t{i % U} * stride;
        // A partial last unit is cut short so the copy stays within dwDataLen: of 10000 bytes, the
        // third unit brings 1808.
        const DWORD len = (i + 1 == u1 && req.dwDataLen % D != 0) ? req.dwDataLen % D : D;
        std::memcpy(req.pDataBuff + std::size_t{n} * D, unit, len);
        // A layout without user bytes leaves the list empty, with no buffer
        // to copy into, not even 0 bytes.
        if (L != 0) std::memcpy(req.userData.data() + std::size_t{n} * L, unit + D, L);
    }
    return true;
}

}  // namespace osmerel
