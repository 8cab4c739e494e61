/*
 * Writes sets of table pieces to flash and accepts them only after reading them back.
 * WriteAlgTabEntry drives the sequence: collect the target blocks, erase them, write each piece
 * with an immediate read-back, then verify the whole set once more, erasing the blocks again if
 * either of the last two steps fails. A piece flagged as LDPC may differ in its raw bytes as long
 * as it decodes to the data written. Init has to come first; failures leave an error code and the
 * failing die in the object.
 */
#include "WrAlgTabManage/WrAlgTabManage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "boot/BootCheck.h"
#include "WrAlgTabManage/BasicWrTab.h"
#include "common/ErrorCode.h"
#include "common/SettingConf.h"
#include "flashconf/BaseFlashConf.h"
#include "platform/profile.h"
#include "scan/LdpcCoder.h"

using namespace wrtab;

namespace {

// An empty range counts as all zero.
bool AllZero(const BYTE* b, DWORD len) {
    return std::all_of(b, b + len, [](BYTE x) { return x == 0; });
}

void LogPiece(const char* where, const _STR_TAB_ADDR_INFO& piece, const std::string& what) {
    char at[96];
    std::snprintf(at, sizeof at, "kind %u at CH%d CE%d LUN%d row 0x%08x ", piece.dwTabKind, piece.byCh, piece.byCe,
                  piece.byLun, piece.dwRowAgain);
    boot::LogRefusal(where, at + what);
}

// Stops at the first piece for which fn returns false. Pieces of length 0 are skipped and count as
// passed, so a set without data gives true.
template <class Fn>
bool ForEachPiece(const std::vector<TAB_MAP>& maps, Fn&& fn) {
    for (const TAB_MAP& map : maps)
        for (const _STR_TAB_ADDR_INFO& piece : map)
            if (piece.dwLen != 0 && !fn(piece)) return false;
    return true;
}

}  // namespace

// The piece's adwRes24 words carry the LDPC layout; SetTabLdpcInfo is the exact counterpart and
// the two must keep the same order. Only the low byte of the first word is taken as the flag.
TAB_LDPC_INFO TabLdpcInfo(const _STR_TAB_ADDR_INFO& piece) {
    return {static_cast<BYTE>(piece.adwRes24[0]), piece.adwRes24[1], piece.adwRes24[2]};
}

void SetTabLdpcInfo(_STR_TAB_ADDR_INFO& piece, const TAB_LDPC_INFO& info) {
    piece.adwRes24[0] = info.flag;
    piece.adwRes24[1] = info.uncodedLen;
    piece.adwRes24[2] = info.codedOffset;
}

CWrAlgTabManage::CWrAlgTabManage(CErrorCode* errors) : m_pErrors(errors) {}

CWrAlgTabManage::~CWrAlgTabManage() = default;

bool CWrAlgTabManage::Init(CBasicCMD* cmd, scan::ITableEnvir* envir, _STR_DEVICE_INFO* devInfo,
                           CBaseFlashConf* flash, T_LDPC_CODER* ldpc, const std::string& name,
                           const std::string& logFolder) {
    const char* where = "CWrAlgTabManage::Init";
    // The codec and the error store are not required: without a codec LdpcCheck refuses, and
    // without a store Record does nothing. Members are assigned only after these checks, so a
    // refused Init changes nothing.
    if (!boot::Check(cmd != nullptr, where, "_pDevCmd") || !boot::Check(envir != nullptr, where, "_pEnvirSet") ||
        !boot::Check(devInfo != nullptr, where, "_pDevInfo") ||
        !boot::Check(flash != nullptr, where, "_pBasicFlashInfo"))
        return false;
    m_pCmd = cmd;
    m_pEnvir = envir;
    m_pDevInfo = devInfo;
    m_pFlash = flash;
    m_pLdpc = ldpc;
    m_strName = name;
    m_strLogFolder = logFolder;
    m_pWrTab = std::make_unique<CBasicWrTab>(m_pErrors, name, logFolder, cmd, envir);
    // 0xFF stays until Fail names a die.
    m_byFailCh = m_byFailCe = m_byFailLun = 0xFF;
    return true;
}

