// Serial numbers: the [SERIAL_NO] record, the per-port bar codes, and the two
// generators that turn the stored rules into the serial of a port.
#include <algorithm>
#include <cstring>
#include <string>

#include "common/FileOp/FileOp.h"
#include "common/GivenSerials.h"
#include "common/PowInt.h"
#include "common/SettingConf.h"
#include "platform/clock.h"
#include "platform/filerwlock.h"
#include "platform/logsink.h"

namespace {

const char kSerialNo[] = "SERIAL_NO";

// The built-in source: the C runtime's classic linear congruential generator
// (multiplier 214013, increment 2531011, 15-bit values), kept per process
// rather than shared with rand(). Two ports served in the same second draw the
// same sequence, shifted by their port numbers.
class RuntimeSerialRandom final : public ISerialRandom {
public:
    void Seed(DWORD seconds) override { m_state = seconds; }
    DWORD Next() override {
        m_state = m_state * 214013u + 2531011u;
        return (m_state >> 16) & 0x7FFFu;
    }

private:
    DWORD m_state = 1;
};

RuntimeSerialRandom g_runtimeRandom;
ISerialRandom* g_serialRandom = nullptr;  // under the settings lock

// A random serial that another port already holds is drawn again after a
// second, at most this many times.
constexpr int kRandomAttempts = 16;
constexpr DWORD kRandomWaitMs = 1000;

// The text of a fixed field: up to its terminator or its end.
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// Copies a text into a fixed field, cut to the field with its terminator.
template <std::size_t N>
void SetField(char (&field)[N], const std::string& text) {
    const std::size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, N - n);
}

// Brings begin, end and mask to len characters: begin padded with "0", end
// with "F", mask with "#", and the mask's fixed characters copied into begin
// and end. The lengths compared are the low 8 bits of each text's length.
void NormaliseSerialTexts(std::string& begin, std::string& end, std::string& mask, BYTE len) {
    auto shortOf = [](const std::string& s, unsigned i) { return (s.size() & 0xFF) < i + 1; };
    for (unsigned i = 0; i < len; ++i) {
        if (shortOf(begin, i)) begin += '0';
        if (shortOf(mask, i)) mask += '#';
        if (shortOf(end, i)) end += 'F';
        if (i < mask.size() && mask[i] != '#') {
            if (i < begin.size()) begin[i] = mask[i];
            if (i < end.size()) end[i] = mask[i];
        }
    }
}

// The digit field of a mask: count = the number of '#' (as a byte), first =
// the position of the first '#' (0 without one).
struct DigitField {
    BYTE count;
    std::size_t first;
};

DigitField FindDigitField(const std::string& mask) {
    const auto pos = mask.find('#');
    return {static_cast<BYTE>(std::count(mask.begin(), mask.end(), '#')), pos == std::string::npos ? 0 : pos};
}

std::string SafeSubstr(const std::string& s, std::size_t pos, std::size_t len = std::string::npos) {
    return pos < s.size() ? s.substr(pos, len) : std::string();
}

// The leading decimal digits of a text as an unsigned 64-bit number (0 when
// it starts with another character; the largest value when it does not fit).
ULONGLONG LeadingDecimal(const std::string& s) {
    ULONGLONG v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        const unsigned d = unsigned(c - '0');
        if (v > (~0ULL - d) / 10) return ~0ULL;
        v = v * 10 + d;
    }
    return v;
}

// The file name of a settings path, as the serial record names the set.
std::string SetName(const std::string& path) { return PublicW32::GetFileNameFromPath(path); }

}  // namespace

bool SerialRangeCounts(std::string begin, std::string mask, std::size_t len, std::string& why) {
    if (begin.size() < len) begin.append(len - begin.size(), '0');
    if (mask.size() < len) mask.append(len - mask.size(), '#');
    const std::size_t first = mask.find('#');
    if (first == std::string::npos) {
        why = "the mask " + mask + " has no # for the digits to count in";
        return false;
    }
    const std::size_t last = mask.find_last_of('#');
    if (mask.find_first_not_of('#', first) < last) {
        why = "the # of the mask " + mask + " do not stand together";
        return false;
    }
    for (std::size_t i = first; i <= last; ++i) {
        const char c = i < begin.size() ? begin[i] : '0';
        if (c < '0' || c > '9') {
            why = "the begin serial " + begin + " holds '" + std::string(1, c) + "' at position " +
                  std::to_string(i + 1) + ", where the mask counts digits";
            return false;
        }
    }
    return true;
}

