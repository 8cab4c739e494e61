#include "drivewatch/VTessoly.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "common/PublicFun.h"
#include "flashconf/BaseFlashConf.h"
#include "platform/boundedcache.h"
#include "platform/filestamp.h"
#include "platform/logsink.h"
#include "platform/path.h"

namespace {

constexpr long long kMaxStructFileBytes = 1 << 20;

void Refuse(const std::string& why) { plat::WriteLogLine("Tessoly: LoadVirtualDisks: " + why); }

// The flash-structure file named by the flash-model configuration; empty
// (with the cause logged) when a link of the chain is missing.
std::string FlashStructPath(const std::string& publicConf) {
    const std::string exe = PublicW32::GetModulePath();
    if (!PublicW32::IsFileExist(publicConf)) {
        Refuse("no shared configuration " + publicConf);
        return std::string();
    }
    // The value carries two leading characters ("..") before the path below
    // the tool folder.
    const std::string named =
        PublicW32::IIniFile(publicConf).GetString("FLASH_MODEL_CFG_PATH", "PUBLIC_CFG_PATH", "");
    std::string copy;
    if (named.size() < 2 || !GetDatTempTxtPath(exe + named.substr(2), copy)) {
        Refuse("no flash-model configuration \"" + named + "\"");
        return std::string();
    }
    const std::string path = PublicW32::IIniFile(copy).GetPath("PATH", "FLASH_STRUCT_PATH", "");
    if (path.empty()) Refuse("no [PATH] FLASH_STRUCT_PATH in " + copy);
    return path;
}

// What the description is read from: the Device element's Channel elements,
// each with its Index text and its first CE element and the elements after
// it (at most one more than a channel may hold), each with its name and the
// text of its ID element. Null texts where the element or attribute is
// missing.
struct StructCe {
    std::string name;
    std::optional<std::string> id;
};
struct StructChannel {
    std::optional<std::string> index;
    std::vector<StructCe> ces;
};
struct StructDoc {
    bool device = false;
    std::vector<StructChannel> channels;
};

StructDoc Extract(const tinyxml2::XMLDocument& doc) {
    StructDoc out;
    const tinyxml2::XMLElement* device = doc.FirstChildElement("Device");
    out.device = device != nullptr;
    if (device == nullptr) return out;
    for (const tinyxml2::XMLElement* channel = device->FirstChildElement("Channel"); channel != nullptr;
         channel = channel->NextSiblingElement("Channel")) {
        StructChannel c;
        if (const char* index = channel->Attribute("Index")) c.index = index;
        for (const tinyxml2::XMLElement* ce = channel->FirstChildElement("CE");
             ce != nullptr && c.ces.size() <= VDISK_MAX_CE; ce = ce->NextSiblingElement()) {
            StructCe e;
            e.name = ce->Name();
            const tinyxml2::XMLElement* idElement = ce->FirstChildElement("ID");
            if (const char* id = idElement != nullptr ? idElement->GetText() : nullptr) e.id = id;
            c.ces.push_back(std::move(e));
        }
        out.channels.push_back(std::move(c));
    }
    return out;
}

// The drive watcher describes the drive at every look: a file's description
// is parsed once and kept with the file's stamp while that stamp holds.
plat::StampedCache<StructDoc>& StructDocs() {
    static plat::StampedCache<StructDoc> docs(16, std::size_t{16} << 20);
    return docs;
}

std::shared_ptr<const StructDoc> ReadStructFile(const std::string& path) {
    const std::string host = plat::ToHostPath(path);
    const std::timespec before = plat::StampClockNow();
    // Not blocking on a pipe or device before the kind is known.
    const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        Refuse("flash-structure file " + path + " is not a regular file");
        return nullptr;
    }
    const plat::FileStamp atStart(st);
    if (auto kept = StructDocs().Find(host, atStart)) {
        ::close(fd);
        return kept;
    }
    if (st.st_size > kMaxStructFileBytes) {
        ::close(fd);
        Refuse("flash-structure file " + path + " is larger than 1 MiB (" + std::to_string(st.st_size) + " bytes)");
        return nullptr;
    }
    std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t got = 0;
    bool failed = false;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    struct stat atEnd {};
    const bool trusted = !failed && ::fstat(fd, &atEnd) == 0 &&
                         plat::StampTrusted(atStart, plat::FileStamp(atEnd), before, fd) &&
                         got == static_cast<std::size_t>(st.st_size);
    ::close(fd);
    if (failed) {
        Refuse("reading " + path + " failed");
        return nullptr;
    }
    tinyxml2::XMLDocument doc;
    if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
        Refuse("flash-structure file " + path + " is not well-formed: " + doc.ErrorStr());
        return nullptr;
    }
    auto parsed = std::make_shared<const StructDoc>(Extract(doc));
    if (trusted) StructDocs().Put(host, atStart, parsed, text.size());
    return parsed;
}

