// The host-protocol features of the parameter file and the controller driver
// parameters of the private configuration and the parameter file.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "common/SettingConf.h"
#include "platform/boundedcache.h"
#include "platform/profile.h"

namespace {

const char kProtocol[] = "PROTOCOL";
const char kDriverParam[] = "DRIVER_PARAM";

// Unsigned 32-bit hexadecimal: leading blanks, an optional 0x, digits up to
// the first other character; no digits give 0, a larger value FFFFFFFF.
DWORD ParseHex32(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
    ULONGLONG v = 0;
    for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
        const char c = text[i];
        const unsigned d = std::isdigit(static_cast<unsigned char>(c)) ? unsigned(c - '0')
                                                                       : unsigned(std::toupper(c) - 'A' + 10);
        v = v * 16 + d;
        if (v > 0xFFFFFFFFULL) return 0xFFFFFFFFu;
    }
    return static_cast<DWORD>(v);
}

// Unsigned 32-bit decimal as the C library reads an unsigned long of 32 bits:
// leading blanks, an optional sign (a minus negates modulo 2^32), digits up
// to the first other character; no digits give 0, a magnitude above FFFFFFFF
// gives FFFFFFFF.
DWORD ParseDecimal32(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    ULONGLONG v = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        v = v * 10 + unsigned(text[i] - '0');
        if (v > 0xFFFFFFFFULL) return 0xFFFFFFFFu;
    }
    const DWORD magnitude = static_cast<DWORD>(v);
    return negative ? static_cast<DWORD>(0u - magnitude) : magnitude;
}

// A transfer mode: "Disable" (exactly) turns the mode off.
DWORD TransferMode(const std::string& text) {
    return text == "Disable" ? PROTOCOL_MODE_DISABLED : ParseDecimal32(text);
}

std::string Hex0x(DWORD value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", value);
    return buf;
}

// The driver parameters kept as hexadecimal texts, by the file that keeps
// them. Both files are read and written in this order, with the byte
// PHY_XCFG_STATUS between the two lists.
struct HexField {
    const char* key;
    DWORD _STR_DRIVER_PARAM::*field;
};

constexpr HexField kPrivateHex[] = {
    {"ALL_00_THRESHOLD", &_STR_DRIVER_PARAM::ALL_00_THRESHOLD},
    {"ALL_FF_THRESHOLD", &_STR_DRIVER_PARAM::ALL_FF_THRESHOLD},
    {"SYS_CLK_SOUR_SEL", &_STR_DRIVER_PARAM::SYS_CLK_SOUR_SEL},
    {"SYS_CLK_PERIOD", &_STR_DRIVER_PARAM::SYS_CLK_PERIOD},
    {"PHY_PARAM_EN", &_STR_DRIVER_PARAM::PHY_PARAM_EN},
    {"ALE_CLE_TIMING", &_STR_DRIVER_PARAM::ALE_CLE_TIMING},
    {"DDR_TIMING_CFG", &_STR_DRIVER_PARAM::DDR_TIMING_CFG},
};

constexpr HexField kCfgHex[] = {
    {"PHY_XCFGD0", &_STR_DRIVER_PARAM::PHY_XCFGD0}, {"PHY_XCFGD1", &_STR_DRIVER_PARAM::PHY_XCFGD1},
    {"PHY_XCFGD2", &_STR_DRIVER_PARAM::PHY_XCFGD2}, {"PHY_XCFGD3", &_STR_DRIVER_PARAM::PHY_XCFGD3},
    {"PHY_XCFGA0", &_STR_DRIVER_PARAM::PHY_XCFGA0}, {"PHY_XCFGA1", &_STR_DRIVER_PARAM::PHY_XCFGA1},
    {"PHY_XCFGA2", &_STR_DRIVER_PARAM::PHY_XCFGA2}, {"PHY_XCFGA3", &_STR_DRIVER_PARAM::PHY_XCFGA3},
    {"PHY_BISTCR", &_STR_DRIVER_PARAM::PHY_BISTCR}, {"PAD_PE_CTRL4", &_STR_DRIVER_PARAM::PAD_PE_CTRL4},
};

