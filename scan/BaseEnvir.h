// The scan firmware's parameter sections: fourteen byte images describing
// the flash interface registers, geometry, command-queue bytes, feature and
// mode-switch commands, the populated channels and CEs, and the RDT options.
// Each is filled from the configuration by its Init operation and sent by its
// Set operation behind a 4-byte header {type (16 bits), 0, 0} with WriteEx;
// an unchanged section is not sent again unless forced. Every send attempt of
// a section with a file is appended to that file in the environment's log
// folder, whatever the result, so a run can be inspected afterwards.
//
// Used by one production thread of one port; no lock. The pointers are
// borrowed from the owner and set before any Init operation runs.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "common/ErrorCode.h"
#include "deviceio/BasicCMD.h"
#include "flashconf/FlashCQ.h"
#include "platform/wintypes.h"

class CBaseFlashConf;
struct _STR_DEVICE_INFO;
struct _STR_EXTEND_FLASH_INFO;
struct _STR_FLASH_PARAM;

namespace scan {

// The sections in their order; the value is the index into the tables below.
enum EnvirSection : int {
    T_RDT_REG_CFG,
    T_RDT_FLASH_OP,
    T_RDT_FLASH_PARAM,
    T_WORDLINE_INFO,
    T_PROG_CQ_CMD,
    T_ERASE_CQ_CMD,
    T_READ_CQ_CMD,
    T_READ_STATUS_CQ_CMD,
    T_TWO_PLANE_DATAOUT,
    T_FEATURE_SET,
    T_MODE_SWITCH,
    T_FLASH_MODEL,
    T_RDT_OP,
    T_RDT_FLASH_EX_PARAM,
    ENVIR_SECTION_NUM
};

struct EnvirSectionInfo {
    WORD type;
    DWORD size;
    DWORD offset;      // within the 1329 bytes of sections
    const char* file;  // appended to the log folder; null: not written
    short errIndex;    // index under "Envir"; 0: nothing recorded
};

constexpr DWORD ENVIR_SECTIONS_SIZE = 1329;
extern const std::array<EnvirSectionInfo, ENVIR_SECTION_NUM> g_envirSections;

// The error key of a failed section send; index n becomes error 8200 + n in
// the flows' stores.
inline constexpr char ENVIR_ERROR_KEY[] = "Envir";

// The rows one LUN spans in units of pages per block: the smallest power of
// two not below the block count, found by comparing 16-bit values over at most
// 32 doublings; 0x80000000 when none is found (more than 32768 blocks). The
// firmware computes it the same way, so the truncation is kept.
DWORD LunRowSpan(DWORD blockCount);

// Section images built from the flash's command-queue record and extended
// record; the environments and the RDT information manager (which sends
// some of the same sections) share them. Each writes its section's bytes
// at out.
// The command-queue record of the configuration's flash, every byte 0xFF
// that no key fills.
_STR_FLASH_CQ LoadEnvirCq(CBaseFlashConf* conf);
// T_RDT_REG_CFG: the bytes a firmware constant or a value fills (the rest
// are left as they are).
void FillRegCfg(const _STR_FLASH_CQ& cq, const _STR_EXTEND_FLASH_INFO& x, BYTE* out);
// The words of the register block both register images take from the same
// place: the pad and clock bytes of the extended record (61 to 79) and the
// PHY words of [DRIVER_PARAM] (112 to 143).
void FillRegCfgPads(const _STR_EXTEND_FLASH_INFO& x, BYTE* out);
void FillRegCfgPhy(BYTE* out);
void FillEraseCq(const _STR_FLASH_CQ& cq, BYTE* out);
void FillReadCq(const _STR_FLASH_CQ& cq, BYTE* out);
void FillReadStatusCq(const _STR_FLASH_CQ& cq, BYTE* out);
void FillTwoPlaneDataout(const _STR_FLASH_CQ& cq, BYTE* out);
void FillFeatureSet(const _STR_FLASH_CQ& cq, BYTE* out);
// T_MODE_SWITCH as prepared at initialisation: bytes 4, 6 and 7 are the
// environment's (0, 0xFF, 0xFF); x null: no change-ID rule.
void FillModeSwitch(const _STR_FLASH_CQ& cq, const _STR_EXTEND_FLASH_INFO* x, BYTE* out);
// T_RDT_OP from the [RDT] record and the settings; lunBlocks is B. Bytes 52,
// 53, 67, 73 and 81 to 83 are left as they are. False when pageOfBlock is 0
// (the word it divides stays 0).
bool FillRdtOp(const _STR_EXTEND_FLASH_INFO& x, DWORD lunBlocks, WORD pageOfBlock, BYTE* out);
// T_RDT_FLASH_EX_PARAM over what out holds: the LUN count of the flash name
// and B per LUN (both only for a name with a count), then the least power of
// two above the per-LUN blocks + 1.
void FillRdtFlashExParam(const _STR_FLASH_PARAM& fp, DWORD lunBlocks, BYTE* out);

class CBaseEnvir {
  public:
    // name: the log sub-folder below \UI_3\log (empty: \UI_3\log itself),
    // created with all missing parents.
    explicit CBaseEnvir(const std::string& name);
    virtual ~CBaseEnvir();
    CBaseEnvir(const CBaseEnvir&) = delete;
    CBaseEnvir& operator=(const CBaseEnvir&) = delete;

