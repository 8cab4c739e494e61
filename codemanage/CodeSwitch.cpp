// Switching the drive between its codes: recognising the running code by the
// name its identify block shows, jumping to code already in RAM, and
// downloading a code, checking its read-back and jumping to it. Every switch
// tries three times; a switch that still fails leaves the last identify block
// in the check folder.
#include <cstring>
#include <string_view>

#include "codemanage/CodeManage.h"
#include "codemanage/CodePath.h"
#include "common/FileOp/FileOp.h"
#include "deviceio/TarqJumpBlock.h"
#include "platform/clock.h"

namespace {

constexpr int kTries = 3;
constexpr DWORD kIdentifyLen = 256;
constexpr DWORD kSearchLen = 255;  // bytes 0 to 254
constexpr DWORD kNormalWaitMs = 4000;
constexpr DWORD kNormalExWaitMs = 1000;

}  // namespace

// The name occurs in the block as raw bytes (zero bytes do not end the
// search). An occurrence that is only the tail of "G3 SCAN" does not count
// for a shorter name: the table-writing code is not the scan code.
bool IdentifyShowsCode(const BYTE* block, DWORD len, std::string_view name) {
    if (name.empty() || name.size() > len) return false;
    const std::string_view g3 = TarqJump::kNameWriteTab;
    const std::string_view text(reinterpret_cast<const char*>(block), len);
    for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
        std::size_t end = at + name.size();
        bool tailOfG3 = name.size() < g3.size() && end >= g3.size() && text.substr(end - g3.size(), g3.size()) == g3;
        if (!tailOfG3) return true;
    }
    return false;
}

e_Bool CCodeManage::IsFWProType(const std::string& name) {
    WriteLog(0, "CCodeManage:!IsFWProType:judge is" + name + "code start.");
    if (m_pBasicCmd == nullptr) {
        WriteLog(1, "CCodeManage:!IsFWProType:no command object, Init did not run!\r\n");
        return false;
    }
    if (m_pBasicCmd->IsRealDevice() != 1) {
        WriteLog(0, "CCodeManage:!IsFWProType:is virtual device!\r\n");
        return true;
    }
    BYTE buf[kIdentifyLen] = {};
    if (!m_pBasicCmd->IdentifyDevice(buf, kIdentifyLen)) {
        WriteLog(1, "CCodeManage:!IsFWProType:Read fw version fail!\r\n");
        return false;
    }
    if (IdentifyShowsCode(buf, kSearchLen, name)) {
        m_lastResp.clear();
        WriteLog(0, "CCodeManage:!IsFWProType:Is judged code!\r\n");
        return true;
    }
    m_lastResp.assign(buf, buf + kIdentifyLen);
    WriteLog(0, "CCodeManage:!IsFWProType:not judged code!\r\n");
    return false;
}

e_Bool CCodeManage::JumpSwitch(const std::string& expect, DWORD mode, DWORD waitMs, const char* dumpStep,
                               bool checkFirst) {
    if (m_pBasicCmd == nullptr) return false;
    if (checkFirst && IsFWProType(expect)) return true;
    for (int i = 0; i < kTries; ++i) {
        BYTE ram0[TarqJump::kRamSector] = {};
        auto header = TarqJump::RamHeader(0, TarqJump::kRamSector);
        if (!m_pBasicCmd->ReadBuffer(header.data(), ram0, TarqJump::kRamSector)) continue;
        auto block = TarqJump::Build(TarqJump::EntryOf(ram0), mode);
        // Its result is not looked at: a drive that jumped may not answer, and
        // the check below tells.
        m_pBasicCmd->WriteBufferEx(header.data(), block.data(), TarqJump::kBlockSize);
        if (waitMs != 0) plat::Sleep(waitMs);
        if (IsFWProType(expect)) return true;
    }
    if (dumpStep != nullptr && !m_lastResp.empty())
        SaveSwitchFailData(dumpStep, m_lastResp.data(), static_cast<DWORD>(m_lastResp.size()));
    return false;
}

e_Bool CCodeManage::SwitchToBoot() {
    return JumpSwitch(std::string(TarqJump::kNameBoot), TarqJump::kModeRun, 0, "SwitchToBoot", true);
}

e_Bool CCodeManage::SwitchToCode() {
    return JumpSwitch(std::string(TarqJump::kNameCode), TarqJump::kModeNormal, kNormalWaitMs, "SwitchToCode", false);
}

e_Bool CCodeManage::SwitchToCodeEx() {
    return JumpSwitch(std::string(TarqJump::kNameCode), TarqJump::kModeNormalEx, kNormalExWaitMs, nullptr, false);
}

