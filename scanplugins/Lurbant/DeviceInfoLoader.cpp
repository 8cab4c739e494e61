/*
 * Restores a device-information record from files saved per LUN, or resets its block data in
 * memory when the settings ask for no such files. LoadDeviceInfo picks the path: it compares the
 * saved device model first, then walks the populated LUNs and hands each LUN's folder to the
 * single-file loaders. These read through ReadDataFile and copy straight into the shared record,
 * so a load that fails midway leaves the parts already copied. Some loaders accept a missing file
 * and keep the present values, others fail on it.
 */
#include "scanplugins/Lurbant/DeviceInfoLoader.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "common/FileOp/FileOp.h"
#include "common/SettingConf.h"

namespace {

// The whole file at a station path, at most limit bytes; nothing when no
// regular file is there or it cannot be read.
std::optional<std::vector<BYTE>> ReadDataFile(const std::string& path, std::size_t limit = SIZE_MAX) {
    if (!PublicW32::IsFileExist(path)) return std::nullopt;
    const ULONGLONG length = PublicW32::GetFileLength(path.c_str());
    // The buffer takes the smaller of file length and limit, so callers may copy the result into a
    // fixed-size target: with a limit of 64, a 100-byte file yields its first 64 bytes.
    std::vector<BYTE> data(static_cast<std::size_t>(std::min<ULONGLONG>(length, limit)));
    DWORD done = 0;
    if (!PublicW32::ReadFileAtEx(path.c_str(), data.data(), static_cast<DWORD>(data.size()), done, 0))
        return std::nullopt;
    // A read may deliver less than asked; shrinking to the delivered count keeps the callers' size
    // tests honest.
    data.resize(done);
    return data;
}

std::string FileIn(const std::string& folder, const std::string& name) { return folder + "\\" + name; }

std::string PlaneFile(const char* prefix, BYTE plane, const char* suffix) {
    return prefix + std::to_string(plane) + suffix;
}

// Copies whole elements only and stays within both sides. Seven bytes into five WORDs give min(3,
// 5) * 2 = 6 bytes copied; the odd byte is dropped and the last two WORDs keep their values.
template <typename T>
void FillFrom(std::vector<T>& dest, const std::vector<BYTE>& data) {
    const std::size_t n = std::min(data.size() / sizeof(T), dest.size()) * sizeof(T);
    // Empty vectors may hand out null pointers, which memcpy must not get even for a length of 0.
    if (n != 0) std::memcpy(dest.data(), data.data(), n);
}

}  // namespace

// The pointer is tested on both paths here because the methods called below use the record without
// a test of their own.
bool CDeviceInfoLoader::LoadDeviceInfo() {
    bool needLogFile = false;
    {
        // The lock covers just the reading of the setting and is released before any file is
        // touched.
        std::lock_guard<std::recursive_mutex> lock(CSettingConf::SettingsLock());
        needLogFile = CSettingConf::GetInstance()->GetIsNeedLogFile();
    }
    if (!needLogFile) return m_pDevInfo != nullptr && ResetLunData();
    if (m_strDataDir.empty() || m_pDevInfo == nullptr) return false;
    // The model comes first, so a mismatch ends the load before any LUN file is copied into the
    // record.
    return CheckDeviceModel() && LoadSavedLunData();
}

// Compares the two model structures byte for byte, any padding included. A short file overwrites
// only the front of the initialized structure, so the rest is compared with the values
// InitDeviceModel gave; a missing file is a mismatch.
bool CDeviceInfoLoader::CheckDeviceModel() {
    _STR_DEVICE_MODEL saved;
    InitDeviceModel(saved);
    auto data = ReadDataFile(FileIn(m_strDataDir, "DeviceModel.dat"), sizeof(saved));
    if (!data) return false;
    if (!data->empty()) std::memcpy(&saved, data->data(), data->size());
    return std::memcmp(&saved, &m_pDevInfo->model, sizeof(saved)) == 0;
}

// The callback stores its verdict in ok, which carries it out of the walk. The record's option and
// mode fields decide which files matter: option[0] enables BlkEcc, option[1] PageEcc, and mode 0
// MaxSlcBlkNo.
bool CDeviceInfoLoader::LoadSavedLunData() {
    const DevOption option = m_pDevInfo->option;
    bool ok = true;
    ForEachPopulated(m_pDevInfo, [&](BYTE ch, BYTE ce, BYTE lun) {
        CLunDevInfo* pLun = GetLunDevInfo(m_pDevInfo, ch, ce, lun);
        const std::string path = GetLunPath(m_pDevInfo, m_strDataDir, ch, ce, lun);
        // The chain stops at the first failure, and the null test must stay in front because later
        // loaders use pLun. CharacterEx goes to one buffer per device and HighTabAddr to one list
        // per CE, so a later LUN's file replaces what an earlier one stored there.
        ok = pLun != nullptr && LoadCharacterEx(path) && LoadHighTabAddr(path, ch, ce) &&
             (option[0] == 0 || LoadBlkEcc(path, pLun)) && (option[1] == 0 || LoadPageEcc(path, pLun)) &&
             (m_pDevInfo->mode != 0 || LoadMaxSlcBlkNo(path, pLun)) && LoadRetryTab(path, pLun) &&
             LoadWear(path, pLun) && LoadCharactersByLun(path, ch, ce, lun);
        for (BYTE plane = 0; ok && plane < pLun->byPlaneNum; ++plane)
            ok = LoadCharactersByPlane(path, pLun, plane) && LoadPageModel(path, pLun, plane) &&
                 LoadDmaEccMode(path, pLun, plane) && LoadBadCol(path, pLun, plane);
        return ok;
    });
    return ok;
}

