// The RDT information manager: reads back what the drive's RDT-scan firmware
// recorded about its own NAND scan. A step creates one on its stack for the
// drive of its port; the manager owns a code manager of its own (to put the
// drive into the scan firmware) and an error store that records only while
// m_bSetErr is on.
//
// Every query first puts the drive into the RDT-scan firmware, tells it not
// to start its own off-line scan and sends it the scan environment (register
// configuration and command queues). The manager remembers that it did so
// for as long as the command set's change count shows that nothing but its
// own queries went to the drive since: a read of many CEs switches and sends
// once, and a drive that anyone else talked to meanwhile is switched and sent
// to again. The drive is left in whatever firmware the last call left it in.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/SettingRecords.h"
#include "deviceio/TarqRdtForm.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "platform/heldappend.h"
#include "platform/wintypes.h"
#include "drivemodel/ChCeModel.h"
#include "drivemodel/RdtStatistic.h"
#include "scan/RdtRecord.h"
#include "scan/RdtRecordTable.h"

class CBasicCMD;
class CCodeManage;
class CErrorCode;
struct _STR_DEVICE_INFO;
struct _STR_DISK_PARAM;

// Module key of the manager's own errors.
inline constexpr char RDT_ERR_KEY[] = "RDT";

// The manager's own error codes (a component that reports a first error of
// its own is recorded with that error instead).
namespace RdtErr {
constexpr WORD INFO_REQUEST = 1;   // the RDT information request failed
constexpr WORD GROUP_READ = 2;     // a status-page group read failed
constexpr WORD PAGE_READ = 4;      // a single RDT page read failed
constexpr WORD SWITCH_SCAN = 9;    // switch to the RDT-scan firmware, "no off-line scan", record read
constexpr WORD LOAD_SCAN = 10;     // SwitchGetRdtInfoEnvir: LoadRDTScan failed
constexpr WORD NO_CODE_MGR = 11;   // no firmware-code manager
constexpr WORD ENVIR = 12;         // a scan-environment section was refused
constexpr WORD FOREIGN_VERSION = 15;  // the records come from another RDT version
}  // namespace RdtErr

// The RDT information block of one CH/CE, as the RDT-scan firmware answers it.
namespace RdtInfo = TarqRdtForm::Info;

// One block the RDT-scan firmware occupies: {u8 ch, u8 ce, u16 0, u32 block, u32 0}.
#pragma pack(push, 1)
struct _STR_RDT_INFO_BLK {
    BYTE byCh;
    BYTE byCe;
    WORD wReserved;
    DWORD dwBlock;
    DWORD dwReserved;
};
#pragma pack(pop)
static_assert(sizeof(_STR_RDT_INFO_BLK) == 12);

// Fills the fields of out that the 84-byte RDT parameter block carries;
// SCAN_RETRY_EN only when the block comes from the information block
// (fromInfoBlock), not from a stored RDT1 record.
void RdtParamFromBlock(const BYTE* block, _STR_RDT_PARAM& out, bool fromInfoBlock);

class CRDTInfoManage {
  public:
    CRDTInfoManage();
    virtual ~CRDTInfoManage();
    CRDTInfoManage(const CRDTInfoManage&) = delete;
    CRDTInfoManage& operator=(const CRDTInfoManage&) = delete;

    // The RDT information block of (ch, ce); the base has none.
    virtual bool GetRdtInfo(BYTE /*ch*/, BYTE /*ce*/, BYTE* /*out1688*/) { return false; }

    // Firmware and environment ready for RDT queries: switched and sent
    // unless the drive has them from this manager's last switch.
    bool SwitchGetRdtInfoEnvir();
    // The drive in the RDT-scan firmware (not switched again when it already
    // runs it), told not to start its off-line scan.
    bool LoadRDTScan();
    // The eight sections of the scan environment, in order; stops at the
    // first refused one.
    bool SetEnvir();

    // Appends, for every enabled (CH, CE) of devInfo, the blocks the RDT-scan
    // firmware keeps its records in. A failed query ends the walk with
    // false; the entries already appended stay.
    bool GetAllRdtInfo(const _STR_DEVICE_INFO& devInfo, std::vector<_STR_RDT_INFO_BLK>& out);
    // The RDT parameters of the last RDT scan, from the first present CH/CE.
    // False without an error when no pair is present.
    bool GetRdtInfoRecord(_STR_CHANNEL_MODEL chModel, _STR_CE_MODEL ceModel, _STR_RDT_PARAM* out);

