// The configuration manager: the one object through which a deliverable reads
// the station's settings files.
//
// Each deliverable that links the common library has its own instance (the
// library is built with hidden visibility). It opens every settings file once,
// when it is created, and keeps one INI object per file; every accessor reads
// its key from the file at the moment it is called, so a value written by the
// operator program or another process shows at the next call. Nothing is
// written back as a default.
//
// Threads: plain accessors take no lock. Switching the parameter file
// (SetCfgPath) replaces two INI objects while other threads may be reading
// through them; readers therefore hold a shared reference to the object they
// read through, so a replaced object lives until its last reader is done.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/INI/IniFile.h"
#include "common/SettingRecords.h"
#include "platform/processwide.h"
#include "platform/threadsafety.h"
#include "platform/wintypes.h"

// The pseudo-random source of the random serial kind: seeded with the station
// clock's current second before each draw of a serial, then asked for one
// value per digit. Tests put in their own (CSettingConf::SetSerialRandom).
class ISerialRandom {
public:
    virtual ~ISerialRandom() = default;
    virtual void Seed(DWORD seconds) = 0;
    virtual DWORD Next() = 0;
};

// The bridge chip's serial advanced by step: SN split into its prefix (the
// leading characters that are not the digits 1 to 9) and the number after
// it; a number of up to nine characters is advanced as a whole, a longer one
// in its last nine digits, written back nine digits wide, with a carry going
// into the digits before them. False for a prefix of 64 characters or more.
bool AdvanceSerialText(const std::string& sn, unsigned step, std::string& out);
// A port's bridge serial: SN split as above with the port index added; a
// number of ten or more characters keeps the characters before its last nine
// as they are and gets those nine plus the port written at least nine digits
// wide, with nothing carried into the rest ("SN1999999999" and 4 give
// "SN11000000003"). False for a prefix of 64 characters or more.
bool PortSerialText(const std::string& sn, unsigned port, std::string& out);

// Whether a sequential range can count: the mask's '#' stand together and
// the begin serial's digit field (begin and mask padded to len as the set
// pads them) holds only digits. Otherwise every start would form the same
// serials again. False with the reason in why.
bool SerialRangeCounts(std::string begin, std::string mask, std::size_t len, std::string& why);

// The sequential serials reserved for each port's next run. The operator
// program reserves them and the framework's runs take them, each deliverable
// with its own copy of CSettingConf (and of its lock): the store is one for
// the whole process, under its own lock.
struct CReservedSerials {
    plat::Mutex mutex;
    std::map<BYTE, std::string> byPort GUARDED_BY(mutex);  // reserved, the run not yet begun
    std::map<BYTE, std::string> taken GUARDED_BY(mutex);   // taken by the port's run under way or last
    // The same for the bridge chips' serials ([NORMAL_CFG] SN of JMCfg.ini).
    std::map<BYTE, std::string> bridgeByPort GUARDED_BY(mutex);
    std::map<BYTE, std::string> bridgeTaken GUARDED_BY(mutex);
};
PLAT_PROCESS_WIDE CReservedSerials& ReservedSerials();

class CSettingConf {
public:
    using IniPtr = std::shared_ptr<PublicW32::IIniFile>;

    // The process-wide instance, created and loaded on the first call.
    static CSettingConf* GetInstance();
    // Destroys the instance; the next GetInstance loads the files again. Runs
    // when the module is unloaded; tests call it to start over on a fresh tool
    // root. No other thread may be using the instance meanwhile.
    static void ReleaseInstance();

    // The settings lock of this deliverable (re-entrant). It guards creating
    // the instance, switching the parameter file, the serial-number generators
    // with the per-port serial map, and the drop-file takeovers.
    static std::recursive_mutex& SettingsLock();

    // [TYPE] TOOL_TYPE of \UI_3\MainCfg.ini, opened anew on each call; 0 when absent.
    static int GetToolType();
    // Text copy of the private configuration that the current tool type selects.
    static std::string GetPrivateCfgPath();
    // The file name (in \ssd\conf\Setting\) of the private configuration
    // for the tool types without a name of their own (all but 1, 3, 4, 5).
    using PrivateCfgNameRule = std::string (*)();
    // Replaces that name's rule in this deliverable; nullptr goes back to
    // PrivateCfg.dat. The debug build of the mirror-data library sets its
    // own when it is loaded.
    static void SetPrivateCfgNameRule(PrivateCfgNameRule rule);
    // The temporary tool folder followed by \bin.
    static std::string GetTempBinDir();
    // 1 and the text copy's path in *out when a file exists at path; 0 and
    // *out unchanged otherwise.
    static int MapDatToTempTxt(std::string path, std::string* out);

