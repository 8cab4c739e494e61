// The bar-code library's interface: libKelpway.so in public/Dll/Release/,
// loaded by the operator program at run time. The object keeps one code text
// per port (32) and shows a dialog of 32 edit boxes for the operator's
// scanner; the dialog is a window of the program's window layer, shown on the
// calling (UI) thread.
#pragma once

#include <string>

#include "platform/wintypes.h"

constexpr int KELPWAY_CODE_COUNT = 32;

class CKelpway {
public:
    virtual ~CKelpway() = default;
    // Stores the count for the dialog's layout: false, nothing stored, when
    // it is above 32 or not a multiple of 8 (0 is accepted).
    virtual bool SetPortCount(BYTE count) = 0;
    // Shows the dialog modally: false unless it is closed with its finishing
    // button; then the texts of the 32 boxes are kept and true is returned.
    virtual bool DoScan() = 0;
    // A copy of the code kept for the 0-based port ("" beyond 31).
    virtual std::string GetCode(BYTE port) = 0;
};

extern "C" {
// A new object with 32 empty codes and its dialog.
CKelpway* GetKelpway();
// Deletes the object (nothing for nullptr).
void ReleaseKelpway(CKelpway* kelpway);
}

using GetKelpwayFn = CKelpway* (*)();
using ReleaseKelpwayFn = void (*)(CKelpway*);
