#include "production/TransChipStep.h"

#include <cstring>
#include <map>
#include <mutex>

#include "drivemodel/DiskParam.h"
#include "platform/dynlib.h"
#include "scan/RdtRecord.h"

namespace {

// Resolved exports by host path: a plug-in, once loaded, stays for the
// process's life.
transchip::PFN_MpTransChipFunc ResolvePlugin(const std::string& hostPath) {
    static std::mutex lock;
    static std::map<std::string, transchip::PFN_MpTransChipFunc> loaded;
    const std::lock_guard<std::mutex> guard(lock);
    if (const auto it = loaded.find(hostPath); it != loaded.end()) return it->second;
    HMODULE lib = plat::LoadLibrary(hostPath);
    if (lib == nullptr) return nullptr;
    auto* fn = reinterpret_cast<transchip::PFN_MpTransChipFunc>(plat::GetProcAddress(lib, transchip::EXPORT_NAME));
    if (fn == nullptr) {
        plat::FreeLibrary(lib);
        return nullptr;
    }
    loaded.emplace(hostPath, fn);
    return fn;
}

}  // namespace

bool RunTransChipMp(int diskNumber, BYTE port) {
    const transchip::PFN_MpTransChipFunc fn = ResolvePlugin(plat::LibraryHostPath(transchip::PLUGIN_PATH));
    if (fn == nullptr) return false;
    return fn(diskNumber, port, plat::LibraryHostPath(transchip::BRIDGE_LIB_PATH)) != 0;
}

std::string RdtVersionText(const scan::RdtRecordEntry& e) {
    scan::RdtRecordView v;
    if (!scan::ParseRdtRecord(e, v) || !v.rdt1 || v.Summary() == nullptr) return std::string();
    if (v.summaryLen <= transchip::VERSION_TEXT_AT) return std::string();
    const char* text = reinterpret_cast<const char*>(v.Summary() + transchip::VERSION_TEXT_AT);
    return std::string(text, strnlen(text, v.summaryLen - transchip::VERSION_TEXT_AT));
}

bool IsHtRdtVer(const _STR_DISK_PARAM* disk, const scan::RdtRecordTable& advanceRdt) {
    if (disk == nullptr) return true;
    for (BYTE ch = 0; ch < 4; ++ch) {
        if (disk->tChannelModel.abyChannel[ch] == 0xFF) continue;
        for (BYTE ce = 0; ce < 4; ++ce) {
            if (disk->tCeModel.abyCe[ch][ce] == 0xFF) continue;
            const scan::RdtRecordEntry* e = scan::RdtTableEntry(advanceRdt, ch, ce);
            if (e != nullptr && RdtVersionText(*e).find("HT_RDT") != std::string::npos) return false;
        }
    }
    return true;
}