// The scan environment is reloaded before every page a blank check writes,
// each time asking for the driver parameters: the record is kept with the
// versions of the two files it came from and read again once either changed.
struct KeptDriverParam {
    std::shared_ptr<const void> priv;
    std::shared_ptr<const void> cfg;
    _STR_DRIVER_PARAM rec;
};
plat::BoundedCache<KeptDriverParam> g_keptDriverParam(16);

}  // namespace

_STR_PROTOCOL_PARAM& CSettingConf::GetProtocol(_STR_PROTOCOL_PARAM& rec) const {
    const IniPtr ini = CfgIni();
    auto flag = [&](const char* key) -> BOOL { return ini->GetBool(kProtocol, key, false) ? 1 : 0; };
    rec.PIO_MODE = static_cast<DWORD>(ini->GetInt64(kProtocol, "PIO_MODE", 0));
    rec.MDMA_MODE = TransferMode(ini->GetString(kProtocol, "MDMA_MODE", ""));
    rec.UDMA_MODE = TransferMode(ini->GetString(kProtocol, "UDMA_MODE", ""));
    rec.PROTOCOL_TYPE = static_cast<BYTE>(ini->GetInt64(kProtocol, "PROTOCOL_TYPE", 0));
    rec.IS_SUPORT_CFAST = flag("IS_SUPORT_CFAST");
    rec.IS_SUPPORT_NCQ = flag("IS_SUPPORT_NCQ");
    rec.ENABLE_HPA = flag("ENABLE_HPA");
    rec.ENABLE_SMART = flag("ENABLE_SMART");
    rec.STANDBY_MODE = flag("STANDBY_MODE");
    rec.IS_SUPPORT_WRITE_CACHE = flag("IS_SUPPORT_WRITE_CACHE");
    rec.IS_RZAT = flag("IS_RZAT");
    rec.IS_DRAT = flag("IS_DRAT");
    return rec;
}

_STR_DRIVER_PARAM& CSettingConf::GetDriverParam(_STR_DRIVER_PARAM& rec) const {
    const IniPtr priv = PrivateCfgIni();
    const IniPtr cfg = CfgIni();
    // Every key below is read from the versions checked here.
    const plat::ProfileReadScope oneVersion;
    const std::shared_ptr<const void> privVersion = plat::ProfileVersion(priv->GetFilePath());
    const std::shared_ptr<const void> cfgVersion = plat::ProfileVersion(cfg->GetFilePath());
    const std::string keptKey = priv->GetFilePath() + '\n' + cfg->GetFilePath();
    if (privVersion && cfgVersion) {
        if (const std::optional<KeptDriverParam> kept = g_keptDriverParam.Find(keptKey);
            kept && kept->priv == privVersion && kept->cfg == cfgVersion) {
            std::memcpy(static_cast<void*>(&rec), &kept->rec, sizeof rec);
            return rec;
        }
    }
    // The record is kept as bytes; its padding is cleared too.
    std::memset(static_cast<void*>(&rec), 0, sizeof rec);
    for (const HexField& f : kPrivateHex) rec.*f.field = ParseHex32(priv->GetString(kDriverParam, f.key, ""));
    rec.PHY_XCFG_STATUS = cfg->GetByte(kDriverParam, "PHY_XCFG_STATUS", 0);
    for (const HexField& f : kCfgHex) rec.*f.field = ParseHex32(cfg->GetString(kDriverParam, f.key, ""));
    if (privVersion && cfgVersion) {
        KeptDriverParam kept{privVersion, cfgVersion, {}};
        std::memcpy(static_cast<void*>(&kept.rec), &rec, sizeof rec);
        g_keptDriverParam.Put(keptKey, std::move(kept));
    }
    return rec;
}

void CSettingConf::SetDriverParam(_STR_DRIVER_PARAM rec) {
    const IniPtr priv = PrivateCfgIni();
    const IniPtr cfg = CfgIni();
    for (const HexField& f : kPrivateHex) priv->WriteString(kDriverParam, f.key, Hex0x(rec.*f.field));
    cfg->WriteByte(kDriverParam, "PHY_XCFG_STATUS", rec.PHY_XCFG_STATUS);
    for (const HexField& f : kCfgHex) cfg->WriteString(kDriverParam, f.key, Hex0x(rec.*f.field));
}
