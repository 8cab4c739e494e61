/*
 * Fixes the serial numbers of a batch before its ports start, and refuses the start with an
 * operator text when a number would repeat, cannot be recorded or cannot be counted on from.
 * Reserve takes the settings lock, opens the station's record, sends the batch down the bar-code
 * or sequential path by SN_TYPE, and then handles the bridge chips. Both counting paths move their
 * counter before they append to the record, so a failure in between skips numbers instead of
 * giving them twice. The reserved serials sit in a shared table under its own mutex, and m_refusal
 * carries the text of the last refusal.
 */
#include "ui/main/SerialReserve.h"

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "common/FileOp/FileOp.h"
#include "common/GivenSerials.h"
#include "common/SettingConf.h"
#include "platform/logsink.h"

namespace {

// The settings fields are fixed-size char arrays; strnlen bounds the read when text fills one with
// no terminator.
std::string Text(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

// Text already longer than len is returned whole, never cut.
std::string Padded(std::string s, std::size_t len, char pad) {
    if (s.size() < len) s.append(len - s.size(), pad);
    return s;
}

// The leading decimal digits of the field; false when they overflow.
bool FieldValue(const std::string& s, std::size_t first, std::size_t count, std::uint64_t& v) {
    // Reading stops at the first non-digit, so a field starting with a letter gives 0 and still
    // counts as read.
    v = 0;
    for (std::size_t i = first; i < s.size() && i < first + count; ++i) {
        const char c = s[i];
        if (c < '0' || c > '9') break;
        const unsigned d = static_cast<unsigned>(c - '0');
        // Tests before multiplying, because unsigned overflow would wrap silently. With v at
        // 1844674407370955161 a next digit of 5 still fits, giving exactly UINT64_MAX, while a 6
        // returns false.
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    return true;
}

// "1, 2 and 5": ports as the operator knows them, numbered from 1.
std::string PortList(const std::vector<BYTE>& ports) {
    std::string text;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (i > 0) text += i + 1 == ports.size() ? " and " : ", ";
        text += std::to_string(ports[i] + 1);
    }
    return (ports.size() == 1 ? "port " : "ports ") + text;
}

// An entry without a time gets the short wording, since there is no date to print. Ports are
// stored from 0 and shown from 1.
std::string GivenBy(const GivenSerial& e) {
    if (e.time.empty()) return "was given before";
    return "was given on " + e.time + " by " + e.set + " (" + e.kind + ", port " + std::to_string(e.port + 1) + ")";
}

// Closes the refusals for repeated serials, the one kind this setting lifts.
constexpr char kAgainOnPurpose[] =
    "To give a serial again on purpose, set SAME_SN_IS_ENABLE_MP=True in [SERIAL_NO] of the set.";

// The sequential serial of value v in the set's digit field (one run of '#',
// as SerialRangeCounts makes sure).
std::string SerialAt(const std::string& begin, std::size_t first, std::size_t count, std::uint64_t v) {
    // Zero padding keeps the field width: v 42 in a four-digit field at position 2 of AB0000X
    // gives AB0042X. A value with more digits than the field, such as 10000 here, gives an empty
    // string, which callers must treat as no serial. The position must lie within begin, or substr
    // throws.
    std::string digits = std::to_string(v);
    if (digits.size() > count) return std::string();
    digits.insert(0, count - digits.size(), '0');
    return begin.substr(0, first) + digits + (first + count < begin.size() ? begin.substr(first + count) : "");
}

}  // namespace

bool SerialRangeCovers(const _STR_SERIAL_NO_INFO& info, bool sameSnEnabled, BYTE highestPort) {
    if (info.SN_TYPE == 1) return true;
    const std::size_t len = info.SN_LEN;
    const std::string begin = Padded(Text(info.BEGIN_SERIAL, sizeof info.BEGIN_SERIAL), len, '0');
    const std::string mask = Padded(Text(info.SERIAL_MASK, sizeof info.SERIAL_MASK), len, '#');
    // The pad letter ends the number for FieldValue, so an end of 12 at length 4 becomes 12FF and
    // reads as 12. A begin of 12 is padded with zeros instead and reads as 1200.
    const std::string end = Padded(Text(info.END_SERIAL, sizeof info.END_SERIAL), len, 'F');
    const std::size_t first = mask.find('#');
    const std::size_t count = static_cast<std::size_t>(std::count(mask.begin(), mask.end(), '#'));
    std::uint64_t b = 0, e = 0;
    // With no '#' in the mask both values stay 0, and then only a batch whose highest port is 0
    // can pass, and only with sameSnEnabled.
    if (first != std::string::npos) {
        // A begin too large to read has no number after it.
        if (!FieldValue(begin, first, count, b)) return false;
        // An end too large for 64 bits acts as no upper limit.
        if (!FieldValue(end, first, count, e)) e = UINT64_MAX;
    }
    // Keeps the addition below from wrapping to a small number that would seem to fit.
    if (b > UINT64_MAX - highestPort) return false;
    const std::uint64_t last = b + highestPort;
    // With begin 98 and end 100, highest port 1 ends on 99 and passes; highest port 2 lands on 100
    // itself and depends on sameSnEnabled.
    if (last < e) return true;
    return last == e && sameSnEnabled;
}

CSerialReserve::Result CSerialReserve::Reserve(CSettingConf& conf, const std::vector<BYTE>& ports) {
    // Cleared first so that an earlier refusal cannot be shown for this start. RangeUsedUp leaves
    // it empty, so the caller has to word that case itself.
    m_refusal.clear();
    if (ports.empty()) return Result::Ok;
    // One step against the port threads' first reads of their serials.
    std::lock_guard<std::recursive_mutex> guard(CSettingConf::SettingsLock());
    // The boot test, QC, the erase scan, the RDT download: no serial to give.
    if (!BatchMovesSerials(conf)) return Result::Ok;
    // Opened only once the flow is known to give serials, so an unreadable record does not hold up
    // a boot test or a QC run.
    if (!GivenSerials().OpenStation()) {
        m_refusal = "The station's record of the serials it gave (" + GivenSerials().HostPath() +
                    ") cannot be read: nothing is started. Make the file readable, then start again.";
        return Result::RecordFailed;
    }
    // ReserveDriveSerials returns Ok at once for any type but 2, so other non-bar-code types pass
    // through it unchanged.
    const Result drives = conf.GetSerialNoInfo().SN_TYPE == 3 ? CheckBarCodes(conf, ports)
                                                               : ReserveDriveSerials(conf, ports);
    if (drives != Result::Ok) return drives;
    // The bridge step of the production writes the bridge chips' serials.
    if (!conf.GetIsUsbCfgDel()) return Result::Ok;
    // Comes last because it depends on the drives being accepted. If it fails, the ports'
    // reservations are dropped, but BEGIN_SERIAL is not moved back here: the sequential numbers
    // already passed are skipped.
    const Result bridges = ReserveBridgeSerials(conf, ports);
    if (bridges != Result::Ok) conf.ForgetReservedSerials(ports);
    return bridges;
}

CSerialReserve::Result CSerialReserve::ReserveBridgeSerials(CSettingConf& conf, const std::vector<BYTE>& ports) {
    if (!conf.ReservePortBridgeSerials(ports)) {
        plat::WriteLogLine("start refused: the bridge serial could not move past the serials about to be given");
        m_refusal = "The bridge chips' serial (SN of [NORMAL_CFG]) could not be moved past the serials about to "
                    "be given: nothing is started.";
        return Result::AdvanceFailed;
    }
    std::vector<GivenSerial> entries;
    {
        // The table's mutex is held only while the serials are copied out, so the record lookups
        // and the append below run without it. A port with no entry in the table is neither
        // checked nor recorded.
        CReservedSerials& reserved = ReservedSerials();
        plat::MutexLock lock(reserved.mutex);
        for (BYTE port : ports)
            if (const auto it = reserved.bridgeByPort.find(port); it != reserved.bridgeByPort.end())
                entries.push_back({it->second, CGivenSerials::kBridge, "JMCfg.ini", port, ""});
    }
    CGivenSerials& record = GivenSerials();
    if (!conf.GetSameSnIsEnableMp()) {
        for (const GivenSerial& e : entries) {
            GivenSerial before;
            if (!record.Find(e.serial, true, before)) continue;
            // SN has moved past the batch: the next start tries the serials after it.
            m_refusal = "Bridge serial " + e.serial + " of port " + std::to_string(e.port + 1) + " " +
                        GivenBy(before) + ": nothing is started. Set SN of [NORMAL_CFG] past the bridge serials "
                        "given. " + kAgainOnPurpose;
            plat::WriteLogLine("start refused: " + m_refusal);
            return Result::Repeat;
        }
    }
    // Also done when repeats are allowed, so the record still covers serials given again on
    // purpose.
    if (!record.Append(entries)) {
        m_refusal = "The station's record of the serials it gave (" + record.HostPath() +
                    ") cannot be written: nothing is started.";
        return Result::RecordFailed;
    }
    return Result::Ok;
}

// Reserves and records nothing, so a refused batch can simply be scanned again. With repeats
// allowed even two ports with the same code pass.
CSerialReserve::Result CSerialReserve::CheckBarCodes(CSettingConf& conf, const std::vector<BYTE>& ports) {
    if (conf.GetSameSnIsEnableMp()) return Result::Ok;
    // A code is on the record when its run spends it: here only the codes
    // scanned twice, in this batch or before.
    CGivenSerials& record = GivenSerials();
    // Grouping ports by code shows duplicates inside the batch and needs one record lookup per
    // distinct code.
    std::map<std::string, std::vector<BYTE>> portsOf;
    for (BYTE port : ports) {
        const std::string code = conf.GetBarCodePort(port);
        // A port without a code is left out; otherwise all such ports would count as sharing one.
        if (!code.empty()) portsOf[code].push_back(port);
    }
    std::vector<BYTE> again;
    std::string why;
    for (const auto& [code, at] : portsOf) {
        GivenSerial before;
        if (record.Find(code, false, before)) {
            why += "Bar code " + code + " of " + PortList(at) + " " + GivenBy(before) + ". ";
            // A code given in an earlier run is wrong for every port that has it, so all of them
            // must be scanned again.
            again.insert(again.end(), at.begin(), at.end());
        } else if (at.size() > 1) {
            why += "Bar code " + code + " is scanned for " + PortList(at) + ". ";
            // The first port listed keeps the code and the rest are scanned again: one code on
            // ports 0, 2 and 3 asks for ports 3 and 4 as the operator numbers them.
            again.insert(again.end(), at.begin() + 1, at.end());
        }
    }
    if (again.empty()) return Result::Ok;
    // Ports were gathered in the order of their codes, so they are sorted for the message.
    std::sort(again.begin(), again.end());
    m_refusal = why + "Nothing is started: scan " + PortList(again) + " again. " + kAgainOnPurpose;
    plat::WriteLogLine("start refused: " + m_refusal);
    return Result::Repeat;
}

CSerialReserve::Result CSerialReserve::ReserveDriveSerials(CSettingConf& conf, const std::vector<BYTE>& ports) {
    // Held by value, so the range checks and the search for a free begin keep using the values
    // from before BEGIN_SERIAL moves.
    const _STR_SERIAL_NO_INFO info = conf.GetSerialNoInfo();
    if (info.SN_TYPE != 2) return Result::Ok;
    const std::string setName = PublicW32::GetFileNameFromPath(conf.GetCfgFilePath());
    const std::string begin = Text(info.BEGIN_SERIAL, sizeof info.BEGIN_SERIAL);
    const std::string mask = Text(info.SERIAL_MASK, sizeof info.SERIAL_MASK);
    // Must pass before SerialAt is used below, which relies on the digit field being one unbroken
    // run.
    if (std::string why; !SerialRangeCounts(begin, mask, info.SN_LEN, why)) {
        m_refusal = "The serial range of " + setName + " cannot count: " + why +
                    ". Every start would give the same serials: nothing is started. Correct the range on the "
                    "Parameter page.";
        plat::WriteLogLine("start refused: " + m_refusal);
        return Result::CannotCount;
    }
    // Needs a non-empty list, which Reserve makes sure of. The highest port decides how many
    // numbers are used up: ports 0 and 5 alone still take a span of six, and the four between are
    // skipped.
    const BYTE highest = *std::max_element(ports.begin(), ports.end());
    const bool sameSn = conf.GetSameSnIsEnableMp();
    if (!SerialRangeCovers(info, sameSn, highest)) return Result::RangeUsedUp;
    // Each port's run reads its serial only when its flow gets there, by
    // which time another start may have moved BEGIN_SERIAL on: the numbers
    // are fixed here, with the range they were checked against.
    if (!conf.ReservePortSerials(ports)) return Result::RangeUsedUp;
    std::vector<GivenSerial> entries;
    {
        CReservedSerials& reserved = ReservedSerials();
        plat::MutexLock lock(reserved.mutex);
        for (BYTE port : ports)
            if (const auto it = reserved.byPort.find(port); it != reserved.byPort.end())
                entries.push_back({it->second, "sequential", setName, port, ""});
    }
    CGivenSerials& record = GivenSerials();
    if (!sameSn) {
        for (const GivenSerial& e : entries) {
            GivenSerial before;
            if (!record.Find(e.serial, false, before)) continue;
            // BEGIN_SERIAL has not moved yet at this point, so dropping the reservations undoes
            // this attempt.
            conf.ForgetReservedSerials(ports);
            m_refusal = "Serial " + e.serial + " of port " + std::to_string(e.port + 1) + " " + GivenBy(before) +
                        ": nothing is started. ";
            // The first begin serial from which every port of the batch has
            // a serial the station never gave.
            const std::size_t len = info.SN_LEN;
            const std::string padded = Padded(begin, len, '0');
            const std::string paddedMask = Padded(mask, len, '#');
            const std::size_t first = paddedMask.find('#');
            const std::size_t count = static_cast<std::size_t>(std::count(paddedMask.begin(), paddedMask.end(), '#'));
            std::uint64_t b = 0, e2 = 0;
            // The result can be ignored: SerialRangeCovers has already turned down a begin that
            // overflows.
            FieldValue(padded, first, count, b);
            if (!FieldValue(Padded(Text(info.END_SERIAL, sizeof info.END_SERIAL), len, 'F'), first, count, e2))
                e2 = UINT64_MAX;
            std::string freeBegin;
            // A recorded serial can spoil at most highest + 1 begin values, one for each position
            // it could fall on. With 3 entries and highest port 1 at most 6 begins are spoiled, so
            // a seventh must be free unless the range ends first. This keeps the search finite on
            // a huge range.
            const std::uint64_t tries = record.Size() * (std::uint64_t{highest} + 1) + 1;
            // Requires v + highest to stay below the end, with the subtraction held at 0 when the
            // end is smaller than highest. For end 20 and highest port 3 the last begin tried is
            // 16, using 16 to 19; 20 itself is excluded because repeats are off here.
            for (std::uint64_t v = b, n = 0; n <= tries && v < e2 - std::min<std::uint64_t>(e2, highest); ++v, ++n) {
                bool free = true;
                for (BYTE port : ports) {
                    const std::string sn = SerialAt(padded, first, count, v + port);
                    // An empty text means the number outgrew the digit field, which rules this
                    // begin out just as a recorded serial does.
                    if (sn.empty() || record.Contains(sn)) {
                        free = false;
                        break;
                    }
                }
                if (free) {
                    freeBegin = SerialAt(padded, first, count, v);
                    break;
                }
            }
            m_refusal += freeBegin.empty()
                             ? "No serial of the range after it is free for this batch: enter a new range on the "
                               "Parameter page. "
                             : "The first serial free for this batch is " + freeBegin +
                                   ": set it as the begin serial on the Parameter page. ";
            m_refusal += kAgainOnPurpose;
            plat::WriteLogLine("start refused: " + m_refusal);
            return Result::Repeat;
        }
    }
    // Runs after the repeat check, so a refused repeat leaves the set untouched, and before the
    // append, so the counter is ahead of anything recorded.
    if (!conf.SetBeginSerial(highest)) {
        // The highest port takes the range's last number, which only
        // SAME_SN_IS_ENABLE_MP allows: no number follows it to move to, and the
        // operator asked for that number to be given again.
        if (!(sameSn && !SerialRangeCovers(info, false, highest))) {
            conf.ForgetReservedSerials(ports);
            plat::WriteLogLine("start refused: BEGIN_SERIAL could not move past the serials about to be given");
            m_refusal = "The begin serial of " + setName + " could not be moved past the serials about to be "
                        "given (the set cannot be written): nothing is started, no serial is given. Check that "
                        "the set's file can be written, then start again.";
            return Result::AdvanceFailed;
        }
    }
    // On the record before any run can write one to its drive; the counter
    // is already past them, so an entry a kill tears is never given again.
    if (!record.Append(entries)) {
        // The counter stays where it was moved to, so these numbers are passed over by the next
        // start.
        conf.ForgetReservedSerials(ports);
        m_refusal = "The station's record of the serials it gave (" + record.HostPath() +
                    ") cannot be written: nothing is started.";
        plat::WriteLogLine("start refused: " + m_refusal);
        return Result::RecordFailed;
    }
    return Result::Ok;
}

bool BatchMovesSerials(CSettingConf& conf) {
    const BYTE mpKind = conf.GetMpType();
    if (mpKind != 0 && mpKind != 6) return false;
    const bool rdt = conf.GetIsRdtTest();
    // The erase scan matters only outside RDT: scan type 4 with RDT and its low-level format on
    // still returns true.
    return (conf.GetScanType() != 4 && !rdt) || (rdt && conf.GetIsLlf());
}

bool CSerialReserve::AdvanceAfterBatch(CSettingConf& conf, BYTE batchHighestPort) {
    std::lock_guard<std::recursive_mutex> guard(CSettingConf::SettingsLock());
    // Reserve has already moved the counter for sequential serials; moving it again here would
    // leave a gap of unused numbers after each batch.
    if (conf.GetSerialNoInfo().SN_TYPE == 2) return true;
    return conf.SetBeginSerial(batchHighestPort);
}
