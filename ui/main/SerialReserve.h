// Serial numbers for every start of the station: Start of all ports, the
// one-port start (its button, Auto MP and the remote controller's list form)
// all go through one CSerialReserve of the page.
//
// With sequential serials port p is given BEGIN_SERIAL + p. At every start
// the serials of the ports about to start are fixed
// (CSettingConf::ReservePortSerials) and BEGIN_SERIAL is moved past the
// highest of them in the parameter file (CSettingConf::SetBeginSerial, under
// the file's read-modify-write lock, synced) before any run can hand one to
// its drive; the bridge chips' serials ([NORMAL_CFG] SN) likewise. So
// nothing that happens to the runs afterwards (a stop, the
// program killed, a restart of the program or of one port, another set made
// active and this one again) can bring those numbers back: the next start
// begins after them.
//
// Every serial about to be given (a sequential set's, the bar codes scanned,
// the bridges') is checked against the station's record of the serials it
// gave (common/GivenSerials.h) and against the other ports of the batch; the
// sequential and bridge serials go on the record before the start goes on.
// A repeat refuses the start before anything is written, unless
// SAME_SN_IS_ENABLE_MP is set. A batch of a flow that gives no serial
// reserves none.
#pragma once

#include <string>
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

// True when a batch of the flow as set gives its drives serials: only the
// normal flow (MP kind 0, or 6 simulated), not its erase scan (SCAN_TYPE 4),
// not an RDT test unless with its low-level format.
bool BatchMovesSerials(CSettingConf& conf);

class CSerialReserve {
public:
    enum class Result {
        Ok,
        RangeUsedUp,    // the range holds too few numbers: nothing starts
        AdvanceFailed,  // BEGIN_SERIAL could not be moved on: nothing starts
        Repeat,         // a serial the station gave, or two ports' same one: nothing starts
        CannotCount,    // the set's range forms the same serials at every start: nothing starts
        RecordFailed,   // the station's serial record cannot be read or written: nothing starts
    };

    // Before the ports start (every port about to start, in one call). Only
    // sequential serials (SN_TYPE 2) are counted; the other kinds pass. With
    // the bridge step on ([UI] IS_USB_CFG_DEL) the bridges' counting serials
    // are reserved too (CSettingConf::ReservePortBridgeSerials). Nothing is
    // reserved unless Ok.
    Result Reserve(CSettingConf& conf, const std::vector<BYTE>& ports);
    // After a batch: with the other serial kinds BEGIN_SERIAL moves past the
    // batch's highest port, as the system does; sequential serials moved on
    // at their start. False when the advance failed.
    bool AdvanceAfterBatch(CSettingConf& conf, BYTE batchHighestPort);
    // What the operator reads about the last refused Reserve (Repeat,
    // CannotCount, RecordFailed, AdvanceFailed): the serial, when and by
    // which set it was given, and what to do.
    const std::string& Refusal() const { return m_refusal; }

private:
    Result ReserveDriveSerials(CSettingConf& conf, const std::vector<BYTE>& ports);
    Result CheckBarCodes(CSettingConf& conf, const std::vector<BYTE>& ports);
    Result ReserveBridgeSerials(CSettingConf& conf, const std::vector<BYTE>& ports);

    std::string m_refusal;
};
