#include "flashconf/FlashConfLending.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "common/PublicFun.h"
#include "common/SettingConf.h"
#include "flashconf/FlashSelect.h"
#include "platform/filestamp.h"
#include "platform/path.h"
#include "platform/profile.h"

namespace flashconf {

// What a configuration holds after its build that a holder may change.
struct FlashConfShelfAccess {
    struct State {
        _STR_FLASH_CQ cq{};
        _STR_FLASH_PARAM param{};
        std::string iniPath, flashId, typeFlashId, cqPath, foundIni, typeIniPath;
        std::string types[FLASH_TYPE_FIELD_NUM];
        bool hasTypeIni = false;
    };

    static State Take(const CBaseFlashConf& c) {
        State s;
        s.cq = c.m_tFlashCq;
        s.param = c.m_tFlashParam;
        s.iniPath = c.m_strFlashIniPath;
        s.flashId = c.m_strFlashId;
        s.typeFlashId = c.m_strTypeFlashId;
        s.cqPath = c.m_strFlashCqPath;
        s.foundIni = c.m_strFoundFlashIni;
        s.hasTypeIni = c.m_pFlashTypeIni != nullptr;
        if (s.hasTypeIni) s.typeIniPath = c.m_pFlashTypeIni->GetFilePath();
        for (std::size_t i = 0; i < FLASH_TYPE_FIELD_NUM; ++i) s.types[i] = c.m_astrFlashType[i];
        return s;
    }

    // False when the holder changed what cannot be put back (the object is
    // then not lent again).
    static bool Restore(CBaseFlashConf& c, const State& s) {
        if ((c.m_pFlashTypeIni != nullptr) != s.hasTypeIni ||
            (s.hasTypeIni && c.m_pFlashTypeIni->GetFilePath() != s.typeIniPath))
            return false;
        c.m_tFlashCq = s.cq;
        c.m_tFlashParam = s.param;
        c.m_strFlashIniPath = s.iniPath;
        c.m_strFlashId = s.flashId;
        c.m_strTypeFlashId = s.typeFlashId;
        c.m_strFlashCqPath = s.cqPath;
        c.m_strFoundFlashIni = s.foundIni;
        for (std::size_t i = 0; i < FLASH_TYPE_FIELD_NUM; ++i) c.m_astrFlashType[i] = s.types[i];
        c.LoadSettingIni();  // as the build opened it
        return true;
    }
};

// The word-line map file is no settings file: it is known unchanged by its
// stamp, as code files are (platform/filestamp.h).
struct FileVersion {
    bool trusted = false;  // the stamp tells any later change
    plat::FileStamp stamp;

    explicit FileVersion(const std::string& stationPath) {
        const std::timespec before = plat::StampClockNow();
        const int fd = ::open(plat::ToHostPath(stationPath).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return;
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            stamp = plat::FileStamp(st);
            trusted = plat::StampTrusted(stamp, stamp, before, fd);
        }
        ::close(fd);
    }
    bool Same(const FileVersion& o) const { return trusted && o.trusted && stamp == o.stamp; }
};

// The UI settings, the active parameter file they name, and the flash type,
// parameter and command-queue files, in this order; then the word-line map.
struct Versions {
    std::array<std::shared_ptr<const void>, 5> settings;
    FileVersion wordLines;

