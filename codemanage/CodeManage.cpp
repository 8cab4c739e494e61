/*
 * Works out from a flash record, the settings and Param.ini where the firmware code for a drive
 * lies, loads it and hands it out by code type. Init or InitByFwVersion has to run before the
 * queries: it builds the paths, and Finish then drives LoadFileData, which parses the
 * configuration INIs into segment lists and loads the files they name. Apart from the VMC tables,
 * loading keeps lengths and a share of the file bytes; a query copies them into zero-padded
 * buffers of the manager when a type is first asked for. Failures are logged and often recorded in
 * the error object as well.
 */
#include "codemanage/CodeManage.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "codemanage/CodePath.h"
#include "common/CodeCheck.h"
#include "common/FileOp/FileOp.h"
#include "common/FileOp/ZelFile.h"
#include "common/INI/IniFile.h"
#include "common/Md5.h"
#include "common/PublicFun.h"
#include "common/SettingConf.h"

using namespace ZelTableManager;

namespace {

constexpr const char* kPart = "CodeManage";
constexpr DWORD kBufferUnit = 2048;
// Zeroed bytes behind a code segment, beyond the rounding: room for a boot
// writer's last piece and checksum, rounded up to a DMA length, to read the
// segment in place.
constexpr DWORD kSegmentSlack = 32 * 1024;
constexpr std::size_t kMaxSections = 500;

// Adds in 64 bits so that a length near 4 GB does not wrap before the division: 2048 stays 2048,
// 2049 becomes 4096 and 0 stays 0. The result itself must still fit a DWORD, which the size limits
// in LoadCodeFile and LoadCodeSegments ensure.
DWORD RoundUp(DWORD n) {
    return static_cast<DWORD>((static_cast<ULONGLONG>(n) + kBufferUnit - 1) / kBufferUnit * kBufferUnit);
}

// The room a buffer of length bytes and slack takes (see NewBuffer).
DWORD RoomFor(DWORD length, DWORD slack) { return RoundUp(length) + slack; }

// Reads at most size bytes, so a fixed field filled to its last byte with no terminator is taken
// whole and not read past.
std::string Text(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

// Changes characters one for one and never the length, so a position found in the result is valid
// in the original string too; CodeRootCut depends on that.
std::string LowerWithBackslashes(std::string s) {
    for (char& c : s) {
        if (c == '/') c = '\\';
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// The position just past "\ssd\code\" in path, compared without regard to
// case or separator form; npos when it is absent.
std::size_t CodeRootCut(const std::string& path) {
    static const std::string marker = "\\ssd\\code\\";
    std::size_t at = LowerWithBackslashes(path).find(marker);
    return at == std::string::npos ? at : at + marker.size();
}


}  // namespace

// One configuration step of LoadFileData.
struct CCodeManage::CfgStep {
    std::string cfgFile;
    CODE_TYPE type;
    std::string codeFolder;
    const char* words;
    short errorCode;
};

// m_log is built from m_logFile, since the parameter has been moved from by then, so the class has
// to declare m_logFile ahead of m_log. An empty name leaves m_log null, which turns WriteLog into
// a no-op.
CCodeManage::CCodeManage(std::string logFile, int codeCheck)
    : m_bCodeCheck(codeCheck),
      m_pErrCode(std::make_unique<CErrorCode>()),
      m_logFile(std::move(logFile)),
      m_log(m_logFile.empty() ? nullptr : std::make_unique<plat::HeldAppendFile>(m_logFile)),
      m_checkDir(PublicW32::GetModulePath() + "\\UI_3\\Check\\") {}

CCodeManage::~CCodeManage() = default;

// ---- errors and log ---------------------------------------------------------

void CCodeManage::RecordError(short code) {
    // An error already held by the command object wins: its part name and code are recorded and
    // the code passed in is dropped, so the caller sees the command that failed and not the load
    // step that suffered from it.
    if (m_pBasicCmd != nullptr && m_pBasicCmd->GetFirstErrorCode() != 0) {
        m_pErrCode->SetErrorCode(m_pBasicCmd->GetPartNameOfFirstErr(), static_cast<short>(m_pBasicCmd->GetFirstErrorCode()));
        return;
    }
    m_pErrCode->SetErrorCode(kPart, code);
}

WORD CCodeManage::GetFirstErrorCode() const { return static_cast<WORD>(m_pErrCode->GetFirstErrorCode()); }

std::string CCodeManage::GetPartNameOfFirstErr() const { return m_pErrCode->GetFirstErrorKey(); }

void CCodeManage::WriteLog(int level, const std::string& text) const {
    if (m_log == nullptr) return;
    // Only a log that is there already grows: the file is never created here.
    m_log->Append(codemanage::LocalStamp(false) + ":" + (level != 0 ? "Error:" : "Trace:") + text, false);
}

// ---- files ------------------------------------------------------------------

bool CCodeManage::Usable(const std::string& path, codemanage::CodeFileRef& ref) const {
    // Needs Begin to have run, as it sets both roots. With a held root the file is opened beneath
    // it; without one, the root text already resolved is passed along so that it is not resolved
    // again for each file.
    if (m_root != nullptr ? ref.Open(path, *m_root) : ref.Open(path, &m_resolvedRoot)) return true;
    // A missing path or one that is no regular file is refused without a log line here, because
    // the callers differ in how much that matters: LoadFileData passes over a configuration it
    // cannot open but stops at a missing scan code.
    if (ref.Why() == codemanage::CodeFileRef::Refusal::OutsideRoot)
        WriteLog(1, "CCodeManage:!Usable:refused, path outside the tool root:" + path + " (" + ref.Target() + ")\r\n");
    return false;
}

std::string CheckListPath() { return PublicW32::GetModulePath() + "\\public\\Conf\\CodeCheck.dat"; }

e_Bool CCodeManage::CheckCodeFile(const std::string& path) const {
    std::string digest;
    return FileMd5(path, digest) && DigestListed(path, digest);
}

// The path serves as the key into the check list; the file is not opened, and the digest is that
// of the bytes given.
e_Bool CCodeManage::CheckCodeBytes(const std::string& path, const BYTE* data, DWORD length) {
    std::string digest;
    GetMd5String(length, digest, data);
    return DigestListed(path, digest);
}

bool CCodeManage::DigestListed(const std::string& path, const std::string& digest) const {
    return m_checkList.Listed(path, digest);
}

// The caller fills the first length bytes; the rest, up to the next multiple
// of 2048 plus slack, is zero (callers checksum whole DMA units past the data). Not
// zeroing the data part spares a pass over fresh pages of a large code.
BYTE* CCodeManage::NewBuffer(DWORD length, DWORD slack, DWORD* pRoom) {
    // For length 5000 and slack 32768 the length rounds up to 6144 and the room is 38912 bytes;
    // bytes 5000 to 38911 read as zero and the first 5000 are the caller's to fill.
    const DWORD room = RoomFor(length, slack);
    if (pRoom != nullptr) *pRoom = room;
    bool zeroed = false;
    // The manager owns the room through this list and the caller gets a bare pointer. Rooms are
    // added here and not taken out again by a later load, so pointers handed out before another
    // Init stay valid while the manager lives.
    m_codeBuffers.push_back(codemanage::NewCodeRoom(room, &zeroed));
    BYTE* buf = m_codeBuffers.back().get();
    if (!zeroed) std::memset(buf + length, 0, room - length);
    return buf;
}

// On success the slot holds the length with a null pData, and pending holds the bytes until
// ReadySlotOf copies them. An empty file clears both and returns false; a file that is refused,
// unreadable or too long returns false and leaves both as they were. A digest missing from the
// check list does not fail the load: the verdict goes to *checked, which is written on success
// alone.
e_Bool CCodeManage::LoadCodeFile(const std::string& path, CodeSlot& slot, Pending& pending, bool* checked) {
    codemanage::CodeFileRef ref;
    if (!Usable(path, ref)) return false;
    if (ref.Stamp().size == 0) {
        slot = CodeSlot{};
        pending = Pending{};
        return false;
    }
    const auto file = codemanage::ReadCodeFile(ref);
    if (file == nullptr) {  // a failed read leaves the slot as it was
        WriteLog(1, "CCodeManage:!LoadCodeFile:read fail:" + path + "\r\n");
        return false;
    }
    if (file->Size() == 0) {
        slot = CodeSlot{};
        pending = Pending{};
        return false;
    }
    // The longest length let through, 0xFFFFF7FF, rounds up to 0xFFFFF800 and still fits the DWORD
    // that NewBuffer counts in.
    if (file->Size() > 0xFFFFFFFFull - kBufferUnit) return false;
    slot = CodeSlot{nullptr, static_cast<DWORD>(file->Size())};
    if (checked != nullptr) *checked = DigestListed(path, file->Digest());
    // Sharing the file keeps its bytes alive even if the cache drops its own share before the copy
    // is made.
    pending = Pending{file, 0};
    return true;
}

// Makes the copies that LoadCodeSegments put off. The k-th Pending belongs to the k-th segment in
// the order this walk takes, cores first and then each core's list; if either side changed its
// order, segments would get each other's bytes. The result is nullptr for a type that has no map
// and may be an empty map for one that was not loaded.
CODE_SEG_MAP* CCodeManage::ReadyMapOf(CODE_TYPE type) {
    const int i = MapIndex(type);
    if (i < 0) return nullptr;
    std::vector<Pending>& pending = m_mapPending[i];
    if (pending.empty()) return &m_codeMaps[i];
    std::size_t k = 0;
    for (auto& [core, list] : m_codeMaps[i]) {
        for (_CODE_DETAIL_INFO& d : list) {
            if (k >= pending.size()) break;
            const Pending& p = pending[k++];
            if (d.pData != nullptr || p.file == nullptr) continue;
            // The slack must be the one LoadCodeSegments used for dwRoom, or the room told to
            // users of the segment would differ from the room it has.
            BYTE* buf = NewBuffer(d.dwDataLen, kSegmentSlack);
            // dwDataLen was set to the file length less this offset, so the copy ends exactly at
            // the end of the file's bytes.
            std::memcpy(buf, p.file->Data() + p.offset, d.dwDataLen);
            d.pData = buf;
        }
    }
    // Gives up the shares of the files and makes the next call return at once through the empty
    // check above.
    pending.clear();
    return &m_codeMaps[i];
}

// The slot counterpart of ReadyMapOf: the first call copies the bytes, later ones find pData set.
// The pointer returned leads into m_codeSlots, so its contents change when another Init loads that
// slot.
CCodeManage::CodeSlot* CCodeManage::ReadySlotOf(CODE_TYPE type) {
    const int i = SlotIndex(type);
    if (i < 0) return nullptr;
    CodeSlot& slot = m_codeSlots[i];
    Pending& p = m_slotPending[i];
    if (slot.pData == nullptr && p.file != nullptr && slot.dwLen != 0) {
        BYTE* buf = NewBuffer(slot.dwLen);
        std::memcpy(buf, p.file->Data() + p.offset, slot.dwLen);
        slot.pData = buf;
    }
    p = Pending{};
    return &slot;
}

// ---- Init ---------------------------------------------------------------------

e_Bool CCodeManage::Begin(const _STR_EXTEND_FLASH_INFO* exFlashInfo, CBasicCMD* pBasicCmd) {
    WriteLog(0, "CCodeManage:!Init:start.\r\n");
    if (exFlashInfo == nullptr || pBasicCmd == nullptr) {
        WriteLog(1, std::string("CCodeManage:!Init:no ") + (exFlashInfo == nullptr ? "flash record" : "command object") +
                        "!\r\n");
        // Set directly and not through RecordError, which would ask the command object: there may
        // be none, or the one still held may come from an earlier Init.
        m_pErrCode->SetErrorCode(kPart, 1);
        return false;
    }
    // Kept as a bare pointer and asked again by RecordError, so the command object must outlive
    // the manager's use of it.
    m_pBasicCmd = pBasicCmd;
    m_resolvedRoot = codemanage::ResolvedToolRoot();
    // The root text has to be resolved first, since the handle is given only when it lies at that
    // place. A null result is no failure: Usable then falls back to opening by name.
    m_root = codemanage::CodeRoot::Get(m_resolvedRoot);
    m_checkList.Read(CheckListPath());  // once per Init: it may have changed since the last one
    return true;
}

// Builds the paths straight from the flash record, except for tool type 5 when Param.ini names
// both a version type and a version: then InitByFwVersion takes over. For that tool type a missing
// Param.ini ends in false, while an empty name in it falls through to the ordinary paths.
e_Bool CCodeManage::Init(const _STR_EXTEND_FLASH_INFO* exFlashInfo, CBasicCMD* pBasicCmd, int singleCe, int is28,
                         int newOrder) {
    if (!Begin(exFlashInfo, pBasicCmd)) return false;
    const std::string exe = PublicW32::GetModulePath();
    if (CSettingConf::GetToolType() == 5) {
        const std::string param = exe + "\\FWupdateTool\\Param.ini";
        if (!PublicW32::IsFileExist(param)) return false;
        PublicW32::IIniFile ini(param);
        if (!ini.GetString("UI", "FW_VERSION_TYPE", "").empty() && !ini.GetString("UI", "FW_VERSION", "").empty())
            return InitByFwVersion(exFlashInfo, pBasicCmd, singleCe, is28);
    }
    const std::string codeDir = exe + "\\ssd\\Code";
    m_spiCfgFile = codeDir + "\\SPISecondBoot\\codeCfg\\SPISecondBoot.ini";
    m_spiFlyCodePath = codeDir + "\\SPISecondBoot\\flycode";

    m_scanCodePath = Text(exFlashInfo->szScanCodePath, EXT_FLASH_PATH_LEN);
    m_btCfgPath = Text(exFlashInfo->szBtCfgFilePath, EXT_FLASH_PATH_LEN);
    m_mpCfgPath = Text(exFlashInfo->szMpCfgFilePath, EXT_FLASH_PATH_LEN);
    m_btCodePath = Text(exFlashInfo->szBtCodePath, EXT_FLASH_PATH_LEN);
    m_mpCodePath = Text(exFlashInfo->szMpCodePath, EXT_FLASH_PATH_LEN);
    // Has to come before m_writeTabCodePath is built from this path. With newOrder and is28 set, a
    // folder M gives M_NEW_ORDER_28\WriteBootAlgTabScan.bin.
    if (newOrder) m_mpCodePath += "_NEW_ORDER";
    // The _28 form names a sibling folder, hence no backslash in front of it.
    m_writeTabCodePath = m_mpCodePath + (is28 ? "_28\\WriteBootAlgTabScan.bin" : "\\WriteBootAlgTabScan.bin");

    CSettingConf* conf = CSettingConf::GetInstance();
    const bool llf = conf->GetIsLlf();
    m_flyCodePath = exe + (llf ? "\\ssd\\Code\\flycode\\mp\\LLF" : "\\ssd\\Code\\flycode\\mp\\RDT");
    // The sorting configuration is asked for first and so wins over LLF, whereas the code folder
    // chosen just above goes by LLF alone.
    if (conf->GetIsShowBinCfgDlg() && conf->GetIsRdtTest())
        m_rdtCfgFile = exe + "\\ssd\\Code\\codeCfg\\mp\\RDT\\APP_RDT_SORTING.ini";
    else if (llf)
        m_rdtCfgFile = exe + "\\ssd\\Code\\codeCfg\\mp\\LLF\\RDTCode.ini";
    else
        m_rdtCfgFile = exe + "\\ssd\\Code\\codeCfg\\mp\\RDT\\RDTCode.ini";
    // Comes after m_writeTabCodePath, which brings its own _28; done earlier, that path would
    // carry the suffix twice.
    if (is28) {
        m_btCodePath += "_28";
        m_mpCodePath += "_28";
    }
    if (singleCe) m_mpCfgPath += "_SingleCE";
    return Finish(Layout::Init);
}

// Builds the same set of paths as Init, but inside the folder of one firmware version. The SPI
// second-boot paths are not set here, which is why Finish is told Layout::Version and LoadFileData
// leaves that step out. Begin runs again when the call comes from Init, so the check list is read
// a second time.
e_Bool CCodeManage::InitByFwVersion(const _STR_EXTEND_FLASH_INFO* exFlashInfo, CBasicCMD* pBasicCmd, int singleCe,
                                    int is28) {
    if (!Begin(exFlashInfo, pBasicCmd)) return false;
    const std::string exe = PublicW32::GetModulePath();
    const std::string param = exe + "\\FWupdateTool\\Param.ini";
    if (!PublicW32::IsFileExist(param)) return false;
    PublicW32::IIniFile ini(param);
    const std::string verType = ini.GetString("UI", "FW_VERSION_TYPE", "");
    const std::string version = ini.GetString("UI", "FW_VERSION", "");

    const std::string scan = Text(exFlashInfo->szScanCodePath, EXT_FLASH_PATH_LEN);
    const std::size_t cut = CodeRootCut(scan);
    if (cut == std::string::npos) {
        WriteLog(1, "CCodeManage:!InitByFwVersion:no \\ssd\\code\\ in the scan code path:" + scan + "\r\n");
        m_pErrCode->SetErrorCode(kPart, 1);
        return false;
    }
    // Both names come from an INI and are used to find a folder, so a name that is not a single
    // path component is refused before it is joined into a path.
    if (!codemanage::IsOnePathComponent(verType) || !codemanage::IsOnePathComponent(version)) {
        WriteLog(1, "CCodeManage:!InitByFwVersion:refused version name:" + verType + "," + version + "\r\n");
        m_pErrCode->SetErrorCode(kPart, 1);
        return false;
    }
    const std::string verFolder = scan.substr(0, cut) + verType + ".xxx\\";
    std::vector<std::string> subDirs;
    PublicW32::GetSubDirNames(verFolder, subDirs);
    std::sort(subDirs.begin(), subDirs.end());  // listings come unsorted; "first" goes by name
    // The version may stand anywhere in the folder name, and the first match in sorted order is
    // taken: for version 10, A_10 is chosen before B_10.
    auto hit = std::find_if(subDirs.begin(), subDirs.end(),
                            [&](const std::string& d) { return d.find(version) != std::string::npos; });
    if (hit == subDirs.end()) {
        WriteLog(1, "CCodeManage:!InitByFwVersion:no folder for version " + version + " in " + verFolder + "\r\n");
        m_pErrCode->SetErrorCode(kPart, 1);
        return false;
    }
    m_fwVerRoot = verFolder + *hit;

    // Moves a path of the flash record into the version folder by replacing its first cut
    // characters. The cut was measured on the scan path, so the other fields must begin with the
    // same root: with a cut of 14, C:\T\ssd\Code\A\boot becomes the version folder followed by
    // \A\boot. An empty field stays empty and does not turn into the folder itself.
    auto rebase = [&](const char* field) {
        std::string p = Text(field, EXT_FLASH_PATH_LEN);
        if (p.empty()) return p;
        return m_fwVerRoot + "\\" + (cut < p.size() ? p.substr(cut) : std::string());
    };
    m_scanCodePath = rebase(exFlashInfo->szScanCodePath);
    m_btCfgPath = rebase(exFlashInfo->szBtCfgFilePath);
    m_mpCfgPath = rebase(exFlashInfo->szMpCfgFilePath);
    m_btCodePath = rebase(exFlashInfo->szBtCodePath);
    m_mpCodePath = rebase(exFlashInfo->szMpCodePath);
    m_writeTabCodePath = m_mpCodePath + (is28 ? "_28\\WriteBootAlgTabScan.bin" : "\\WriteBootAlgTabScan.bin");
    m_flyCodePath = m_fwVerRoot + "\\flycode\\mp\\RDT";
    m_rdtCfgFile = m_fwVerRoot + "\\codeCfg\\mp\\RDT\\RDTCode.ini";
    if (is28) {
        m_btCodePath += "_28";
        m_mpCodePath += "_28";
    }
    if (singleCe) m_mpCfgPath += "_SingleCE";
    return Finish(Layout::Version);
}

// The common end of both ways in. It expects the path members to be final, suffixes included,
// because LoadVmcTableList looks beneath m_mpCodePath and LoadFileData then loads the tables it
// listed.
e_Bool CCodeManage::Finish(Layout layout) {
    const std::string exe = PublicW32::GetModulePath();
    m_sataDevPath = exe + "\\UI_3\\conf\\bin\\sataLog\\sataDev3.bin";
    m_sataIdyPath = exe + "\\UI_3\\conf\\bin\\sataLog\\sataIdy16.bin";
    m_sataDirPath = exe + "\\UI_3\\conf\\bin\\sataLog\\sataDir0.bin";
    LoadVmcTableList(m_mpCodePath);
    if (LoadFileData(layout)) return true;
    WriteLog(1, "CCodeManage:!Init:Load file data fail!\r\n");
    RecordError(1);
    return false;
}

// Lists the VMC tables by the number in their file names, from the folder that matches the boot
// core type in the private configuration. Clearing the list first means that each early return,
// such as for a core type outside 1 to 4, leaves no tables to load.
void CCodeManage::LoadVmcTableList(const std::string& mpCodePath) {
    m_vmcFileList.clear();
    CSettingConf* conf = CSettingConf::GetInstance();
    if (conf == nullptr || !conf->GetIsVmcTable()) return;
    std::string cfg = conf->GetPrivateCfgFilePath();
    if (cfg.size() >= 3 && LowerWithBackslashes(cfg.substr(cfg.size() - 3)) == "dat") {
        std::string copy;
        GetDatTempTxtPath(cfg, copy);
        cfg = copy;
    }
    const std::int64_t core = PublicW32::IIniFile(cfg).GetInt64("BOOT_CFG", "CS_BT_CORE_TYPE", 0);
    const char* name = nullptr;
    if (core == 1 || core == 2) name = "single";
    else if (core == 3) name = "dual";
    else if (core == 4) name = "gocache";
    if (name == nullptr) return;
    const std::string folder = mpCodePath + "\\" + name + "\\VMC";
    std::vector<std::string> files;
    PublicW32::GetFileNames(folder, files);
    std::sort(files.begin(), files.end());  // a later name wins an offset number
    for (const std::string& f : files) {
        std::size_t offs = f.find("Offs");
        std::size_t dot = f.rfind('.');
        if (f.find(".bin") == std::string::npos || offs == std::string::npos || dot == std::string::npos) continue;
        // Steps over the four letters of Offs. In VMC_Offs12.bin they start at 4, the digits at 8
        // and the dot is at 10, so the file is listed under 12; a name with nothing between Offs
        // and the last dot is passed over.
        std::size_t from = offs + 4;
        if (dot <= from) continue;
        std::string digits = f.substr(from, dot - from);
        // Nine digits give at most 999999999, which fits an unsigned int, and with digits alone
        // std::stoul has no cause to throw.
        if (digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        m_vmcFileList[static_cast<unsigned>(std::stoul(digits))] = folder + "\\" + f;
    }
}

// Steps are not equally binding. A configuration that cannot be analyzed is logged and passed
// over, but once one is accepted, a segment that fails to load ends the whole load with that
// step's error code. The scan code and the write-table scan must load; VMC tables and SATA codes
// may fail with a log line.
e_Bool CCodeManage::LoadFileData(Layout layout) {
    std::vector<CfgStep> steps = {
        {m_btCfgPath + "\\single.ini", E_BT_SINGLE_CODE, m_btCodePath, "single", 2},
        {m_btCfgPath + "\\spiDual.ini", E_BT_SPI_DUAL_CODE, m_btCodePath, "spi dual", 3},
        {m_btCfgPath + "\\spiSingle.ini", E_BT_SPI_SINGLE_CODE, m_btCodePath, "single boot test", 4},
        {m_btCfgPath + "\\dual.ini", E_BT_DUAL_CODE, m_btCodePath, "boot test dual", 5},
        {m_mpCfgPath + "\\single.ini", E_MP_SINGLE_CODE, m_mpCodePath + "\\single", "format single", 6},
        {m_rdtCfgFile, E_RDT_FLY_CODE, m_flyCodePath, "RDT", 7},
        {m_spiCfgFile, E_SPI_SECOND_BOOT_CODE, m_spiFlyCodePath, "formal dual", 3},
        {m_mpCfgPath + "\\dual.ini", E_MP_DUAL_CODE, m_mpCodePath + "\\dual", "formal dual", 8},
        {m_mpCfgPath + "\\gocache.ini", E_MP_GOCACHE_CODE, m_mpCodePath + "\\gocache", "gocache", 18},
    };
    // Drops the SPI second-boot step by its position, the seventh row, so adding or moving rows
    // above it means changing this index too.
    if (layout == Layout::Version) steps.erase(steps.begin() + 6);
    m_segmentFiles.clear();
    // Empties m_segmentFiles on every way out, the early failures included. The map lets segments
    // and steps of one load share a file that was opened once; kept longer, it would hide a
    // changed file from the next load.
    struct Forget {
        std::map<std::string, std::shared_ptr<const codemanage::CodeFile>>& files;
        ~Forget() { files.clear(); }
    } forget{m_segmentFiles};
    for (const CfgStep& s : steps) {
        SegList segs;
        if (!AnalyzeCodeCfg(s.cfgFile, segs)) {
            WriteLog(0, std::string("CCodeManage:!LoadFileData:Analyze ") + s.words + " code cfg fail!\r\n");
            continue;
        }
        WriteLog(0, std::string("CCodeManage:!LoadFileData:Analyze ") + s.words + " code cfg success!\r\n");
        const int at = MapIndex(s.type);
        CODE_SEG_MAP& map = m_codeMaps[at];
        // The map and its pending list are emptied together because ReadyMapOf pairs them by
        // position; a leftover in one would shift the pairs.
        map.clear();
        m_mapPending[at].clear();
        if (!LoadCodeSegments(segs, s.codeFolder, map, m_mapPending[at])) {
            WriteLog(1, std::string("CCodeManage:!LoadFileData:Load ") + s.words + " code fail!\r\n");
            RecordError(s.errorCode);
            return false;
        }
    }

    m_vmcData.clear();  // a table listed by an earlier Init is not one of this code set
    for (const auto& [n, path] : m_vmcFileList) {
        CodeSlot slot;
        Pending pending;
        if (LoadCodeFile(path, slot, pending)) {
            // Handed out as they stand (VmcData): copied now.
            slot.pData = NewBuffer(slot.dwLen);
            std::memcpy(slot.pData, pending.file->Data(), slot.dwLen);
            // The key is the low byte of the number: 12 stays 12, while 260 becomes 4.
            m_vmcData[static_cast<BYTE>(n & 0xFF)] = slot;
        } else {
            WriteLog(1, "CCodeManage:!LoadFileData:Load VMC code fail!\r\n");
        }
    }

    WriteLog(0, "CCodeManage:!LoadFileData:Load RDT scan.\r\n");
    const int scan = SlotIndex(E_SCAN_CODE);
    // The digest is looked up here whether or not m_bCodeCheck is set. A scan code that is not
    // listed still loads and Init goes on; m_scanChecked keeps the verdict. The write-table scan
    // below is treated the same way.
    if (!LoadCodeFile(m_scanCodePath, m_codeSlots[scan], m_slotPending[scan], &m_scanChecked)) {
        WriteLog(1, "CCodeManage:!LoadFileData:Load scan fail!\r\n");
        RecordError(9);
        return false;
    }
    if (!m_scanChecked) WriteLog(1, "CCodeManage:!LoadFileData:scan code fails the code check, it will not be sent!\r\n");

    WriteLog(0, "CCodeManage:!LoadFileData:Load write table scan.\r\n");
    const int writeTab = SlotIndex(E_WRITE_TAB_CODE);
    if (!LoadCodeFile(m_writeTabCodePath, m_codeSlots[writeTab], m_slotPending[writeTab], &m_writeTabChecked)) {
        WriteLog(1, "CCodeManage:!LoadFileData:Load write table scan fail!\r\n");
        RecordError(10);
        return false;
    }
    if (!m_writeTabChecked)
        WriteLog(1, "CCodeManage:!LoadFileData:write table scan fails the code check, it will not be sent!\r\n");

    const struct {
        const char* name;
        const std::string& path;
        CODE_TYPE type;
    } sata[] = {{"DEV", m_sataDevPath, E_SATA_DEV_CODE},
                {"IDY", m_sataIdyPath, E_SATA_IDY_CODE},
                {"DIR", m_sataDirPath, E_SATA_DIR_CODE}};
    // A SATA code that does not load leaves a log line and the result of the load stays true.
    for (const auto& s : sata) {
        WriteLog(0, std::string("CCodeManage:!LoadFileData:Load sata ") + s.name + " code.\r\n");
        const int at = SlotIndex(s.type);
        if (!LoadCodeFile(s.path, m_codeSlots[at], m_slotPending[at]))
            WriteLog(1, std::string("CCodeManage:!LoadFileData:Load sata ") + s.name + " code fail!\r\n");
    }
    return true;
}

// ---- code-configuration INIs -------------------------------------------------

e_Bool CCodeManage::AnalyzeCodeCfg(const std::string& cfgFile, SegList& out) {
    codemanage::CodeFileRef ref;
    if (cfgFile.empty() || !Usable(cfgFile, ref)) return false;
    // Comes before the look into the parse cache, as the check list may have changed while the
    // configuration did not: a kept parse must not stand in for the digest check.
    if (m_bCodeCheck) {
        const auto file = codemanage::ReadCodeFile(ref);
        if (file == nullptr || !DigestListed(cfgFile, file->Digest())) {
            WriteLog(1, "CCodeManage:!AnalyzeCodeCfg:code check fail:" + cfgFile + "\r\n");
            return false;
        }
    }
    // A configuration that stays as it is parses as it did.
    plat::StampedCache<SegList>& parses = codemanage::CodeCfgParses();
    if (auto kept = parses.Find(ref.Key(), ref.Stamp())) {
        out = *kept;
    } else {
        if (!ParseCodeCfg(cfgFile, out)) return false;
        // ParseCodeCfg opens the file by name on its own, after the stamp was taken. Unless the
        // file still shows that stamp, the parse might come from newer contents and would be kept
        // under the old stamp.
        if (ref.StillTrusted()) {
            std::size_t n = 0;
            for (const auto& [core, list] : out) n += list.size();
            parses.Put(ref.Key(), ref.Stamp(), std::make_shared<const SegList>(out), n * sizeof(_CODE_SEG_INFO));
        }
    }
    // Runs for kept parses as well, since a parse is put into the cache before its layout has been
    // judged.
    return CheckSegRamLayout(out);
}

// Sorts sections into lists by a marker in their names and ignores the rest. If there is at least
// one RDT_SEG section, that list alone is returned, filed under CORE_G3, and the G3 and G0
// sections are dropped. Otherwise at least one G3 segment is required and G0 is optional.
e_Bool CCodeManage::ParseCodeCfg(const std::string& cfgFile, SegList& out) const {
    out.clear();
    PublicW32::IIniFile ini(cfgFile);
    std::vector<std::string> sections;
    ini.GetSectionNames(sections);
    if (sections.size() > kMaxSections) sections.resize(kMaxSections);
    std::vector<_CODE_SEG_INFO> g3, g0, rdt;
    for (const std::string& sec : sections) {
        std::vector<_CODE_SEG_INFO>* list = nullptr;
        if (sec.find("G3_SEG") != std::string::npos) list = &g3;
        else if (sec.find("G0_SEG") != std::string::npos) list = &g0;
        else if (sec.find("RDT_SEG") != std::string::npos) list = &rdt;
        if (list == nullptr) continue;
        _CODE_SEG_INFO seg;
        std::string name = ini.GetString(sec, "File Name", "");
        // A name too long for the field is cut so that the last byte is not written;
        // LoadCodeSegments reads it back through Text, bounded by the same field size.
        std::memcpy(seg.szFileName, name.data(), std::min(name.size(), sizeof seg.szFileName - 1));
        seg.dwFileSegAddr = static_cast<DWORD>(ini.GetHexU32(sec, "File SegAddr", 0));
        // A missing size reads as 0, and LoadCodeSegments then refuses the segment, because the
        // one or more bytes it finds are over that limit.
        seg.dwFileSize = static_cast<DWORD>(ini.GetHexU32(sec, "File Size", 0));
        seg.dwRamBase = static_cast<DWORD>(ini.GetHexU32(sec, "Ram Base", 0));
        seg.dwRamOffs = static_cast<DWORD>(ini.GetHexU32(sec, "Ram Offs", 0));
        seg.dwRamSize = static_cast<DWORD>(ini.GetHexU32(sec, "Ram Size", 0));
        seg.byUdpFlag = ini.GetByte(sec, "UDP Flag", 0);
        seg.byIdentifyFlag = ini.GetByte(sec, "Identify Flag", 0);
        seg.byMainCode = ini.GetByte(sec, "main code", 0);
        list->push_back(seg);
    }
    if (!rdt.empty()) {
        out[CORE_G3] = std::move(rdt);
        return true;
    }
    if (g3.empty()) {
        WriteLog(1, "CCodeManage:!ParseCodeCfg:no G3 segment in " + cfgFile + "\r\n");
        return false;
    }
    out[CORE_G3] = std::move(g3);
    if (!g0.empty()) out[CORE_G0] = std::move(g0);
    return true;
}

// Accepts a layout when no core has two UDP segments, the first UDP and the first identify segment
// differ, and no two RAM ranges meet. The ranges of all cores go into one list, so a G0 segment
// may not overlap a G3 one either.
e_Bool CCodeManage::CheckSegRamLayout(const SegList& segs) const {
    struct Range {
        ULONGLONG start, size;
    };
    std::vector<Range> ranges;
    // The segments the fly code takes its UDP and its identify (G0 UDP)
    // image from, found as GetCodeDataInfo finds them.
    const _CODE_SEG_INFO* firstUdp = nullptr;
    const _CODE_SEG_INFO* firstIdentify = nullptr;
    for (const auto& [core, list] : segs) {
        // Counted afresh for each core: one UDP segment in G3 and another in G0 is allowed.
        int udp = 0;
        for (const _CODE_SEG_INFO& s : list) {
            if (s.byUdpFlag != 0 && firstUdp == nullptr) firstUdp = &s;
            if (s.byIdentifyFlag != 0 && firstIdentify == nullptr) firstIdentify = &s;
            if (s.byUdpFlag != 0 && ++udp > 1) {
                WriteLog(1, "CCodeManage:!CheckSegRamLayout:two UDP segments in core " + std::to_string(core) + "\r\n");
                return false;
            }
            ranges.push_back({s.RamAddr(), s.dwRamSize});
        }
    }
    // Both images in one segment: the fly code would write one over the other.
    if (firstUdp != nullptr && firstUdp == firstIdentify) {
        WriteLog(1, "CCodeManage:!CheckSegRamLayout:segment " + Text(firstUdp->szFileName, sizeof firstUdp->szFileName) +
                        " takes both the UDP and the identify image\r\n");
        return false;
    }
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
    // After sorting by start, comparing neighbours is enough to find an overlap. A segment at
    // 0x1000 of size 0x800 ends at 0x1800, so a next start of 0x1800 passes and 0x17FF is refused.
    // Equal starts are tested separately because a size of 0 would slip through the sum.
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        // Sums in 64 bits: a segment near the top of RAM must not wrap past the next start.
        if (ranges[i - 1].start == ranges[i].start || ranges[i - 1].start + ranges[i - 1].size > ranges[i].start) {
            WriteLog(1, "CCodeManage:!CheckSegRamLayout:segment at " + std::to_string(ranges[i - 1].start) +
                            " size " + std::to_string(ranges[i - 1].size) + " meets the one at " +
                            std::to_string(ranges[i].start) + "\r\n");
            return false;
        }
    }
    return true;
}

// Fills out with one record for each segment and pending with the matching bytes, still uncopied.
// The first segment that fails ends it with false, and what was added before stays in both; an
// empty segment list gives false too.
e_Bool CCodeManage::LoadCodeSegments(const SegList& segs, const std::string& codeFolder, CODE_SEG_MAP& out,
                                     std::vector<Pending>& pending) {
    for (const auto& [core, list] : segs) {
        for (const _CODE_SEG_INFO& seg : list) {
            const std::string name = Text(seg.szFileName, sizeof seg.szFileName);
            if (!codemanage::IsOnePathComponent(name)) {
                WriteLog(1, "CCodeManage:!LoadCodeSegments:refused file name:" + name + "\r\n");
                return false;
            }
            const std::string path = codeFolder + "\\" + name;
            // A reference into the map, so the file read below is stored for later segments with
            // the same path, which then differ only in their offset.
            std::shared_ptr<const codemanage::CodeFile>& file = m_segmentFiles[path];
            if (file == nullptr) {
                codemanage::CodeFileRef ref;
                if (!Usable(path, ref)) return false;
                file = codemanage::ReadCodeFile(ref);
                if (file == nullptr) {
                    WriteLog(1, "CCodeManage:!LoadCodeSegments:read fail:" + path + "\r\n");
                    return false;
                }
            }
            const ULONGLONG fileLen = file->Size();
            // Leaves space for rounding and slack: the longest length allowed, 0xFFFF77FF, rounds
            // to 0xFFFF7800 and with 32768 more gives 0xFFFFF800, which still fits a DWORD.
            if (fileLen > 0xFFFFFFFFull - kBufferUnit - kSegmentSlack) return false;
            if (fileLen == 0 || fileLen <= seg.dwFileSegAddr) {
                WriteLog(1, "CCodeManage:!LoadCodeSegments:no bytes at the segment address:" + path + "\r\n");
                return false;
            }
            // A segment runs from its address to the end of the file, so the configured File Size
            // is an upper limit and not the length. A 0x5000-byte file with segment address 0x1000
            // gives 0x4000 bytes; a File Size or Ram Size of 0x3FFF would refuse it.
            const ULONGLONG n = fileLen - seg.dwFileSegAddr;
            if (n > seg.dwFileSize || n > seg.dwRamSize) {
                WriteLog(1, "CCodeManage:!LoadCodeSegments:" + path + " holds " + std::to_string(n) +
                                " bytes, more than file size " + std::to_string(seg.dwFileSize) + " or RAM size " +
                                std::to_string(seg.dwRamSize) + "\r\n");
                return false;
            }
            const DWORD len = static_cast<DWORD>(n);
            // The digest covers the whole file and not just this segment's part, so segments that
            // share a file share the one computation.
            if (m_bCodeCheck && !DigestListed(path, file->Digest())) {
                WriteLog(1, "CCodeManage:!LoadCodeSegments:code check fail:" + path + "\r\n");
                return false;
            }
            _CODE_DETAIL_INFO d;
            d.segInfo = seg;
            // Replaces the configured limit with the real length in this copy; the parsed list,
            // which may be kept in the cache, is not touched.
            d.segInfo.dwFileSize = len;
            d.dwDataLen = len;
            d.dwRoom = RoomFor(len, kSegmentSlack);
            // The two push_back calls belong together: ReadyMapOf matches segments and pending
            // entries by count.
            out[core].push_back(d);
            pending.push_back(Pending{file, seg.dwFileSegAddr});
        }
    }
    return !out.empty();
}

// ---- queries ---------------------------------------------------------------------

int CCodeManage::MapIndex(CODE_TYPE type) const {
    // The position in this table is the index into both m_codeMaps and m_mapPending. The UDP and
    // identify types are not in it and give -1, since they name a segment inside one of these
    // maps.
    static constexpr CODE_TYPE order[9] = {E_BT_SINGLE_CODE, E_BT_DUAL_CODE,   E_BT_SPI_SINGLE_CODE,
                                           E_BT_SPI_DUAL_CODE, E_MP_SINGLE_CODE, E_MP_DUAL_CODE,
                                           E_MP_GOCACHE_CODE, E_RDT_FLY_CODE,   E_SPI_SECOND_BOOT_CODE};
    for (int i = 0; i < 9; ++i)
        if (order[i] == type) return i;
    return -1;
}

int CCodeManage::SlotIndex(CODE_TYPE type) const {
    // Gives the index shared by m_codeSlots and m_slotPending. E_UNUSED_CODE_SLOT holds its place
    // in the numbering, though LoadFileData loads nothing into it.
    static constexpr CODE_TYPE order[6] = {E_SCAN_CODE,     E_WRITE_TAB_CODE, E_UNUSED_CODE_SLOT,
                                           E_SATA_DEV_CODE, E_SATA_IDY_CODE,  E_SATA_DIR_CODE};
    for (int i = 0; i < 6; ++i)
        if (order[i] == type) return i;
    return -1;
}

// Unlike ReadyMapOf it copies nothing, so segments reached this way may still have a null pData.
CODE_SEG_MAP* CCodeManage::MapOf(CODE_TYPE type) {
    const int i = MapIndex(type);
    return i < 0 ? nullptr : &m_codeMaps[i];
}

// Returns the first segment in map order with the UDP flag, or the identify flag when udp is
// false; CheckSegRamLayout follows the same order. The pointer leads into the map and ends with
// the next load of that type.
const _CODE_DETAIL_INFO* CCodeManage::FlaggedSegment(CODE_TYPE mapType, bool udp) {
    const CODE_SEG_MAP* map = MapOf(mapType);
    if (map == nullptr) return nullptr;
    for (const auto& [core, list] : *map)
        for (const _CODE_DETAIL_INFO& d : list)
            if ((udp ? d.segInfo.byUdpFlag : d.segInfo.byIdentifyFlag) != 0) return &d;
    return nullptr;
}

// Serves the single-buffer types: slots directly, and UDP or identify types through the flagged
// segment of their map. Pointer and length are cleared first, so a failed call leaves null and 0.
// The buffer stays the manager's.
e_Bool CCodeManage::GetCodeDataInfo(CODE_TYPE type, CODE_DATA_INFO& info) {
    WriteLog(0, "CCodeManage:!GetCodeDataInfo(CODE_TYPE _eCodeType, CODE_DATA_INFO &_codeInfo):start.\r\n");
    info.pData = nullptr;
    info.dwLen = 0;
    auto fromSegment = [&](CODE_TYPE mapType, bool udp) {
        // Must run before the segment is picked, or its pData could still be null and the call
        // would fail although the code is loaded.
        ReadyMapOf(mapType);
        const _CODE_DETAIL_INFO* d = FlaggedSegment(mapType, udp);
        if (d == nullptr) return;
        info.pData = d->pData;
        info.dwLen = d->dwDataLen;
        // The segment's core: 0 when it lies in the G3 list, 1 in the G0 list.
        const CODE_SEG_MAP& map = *MapOf(mapType);
        auto g0 = map.find(CORE_G0);
        // The segment record does not say which core it came from, so this tests whether its
        // address lies within the G0 vector's elements.
        bool inG0 = g0 != map.end() && !g0->second.empty() && d >= g0->second.data() &&
                    d < g0->second.data() + g0->second.size();
        info.dwCore = inG0 ? 1 : 0;
    };
    switch (type) {
        case E_SCAN_CODE:
        case E_UNUSED_CODE_SLOT:
        case E_SATA_DEV_CODE:
        case E_SATA_IDY_CODE:
        case E_SATA_DIR_CODE:
        case E_WRITE_TAB_CODE: {
            // Dereferenced without a null test because the six cases above are exactly the types
            // SlotIndex knows; a case added here needs an entry there.
            const CodeSlot& s = *ReadySlotOf(type);
            info.pData = s.pData;
            info.dwLen = s.dwLen;
            info.dwCore = 2;
            break;
        }
        case E_MP_SINGLE_UDP: fromSegment(E_MP_SINGLE_CODE, true); break;
        case E_MP_DUAL_UDP: fromSegment(E_MP_DUAL_CODE, true); break;
        case E_RDT_FLY_UDP: fromSegment(E_RDT_FLY_CODE, true); break;
        case E_MP_GOCACHE_UDP: fromSegment(E_MP_GOCACHE_CODE, true); break;
        case E_MP_SINGLE_IDENTIFY: fromSegment(E_MP_SINGLE_CODE, false); break;
        case E_MP_DUAL_IDENTIFY: fromSegment(E_MP_DUAL_CODE, false); break;
        case E_MP_GOCACHE_IDENTIFY: fromSegment(E_MP_GOCACHE_CODE, false); break;
        default:
            WriteLog(1, "CCodeManage:!GetCodeDataInfo:code type is not exsit!\r\n");
            RecordError(17);
            return false;
    }
    if (info.pData != nullptr && info.dwLen != 0) return true;
    WriteLog(1, "CCodeManage:!GetCodeDataInfo:fail!\r\n");
    RecordError(17);
    return false;
}

// Copies the segment records into the caller's map, but their pData still points into the
// manager's buffers, so the copy must not outlive the manager.
e_Bool CCodeManage::GetCodeDataInfo(CODE_TYPE type, CODE_MAP& map) {
    WriteLog(0,
             "CCodeManage:!GetCodeDataInfo(CODE_TYPE _eCodeType, ZelTableManager::CODE_MAP &_codeInfo):start.\r\n");
    map.segMap.clear();
    const CODE_SEG_MAP* mine = ReadyMapOf(type);
    if (mine != nullptr) map.segMap = *mine;
    if (mine == nullptr || map.segMap.empty()) {
        WriteLog(1, "CCodeManage:!GetCodeDataInfo:get code data info fail, code type is" +
                        std::to_string(static_cast<int>(type)));
        RecordError(17);
        return false;
    }
    return true;
}

// Needs the segment's description and not its bytes, so it goes without ReadyMapOf and causes no
// copy. Three UDP types are answered; for others, or when no segment carries the flag, address is
// left as it was.
e_Bool CCodeManage::GetCodeRamAddr(CODE_TYPE type, DWORD& address) {
    WriteLog(0, "CCodeManage:!GetCodeRamAddr:start!\r\n");
    CODE_TYPE mapType;
    switch (type) {
        case E_MP_SINGLE_UDP: mapType = E_MP_SINGLE_CODE; break;
        case E_MP_DUAL_UDP: mapType = E_MP_DUAL_CODE; break;
        case E_MP_GOCACHE_UDP: mapType = E_MP_GOCACHE_CODE; break;
        default:
            WriteLog(1, "CCodeManage:!GetCodeRamAddr:Get code detail info fail!\r\n");
            return false;
    }
    const _CODE_DETAIL_INFO* d = FlaggedSegment(mapType, true);
    if (d == nullptr) {
        WriteLog(1, "CCodeManage:!GetCodeRamAddr:Get code detail info fail!\r\n");
        return false;
    }
    address = d->segInfo.RamAddr();
    return true;
}