    // Switches the environment, then builds the 8 x 16 table of RDT1
    // records of every present (ch, ce).
    bool ReadRdtPoolInfo(_STR_CHANNEL_MODEL chModel, _STR_CE_MODEL ceModel, scan::RdtRecordTable& records);

    // Flags (0xFF) every present CE of disk whose RDT loops are not stable:
    // a block that failed in one of the first three loops of a mode but
    // passed in the next. flags: per channel, per CE (grown to 8 x 16 where
    // shorter); other bytes are left as they are. param84: the RDT parameter
    // block of the run. False at the first failing read or loop location.
    bool GetRdtInfoByScan(std::vector<std::vector<BYTE>>& flags, const _STR_DISK_PARAM* disk, const BYTE* param84,
                          CBaseFlashConf* flashConf);

    // The advance RDT information step: every present record judged and
    // counted into stat and list (plane groups of planeNum unless virtual
    // plane binding is on).
    bool GetBadBlkNumFromRdtAdvanceInfo(std::vector<scan::RdtBlkEntry>& list, const scan::RdtRecordTable& records,
                                        BYTE planeNum, _STR_RDT_STATISTIC* stat);

    // The geometry RDT pages are cut by (PLANE_NUM of the flash parameters).
    scan::RdtGeometry Geometry() const;
    // The plane count block positions are grouped by: the flash
    // configuration's, else the flash parameters'.
    virtual DWORD GroupPlaneNum() const { return m_flashParam.byPlaneNum; }

    // The command object's own first error, else (fallback, "RDT").
    void RecordCmdError(WORD fallback);

    // Appends one line to the trace log when that file already exists
    // (it is never created here). level 0: trace, else error. A log that
    // takes no line (missing, or gone) is not looked for again by this
    // manager: a station without the log would otherwise search its folder,
    // without regard to letter case, at every line of every drive's read.
    void WriteLog(int level, const std::string& text);
    // Records (part, code) while the switch is on.
    void SetErrorCode(WORD code, const std::string& part);
    std::string GetPartNameOfFirstErr() const;
    short GetFirstErrorCode() const;

    CBasicCMD* m_pBasicCmd = nullptr;
    _STR_FLASH_PARAM m_flashParam{};
    _STR_EXTEND_FLASH_INFO m_exFlashInfo{};
    std::unique_ptr<CCodeManage> m_pCodeManage;  // null when its Init failed
    std::unique_ptr<CErrorCode> m_pErrCode;
    int m_bSetErr = 0;
    std::string m_strLogPath;
    // The log file, held open while it stays there (see platform/heldappend.h).
    std::unique_ptr<plat::HeldAppendFile> m_log;
    bool m_logRefused = false;

  private:
    // The change count of the command set right after this manager's last
    // successful switch, or its own queries since; empty when not kept.
    std::optional<ULONGLONG> m_envirChanges;

  protected:
    // After a query of this manager's own: a switch still kept stays kept
    // through the changes that query made.
    void KeepEnvirThroughOwnQuery(bool kept);
    bool EnvirKept() const;
    // The port's flash configuration (the base has none: no environment).
    virtual CBaseFlashConf* FlashConf() const { return nullptr; }
    // The code manager's own first error, else (fallback, "RDT").
    void RecordCodeError(WORD fallback);
};

class CSataRdtInfoManage : public CRDTInfoManage {
  public:
    // Never fails: a code manager that cannot be initialised is dropped (and
    // said so on standard output); the operations that switch firmware then
    // fail with code 11.
    CSataRdtInfoManage(CBaseFlashConf* flashConf, CBasicCMD* cmd, const std::string& logPath);
    ~CSataRdtInfoManage() override;

    // Request 0x56 for (ch, ce) after the environment switch; true only when
    // the reply carries its two leading tags.
    bool GetRdtInfo(BYTE ch, BYTE ce, BYTE* out1688) override;

    // What request 0x56 found for (ch, ce): the information block (copied to
    // out1688 when given), no block (the firmware answered, but without the
    // block's tags: it holds no scan of that CE), or no answer (the switch
    // or the request failed).
    enum class InfoHeld { Block, None, NoAnswer };
    InfoHeld QueryRdtInfo(BYTE ch, BYTE ce, BYTE* out1688);
    // True when the firmware answers for every present CE of the models, and
    // for none with an information block: a drive that was never RDT-scanned.
    // False when a CE holds a block, a request goes unanswered, or no CE is
    // present.
    bool HoldsNoRdtInfo(const _STR_CHANNEL_MODEL& chModel, const _STR_CE_MODEL& ceModel);

