// The configuration manager itself: its files, where they are found, the text
// copies of packed files, switching the parameter file, and its life.
#include "common/SettingConf.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <new>
#include <string_view>
#include <utility>

#include "common/ErrorCode.h"
#include "common/FileOp/FileOp.h"
#include "common/FileOp/PathScope.h"
#include "common/PublicFun.h"
#include "platform/logsink.h"
#include "platform/notify.h"
#include "platform/appdata.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/profile.h"
#include "platform/tempdir.h"

namespace {

// The main version of this deliverable.
const char kMainVer[] = "V8";

std::atomic<CSettingConf*> g_pInstance{nullptr};

// The parameter file of the run on this thread, when it has one of its own.
thread_local CSettingConf::IniPtr t_runParamFile;
std::atomic<CSettingConf::PrivateCfgNameRule> g_privateCfgNameRule{nullptr};

// Destroys the instance when the module goes away. The error stores' query is
// left alone: their statics may be gone by then.
struct InstanceReleaser {
    InstanceReleaser() = default;
    InstanceReleaser(const InstanceReleaser&) = delete;
    InstanceReleaser& operator=(const InstanceReleaser&) = delete;
    ~InstanceReleaser() {
        std::lock_guard<std::recursive_mutex> guard(CSettingConf::SettingsLock());
        delete g_pInstance.exchange(nullptr, std::memory_order_acq_rel);
    }
};
InstanceReleaser g_releaser;

}  // namespace

std::recursive_mutex& CSettingConf::SettingsLock() {
    // Never destroyed: the instance is released at module unload, after
    // function-local statics may already be gone. Built in the module's own
    // static storage, not on the heap: a plug-in unloaded after its releaser
    // first asked for the lock would otherwise leave the heap block with
    // nothing pointing at it.
    alignas(std::recursive_mutex) static unsigned char storage[sizeof(std::recursive_mutex)];
    static std::recursive_mutex* lock = ::new (static_cast<void*>(storage)) std::recursive_mutex;
    return *lock;
}

CSettingConf* CSettingConf::GetInstance() {
    CSettingConf* p = g_pInstance.load(std::memory_order_acquire);
    if (p) return p;
    std::lock_guard<std::recursive_mutex> guard(SettingsLock());
    p = g_pInstance.load(std::memory_order_relaxed);
    if (!p) {
        p = new CSettingConf();
        g_pInstance.store(p, std::memory_order_release);
        // From now on the error stores of this deliverable ask the private
        // configuration whether a run's first error goes to the main window.
        // Every run creates the manager before its first error (PrepareRun).
        SetOutputDmpQuery([] { return CSettingConf::GetInstance()->GetIsOutputDmp(); });
    }
    return p;
}

void CSettingConf::ReleaseInstance() {
    std::lock_guard<std::recursive_mutex> guard(SettingsLock());
    if (CSettingConf* p = g_pInstance.exchange(nullptr, std::memory_order_acq_rel)) {
        SetOutputDmpQuery(nullptr);
        delete p;
    }
}

CSettingConf::CSettingConf() { LoadCfgFiles(); }

CSettingConf::~CSettingConf() {
    // Released in the order the station has always closed them.
    m_pCfgIni.reset();
    m_pPrivateCfgIni.reset();
    m_pQcCommonCfgIni.reset();
    m_pFaeSetIni.reset();
    m_pUpdateCfgIni.reset();
    m_pUiConfIni.reset();
    m_pUserCfgIni.reset();
    m_pBinThreshIni.reset();
    m_pJmCfgIni.reset();
}

int CSettingConf::GetToolType() {
    PublicW32::IIniFile mainCfg(PublicW32::GetModulePath() + "\\UI_3\\MainCfg.ini");
    return static_cast<int>(mainCfg.GetInt64("TYPE", "TOOL_TYPE", 0));
}

void CSettingConf::SetPrivateCfgNameRule(PrivateCfgNameRule rule) { g_privateCfgNameRule.store(rule); }

