/*
 * Gives a drive's record its station port number, by a method that the locate mode picks.
 * SetLocateMode reads the tables its mode needs, so it has to run before LocateDisk, which
 * dispatches on the mode under lock_ and writes diskPortNo. The hub methods turn the hub list and
 * the list of USB disks into a map from location to hub position, four positions to a hub; the
 * others use a number from the drive, its board, a file or the order of arrival. The port table
 * and the order numbers are carried from one run to the next in INI files, written by the
 * destructor.
 */
#include "drivewatch/Locate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/INI/IniFile.h"
#include "deviceio/BasicCMD.h"
#include "platform/appdata.h"
#include "platform/path.h"
#include "platform/tempdir.h"

namespace drivewatch {

namespace {

constexpr const char* kPortTableFile = "ZelPortCfg.ini";
constexpr const char* kOrderFile = "LogicLocate.ini";
constexpr const char* kPortMapFile = "PortMapCfg.ini";
constexpr const char* kCardReaderFile = "CardReaderPortMap.ini";

// The stat call follows symbolic links, so a link to a regular file counts as existing, while a
// folder of that name does not.
bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ToolFile(const char* name) { return plat::ToolRoot() + "/" + name; }

// A number of an INI value as the profile functions read one: leading
// decimal digits with an optional sign, 0 when there are none.
long ValueNumber(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

std::string PortText(BYTE port) { return std::to_string(static_cast<unsigned>(port)); }

// Opens the drive through its command object, reads the bus, closes it again.
bool ReadBusType(CBasicCMD* cmd, int diskNumber, BYTE& bus) {
    if (cmd == nullptr || !cmd->OpenDevice(diskNumber & 0xFF, std::string(), 1)) return false;
    plat::CSysfs fs;
    // The result is held until CloseDevice has run, so a failed query closes the drive as well.
    bool ok = QueryBusType(fs, cmd->GetHandle(), bus);
    cmd->CloseDevice();
    return ok;
}

}  // namespace

// Spells the BCD version digit by digit: 0x0210 gives "USB2.10". A 3.x port that is SuperSpeedPlus
// capable gets its generation instead, so 0x0320 gives "USB3.Gen2" or "USB3.Gen1", depending on
// the speed it runs at.
std::string UsbSpeedText(const UsbSpeed& speed) {
    int major = (speed.bcdUsb >> 8) & 0xF;
    char text[32];
    if (major == 3 && speed.sspCapable)
        std::snprintf(text, sizeof text, "USB%d.%s", major, speed.operatingSsp ? "Gen2" : "Gen1");
    else
        std::snprintf(text, sizeof text, "USB%d.%d%d", major, (speed.bcdUsb >> 4) & 0xF, speed.bcdUsb & 0xF);
    return text;
}

void FillUsbSpeedText(_STR_DISK_INFO& rec, int diskNumber) {
    // Cleared first, so the early returns below leave an empty text, and the copy at the end, at
    // most one byte short of the field, stays terminated.
    std::memset(rec.usbSpeedText, 0, sizeof rec.usbSpeedText);
    BYTE bus = kBusTypeUnknown;
    if (!ReadBusType(rec.pCmd, diskNumber, bus)) return;
    plat::CSysfs fs;
    UsbLocation loc;
    if (bus == kBusTypeUsb && !GetUsbLocation(fs, diskNumber & 0xFF, 255, loc)) return;
    UsbSpeed speed;
    // A drive on another bus has no hub to ask: its text says nothing is known.
    if (!loc.hubId.empty() && !QueryPortSpeed(fs, loc.hubId, loc.port, speed)) speed = UsbSpeed();
    std::string text = UsbSpeedText(speed);
    std::memcpy(rec.usbSpeedText, text.c_str(), std::min(text.size(), sizeof rec.usbSpeedText - 1));
}

// A null log is replaced by a fresh one, so Info and Error can use log_ unchecked. 0xFF in the
// port table marks a hub position that has no port yet.
CLocate::CLocate(std::shared_ptr<CWatchLog> log) : log_(log ? std::move(log) : std::make_shared<CWatchLog>()) {
    std::memset(portTable_, 0xFF, sizeof portTable_);
}

CLocate::~CLocate() {
    SavePortTable();
    // Order numbers are written only if the order method was used, so that a run in another mode
    // does not replace the file with an empty list.
    if (orderLocateUsed_) SaveLogicLocate();
}

void CLocate::Info(const char* function, int site, const std::string& message) {
    log_->WriteInfoLog(function, site, message);
}

void CLocate::Error(const char* function, int site, const std::string& message) {
    log_->WriteErrorLog(function, site, message);
}

// An empty result means there is no usable state folder. LoadLogicLocate and SaveLogicLocate then
// do nothing, and the order numbers last only as long as this object.
std::string CLocate::OrderFilePath() const {
    std::string dir, why;
    if (!plat::StateToolDir(dir, &why)) {
        log_->WriteErrorLog("CLocate::OrderFilePath", 1101, "state folder refused, order numbers not kept: " + why);
        return std::string();
    }
    return dir + "/" + kOrderFile;
}

void CLocate::SetOrderFlags(int freshHubOrder, int ascending) {
    freshHubOrder_ = freshHubOrder;
    ascending_ = ascending;
}

void CLocate::SetLocateMode(BYTE portCount, int mode, int port16) {
    std::lock_guard<std::mutex> hold(lock_);
    mode_ = mode;
    port16_ = port16;
    // A count of 0 stands for "not given" and becomes 16 or 32 by the 16-port flag. It is settled
    // before the loads below, because RefreshHubList and LoadPortMapCfg measure against it.
    portCount_ = portCount != 0 ? portCount : (port16 != 0 ? 16 : 32);
    // Mode 2 places drives that report no port as mode 1 does, so it needs
    // the same table, hubs and disks; without them it could place none.
    if (mode == 1 || mode == 2) LoadPortTable();
    if (mode == 1 || mode == 2 || mode == 3 || mode == 7) {
        RefreshHubList();
        EnumUsbDisks();
    }
    if (mode == 6) LoadPortMapCfg();
}

void CLocate::LoadPortTable() {
    // An owned copy in the state folder stands first; nobody else can have put it there.
    std::string path = ToolFile(kPortTableFile);
    std::string dir;
    if (plat::StateToolDir(dir)) {
        std::string copy = dir + "/" + kPortTableFile;
        std::string content, refusal;
        struct stat st;
        // A copy that exists but is refused is logged, and path still names the file in the tool
        // folder, which is then read instead.
        if (::lstat(copy.c_str(), &st) == 0) {
            if (plat::ReadOwnedFile(copy, content, &refusal))
                path = copy;
            else
                Error("CLocate::LoadPortTable", 1102, copy + " not used: " + refusal);
        }
    }
    portTableFile_ = path;
    // Without a file the table stays as it is, so ports handed out earlier by this object survive
    // another SetLocateMode.
    if (!FileExists(path)) return;
    std::memset(portTable_, 0xFF, sizeof portTable_);
    CIniFile ini(path);
    for (std::size_t n = 0; n < kPortTableSize; ++n) {
        char key[16];
        std::snprintf(key, sizeof key, "PORT%02u", static_cast<unsigned>(n));
        // The key number is the hub position and the value its station port: PORT05=2 puts a drive
        // at hub position 5 on port 2. A missing key reads as 255, the mark for "no port yet".
        portTable_[n] = static_cast<BYTE>(ini.GetInt64("PORT_LOCATION", key, 255));
    }
}

void CLocate::SavePortTable() {
    // Mode 2 can also fill the table through LocateByPortTable, but its assignments are not
    // written out while that mode is set.
    if (mode_ != 1) return;
    std::string text = "[PORT_LOCATION]\r\n";
    for (std::size_t n = 0; n < kPortTableSize; ++n) {
        char line[32];
        std::snprintf(line, sizeof line, "PORT%02u=%u\r\n", static_cast<unsigned>(n), static_cast<unsigned>(portTable_[n]));
        text += line;
    }
    if (!plat::ReplaceFileContent(ToolFile(kPortTableFile), text))
        Error("CLocate::SavePortTable", 1103, "cannot write " + ToolFile(kPortTableFile));
}

// The file goes along with the table, since a later LoadPortTable could otherwise read the old
// assignments back. With four ports or more, the emptied hub list also gets RefreshHubList past
// its early return, so the hubs are enumerated anew.
void CLocate::ClearLocation() {
    std::remove(ToolFile(kPortTableFile).c_str());
    hubList_.clear();
    std::memset(portTable_, 0xFF, sizeof portTable_);
    orderMap_.clear();
}

void CLocate::RefreshHubList() {
    // Each hub stands for four ports, so a 16-port station is content with four hubs. Once that
    // many are known the list is left alone: a hub's index decides its drives' positions, and a
    // reordered list would move them.
    if (hubList_.size() >= static_cast<std::size_t>(portCount_ / 4)) return;
    std::vector<std::string> earlier = hubList_;
    plat::CSysfs fs;
    CUsbTree tree(fs);
    tree.EnumerateLeafHubs(hubList_);
    GroupHubList(hubList_, portCount_);
    if (freshHubOrder_ == 0) KeepHubOrder(hubList_, earlier);
}

// Sorts hubs that share their first 12 characters together, largest group first, when there are
// more hubs than the ports need. With 8 ports and hubs of prefix A, B, A the result is A, A, B:
// the A hubs get positions 0 to 7 and the odd one starts at 8, past the station's ports. One entry
// shorter than the prefix leaves the whole list untouched.
void CLocate::GroupHubList(std::vector<std::string>& list, BYTE portCount) {
    constexpr std::size_t kPrefix = 12;
    if (list.size() <= static_cast<std::size_t>(portCount / 4)) return;
    for (const auto& e : list)
        if (e.size() < kPrefix) return;
    std::map<std::string, std::size_t> counts;
    for (const auto& e : list) ++counts[e.substr(0, kPrefix)];
    std::vector<std::pair<std::string, std::size_t>> prefixes(counts.begin(), counts.end());
    // Largest groups first; equal counts keep the prefixes' text order.
    std::stable_sort(prefixes.begin(), prefixes.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> grouped;
    // The inner loop walks the list in its given order, so hubs within one group keep their order
    // among themselves.
    for (const auto& p : prefixes)
        for (const auto& e : list)
            if (e.compare(0, kPrefix, p.first) == 0) grouped.push_back(e);
    list.swap(grouped);
}

// Hubs known before keep their order and new ones go behind them: earlier B, A and a fresh list A,
// B, C give B, A, C. A hub that has gone drops out, and those behind it move up.
void CLocate::KeepHubOrder(std::vector<std::string>& list, const std::vector<std::string>& earlier) {
    std::vector<std::string> kept;
    for (const auto& e : earlier)
        if (std::find(list.begin(), list.end(), e) != list.end()) kept.push_back(e);
    for (const auto& e : list)
        if (std::find(earlier.begin(), earlier.end(), e) == earlier.end()) kept.push_back(e);
    list.swap(kept);
}

// This is a snapshot: BuildHubMap picks its disks from it, so a USB disk attached later is not in
// the hub map until this has run again.
void CLocate::EnumUsbDisks() {
    plat::CSysfs fs;
    usbDisks_ = CollectUsbDisks(fs, kUsbDiskTableSize, kUsbIdMax);
    if (usbDisks_.pastLimit > 0)
        Error("CLocate::EnumUsbDisks", 1104,
              std::to_string(usbDisks_.pastLimit) + " USB disks past the table's 128 not located by hub");
    if (usbDisks_.longIds > 0)
        Error("CLocate::EnumUsbDisks", 1105,
              std::to_string(usbDisks_.longIds) + " USB disks skipped: an instance ID longer than 127 characters");
}

void CLocate::LoadPortMapCfg() {
    // Both maps are emptied before the file is looked for, so a missing file leaves no stale
    // entries and LocateByPortMap then answers 0.
    portMap_.clear();
    phyNoMap_.clear();
    std::string path = ToolFile(kPortMapFile);
    if (!FileExists(path)) return;
    CIniFile ini(path);
    std::string section = ini.GetInt64("USERSETTING", "MODE", 0) != 0 ? "4PORT" : "HINDEX";
    std::vector<std::string> keys, values;
    ini.GetSection(section, keys, values);
    for (std::size_t i = 0; i < keys.size() && i < values.size(); ++i) {
        // The match replaces the span between underscores; a key without one can never match as meant.
        if (keys[i].find('_') == std::string::npos) {
            Error("CLocate::LoadPortMapCfg", 1106, "key without '_' skipped: " + keys[i]);
            continue;
        }
        BYTE port = static_cast<BYTE>(ValueNumber(values[i]));
        // Ports past the station's count are dropped here, which is why mode 6 needs no range
        // check in LocateDisk. For a key given twice, the first entry stands.
        if (port < portCount_) portMap_.emplace(keys[i], port);
    }
    keys.clear();
    values.clear();
    ini.GetSection("PHYNO", keys, values);
    for (std::size_t i = 0; i < keys.size() && i < values.size(); ++i) {
        BYTE number = static_cast<BYTE>(ValueNumber(values[i]));
        if (number < 32) phyNoMap_.emplace(keys[i], number);
    }
}

// The numbers come from the PHYNO section that LoadPortMapCfg reads, so the list is empty unless
// mode 6 has been set. Two keys with the same number give it twice.
std::vector<BYTE> CLocate::PhysicalNumbers() const {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<BYTE> numbers;
    for (const auto& [key, number] : phyNoMap_) numbers.push_back(number);
    return numbers;
}

// Works on a list of one, so in the first-free mode only this record's own port counts as held;
// LocateInList weighs the whole list. Neither takes lock_, because the overload they call does and
// a std::mutex must not be locked twice by one thread.
void CLocate::LocateDisk(_STR_DISK_INFO& rec) {
    std::vector<_STR_DISK_INFO> one{rec};
    LocateDisk(one, 0, rec.diskPhyNo, port16_);
    rec = one[0];
}

void CLocate::LocateInList(std::vector<_STR_DISK_INFO>& records, std::size_t index) {
    if (index < records.size()) LocateDisk(records, index, records[index].diskPhyNo, port16_);
}

// A result of 1 does not promise a port: a refused position also gives 1, with diskPortNo set to
// DISK_INFO_NOT_LOCATED. Callers have to look at both.
int CLocate::LocateDisk(std::vector<_STR_DISK_INFO>& records, std::size_t index, int diskNumber, int port16) {
    std::lock_guard<std::mutex> hold(lock_);
    if (index >= records.size()) return 0;
    _STR_DISK_INFO& rec = records[index];
    diskNumber &= 0xFF;
    switch (mode_) {
        case 1: return RefusePastPortCount(rec, LocateByPortTable(rec, diskNumber), "CLocate::LocateByPortTable");
        case 2:
            return RefusePastPortCount(rec, LocateBySelfPort(rec, diskNumber, port16), "CLocate::LocateBySelfPort");
        case 3: {
            int r = LocateByHub(rec, diskNumber);
            if (r == 1 && rec.diskPortNo != DISK_INFO_NOT_LOCATED && rec.diskPortNo >= portCount_) {
                Error("CLocate::LocateByHub", 1107,
                      "hub position " + PortText(rec.diskPortNo) + " is past the " + PortText(portCount_) + " ports");
                rec.diskPortNo = DISK_INFO_NOT_LOCATED;
            }
            return r;
        }
        // No range check is needed around this one, as LocateByKey compares the number with
        // portCount_ itself.
        case 4: return LocateByOrder(rec, diskNumber);
        case 5: return rec.diskPhyNo == diskNumber ? LocateByBoard(rec) : 0;
        case 6: return LocateByPortMap(rec, diskNumber);
        case 7: {
            int r = LocateByHub(rec, diskNumber);
            if (r != 1) return r;
            // The range check has to follow the remap, because the hub position is only the key
            // into the card reader file: on an 8-port station, position 20 is fine if
            // HUB_PORT_NO_20 is 4.
            RemapCardReaderPort(rec);
            if (rec.diskPortNo != DISK_INFO_NOT_LOCATED && rec.diskPortNo >= portCount_) {
                Error("CLocate::RemapCardReaderPort", 1108,
                      "port " + PortText(rec.diskPortNo) + " is past the " + PortText(portCount_) + " ports");
                rec.diskPortNo = DISK_INFO_NOT_LOCATED;
            }
            return r;
        }
        default: {
            const int r = LocateFirstFree(records, diskNumber);
            // The port went to the record of the disk number, which may be another than rec.
            for (auto& other : records)
                if (other.diskPhyNo == diskNumber) RefusePastPortCount(other, r, "CLocate::LocateFirstFree");
            return r;
        }
    }
}

int CLocate::RefusePastPortCount(_STR_DISK_INFO& rec, int result, const char* function) {
    if (result == 1 && rec.diskPortNo != DISK_INFO_NOT_LOCATED && rec.diskPortNo >= portCount_) {
        Error(function, 1115, "port " + PortText(rec.diskPortNo) + " is past the " + PortText(portCount_) + " ports");
        rec.diskPortNo = DISK_INFO_NOT_LOCATED;
    }
    return result;
}

// Maps the location of each known disk on this drive's hub, hub ID and port joined by a backslash,
// to a hub position. A hub whose ID does not start with USB\VID selects no disks, and the map ends
// up empty.
void CLocate::BuildHubMap(int diskNumber) {
    plat::CSysfs fs;
    std::string usbId, hubId;
    GetUsbParentIds(fs, diskNumber, usbId, hubId);
    std::vector<const UsbDiskPair*> selected;
    for (const auto& pair : usbDisks_.pairs)
        if (pair.hubId == hubId && pair.hubId.compare(0, 7, "USB\\VID") == 0) selected.push_back(&pair);
    // What the map is made of: the drive's hub, its disks, the hub list and
    // the order flag. The same inputs give the same map, any change a new one.
    std::string inputs = hubId + "\n" + std::to_string(ascending_) + "\n";
    for (const UsbDiskPair* pair : selected) inputs += pair->usbId + "\n";
    for (const auto& entry : hubList_) inputs += "|" + entry;
    if (inputs == locationMapInputs_) return;
    locationMapInputs_ = inputs;
    // The map holds the disks of one hub at a time, so locating a drive on another hub rebuilds
    // it. Look a location up only after calling BuildHubMap for that same drive.
    locationMap_.clear();
    // Every selected disk hangs on the drive's hub: it is looked up once.
    UsbHub hub = selected.empty() ? UsbHub() : FindHub(fs, hubId);
    for (std::size_t i = 0; i < hubList_.size() && locationMap_.size() < selected.size(); ++i) {
        const std::string& entry = hubList_[i];
        std::size_t base = 4 * i;
        for (const UsbDiskPair* pair : selected) {
            // A hub list entry is compared with the end of the disk's hub ID, since it may be only
            // the tail of it. The length check keeps the subtraction from wrapping.
            if (pair->hubId.size() < entry.size() ||
                pair->hubId.compare(pair->hubId.size() - entry.size(), entry.size(), entry) != 0)
                continue;
            int p = FindDevicePort(fs, pair->usbId, hub, 0);
            std::size_t offset = (p >= 1 && p <= 5) ? static_cast<std::size_t>(p - 1) : 0;
            // For the hub at index 2 the base is 8: its ports 1 to 4 become positions 8 to 11 when
            // ascending, and 11 down to 8 otherwise, for hubs wired the other way round.
            std::size_t position = ascending_ != 0 ? base + offset : base + 3 - offset;
            // Positions of hubs past the 64th are kept whole here and refused where they are used.
            locationMap_.emplace(pair->hubId + "\\" + std::to_string(p), static_cast<BYTE>(std::min<std::size_t>(position, 0xFF)));
        }
    }
}

int CLocate::LocateByHub(_STR_DISK_INFO& rec, int diskNumber) {
    BuildHubMap(diskNumber);
    plat::CSysfs fs;
    UsbLocation loc;
    if (!GetUsbLocation(fs, diskNumber, 0, loc)) return 0;
    // This finds an entry only while the location text is spelled as BuildHubMap spells its keys;
    // change both together. A location without an entry clears the port but still counts as an
    // answer.
    auto it = locationMap_.find(loc.text);
    rec.diskPortNo = it == locationMap_.end() ? DISK_INFO_NOT_LOCATED : it->second;
    return 1;
}

// Places a USB drive by the port table entry of its hub position, and gives a position without one
// the lowest unused port. If ports 0 and 1 are assigned and position 5 is new, it gets port 2, and
// later drives at position 5 get 2 again.
int CLocate::LocateByPortTable(_STR_DISK_INFO& rec, int diskNumber) {
    plat::CSysfs fs;
    BYTE bus = kBusTypeUnknown;
    if (rec.pCmd == nullptr || !QueryBusType(fs, rec.pCmd->GetHandle(), bus)) return 0;
    if (bus != kBusTypeUsb) {
        // Drives on other buses have no hub position, so they are numbered in the order they are
        // first seen. That map is not saved to a file.
        LocateByKey(firstSeenMap_, rec, diskNumber, 0);
        return 1;
    }
    BuildHubMap(diskNumber);
    UsbLocation loc;
    if (!GetUsbLocation(fs, diskNumber, 0, loc)) return 0;
    auto it = locationMap_.find(loc.text);
    if (it == locationMap_.end()) return 0;
    std::size_t position = it->second;
    // The map's positions can reach 255 while the table has 64 entries, so this check has to come
    // before the table is indexed.
    if (position >= kPortTableSize) {
        Error("CLocate::LocateByPortTable", 1109,
              "hub position " + std::to_string(position) + " is past the 64-entry port table");
        rec.diskPortNo = DISK_INFO_NOT_LOCATED;
        return 1;
    }
    if (portTable_[position] != 0xFF) {
        rec.diskPortNo = portTable_[position];
        return 1;
    }
    for (unsigned port = 0; port < portCount_; ++port) {
        if (std::find(std::begin(portTable_), std::end(portTable_), port) != std::end(portTable_)) continue;
        rec.diskPortNo = static_cast<BYTE>(port);
        portTable_[position] = static_cast<BYTE>(port);
        break;
    }
    return 1;
}

int CLocate::LocateBySelfPort(_STR_DISK_INFO& rec, int diskNumber, int port16) {
    // Made unsigned so that one comparison covers both ends: a reported -1 becomes a huge number,
    // fails the test below and goes to the port table.
    std::uint32_t reported = static_cast<std::uint32_t>(rec.reportedPortNo);
    if (reported < (port16 != 0 ? 16u : 32u))
        rec.diskPortNo = static_cast<BYTE>(reported);
    else
        LocateByPortTable(rec, diskNumber);
    return 1;
}

int CLocate::LocateByOrder(_STR_DISK_INFO& rec, int diskNumber) {
    LoadLogicLocate();
    LocateByKey(orderMap_, rec, diskNumber, 255);
    orderLocateUsed_ = true;
    return 1;
}

void CLocate::LoadLogicLocate() {
    // The file is read only while the map is empty, so numbers given out in this run are not mixed
    // with the file's again.
    if (!orderMap_.empty()) return;
    std::string path = OrderFilePath();
    if (path.empty() || ::access(path.c_str(), F_OK) != 0) return;
    std::string content, refusal;
    if (!plat::ReadOwnedFile(path, content, &refusal)) {
        Error("CLocate::LoadLogicLocate", 1110, path + " not used: " + refusal);
        return;
    }
    CIniFile ini(path);
    std::vector<std::string> keys, values;
    ini.GetSection("LOGICPORT", keys, values);
    for (std::size_t i = 0; i < keys.size() && i < values.size(); ++i) {
        long v = ValueNumber(values[i]);
        // 255 means "no number", so such an entry is left out and its drive is numbered afresh
        // when it is next seen.
        if (v != 255) orderMap_.emplace(keys[i], static_cast<BYTE>(v));
    }
}

void CLocate::SaveLogicLocate() {
    std::string path = OrderFilePath();
    if (path.empty()) return;
    struct stat st;
    // A missing file is fine and gets created; a link, folder or device under that name is left
    // untouched.
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        Error("CLocate::SaveLogicLocate", 1111, path + " is not a plain file; order numbers not saved");
        return;
    }
    std::string text = "[LOGICPORT]\r\n";
    for (const auto& [key, port] : orderMap_) text += key + "=" + PortText(port) + "\r\n";
    if (!plat::ReplaceFileContent(path, text)) Error("CLocate::SaveLogicLocate", 1112, "cannot write " + path);
}

// Looks the drive's key up in the map, and numbers an unknown key by the map's size: the first
// drive gets 0, the next 1. A key seen again gets its old number back.
int CLocate::LocateByKey(std::map<std::string, BYTE>& map, _STR_DISK_INFO& rec, int diskNumber, int limit) {
    std::string key;
    if (!GetLocationKey(rec, diskNumber, limit, key)) return 0;
    // An overlong key is refused rather than cut, because two cut keys could become equal.
    // Requiring it to be shorter than the field also leaves room for the terminating zero.
    if (key.size() >= sizeof rec.locationKey) {
        Error("CLocate::LocateByKey", 1113, "location key of " + std::to_string(key.size()) + " characters: " + key);
        return 0;
    }
    auto it = map.find(key);
    if (it != map.end()) {
        rec.diskPortNo = it->second;
    } else {
        // Numbers stop at 0xFF ("none") instead of wrapping onto port 0.
        rec.diskPortNo = static_cast<BYTE>(std::min<std::size_t>(map.size(), 0xFF));
        map.emplace(key, rec.diskPortNo);
    }
    // The map keeps a number past the port count even though the record gets none. On an 8-port
    // station the ninth key is stored with 8 and its drive stays unlocated.
    if (rec.diskPortNo >= portCount_) {
        rec.diskPortNo = DISK_INFO_NOT_LOCATED;
        return 1;
    }
    std::memset(rec.locationKey, 0, sizeof rec.locationKey);
    std::memcpy(rec.locationKey, key.data(), key.size());
    return 1;
}

// For USB the key names the place, so another drive in the same socket gets the same key. On other
// buses it is the last part of the disk's device ID, and an ID without a backslash gives no key.
bool CLocate::GetLocationKey(_STR_DISK_INFO& rec, int diskNumber, int limit, std::string& key) {
    BYTE bus = kBusTypeUnknown;
    if (!ReadBusType(rec.pCmd, diskNumber, bus)) return false;
    plat::CSysfs fs;
    if (bus == kBusTypeUsb) {
        UsbLocation loc;
        if (!GetUsbLocation(fs, diskNumber, limit, loc)) return false;
        key = loc.text + "_" + std::to_string(loc.port);
        return true;
    }
    std::string id = GetDiskDeviceId(fs, diskNumber);
    auto slash = id.find_last_of('\\');
    if (slash == std::string::npos) return false;
    key = id.substr(slash + 1);
    return true;
}

int CLocate::LocateByBoard(_STR_DISK_INFO& rec) {
    // Cleared before anything is asked, so that a drive that fails to open or to answer does not
    // keep a port from an earlier round.
    rec.diskPortNo = DISK_INFO_NOT_LOCATED;
    CBasicCMD* cmd = rec.pCmd;
    if (cmd == nullptr) return 0;
    char letter = rec.diskLetters[0];
    bool byLetter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
    if (!(byLetter ? cmd->OpenLogDevice(letter, std::string(), 1) : cmd->OpenDevice(rec.diskPhyNo, std::string(), 1)))
        return 0;
    // The question's number goes into the first four bytes of a zeroed 512-byte area, and the
    // board answers with a single byte.
    auto ask = [cmd](std::uint32_t kind, BYTE& answer) {
        BYTE area[512] = {};
        std::memcpy(area, &kind, sizeof kind);
        return cmd->ExecVendorCmd(area, &answer, 1) != 0;
    };
    BYTE hub = 0, port = 0;
    bool ok = ask(3, hub) && ask(4, port);
    cmd->CloseDevice();
    if (!ok) return 0;
    // Hub and port both count from 1, with eight ports to a hub: hub 2, port 3 gives 8 + 3 - 1 =
    // 10. Hub 0 wraps to a huge value here, but the test below refuses it, as it does a port above
    // 8, which would land on the next hub's places.
    unsigned place = (static_cast<unsigned>(hub) - 1) * 8 + port - 1;
    if (hub < 1 || port < 1 || port > 8 || place >= portCount_) {
        Error("CLocate::LocateByBoard", 1114,
              "board reports hub " + PortText(hub) + " port " + PortText(port) + ", no port of the " +
                  PortText(portCount_));
        return 1;
    }
    rec.diskPortNo = static_cast<BYTE>(place);
    return 1;
}

int CLocate::LocateByPortMap(_STR_DISK_INFO& rec, int diskNumber) {
    if (portMap_.empty()) return 0;
    plat::CSysfs fs;
    UsbLocation loc;
    // Every port of the hub: a key may name port 12 of a 16-port hub.
    if (!GetUsbLocation(fs, diskNumber, 255, loc)) return 0;
    for (const auto& [key, port] : portMap_) {
        // What lies between the first and last underscore is replaced by a backslash: a key
        // AB_CD_3 looks for locations ending in AB\3. Both searches succeed because LoadPortMapCfg
        // skips keys without an underscore.
        std::size_t first = key.find('_'), last = key.find_last_of('_');
        std::string pattern = key.substr(0, first) + "\\" + key.substr(last + 1);
        // The pattern ends where the location does, so that "\\1" is not
        // taken for the start of "\\12".
        if (loc.text.size() >= pattern.size() &&
            loc.text.compare(loc.text.size() - pattern.size(), pattern.size(), pattern) == 0) {
            rec.diskPortNo = port;
            return 1;
        }
    }
    rec.diskPortNo = DISK_INFO_NOT_LOCATED;
    return 0;
}

int CLocate::RemapCardReaderPort(_STR_DISK_INFO& rec) {
    std::string path = ToolFile(kCardReaderFile);
    if (!FileExists(path)) return 0;
    CIniFile ini(path);
    // Without the file the hub position stands as the port. With it, a position that has no entry
    // reads as 255.
    rec.diskPortNo = static_cast<BYTE>(ini.GetInt64("PORT_MAP", "HUB_PORT_NO_" + PortText(rec.diskPortNo), 255));
    return 1;
}

int CLocate::LocateFirstFree(std::vector<_STR_DISK_INFO>& records, int diskNumber) {
    BYTE free = DISK_INFO_NOT_LOCATED;
    for (unsigned i = 0; i < 32; ++i) {
        // The drive's own record counts as a holder too, so the free number found here differs
        // from the port it already has.
        bool held = std::any_of(records.begin(), records.end(), [i](const _STR_DISK_INFO& r) { return r.diskPortNo == i; });
        if (!held) {
            free = static_cast<BYTE>(i);
            break;
        }
    }
    auto it = std::find_if(records.begin(), records.end(), [diskNumber](const _STR_DISK_INFO& r) { return r.diskPhyNo == diskNumber; });
    if (it == records.end()) return 0;
    // Taking the smaller number lets a drive move down but not up: with 2 free, one on port 9
    // moves to 2, while one on port 1 stays. It relies on DISK_INFO_NOT_LOCATED comparing above
    // the real ports, so an unlocated drive takes the free one.
    it->diskPortNo = std::min(free, it->diskPortNo);
    return 1;
}

}  // namespace drivewatch
