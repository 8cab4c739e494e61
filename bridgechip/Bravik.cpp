// The MP plug-in: programs the USB identity of a portable drive's bridge chip
// from [NORMAL_CFG] of JMCfg.ini during the normal flow's bridge step. Runs on
// the port's production thread; each call has its own pass and wrapper, and
// loads and frees the bridge library. Nothing is shown or logged.
#include <cstdint>
#include <string>

#include "bridgechip/TransChipInterface.h"
#include "common/FileOp/FileOp.h"
#include "common/SettingConf.h"

namespace {

// The standby timer is written only above this many seconds.
constexpr int kMinStandbyTime = 180;

class CBravik {
public:
    CBravik() = default;
    virtual ~CBravik() {
        if (m_pSdk != nullptr) m_pSdk->Close();
        delete m_pSdk;
    }
    CBravik(const CBravik&) = delete;
    CBravik& operator=(const CBravik&) = delete;

    int Init(BYTE diskNumber, BYTE portIndex, const std::string& libraryPath) {
        m_diskNumber = diskNumber;
        m_portIndex = portIndex;
        m_libraryPath = libraryPath;
        delete m_pSdk;
        m_pSdk = new CTransChipJMirconSDK(diskNumber);
        if (!PublicW32::IsFileExist(m_libraryPath)) return 0;
        return m_pSdk->LoadSDK(m_libraryPath);
    }

    int Open() { return m_pSdk->Open(); }

    // Each value in turn; the first refusal ends the pass (what was written
    // before it stays in the bridge).
    int SetParams() {
        CSettingConf* conf = CSettingConf::GetInstance();
        const _STR_NORMAL_CFG cfg = conf->GetNormalCfg(std::string());
        if (!cfg.PID.empty() && m_pSdk->SetPID(cfg.PID) == 0) return 0;
        if (!cfg.VID.empty() && m_pSdk->SetVID(cfg.VID) == 0) return 0;
        if (!cfg.MANUF.empty() && m_pSdk->SetManufactureString(cfg.MANUF) == 0) return 0;
        if (!cfg.USB_PROD.empty() && m_pSdk->SetProductString(cfg.USB_PROD) == 0) return 0;
        if (!cfg.HDD1.empty() && !cfg.HDD2.empty() && m_pSdk->SetHDDString(cfg.HDD1, cfg.HDD2) == 0) return 0;
        if (!cfg.SN.empty()) {
            std::string sn;
            if (!conf->GetNormalCfgPortSn(sn, m_portIndex) || m_pSdk->SetSN(sn) == 0) return 0;
        }
        if (cfg.STANDARD_TIME > kMinStandbyTime &&
            m_pSdk->SetStdbyTimer(static_cast<std::uint32_t>(cfg.STANDARD_TIME)) == 0)
            return 0;
        return 1;
    }

private:
    CTransChipJMirconSDK* m_pSdk = nullptr;
    std::string m_libraryPath;
    BYTE m_diskNumber = 0;
    BYTE m_portIndex = 0;
};

}  // namespace

// The framework's bridge step: 1 when the bridge of the drive took the whole
// identity, 0 otherwise. The library path is the host path of the bridge
// library; host and plug-in share the C++ run-time, so the text crosses by value.
extern "C" __attribute__((visibility("default"))) int MpTransChipFunc(int diskNumber, BYTE portIndex,
                                                                       std::string libraryPath) {
    CBravik pass;
    if (pass.Init(static_cast<BYTE>(diskNumber & 0xFF), portIndex, libraryPath) == 0) return 0;
    if (pass.Open() == 0) return 0;
    return pass.SetParams() != 0 ? 1 : 0;
}