e_Bool CCodeManage::DownloadToRam(DWORD address, BYTE* data, DWORD length) {
    if (m_pBasicCmd == nullptr) return false;
    if (m_pBasicCmd->IsRealDevice() != 1) return true;
    if (data == nullptr || length == 0) return false;
    auto header = TarqJump::RamHeader(address, length);
    if (!m_pBasicCmd->WriteBuffer(header.data(), data, length)) return false;
    std::vector<BYTE> back(length, 0);
    if (!m_pBasicCmd->ReadBuffer(header.data(), back.data(), length)) return false;
    if (std::memcmp(back.data(), data, length) != 0) {
        std::size_t at = 0;
        while (back[at] == data[at]) ++at;
        WriteLog(1, "CCodeManage:!DownloadToRam:read-back differs at byte " + std::to_string(at) + "\r\n");
        return false;
    }
    return true;
}

e_Bool CCodeManage::JumpToRam(BYTE* image, DWORD length) {
    if (m_pBasicCmd == nullptr || image == nullptr || length < 4) return false;
    auto header = TarqJump::RamHeader(0, TarqJump::kRamSector);
    auto block = TarqJump::Build(TarqJump::EntryOf(image), TarqJump::kModeRun);
    return m_pBasicCmd->WriteBufferEx(header.data(), block.data(), TarqJump::kBlockSize) != 0;
}

e_Bool CCodeManage::DownloadAndRun(CODE_TYPE slotType, DWORD address, const std::string& expect) {
    const CodeSlot& code = *ReadySlotOf(slotType);
    return DownloadToRam(address, code.pData, code.dwLen) && JumpToRam(code.pData, code.dwLen) && IsFWProType(expect);
}

e_Bool CCodeManage::SwitchToWriteBootAlgTableScan() {
    if (IsFWProType(std::string(TarqJump::kNameWriteTab))) return true;
    if (!m_writeTabChecked) {
        // Never run an image on a drive that failed its check.
        WriteLog(1, "CCodeManage:!SwitchToWriteBootAlgTableScan:write table scan failed its code check, not sent!\r\n");
        return false;
    }
    for (int i = 0; i < kTries; ++i)
        if (DownloadAndRun(E_WRITE_TAB_CODE, TarqJump::kWriteTabLoadAddr, std::string(TarqJump::kNameWriteTab)))
            return true;
    if (!m_lastResp.empty())
        SaveSwitchFailData("SwitchToWriteBootAlgTableScan", m_lastResp.data(), static_cast<DWORD>(m_lastResp.size()));
    return false;
}

e_Bool CCodeManage::SwitchToScan() {
    if (!m_scanChecked) {
        WriteLog(1, "CCodeManage:!SwitchToScan:scan code failed its code check, not sent!\r\n");
        return false;
    }
    for (int i = 0; i < kTries; ++i) {
        // The scan code always goes by way of the table-writing code.
        if (!IsFWProType(std::string(TarqJump::kNameWriteTab)) && !SwitchToWriteBootAlgTableScan()) continue;
        if (DownloadAndRun(E_SCAN_CODE, TarqJump::kScanLoadAddr, "SCAN")) return true;
    }
    if (!m_lastResp.empty()) SaveSwitchFailData("SwitchToScan", m_lastResp.data(), static_cast<DWORD>(m_lastResp.size()));
    return false;
}

e_Bool CCodeManage::SwitchCode(CODE_TYPE type) {
    WriteLog(0, "CCodeManage:!SwitchCode:first switch code.\r\n");
    bool ok = false;
    switch (type) {
        case E_BOOT_CODE: ok = SwitchToBoot(); break;
        case E_SCAN_CODE: ok = SwitchToScan(); break;
        case E_WRITE_TAB_CODE: ok = SwitchToWriteBootAlgTableScan(); break;
        case E_NORMAL_CODE: ok = SwitchToCode(); break;
        case E_NORMAL_CODE_EX: ok = SwitchToCodeEx(); break;
        default: WriteLog(1, "CCodeManage:!SwitchCode:no switch for code type " + std::to_string(type) + "\r\n"); break;
    }
    if (ok) return true;
    RecordError(16);
    return false;
}

void CCodeManage::SaveSwitchFailData(const std::string& step, const BYTE* data, DWORD length) {
    if (data == nullptr) return;
    const std::string path = m_checkDir + codemanage::LocalStamp(true) + step;
    PublicW32::SaveBuffToFile(path.c_str(), data, length, false);
}
