#include "ui/main/SerialReserve.h"

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/SettingConf.h"
#include "platform/logsink.h"

namespace {

std::string Text(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

std::string Padded(std::string s, std::size_t len, char pad) {
    if (s.size() < len) s.append(len - s.size(), pad);
    return s;
}

// The leading decimal digits of the field; false when they overflow.
bool FieldValue(const std::string& s, std::size_t first, std::size_t count, std::uint64_t& v) {
    v = 0;
    for (std::size_t i = first; i < s.size() && i < first + count; ++i) {
        const char c = s[i];
        if (c < '0' || c > '9') break;
        const unsigned d = static_cast<unsigned>(c - '0');
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    return true;
}

}  // namespace

bool SerialRangeCovers(const _STR_SERIAL_NO_INFO& info, bool sameSnEnabled, BYTE highestPort) {
    if (info.SN_TYPE == 1) return true;
    const std::size_t len = info.SN_LEN;
    const std::string begin = Padded(Text(info.BEGIN_SERIAL, sizeof info.BEGIN_SERIAL), len, '0');
    const std::string mask = Padded(Text(info.SERIAL_MASK, sizeof info.SERIAL_MASK), len, '#');
    const std::string end = Padded(Text(info.END_SERIAL, sizeof info.END_SERIAL), len, 'F');
    const std::size_t first = mask.find('#');
    const std::size_t count = static_cast<std::size_t>(std::count(mask.begin(), mask.end(), '#'));
    std::uint64_t b = 0, e = 0;
    if (first != std::string::npos) {
        // A begin too large to read has no number after it.
        if (!FieldValue(begin, first, count, b)) return false;
        if (!FieldValue(end, first, count, e)) e = UINT64_MAX;
    }
    if (b > UINT64_MAX - highestPort) return false;
    const std::uint64_t last = b + highestPort;
    if (last < e) return true;
    return last == e && sameSnEnabled;
}

CSerialReserve::Result CSerialReserve::Reserve(CSettingConf& conf, const std::vector<BYTE>& ports) {
    if (ports.empty()) return Result::Ok;
    // One step against the port threads' first reads of their serials.
    std::lock_guard<std::recursive_mutex> guard(CSettingConf::SettingsLock());
    const Result drives = ReserveDriveSerials(conf, ports);
    if (drives != Result::Ok) return drives;
    // The bridge step of the production writes the bridge chips' serials.
    if (!conf.GetIsUsbCfgDel() || !BatchMovesSerials(conf) || conf.ReservePortBridgeSerials(ports))
        return Result::Ok;
    conf.ForgetReservedSerials(ports);
    plat::WriteLogLine("start refused: the bridge serial could not move past the serials about to be given");
    return Result::AdvanceFailed;
}

CSerialReserve::Result CSerialReserve::ReserveDriveSerials(CSettingConf& conf, const std::vector<BYTE>& ports) {
    const _STR_SERIAL_NO_INFO info = conf.GetSerialNoInfo();
    if (info.SN_TYPE != 2) return Result::Ok;
    const BYTE highest = *std::max_element(ports.begin(), ports.end());
    const bool sameSn = conf.GetSameSnIsEnableMp();
    if (!SerialRangeCovers(info, sameSn, highest)) return Result::RangeUsedUp;
    // Each port's run reads its serial only when its flow gets there, by
    // which time another start may have moved BEGIN_SERIAL on: the numbers
    // are fixed here, with the range they were checked against.
    if (!conf.ReservePortSerials(ports)) return Result::RangeUsedUp;
    if (conf.SetBeginSerial(highest)) return Result::Ok;
    // The highest port takes the range's last number, which only
    // SAME_SN_IS_ENABLE_MP allows: no number follows it to move to, and the
    // operator asked for that number to be given again.
    if (sameSn && !SerialRangeCovers(info, false, highest)) return Result::Ok;
    conf.ForgetReservedSerials(ports);
    plat::WriteLogLine("start refused: BEGIN_SERIAL could not move past the serials about to be given");
    return Result::AdvanceFailed;
}

bool BatchMovesSerials(CSettingConf& conf) {
    const bool rdt = conf.GetIsRdtTest();
    return (conf.GetScanType() != 4 && !rdt) || (rdt && conf.GetIsLlf());
}

bool CSerialReserve::AdvanceAfterBatch(CSettingConf& conf, BYTE batchHighestPort) {
    std::lock_guard<std::recursive_mutex> guard(CSettingConf::SettingsLock());
    if (conf.GetSerialNoInfo().SN_TYPE == 2) return true;
    return conf.SetBeginSerial(batchHighestPort);
}
