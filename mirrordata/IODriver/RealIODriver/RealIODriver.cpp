/*
 * Carries out requests on a real drive: the environment builds the command block, the command
 * object sends it, and the reply is sorted into the request's buffers. Split reads fetch whole
 * pieces of a page and then pick out the data, user bytes and ECC words of the units asked for.
 * Multi-plane operations send an address list first and then depend on a fixed order of further
 * commands. Two caches, the kept pieces and the last environment sent, are trusted only while the
 * command object's change count stands where it stood when they were stored.
 */
#include "mirrordata/IODriver/RealIODriver/RealIODriver.h"

#include <algorithm>
#include <cstring>

#include "common/LeBytes.h"
#include "deviceio/BasicCMD.h"
#include "flashconf/BaseFlashConf.h"
#include "mirrordata/FtlAnalyzePublicFunc/MirrorLog.h"

namespace osmerel {

namespace mf = TarqMirrorForm;
using MirrorDataMgrDef::_RWE_REQUEST;

namespace {

// The divisor must not be 0; callers check theirs first. The sum is formed in 64 bits, so a length
// near 4 GiB does not wrap.
DWORD CeilDiv(ULONGLONG n, DWORD d) { return static_cast<DWORD>((n + d - 1) / d); }

// The request's buffer takes len bytes.
bool Holds(const _RWE_REQUEST& req, ULONGLONG len, const char* what) {
    // A length of 0 passes even with a null buffer, so code that copies after this check must skip
    // empty copies itself.
    if (len == 0 || (req.pDataBuff != nullptr && req.dwDataBuffSize >= len)) return true;
    LogError("%s refused: %llu bytes into a buffer of %u (type %u, row 0x%X)!", what,
             static_cast<unsigned long long>(len), req.pDataBuff != nullptr ? req.dwDataBuffSize : 0u, req.dwType,
             req.dwRow);
    return false;
}

}  // namespace

void CRealIODriver::KeepCmdError() {
    if (m_pCmd != nullptr)
        m_pError->SetErrorCode(m_pCmd->GetPartNameOfFirstErr(), static_cast<short>(m_pCmd->GetFirstErrorCode()));
}

e_Bool CRealIODriver::Write(_RWE_REQUEST& req) {
    // Relies on the order of the type values: those above RWE_SPLIT are refused here, and
    // multi-plane writes go through MultiPageWrite.
    if (m_pCmd == nullptr || req.dwType > MirrorDataMgrDef::RWE_SPLIT) return false;
    if (!Holds(req, req.dwDataLen, "Write")) return false;
    BYTE block[CMD_BLOCK_SIZE] = {};
    if (!m_pEnvir->BuildCmd(req, block)) return false;
    switch (req.dwType) {
        case MirrorDataMgrDef::RWE_RAM:
            return m_pCmd->WriteBuffer(block, req.pDataBuff, req.dwDataLen) != 0;
        case MirrorDataMgrDef::RWE_PARAM:
            return m_pCmd->WriteParam(block, req.pDataBuff, req.dwDataLen) != 0;
        default:
            return m_pCmd->WriteFlash(block, req.pDataBuff, req.dwDataLen) != 0;
    }
}

e_Bool CRealIODriver::Read(_RWE_REQUEST& req) {
    if (m_pCmd == nullptr || req.dwType > MirrorDataMgrDef::RWE_RAW_UNITS) return false;
    bool ok = false;
    // Also a range test on the type values, so a new type placed between RWE_PAGE and RWE_MULTI
    // would land in SplitRead.
    if (req.dwType >= MirrorDataMgrDef::RWE_PAGE && req.dwType <= MirrorDataMgrDef::RWE_MULTI) {
        ok = SplitRead(req);
    } else if (req.dwType == MirrorDataMgrDef::RWE_RAW_UNITS) {
        ok = RawUnitRead(req);
    } else if (Holds(req, req.dwDataLen, "Read")) {
        BYTE block[CMD_BLOCK_SIZE] = {};
        // The result is held instead of returned at once because the raw page branch below does
        // not depend on it.
        const bool built = m_pEnvir->BuildCmd(req, block);
        if (req.dwType == MirrorDataMgrDef::RWE_RAM)
            ok = built && m_pCmd->ReadBuffer(block, req.pDataBuff, req.dwDataLen) != 0;
        else if (req.dwType == MirrorDataMgrDef::RWE_PARAM)
            ok = built && m_pCmd->ReadParam(block, req.pDataBuff, req.dwDataLen) != 0;
        else  // a raw page goes out even when the block lacks its ECC fields
            ok = m_pCmd->ReadFlash(block, req.pDataBuff, req.dwDataLen) != 0;
    }
    if (!ok) KeepCmdError();
    return ok;
}

// Reads in pieces of U units. Each reply holds U times (D data bytes, then L user bytes), followed
// by U groups of W 16-bit ECC words. Take D 1024, L 16, W 2, U 4, column 1024 and length 5000: a
// unit costs 1044 bytes, a reply R is 4176, N is 5 units and K is 2 replies.
e_Bool CRealIODriver::SplitRead(_RWE_REQUEST& req) {
    // A plain page read is one command straight into the caller's buffer, with no user bytes or
    // ECC words to separate.
    if (req.dwType == MirrorDataMgrDef::RWE_PAGE) {
        if (!Holds(req, req.dwDataLen, "Page read")) return false;
        BYTE block[CMD_BLOCK_SIZE] = {};
        return m_pEnvir->BuildCmd(req, block) && m_pCmd->ReadFlash(block, req.pDataBuff, req.dwDataLen) != 0;
    }
    const bool multi = req.dwType == MirrorDataMgrDef::RWE_MULTI;
    const DWORD D = multi ? m_pEnvir->GetDataUnitSizeEx() : m_pEnvir->GetDataUnitSize();
    const DWORD L = multi ? m_pEnvir->GetUserDataSizeEx() : m_pEnvir->GetUserDataSize();
    const DWORD U = multi ? m_pEnvir->GetUnitsPerReadEx() : m_pEnvir->GetUnitsPerRead();
    const DWORD W = multi ? m_pEnvir->GetEccWordsPerUnitEx() : m_pEnvir->GetEccWordsPerUnit();
    // D and U are divisors below; a non-zero D also keeps stride and R from being 0.
    if (D == 0 || U == 0) {
        LogError("Split read refused: data-unit size %u, units per read %u!", D, U);
        return false;
    }
    // Units are copied whole from their start, so a column inside a unit could not be served.
    if (req.dwColumn % D != 0) {
        LogError("Split read refused: column %u is not a multiple of the data-unit size %u!", req.dwColumn, D);
        return false;
    }
    if (!Holds(req, req.dwDataLen, "Split read")) return false;
    const DWORD stride = D + L + 2 * W;
    const DWORD R = U * stride;
    const DWORD N = CeilDiv(req.dwDataLen, D);
    // The column is added in data bytes, without the user and ECC bytes of the units it skips.
    // That is why the reach of the last unit is checked again before copying.
    const DWORD K = CeilDiv(ULONGLONG{N} * stride + req.dwColumn, R);
    if (K > 0xFFFF) {
        LogError("Split read refused: %u reads do not fit the 16-bit read count!", K);
        return false;
    }
    // Read k holds units kU .. kU + U - 1 of the page; its block says so by
    // the column of its first unit, else every read would bring units 0 .. U - 1.
    if (K != 0 && ULONGLONG{K - 1} * U * D > 0xFFFF) {
        LogError("Split read refused: read %u starts at column %llu, past the 16-bit piece column!", K - 1,
                 static_cast<unsigned long long>(ULONGLONG{K - 1} * U * D));
        return false;
    }
    // All replies are collected here first, so a failed read leaves the caller's buffer and lists
    // as they were.
    std::vector<BYTE> raw(static_cast<std::size_t>(K) * R, 0);
    std::vector<KeptPiece> kept;
    for (DWORD k = 0; k < K; ++k) {
        BYTE block[CMD_BLOCK_SIZE] = {};
        if (!m_pEnvir->BuildCmd(req, block)) return false;
        // BuildCmd produces the same block on every pass, so the piece column must be set after
        // it. It must also be set before ReadPiece, which compares whole blocks. In the example
        // above, read 1 gets column 4096.
        LeStore16(block, mf::Page::PIECE_COLUMN, static_cast<WORD>(k * U * D));
        if (!ReadPiece(block, raw.data() + std::size_t{k} * R, R, kept)) {
            m_keptPieces.clear();
            return false;
        }
    }
    // The count is taken after the last read, so any change made by the reads themselves is
    // already in it. The new set replaces the old one; without a count nothing could show that
    // pieces are still current, so none are kept.
    ULONGLONG changes = 0;
    if (m_bKeepPieces && m_pCmd->GetChangeCount(changes)) {
        m_keptPieces = std::move(kept);
        m_ullPiecesChanges = changes;
    } else {
        m_keptPieces.clear();
    }
    // In the example u0 is 1 and u1 is 6, so units 1 to 5 are copied: 1 to 3 from read 0, 4 and 5
    // from read 1.
    const DWORD u0 = req.dwColumn / D;
    const DWORD u1 = CeilDiv(ULONGLONG{req.dwColumn} + req.dwDataLen, D);
    if (u1 - u0 != N) return false;
    // Each read holds U consecutive units of the page, so unit i lies in read
    // i / U at slot i % U.
    if (N != 0 && (u1 - 1) / U >= K) {
        LogError("Split read refused: unit %u lies beyond the %u reads sent!", u1 - 1, K);
        return false;
    }
    req.userData.assign(std::size_t{N} * L, 0);
    req.eccStatus.assign(std::size_t{N} * W, 0);
    for (DWORD i = u0, n = 0; i < u1; ++i, ++n) {
        const BYTE* read = raw.data() + std::size_t{i / U} * R;
        const DWORD j = i % U;
        const BYTE* unit = read + std::size_t{j} * (D + L);
        // The last unit may be partial: 5000 bytes in units of 1024 leave 904 for it. The buffer
        // was checked for dwDataLen, so copying a full unit could run past its end.
        const DWORD len = (i + 1 == u1 && req.dwDataLen % D != 0) ? req.dwDataLen % D : D;
        std::memcpy(req.pDataBuff + std::size_t{n} * D, unit, len);
        // A layout without user bytes leaves the list empty, with no buffer
        // to copy into, not even 0 bytes.
        if (L != 0) std::memcpy(req.userData.data() + std::size_t{n} * L, unit + D, L);
        // ECC words follow all U units of the reply. For unit 5, in slot 1 of read 1, the data
        // starts at 1040 and the ECC words at 4 x 1040 + 4 = 4164.
        const BYTE* ecc = read + std::size_t{U} * (D + L) + std::size_t{j} * 2 * W;
        for (DWORD w = 0; w < W; ++w) req.eccStatus[std::size_t{n} * W + w] = LeLoad16(ecc, 2 * w);
    }
    return true;
}

bool CRealIODriver::ReadPiece(BYTE* block, BYTE* into, DWORD len, std::vector<KeptPiece>& kept) {
    ULONGLONG changes = 0;
    // Pieces count as current only if the change count can be read and equals the stored one.
    if (m_bKeepPieces && !m_keptPieces.empty() && m_pCmd->GetChangeCount(changes) && changes == m_ullPiecesChanges) {
        for (const KeptPiece& p : m_keptPieces) {
            // The whole block is the key, piece column included, and the length must match too.
            if (p.bytes.size() != len || std::memcmp(p.block.data(), block, CMD_BLOCK_SIZE) != 0) continue;
            std::memcpy(into, p.bytes.data(), len);
            // A reused piece goes into the new set as well; SplitRead replaces the old set with
            // it, and the piece would otherwise be lost after one reuse.
            kept.push_back(p);
            return true;
        }
    }
    // With keeping off, the reply goes straight to its place and no copy is made.
    if (!m_bKeepPieces) return m_pCmd->ReadFlash(block, into, len) != 0;
    // Kept by the block as built: the command object may change its copy.
    KeptPiece p;
    std::memcpy(p.block.data(), block, CMD_BLOCK_SIZE);
    if (m_pCmd->ReadFlash(block, into, len) == 0) return false;
    p.bytes.assign(into, into + len);
    kept.push_back(std::move(p));
    return true;
}

e_Bool CRealIODriver::RawUnitRead(_RWE_REQUEST& req) {
    const DWORD R6 = m_pEnvir->GetRawUnitSize();
    if (R6 == 0) {
        LogError("%s", "Raw-unit read refused: raw-unit size 0!");
        return false;
    }
    // Whole raw units are read, so the buffer must take the rounded-up size: 1000 bytes at a raw
    // unit of 600 mean 2 reads and a buffer of at least 1200.
    const DWORD c = CeilDiv(req.dwDataLen, R6);
    if (c > 0xFF) {
        LogError("Raw-unit read refused: %u reads do not fit the 8-bit count!", c);
        return false;
    }
    if (!Holds(req, ULONGLONG{c} * R6, "Raw-unit read")) return false;
    std::vector<BYTE> raw(std::size_t{c} * R6, 0);
    for (DWORD k = 0; k < c; ++k) {
        BYTE block[CMD_BLOCK_SIZE] = {};
        if (!m_pEnvir->BuildCmd(req, block) || m_pCmd->ReadFlash(block, raw.data() + std::size_t{k} * R6, R6) == 0)
            return false;
    }
    // A length of 0 gives no reads and may come with a null buffer, so the copy is skipped.
    if (!raw.empty()) std::memcpy(req.pDataBuff, raw.data(), raw.size());
    return true;
}

// Nests request, step, CE, LUN, channel, plane and unit, from outside in. All entries of one
// request therefore lie together, which the multi-plane read and write rely on when they divide by
// entries per request. A changed loop bound must also be changed in CEnvir's count, or the block
// announces a different number of entries than the list has.
std::vector<BYTE> CRealIODriver::BuildAddrList(const std::vector<_RWE_REQUEST>& reqs, bool write, DWORD& entries) {
    std::vector<BYTE> list;
    entries = 0;
    const _STR_FLASH_PARAM& fp = m_pFlashConf->m_tFlashParam;
    const DWORD planes = m_pFlashConf->GetPlaneNum(0);
    const DWORD units = m_pEnvir->GetUnitsPerReadEx();
    const CWordLineMap::OrderList* wl = m_pFlashConf->m_WordLineMap.GetPrgOrderList();
    const std::size_t steps = write ? (wl != nullptr ? wl->size() : 0) : fp.wPageOfBlock;
    // Entries are built in a buffer of kWriteAddrLen bytes and cut to this length, so the read
    // form must not be the longer one.
    const DWORD entryLen = write ? kWriteAddrLen : kReadAddrLen;
    for (const _RWE_REQUEST& req : reqs) {
        for (std::size_t s = 0; s < steps; ++s) {
            for (DWORD ce = 0; ce < m_ceModel.byCeNum; ++ce) {
                for (DWORD lun = 0; lun < fp.byLunOfChip; ++lun) {
                    for (DWORD ch = 0; ch < m_chModel.byChannelNum; ++ch) {
                        for (DWORD p = 0; p < planes; ++p) {
                            // A write entry stands for all units at once; MultiPageWrite adds a
                            // user-data record for each.
                            for (DWORD u = 0; u < (write ? 1 : units); ++u) {
                                BYTE e[kWriteAddrLen] = {};
                                // The loops run over present channels and CEs, so these numbers
                                // are already logical. CE 1, LUN 1 with 2 LUNs per CE is die 3.
                                const BYTE die = static_cast<BYTE>(ce * fp.byLunOfChip + lun);
                                if (write) {
                                    const _PROGRAM_ORDER_INFO& w = (*wl)[s];
                                    e[mf::MultiEntry::W_LOG_CH] = static_cast<BYTE>(ch);
                                    e[mf::MultiEntry::W_LOG_DIE] = die;
                                    e[mf::MultiEntry::W_MAP_BYTE1] = w.byWlTime;
                                    e[mf::MultiEntry::W_MAP_BYTE0] = w.byPrgPageNum;
                                    // MultiPageWrite reads this index back to find the map entry
                                    // that belongs to the address.
                                    LeStore16(e, mf::MultiEntry::W_MAP_INDEX, static_cast<WORD>(s));
                                    // The first value is the low half: 5 and 6 are stored as
                                    // 0x00060005.
                                    LeStore32(e, mf::MultiEntry::W_MAP_DWORD, DWORD{w.awValue[0]} | DWORD{w.awValue[1]} << 16);
                                    LeStore16(e, mf::MultiEntry::W_MAP_LAST, w.awValue[2]);
                                    LeStore32(e, mf::MultiEntry::W_LUNS, fp.byLunOfChip);
                                } else {
                                    e[mf::MultiEntry::R_LOG_CH] = static_cast<BYTE>(ch);
                                    e[mf::MultiEntry::R_LOG_DIE] = die;
                                    e[mf::MultiEntry::R_UNIT] = static_cast<BYTE>(u);
                                    // The request's row is the start of the run; each step adds
                                    // one page.
                                    LeStore32(e, mf::MultiEntry::R_ROW, req.dwRow + static_cast<DWORD>(s));
                                }
                                list.insert(list.end(), e, e + entryLen);
                                ++entries;
                            }
                        }
                    }
                }
            }
        }
    }
    return list;
}

bool CRealIODriver::PrepareMulti(const std::vector<_RWE_REQUEST>& reqs, bool write, BYTE* block,
                                 std::vector<BYTE>& list, DWORD& entries) {
    // The descriptor is checked before BuildAddrList, which uses it unchecked. A built block also
    // means a count other than 0.
    if (m_pCmd == nullptr || m_pFlashConf == nullptr || reqs.empty() ||
        reqs.front().dwType != MirrorDataMgrDef::RWE_MULTI || !m_pEnvir->BuildMultiAddrCmd(reqs, write, block))
        return false;
    list = BuildAddrList(reqs, write, entries);
    return true;
}

// The order is fixed: address list, then an all-zero block that fetches the data, then the
// user-data command.
e_Bool CRealIODriver::MultiPageRead(std::vector<_RWE_REQUEST>& reqs) {
    BYTE block[CMD_BLOCK_SIZE] = {};
    std::vector<BYTE> list;
    DWORD entries = 0;
    if (!PrepareMulti(reqs, false, block, list, entries)) return false;
    // One reply carries the data of all requests, one part each.
    const DWORD part = reqs.front().dwDataLen;
    // Every request is checked against the first one's length, and before anything is sent.
    for (const _RWE_REQUEST& r : reqs)
        if (!Holds(r, part, "Multi-plane read")) return false;
    if (m_pCmd->ExecVendorCmd(block, list.data(), static_cast<DWORD>(list.size())) == 0) return false;
    std::vector<BYTE> data(std::size_t{part} * reqs.size(), 0);
    BYTE start[CMD_BLOCK_SIZE] = {};
    if (m_pCmd->ExecVendorCmd(start, data.data(), static_cast<DWORD>(data.size())) == 0) return false;
    if (part != 0)
        for (std::size_t i = 0; i < reqs.size(); ++i) std::memcpy(reqs[i].pDataBuff, data.data() + i * part, part);
    // The data buffers are already filled by now, so a false result from here on does not mean
    // they are unchanged.
    BYTE userBlock[CMD_BLOCK_SIZE] = {};
    if (!m_pEnvir->BuildMultiUserDataCmd(reqs, 2, userBlock)) return false;
    // Each request has an equal share of the entries: 32768 entries for 2 requests are 16384 each,
    // which at 16 user bytes makes 262144 bytes per request.
    const DWORD userPart = entries / static_cast<DWORD>(reqs.size()) * m_pEnvir->GetUserDataSizeEx();
    std::vector<BYTE> user(std::size_t{userPart} * reqs.size(), 0);
    if (m_pCmd->ExecVendorCmd(userBlock, user.data(), static_cast<DWORD>(user.size())) == 0) return false;
    for (std::size_t i = 0; i < reqs.size(); ++i)
        reqs[i].userData.assign(user.begin() + static_cast<std::ptrdiff_t>(i * userPart),
                                user.begin() + static_cast<std::ptrdiff_t>((i + 1) * userPart));
    return true;
}

// Sends the address list, the user data and last an all-zero block without data. The user data is
// complete before the first command, so a buffer that is too small is refused with nothing sent.
e_Bool CRealIODriver::MultiPageWrite(std::vector<_RWE_REQUEST>& reqs) {
    BYTE block[CMD_BLOCK_SIZE] = {};
    std::vector<BYTE> list;
    DWORD entries = 0;
    if (!PrepareMulti(reqs, true, block, list, entries)) return false;
    // The user data: for every address entry, every page its word-line map
    // entry names and every unit, one record whose first 4 bytes are the
    // request's dword for that page and unit.
    const _STR_FLASH_PARAM& fp = m_pFlashConf->m_tFlashParam;
    const DWORD units = m_pEnvir->GetUnitsPerReadEx();
    const DWORD L = m_pEnvir->GetUserDataSizeEx();
    const DWORD planes = m_pFlashConf->GetPlaneNum(0);
    // The number of dwords one page takes in the request's buffer. With 4 units, 2 planes, 4
    // channels, 1 LUN and 2 CEs it is 64, so page 3, unit 2 is dword 194, at bytes 776 to 779.
    const ULONGLONG perPage =
        ULONGLONG{units} * planes * m_chModel.byChannelNum * fp.byLunOfChip * m_ceModel.byCeNum;
    const CWordLineMap::OrderList* wl = m_pFlashConf->m_WordLineMap.GetPrgOrderList();
    // A record must have room for the 4-byte dword copied into it.
    if (L < 4 || wl == nullptr || entries == 0) {
        LogError("Multi-plane write refused: user-data size %u, word-line map entries %zu!", L,
                 wl != nullptr ? wl->size() : std::size_t{0});
        return false;
    }
    // Entries lie request by request, so dividing an entry's number by this share gives its
    // request.
    const std::size_t perRequest = entries / reqs.size();
    std::vector<BYTE> user;
    for (DWORD e = 0; e < entries; ++e) {
        const _RWE_REQUEST& req = reqs[e / perRequest];
        const std::size_t s = static_cast<std::size_t>(LeLoad16(list.data() + std::size_t{e} * kWriteAddrLen,
                                                                mf::MultiEntry::W_MAP_INDEX));
        const _PROGRAM_ORDER_INFO& w = (*wl)[s];
        // The map entry's page values are used up to index 2, so a larger page count is capped at
        // 3.
        const DWORD pages = std::min<DWORD>(w.byPrgPageNum, 3);
        for (DWORD k = 0; k < pages; ++k) {
            const DWORD page = w.awValue[k];
            for (DWORD u = 0; u < units; ++u) {
                const ULONGLONG index = page * perPage + u;
                if (!Holds(req, (index + 1) * 4, "Multi-plane write")) return false;
                std::vector<BYTE> rec(L, 0);
                std::memcpy(rec.data(), req.pDataBuff + index * 4, 4);
                user.insert(user.end(), rec.begin(), rec.end());
            }
        }
    }
    if (m_pCmd->ExecVendorCmd(block, list.data(), static_cast<DWORD>(list.size())) == 0) return false;
    BYTE userBlock[CMD_BLOCK_SIZE] = {};
    // Mode 4 is not 2, so the block takes the write form and its count matches the list sent
    // before.
    if (!m_pEnvir->BuildMultiUserDataCmd(reqs, 4, userBlock) ||
        m_pCmd->ExecVendorCmd(userBlock, user.data(), static_cast<DWORD>(user.size())) == 0)
        return false;
    BYTE start[CMD_BLOCK_SIZE] = {};
    return m_pCmd->ExecVendorCmd(start, nullptr, 0) != 0;
}

e_Bool CRealIODriver::SendAnalyzeEnvir() {
    std::vector<BYTE> envir = m_pEnvir->AnalyzeEnvirBytes();
    ULONGLONG changes = 0;
    // Sending is skipped only if the drive state is unchanged by the count and the bytes are the
    // same as those last sent.
    if (m_bEnvirKept && m_pCmd != nullptr && m_pCmd->GetChangeCount(changes) && changes == m_ullEnvirChanges &&
        envir == m_keptEnvir)
        return true;
    // Cleared before sending, so a failed attempt cannot leave the old copy looking current.
    m_bEnvirKept = false;
    const bool ok = m_pEnvir->SendAnalyzeEnvir(m_pCmd);
    if (!ok) {
        KeepCmdError();
        return false;
    }
    // A null command object has already failed in the send above. The count is read after sending,
    // so it includes any change the send itself made.
    if (m_pCmd->GetChangeCount(m_ullEnvirChanges)) {
        m_keptEnvir = std::move(envir);
        m_bEnvirKept = true;
    }
    return true;
}

}  // namespace osmerel