    ~CSettingConf();
    CSettingConf(const CSettingConf&) = delete;
    CSettingConf& operator=(const CSettingConf&) = delete;

    // ---- the manager itself ----
    std::string GetMainVer() const;
    std::string GetSubVer() const;
    int GetLaguageType() const;
    // [CFG] CFG_PATH of UI.conf as it reads now, made absolute.
    std::string GetCfgPath() const;
    // The parameter file actually open.
    std::string GetCfgFilePath() const;
    std::string GetPrivateCfgFilePath() const;
    // Makes path the active parameter file and stores it in UI.conf (relative
    // when it lies in the tool folder); reopens the private configuration too.
    void SetCfgPath(const std::string& path);

    // A run's own parameter file. While one lives on a thread, every read and
    // write of the parameter file that thread makes through the manager goes
    // to the file at path instead of the station's (the private
    // configuration and the other files stay the station's); other threads
    // still see the station's file. A run that keeps the settings of a
    // drive's first production reads them so while other ports run with the
    // station's. Scopes nest: the one before comes back when this one ends.
    // A thread the run starts on its behalf opens its own scope on the same
    // path.
    class RunParamFile {
    public:
        explicit RunParamFile(const std::string& path);
        ~RunParamFile();
        RunParamFile(const RunParamFile&) = delete;
        RunParamFile& operator=(const RunParamFile&) = delete;

    private:
        IniPtr m_previous;
    };

    // Many settings of the parameter file written as one change of it. While
    // an edit lives, this thread's reads and writes of the parameter file go
    // to a private copy of it (a RunParamFile); Commit then writes into the
    // file, in one replacement, the keys whose values the writes changed:
    // none when nothing changed, so the file keeps its bytes and its place.
    // A key the file lacks is not added with the value its absence reads as
    // (empty, 0, False). Keys the writes left alone keep what the file holds
    // at Commit, so a serial moved on by a run meanwhile is kept. Without a
    // private folder for the copy the writes go straight to the file.
    class ParamFileEdit {
    public:
        ParamFileEdit();
        ~ParamFileEdit();
        ParamFileEdit(const ParamFileEdit&) = delete;
        ParamFileEdit& operator=(const ParamFileEdit&) = delete;
        // False when the file refused the write.
        bool Commit();

    private:
        std::string m_target;
        std::string m_before;   // the copy as it was made
        std::string m_scratch;  // the copy the writes go to
        std::unique_ptr<RunParamFile> m_scope;
    };

    // The settings side of the start of a run of port: under the settings lock
    // the port forgets the serials it was handed in its last run and takes the
    // ones reserved for it (ReservePortSerials, ReservePortBridgeSerials), if
    // any; then switches to the parameter file
    // that UI.conf names when it differs from the one open (both non-empty),
    // so that a parameter set chosen since the last run is used. Files opened
    // under another tool root than the process's now are opened again first.
    void PrepareRun(BYTE port);
    // The same for a run outside the thread manager, which has no port of its
    // own: every port forgets the serial of its last run; reservations stay.
    void PrepareRun();

    // ---- private configuration ----
    // MP kind (0, 6, 4, 7, 13, 14, 15; 255 when the stored value is out of range).
    BYTE GetMpType() const;
    bool SetMpType(BYTE mpKind);
    BYTE GetCsBtCoreType() const;
    // [BOOT_CFG] CS_BT_BOOT_TAB_NUM of the private configuration: boot-table copies.
    BYTE GetCsBtBootTabNum() const;
    bool GetEnableLoadweartab() const;
    bool GetIsWriteSataLog() const;
    bool GetIsVirtualPlaenBindBlk() const;
    bool GetIsInheritLgWrCnt() const;
    bool GetIsEraseAllBlk() const;
    bool GetIsTableShareWithCache() const;
    bool GetEnableDwa() const;
    bool GetIsBuildCsBs() const;
    int GetLogOutputMode() const;
    BYTE GetDebugMode() const;
    int GetAlgType() const;
    bool GetEnableSlcAlgDebug() const;
    bool GetIsVmcTable() const;
    BYTE GetTabzoneUserDataLen() const;
    BYTE GetDatazoneUserDataLen() const;
    int GetAdvancePointMaxBlkNo() const;
    int GetAdvancePointMaxPageNo() const;
    // Fills up to 64 bytes of pBuf from the hexadecimal text of
    // OPEN_BLK_USER_DATA; false (buffer untouched) for a text of 130
    // characters or more.
    bool GetOpenBlkUserData(BYTE* pBuf) const;
    bool GetEnableRandomBadblk() const;
    bool GetCreateBadblk() const;
    int GetSelectCh() const;
    int GetSelectCe() const;
    int GetSelectLun() const;
    WORD GetRandomBadblkNum() const;
    int GetMcuType() const;
    bool GetIsOutputDmp() const;
    bool GetIsWriteFlashLog() const;