CReservedSerials& ReservedSerials() {
    static CReservedSerials store;
    return store;
}

ISerialRandom* CSettingConf::SetSerialRandom(ISerialRandom* random) {
    std::lock_guard<std::recursive_mutex> guard(SettingsLock());
    ISerialRandom* previous = g_serialRandom;
    g_serialRandom = random;
    return previous;
}

_STR_SERIAL_NO_INFO CSettingConf::GetSerialNoInfo() const {
    const IniPtr ini = CfgIni();
    auto text = [&](const char* key) { return ini->GetString(kSerialNo, key, ""); };

    _STR_SERIAL_NO_INFO rec;
    SetField(rec.MODEL_NAME, text("MODEL_NAME"));
    SetField(rec.VENDOR_SPECIFIC, text("VENDOR_SPECIFIC"));
    rec.SN_LEN = static_cast<BYTE>(ini->GetInt64(kSerialNo, "SN_LEN", 0));
    rec.SN_TYPE = static_cast<BYTE>(ini->GetInt64(kSerialNo, "SN_TYPE", 0));
    std::string begin = text("BEGIN_SERIAL");
    std::string end = text("END_SERIAL");
    std::string mask = text("SERIAL_MASK");
    NormaliseSerialTexts(begin, end, mask, rec.SN_LEN);
    SetField(rec.BEGIN_SERIAL, begin);
    SetField(rec.END_SERIAL, end);
    SetField(rec.SERIAL_MASK, mask);
    rec.SYSTEM_TIME = ini->GetBool(kSerialNo, "SYSTEM_TIME", false) ? 1 : 0;
    rec.PRODUCTION_DATE = text("PRODUCTION_DATE");
    SetField(rec.FIRMWARE_VERSION, text("FIRMWARE_VERSION"));
    SetField(rec.WWN, text("WWN"));
    SetField(rec.DEFAULT_FW_VER, text("DEFAULT_FW_VER"));
    return rec;
}

void CSettingConf::SetSerialNoInfo(const _STR_SERIAL_NO_INFO* rec) {
    if (!rec) return;
    const IniPtr ini = CfgIni();
    ini->WriteString(kSerialNo, "MODEL_NAME", FieldText(rec->MODEL_NAME));
    ini->WriteString(kSerialNo, "VENDOR_SPECIFIC", FieldText(rec->VENDOR_SPECIFIC));
    ini->WriteInt64(kSerialNo, "SN_LEN", rec->SN_LEN);
    ini->WriteInt64(kSerialNo, "SN_TYPE", rec->SN_TYPE);
    std::string begin = FieldText(rec->BEGIN_SERIAL);
    std::string end = FieldText(rec->END_SERIAL);
    std::string mask = FieldText(rec->SERIAL_MASK);
    NormaliseSerialTexts(begin, end, mask, rec->SN_LEN);
    ini->WriteString(kSerialNo, "BEGIN_SERIAL", begin);
    ini->WriteString(kSerialNo, "END_SERIAL", end);
    ini->WriteString(kSerialNo, "SERIAL_MASK", mask);
    ini->WriteBool(kSerialNo, "SYSTEM_TIME", rec->SYSTEM_TIME);
    ini->WriteString(kSerialNo, "PRODUCTION_DATE", rec->PRODUCTION_DATE);
    ini->WriteString(kSerialNo, "FIRMWARE_VERSION", FieldText(rec->FIRMWARE_VERSION));
    ini->WriteString(kSerialNo, "WWN", FieldText(rec->WWN));
    ini->WriteString(kSerialNo, "IS_CONTINUE_MP", "True");
    ini->WriteString(kSerialNo, "IS_SN_WARNING", "True");
    ini->WriteString(kSerialNo, "IS_SN_MAX_WARNING", "True");
}

std::string CSettingConf::GetBarCodePort(BYTE port) const {
    if (port > 32) return std::string();
    return CfgIni()->GetString(kSerialNo, "BAR_CODE_PORT" + std::to_string(port), "");
}

bool CSettingConf::GetSameSnIsEnableMp() const { return CfgIni()->GetBool(kSerialNo, "SAME_SN_IS_ENABLE_MP", false); }

