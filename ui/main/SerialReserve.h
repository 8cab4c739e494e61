// Serial numbers for every start of the station: Start of all ports, the
// one-port start (its button, Auto MP and the remote controller's list form)
// all go through one CSerialReserve of the page.
//
// With sequential serials the framework gives port p the serial
// BEGIN_SERIAL + p and keeps it for the port's whole run; BEGIN_SERIAL moves
// on after each batch. A port restarted before that advance would get the
// number it had already used, so a start that includes a port whose number
// was issued since the last advance first moves BEGIN_SERIAL past the highest
// issued port (CSettingConf::SetBeginSerial, under the parameter file's
// read-modify-write lock). The range check then asks for a number for every
// port up to the highest one about to start, not just for one. The serials
// of the ports about to start are fixed then (CSettingConf::ReservePortSerials):
// a run that reaches its serial late still gets the number checked here.
#pragma once

#include <set>
#include <vector>

#include "common/SettingRecords.h"
#include "platform/wintypes.h"

class CSettingConf;

// True when the configured range holds a serial for every position 0 ..
// highestPort from BEGIN_SERIAL on. The texts are padded to SN_LEN (begin
// with '0', mask with '#', end with 'F'); the digit field is as many
// characters as the mask has '#', from its first '#', read as a decimal
// number up to the first non-digit. The last position equal to the end is
// allowed only with SAME_SN_IS_ENABLE_MP; SN_TYPE 1 (one fixed serial)
// always has room.
bool SerialRangeCovers(const _STR_SERIAL_NO_INFO& info, bool sameSnEnabled, BYTE highestPort);

class CSerialReserve {
public:
    enum class Result {
        Ok,
        RangeUsedUp,    // the range holds too few numbers: nothing starts
        AdvanceFailed,  // BEGIN_SERIAL could not be moved on: nothing starts
    };

    // Before the ports start (every port about to start, in one call). Only
    // sequential serials (SN_TYPE 2) are counted; the other kinds pass.
    Result Reserve(CSettingConf& conf, const std::vector<BYTE>& ports);
    // After a batch: BEGIN_SERIAL moves past the highest port issued since
    // the last advance, or past the batch's highest port when none was
    // counted (the other serial kinds). False when the advance failed.
    bool AdvanceAfterBatch(CSettingConf& conf, BYTE batchHighestPort);

    const std::set<BYTE>& Issued() const { return m_issued; }

private:
    std::set<BYTE> m_issued;  // ports given BEGIN_SERIAL + p since the last advance
};