    // ---- parameter file ----
    // True when [PERMISSION] VERIFY_STR, upper-cased, equals the station's
    // access code (a setting of the private configuration).
    bool IsVerifyStrMatch() const;
    double GetMaxSataSpeed() const;
    bool GetIsSupportTrim() const;
    bool GetIsSupportSecurity() const;
    bool GetDisableSsc() const;
    bool GetEnableHipm() const;
    bool GetEnableDipm() const;
    bool GetIsSupportDevslp() const;
    bool GetSaveMpdetailLog() const;

    // ---- other files ----
    bool GetMoveLogTo() const;
    // [OPTION] SPECIAL_PARAM of the user settings: program-failed blocks an
    // RDT result may have and still pass (default 0).
    int GetSpecialParam() const;
    bool GetIsUsbCfgDel() const;
    bool GetIsShowBinCfgDlg() const;
    bool GetIsSpecialRdtVer() const;
    int GetVdtLevel() const;
    // Folders named through \public\Conf\PublicConf.ini and the packed file it names.
    std::string GetPindrelPath() const;
    std::string GetFlashUdpPath() const;

    // ---- parameter file: production switches ----
    bool GetEnFormat() const;
    bool GetIsPretest() const;
    bool GetIsRecurrence() const;
    void SetIsRecurrence(BOOL value);
    // The scan kind (1, 2, 4, 5 or 7); the file keeps a stored number for it.
    BYTE GetScanType() const;
    void SetScanType(BYTE scanKind);
    bool GetIsNeedLogFile() const;
    void SetIsNeedLogFile(BOOL value);
    bool GetIsCheckRdtResult() const;
    bool GetIsDownloadIsp() const;
    bool GetIsRdtTest() const;
    bool GetIsLlf() const;
    bool GetIsRdtVerMatch() const;
    bool GetIsSpiRdt() const;
    bool GetIsDownloadSpi() const;
    std::string GetFlashSelect() const;
    bool GetIsUseCurRdtThreshold() const;
    // [BOOT_CFG] CS_BT_FAST_BOOT as the file has it.
    std::string GetCsBtFastBoot() const;
    // Of the private configuration.
    bool GetIsUseGaussianDistribution() const;
    _STR_OTHER_CID GetOtherCid() const;
    void GetChCeMap(_STR_CH_CE_MAP* out) const;
    void GetTranAdj(_STR_TRAN_ADJ* out) const;
    _STR_CAPACITY_INFO GetCapacity() const;
    // Sectors of 512 bytes of the configured capacity (IDEMA rule): the manual
    // size for CAP_TYPE 2, the level capacity of MAX_BIN_LEVEL for CAP_TYPE 0
    // with BIN levels open, else the selected size. 0, with a log line and
    // ERROR_INVALID_PARAMETER, when BIN levels are open and MAX_BIN_LEVEL
    // names no level (1 to 16).
    ULONGLONG GetDiskCapSectors64() const;
    // The same count where 32 bits must carry it: 0, with a log line and
    // ERROR_INVALID_PARAMETER, for a capacity above 2198 GB rather than a
    // wrapped count. The rule never gives 0 otherwise.
    DWORD GetDiskCapSectors() const;
    // 1 when IS_RDT_TEST and IS_LLF are on and the field-engineer setting
    // K1_SUPPORT_SELECT_PLAN is 0; else 0.
    int IsRdtTestAndLlf() const;

    // ---- field-engineer, update-tool and BIN-level records ----
    _STR_FAE_SET GetFaeSet() const;
    // Under the settings lock: takes over the update tool's dropped
    // VIUpdateToolConfig.ini (see TakeOverDropFile) as \UpDateCfg\Setting.ini,
    // then reads the update-tool settings.
    _STR_UPDATE_TOOL_CFG GetUpdateToolConfig();
    // Zeroes rec, fills it from [BIN_LEVLE_UI] of the parameter file, returns it.
    _STR_BIN_LEVEL_UI& GetBinLevelUi(_STR_BIN_LEVEL_UI& rec) const;