void CSettingConf::ClearSameSnIsEnableMp() { SetSameSnIsEnableMp(FALSE); }

void CSettingConf::SetSameSnIsEnableMp(BOOL value) { CfgIni()->WriteBool(kSerialNo, "SAME_SN_IS_ENABLE_MP", value); }

int CSettingConf::GetNextSerialNo(std::string* out, BYTE port) {
    std::lock_guard<std::recursive_mutex> guard(SettingsLock());
    if (!out) return 0;
    const SerialKeys keys{CfgIni(), kSerialNo, "BEGIN_SERIAL", "END_SERIAL", "SERIAL_MASK", true};
    const std::int64_t kind = keys.ini->GetInt64(kSerialNo, "SN_TYPE", 0);
    if (kind == 3) return SpendBarCode(port, out);
    if (kind != 2) {
        const bool drawn = kind != 1 && m_mapPortSn.find(port) == m_mapPortSn.end();
        const int got = NextSerial(keys, out, port);
        if (got != 1 || !drawn) return got;
        // A random serial is the drive's from its draw: on the record before
        // it reaches the drive.
        if (!GivenSerials().OpenStation() ||
            !GivenSerials().Append({{*out, "random", SetName(GetCfgFilePath()), port, ""}})) {
            plat::WriteLogLine("random serial " + *out + " of port " + std::to_string(port) +
                               " not given: the station's serial record cannot be written");
            m_mapPortSn.erase(port);
            out->clear();
            return 0;
        }
        return got;
    }
    // BEGIN_SERIAL moves while other ports run: the port keeps what it got.
    if (const auto it = m_mapPortSn.find(port); it != m_mapPortSn.end()) {
        *out = it->second;
        return 1;
    }
    const int got = NextSerial(keys, out, port);
    if (got == 1) m_mapPortSn[port] = *out;
    return got;
}

int CSettingConf::SpendBarCode(BYTE port, std::string* out) {
    if (const auto it = m_mapPortSn.find(port); it != m_mapPortSn.end()) {
        *out = it->second;
        return 1;
    }
    *out = GetBarCodePort(port);
    if (out->empty()) return 1;
    // The code belongs to the drive this run writes it to: it is on the
    // station's record and leaves the set before it reaches the drive, so
    // that no later run gives it again.
    const IniPtr ini = CfgIni();
    if (!GivenSerials().OpenStation() ||
        !GivenSerials().Append({{*out, "bar code", SetName(ini->GetFilePath()), port, ""}})) {
        plat::WriteLogLine("bar code of port " + std::to_string(port) +
                           " not given: the station's serial record cannot be written");
        out->clear();
        return 0;
    }
    plat::CFileRmwLock fileLock(ini->GetFilePath());
    if (!fileLock.Held() || !ini->WriteString(kSerialNo, "BAR_CODE_PORT" + std::to_string(port), "")) {
        plat::WriteLogLine("bar code of port " + std::to_string(port) + " not given: it could not be cleared from the set");
        out->clear();
        return 0;
    }
    m_mapPortSn[port] = *out;
    return 1;
}

bool CSettingConf::GetRunSerialNo(BYTE port, std::string* out) {
    std::lock_guard<std::recursive_mutex> guard(SettingsLock());
    if (!out) return false;
    // A reservation is the newer: it waits for a run that has not begun, while
    // the serial handed out may be the run's before.
    {
        CReservedSerials& reserved = ReservedSerials();
        plat::MutexLock lock(reserved.mutex);
        for (const auto* serials : {&reserved.byPort, &reserved.taken}) {
            if (const auto it = serials->find(port); it != serials->end()) {
                *out = it->second;
                return true;
            }
        }
    }
    if (const auto it = m_mapPortSn.find(port); it != m_mapPortSn.end()) {
        *out = it->second;
        return true;
    }
    const SerialKeys keys{CfgIni(), kSerialNo, "BEGIN_SERIAL", "END_SERIAL", "SERIAL_MASK", true};
    const std::int64_t kind = keys.ini->GetInt64(kSerialNo, "SN_TYPE", 0);
    // These two hand out nothing: asking again gives the same serial.
    if (kind != 1 && kind != 3) return false;
    return NextSerial(keys, out, port) == 1 && !out->empty();
}

