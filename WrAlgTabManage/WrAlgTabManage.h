// Puts a finished set of table maps on the drive: erases every block the
// tables occupy, writes every piece, reads every piece back and compares it,
// and keeps the first channel, CE and LUN that failed. After a failed write
// or verify every table block is erased again, so that no half-written table
// stays on the drive.
//
// Pieces coded with LDPC (flag in the first of the twelve bytes after the
// piece number, then the uncoded length and the coded part's offset) may
// read back with bit errors: they pass only when every frame of the coded
// part decodes to exactly the codewords written and the rest of the piece is
// equal. Unflagged pieces must read back equal.
//
// Errors under "WrTab": 11 an erase of the list, 12 the writes, 13 a boot
// index or the verify, 14 a read back after writing, 15 a write without LDPC
// flag, 17 a piece still different on its second read; the writer's codes
// and the command set's errors come first when they are the cause.
//
// One object per flow on the port's thread; no lock.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "boot/TabTypes.h"
#include "platform/wintypes.h"

class CBasicCMD;
class CBaseFlashConf;
class CBasicWrTab;
class CErrorCode;
struct _STR_DEVICE_INFO;
struct T_LDPC_CODER;
namespace scan {
class ITableEnvir;
}

class CWrAlgTabManage {
  public:
    explicit CWrAlgTabManage(CErrorCode* errors);
    virtual ~CWrAlgTabManage();
    CWrAlgTabManage(const CWrAlgTabManage&) = delete;
    CWrAlgTabManage& operator=(const CWrAlgTabManage&) = delete;

    // Command set, environment, device record and flash configuration are
    // needed (false, logged, without them); ldpc may be null, and then no
    // LDPC piece passes with bit errors.
    bool Init(CBasicCMD* cmd, scan::ITableEnvir* envir, _STR_DEVICE_INFO* devInfo, CBaseFlashConf* flash,
              T_LDPC_CODER* ldpc, const std::string& name, const std::string& logFolder);

    bool WriteAlgTabEntry(const std::vector<TAB_MAP>& maps);
    // Every block of the pieces (channel, CE, LUN, plane, block, page 0), in
    // first-seen order, each once.
    void CalcAlgTabBlkInfo(const std::vector<TAB_MAP>& maps, std::vector<ALG_BLK_ADDR>& blocks) const;
    bool EraseBlkList(const std::vector<ALG_BLK_ADDR>& blocks);

    // The position of the last failure; 0xFF until one.
    BYTE FailCh() const { return m_byFailCh; }
    BYTE FailCe() const { return m_byFailCe; }
    BYTE FailLun() const { return m_byFailLun; }

    // The parameter read for a boot index, the flash read for the others.
    bool ReadPiece(const _STR_TAB_ADDR_INFO& piece, BYTE* out);

  private:
    bool WriteAlgTab(const std::vector<TAB_MAP>& maps);
    bool ReadVerify(const std::vector<TAB_MAP>& maps);
    // True when the read-back buf, after LDPC correction of its coded part,
    // equals what was written.
    bool LdpcCheck(const BYTE* buf, const _STR_TAB_ADDR_INFO& piece) const;
    void Record(short code);
    void Fail(const _STR_TAB_ADDR_INFO& piece) { Fail(piece.byCh, piece.byCe, piece.byLun); }
    void Fail(BYTE ch, BYTE ce, BYTE lun);
    void Dump(const BYTE* written, const BYTE* read, const _STR_TAB_ADDR_INFO& piece, const std::string& prefix,
              bool readFailure) const;

    std::unique_ptr<CBasicWrTab> m_pWrTab;
    CBasicCMD* m_pCmd = nullptr;
    scan::ITableEnvir* m_pEnvir = nullptr;
    CBaseFlashConf* m_pFlash = nullptr;
    _STR_DEVICE_INFO* m_pDevInfo = nullptr;
    T_LDPC_CODER* m_pLdpc = nullptr;
    std::string m_strName;
    std::string m_strLogFolder;
    CErrorCode* m_pErrors;
    BYTE m_byFailCh = 0xFF;
    BYTE m_byFailCe = 0xFF;
    BYTE m_byFailLun = 0xFF;
    // Read-back and LDPC frame buffers, kept across pieces: a table set reads
    // back hundreds of pages of one size.
    std::vector<BYTE> m_back;
    mutable std::vector<BYTE> m_frame;
    BYTE* BackBuffer(DWORD len);
};

// The LDPC words of a piece (the twelve bytes after the piece number).
struct TAB_LDPC_INFO {
    BYTE flag;
    DWORD uncodedLen;
    DWORD codedOffset;
};
TAB_LDPC_INFO TabLdpcInfo(const _STR_TAB_ADDR_INFO& piece);
void SetTabLdpcInfo(_STR_TAB_ADDR_INFO& piece, const TAB_LDPC_INFO& info);