    // ---- RDT parameters and BIN thresholds ----
    // Assigns every keyed field of [RDT]; the fields no key fills keep the
    // caller's values. Returns out.
    _STR_RDT_PARAM* GetRdtParam(_STR_RDT_PARAM* out) const;
    // Zeroes *out and fills it from [BIN] of the BIN threshold file; a
    // capacity-level text is cut to 127 characters.
    void GetBinThresh(_STR_BIN_THRESH* out) const;

    // ---- serial numbers ----
    // The [SERIAL_NO] record with begin, end and mask brought to SN_LEN
    // characters; texts longer than their field are cut to it.
    _STR_SERIAL_NO_INFO GetSerialNoInfo() const;
    void SetSerialNoInfo(const _STR_SERIAL_NO_INFO* rec);
    // BAR_CODE_PORT<port> for ports 0 to 32; empty for a higher port.
    std::string GetBarCodePort(BYTE port) const;
    bool GetSameSnIsEnableMp() const;
    void ClearSameSnIsEnableMp();
    void SetSameSnIsEnableMp(BOOL value);
    // The serial of a port from [SERIAL_NO] of the parameter file: fixed (kind
    // 1), sequential (2), the port's bar code (3) or random digits that no
    // other port of this run holds (any other kind). Under the settings lock.
    // 1 with the serial in *out; 0 when the sequential counter lies outside
    // its range or does not fit its mask field (then *out may be left as it
    // was), or when no unique random serial was found within 16 seconds.
    // A sequential or random serial, once handed out, stays the port's until
    // its next run (PrepareRun): a run sees one serial however often it asks.
    // So does a bar code, which is spent: its key in the set is emptied
    // before it is handed out (0 when that fails).
    int GetNextSerialNo(std::string* out, BYTE port);
    // The serial of the port's current or last run, without handing one out:
    // the one reserved for a run not yet begun, else the one its run was
    // handed; a fixed serial or the port's bar code as they stand. False when
    // the port has none yet (a sequential one never reserved, a random one
    // never asked for).
    bool GetRunSerialNo(BYTE port, std::string* out);
    // Fixes now, under the settings lock, the sequential serial (BEGIN_SERIAL
    // + port) of every port about to start, so that a later move of
    // BEGIN_SERIAL (another port's restart) cannot change or repeat it; each
    // port's next run takes its own. Other serial kinds reserve nothing. False,
    // nothing reserved, when a port's serial cannot be formed.
    bool ReservePortSerials(const std::vector<BYTE>& ports);
    // Drops the reservations of the ports, their drives' and their bridges'
    // serials (a start refused after ReservePortSerials): their next runs
    // take none.
    void ForgetReservedSerials(const std::vector<BYTE>& ports);
    // The same from [SN_INFO] of the update-tool settings, where kind 3 is
    // random; except that a sequential serial is the next number from
    // START_SN for whichever port asks, and START_SN is moved past it in the
    // file before it is returned (0 when it cannot be).
    int GetNextUpdateSn(BYTE port, std::string* out);
    // Replaces the pseudo-random source of the random serial kind; nullptr
    // restores the built-in one. Returns the source set before.
    static ISerialRandom* SetSerialRandom(ISerialRandom* random);

    // ---- QC common configuration ----
    // Empties the ten text fields; the others stay as they were.
    static void InitQcCommonConfig(_STR_QC_COMMON_CFG* rec);
    // Under the settings lock: takes over a dropped CommonConfig.ini (see
    // TakeOverDropFile) as the station's QC configuration, then fills *out.
    void GetQcCommonConfig(_STR_QC_COMMON_CFG* out);
    // Under the settings lock: the capacity the QC test expects, as its
    // DISK_CAPACITY text. False when the write failed.
    bool SetQcDiskCapacity(const std::string& text);

    // ---- protocol and driver parameters ----
    _STR_PROTOCOL_PARAM& GetProtocol(_STR_PROTOCOL_PARAM& rec) const;
    // Clears rec, fills it from [DRIVER_PARAM] of the private configuration
    // and the parameter file, returns it.
    _STR_DRIVER_PARAM& GetDriverParam(_STR_DRIVER_PARAM& rec) const;
    // Writes the record back: PHY_XCFG_STATUS as decimal, the rest as "0x%x".
    void SetDriverParam(_STR_DRIVER_PARAM rec);

