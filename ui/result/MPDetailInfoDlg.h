// The per-drive window that explains the outcome of a port's last production
// run: it keeps what the run reported step by step and, when the final error
// code arrives, turns it into a status line, an information text (per-CH/CE
// tables or a block summary) and numbered suggestions, and writes them to the
// port's k1/k2/k3 log. It never talks to a drive; it only formats what it was
// given, on the user-interface thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/SettingRecords.h"
#include "drivemodel/DiskParam.h"
#include "ui/core/Dialog.h"

// One entry of a bad-block list as the scan reports it.
#pragma pack(push, 1)
struct MpBadBlkEntry {
    BYTE byCh;
    BYTE byCe;
    BYTE abyOther[2];
    WORD wBlk;
};
#pragma pack(pop)
static_assert(sizeof(MpBadBlkEntry) == 6);

// What the tables need of the drive's flash configuration.
struct CMpFlashFacts {
    std::string flashSelect;     // FLASH_SELECT as configured
    std::string defaultFlashId;  // of the selected part; "FF,FF,FF,FF,FF,FF" when none
    int planes = 0;
    int lunsPerCe = 1;
    DWORD blocksPerCe = 0;
    DWORD excludedBlocks = 0;                        // LUN gaps of the whole drive
    std::array<std::pair<DWORD, DWORD>, 4> gaps{};  // [start, end); 0 in either bound: none
};

// The flash facts for a drive record from the configured flash selection and
// the drive's flash ID.
CMpFlashFacts LoadMpFlashFacts(const _STR_DISK_PARAM& disk);

// The status line and the suggestion of an error code as the window shows
// them, from the text of an error description table.
struct CMpErrorTexts {
    bool found = false;
    std::string status;   // "(code):explanation\r\n\r\n", "" when not found
    std::string suggest;  // "\r\nSuggest:\r\n" and one numbered item a line, or ""
};
CMpErrorTexts MpErrorTexts(const std::string& tableText, std::uint32_t code);

// "%d:%d:%d" of a run time; the hours wrap at 256 as the result record
// keeps them in one byte.
std::string MpRunTimeText(DWORD seconds);

// The settings the window applies to a run's notices. Whoever feeds the
// window reads them once per run: the notices come on the user-interface
// thread, which must not go to the settings files for each of them.
struct CMpDetailSettings {
    _STR_CH_CE_MAP chCeMap{};
    bool pretest = false;  // the FAE set's PRETEST: the table step's minimum blocks count
    static CMpDetailSettings Read();
};

class CMPDetailInfoDlg : public ui::CDialog {
public:
    static constexpr UINT IDD = 164;
    static constexpr int IDC_STATUS = 1311;
    static constexpr int IDC_INFO = 1310;
    static constexpr std::size_t RDT_RESULT_HEAD = 220;
    static constexpr std::size_t RDT_RESULT_BODY = 3160;

    CMPDetailInfoDlg();

    // Without settings given, each reads them from the settings.
    void SetDiskParam(const _STR_DISK_PARAM& disk);
    void SetDiskParam(const _STR_DISK_PARAM& disk, const CMpDetailSettings& settings);
    // Null pointers leave their member as it is; the scan head is always
    // given. newCount/allCount are the entries behind the two lists.
    void SetMpResultData(const BYTE* scanHead, const MpBadBlkEntry* newList, std::size_t newCount,
                         const MpBadBlkEntry* allList, std::size_t allCount, const BYTE* shallowErase,
                         const BYTE* adj, const BYTE* scan2848, const BYTE* rdtScan, const BYTE* ceShort,
                         const BYTE* cacheRb, const BYTE* rdtResultRecord);
    void SetMpStatus(BYTE zoneCh, BYTE zoneCe, BYTE third, int v0, int v1, int disabledGood, int v3,
                     int pretestMinBlks, const std::string& capacityText);
    void SetMpStatus(BYTE zoneCh, BYTE zoneCe, BYTE third, int v0, int v1, int disabledGood, int v3,
                     int pretestMinBlks, const std::string& capacityText, const CMpDetailSettings& settings);
    void SetFlashIdInfo(BYTE ch, BYTE ce, BYTE third, const BYTE* resolveOpenBlk16, const BYTE* counters128);
    void SetBootFailLoc(WORD loc) { m_bootFailLoc = loc; }
    // Builds the texts of the run's final code and writes the port's log.
    void SetErrorCode(WORD code);
    // A run the operator stopped: its status says so, beside the code of the
    // step the stop caught it in (0: none); the step's failure texts and
    // suggestions are not the drive's and are not given.
    void SetStoppedRun(WORD code);
    void ResetMpInfo();
    // Rebuilds the status line of m_errCode; an open window shows it.
    void LoadErrCodeDescribe();

