// What moves on with every batch of drives: the product serial of the
// parameter file, the bridge chip's USB identity and its serial, and the
// per-port bar codes.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/SettingConf.h"
#include "platform/filerwlock.h"
#include "platform/logsink.h"

namespace {

const char kNormalCfg[] = "NORMAL_CFG";
std::atomic<bool> g_failBeginSerialWrites{false};
const char kSerialNo[] = "SERIAL_NO";

// The bridge-chip plug-ins split SN by the same rule: the prefix is the
// leading run of characters that are not the digits 1 to 9, and holds at
// most 63 characters.
constexpr std::size_t kMaxSnPrefix = 63;
constexpr std::size_t kTailDigits = 9;
constexpr unsigned long long kTailLimit = 1000000000ULL;  // 10^kTailDigits

// Leading decimal digits of a text as a number (0 without any).
unsigned long long LeadingNumber(const std::string& s) {
    unsigned long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9' || v > (~0ULL - 9) / 10) break;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    return v;
}

// Adds carry to the decimal number that ends head, keeping its width; with
// no digits at the end of head the carry is appended, so no digit is lost.
std::string CarryInto(const std::string& head, unsigned long long carry) {
    std::size_t start = head.size();
    while (start > 0 && head[start - 1] >= '0' && head[start - 1] <= '9') --start;
    std::string digits = head.substr(start);
    // Digit by digit from the end, so a run of any length carries.
    for (std::size_t i = digits.size(); i > 0 && carry > 0; --i) {
        const unsigned long long d = static_cast<unsigned long long>(digits[i - 1] - '0') + carry;
        digits[i - 1] = static_cast<char>('0' + d % 10);
        carry = d / 10;
    }
    if (carry > 0) digits = std::to_string(carry) + digits;
    return head.substr(0, start) + digits;
}

bool IsStorableCode(const std::string& code) {
    if (!code.empty() && (code[0] == '[' || code[0] == ';')) return false;
    for (char c : code)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

}  // namespace

namespace {

// The serial rule of both bridge-chip identities; carry says whether a
// number of ten digits or more carries out of its last nine into the rest.
bool StepSerialText(const std::string& sn, unsigned step, bool carry, std::string& out) {
    std::size_t prefixLen = 0;
    while (prefixLen < sn.size() && !(sn[prefixLen] >= '1' && sn[prefixLen] <= '9')) ++prefixLen;
    if (prefixLen > kMaxSnPrefix) return false;
    const std::string prefix = sn.substr(0, prefixLen);
    const std::string number = sn.substr(prefixLen);
    if (number.size() <= kTailDigits) {
        out = prefix + std::to_string(LeadingNumber(number) + step);
        return true;
    }
    const std::string head = number.substr(0, number.size() - kTailDigits);
    const unsigned long long sum = LeadingNumber(number.substr(number.size() - kTailDigits)) + step;
    char tail[32];
    std::snprintf(tail, sizeof tail, "%09llu", carry ? sum % kTailLimit : sum);
    out = prefix + (carry ? CarryInto(head, sum / kTailLimit) : head) + tail;
    return true;
}

}  // namespace

bool AdvanceSerialText(const std::string& sn, unsigned step, std::string& out) {
    return StepSerialText(sn, step, true, out);
}

bool PortSerialText(const std::string& sn, unsigned port, std::string& out) {
    return StepSerialText(sn, port, false, out);
}

bool CSettingConf::GetNormalCfgPortSn(std::string& out, BYTE port) const {
    const PublicW32::IIniFile& ini = *m_pJmCfgIni;
    const std::string sn = ini.GetString(kNormalCfg, "SN", "");
    if (!ini.GetBool(kNormalCfg, "IS_AUTO_INCREASE", false)) {
        out = sn;
        return true;
    }
    {
        // SN moved past the port's serial at the start: the file's SN plus
        // the port is already the next batch's.
        CReservedSerials& reserved = ReservedSerials();
        plat::MutexLock lock(reserved.mutex);
        for (const auto* serials : {&reserved.bridgeByPort, &reserved.bridgeTaken}) {
            if (const auto it = serials->find(port); it != serials->end()) {
                out = it->second;
                return true;
            }
        }
    }
    return PortSerialText(sn, port, out);
}

bool CSettingConf::ReservePortBridgeSerials(const std::vector<BYTE>& ports) {
    if (ports.empty()) return true;
    std::lock_guard<std::recursive_mutex> guard(SettingsLock());
    const PublicW32::IIniFile& ini = *m_pJmCfgIni;
    plat::CFileRmwLock fileLock(ini.GetFilePath());
    if (!fileLock.Held()) {
        plat::WriteLogLine("bridge serials not reserved: " + fileLock.Error());
        return false;
    }
    if (!ini.GetBool(kNormalCfg, "IS_AUTO_INCREASE", false)) return true;
    const std::string sn = ini.GetString(kNormalCfg, "SN", "");
    // No serial is written to a bridge then, and none is given.
    if (sn.empty()) return true;
    std::map<BYTE, std::string> fixed;
    for (BYTE port : ports) {
        if (!PortSerialText(sn, port, fixed[port])) {
            plat::WriteLogLine("bridge serial " + sn + " not reserved: none can be formed for port " +
                               std::to_string(port));
            return false;
        }
    }
    const BYTE highest = *std::max_element(ports.begin(), ports.end());
    std::string next;
    if (!AdvanceSerialText(sn, static_cast<unsigned>(highest) + 1, next) ||
        !ini.WriteString(kNormalCfg, "SN", next)) {
        plat::WriteLogLine("bridge serial " + sn + " not advanced past the serials about to be given");
        return false;
    }
    CReservedSerials& reserved = ReservedSerials();
    plat::MutexLock lock(reserved.mutex);
    for (auto& [port, text] : fixed) reserved.bridgeByPort[port] = std::move(text);
    return true;
}

_STR_NORMAL_CFG CSettingConf::GetNormalCfg(const std::string& path) const {
    std::shared_ptr<PublicW32::IIniFile> other;
    if (!path.empty()) other = std::make_shared<PublicW32::IIniFile>(path);
    const PublicW32::IIniFile& ini = other ? *other : *m_pJmCfgIni;
    _STR_NORMAL_CFG r;
    r.PID = ini.GetString(kNormalCfg, "PID", "");
    r.VID = ini.GetString(kNormalCfg, "VID", "");
    r.MANUF = ini.GetString(kNormalCfg, "MANUF", "");
    r.USB_PROD = ini.GetString(kNormalCfg, "USB_PROD", "");
    r.SN = ini.GetString(kNormalCfg, "SN", "");
    r.HDD1 = ini.GetString(kNormalCfg, "HDD1", "");
    r.HDD2 = ini.GetString(kNormalCfg, "HDD2", "");
    r.STANDARD_TIME = static_cast<int>(ini.GetInt64(kNormalCfg, "STANDARD_TIME", 0));
    r.IS_AUTO_INCREASE = ini.GetBool(kNormalCfg, "IS_AUTO_INCREASE", false) ? 1 : 0;
    return r;
}

bool CSettingConf::SetNormalCfg(const _STR_NORMAL_CFG& r) {
    const PublicW32::IIniFile& ini = *m_pJmCfgIni;
    bool ok = ini.WriteString(kNormalCfg, "PID", r.PID);
    ok = ini.WriteString(kNormalCfg, "VID", r.VID) && ok;
    ok = ini.WriteString(kNormalCfg, "MANUF", r.MANUF) && ok;
    ok = ini.WriteString(kNormalCfg, "USB_PROD", r.USB_PROD) && ok;
    ok = ini.WriteString(kNormalCfg, "SN", r.SN) && ok;
    ok = ini.WriteString(kNormalCfg, "HDD1", r.HDD1) && ok;
    ok = ini.WriteString(kNormalCfg, "HDD2", r.HDD2) && ok;
    ok = ini.WriteInt64(kNormalCfg, "STANDARD_TIME", r.STANDARD_TIME) && ok;
    ok = ini.WriteBool(kNormalCfg, "IS_AUTO_INCREASE", r.IS_AUTO_INCREASE) && ok;
    return ok;
}

bool CSettingConf::IncreaseNormalCfgSn(BYTE lastPort) {
    std::lock_guard<std::recursive_mutex> guard(SettingsLock());
    const PublicW32::IIniFile& ini = *m_pJmCfgIni;
    plat::CFileRmwLock fileLock(ini.GetFilePath());
    if (!fileLock.Held()) {
        plat::WriteLogLine("bridge serial not advanced: " + fileLock.Error());
        return false;
    }
    if (!ini.GetBool(kNormalCfg, "IS_AUTO_INCREASE", false)) return true;
    const std::string sn = ini.GetString(kNormalCfg, "SN", "");
    std::string next;
    if (!AdvanceSerialText(sn, static_cast<unsigned>(lastPort) + 1, next)) {
        plat::WriteLogLine("bridge serial " + sn + " not advanced: its prefix is longer than 63 characters");
        return false;
    }
    return ini.WriteString(kNormalCfg, "SN", next);
}

bool CSettingConf::SetBeginSerial(BYTE lastPort) {
    std::lock_guard<std::recursive_mutex> guard(SettingsLock());
    const IniPtr ini = CfgIni();
    plat::CFileRmwLock fileLock(ini->GetFilePath());
    if (!fileLock.Held()) {
        plat::WriteLogLine("BEGIN_SERIAL not advanced: " + fileLock.Error());
        return false;
    }
    if (g_failBeginSerialWrites) {
        plat::WriteLogLine("BEGIN_SERIAL not advanced: the set cannot be written");
        return false;
    }
    const std::string stored = ini->GetString(kSerialNo, "BEGIN_SERIAL", "");
    const bool continueMp = ini->GetBool(kSerialNo, "IS_CONTINUE_MP", false);
    // Position lastPort + 1 needs a ninth bit for the last port number.
    if (lastPort == 0xFF) {
        plat::WriteLogLine("BEGIN_SERIAL not advanced: no position follows port 255");
        return false;
    }
    // The position's serial as the file gives it now, not a port's kept one.
    const SerialKeys keys{ini, kSerialNo, "BEGIN_SERIAL", "END_SERIAL", "SERIAL_MASK", true};
    std::string next;
    if (NextSerial(keys, &next, static_cast<BYTE>(lastPort + 1)) == 0) {
        plat::WriteLogLine("BEGIN_SERIAL " + stored + " not advanced: no serial follows position " +
                           std::to_string(lastPort));
        return false;
    }
    // A bar code left empty for the position names no serial: written, it
    // would erase the begin serial the operator set.
    if (next.empty()) {
        plat::WriteLogLine("BEGIN_SERIAL " + stored + " not advanced: position " + std::to_string(lastPort + 1) +
                           " has no serial");
        return false;
    }
    if (stored < next || continueMp) return ini->WriteString(kSerialNo, "BEGIN_SERIAL", next);
    return true;
}

void CSettingConf::FailBeginSerialWritesForTest(bool fail) { g_failBeginSerialWrites = fail; }

bool CSettingConf::SetBarCodePort(std::vector<std::string> codes) {
    const IniPtr ini = CfgIni();
    bool ok = true;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (!IsStorableCode(codes[i])) {
            plat::WriteLogLine("bar code of port " + std::to_string(i) +
                               " not stored: it holds characters a settings file cannot keep");
            ok = false;
            continue;
        }
        ok = ini->WriteString(kSerialNo, "BAR_CODE_PORT" + std::to_string(i), codes[i]) && ok;
    }
    return ok;
}