    // ---- the operator program's single-key settings ----
    // Each reads or writes its one key at the call; a missing key reads as 0,
    // false or "". Setters give false when the file refused the write (a
    // flag is written "True" only for exactly 1). Path setters refuse a text
    // with control characters or longer than 259 characters.
    // UI.conf
    bool SetLaguageType(int value);
    int GetLocateType() const;
    bool SetLocateType(unsigned value);
    int GetPortNum() const;
    bool SetPortNum(unsigned value);
    int GetProcessFontColor() const;
    bool SetIsOpenAutoMp(BOOL value);
    bool GetIsFaeCfgDel() const;
    bool GetIsShowLlfCfgDel() const;
    bool GetIsShowCapPerBackgroundColor() const;
    bool GetIsShowRdtExtDel() const;
    bool GetIsShowAutoMpDel() const;
    bool GetIsExternalCfgPath() const;
    bool SetIsExternalCfgPath(BOOL value);
    // MainCfg.ini: the operator program always runs as tool kind 0.
    static bool SetToolType();
    // private configuration
    std::string GetAppTime() const;
    bool GetIsShowFramCfg() const;
    bool GetIsConsoleLog() const;
    bool GetIsReportToOtherTool() const;
    bool SetLogPath(const std::string& path);
    // Upper-cased.
    std::string GetSingleSupportFlashId() const;
    bool SetIsVirtualPlaenBindBlk(BOOL value);
    bool SetIsInheritLgWrCnt(BOOL value);
    bool SetIsEraseAllBlk(BOOL value);
    bool SetIsTableShareWithCache(BOOL value);
    bool SetCsBtCoreType(BYTE value);
    bool SetCsBtBootTabNum(BYTE value);
    bool GetCsBtCh3Flag() const;
    bool SetCsBtCh3Flag(BOOL value);
    // Hexadecimal, with or without 0x.
    int GetIndexAddr() const;
    bool SetMcuType(int value);
    // The controller model of MCU types 3 to 5; empty for any other.
    std::string GetMcuTypeName() const;
    // FASet.ini. The field-engineer password is kept as a salted slow hash
    // (the system's crypt form); GetPassWord gives that stored form, so a
    // caller compares through CheckPassWord only.
    std::string GetPassWord() const;
    bool SetPassWord(const std::string& password);
    // True when password is the stored one; takes constant time over the
    // hash. A value stored in the clear by an older station is accepted once
    // and replaced by its hash.
    bool CheckPassWord(const std::string& password);
    // Writes 1 for any non-zero value, else 0.
    bool SetWarning(int value);
    // parameter file
    bool SetFlashSelect(const std::string& value);
    // The key holds the negation of this value, both ways.
    int GetIsAutoSelect() const;
    bool SetIsAutoSelect(BOOL value);
    bool GetIsParameterSave() const;
    bool SetIsParameterSave(BOOL value);
    std::string GetTestDescribe() const;
    bool SetTestDescribe(const std::string& value);
    bool SetIsPretest(BOOL value);
    bool SetIsCheckRdtResult(BOOL value);
    bool SetIsDownloadIsp(BOOL value);
    bool SetIsRdtTest(BOOL value);
    bool SetIsLlf(BOOL value);
    bool SetIsRdtVerMatch(BOOL value);
    bool SetIsSpiRdt(BOOL value);
    bool SetIsDownloadSpi(BOOL value);
    BYTE GetPlaneNum() const;
    bool SetPlaneNum(BYTE value);
    // Stored index 1, 2, 3 for 1/16, 1/8, 1/4; anything else is 1/32.
    double GetSpareRatio() const;
    bool SetSpareRatio(double ratio);
    int GetDiskType() const;
    bool SetDiskType(int value);
    BYTE GetProducTime() const;
    bool SetProducTime(BYTE value);
    int GetFormFactor() const;
    bool SetFormFactor(int value);
    bool SetMaxSataSpeed(double value);
    bool SetIsSupportTrim(BOOL value);
    bool SetIsSupportSecurity(BOOL value);
    bool SetDisableSsc(BOOL value);
    bool SetEnableHipm(BOOL value);
    bool SetEnableDipm(BOOL value);
    bool SetIsSupportDevslp(BOOL value);
    bool SetIsUseCurRdtThreshold(BOOL value);
    std::string GetMoveLogPath() const;
    bool SetMoveLogPath(const std::string& path);
    std::string GetSaveMpdetailLogPath() const;
    bool SetSaveMpdetailLogPath(const std::string& path);
    bool SetSaveMpdetailLog(BOOL value);

