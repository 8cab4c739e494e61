// The bar-code library's interface: libKelpway.so in public/Dll/Release/,
// loaded by the operator program at run time. The object keeps one code text
// per port (32) and shows a dialog of 32 labelled edit boxes, one per port of
// the station, into which a keyboard-wedge scanner types; the dialog is a
// window of the program's window layer, shown on the calling (UI) thread.
#pragma once

#include <string>

#include "platform/wintypes.h"

constexpr int KELPWAY_CODE_COUNT = 32;

// Slot order: destructor, SetPortCount, DoScan, GetCode, SetCode.
class CKelpway {
public:
    virtual ~CKelpway() = default;
    // Stores the count for the dialog's layout: 0, 8, 16, 24 or 32. Any
    // other count gives false and keeps the stored one.
    virtual bool SetPortCount(BYTE count) = 0;
    // Shows the dialog modally, each box holding its port's code: false,
    // codes unchanged, unless it ends with "Finish" (or Enter in a box); then
    // the texts of all 32 boxes become the codes and true is returned.
    virtual bool DoScan() = 0;
    // A copy of the code of the 0-based port; "" until the first successful
    // scan, and for a port of 32 or more.
    virtual std::string GetCode(BYTE port) = 0;
    // Sets the code of the 0-based port (nothing for a port of 32 or more):
    // the dialog opens with the codes as they are, so that the operator sees
    // the ones still stored.
    virtual void SetCode(BYTE port, const std::string& code) = 0;
};

extern "C" {
// A new object with 32 empty codes and its dialog (no window yet).
CKelpway* GetKelpway();
// Deletes the object with its dialog (nothing for nullptr).
void ReleaseKelpway(CKelpway* kelpway);
}

using GetKelpwayFn = CKelpway* (*)();
using ReleaseKelpwayFn = void (*)(CKelpway*);
