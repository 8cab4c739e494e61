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

#include "common/INI/IniFile.h"
#include "platform/wintypes.h"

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

    // The settings side of the start of a production run: empties the per-port
    // serial map under the settings lock, then switches to the parameter file
    // that UI.conf names when it differs from the one open (both non-empty),
    // so that a parameter set chosen since the last run is used.
    void PrepareRun();

    // ---- private configuration ----
    // MP kind (0, 6, 4, 7, 13, 14, 15; 255 when the stored value is out of range).
    BYTE GetMpType() const;
    bool SetMpType(BYTE mpKind);
    BYTE GetCsBtCoreType() const;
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
    bool GetIsUsbCfgDel() const;
    bool GetIsShowBinCfgDlg() const;
    bool GetIsSpecialRdtVer() const;
    int GetVdtLevel() const;
    // Folders named through \public\Conf\PublicConf.ini and the packed file it names.
    std::string GetPindrelPath() const;
    std::string GetFlashUdpPath() const;

private:
    friend struct SettingConfTestPeer;  // tests look at the per-port serial map

    CSettingConf();
    void LoadCfgFiles();

    // The two handles that SetCfgPath replaces, taken under a short lock.
    IniPtr CfgIni() const;
    IniPtr PrivateCfgIni() const;

    // Opens a file that may ship packed: its text copy when the .dat exists.
    static IniPtr OpenPacked(const std::string& iniPath);
    std::string GetPublicConfPath(const std::string& key) const;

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
    // Serial already handed to each port by a random serial kind in this run.
    std::map<BYTE, std::string> m_mapPortSn;
    IniPtr m_pFaeSetIni;
};
