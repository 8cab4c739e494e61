// The run's log folder as one file: every file of the folder packed into
// "CompressSrcFile.bin" (records of {u64 length, 128-byte relative path,
// bytes}), then deflated into a zip with the single entry
// "CompressSrcFile.bin". The same object later carries that zip into a
// failed drive's flash; it is created at a flow's start with the drive's
// flash and models and handed the drive's bad blocks after the scans.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/wintypes.h"
#include "drivemodel/ChCeModel.h"
#include "production/FmlTransfer.h"

class CBaseFlashConf;
class CBasicCMD;
class CCodeManage;
class CLogManage;
namespace scan {
class CEnvirSetTarq;
}

namespace packrec {
constexpr std::size_t LENGTH = 0;    // u64 little-endian file length
constexpr std::size_t PATH = 8;      // relative path, zero-filled
constexpr std::size_t PATH_LEN = 128;
constexpr std::size_t DATA = 136;
}  // namespace packrec

constexpr const char* kPackedFileName = "CompressSrcFile.bin";
constexpr const char* kZipFileName = "CompressDesFile.bin";

// One bad block of the drive as the flows hand it over (6 bytes).
#pragma pack(push, 1)
struct _STR_FML_BAD_BLK {
    BYTE byCh;
    BYTE byCe;
    BYTE byLun;
    BYTE bySpare;
    WORD wBlock;
};
#pragma pack(pop)
static_assert(sizeof(_STR_FML_BAD_BLK) == 6);

// One entry of a die's bad-block list (8 bytes in the original layout).
struct FmlBadBlk {
    BYTE ch;
    BYTE ce;
    BYTE lun;
    DWORD block;
};

constexpr BYTE FML_LIST_DIM = 4;  // channel, CE and LUN numbers 0-3 have lists

class CFlashMpLog {
public:
    // Copies the models and builds the flash configuration of flashId with
    // the configured FLASH_SELECT. The command object is borrowed.
    CFlashMpLog(const std::string& flashId, CBasicCMD* cmd, const _STR_CHANNEL_MODEL& chModel,
                const _STR_CE_MODEL& ceModel);
    ~CFlashMpLog();
    CFlashMpLog(const CFlashMpLog&) = delete;
    CFlashMpLog& operator=(const CFlashMpLog&) = delete;

    // Replaces the lists with the given blocks, each in the list of its die.
    // A die numbered beyond the lists (channel, CE or LUN above 3) has no
    // list: its blocks are left out of them, named in log (when given) and
    // kept in an overflow list so that the transfer still skips them.
    void SetFmlBadBlocks(const std::vector<_STR_FML_BAD_BLK>& blocks, CLogManage* log = nullptr);
    bool IsFmlBadBlock(BYTE ch, BYTE ce, BYTE lun, DWORD block) const;
    const std::vector<FmlBadBlk>& BadBlocks(BYTE ch, BYTE ce, BYTE lun) const;

    // What the transfer into the drive's flash works with: the run's code
    // manager (to start the table-writing code) and table environment (sent
    // again before the pages), both borrowed; log may be null.
    void SetFmlTransfer(CCodeManage* code, scan::CEnvirSetTarq* envir, CLogManage* log);

    // Reads the zip and builds its page stream. With IS_WRITE_FLASH_LOG off
    // that is all: true. With it on the stream goes into the top blocks of
    // the drive's dies (FmlTransfer.h), the known bad blocks skipped; false
    // when the transfer was not set, the drive did not take its code or
    // environment, or the blocks ran out.
    bool SaveMpLog2Flash(const std::string& filePath);
    // The blocks the last transfer stored the stream in, in chunk order.
    const std::vector<FmlPlacement>& Placements() const { return m_placed; }

    CBaseFlashConf* FlashConf() const { return m_pFlashConf.get(); }
    const _STR_CHANNEL_MODEL& ChannelModel() const { return m_tChModel; }
    const _STR_CE_MODEL& CeModel() const { return m_tCeModel; }

    // The page stream of a zip: the 24-byte header chunk, then the zip in
    // pieces of (bytes per page - 4). Empty for an empty zip or a page too
    // small to carry a hash and one byte.
    static std::vector<std::vector<BYTE>> BuildFmlChunks(const std::vector<BYTE>& zip, DWORD maxBytePerPage);

    // Packs folder into folder\CompressSrcFile.bin and zips that into
    // zipPath. False when packing or zipping fails: a log the drive or the
    // report is to carry must not be missing silently.
    static bool CompressSrcFiles(const std::string& folder, const std::string& zipPath, CLogManage* log = nullptr);
    // Every file below folder, sorted by relative path, one record each. A
    // file whose relative path does not fit the 128-byte field is skipped
    // (and named in log when given). False for a missing folder or a failed
    // read or write; an empty folder gives true and no packed file.
    static bool PackFolderFiles(const std::string& folder, const std::string& packedPath, CLogManage* log = nullptr);
    // One deflated entry named after the file; false (and no zip left) when
    // the zip cannot be written completely.
    static bool ZipFile(const std::string& filePath, const std::string& zipPath);

private:
    _STR_CHANNEL_MODEL m_tChModel{};
    _STR_CE_MODEL m_tCeModel{};
    std::unique_ptr<CBaseFlashConf> m_pFlashConf;
    CBasicCMD* m_pCmd = nullptr;
    CCodeManage* m_pCode = nullptr;
    scan::CEnvirSetTarq* m_pEnvir = nullptr;
    CLogManage* m_pLog = nullptr;
    std::vector<FmlPlacement> m_placed;
    std::array<std::vector<FmlBadBlk>, FML_LIST_DIM * FML_LIST_DIM * FML_LIST_DIM> m_lists;
    std::vector<FmlBadBlk> m_overflow;
};