void CWrAlgTabManage::Record(short code) {
    if (m_pErrors != nullptr) m_pErrors->SetErrorCode(WRTAB_ERROR_KEY, code);
}

void CWrAlgTabManage::Fail(BYTE ch, BYTE ce, BYTE lun) {
    m_byFailCh = ch;
    m_byFailCe = ce;
    m_byFailLun = lun;
}

// Adds to the list without clearing it and keeps the order of first appearance. Three pieces on
// different pages of one block and plane give one entry, because no page number is taken from the
// piece. Pieces of length 0 are included, so their blocks are erased too.
void CWrAlgTabManage::CalcAlgTabBlkInfo(const std::vector<TAB_MAP>& maps, std::vector<ALG_BLK_ADDR>& blocks) const {
    for (const TAB_MAP& map : maps) {
        for (const _STR_TAB_ADDR_INFO& piece : map) {
            const ALG_BLK_ADDR a{piece.byCh, piece.byCe, piece.byLun, piece.byPlane, piece.dwBlock, 0};
            // All twelve bytes: the same block on another plane is another address.
            const bool seen = std::any_of(blocks.begin(), blocks.end(), [&](const ALG_BLK_ADDR& b) {
                return SameAlgBlk(a, b) && a.bySpare == b.bySpare && a.dwPage == b.dwPage;
            });
            if (!seen) blocks.push_back(a);
        }
    }
}

// Stops at the first block that fails, leaving the blocks after it untouched. An empty list
// succeeds once Init has run.
bool CWrAlgTabManage::EraseBlkList(const std::vector<ALG_BLK_ADDR>& blocks) {
    if (!m_pWrTab || m_pFlash == nullptr) {
        boot::LogRefusal("CWrAlgTabManage::EraseBlkList", "not initialised");
        Record(ERR_NO_DEVICE);
        return false;
    }
    BYTE planes = m_pFlash->GetPlaneNum(0);
    if (planes == 0) {
        boot::LogRefusal("CWrAlgTabManage::EraseBlkList", "the flash configuration names no plane count; plane 0");
        // The log entry is the only sign of the missing count; the erase goes on as for a single
        // plane.
        planes = 1;
    }
    const _STR_FLASH_PARAM& fp = m_pFlash->m_tFlashParam;
    for (const ALG_BLK_ADDR& a : blocks) {
        const _STR_TAB_ADDR_INFO piece =
            wrtab::ErasePiece(fp.dwMaxBytePerPage, fp.wRealPageOfBlock, planes, a.byCh, a.byCe, a.byLun, a.dwBlock);
        if (!m_pWrTab->EraseBlk(piece)) {
            Record(ERR_ERASE_LIST);
            Fail(a.byCh, a.byCe, a.byLun);
            return false;
        }
    }
    return true;
}

bool CWrAlgTabManage::WriteAlgTabEntry(const std::vector<TAB_MAP>& maps) {
    // Every piece asks the settings again; one table set is built from one
    // version of them, each file checked against the disk once.
    const plat::ProfileReadScope oneVersion;
    std::vector<ALG_BLK_ADDR> blocks;
    CalcAlgTabBlkInfo(maps, blocks);
    if (!EraseBlkList(blocks)) return false;
    // The piece's own error has been recorded by now; this code is recorded after it and names the
    // step that failed. The blocks are then erased so that no partial table set remains, and the
    // result of that erase does not alter the answer.
    if (!WriteAlgTab(maps)) {
        Record(ERR_WRITE_TABS);
        EraseBlkList(blocks);
        return false;
    }
    // Reads the set again after the last write, so a piece that was good right after its own write
    // but has changed since is caught here.
    if (!ReadVerify(maps)) {
        Record(ERR_VERIFY);
        EraseBlkList(blocks);
        return false;
    }
    return true;
}

