// The single road by which table pieces reach the flash: one piece written
// (the boot index with the parameter commands and a read-back compare, the
// others with the flash commands), read back, or its block erased, through
// the drive's command set and the table environment that turns the piece
// into the firmware's command block.
//
// Errors go to the error holder under "WrTab": 1 no command set or
// environment, 2 no command block, 4 erase status not 0xE0, 7 a boot index
// read back different; a failed command records the command set's own first
// error instead. Nothing is retried here.
//
// One writer per production run on the port's thread; no lock. None of the
// pointers is owned.
#pragma once

#include <string>

#include "boot/TabTypes.h"
#include "platform/wintypes.h"

class CBasicCMD;
class CErrorCode;
namespace scan {
class ITableEnvir;
}

inline constexpr char WRTAB_ERROR_KEY[] = "WrTab";

namespace wrtab {

enum : short {
    ERR_NO_DEVICE = 1,
    ERR_NO_CMD_BLOCK = 2,
    ERR_ERASE_STATUS = 4,
    ERR_INDEX_DIFFERS = 7,
    ERR_ERASE_LIST = 11,
    ERR_WRITE_TABS = 12,
    ERR_VERIFY = 13,
    ERR_READ_BACK = 14,
    ERR_WRITE_PIECE = 15,
    ERR_STILL_DIFFERS = 17,
};

// The direction byte of a piece: the first of the twelve bytes before its data.
constexpr BYTE kDirWrite = 0;
constexpr BYTE kDirRead = 1;
void SetDirection(_STR_TAB_ADDR_INFO& piece, BYTE direction);

// The piece that erases one block: all 0 but length 512, table kind 255,
// uncoded length MAX_BYTE_PERPAGE, DMA length 512, ECC mode 24, the address,
// plane = block mod planes (not 0) and the block's first row.
_STR_TAB_ADDR_INFO ErasePiece(DWORD maxBytePerPage, WORD realPageOfBlock, BYTE planes, BYTE ch, BYTE ce, BYTE lun,
                              DWORD block);

// "<log folder>\" (or the executable's "\log\") + name + "\" + leaf + "\",
// created with its parents; empty when it cannot be created.
std::string DumpFolder(const std::string& logFolder, const std::string& name, const char* leaf);
// "CH%d_CE%d_LUN%d_0x%08x.bin" of the piece's channel, CE, LUN and row.
std::string DumpFileName(const _STR_TAB_ADDR_INFO& piece);
// Writes (creating or truncating) len bytes to folder + prefix + kind + file.
void DumpBytes(const std::string& folder, const std::string& prefix, const char* kind, const std::string& file,
               const void* bytes, DWORD len);

}  // namespace wrtab

class CBasicWrTab {
  public:
    CBasicWrTab(const std::string& name, const std::string& logFolder, CBasicCMD* cmd, scan::ITableEnvir* envir);
    CBasicWrTab(CErrorCode* errors, const std::string& name, const std::string& logFolder, CBasicCMD* cmd,
                scan::ITableEnvir* envir);
    virtual ~CBasicWrTab();
    CBasicWrTab(const CBasicWrTab&) = delete;
    CBasicWrTab& operator=(const CBasicWrTab&) = delete;

    // The parameter write, then the piece read back and compared (7, and
    // the dump, when it differs).
    bool WriteBootIndex(const _STR_TAB_ADDR_INFO& piece, const BYTE* data);
    bool WriteTab(const _STR_TAB_ADDR_INFO& piece, const BYTE* data);
    // out holds at least the piece's length.
    bool ReadTab(const _STR_TAB_ADDR_INFO& piece, BYTE* out);
    bool ReadTabEx(const _STR_TAB_ADDR_INFO& piece, BYTE* out);
    // Succeeds only on the firmware's good status 0xE0.
    bool EraseBlk(const _STR_TAB_ADDR_INFO& piece);
    // Under "<log>\<name>\writeTabFail_origial\": the data written, the data
    // read and the piece's 108-byte head; only when the configured access
    // code matches.
    void DumpFailData(const BYTE* written, const BYTE* read, const _STR_TAB_ADDR_INFO& piece,
                      const std::string& prefix);

    const std::string& Name() const { return m_strName; }

  private:
    enum class Op { ParamWrite, FlashWrite, ParamRead, FlashRead };
    bool Ready();
    // The piece with its direction set, into the 512-byte block; false with
    // code 2 when the environment builds none.
    bool BuildBlock(const _STR_TAB_ADDR_INFO& piece, BYTE direction, BYTE* block);
    bool Transfer(Op op, const _STR_TAB_ADDR_INFO& piece, BYTE* data);
    void Record(short code);
    void RecordCommandError();

    CErrorCode* m_pErrors;
    CBasicCMD* m_pCmd;
    scan::ITableEnvir* m_pEnvir;
    std::string m_strName;
    std::string m_strLogFolder;
    // The piece the environment last saw: it may keep a pointer to it.
    _STR_TAB_ADDR_INFO m_lastPiece;
};