    // The status line of the run's code (empty for a pass, which the error
    // table has no line for) and what the status box shows: that line, or
    // the pass with its capacity once a run passed.
    std::string StatusText() const { return m_strStatus; }
    std::string StatusBoxText() const;
    std::string InfoText() const { return m_strDetail + m_strSuggest; }
    std::string Caption() const;
    // The RDT result summary of the kept result body.
    std::string FormatRdtResultDetail() const;
    // The log file of the current stage; "" when logging is off.
    std::string MpDetailLogPath() const;

    BYTE m_portNo = 0;
    DWORD m_errCode = 0;
    std::string m_strStatus, m_strDetail, m_strSuggest;
    std::string m_strPassStatus;  // "PASS" and the capacity of a run that passed; "" otherwise
    bool m_bStopped = false;      // the run was stopped by the operator
    _STR_DISK_PARAM m_diskParam{};
    std::array<BYTE, 32> m_scanHead{};
    std::vector<MpBadBlkEntry> m_newBadBlks, m_allBadBlks;
    std::array<BYTE, 512> m_shallowErase{};
    int m_shallowState = 4;
    std::array<WORD, 64> m_adjValues{};
    std::array<BYTE, 16> m_scan2848{};
    std::array<BYTE, 16> m_rdtScan{};
    std::array<DWORD, 16> m_cacheRb{};
    std::array<BYTE, 16> m_ceShort{};
    std::array<BYTE, RDT_RESULT_BODY> m_rdtResult{};
    int m_pretestMinBlks = 0;
    BYTE m_tabZoneCh = 0xFF, m_tabZoneCe = 0xFF, m_thirdStatus = 0xFF;
    int m_tableInt0 = 0, m_tableInt1 = 0, m_disabledGoodBlks = 0, m_tableInt3 = 0;
    std::string m_capacityText;
    std::array<BYTE, 3> m_wrTabFailLoc{};
    std::array<BYTE, 16> m_resolveOpenBlk{};
    std::array<BYTE, 128> m_counters{};
    WORD m_bootFailLoc = 0xFFFF;

    // Where the flash facts come from; replaceable for a drive without
    // configuration files.
    std::function<CMpFlashFacts(const _STR_DISK_PARAM&)> m_flashFacts = LoadMpFlashFacts;

protected:
    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void JudgeShallowEraseState();
    void LoadErrCodeSuggestion();
    void BuildResultTables();
    void BuildPassSummary();
    void BuildBadBlkSummary();
    void SaveMpDetailLog();
    void ShowTexts();
    // The two edits follow the window's size.
    void FitEdits(int width, int height);

    bool CePresent(int ch, int ce) const;
    std::string Grid(const std::function<std::string(int ch, int ce)>& cell, const char* absent) const;
    std::string ShallowEraseGrid(const CMpFlashFacts& f) const;
    std::string AdjGrids(const CMpFlashFacts& f) const;
    std::string Scan2848Grid() const;
    std::string FlashIdTable(const CMpFlashFacts& f) const;
    std::string BlockCountLines(const CMpFlashFacts& f, bool failing) const;
    std::string BlockTables(const std::vector<MpBadBlkEntry>& list, const CMpFlashFacts& f, bool gapTest) const;
    bool ErrorTable(std::string& text) const;
};