std::string CSettingConf::GetPrivateCfgPath() {
    std::string name;
    switch (GetToolType()) {
        case 1: name = "VIPrivateCfg.dat"; break;
        case 3: name = "SAPrivateCfg.dat"; break;
        case 4: name = "QCPrivateCfg.dat"; break;
        case 5: name = "FWupdatePrivateCfg.dat"; break;
        default: {
            PrivateCfgNameRule const rule = g_privateCfgNameRule.load();
            name = rule ? rule() : "PrivateCfg.dat";
            break;
        }
    }
    std::string copy;
    GetDatTempTxtPath(PublicW32::GetModulePath() + "\\ssd\\conf\\Setting\\" + name, copy);
    return copy;
}

std::string CSettingConf::GetTempBinDir() {
    std::string dir;
    ::GetTempBinDir(dir);
    return dir;
}

int CSettingConf::MapDatToTempTxt(std::string path, std::string* out) {
    if (!out || !PublicW32::IsFileExist(path)) return 0;
    std::string copy;
    GetDatTempTxtPath(path, copy);
    // No safe temporary folder: nothing can have been unpacked.
    if (copy.empty()) return 0;
    *out = copy;
    return 1;
}

CSettingConf::IniPtr CSettingConf::OpenPacked(const std::string& iniPath) {
    std::string path = iniPath;
    MapDatToTempTxt(PublicW32::RemoveExtension(iniPath) + ".dat", &path);
    return std::make_shared<PublicW32::IIniFile>(path);
}

void CSettingConf::LoadCfgFiles() {
    const std::string exe = PublicW32::GetModulePath();

    IniPtr uiConf = std::make_shared<PublicW32::IIniFile>(exe + "\\UI_3\\UI.conf");

    const std::string cfgPath = uiConf->GetPath("CFG", "CFG_PATH", "");
    if (!PublicW32::IsFileExist(cfgPath)) {
        // The text ends in the full-width exclamation mark of code page 936;
        // the file is named as the operator finds it on this system.
        const std::string text = (cfgPath.empty() ? cfgPath : plat::ToHostPath(cfgPath)) + "File not exist\xA3\xA1";
        plat::MessageBoxA(nullptr, text.c_str(), "err", MB_OK | MB_ICONERROR);
        // The box names no file when the key is empty: the log says which file and key.
        plat::WriteLogLine("settings: " + plat::ToHostPath(exe + "\\UI_3\\UI.conf") + " [CFG] CFG_PATH " +
                           (cfgPath.empty() ? std::string("is empty or missing")
                                            : "names " + cfgPath + ", which does not exist") +
                           ": the parameter file's defaults are used");
    }
    IniPtr cfgIni = std::make_shared<PublicW32::IIniFile>(cfgPath);
    std::string privatePath = GetPrivateCfgPath();
    IniPtr privateIni = std::make_shared<PublicW32::IIniFile>(privatePath);
    IniPtr userCfg = OpenPacked(exe + "\\UserCfg\\Setting.ini");
    IniPtr faeSet = OpenPacked(exe + "\\UI_3\\Conf\\FAE\\FASet.ini");
    IniPtr qcCommon = OpenPacked(exe + "\\UI_3\\QCConfig\\CommonConfig.ini");
    IniPtr updateCfg = OpenPacked(exe + "\\UpDateCfg\\Setting.ini");
    IniPtr binThresh = OpenPacked(exe + "\\UI_3\\Conf\\FAE\\BinBadBlkThreshCfg.ini");
    IniPtr jmCfg = std::make_shared<PublicW32::IIniFile>(exe + "\\vezi\\JMCfg\\JMCfg.ini");

    std::lock_guard<std::mutex> handles(m_handleMutex);
    m_strToolRoot = exe;
    m_pUiConfIni = std::move(uiConf);
    m_strCfgFilePath = cfgPath;
    m_pCfgIni = std::move(cfgIni);
    m_strPrivateCfgPath = std::move(privatePath);
    m_pPrivateCfgIni = std::move(privateIni);
    m_pUserCfgIni = std::move(userCfg);
    m_pFaeSetIni = std::move(faeSet);
    m_pQcCommonCfgIni = std::move(qcCommon);
    m_pUpdateCfgIni = std::move(updateCfg);
    m_pBinThreshIni = std::move(binThresh);
    m_pJmCfgIni = std::move(jmCfg);
}