    bool Same(const Versions& o) const { return settings == o.settings && wordLines.Same(o.wordLines); }
};

struct FlashConfTicket {
    std::string key;
    Versions versions;
    FlashConfShelfAccess::State built;
};

namespace {

constexpr char kUiConf[] = "\\UI_3\\UI.conf";
// Every reader of every port may hold one at once, of a few parts.
constexpr std::size_t kShelfMax = 64;

struct Shelved {
    std::shared_ptr<const FlashConfTicket> ticket;
    std::unique_ptr<CBaseFlashConf> conf;
};

std::mutex g_shelfMutex;
std::vector<Shelved>& Shelf() {
    static std::vector<Shelved> shelf;
    return shelf;
}
std::atomic<unsigned long> g_builds{0};

}  // namespace

void FlashConfReturn::operator()(CBaseFlashConf* conf) const {
    std::unique_ptr<CBaseFlashConf> owned(conf);
    if (ticket == nullptr || owned == nullptr) return;
    std::vector<Shelved> dropped;  // freed after the lock is let go
    std::lock_guard<std::mutex> lock(g_shelfMutex);
    std::vector<Shelved>& shelf = Shelf();
    if (shelf.size() >= kShelfMax) dropped.swap(shelf);
    shelf.push_back(Shelved{ticket, std::move(owned)});
}

FlashConfLease LendFlashConf(const std::string& flashId, const std::string& typePath, const std::string& iniPath,
                             const std::string& cqPath, const std::string& wlPath) {
    // Each version is taken before the build reads its file: a file that
    // changes during the build shows another version at the next lend.
    const std::string uiConf = PublicW32::GetModulePath() + kUiConf;
    Versions now{{}, FileVersion(wlPath)};
    now.settings[0] = plat::ProfileVersion(uiConf);
    const std::string cfgPath = PublicW32::IIniFile(uiConf).GetPath("CFG", "CFG_PATH", "");
    now.settings[1] = plat::ProfileVersion(cfgPath);
    const std::string* paths[3] = {&typePath, &iniPath, &cqPath};
    bool shelvable = !wlPath.empty() && now.wordLines.trusted;
    for (std::size_t i = 0; i < 3; ++i) {
        if (paths[i]->empty()) {
            shelvable = false;
            continue;
        }
        now.settings[2 + i] = plat::ProfileVersion(*paths[i]);
        shelvable = shelvable && now.settings[2 + i] != nullptr;
    }
    const std::string key = flashId + '\n' + typePath + '\n' + iniPath + '\n' + cqPath + '\n' + wlPath + '\n' + cfgPath;
    if (shelvable) {
        Shelved found;
        std::vector<Shelved> stale;  // shelved under this key from files that changed since
        {
            std::lock_guard<std::mutex> lock(g_shelfMutex);
            std::vector<Shelved>& shelf = Shelf();
            for (std::size_t i = shelf.size(); i-- > 0;) {
                if (shelf[i].ticket->key != key) continue;
                const bool same = shelf[i].ticket->versions.Same(now);
                if (found.conf == nullptr && same) {
                    found = std::move(shelf[i]);
                } else if (!same) {
                    stale.push_back(std::move(shelf[i]));
                } else {
                    continue;
                }
                shelf.erase(shelf.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        if (found.conf != nullptr && FlashConfShelfAccess::Restore(*found.conf, found.ticket->built))
            return FlashConfLease(found.conf.release(), FlashConfReturn{found.ticket});
    }
    g_builds.fetch_add(1, std::memory_order_relaxed);
    auto conf = std::make_unique<CBaseFlashConf>(flashId, typePath, iniPath, cqPath, wlPath);
    if (!shelvable) return FlashConfLease(conf.release(), FlashConfReturn{});
    auto ticket = std::make_shared<const FlashConfTicket>(FlashConfTicket{key, now, FlashConfShelfAccess::Take(*conf)});
    return FlashConfLease(conf.release(), FlashConfReturn{std::move(ticket)});
}

FlashConfLease LendSelectedFlashConf(const std::string& flashId) {
    const _STR_FLASH_SELECT select = GetFlashSelect(flashId, CSettingConf::GetInstance()->GetFlashSelect());
    std::string cqPath, wlPath, typePath, iniPath;
    GetFlashCfgPaths(select, cqPath, wlPath, typePath, iniPath);
    return LendFlashConf(flashId, typePath, iniPath, cqPath, wlPath);
}

unsigned long FlashConfBuilds() { return g_builds.load(std::memory_order_relaxed); }

void ClearFlashConfShelf() {
    std::vector<Shelved> dropped;
    std::lock_guard<std::mutex> lock(g_shelfMutex);
    dropped.swap(Shelf());
}

}  // namespace flashconf
