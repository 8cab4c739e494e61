/*
 * Fills a bind record so that its slots and entries read as BindMap::NONE.
 */
#include "OfficialAlg/BindRecord.h"

STR_BIND_RECORD::STR_BIND_RECORD() { InitBindRecord(*this); }

void InitBindRecord(STR_BIND_RECORD& rec) {
    rec.map.bytes.fill(0xFF);
    rec.dwVirtualGroupCnt = 0;
    rec.dwUnboundCnt = 0;
    rec.owned.assign(1, 0);
}
