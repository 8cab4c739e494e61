// The code replacement has no MP kind; tests call it directly.
#pragma once

#include "production/MultiProduction.h"

struct CMultiProductionTestPeer {
    static e_Bool ReplaceCode(CMultiProduction& mp) { return mp.ReplaceCode(); }
};