    virtual int InitRegCfg();
    virtual int InitRdtFlashOp();
    virtual int InitRdtFlashParam();
    virtual int InitWordlineInfo();
    virtual int InitProgCqCmd();
    virtual int InitEraseCqCmd();
    virtual int InitReadCqCmd();
    virtual int InitReadStatusCqCmd();
    virtual int InitTwoPlaneDataout();
    virtual int InitFeatureSet();
    virtual int InitModeSwitch();
    virtual int InitPindrel();
    virtual int InitRdtOp();
    virtual int InitRdtFlashExParam();

    virtual int SetRegCfgEnvir(int force) { return SendSection(T_RDT_REG_CFG, force); }
    virtual int SetRdtFlashOpEnvir(int force) { return SendSection(T_RDT_FLASH_OP, force); }
    virtual int SetRdtFlashParamEnvir(int force) { return SendSection(T_RDT_FLASH_PARAM, force); }
    virtual int SetWordlineInfoEnvir(int force) { return SendSection(T_WORDLINE_INFO, force); }
    virtual int SetProgCqCmdEnvir(int force) { return SendSection(T_PROG_CQ_CMD, force); }
    virtual int SetEraseCqCmdEnvir(int force) { return SendSection(T_ERASE_CQ_CMD, force); }
    virtual int SetReadCqCmdEnvir(int force) { return SendSection(T_READ_CQ_CMD, force); }
    virtual int SetReadStatusCqCmdEnvir(int force) { return SendSection(T_READ_STATUS_CQ_CMD, force); }
    virtual int SetTwoPlaneDataoutEnvir(int force) { return SendSection(T_TWO_PLANE_DATAOUT, force); }
    virtual int SetFeatureSetEnvir(int force) { return SendSection(T_FEATURE_SET, force); }
    virtual int SetModeSwitchEnvir(int force) { return SendSection(T_MODE_SWITCH, force); }
    virtual int SetPindrelEnvir(int force) { return SendSection(T_FLASH_MODEL, force); }
    virtual int SetRdtOpEnvir(int force) { return SendSection(T_RDT_OP, force); }
    virtual int SetRdtFlashExParamEnvir(int force) { return SendSection(T_RDT_FLASH_EX_PARAM, force); }

    std::string GetFirstErrorKey() const { return m_pErrorCode->GetFirstErrorKey(); }
    WORD GetFirstErrorCode() const { return static_cast<WORD>(m_pErrorCode->GetFirstErrorCode()); }

    // The owner's set-up and the tests' view.
    void SetPointers(CBasicCMD* cmd, _STR_DEVICE_INFO* first, _STR_DEVICE_INFO* second, CBaseFlashConf* flashConf,
                     const _STR_EXTEND_FLASH_INFO* extInfo);
    // Writing access: the section counts as changed until it is next sent
    // or found equal to what the drive took.
    BYTE* Section(int s) {
        m_abMayDiffer[s] = true;
        return m_abySections.data() + g_envirSections[s].offset;
    }
    const BYTE* Section(int s) const { return m_abySections.data() + g_envirSections[s].offset; }
    const std::string& LogFolder() const { return m_strFolder; }
    void AppendToLogFolder(const std::string& sub) { m_strFolder += sub; }

    // Runs the Init operations of the sections up to and including last, in
    // order; the result of the last one.
    int RunInits(int last);

    // Sends one section (the Set operations).
    int SendSection(int s, int force);

  protected:
    // The record the flash-model section is built from: the first when set,
    // else the second (null: both are).
    const _STR_DEVICE_INFO* PindrelRecord() const;
    // B: the LUN's block count (BLOCK_OF_LUN + EXTEND_BLOCK_OF_LUN).
    DWORD LunBlocks() const;
    void FillPindrel(const _STR_DEVICE_INFO* record);
    // The SLC flag of the simulator records: the extended record asks for SLC
    // mode and the flash supports it.
    DWORD SlcFlag() const;
    // A divisor from the configuration was 0: the debug log says which.
    void LogZero(const std::string& what) const;

    CBasicCMD* m_pCmd = nullptr;
    _STR_DEVICE_INFO* m_pDevInfo1 = nullptr;
    _STR_DEVICE_INFO* m_pDevInfo2 = nullptr;
    CBaseFlashConf* m_pFlashConf = nullptr;
    const _STR_EXTEND_FLASH_INFO* m_pExtInfo = nullptr;
    std::array<BYTE, ENVIR_SECTIONS_SIZE> m_abySections{};
    std::array<BYTE, ENVIR_SECTIONS_SIZE> m_abySent{};
    std::array<bool, ENVIR_SECTION_NUM> m_abEverSent{};
    // False only while a section is known to equal its sent copy: every
    // scan command resends the changed sections, and comparing all of them
    // for every command would cost more than building the command.
    std::array<bool, ENVIR_SECTION_NUM> m_abMayDiffer{};
    std::string m_strName;
    std::string m_strFolder;
    std::unique_ptr<CErrorCode> m_pErrorCode;
};

}  // namespace scan
