// The boot-table manager of a main-controller drive that boots from NAND:
// its boot points, the free pages of a boot block, the boot table and boot
// index images, the ECC parity lookup and the dump of the boot tables with
// the embedded errors. Drives whose flash is declared as a changed ID of
// another flash get their boot points in that flash's geometry and the
// rows inside the index and table in it too.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "boot/BootTableManager/BootTableManagerBasic.h"

class CBootTableManagerTarq : public CBootTableManagerBasic {
public:
    CBootTableManagerTarq();
    ~CBootTableManagerTarq() override;

    WORD GetFirstErrorCode() const override;
    std::string GetPartNameOfFirstErr() const override;
    WORD GetLastErrorCode() const override;
    int GetBootPoint(std::vector<_STR_BOOT_POINT>& points) override;
    void LoadFlashCfg(std::vector<_STR_BOOT_POINT>& points) override;
    int CalcBadColCap(const std::vector<_STR_BOOT_POINT>& points, std::vector<TAB_PAGE_ADDR>& pages) override;
    int BuildBootTab(const CodePageMaps& codePages, BYTE*& buf, DWORD& len) override;
    int WriteBootTab(const std::vector<TAB_PAGE_ADDR>& tabPages, DWORD tabLen, BYTE*& buf, DWORD& len) override;
    void DupTabCopy(std::vector<_STR_TAB_ADDR_INFO>& indexReqs) override;
    WORD GetEccByLen(BYTE eccMode) override;
    // Dumps each boot table unchanged (when a dump folder is set), then
    // plants the CE's embedded errors of its boot number in it.
    void SaveOrigBootTab() override;
    // The padded code items, and the boot table and index pages.
    std::optional<std::size_t> BytesBehind(const BYTE* p) const override;

    // The geometry of the flash the drive's flash is a changed ID of (its
    // REAL_PAGE_OF_BLOCK and plane count); 0 pages: no changed ID.
    void SetChangeIdGeometry(DWORD realPages, DWORD planes);
    // Folder the unchanged boot tables are dumped to; empty: no dump.
    void SetDumpDir(std::string dir) { m_dumpDir = std::move(dir); }

    // Rows re-expressed in the changed-ID geometry (copies unchanged without
    // one). False when the geometry cannot convert.
    bool ConvertTabAddr(const std::vector<TAB_PAGE_ADDR>& in, std::vector<TAB_PAGE_ADDR>& out) const;

protected:
    void RecordBootError(short index) override;
    // Another part's error (a command object's, an environment's) kept as
    // the manager's, so that the writer copies the reason that came first.
    void RecordError(const std::string& key, short code);

private:
    BYTE* NewPageBuf();

    struct PageBuf {
        std::unique_ptr<BYTE[]> bytes;
        std::size_t len;
    };
    std::vector<PageBuf> m_tabBufs;
    std::unique_ptr<CErrorCode> m_pErrorCode;
    DWORD m_changeIdPages = 0;
    DWORD m_changeIdPlanes = 0;
    std::string m_dumpDir;
};