// Each piece is written and compared before the next one is sent. A failed write ends the run at
// once for a boot index and for a piece without the LDPC flag.
bool CWrAlgTabManage::WriteAlgTab(const std::vector<TAB_MAP>& maps) {
    return ForEachPiece(maps, [&](const _STR_TAB_ADDR_INFO& piece) {
        const bool ldpc = TabLdpcInfo(piece).flag != 0;
        if (piece.dwTabKind == TAB_KIND_BOOT_INDEX) {
            if (!m_pWrTab->WriteBootIndex(piece, piece.pData)) {
                Record(ERR_VERIFY);
                Fail(piece);
                return false;
            }
        } else if (!m_pWrTab->WriteTab(piece, piece.pData) && !ldpc) {
            Record(ERR_WRITE_PIECE);
            Fail(piece);
            return false;
        }
        // An LDPC piece whose write failed is read back all the same: only
        // what decodes to the data written lets it pass. A boot index comes
        // back the road it went, by the parameter read that knows its column:
        // the flash read gives its page from column 0.
        BYTE* back = BackBuffer(piece.dwLen);
        // The buffer is shared between pieces; clearing it keeps an earlier piece's bytes from
        // being taken for this one's.
        std::memset(back, 0, piece.dwLen);
        if (!ReadPiece(piece, back)) {
            LogPiece("WriteAlgTab", piece, "cannot be read back");
            Record(ERR_READ_BACK);
            Fail(piece);
            return false;
        }
        // The plain comparison comes first, so decoding is left for flagged pieces whose raw bytes
        // differ.
        if (std::memcmp(back, piece.pData, piece.dwLen) == 0) return true;
        if (ldpc && LdpcCheck(back, piece)) return true;
        LogPiece("WriteAlgTab", piece, "reads back different from what was written");
        Record(ERR_READ_BACK);
        Fail(piece);
        Dump(piece.pData, back, piece, "WriteAlgTab_", false);
        return false;
    });
}

bool CWrAlgTabManage::ReadVerify(const std::vector<TAB_MAP>& maps) {
    return ForEachPiece(maps, [&](const _STR_TAB_ADDR_INFO& piece) {
        const bool ldpc = TabLdpcInfo(piece).flag != 0;
        BYTE* back = BackBuffer(piece.dwLen);
        // A failed read and a difference on the first attempt both lead to a second one. A
        // difference on the second attempt is logged and dumped; a second read that fails leaves
        // the loop, whatever the first one gave.
        for (int attempt = 0; attempt < 2; ++attempt) {
            std::memset(back, 0, piece.dwLen);
            if (!ReadPiece(piece, back)) continue;
            if (std::memcmp(back, piece.pData, piece.dwLen) == 0) return true;
            // An all-zero buffer is a read that brought nothing: never decoded.
            if (ldpc && !AllZero(back, piece.dwLen) && LdpcCheck(back, piece)) return true;
            if (attempt == 1) {
                LogPiece("ReadVerify", piece, "still differs on its second read");
                Fail(piece);
                Record(ERR_STILL_DIFFERS);
                Dump(piece.pData, back, piece, ldpc ? "ReadVerify_LDPC_" : "ReadVerify_", true);
                return false;
            }
        }
        Fail(piece);  // both reads failed; the writer recorded the command's error
        return false;
    });
}

// The buffer grows and never shrinks, so it may be longer than asked and hold old bytes: callers
// clear and compare just their own length. A later call with a larger length can move it and
// invalidate the pointer.
BYTE* CWrAlgTabManage::BackBuffer(DWORD len) {
    if (m_back.size() < len) m_back.resize(len);
    return m_back.data();
}

// Both the read-back after a write and the final verify come through here, so the two use the same
// read call for a given kind.
bool CWrAlgTabManage::ReadPiece(const _STR_TAB_ADDR_INFO& piece, BYTE* out) {
    return piece.dwTabKind == TAB_KIND_BOOT_INDEX ? m_pWrTab->ReadTab(piece, out) : m_pWrTab->ReadTabEx(piece, out);
}