CSettingConf::RunParamFile::RunParamFile(const std::string& path)
    : m_previous(std::exchange(t_runParamFile, std::make_shared<PublicW32::IIniFile>(path))) {}

CSettingConf::RunParamFile::~RunParamFile() { t_runParamFile = std::move(m_previous); }

namespace {

// A value a key the file lacks reads as already: writing it changes nothing.
bool ReadsAsUnset(const std::string& value) {
    return value.empty() || value == "0" || value == "False" || value == "FALSE" || value == "0.000000" ||
           value == "0x0";
}

bool SameKeyName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// A section's keys as every reader of the set sees them: each key once, with
// the value of its first line. A later line of the same key, a line without
// '=' or a second header of the section is the set's own form, kept as it is.
std::vector<std::pair<std::string, std::string>> KeysAsRead(const std::string& file, const std::string& section) {
    std::vector<char> buf(1 << 16);
    DWORD n = 0;
    for (;;) {
        n = plat::GetPrivateProfileSection(section, buf.data(), static_cast<DWORD>(buf.size()), file);
        if (n + 2 < buf.size() || buf.size() >= (1u << 26)) break;
        buf.resize(buf.size() * 2);
    }
    std::vector<std::pair<std::string, std::string>> keys;
    for (const char* p = buf.data(); *p != '\0';) {
        std::string_view const line = p;
        p += line.size() + 1;
        auto const eq = line.find('=');
        std::string key(line.substr(0, eq));
        bool seen = false;
        for (const auto& k : keys) seen = seen || SameKeyName(k.first, key);
        if (seen) continue;
        std::string value(eq == std::string_view::npos ? std::string_view()
                                                       : plat::UnquoteProfileValue(line.substr(eq + 1)));
        keys.emplace_back(std::move(key), std::move(value));
    }
    return keys;
}

}  // namespace

CSettingConf::ParamFileEdit::ParamFileEdit() : m_target(GetInstance()->CfgIni()->GetFilePath()) {
    std::string dir, content;
    if (!plat::TempBase(dir)) return;
    static std::atomic<unsigned> made{0};
    auto const stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    std::string const stem = dir + "/param-edit-" + std::to_string(static_cast<std::uint64_t>(stamp)) + "-" +
                             std::to_string(made.fetch_add(1));
    // A set that cannot be read is edited in place, as before.
    if (PublicW32::IsFileExist(m_target) && !PublicW32::LoadFileToString(m_target, content)) return;
    if (!plat::ReplaceFileContentUnsynced(stem + ".before", content)) return;
    if (!plat::ReplaceFileContentUnsynced(stem + ".ini", content)) {
        plat::DeleteFile(stem + ".before");
        return;
    }
    m_before = stem + ".before";
    m_scratch = stem + ".ini";
    m_scope = std::make_unique<RunParamFile>(m_scratch);
}

CSettingConf::ParamFileEdit::~ParamFileEdit() {
    m_scope.reset();
    if (!m_scratch.empty()) {
        plat::DeleteFile(m_scratch);
        plat::DeleteFile(m_before);
    }
}

bool CSettingConf::ParamFileEdit::Commit() {
    if (!m_scope) return true;
    m_scope.reset();
    std::vector<std::array<std::string, 3>> writes;
    std::vector<std::string> sections;
    PublicW32::IIniFile(m_scratch).GetSectionNames(sections);
    // What changed is what a reader of the set reads otherwise than before;
    // the write goes to the line it reads, the first of its key.
    for (const std::string& section : sections) {
        auto const old = KeysAsRead(m_before, section);
        for (const auto& [key, value] : KeysAsRead(m_scratch, section)) {
            auto o = old.begin();
            while (o != old.end() && !SameKeyName(o->first, key)) ++o;
            if (o != old.end() ? o->second == value : ReadsAsUnset(value)) continue;
            writes.push_back({section, key, value});
        }
    }
    plat::DeleteFile(m_scratch);
    plat::DeleteFile(m_before);
    m_scratch.clear();
    if (writes.empty()) return true;
    return PublicW32::IIniFile(m_target).WriteStrings(writes);
}

CSettingConf::IniPtr CSettingConf::CfgIni() const {
    if (t_runParamFile) return t_runParamFile;
    std::lock_guard<std::mutex> guard(m_handleMutex);
    return m_pCfgIni;
}

