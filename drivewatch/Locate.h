// Port location: on which station port (port tile) an attached drive belongs.
// The locate mode picks the rule:
//   0 (and any value but 1-7)  the lowest port no record holds
//   1  ports learned per hub position, kept in ZelPortCfg.ini; drives on other
//      buses numbered in the order first seen (in memory only)
//   2  the port the drive reported itself, else as 1 (on the table 1 keeps,
//      which mode 2 reads and extends but does not save)
//   3  the hub position
//   4  numbered in the order drives are first seen, kept in LogicLocate.ini
//   5  hub and port numbers asked from the test board
//   6  PortMapCfg.ini patterns matched against the end of the location text
//      (hub suffix and port, every port of the hub searched)
//   7  the hub position through CardReaderPortMap.ini
// Hub positions: the leaf 4-port hubs (UsbTree.h) are numbered in walk order,
// grouped per controller when there are more than the station needs; hub i
// owns positions 4i to 4i+3, its port 1 the lowest (ascending order) or the
// highest. The map from location text to position is made again whenever the
// drive's hub, that hub's disks, the hub list or the order differ from what
// it was made from.
//
// Files: PortMapCfg.ini and CardReaderPortMap.ini are read from the tool
// folder. ZelPortCfg.ini is read from the per-station state folder when an
// owned copy that nobody else can write lies there, else from the tool
// folder; it is written and deleted only in the tool folder. LogicLocate.ini
// lives in the state folder, is read only when owned and private, and is
// written whole (a new file renamed over the old), never through a link. A
// state folder that fails its check is not used: the locator keeps its
// defaults and logs why.
//
// A position or port that no tile shows (at or past the port count, past the
// 64-entry port table, a board's hub or port number out of range) gives
// 0xFF and a log line, in every mode, so the drive is dropped visibly
// instead of being accepted on no tile.
//
// Threads: SetLocateMode and LocateDisk take the object's lock; the watcher
// calls every operation under its list lock anyway. ClearLocation, the save
// and the destructor do not lock.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "drivewatch/DiskInfo.h"
#include "drivewatch/PortLocator.h"
#include "drivewatch/UsbTree.h"
#include "drivewatch/WatchLog.h"

namespace drivewatch {

constexpr std::size_t kPortTableSize = 64;
constexpr std::size_t kUsbDiskTableSize = 128;
constexpr std::size_t kUsbIdMax = 127;

// The speed text of a USB device: "USB3.Gen2"/"USB3.Gen1" for a SuperSpeedPlus
// capable USB 3 device (operating at SuperSpeedPlus or not), else "USB" and
// the bcdUSB digits ("USB3.00", "USB2.10"; "USB0.00" when nothing is known).
std::string UsbSpeedText(const UsbSpeed& speed);

// Fills rec.usbSpeedText for the drive: the speed of its USB port; on another
// bus "USB0.00"; all zero bytes when the drive cannot be opened or its USB
// location is not found. rec.pCmd must be set.
void FillUsbSpeedText(_STR_DISK_INFO& rec, int diskNumber);

class CLocate final : public IPortLocator {
  public:
    // log: where locate writes its lines (nullptr: a log of its own).
    explicit CLocate(std::shared_ptr<CWatchLog> log = nullptr);
    // Saves the port table (mode 1) and, after a mode-4 locate, LogicLocate.ini.
    ~CLocate() override;
    CLocate(const CLocate&) = delete;
    CLocate& operator=(const CLocate&) = delete;

    // The watcher's seam.
    void SetLocateMode(BYTE portCount, int mode, int port16) override;
    void ClearLocation() override;
    void LocateDisk(_STR_DISK_INFO& rec) override;
    void LocateInList(std::vector<_STR_DISK_INFO>& records, std::size_t index) override;
    void SetOrderFlags(int freshHubOrder, int ascending) override;
    // Empty when the state folder is refused.
    std::string OrderFilePath() const override;

    // Locates records[index] (the drive with diskNumber's low byte) by the
    // mode. 1 when the mode's steps ran; callers look at diskPortNo.
    int LocateDisk(std::vector<_STR_DISK_INFO>& records, std::size_t index, int diskNumber, int port16);

    // Mode 1 only: writes the port table to the tool folder's ZelPortCfg.ini.
    void SavePortTable();

    // key -> physical disk number of PortMapCfg.ini [PHYNO] (mode 6), for the watcher.
    std::map<std::string, BYTE> PhysicalNumberMap() const { return phyNoMap_; }
    std::vector<BYTE> PhysicalNumbers() const override;

    // State the tests look at.
    int Mode() const { return mode_; }
    BYTE PortCount() const { return portCount_; }
    const std::vector<std::string>& HubList() const { return hubList_; }
    const std::map<std::string, BYTE>& OrderMap() const { return orderMap_; }
    const std::map<std::string, BYTE>& PortMap() const { return portMap_; }
    BYTE PortTableEntry(std::size_t position) const { return portTable_[position]; }
    std::size_t UsbDiskCount() const { return usbDisks_.pairs.size(); }

    // Hub-list orderings, on their own for the tests.
    static void GroupHubList(std::vector<std::string>& list, BYTE portCount);
    static void KeepHubOrder(std::vector<std::string>& list, const std::vector<std::string>& earlier);

  private:
    void LoadPortTable();
    void RefreshHubList();
    void EnumUsbDisks();
    void LoadPortMapCfg();
    void BuildHubMap(int diskNumber);
    void LoadLogicLocate();
    void SaveLogicLocate();

    int LocateByPortTable(_STR_DISK_INFO& rec, int diskNumber);
    int LocateBySelfPort(_STR_DISK_INFO& rec, int diskNumber, int port16);
    int LocateByHub(_STR_DISK_INFO& rec, int diskNumber);
    int LocateByOrder(_STR_DISK_INFO& rec, int diskNumber);
    int LocateByBoard(_STR_DISK_INFO& rec);
    int LocateByPortMap(_STR_DISK_INFO& rec, int diskNumber);
    int RemapCardReaderPort(_STR_DISK_INFO& rec);
    int LocateFirstFree(std::vector<_STR_DISK_INFO>& records, int diskNumber);
    // A located port at or past the port count becomes 0xFF, with a log line.
    int RefusePastPortCount(_STR_DISK_INFO& rec, int result, const char* function);
    int LocateByKey(std::map<std::string, BYTE>& map, _STR_DISK_INFO& rec, int diskNumber, int limit);
    bool GetLocationKey(_STR_DISK_INFO& rec, int diskNumber, int limit, std::string& key);

    void Info(const char* function, int site, const std::string& message);
    void Error(const char* function, int site, const std::string& message);

    std::shared_ptr<CWatchLog> log_;
    mutable std::mutex lock_;

    int ascending_ = 1;
    int freshHubOrder_ = 1;
    bool orderLocateUsed_ = false;
    UsbDiskTable usbDisks_;
    int mode_ = 0;
    BYTE portTable_[kPortTableSize];
    std::map<std::string, BYTE> locationMap_;
    std::string locationMapInputs_;  // what locationMap_ was built from
    std::vector<std::string> hubList_;
    std::map<std::string, BYTE> portMap_;
    std::map<std::string, BYTE> phyNoMap_;
    std::map<std::string, BYTE> firstSeenMap_;
    std::map<std::string, BYTE> orderMap_;
    BYTE portCount_ = 16;
    int port16_ = 0;
    std::string portTableFile_;
};

}  // namespace drivewatch