bool CWrAlgTabManage::LdpcCheck(const BYTE* buf, const _STR_TAB_ADDR_INFO& piece) const {
    const char* where = "CWrAlgTabManage::LdpcCheck";
    if (m_pLdpc == nullptr || m_pLdpc->codec_state == nullptr || m_pLdpc->codeword_bytes == 0) {
        boot::LogRefusal(where, "no LDPC codec: kind " + std::to_string(piece.dwTabKind) + " at row " +
                                    std::to_string(piece.dwRowAgain) + " cannot be corrected");
        return false;
    }
    const TAB_LDPC_INFO info = TabLdpcInfo(piece);
    // The first two tests keep the subtractions in the third from wrapping below zero. A piece of
    // 8192 bytes with 192 uncoded and the coded part at 128 has 8000 coded bytes and room for
    // 8064, so it passes.
    if (info.uncodedLen > piece.dwLen || info.codedOffset > piece.dwLen ||
        piece.dwLen - info.uncodedLen > piece.dwLen - info.codedOffset) {
        boot::LogRefusal(where, "coded part at " + std::to_string(info.codedOffset) + " of " +
                                    std::to_string(piece.dwLen - info.uncodedLen) + " bytes lies outside the " +
                                    std::to_string(piece.dwLen) + "-byte piece");
        return false;
    }
    const DWORD L = piece.dwLen - info.uncodedLen;
    const DWORD N = m_pLdpc->codeword_bytes;
    // Bytes outside the coded part have no parity: they must be as written.
    const BYTE* written = piece.pData;
    // Compares the bytes before and after the coded part: in that example 0 to 127 and 8128 to
    // 8191, together the 192 uncoded bytes.
    if (std::memcmp(buf, written, info.codedOffset) != 0 ||
        std::memcmp(buf + info.codedOffset + L, written + info.codedOffset + L,
                    piece.dwLen - info.codedOffset - L) != 0)
        return false;
    std::vector<BYTE>& frame = m_frame;
    // The frame buffer is a member reused between calls and changed even in this const method, so
    // two threads must not share one object.
    frame.resize(N);
    for (DWORD at = 0; at < L; at += N) {
        // The last frame may be short: 8000 coded bytes with 4096-byte codewords give frames of
        // 4096 and 3904. The fill puts zeros in the rest, where the previous frame's bytes would
        // otherwise remain.
        const DWORD c = std::min(N, L - at);
        std::fill(frame.begin(), frame.end(), 0);
        std::memcpy(frame.data(), buf + info.codedOffset + at, c);
        if (DecodeLdpcFrame(c, m_pLdpc, frame.data(), N) == 0) return false;
        // A decoder can settle on a valid codeword that is not the one written, so its success
        // alone is not enough.
        if (std::memcmp(frame.data(), written + info.codedOffset + at, c) != 0) return false;
    }
    return true;
}

void CWrAlgTabManage::Dump(const BYTE* written, const BYTE* read, const _STR_TAB_ADDR_INFO& piece,
                           const std::string& prefix, bool readFailure) const {
    // Dumps are made only when this setting is on; the piece has already been judged, so skipping
    // them changes no result.
    if (!CSettingConf::GetInstance()->IsVerifyStrMatch()) return;
    const std::string folder =
        DumpFolder(m_strLogFolder, m_strName, readFailure ? "writeTabFail_read" : "writeTabFail_write");
    if (folder.empty()) return;
    const std::string file = DumpFileName(piece);
    // Both sides share one file name and differ in SRC_ and DST_, so the written and the read data
    // of a piece can be paired.
    DumpBytes(folder, prefix, "SRC_", file, written, piece.dwLen);
    DumpBytes(folder, prefix, "DST_", file, read, piece.dwLen);
}
