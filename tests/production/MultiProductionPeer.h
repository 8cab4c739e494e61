// The code replacement has no MP kind; tests call it directly. The tests of
// a flow's own steps on drives that hold no production call the flow past
// its start's check, and the check alone.
#pragma once

#include "production/MultiProduction.h"

struct CMultiProductionTestPeer {
    static e_Bool ReplaceCode(CMultiProduction& mp) { return mp.ReplaceCode(); }
    static e_Bool ReplaceFlyCode(CMultiProduction& mp) { return mp.ReplaceFlyCode(); }
    static e_Bool UpDateProduct(CMultiProduction& mp) { return mp.UpDateProduct(); }
    static bool RefusedUnfitDrive(CMultiProduction& mp) { return mp.RefusedUnfitDrive(); }
};