bool CSettingConf::ReservePortSerials(const std::vector<BYTE>& ports) {
    std::lock_guard<std::recursive_mutex> guard(SettingsLock());
    const SerialKeys keys{CfgIni(), kSerialNo, "BEGIN_SERIAL", "END_SERIAL", "SERIAL_MASK", true};
    if (keys.ini->GetInt64(kSerialNo, "SN_TYPE", 0) != 2) return true;
    std::map<BYTE, std::string> reserved;
    for (BYTE port : ports) {
        std::string sn;
        if (NextSerial(keys, &sn, port) != 1) {
            plat::WriteLogLine("no serial reserved: none can be formed for port " + std::to_string(port));
            return false;
        }
        reserved[port] = sn;
    }
    CReservedSerials& store = ReservedSerials();
    plat::MutexLock lock(store.mutex);
    for (auto& [port, sn] : reserved) store.byPort[port] = std::move(sn);
    return true;
}

void CSettingConf::ForgetReservedSerials(const std::vector<BYTE>& ports) {
    std::lock_guard<std::recursive_mutex> guard(SettingsLock());
    CReservedSerials& reserved = ReservedSerials();
    plat::MutexLock lock(reserved.mutex);
    for (BYTE port : ports) {
        reserved.byPort.erase(port);
        reserved.bridgeByPort.erase(port);
    }
}

int CSettingConf::GetNextUpdateSn(BYTE port, std::string* out) {
    std::lock_guard<std::recursive_mutex> guard(SettingsLock());
    const SerialKeys keys{m_pUpdateCfgIni, "SN_INFO", "START_SN", "END_SN", "SN_MASK", false};
    const std::int64_t kind = keys.ini->GetInt64(keys.section, "SN_TYPE", 0);
    if (!out) return 0;
    const std::string setName = SetName(keys.ini->GetFilePath());
    if (kind != 2) {
        const bool drawn = kind != 1 && m_mapPortSn.find(port) == m_mapPortSn.end();
        const int got = NextSerial(keys, out, port);
        if (got != 1 || !drawn) return got;
        if (!GivenSerials().OpenStation() || !GivenSerials().Append({{*out, "update", setName, port, ""}})) {
            plat::WriteLogLine("no update serial given: the station's serial record cannot be written");
            m_mapPortSn.erase(port);
            out->clear();
            return 0;
        }
        return got;
    }
    // Each updated drive takes the next number, and START_SN is past it in
    // the file before the number reaches the drive: the next drive, the next
    // batch and the program started again never take it a second time.
    plat::CFileRmwLock fileLock(keys.ini->GetFilePath());
    if (!fileLock.Held()) {
        plat::WriteLogLine("no update serial given: START_SN cannot be advanced: " + fileLock.Error());
        return 0;
    }
    CGivenSerials& record = GivenSerials();
    if (!record.OpenStation()) {
        plat::WriteLogLine("no update serial given: the station's serial record cannot be read");
        return 0;
    }
    std::string sn;
    int got = NextSerial(keys, &sn, 0);
    // A serial the station gave before (START_SN set back, another station's
    // range typed in) is passed over, never given again.
    const bool sameSn = GetSameSnIsEnableMp();
    while (got == 1 && !sameSn && record.Contains(sn)) {
        std::string after;
        NextSequentialSerial(keys, sn, &after, 1);
        if (after.empty() || after == sn) break;
        sn = after;
        got = NextSequentialSerial(keys, sn, &after, 0);
    }
    *out = sn;
    if (got != 1) {
        plat::WriteLogLine("no update serial given: the update range ends before " + sn);
        return got;
    }
    if (record.Contains(sn) && !sameSn) {
        plat::WriteLogLine("no update serial given: START_SN " + sn + " cannot be advanced past the serials given");
        return 0;
    }
    std::string next;
    NextSequentialSerial(keys, sn, &next, 1);
    // Past the range's end START_SN still moves on (the range is then used
    // up); only a counter that cannot grow leaves no number to give.
    if (next.empty() || next == sn || !keys.ini->WriteString(keys.section, keys.beginKey, next)) {
        plat::WriteLogLine("no update serial given: START_SN " + sn + " cannot be advanced");
        return 0;
    }
    if (!record.Append({{sn, "update", setName, port, ""}})) {
        plat::WriteLogLine("no update serial given: the station's serial record cannot be written");
        return 0;
    }
    return 1;
}