// Clears the block flags under option[0] and calls ClearLunBlkFlags under option[1]. It also
// demands a bad-column list for every plane of the LUN.
bool CDeviceInfoLoader::ResetLunData() {
    bool ok = true;
    ForEachPopulated(m_pDevInfo, [&](BYTE ch, BYTE ce, BYTE lun) {
        CLunDevInfo* pLun = GetLunDevInfo(m_pDevInfo, ch, ce, lun);
        if (pLun == nullptr) return ok = false;
        if (m_pDevInfo->option[0] != 0)
            for (_STR_BLK_ENTRY& block : pLun->blocks) block.byFlag = 0;
        if (m_pDevInfo->option[1] != 0 && !ClearLunBlkFlags(pLun)) return ok = false;
        return ok = pLun->planeBadColumns.size() >= pLun->byPlaneNum;
    });
    return ok;
}

// A short file fails here and leaves the buffer as it was, because the block is useful only at
// full length.
bool CDeviceInfoLoader::LoadCharacterEx(const std::string& lunPath) {
    auto data = ReadDataFile(FileIn(lunPath, "CharacterEx.dat"), DEV_ADVANCE_BLOCK_LEN);
    if (!data || data->size() < DEV_ADVANCE_BLOCK_LEN) return false;
    std::memcpy(m_pDevInfo->advBlock.data(), data->data(), DEV_ADVANCE_BLOCK_LEN);
    return true;
}

bool CDeviceInfoLoader::LoadHighTabAddr(const std::string& lunPath, BYTE ch, BYTE ce) {
    constexpr std::size_t kCount = 16;
    auto data = ReadDataFile(FileIn(lunPath, "HighTabAddr.dat"), kCount * sizeof(DWORD));
    if (!data || data->size() < kCount * sizeof(DWORD)) return false;
    auto& lists = m_pDevInfo->ceLists;
    // The lists are indexed by channel and CE, so both bounds are tested before the entry is
    // resized and overwritten.
    if (ch >= lists.size() || ce >= lists[ch].size()) return false;
    std::vector<DWORD>& values = lists[ch][ce];
    values.resize(kCount);
    std::memcpy(values.data(), data->data(), kCount * sizeof(DWORD));
    return true;
}

// The file holds one flag byte per block in block order. The read limit of blocks.size() keeps the
// index in range, and a shorter file leaves the remaining flags alone.
bool CDeviceInfoLoader::LoadBlkEcc(const std::string& lunPath, CLunDevInfo* pLun) {
    auto data = ReadDataFile(FileIn(lunPath, "BlkEcc.dat"), pLun->blocks.size());
    if (!data) return true;
    for (std::size_t i = 0; i < data->size(); ++i) pLun->blocks[i].byFlag = (*data)[i];
    return true;
}

// The file is a flat run of page bytes, block after block. With 256 pages per block, byte 600
// belongs to block 600 / 256 = 2, page 600 % 256 = 88. With 0 pages the read limit is 0 as well,
// so the loop never divides by zero.
bool CDeviceInfoLoader::LoadPageEcc(const std::string& lunPath, CLunDevInfo* pLun) {
    const std::size_t pages = pLun->wPagePerBlk;
    auto data = ReadDataFile(FileIn(lunPath, "PageEcc.dat"), pLun->blocks.size() * pages);
    if (!data) return true;
    // Every block is tested before the first write, so a failure here leaves no page status half
    // updated.
    for (const _STR_BLK_ENTRY& block : pLun->blocks)
        if (block.pageStatus.size() < pages) return false;
    for (std::size_t i = 0; i < data->size(); ++i) pLun->blocks[i / pages].pageStatus[i % pages] = (*data)[i];
    return true;
}

// A missing file keeps the present number, but a file of fewer than two bytes counts as damaged.
bool CDeviceInfoLoader::LoadMaxSlcBlkNo(const std::string& lunPath, CLunDevInfo* pLun) {
    auto data = ReadDataFile(FileIn(lunPath, "MaxSlcBlkNo.dat"), sizeof(WORD));
    if (!data) return true;
    if (data->size() < sizeof(WORD)) return false;
    std::memcpy(&pLun->wSlcBlkNo, data->data(), sizeof(WORD));
    return true;
}

