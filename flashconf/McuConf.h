// What the station knows of the SSD controller (the MCU) itself: how many
// channels and chip enables it drives, the ECC modes, DMA lengths and
// inter-ECC modes it offers with the code of each, and its write and read
// cycle settings. Read once per process from the file that
// \ssd\Conf\PathCfg.ini [MCU] MCU_CFG names (or its packed form's text copy)
// and kept in one object per deliverable; after creation it is only read.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/INI/IniFile.h"
#include "platform/wintypes.h"

namespace McuConf {

struct _STR_ECC_MODE {
    WORD wEccMode;  // first value (decimal in the file)
    WORD wCode;     // hexadecimal; users read its low 8 bits
    WORD wValue3;   // decimal
    WORD wValue4;   // decimal; users read it as a byte
};

struct _STR_DMA_LEN {
    WORD wDmaLen;  // 512, 1024, 2048 or 4096
    BYTE byCode;
};

struct _STR_INTER_ECC {
    DWORD dwMode;  // 0 normal, 1 bit, 2 byte
    BYTE byCode;
};

struct _STR_WRITE_CYCLE {
    WORD wValue;
    BYTE byCode;
};

struct _STR_READ_CYCLE {
    WORD wValue;
    BYTE byCode;
};

}  // namespace McuConf

class CMcuConf {
public:
    // The deliverable's instance, created and loaded on first use.
    static CMcuConf* GetInstance();
    // Destroys the instance (library unload; tests). Callers must no longer
    // hold the old pointer; the next GetInstance loads the file again.
    static void ReleaseInstance();

    virtual ~CMcuConf();
    CMcuConf(const CMcuConf&) = delete;
    CMcuConf& operator=(const CMcuConf&) = delete;

    // True and the path when [MCU] MCU_CFG is set; the path becomes the text
    // copy of the .dat of the same name when that .dat can be opened.
    static e_Bool GetMcuCfgPath(std::string& path);

    // The first entry of the sorted ECC list whose first value is at least
    // eccMode (compared unsigned 16-bit); null when there is none.
    const McuConf::_STR_ECC_MODE* FindEccMode(std::int16_t eccMode) const;

    BYTE m_byChannelNum = 0;
    BYTE m_byCeNum = 0;
    std::vector<McuConf::_STR_ECC_MODE> m_vecEccMode;  // ascending by first value
    std::vector<McuConf::_STR_DMA_LEN> m_vecDmaLen;
    std::vector<McuConf::_STR_INTER_ECC> m_vecInterEcc;
    std::vector<McuConf::_STR_WRITE_CYCLE> m_vecWriteCycle;
    std::vector<McuConf::_STR_READ_CYCLE> m_vecReadCycle;

private:
    CMcuConf();

    void LoadDeviceStruct(const PublicW32::IIniFile& ini);
    void LoadEccMode(const PublicW32::IIniFile& ini);
    void LoadDmaLen(const PublicW32::IIniFile& ini);
    void LoadInterEcc(const PublicW32::IIniFile& ini);
    void LoadWriteCycle(const PublicW32::IIniFile& ini);
    void LoadReadCycle(const PublicW32::IIniFile& ini);

    static std::mutex& CreationLock();
};
