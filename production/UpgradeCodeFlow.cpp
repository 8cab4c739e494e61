#include "production/UpgradeCodeFlow.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "codemanage/CodeManage.h"
#include "common/FileOp/FileOp.h"
#include "common/SettingConf.h"
#include "deviceio/BasicCMD.h"
#include "drivemodel/DeviceInfo.h"
#include "drivemodel/DiskParam.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "platform/path.h"

namespace {

constexpr BYTE kBadBlk = 0xFD;
constexpr char kUdpTag[] = "TarqUDP";

// Writes the bytes to a temporary file beside the target and renames it
// over the target, so that a reader never sees half a table.
bool WriteWhole(const std::string& stationPath, const std::vector<BYTE>& bytes) {
    namespace fs = std::filesystem;
    const fs::path target = plat::ToHostPath(stationPath);
    fs::path tmp = target;
    tmp += ".tmp" + std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id()));
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out.flush()) {
            out.close();
            std::error_code ec;
            fs::remove(tmp, ec);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(tmp, target, ec);
    if (ec) fs::remove(tmp, ec);
    return !ec;
}

}  // namespace

bool ReadDriveUdp(CCodeManage* code, BYTE* out, _STR_DISK_PARAM* rec) {
    return ReadDriveUdpResult(code, out, rec) == UdpRead::Ok;
}

UdpRead ReadDriveUdpResult(CCodeManage* code, BYTE* out, _STR_DISK_PARAM* rec) {
    if (code == nullptr || out == nullptr || rec == nullptr || rec->pCmd == nullptr) return UdpRead::Failed;
    if (code->IsFWProType("BOOT") || code->IsFWProType("SCAN")) return UdpRead::NotNormalCode;
    return ReadUdpBufferResult(rec->pCmd, out);
}

bool ReadUdpBuffer(CBasicCMD* cmd, BYTE* out) { return ReadUdpBufferResult(cmd, out) == UdpRead::Ok; }

UdpRead ReadUdpBufferResult(CBasicCMD* cmd, BYTE* out) {
    if (cmd == nullptr || out == nullptr) return UdpRead::Failed;
    std::vector<BYTE> buf(DRIVE_UDP_SIZE, 0);
    BYTE header[8] = {0x00, 0xA8, 0x45, 0x00, 17, 0, 0, 0};  // {u32 0x0045A800, u16 17, u16 0}
    if (!cmd->ReadBuffer(header, buf.data(), DRIVE_UDP_SIZE)) return UdpRead::Failed;
    std::memcpy(out, buf.data(), DRIVE_UDP_SIZE);
    const char* tag = reinterpret_cast<const char*>(buf.data() + 4);
    const bool tagged =
        strnlen(tag, DRIVE_UDP_SIZE - 4) == sizeof(kUdpTag) - 1 && std::memcmp(tag, kUdpTag, sizeof(kUdpTag)) == 0;
    return tagged ? UdpRead::Ok : UdpRead::NotTagged;
}

std::mutex& LastBadBlkTabLock() {
    static std::mutex lock;
    return lock;
}

void SaveLastBadBlkTab(CBaseFlashConf* flash, const _STR_EXTEND_FLASH_INFO* ext, const _STR_DEVICE_INFO* dev) {
    if (flash == nullptr || ext == nullptr || dev == nullptr) return;
    const std::size_t perLun = std::size_t(flash->m_tFlashParam.wBlockOfLun) + flash->m_tFlashParam.wExtendBlockOfLun;
    const WORD threshold = ext->tClstInfo.wDataClstEccMode;
    const std::string root = CSettingConf::GetInstance()->GetPindrelPath() + "\\data\\LastData\\Pindrel";
    const _STR_DEVICE_MODEL& m = dev->model;
    for (BYTE ch = 0; ch < m.byChannelNum && ch < DEV_MAX_CHANNEL; ++ch) {
        if (m.abyChannelOff[ch] != 0) continue;
        for (BYTE ce = 0; ce < m.atCe[ch].byCeNum && ce < DEV_MAX_CE; ++ce) {
            if (m.atCe[ch].abyCeOff[ce] != 0) continue;
            const _STR_DEV_LUN_BLOCK& luns = m.Lun(ch, ce);
            std::vector<BYTE> file;
            file.reserve(perLun * luns.byLunNum);
            for (BYTE lun = 0; lun < luns.byLunNum; ++lun) {
                std::vector<BYTE> buf(perLun, 0xFF);
                const CLunDevInfo* rec = nullptr;
                if (lun < DEV_MAX_LUN && luns.abyLunOff[lun] == 0 && ch < dev->lunRecords.size() &&
                    ce < dev->lunRecords[ch].size() && lun < dev->lunRecords[ch][ce].size())
                    rec = dev->lunRecords[ch][ce][lun].get();
                const bool enabled = lun < DEV_MAX_LUN && luns.abyLunOff[lun] == 0;
                if (enabled) {
                    for (std::size_t k = 0; k < perLun; ++k) {
                        const BYTE status = rec != nullptr && k < rec->blocks.size() ? rec->blocks[k].byFlag : 0xFF;
                        buf[k] = status > threshold ? kBadBlk : 0;
                    }
                }
                file.insert(file.end(), buf.begin(), buf.end());
            }
            const std::string folder = root + "\\CHANNEL_" + std::to_string(ch) + "\\CE_" + std::to_string(ce);
            std::lock_guard<std::mutex> guard(LastBadBlkTabLock());
            if (!PublicW32::CreateMultiDir(folder)) continue;
            WriteWhole(folder + "\\BadBlkTab.dat", file);
        }
    }
}

bool ExpandTabBlkToPlanes(CBaseFlashConf* flash, const std::vector<TAB_MAP>& maps, std::vector<TAB_MAP>& perPlane,
                          const ALG_BLK_ADDR& at) {
    if (flash == nullptr || maps.empty() || maps.front().empty()) return false;
    const _STR_TAB_MAP_ENTRY& tmpl = *maps.front().begin();
    const BYTE planes = flash->GetPlaneNum(0);
    // Without a plane count the table block would get no entry at all.
    if (planes == 0) return false;
    const DWORD pagesPerBlock = flash->m_tFlashParam.wRealPageOfBlock;
    TAB_MAP added;
    for (BYTE p = 0; p < planes; ++p) {
        _STR_TAB_MAP_ENTRY e = tmpl;
        e.dwLen = 0;
        e.byCh = at.byCh;
        e.byCe = at.byCe;
        e.byLun = at.byLun;
        e.byPlane = p;
        e.dwBlock = e.dwBlkOrPoint = at.dwBlock + p;
        e.wPieceCnt = 0;
        e.dwPage = 0;
        e.dwRow = e.dwRowAgain = e.dwBlock * pagesPerBlock;
        e.dwColumn = 0;
        e.adwRes96[2] = 0;
        e.pData = nullptr;
        if (!added.Insert(e)) return false;
    }
    perPlane.push_back(std::move(added));
    return true;
}
