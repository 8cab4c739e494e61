/*
 * Moves table pieces between memory and the drive's flash and erases single blocks, turning each
 * piece description into a 512-byte command block first. Reads and writes share one path: check
 * that a command set and a table environment exist, stamp the direction, let the environment fill
 * the block, then hand block and data to the command set. Erase builds its block itself and judges
 * the returned status byte. Failures come back as false, with a code recorded when an error store
 * was given. Boot index writes are also read back and compared, and a mismatch can be dumped to
 * files.
 */
#include "WrAlgTabManage/BasicWrTab.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "boot/BootCheck.h"
#include "common/ErrorCode.h"
#include "common/FileOp/FileOp.h"
#include "common/SettingConf.h"
#include "deviceio/BasicCMD.h"
#include "scan/TableEnvir.h"

namespace wrtab {

// Plane and row are derived from the block number: with 4 planes and 256 pages per block, block 5
// gives plane 1 (5 % 4) and row 1280 (5 * 256). planes must not be 0, since it is the divisor.
_STR_TAB_ADDR_INFO ErasePiece(DWORD maxBytePerPage, WORD realPageOfBlock, BYTE planes, BYTE ch, BYTE ce, BYTE lun,
                              DWORD block) {
    _STR_TAB_ADDR_INFO piece;
    piece.dwLen = 512;
    piece.dwTabKind = 255;
    piece.adwRes24[1] = maxBytePerPage;
    piece.wDmaLen = 512;
    piece.byEccMode = 24;
    piece.byCh = ch;
    piece.byCe = ce;
    piece.byLun = lun;
    piece.byPlane = static_cast<BYTE>(block % planes);
    piece.dwBlock = block;
    piece.dwRowAgain = block * realPageOfBlock;
    return piece;
}

namespace {
// The firmware's command block: 437 bytes used, the rest stays 0xFF.
constexpr std::size_t kCmdBlockSize = 512;
constexpr std::size_t kDirectionAt = 96;
constexpr BYTE kEraseGood = 0xE0;
}  // namespace

void SetDirection(_STR_TAB_ADDR_INFO& piece, BYTE direction) {
    // The direction is one byte at a fixed offset; moving the field stops the build here instead
    // of silently changing another byte. The other bytes of adwRes96 keep their values.
    static_assert(offsetof(_STR_TAB_ADDR_INFO, adwRes96) == kDirectionAt);
    reinterpret_cast<BYTE*>(&piece.adwRes96)[0] = direction;
}

// The result ends in a backslash because callers append the file name directly. An empty result
// means the folder could not be created.
std::string DumpFolder(const std::string& logFolder, const std::string& name, const char* leaf) {
    const std::string base = logFolder.empty() ? PublicW32::GetModulePath() + "\\log\\" : logFolder + "\\";
    const std::string folder = base + name + "\\" + leaf + "\\";
    return PublicW32::CreateMultiDir(folder) ? folder : std::string();
}

// Channel 0, CE 1, LUN 0 and row 1280 give CH0_CE1_LUN0_0x00000500.bin.
std::string DumpFileName(const _STR_TAB_ADDR_INFO& piece) {
    char name[64];
    std::snprintf(name, sizeof name, "CH%d_CE%d_LUN%d_0x%08x.bin", piece.byCh, piece.byCe, piece.byLun,
                  piece.dwRowAgain);
    return name;
}

void DumpBytes(const std::string& folder, const std::string& prefix, const char* kind, const std::string& file,
               const void* bytes, DWORD len) {
    if (bytes == nullptr) return;
    const std::string path = folder + prefix + kind + file;
    PublicW32::SaveBuffToFile(path.c_str(), bytes, len, true);
}

}  // namespace wrtab

using namespace wrtab;

// Without an error store, failures show only in the return values and the log.
CBasicWrTab::CBasicWrTab(const std::string& name, const std::string& logFolder, CBasicCMD* cmd,
                         scan::ITableEnvir* envir)
    : CBasicWrTab(nullptr, name, logFolder, cmd, envir) {}

// An empty name becomes "temp", because the name is both a folder level of the dump path and the
// start of the log lines.
CBasicWrTab::CBasicWrTab(CErrorCode* errors, const std::string& name, const std::string& logFolder, CBasicCMD* cmd,
                         scan::ITableEnvir* envir)
    : m_pErrors(errors), m_pCmd(cmd), m_pEnvir(envir), m_strName(name.empty() ? "temp" : name),
      m_strLogFolder(logFolder) {}

CBasicWrTab::~CBasicWrTab() = default;

void CBasicWrTab::Record(short code) {
    if (m_pErrors != nullptr) m_pErrors->SetErrorCode(WRTAB_ERROR_KEY, code);
}

// Files the command set's own first error under the part it names, not under WRTAB_ERROR_KEY. It
// uses m_pCmd unchecked, so call it only after Ready() has succeeded.
void CBasicWrTab::RecordCommandError() {
    if (m_pErrors != nullptr)
        m_pErrors->SetErrorCode(m_pCmd->GetPartNameOfFirstErr(), static_cast<short>(m_pCmd->GetFirstErrorCode()));
}

bool CBasicWrTab::Ready() {
    if (m_pCmd != nullptr && m_pEnvir != nullptr) return true;
    boot::LogRefusal("CBasicWrTab", m_strName + ": no command set or no table environment");
    Record(ERR_NO_DEVICE);
    return false;
}

