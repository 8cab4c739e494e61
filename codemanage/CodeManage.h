// The firmware-code manager of one drive: where the controller's codes lie on
// the station, loading them into memory, checking them against the code-check
// list, handing them out, and switching the drive between them.
//
// One manager serves one drive on one port's thread; it has no lock. Init (or
// InitByFwVersion) precedes everything else; a second Init reloads over the
// old state. Every buffer handed out stays valid until the manager is
// destroyed. What Init reads from code files (bytes, digests, parsed
// configurations) is kept process-wide while the files stay unchanged
// (codemanage/CodeFileCache.h); every manager still gets buffers of its own,
// which callers may change. Init checks every code (the file there, its size,
// its digest) but copies a code into the manager's own buffer only when it is
// first handed out: most managers use a few of the dozens of codes a tree
// holds. The copy is made from the bytes Init read, so it is what Init saw. Every drive access goes through the command object given to
// Init, which the manager borrows and never opens or closes. Waits go through
// the station clock.
//
// Every file the manager opens must lie under the tool root, and the names
// that configuration files and the version settings supply (segment file
// names, version type and version) must be single path components; a refused
// name counts as a missing file. The scan and table-writing codes, which the
// switches download and run, are checked against the code-check list at load
// whatever the check flag; a switch refuses to download one that failed.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "codemanage/CodeFileCache.h"
#include "codemanage/CodeTypes.h"
#include "common/CodeCheck.h"
#include "common/ErrorCode.h"
#include "deviceio/BasicCMD.h"
#include "flashconf/ExtendFlashConf.h"
#include "platform/heldappend.h"
#include "platform/wintypes.h"

// Whether an identify block shows the code of that name (zero bytes do not
// end the search; the tail of "G3 SCAN" does not show a shorter name).
bool IdentifyShowsCode(const BYTE* block, DWORD len, std::string_view name);

class CCodeManage {
  public:
    CCodeManage(std::string logFile, int codeCheck);
    virtual ~CCodeManage();
    CCodeManage(const CCodeManage&) = delete;
    CCodeManage& operator=(const CCodeManage&) = delete;

    // Chooses the code paths from the drive's extended flash record and the
    // settings and loads every code. singleCe: a drive with one CE per
    // channel on two channels; is28 and newOrder choose sibling code folders.
    e_Bool Init(const _STR_EXTEND_FLASH_INFO* exFlashInfo, CBasicCMD* pBasicCmd, int singleCe, int is28 = 0,
                int newOrder = 0);
    // The same for the code set of the firmware version named in
    // \FWupdateTool\Param.ini.
    e_Bool InitByFwVersion(const _STR_EXTEND_FLASH_INFO* exFlashInfo, CBasicCMD* pBasicCmd, int singleCe, int is28);

    e_Bool GetCodeDataInfo(CODE_TYPE type, CODE_DATA_INFO& info);
    // Replaces the caller's segment map by a copy of the type's map (pointers
    // into the manager's buffers); the caller's extra block is left alone.
    e_Bool GetCodeDataInfo(CODE_TYPE type, ZelTableManager::CODE_MAP& map);
    // RAM address of the UDP-flagged segment of type 4, 5 or 23's code.
    e_Bool GetCodeRamAddr(CODE_TYPE type, DWORD& address);

    // ---- switching the drive between codes ----
    e_Bool SwitchCode(CODE_TYPE type);
    // True when the drive's identify block shows the code's name.
    e_Bool IsFWProType(const std::string& name);
    e_Bool SwitchToBoot();
    e_Bool SwitchToCode();
    e_Bool SwitchToCodeEx();
    e_Bool SwitchToWriteBootAlgTableScan();
    e_Bool SwitchToScan();
    e_Bool DownloadToRam(DWORD address, BYTE* data, DWORD length);
    e_Bool JumpToRam(BYTE* image, DWORD length);
    void SaveSwitchFailData(const std::string& step, const BYTE* data, DWORD length);

    // The code check of a file against \public\Conf\CodeCheck.dat as the
    // last Init read it.
    e_Bool CheckCodeFile(const std::string& path) const;
    // The same for a file whose bytes are already in memory.
    e_Bool CheckCodeBytes(const std::string& path, const BYTE* data, DWORD length);

    WORD GetFirstErrorCode() const;
    std::string GetPartNameOfFirstErr() const;
    // level 0 trace, 1 error; appended only to a log file that already exists.
    void WriteLog(int level, const std::string& text) const;

    // The chosen paths, for callers that report them.
    const std::string& ScanCodePath() const { return m_scanCodePath; }
    const std::string& WriteTabCodePath() const { return m_writeTabCodePath; }
    const std::string& MpCfgPath() const { return m_mpCfgPath; }
    const std::string& MpCodePath() const { return m_mpCodePath; }
    const std::string& BtCodePath() const { return m_btCodePath; }
    const std::string& FlyCodePath() const { return m_flyCodePath; }
    const std::string& FwVerRoot() const { return m_fwVerRoot; }
    const std::map<unsigned, std::string>& VmcFileList() const { return m_vmcFileList; }
    // The loaded VMC tables by the low byte of their offset number.
    struct CodeSlot {
        BYTE* pData = nullptr;
        DWORD dwLen = 0;
    };
    const std::map<BYTE, CodeSlot>& VmcData() const { return m_vmcData; }