bool CDeviceInfoLoader::LoadRetryTab(const std::string& lunPath, CLunDevInfo* pLun) {
    auto data = ReadDataFile(FileIn(lunPath, "RetryTab.dat"));
    if (!data) return true;
    DWORD length = 0;
    if (data->size() < sizeof(length)) return false;
    std::memcpy(&length, data->data(), sizeof(length));
    // The leading DWORD must match the rest of the file exactly: a length of 100 needs a file of
    // 104 bytes. Truncated files, trailing bytes and an empty table are all refused.
    if (length == 0 || data->size() != std::size_t{length} + sizeof(length)) return false;
    return SetLunBuffer(data->data() + sizeof(length), length, pLun);
}

bool CDeviceInfoLoader::LoadWear(const std::string& lunPath, CLunDevInfo* pLun) {
    auto data = ReadDataFile(FileIn(lunPath, "Wear.dat"), pLun->blocks.size() * sizeof(WORD));
    if (!data) return true;
    for (std::size_t i = 0; i < data->size() / sizeof(WORD); ++i)
        std::memcpy(&pLun->blocks[i].wWearCnt, data->data() + i * sizeof(WORD), sizeof(WORD));
    return true;
}

// The copy goes directly into the stored state, so a short file changes just its front and the
// tail keeps its old bytes.
bool CDeviceInfoLoader::LoadCharactersByLun(const std::string& lunPath, BYTE ch, BYTE ce, BYTE lun) {
    if (!IsValidLun(m_pDevInfo, ch, ce, lun)) return false;
    auto& state = m_pDevInfo->lunState;
    if (ch >= state.size() || ce >= state[ch].size() || lun >= state[ch][ce].size()) return false;
    auto data = ReadDataFile(FileIn(lunPath, "CharactersByLun.dat"), LUN_STATE_LEN);
    if (!data) return false;
    if (!data->empty()) std::memcpy(state[ch][ce][lun].data(), data->data(), data->size());
    return true;
}

bool CDeviceInfoLoader::LoadCharactersByPlane(const std::string& lunPath, CLunDevInfo* pLun, BYTE plane) {
    if (plane >= pLun->planeStates.size()) return false;
    auto data = ReadDataFile(FileIn(lunPath, PlaneFile("CharactersByPlane", plane, ".dat")), PLANE_STATE_LEN);
    if (!data) return false;
    // Starting from zeros makes a short file give a zero-filled tail, unlike the per-LUN state,
    // which keeps its old tail.
    std::array<BYTE, PLANE_STATE_LEN> record{};
    if (!data->empty()) std::memcpy(record.data(), data->data(), data->size());
    pLun->planeStates[plane] = record;
    return true;
}

bool CDeviceInfoLoader::LoadPageModel(const std::string& lunPath, CLunDevInfo* pLun, BYTE plane) {
    if (plane >= pLun->planePageMaps.size()) return false;
    auto data = ReadDataFile(FileIn(lunPath, PlaneFile("Plane", plane, "_PageModel.dat")), pLun->wPagePerBlk);
    if (!data) return false;
    // The new map is built on a copy of the old one: pages past the end of a short file keep their
    // old value, and pages added by the resize start at 0.
    std::vector<BYTE> map = pLun->planePageMaps[plane];
    map.resize(pLun->wPagePerBlk, 0);
    FillFrom(map, *data);
    pLun->planePageMaps[plane] = std::move(map);
    return true;
}

// Works like LoadPageModel with one 32-bit value per KB of the page, except that a missing file is
// accepted.
bool CDeviceInfoLoader::LoadDmaEccMode(const std::string& lunPath, CLunDevInfo* pLun, BYTE plane) {
    if (plane >= pLun->planeKbLists.size()) return false;
    const std::size_t count = pLun->wKbPerPage;
    auto data = ReadDataFile(FileIn(lunPath, PlaneFile("Plane", plane, "_DmaEccMode.dat")), count * sizeof(std::int32_t));
    if (!data) return true;
    std::vector<std::int32_t> values = pLun->planeKbLists[plane];
    values.resize(count, 0);
    FillFrom(values, *data);
    pLun->planeKbLists[plane] = std::move(values);
    return true;
}

bool CDeviceInfoLoader::LoadBadCol(const std::string& lunPath, CLunDevInfo* pLun, BYTE plane) {
    if (plane >= pLun->planeBadColumns.size()) return false;
    auto data = ReadDataFile(FileIn(lunPath, PlaneFile("Plane", plane, "_BadCol.dat")));
    if (!data) return true;
    // The file's own length sets the number of columns. The list is replaced as a whole, so an
    // empty file clears it while a missing one keeps it.
    std::vector<WORD> columns(data->size() / sizeof(WORD));
    FillFrom(columns, *data);
    pLun->planeBadColumns[plane] = std::move(columns);
    return true;
}