    // ---- whole-section writers and the operator program's own readers ----
    // A writer writes its keys one by one in record order; keys it does not
    // name stay as the file has them. False when a write was refused (the
    // keys before it are written).
    bool SetOtherCid(const _STR_OTHER_CID& rec);
    // Leaves the register keys and the plane/interleave switches alone.
    bool SetRdtParam(const _STR_RDT_PARAM& rec);
    bool SetBinLevelUi(const _STR_BIN_LEVEL_UI& rec);
    bool SetCapacity(const _STR_CAPACITY_INFO& rec);
    // A channel or CE byte of 0 (in use) writes "True".
    bool SetChCeMap(const _STR_CH_CE_MAP& rec);
    bool SetTranAdj(const _STR_TRAN_ADJ& rec);
    _STR_PROGRAM_MODE GetProgramMode() const;
    bool SetProgramMode(const _STR_PROGRAM_MODE& rec);
    // Index i of the file reads as 51 + 17 * i, an index above 12 as 51.
    _STR_FLASH_IO_DRIVING GetFlashIoDriving() const;
    bool SetFlashIoDriving(const _STR_FLASH_IO_DRIVING& rec);
    _STR_SUPPORT_DM GetSupportDm() const;
    bool SetSupportDm(const _STR_SUPPORT_DM& rec);
    void GetMaxSataSpeedN(double speeds[MAX_SATA_SPEED_COUNT]) const;
    // A speed of 0.0 leaves its key as it is.
    bool SetMaxSataSpeedN(const double speeds[MAX_SATA_SPEED_COUNT]);
    bool SetProtocol(const _STR_PROTOCOL_PARAM& rec);
    bool SetBinThresh(const _STR_BIN_THRESH& rec);
    // The scan circles, the fixed flash IDs (the old list removed first), the
    // [OTHER] switches and the two check flags; not the [ALG] thresholds.
    bool SetFaeSet(const _STR_FAE_SET& rec);
    bool SetAlgParam(const _STR_FAE_SET& rec);
    _STR_PRE_MODEL GetPreModel() const;
    bool SetPreModel(const _STR_PRE_MODEL& rec);
    // Store a folder in the text copy of the flash-model configuration that
    // PublicConf.ini names, relative to the tool folder when below it. False,
    // writing nothing, when that copy or PublicConf.ini is missing.
    bool SetPindrelPath(const std::string& path);
    bool SetFlashStructPath(const std::string& path);
    bool SetFlashUdpPath(const std::string& path);

    // ---- counters and identities that move with each batch ----
    // [NORMAL_CFG] of JMCfg.ini, or of the INI file at path when it is not empty.
    _STR_NORMAL_CFG GetNormalCfg(const std::string& path) const;
    bool SetNormalCfg(const _STR_NORMAL_CFG& rec);
    // The bridge serial of a port from [NORMAL_CFG]: SN as it stands, or with
    // IS_AUTO_INCREASE set, the one reserved for the port's run
    // (ReservePortBridgeSerials), else PortSerialText of SN and the port. SN
    // itself is not changed. False when the serial cannot be formed.
    bool GetNormalCfgPortSn(std::string& out, BYTE port) const;
    // At a start, with IS_AUTO_INCREASE set and SN not empty: fixes the bridge
    // serial of every port about to start (PortSerialText of SN and the port)
    // and moves SN past the highest of them in the file, in one step as
    // IncreaseNormalCfgSn's, so that a stopped or killed batch cannot give
    // them again. False, nothing reserved and SN unchanged, when a serial
    // cannot be formed or the file cannot be written; true otherwise, also
    // when nothing was to be done. ForgetReservedSerials drops them too.
    bool ReservePortBridgeSerials(const std::vector<BYTE>& ports);
    // Advances [NORMAL_CFG] SN by lastPort + 1 when IS_AUTO_INCREASE is set.
    // The read and the write are one step for every thread and process of
    // the station (settings lock and the file's read-modify-write lock).
    // False, SN unchanged, when the lock cannot be taken or SN's prefix is 64
    // characters or longer; true otherwise, also when nothing was to be done.
    bool IncreaseNormalCfgSn(BYTE lastPort);
    // Moves [SERIAL_NO] BEGIN_SERIAL on to the serial of position lastPort + 1,
    // never backwards unless IS_CONTINUE_MP is set; one step as above. False,
    // BEGIN_SERIAL unchanged, when no serial could be formed or the lock or
    // the write failed.
    bool SetBeginSerial(BYTE lastPort);
    // Tests: SetBeginSerial fails while set, as on a set that cannot be written.
    static void FailBeginSerialWritesForTest(bool fail);
    // BAR_CODE_PORT<i> = codes[i]; a code with a byte outside printable ASCII
    // or a leading '[' or ';' is left out (logged). False when one was left
    // out or a write failed.
    bool SetBarCodePort(std::vector<std::string> codes);

