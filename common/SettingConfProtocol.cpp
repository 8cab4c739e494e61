// The host-protocol features of the parameter file and the controller driver
// parameters of the private configuration and the parameter file.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/SettingConf.h"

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
    auto privHex = [&](const char* key) { return ParseHex32(priv->GetString(kDriverParam, key, "")); };
    auto cfgHex = [&](const char* key) { return ParseHex32(cfg->GetString(kDriverParam, key, "")); };

    // The record is kept as bytes; its padding is cleared too.
    std::memset(static_cast<void*>(&rec), 0, sizeof rec);
    rec.ALL_00_THRESHOLD = privHex("ALL_00_THRESHOLD");
    rec.ALL_FF_THRESHOLD = privHex("ALL_FF_THRESHOLD");
    rec.SYS_CLK_SOUR_SEL = privHex("SYS_CLK_SOUR_SEL");
    rec.SYS_CLK_PERIOD = privHex("SYS_CLK_PERIOD");
    rec.PHY_PARAM_EN = privHex("PHY_PARAM_EN");
    rec.ALE_CLE_TIMING = privHex("ALE_CLE_TIMING");
    rec.DDR_TIMING_CFG = privHex("DDR_TIMING_CFG");
    rec.PHY_XCFG_STATUS = cfg->GetByte(kDriverParam, "PHY_XCFG_STATUS", 0);
    rec.PHY_XCFGD0 = cfgHex("PHY_XCFGD0");
    rec.PHY_XCFGD1 = cfgHex("PHY_XCFGD1");
    rec.PHY_XCFGD2 = cfgHex("PHY_XCFGD2");
    rec.PHY_XCFGD3 = cfgHex("PHY_XCFGD3");
    rec.PHY_XCFGA0 = cfgHex("PHY_XCFGA0");
    rec.PHY_XCFGA1 = cfgHex("PHY_XCFGA1");
    rec.PHY_XCFGA2 = cfgHex("PHY_XCFGA2");
    rec.PHY_XCFGA3 = cfgHex("PHY_XCFGA3");
    rec.PHY_BISTCR = cfgHex("PHY_BISTCR");
    rec.PAD_PE_CTRL4 = cfgHex("PAD_PE_CTRL4");
    return rec;
}

void CSettingConf::SetDriverParam(_STR_DRIVER_PARAM rec) {
    const IniPtr priv = PrivateCfgIni();
    const IniPtr cfg = CfgIni();
    auto privHex = [&](const char* key, DWORD v) { priv->WriteString(kDriverParam, key, Hex0x(v)); };
    auto cfgHex = [&](const char* key, DWORD v) { cfg->WriteString(kDriverParam, key, Hex0x(v)); };
    privHex("ALL_00_THRESHOLD", rec.ALL_00_THRESHOLD);
    privHex("ALL_FF_THRESHOLD", rec.ALL_FF_THRESHOLD);
    privHex("SYS_CLK_SOUR_SEL", rec.SYS_CLK_SOUR_SEL);
    privHex("SYS_CLK_PERIOD", rec.SYS_CLK_PERIOD);
    privHex("PHY_PARAM_EN", rec.PHY_PARAM_EN);
    privHex("ALE_CLE_TIMING", rec.ALE_CLE_TIMING);
    privHex("DDR_TIMING_CFG", rec.DDR_TIMING_CFG);
    cfg->WriteByte(kDriverParam, "PHY_XCFG_STATUS", rec.PHY_XCFG_STATUS);
    cfgHex("PHY_XCFGD0", rec.PHY_XCFGD0);
    cfgHex("PHY_XCFGD1", rec.PHY_XCFGD1);
    cfgHex("PHY_XCFGD2", rec.PHY_XCFGD2);
    cfgHex("PHY_XCFGD3", rec.PHY_XCFGD3);
    cfgHex("PHY_XCFGA0", rec.PHY_XCFGA0);
    cfgHex("PHY_XCFGA1", rec.PHY_XCFGA1);
    cfgHex("PHY_XCFGA2", rec.PHY_XCFGA2);
    cfgHex("PHY_XCFGA3", rec.PHY_XCFGA3);
    cfgHex("PHY_BISTCR", rec.PHY_BISTCR);
    cfgHex("PAD_PE_CTRL4", rec.PAD_PE_CTRL4);
}
