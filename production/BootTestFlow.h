// The boot test of MP kind 4: the drive's device information and its
// table-writing code made ready, then the boot-flow controller builds the
// boot for the drive's boot device, writes it and reads it back. The maps
// it built are dumped (also after a failed test, where they show what was
// tried), and a failed test becomes the port's error under "BootFlow".
//
// Runs on the port's production thread; every object of the run lives on
// the run's stack and is gone before the flow returns.
#pragma once

#include <vector>

#include "boot/TabTypes.h"
#include "platform/wintypes.h"

class CBootFlowCtrl;
class CFDL;
class CMultiProduction;

class CBootTestFlowRun {
public:
    explicit CBootTestFlowRun(CMultiProduction* mp) : m_mp(mp) {}
    virtual ~CBootTestFlowRun() = default;
    CBootTestFlowRun(const CBootTestFlowRun&) = delete;
    CBootTestFlowRun& operator=(const CBootTestFlowRun&) = delete;

    // True exactly when no error was recorded (the port state then agrees
    // with the result message).
    e_Bool Run();

protected:
    // The controller's test; a seam for controllers that fail in ways the
    // simulated drive does not.
    virtual bool DoBootTest(CBootFlowCtrl& ctrl, std::vector<TAB_MAP>& maps, CFDL** fdl);

    CMultiProduction* m_mp;
};