    // ---- the debug build's machine configuration (mirrordata/extras) ----
    // Defined only in the debug build of the mirror-data library. Each reads
    // or writes its one key at the call; a missing key reads as 0, false or
    // "". Setters take the value in the key's width and write it as a
    // decimal number, widened unsigned or signed as the width is.
    // [MACHINE_CFG] of the private configuration
    bool GetEnSerial() const;
    void SetEnSerial(BOOL value);
    bool GetEnSocket() const;
    void SetEnSocket(BOOL value);
    DWORD GetSerialPort() const;
    void SetSerialPort(DWORD value);
    DWORD GetSerialBaudrate() const;
    void SetSerialBaudrate(DWORD value);
    DWORD GetSocketIpaddr() const;
    void SetSocketIpaddr(DWORD value);
    DWORD GetSocketPort() const;
    void SetSocketPort(DWORD value);
    DWORD GetOnlineTime() const;
    void SetOnlineTime(DWORD value);
    DWORD GetOnlineTimeout() const;
    void SetOnlineTimeout(DWORD value);
    BYTE GetCmdProto() const;
    void SetCmdProto(BYTE value);
    // [BOOT_CFG]
    BYTE GetCsBtG3SegNum() const;
    void SetCsBtG3SegNum(BYTE value);
    BYTE GetCsBtG0SegNum() const;
    void SetCsBtG0SegNum(BYTE value);
    // [APP_CFG]
    WORD GetDmaLen() const;
    void SetDmaLen(WORD value);
    WORD GetAlgEcc() const;
    void SetAlgEcc(WORD value);
    void SetAlgType(int value);
    BYTE GetBootCePos() const;
    void SetBootCePos(BYTE value);
    BYTE GetBootChPos() const;
    void SetBootChPos(BYTE value);
    BYTE GetBootNum() const;
    void SetBootNum(BYTE value);
    BYTE GetAlgTableNum() const;
    void SetAlgTableNum(BYTE value);
    WORD GetHighFormatTableEcc() const;
    void SetHighFormatTableEcc(WORD value);
    WORD GetBootEcc() const;
    void SetBootEcc(WORD value);
    // The fraction 0.1 to 0.9 kept as a code 0 to 8 (code + 1 tenths); a
    // code outside reads as 0.1, a fraction above 0.9 is stored as code 0.
    double GetAlgCapPercent() const;
    void SetAlgCapPercent(double fraction);
    int GetBadColType() const;
    void SetBadColType(int value);
    int GetBadColScanType() const;
    void SetBadColScanType(int value);
    bool GetIsUseBadCol() const;
    void SetIsUseBadCol(BOOL value);
    // [APP], [DEBUG]
    void SetSubVer(const std::string& value);
    std::string GetLogPath() const;
    void SetLogOutputMode(int value);
    void SetDebugMode(BYTE value);
    WORD GetBlkNum() const;
    void SetBlkNum(WORD value);
    int GetH2Mode() const;
    void SetH2Mode(int value);
    void SetEnableSlcAlgDebug(BOOL value);
    void SetEnableLoadweartab(BOOL value);
    void SetEnableDwa(BOOL value);
    void SetIsWriteSataLog(BOOL value);
    void SetIsVmcTable(BOOL value);
    void SetTabzoneUserDataLen(BYTE value);
    void SetDatazoneUserDataLen(BYTE value);
    void SetAdvancePointMaxBlkNo(DWORD value);
    void SetAdvancePointMaxPageNo(DWORD value);
    void SetOpenBlkUserData(const std::string& value);
    void SetCreateBadblk(BOOL value);
    void SetSelectCh(DWORD value);
    void SetSelectCe(DWORD value);
    void SetSelectLun(DWORD value);
    void SetEnableRandomBadblk(BOOL value);
    void SetRandomBadblkNum(WORD value);
    // [RAM_ADDR], [OFFICIAL_ALG_ADDR]
    DWORD GetSuperIndexAddr() const;
    // The values of SCAN_RAM_ADDR_MIN_0 to _4 (MAX_ for the other), in index
    // order, without those that are 0 or 0xFFFFFFFF.
    std::vector<DWORD> GetScanRamAddrMin() const;
    std::vector<DWORD> GetScanRamAddrMax() const;
    DWORD GetMaxRowAddrVal() const;
    void SetMaxRowAddrVal(DWORD value);
    // [JM_UPDATE], under the settings lock
    void GetJmCfgPath(std::string& out) const;
    void SetJmCfgPath(const std::string& path);
    void GetFwPath(std::string& out) const;
    void SetFwPath(const std::string& path);
    // Of the parameter file and UI.conf.
    bool GetIsScanRam() const;
    bool GetIsOpenAutoMp() const;
    // Stores the flash-model path in \public\Conf\PublicConf.ini when that
    // file exists; nothing, and no file made, otherwise.
    void SetPublicCfgPath(const std::string& path);
    // Under the settings lock: writes the record where GetUpdateToolConfig
    // reads it, then leaves a copy of \UpDateCfg\Setting.ini for the update
    // tool where it drops its own (the user's folder, made private when
    // missing; replaced in one step). No copy when the user's folder is not
    // private to the user (logged).
    void SetUpdateToolConfig(const _STR_UPDATE_TOOL_CFG& rec);
    // Under the settings lock: empties the manager's string map.
    void ClearStringMap();

private:
    friend struct SettingConfTestPeer;  // tests look at the per-port serial map

