// What the thread manager runs on a port's thread: one production object per
// run. The library runs the framework's CMultiProduction; tests of the manager
// itself run scripted ones.
#pragma once

#include <functional>
#include <memory>

#include "platform/wintypes.h"

struct _STR_DISK_PARAM;

class IPortRun {
public:
    virtual ~IPortRun() = default;
    // Borrows the record for the run; false only for a null record.
    virtual e_Bool Init(_STR_DISK_PARAM* rec) = 0;
    // The whole production of the drive, on the port's thread: true passed.
    virtual e_Bool Production() = 0;
};

struct CProductionKit {
    // A new production object; nullptr when none can be made.
    std::function<std::unique_ptr<IPortRun>()> create;
    // Once when the manager is made, and once when it goes (the framework's
    // process-wide replace events).
    std::function<void()> onLoad;
    std::function<void()> onUnload;
};
