// What the drive watcher asks of port location: the seam between the watcher
// and whatever maps a drive to a station port. The watcher owns one locator,
// calls it only under its list lock (so one call at a time) and destroys it
// when the library unloads, which is when a locator saves what it learned.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "drivewatch/DiskInfo.h"
#include "platform/wintypes.h"

class IPortLocator {
public:
    virtual ~IPortLocator() = default;
    // portCount 0: 16 or 32 ports by the 16-port flag.
    virtual void SetLocateMode(BYTE portCount, int mode, int port16) = 0;
    // Forgets the ports learned for drives.
    virtual void ClearLocation() = 0;
    // Sets rec.diskPortNo (DISK_INFO_NOT_LOCATED when no port fits) and the
    // location texts of the record; rec.pCmd is open.
    virtual void LocateDisk(_STR_DISK_INFO& rec) = 0;
    // As LocateDisk for records[index], one of the drives the watcher lists
    // or is about to list: the lowest-free-port mode then takes a port none
    // of them holds.
    virtual void LocateInList(std::vector<_STR_DISK_INFO>& records, std::size_t index) { LocateDisk(records[index]); }
    virtual void SetOrderFlags(int freshHubOrder, int ascending) = 0;
    // The disk numbers the port map assigns to its keys, in key order (the
    // port-map mode); empty when the locator keeps none.
    virtual std::vector<BYTE> PhysicalNumbers() const { return {}; }
    // Host path of the file that keeps the ports learned by order.
    virtual std::string OrderFilePath() const = 0;
};

// Until port location exists: every drive stays unlocated, nothing is kept.
class CNoPortLocator final : public IPortLocator {
public:
    void SetLocateMode(BYTE, int, int) override {}
    void ClearLocation() override {}
    void LocateDisk(_STR_DISK_INFO&) override {}
    void SetOrderFlags(int, int) override {}
    std::string OrderFilePath() const override { return std::string(); }
};