    CSettingConf();
    // Opens every file under the current tool root; the handles change under
    // the handle lock, the files are read outside it.
    void LoadCfgFiles();
    std::string ToolRootOfFiles() const;

    // The two handles that SetCfgPath replaces, taken under a short lock.
    IniPtr CfgIni() const;
    IniPtr PrivateCfgIni() const;

    // Opens a file that may ship packed: its text copy when the .dat exists.
    static IniPtr OpenPacked(const std::string& iniPath);

    // Where another tool of this user drops fileName: the user's local
    // application-data folder + \Temp\; empty without a home folder.
    static std::string GetDropFilePath(const std::string& fileName);
    // Copies a dropped file onto toolPath (its folder created, the file
    // replaced in one step). Taken only when it is a regular file owned by
    // this user and writable by no one else; a refusal goes to the log. A
    // failed copy leaves toolPath as it was; the dropped file stays.
    static void TakeOverDropFile(const std::string& dropPath, const std::string& toolPath);

    // The file half of PrepareRun: reopens under a moved tool root, switches
    // to the parameter file UI.conf names.
    void OpenNamedFiles();

    // Where a serial generator finds its rules.
    struct SerialKeys {
        IniPtr ini;
        const char* section;
        const char* beginKey;
        const char* endKey;
        const char* maskKey;
        bool barCode;  // kind 3 is the port's bar code
    };
    // The port's bar code for its run (kind 3): taken from the set, whose key
    // is emptied first; the run keeps it. 0 when the key cannot be emptied.
    int SpendBarCode(BYTE port, std::string* out);
    int NextSerial(const SerialKeys& keys, std::string* out, BYTE port);
    int NextSequentialSerial(const SerialKeys& keys, std::string begin, std::string* out, BYTE port);
    int NextRandomSerial(const SerialKeys& keys, std::string* out, BYTE port);
    std::string GetPublicConfPath(const std::string& key) const;
    // The text copy of the flash-model configuration that PublicConf.ini
    // names; empty when PublicConf.ini or the copy is missing.
    std::string GetFlashModelCfgCopy() const;
    bool SetFlashModelPath(const char* key, const std::string& path);
    // A path an operator typed may be stored: no control character and at
    // most 259 characters; a refusal goes to the log, naming the key.
    static bool IsStorablePath(const std::string& path, const char* key);

    // Guards the two replaceable handles and the two paths for the moment a
    // reader copies them; never held while a file is read.
    mutable std::mutex m_handleMutex;

    std::string m_strCfgFilePath;
    IniPtr m_pCfgIni;
    std::string m_strPrivateCfgPath;
    IniPtr m_pPrivateCfgIni;
    IniPtr m_pUserCfgIni;
    IniPtr m_pUpdateCfgIni;
    IniPtr m_pQcCommonCfgIni;
    IniPtr m_pBinThreshIni;
    IniPtr m_pUiConfIni;
    IniPtr m_pJmCfgIni;
    // The tool root the files above were opened under.
    std::string m_strToolRoot;
    // Serial already handed to each port (sequential or random kind) in its
    // current run; the sequential serials reserved for each port's next run
    // are in ReservedSerials().
    std::map<BYTE, std::string> m_mapPortSn;
    IniPtr m_pFaeSetIni;
    // Texts keyed by name; only the debug build's ClearStringMap touches it.
    std::map<std::string, std::string> m_mapString;
};