// A channel number: decimal digits only, 0 to 7.
bool ParseChannelIndex(const char* text, BYTE& index) {
    if (text == nullptr || *text == '\0' || std::strlen(text) > 2) return false;
    unsigned value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
        value = value * 10 + static_cast<unsigned>(*p - '0');
    }
    if (value >= VDISK_MAX_CHANNEL) return false;
    index = static_cast<BYTE>(value);
    return true;
}

// Fills info from the description; false (info half written) at the first
// element that leaves the record's bounds or lacks a part.
bool ReadDevice(const StructDoc& doc, const std::vector<std::string>& sections, _STR_VDISK_INFO& info) {
    if (!doc.device) {
        Refuse("no Device element");
        return false;
    }
    if (doc.channels.empty()) {
        Refuse("no Channel element in Device");
        return false;
    }
    bool idSet = false;
    std::map<std::string, bool> known;
    for (const StructChannel& channel : doc.channels) {
        const char* indexText = channel.index ? channel.index->c_str() : nullptr;
        BYTE ch = 0;
        if (!ParseChannelIndex(indexText, ch)) {
            Refuse(std::string("Channel Index \"") + (indexText ? indexText : "(none)") + "\" is not a number 0 to 7");
            return false;
        }
        if (channel.ces.empty()) {
            Refuse("Channel " + std::to_string(ch) + " has no CE element");
            return false;
        }
        BYTE found = 0;
        unsigned ceNo = 0;
        for (auto it = channel.ces.begin(); it != channel.ces.end(); ++it, ++ceNo) {
            const StructCe& ce = *it;
            if (ceNo >= VDISK_MAX_CE) {
                Refuse("Channel " + std::to_string(ch) + " has more than 16 CE elements (" + ce.name + ")");
                return false;
            }
            const char* id = ce.id ? ce.id->c_str() : nullptr;
            const std::size_t idLen = id != nullptr ? std::strlen(id) : 0;
            if (idLen == 0 || idLen >= VDISK_FLASH_ID_LEN) {
                Refuse("Channel " + std::to_string(ch) + " CE " + std::to_string(ceNo) + " ID \"" + (id ? id : "") +
                       "\" is empty, missing or longer than 16 characters");
                return false;
            }
            // One CE counts once, however many section names hold its ID. A
            // drive's CEs mostly share one part, so each ID is looked up once.
            auto cached = known.find(id);
            if (cached == known.end()) {
                const bool inNames = std::any_of(sections.begin(), sections.end(), [&](const std::string& name) {
                    return name.find(id) != std::string::npos;
                });
                cached = known.emplace(id, inNames).first;
            }
            if (!cached->second) continue;
            if (!idSet) {
                std::memset(info.szFlashId, 0, sizeof info.szFlashId);
                std::memcpy(info.szFlashId, id, idLen);
                idSet = true;
            }
            ++found;
            info.tCeModel.byCeNum = std::max(info.tCeModel.byCeNum, found);
            info.tCeModel.abyCe[ch][ceNo] = 0;
        }
        // A channel listed twice counts once.
        if (found != 0 && info.tChannelModel.abyChannel[ch] != 0) {
            ++info.tChannelModel.byChannelNum;
            info.tChannelModel.abyChannel[ch] = 0;
        }
    }
    if (!idSet) {
        Refuse("no CE ID is a part of the flash parameter file");
        return false;
    }
    return true;
}

}  // namespace

void CVTessoly::Init(_STR_MONITOR_CFG cfg) {
    m_hWnd = cfg.hWnd;
    m_toolDir = cfg.toolDir;
}

int CVTessoly::LoadVirtualDisks(_STR_VDISK_INFO* info) {
    if (info == nullptr) return 0;
    const std::string exe = PublicW32::GetModulePath();
    // Only whether a tool folder was configured counts, not its text.
    std::string publicConf, flashFile;
    if (!m_toolDir.empty()) {
        publicConf = exe + "\\public\\Conf\\PublicConf.ini";
        flashFile = exe + "\\public\\Conf\\flash.ini";
    } else {
        publicConf = exe + "\\..\\public\\Conf\\PublicConf.ini";
        flashFile = CBaseFlashConf::FindFlashIniPath();
    }

    const std::string structPath = FlashStructPath(publicConf);
    if (structPath.empty()) return 0;
    const std::shared_ptr<const StructDoc> doc = ReadStructFile(structPath);
    if (doc == nullptr) return 0;

    // Read once for every CE of the document.
    std::vector<std::string> sections = CBaseFlashConf::GetFlashSectionNames(flashFile);
    for (std::string& name : sections)
        for (char& c : name)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');

    _STR_VDISK_INFO result = *info;
    if (!ReadDevice(*doc, sections, result)) return 0;
    *info = result;
    return 1;
}

int CVTessoly::RefreshDisk(const BYTE*) {
    plat::SendMessageA(m_hWnd, WM_DISK_EVENT, 0, DISK_EVENT_CHANGED);
    plat::SendMessageA(m_hWnd, WM_DISK_EVENT, 0, DISK_EVENT_REFRESH_DONE);
    return 1;
}