CSettingConf::IniPtr CSettingConf::PrivateCfgIni() const {
    std::lock_guard<std::mutex> guard(m_handleMutex);
    return m_pPrivateCfgIni;
}

std::string CSettingConf::GetMainVer() const { return kMainVer; }

std::string CSettingConf::GetSubVer() const { return PrivateCfgIni()->GetString("APP", "SUB_VER", ""); }

int CSettingConf::GetLaguageType() const {
    return static_cast<int>(m_pUiConfIni->GetInt64("LAGUAGE", "LAGUAGE_TYPE", 0));
}

std::string CSettingConf::GetCfgPath() const { return m_pUiConfIni->GetPath("CFG", "CFG_PATH", ""); }

std::string CSettingConf::GetCfgFilePath() const {
    std::lock_guard<std::mutex> guard(m_handleMutex);
    return m_strCfgFilePath;
}

std::string CSettingConf::ToolRootOfFiles() const {
    std::lock_guard<std::mutex> guard(m_handleMutex);
    return m_strToolRoot;
}

std::string CSettingConf::GetPrivateCfgFilePath() const {
    std::lock_guard<std::mutex> guard(m_handleMutex);
    return m_strPrivateCfgPath;
}

void CSettingConf::SetCfgPath(const std::string& path) {
    std::lock_guard<std::recursive_mutex> guard(SettingsLock());
    const std::string exe = PublicW32::GetModulePath();

    std::string toStore = path;
    std::string fullPath;
    if (PublicW32::IsAbsolutePath(path)) {
        fullPath = path;
        const std::string below = PublicW32::PathBelow(path, exe);
        if (!below.empty()) {
            // A file inside the tool folder is stored relative, in the
            // station's own spelling, so the tool folder can move.
            toStore = "\\" + below;
            fullPath = exe + toStore;
        }
    } else {
        fullPath = exe + path;
    }

    m_pUiConfIni->WriteString("CFG", "CFG_PATH", toStore);

    IniPtr cfgIni = std::make_shared<PublicW32::IIniFile>(fullPath);
    std::string privatePath = GetPrivateCfgPath();
    IniPtr privateIni = std::make_shared<PublicW32::IIniFile>(privatePath);

    // Readers that still hold the old objects keep them alive until they are done.
    std::lock_guard<std::mutex> handles(m_handleMutex);
    m_strCfgFilePath = fullPath;
    m_pCfgIni = std::move(cfgIni);
    m_strPrivateCfgPath = std::move(privatePath);
    m_pPrivateCfgIni = std::move(privateIni);
}

void CSettingConf::PrepareRun(BYTE port) {
    {
        std::lock_guard<std::recursive_mutex> guard(SettingsLock());
        // Only this port's: the other ports' runs keep their serials.
        m_mapPortSn.erase(port);
        CReservedSerials& reserved = ReservedSerials();
        plat::MutexLock lock(reserved.mutex);
        reserved.taken.erase(port);
        if (const auto it = reserved.byPort.find(port); it != reserved.byPort.end()) {
            m_mapPortSn[port] = it->second;
            reserved.taken[port] = it->second;
            reserved.byPort.erase(it);
        }
        reserved.bridgeTaken.erase(port);
        if (const auto it = reserved.bridgeByPort.find(port); it != reserved.bridgeByPort.end()) {
            reserved.bridgeTaken[port] = it->second;
            reserved.bridgeByPort.erase(it);
        }
    }
    OpenNamedFiles();
}

void CSettingConf::PrepareRun() {
    {
        std::lock_guard<std::recursive_mutex> guard(SettingsLock());
        m_mapPortSn.clear();
    }
    OpenNamedFiles();
}

void CSettingConf::OpenNamedFiles() {
    {
        std::lock_guard<std::recursive_mutex> guard(SettingsLock());
        // The files were opened under the tool root of an earlier run: a
        // process that moved its tool root between runs reads the new one's.
        if (ToolRootOfFiles() != PublicW32::GetModulePath()) LoadCfgFiles();
    }
    const std::string named = GetCfgPath();
    const std::string open = GetCfgFilePath();
    if (!named.empty() && !open.empty() && named != open) SetCfgPath(named);
}
