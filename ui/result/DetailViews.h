// The result pages and detail views of the operator program as the frame and
// the Main page use them: the two RDT result pages with the drive lists they
// are given and their per-port in-production flags, the per-port result
// window keeping what the page hands it, and the drive snapshot that owns its
// detail window. Their own contents (tables, RDT reading) come later.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drivemodel/DiskParam.h"
#include "threadmanage/IThreadManage.h"
#include "ui/core/Dialog.h"
#include "ui/result/DiskDetailDlg.h"
#include "ui/result/MPDetailInfoDlg.h"

constexpr std::size_t RESULT_PORT_FLAGS = 32;

// Template ids of the result pages by port count.
UINT RdtDetailTemplateId(int portCount);  // 165 for 8, else 179
UINT RdtResultTemplateId(int portCount);  // 169, 192, 191
// An empty page of the size of the frame's page area.
ui::DialogTemplate EmptyPageTemplate(UINT id, const char* caption);

// Per-port in-production flags of a page: set by every status notice of a
// port's run, cleared when it ends.
class CInProductionFlags {
public:
    void Set(BYTE port, bool on) {
        if (port < m_flags.size()) m_flags[port] = on ? 1 : 0;
    }
    bool Get(BYTE port) const { return port < m_flags.size() && m_flags[port] != 0; }
    bool Any() const {
        for (BYTE f : m_flags) {
            if (f) return true;
        }
        return false;
    }

private:
    std::array<BYTE, RESULT_PORT_FLAGS> m_flags{};
};

// "RDT Detail Result".
class CRDTResultDlg : public ui::CDialog {
public:
    static constexpr const char* kInProductionText = "the disk in production! can't get rdt info!";

    explicit CRDTResultDlg(int portCount = 8);
    void UpdateDiskList(IThreadManage* threadManage, std::vector<_STR_DISK_PARAM> disks);
    // Reading the selected port's RDT information: refused (message box,
    // false) while the port is in production.
    bool ReadSelectedRdtInfo(BYTE port);

    CInProductionFlags m_inProduction;
    IThreadManage* m_pThreadManage = nullptr;
    std::vector<_STR_DISK_PARAM> m_disks;
    int m_nListUpdates = 0;
};

// "RDT Result".
class C8PRDTResultDlg : public ui::CDialog {
public:
    explicit C8PRDTResultDlg(int portCount);
    void UpdateDiskList(IThreadManage* threadManage, std::vector<_STR_DISK_PARAM> disks);

    int m_nPortCount;
    IThreadManage* m_pThreadManage = nullptr;
    std::vector<_STR_DISK_PARAM> m_disks;
    int m_nListUpdates = 0;
};
