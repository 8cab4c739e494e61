/*
 * Builds a device-information record in memory and lays a record out on disk as one file per
 * table. BuildSmallDeviceInfo fills a model and flash parameters, then lets BuildDeviceInfoRecord
 * assemble the record. WriteDeviceInfoTree writes the model first and then visits the populated
 * LUNs, collecting each one's tables into flat arrays. File output ends in WriteHostBytes, which
 * reports a failed write as a test failure.
 */
#include "tests/support/DeviceInfoFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "flashconf/BaseFlashConf.h"
#include "platform/path.h"

namespace testsupport {

bool BuildSmallDeviceInfo(_STR_DEVICE_INFO& rec, int mode, DevOption option) {
    _STR_DEVICE_MODEL model;
    InitDeviceModel(model);
    model.byChannelNum = 1;
    model.abyChannelOff[0] = 0;
    model.atCe[0].byCeNum = 1;
    model.atCe[0].abyCeOff[0] = 0;
    model.Lun(0, 0).byLunNum = 3;
    // Offset 0 switches a position on, and byLunNum counts positions, not enabled LUNs. Index 1
    // keeps the value InitDeviceModel gave it.
    model.Lun(0, 0).abyLunOff[0] = 0;
    model.Lun(0, 0).abyLunOff[2] = 0;
    _STR_FLASH_PARAM flash{};
    std::strcpy(flash.szFlashId, "LURBANT0");
    flash.wBlockOfLun = 6;
    flash.wPageOfBlock = 4;
    flash.wSlcPageOfBlock = 4;
    flash.bySectorOfPage = 4;
    flash.byPlaneNum = 2;
    rec.option = option;
    return BuildDeviceInfoRecord(model, &rec, flash, mode, 1);
}

void WriteHostBytes(const std::string& hostPath, const void* data, std::size_t size) {
    std::filesystem::create_directories(std::filesystem::path(hostPath).parent_path());
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // A fatal assertion leaves only this function, so a caller goes on to its next file after a
    // failed write.
    ASSERT_TRUE(out.good()) << hostPath;
}

namespace {

// Elements are written as raw memory in host byte order, so T must be a plain value type without
// pointers.
template <typename T>
void WriteVector(const std::string& path, const std::vector<T>& v) {
    WriteHostBytes(path, v.data(), v.size() * sizeof(T));
}

}  // namespace

void WriteDeviceInfoTree(const _STR_DEVICE_INFO& rec, const std::string& dataDirHost) {
    // The name is appended without a separator, hence the required '/' at the end of dataDirHost.
    WriteHostBytes(dataDirHost + "DeviceModel.dat", &rec.model, sizeof(rec.model));
    ForEachPopulated(&rec, [&](BYTE ch, BYTE ce, BYTE lun) {
        const CLunDevInfo* pLun = GetLunDevInfo(&rec, ch, ce, lun);
        if (pLun == nullptr) return true;
        const std::string dir = plat::ToHostPathAsSpelt(GetLunPath(&rec, dataDirHost, ch, ce, lun)) + "/";
        WriteHostBytes(dir + "CharacterEx.dat", rec.advBlock.data(), rec.advBlock.size());
        // The file has a fixed 16 entries: a shorter CE list is padded with zeros, a longer one is
        // cut. LUNs of one CE get the same content.
        std::vector<DWORD> high(16, 0);
        if (ch < rec.ceLists.size() && ce < rec.ceLists[ch].size())
            std::memcpy(high.data(), rec.ceLists[ch][ce].data(), std::min<std::size_t>(16, rec.ceLists[ch][ce].size()) * 4);
        WriteVector(dir + "HighTabAddr.dat", high);
        std::vector<BYTE> flags, pages;
        std::vector<WORD> wear;
        for (const _STR_BLK_ENTRY& b : pLun->blocks) {
            flags.push_back(b.byFlag);
            wear.push_back(b.wWearCnt);
            std::vector<BYTE> status = b.pageStatus;
            // Padding or cutting to wPagePerBlk gives blocks equal strides in PageEcc.dat. With 4
            // pages per block, page 1 of block 2 is byte 2 * 4 + 1 = 9.
            status.resize(pLun->wPagePerBlk, 0);
            pages.insert(pages.end(), status.begin(), status.end());
        }
        WriteVector(dir + "BlkEcc.dat", flags);
        WriteVector(dir + "PageEcc.dat", pages);
        WriteVector(dir + "Wear.dat", wear);
        if (rec.mode == 0) WriteHostBytes(dir + "MaxSlcBlkNo.dat", &pLun->wSlcBlkNo, sizeof(WORD));
        if (!pLun->lunBuffer.empty()) {
            // The buffer is preceded by its length as 4 bytes, so a 10-byte buffer makes a 14-byte
            // file.
            const DWORD len = static_cast<DWORD>(pLun->lunBuffer.size());
            std::vector<BYTE> retry(4 + len);
            std::memcpy(retry.data(), &len, 4);
            std::memcpy(retry.data() + 4, pLun->lunBuffer.data(), len);
            WriteVector(dir + "RetryTab.dat", retry);
        }
        if (ch < rec.lunState.size() && ce < rec.lunState[ch].size() && lun < rec.lunState[ch][ce].size())
            WriteHostBytes(dir + "CharactersByLun.dat", rec.lunState[ch][ce][lun].data(), LUN_STATE_LEN);
        for (BYTE n = 0; n < pLun->byPlaneNum; ++n) {
            const std::string p = std::to_string(n);
            // The plane lists are sized independently of byPlaneNum, so each is checked by itself.
            // A list that exists but is empty still gives a file of 0 bytes.
            if (n < pLun->planeStates.size())
                WriteHostBytes(dir + "CharactersByPlane" + p + ".dat", pLun->planeStates[n].data(), PLANE_STATE_LEN);
            if (n < pLun->planePageMaps.size()) WriteVector(dir + "Plane" + p + "_PageModel.dat", pLun->planePageMaps[n]);
            if (n < pLun->planeKbLists.size()) WriteVector(dir + "Plane" + p + "_DmaEccMode.dat", pLun->planeKbLists[n]);
            if (n < pLun->planeBadColumns.size())
                WriteVector(dir + "Plane" + p + "_BadCol.dat", pLun->planeBadColumns[n]);
        }
        return true;
    });
}

}  // namespace testsupport