int CSettingConf::NextSerial(const SerialKeys& keys, std::string* out, BYTE port) {
    if (!out) return 0;
    const PublicW32::IIniFile& ini = *keys.ini;
    const std::string begin = ini.GetString(keys.section, keys.beginKey, "");
    const BYTE kind = static_cast<BYTE>(ini.GetInt64(keys.section, "SN_TYPE", 0));

    if (kind == 3 && keys.barCode) {
        *out = GetBarCodePort(port);
        return 1;
    }
    if (kind == 1) {
        *out = begin;
        return 1;
    }
    if (kind == 2) return NextSequentialSerial(keys, begin, out, port);
    return NextRandomSerial(keys, out, port);
}

int CSettingConf::NextSequentialSerial(const SerialKeys& keys, std::string begin, std::string* out, BYTE port) {
    const PublicW32::IIniFile& ini = *keys.ini;
    std::string end = ini.GetString(keys.section, keys.endKey, "");
    std::string mask = ini.GetString(keys.section, keys.maskKey, "");
    const std::size_t len = static_cast<BYTE>(ini.GetInt64(keys.section, "SN_LEN", 0));
    // The serial takes its fixed text from the begin value, not from the mask.
    if (begin.size() < len) begin.append(len - begin.size(), '0');
    if (mask.size() < len) mask.append(len - mask.size(), '#');
    if (end.size() < len) end.append(len - end.size(), 'F');

    const DigitField f = FindDigitField(mask);
    const std::string beginDigits = SafeSubstr(begin, f.first, f.count);
    const ULONGLONG b = LeadingDecimal(beginDigits);
    const ULONGLONG e = LeadingDecimal(SafeSubstr(end, f.first, f.count));
    const ULONGLONG c = b + port;

    // The counter must fit the field. When it does not (the begin value is
    // already the field's last, or a one-position field would need two or
    // more digits) no serial is built and the port gets none.
    bool built = false;
    if (std::to_string(b + 1).size() <= f.count) {
        std::string t = c < b ? std::to_string(~0ULL) : std::to_string(c);
        if (t.size() > f.count) t = t.size() < 19 ? std::to_string(static_cast<ULONGLONG>(PowInt(10.0, static_cast<int>(t.size() - 1))) - 1) : std::string(19, '9');
        if (t.size() <= f.count) {
            *out = begin.substr(0, std::min(f.first, begin.size())) + beginDigits.substr(0, f.count - t.size()) + t +
                   SafeSubstr(begin, f.first + f.count);
            built = true;
        }
    }

    if (c > e && GetSameSnIsEnableMp()) ClearSameSnIsEnableMp();
    if (!built || c > e || c < b) return 0;
    return 1;
}

int CSettingConf::NextRandomSerial(const SerialKeys& keys, std::string* out, BYTE port) {
    if (const auto it = m_mapPortSn.find(port); it != m_mapPortSn.end()) {
        *out = it->second;
        return 1;
    }
    const std::string mask = keys.ini->GetString(keys.section, keys.maskKey, "");
    const DigitField f = FindDigitField(mask);
    const std::string head = mask.substr(0, f.first);
    const std::string tail = SafeSubstr(mask, f.first + f.count);
    ISerialRandom& random = g_serialRandom ? *g_serialRandom : g_runtimeRandom;

    for (int attempts = 0;;) {
        random.Seed(static_cast<DWORD>(plat::NowMs() / 1000));
        std::string candidate = head;
        for (unsigned k = 0; k < f.count; ++k)
            candidate += static_cast<char>('0' + (static_cast<ULONGLONG>(random.Next()) + port) % 10);
        candidate += tail;
        *out = candidate;

        // Nor one the station gave before.
        const bool taken = std::any_of(m_mapPortSn.begin(), m_mapPortSn.end(),
                                       [&](const auto& entry) { return entry.second == candidate; }) ||
                           GivenSerials().Contains(candidate);
        if (!taken) break;
        // Another port holds it: draw again in the next second.
        plat::Sleep(kRandomWaitMs);
        if (++attempts >= kRandomAttempts) return 0;
    }
    m_mapPortSn[port] = *out;
    return 1;
}
