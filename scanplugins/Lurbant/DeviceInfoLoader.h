// Fills a device-information record from the per-LUN files an earlier run
// left in the data directory, or, when the run keeps no such files, only
// resets the record's block data.
#pragma once

#include <string>

#include "drivemodel/DeviceInfo.h"

class CDeviceInfoLoader {
public:
    CDeviceInfoLoader(_STR_DEVICE_INFO* pDevInfo, std::string dataDir)
        : m_pDevInfo(pDevInfo), m_strDataDir(std::move(dataDir)) {}

    bool LoadDeviceInfo();
    bool CheckDeviceModel();
    bool LoadSavedLunData();
    bool ResetLunData();

    bool LoadCharacterEx(const std::string& lunPath);
    bool LoadHighTabAddr(const std::string& lunPath, BYTE ch, BYTE ce);
    bool LoadBlkEcc(const std::string& lunPath, CLunDevInfo* pLun);
    bool LoadPageEcc(const std::string& lunPath, CLunDevInfo* pLun);
    bool LoadMaxSlcBlkNo(const std::string& lunPath, CLunDevInfo* pLun);
    bool LoadRetryTab(const std::string& lunPath, CLunDevInfo* pLun);
    bool LoadWear(const std::string& lunPath, CLunDevInfo* pLun);
    bool LoadCharactersByLun(const std::string& lunPath, BYTE ch, BYTE ce, BYTE lun);
    bool LoadCharactersByPlane(const std::string& lunPath, CLunDevInfo* pLun, BYTE plane);
    bool LoadPageModel(const std::string& lunPath, CLunDevInfo* pLun, BYTE plane);
    bool LoadDmaEccMode(const std::string& lunPath, CLunDevInfo* pLun, BYTE plane);
    bool LoadBadCol(const std::string& lunPath, CLunDevInfo* pLun, BYTE plane);

private:
    _STR_DEVICE_INFO* m_pDevInfo;
    std::string m_strDataDir;
};