// block must hold kCmdBlockSize bytes. Direction and builder work on m_lastPiece, so the caller's
// piece stays unchanged.
bool CBasicWrTab::BuildBlock(const _STR_TAB_ADDR_INFO& piece, BYTE direction, BYTE* block) {
    m_lastPiece = piece;
    SetDirection(m_lastPiece, direction);
    // Bytes the environment does not set must read 0xFF, so the fill has to come before the build.
    std::memset(block, 0xFF, kCmdBlockSize);
    if (m_pEnvir->BuildTabCmdParam(&m_lastPiece, block) != 0) return true;
    boot::LogRefusal("CBasicWrTab", m_strName + ": no command block for kind " + std::to_string(piece.dwTabKind) +
                                        " at row " + std::to_string(piece.dwRowAgain));
    Record(ERR_NO_CMD_BLOCK);
    return false;
}

// data must hold piece.dwLen bytes; for the two write operations it is the source, for the two
// reads the destination.
bool CBasicWrTab::Transfer(Op op, const _STR_TAB_ADDR_INFO& piece, BYTE* data) {
    // Reads are given the same care as writes: a writer without a device
    // fails instead of reaching through a null pointer.
    if (!Ready()) return false;
    const bool write = op == Op::ParamWrite || op == Op::FlashWrite;
    BYTE block[kCmdBlockSize];
    if (!BuildBlock(piece, write ? kDirWrite : kDirRead, block)) return false;
    int ok = 0;
    switch (op) {
        case Op::ParamWrite: ok = m_pCmd->WriteParam(block, data, piece.dwLen); break;
        case Op::FlashWrite: ok = m_pCmd->WriteFlash(block, data, piece.dwLen); break;
        case Op::ParamRead: ok = m_pCmd->ReadParam(block, data, piece.dwLen); break;
        case Op::FlashRead: ok = m_pCmd->ReadFlash(block, data, piece.dwLen); break;
    }
    if (ok != 0) return true;
    RecordCommandError();
    return false;
}

// The read-back uses the same piece and the parameter path again, so both transfers address the
// same place. True means that the bytes read equal those written.
bool CBasicWrTab::WriteBootIndex(const _STR_TAB_ADDR_INFO& piece, const BYTE* data) {
    if (!Transfer(Op::ParamWrite, piece, const_cast<BYTE*>(data))) return false;
    std::vector<BYTE> back(piece.dwLen, 0xFF);
    if (!Transfer(Op::ParamRead, piece, back.data())) return false;
    // A zero length passes without a compare, as the empty vector may give a null pointer.
    if (piece.dwLen == 0 || std::memcmp(back.data(), data, piece.dwLen) == 0) return true;
    Record(ERR_INDEX_DIFFERS);
    DumpFailData(data, back.data(), piece, "WriteBootIndex_");
    return false;
}

bool CBasicWrTab::WriteTab(const _STR_TAB_ADDR_INFO& piece, const BYTE* data) {
    return Transfer(Op::FlashWrite, piece, const_cast<BYTE*>(data));
}

// Goes through the parameter read, whereas WriteTab uses the flash write; ReadTabEx is the read on
// the flash path.
bool CBasicWrTab::ReadTab(const _STR_TAB_ADDR_INFO& piece, BYTE* out) { return Transfer(Op::ParamRead, piece, out); }

bool CBasicWrTab::ReadTabEx(const _STR_TAB_ADDR_INFO& piece, BYTE* out) {
    return Transfer(Op::FlashRead, piece, out);
}

bool CBasicWrTab::EraseBlk(const _STR_TAB_ADDR_INFO& piece) {
    if (!Ready()) return false;
    BYTE block[kCmdBlockSize];
    // Does not go through BuildBlock: the direction byte stays as the piece carries it.
    m_lastPiece = piece;
    std::memset(block, 0xFF, sizeof block);
    if (m_pEnvir->BuildTabCmdParam(&m_lastPiece, block) == 0) {
        boot::LogRefusal("CBasicWrTab", m_strName + ": no erase block for block " + std::to_string(piece.dwBlock));
        Record(ERR_NO_CMD_BLOCK);
        return false;
    }
    // Starts at zero so that a reply which leaves the first byte untouched does not match 0xE0 and
    // counts as a failed erase.
    BYTE status[kCmdBlockSize] = {};
    if (m_pCmd->ExecFlashCmd(block, status, sizeof status) == 0) {
        RecordCommandError();
        return false;
    }
    // Only the good status counts: the environments are always "ready", so
    // asking them would let every failed erase pass.
    if (status[0] == kEraseGood) return true;
    char text[128];
    std::snprintf(text, sizeof text, ": erase of block %u on CH%d CE%d LUN%d answered status 0x%02X", piece.dwBlock,
                  piece.byCh, piece.byCe, piece.byLun, status[0]);
    boot::LogRefusal("CBasicWrTab", m_strName + text);
    Record(ERR_ERASE_STATUS);
    return false;
}

void CBasicWrTab::DumpFailData(const BYTE* written, const BYTE* read, const _STR_TAB_ADDR_INFO& piece,
                               const std::string& prefix) {
    // Dumps are written only while this setting is on; the caller's result does not depend on
    // them.
    if (!CSettingConf::GetInstance()->IsVerifyStrMatch()) return;
    const std::string folder = DumpFolder(m_strLogFolder, m_strName, "writeTabFail_origial");
    if (folder.empty()) return;
    const std::string file = DumpFileName(piece);
    DumpBytes(folder, prefix, "SRC_", file, written, piece.dwLen);
    DumpBytes(folder, prefix, "DST_", file, read, piece.dwLen);
    // Besides the two data images, the encoded head of the piece is kept, so that a dump also
    // shows which address and parameters were used.
    BYTE head[TAB_ADDR_INFO_HEAD_LEN];
    EncodeTabAddrHead(piece, head);
    DumpBytes(folder, prefix, "ENVIR_", file, head, sizeof head);
}