    // The CE's debug-log page (9936 bytes, 0xFF where the read left it) from
    // the block the information block names. True only when the read
    // succeeded and the page carries its "DEBUGLOG" mark.
    bool ReadDebugLog(BYTE* out9936, BYTE ch, BYTE ce, WORD block);

    // Original bad blocks of (ch, ce) from a status map into list, taken as a
    // block table (grown to the LUN's block count): kind 4 for every non-zero
    // map byte of a block still good. False when the environment switch or
    // the judge fails; the manager's first error is then reported again.
    bool MarkRdtBadBlocks(BYTE ch, BYTE ce, const BYTE* map, DWORD mapLen, std::vector<scan::RdtBlkEntry>& list);

    CBaseFlashConf* m_pFlashConf = nullptr;

    DWORD GroupPlaneNum() const override;

    // The drive's RDT result: head (the scan's parameters; with useCurTh the
    // thresholds head held before are kept), detail (3160 bytes) and the
    // bad-block list (plane groups of planeNum unless virtual plane binding
    // is on). A CE whose information block cannot be read is taken out of
    // ceModel. 0 read, 2 the loops-run byte missing, 3 the loop status bytes
    // missing, 255 not read.
    int ReadRdtResult(_STR_CE_MODEL& ceModel, const _STR_CHANNEL_MODEL& chModel, _STR_RDT_PARAM* head, bool useCurTh,
                      BYTE* detail, BYTE planeNum, std::vector<scan::RdtBlkEntry>& list);

  protected:
    CBaseFlashConf* FlashConf() const override { return m_pFlashConf; }
    // The RDT-scan block-check image for the models (27256 bytes into image),
    // built for the parameter block's flash with the configured selection;
    // false when the flash is unknown or a section cannot be built.
    virtual bool BuildScanUdpImage(std::vector<BYTE>& image, const _STR_CHANNEL_MODEL& chModel,
                                   const _STR_CE_MODEL& ceModel);

  private:
    int ReadResultRecords(_STR_CE_MODEL& ceModel, const _STR_CHANNEL_MODEL& chModel, _STR_RDT_PARAM& head,
                          bool useCurTh, BYTE* detail, std::vector<scan::RdtBlkEntry>& list);
    int CollectStatusBadBlocks(_STR_CE_MODEL& ceModel, const _STR_CHANNEL_MODEL& chModel, const _STR_RDT_PARAM& head,
                               std::vector<scan::RdtBlkEntry>& list, WORD (&counts)[2][128]);
    void AddPoolBadBlocks(const _STR_CE_MODEL& ceModel, const _STR_CHANNEL_MODEL& chModel,
                          std::vector<scan::RdtBlkEntry>& list);
    bool AssignLoopStatusBytes(const _STR_CE_MODEL& ceModel, const _STR_CHANNEL_MODEL& chModel,
                               std::vector<scan::RdtBlkEntry>& list);
    bool RunScanBlockCheck(const _STR_CE_MODEL& ceModel, const _STR_CHANNEL_MODEL& chModel,
                           std::vector<scan::RdtBlkEntry>& list);
};

namespace scan {
// The list bound into plane groups of planes blocks (ch, ce, LUN, block /
// planes): a group's first entry stands for it and later members change only
// its kind (a program failure holds; an erase or original failure holds
// against anything but a program failure; another kind only against none or
// a read failure). Each group then appears once per plane, plane p with
// block group x planes + p, in (ch, ce, LUN, group) order. False (list
// untouched) for a zero plane or block count; entries past 8 channels, 16
// CEs, 4 LUNs or the LUN's blocks are dropped and logged.
bool BindRdtPlaneGroups(std::vector<RdtBlkEntry>& list, DWORD planes, DWORD blocks);

// The RDT-scan block-check reply (1024 bytes: area 0, then area 1, a 20-byte
// slot per channel and CE 0-3) judged for the present CEs into list:
// kind 4 for a failing first status or an uncorrectable read, 2 for a
// failing second status, 3 for a read at or above the area's threshold
// (slcTh for area 0, tlcTh for area 1; 0xEF never). Every LUN gets the
// slot's entries; planes above 4 are not covered by a slot. False for a
// slot of a present CE whose block and status bytes are all 0.
bool JudgeRdtScanReply(const BYTE* reply, const _STR_CHANNEL_MODEL& chModel, const _STR_CE_MODEL& ceModel,
                       DWORD luns, DWORD planes, const std::string& flashId, WORD slcTh, WORD tlcTh,
                       std::vector<RdtBlkEntry>& list);
}  // namespace scan

// Tells the RDT-scan firmware not to start its own off-line scan (vendor
// request 0x58, no data). The command's result.
int SetDontOfflineScan(CBasicCMD* cmd);