  private:
    using SegList = codemanage::CodeCfgSegs;
    enum class Layout { Init, Version };
    struct CfgStep;
    // Where a loaded code's bytes wait until the code is first handed out:
    // the file's bytes as Init read them, from offset on.
    struct Pending {
        std::shared_ptr<const codemanage::CodeFile> file;
        DWORD offset = 0;
    };

    e_Bool Begin(const _STR_EXTEND_FLASH_INFO* exFlashInfo, CBasicCMD* pBasicCmd);
    e_Bool Finish(Layout layout);
    void LoadVmcTableList(const std::string& mpCodePath);
    e_Bool LoadFileData(Layout layout);
    e_Bool AnalyzeCodeCfg(const std::string& cfgFile, SegList& out);
    e_Bool ParseCodeCfg(const std::string& cfgFile, SegList& out) const;
    e_Bool CheckSegRamLayout(const SegList& segs) const;
    e_Bool LoadCodeSegments(const SegList& segs, const std::string& codeFolder, ZelTableManager::CODE_SEG_MAP& out,
                            std::vector<Pending>& pending);
    // Loads a whole-file code, to be copied when first handed out; checked
    // (when given) tells whether it passes the check list. A failed read
    // leaves slot and pending as they were.
    e_Bool LoadCodeFile(const std::string& path, CodeSlot& slot, Pending& pending, bool* checked = nullptr);
    // The check list's rule for a file's digest.
    bool DigestListed(const std::string& path, const std::string& digest) const;
    BYTE* NewBuffer(DWORD length, DWORD slack = 0, DWORD* pRoom = nullptr);
    // Copies the type's loaded segments (or whole-file code) into buffers of
    // the manager's own, once; null for a type without a map (slot).
    ZelTableManager::CODE_SEG_MAP* ReadyMapOf(CODE_TYPE type);
    CodeSlot* ReadySlotOf(CODE_TYPE type);
    // Records the command object's first error when it has one, else code.
    void RecordError(short code);
    // Opens the file when it is one under the tool root; logs a refusal.
    bool Usable(const std::string& path, codemanage::CodeFileRef& ref) const;
    int MapIndex(CODE_TYPE type) const;
    int SlotIndex(CODE_TYPE type) const;
    ZelTableManager::CODE_SEG_MAP* MapOf(CODE_TYPE type);
    const ZelTableManager::_CODE_DETAIL_INFO* FlaggedSegment(CODE_TYPE mapType, bool udp);
    e_Bool JumpSwitch(const std::string& expect, DWORD mode, DWORD waitMs, const char* dumpStep, bool checkFirst);
    e_Bool DownloadAndRun(CODE_TYPE slotType, DWORD address, const std::string& expect);

    std::string m_mpCfgPath;
    std::string m_mpCodePath;
    std::string m_flyCodePath;
    std::string m_btCfgPath;
    std::string m_btCodePath;
    std::string m_scanCodePath;
    std::string m_writeTabCodePath;
    std::string m_sataDevPath, m_sataIdyPath, m_sataDirPath;
    std::string m_spiFlyCodePath;
    std::string m_spiCfgFile;
    std::string m_rdtCfgFile;
    std::map<unsigned, std::string> m_vmcFileList;
    // Segment maps of types 2, 3, 12, 13, 0, 1, 22, 14, 24, in this order;
    // a segment not copied yet has no pData, and its bytes wait in the
    // map's pending list (one per segment, in the map's order).
    ZelTableManager::CODE_SEG_MAP m_codeMaps[9];
    std::vector<Pending> m_mapPending[9];
    // Whole-file codes of types 7, 16, 8, 9, 10, 11, in this order; one not
    // copied yet has no pData and a pending file.
    CodeSlot m_codeSlots[6];
    Pending m_slotPending[6];
    // Whether the scan (7) and table-writing (16) codes passed the check list.
    bool m_scanChecked = false;
    bool m_writeTabChecked = false;
    std::map<BYTE, CodeSlot> m_vmcData;
    CBasicCMD* m_pBasicCmd = nullptr;
    std::vector<std::shared_ptr<BYTE>> m_codeBuffers;  // each with its own way of being freed
    int m_bCodeCheck;
    std::unique_ptr<CErrorCode> m_pErrCode;
    std::string m_logFile;
    // The log file, held open while it stays there (see platform/heldappend.h).
    std::unique_ptr<plat::HeldAppendFile> m_log;
    std::string m_checkDir;
    // The tool root resolved at the last Init: every code file is tested against it.
    std::string m_resolvedRoot;
    // The tool root held open at the last Init (null when it cannot be): code
    // files are opened beneath it.
    std::shared_ptr<const codemanage::CodeRoot> m_root;
    // Segment files read during the current load, by path: code sets share
    // folders (the boot-test steps all take their segments from one), and a
    // file once opened, checked and read serves the load's later steps.
    std::map<std::string, std::shared_ptr<const codemanage::CodeFile>> m_segmentFiles;
    std::vector<BYTE> m_lastResp;
    std::string m_fwVerRoot;
    // The check list, read at every Init.
    CCodeCheckList m_checkList;
};
