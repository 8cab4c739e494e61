// Table environments: what the table-writing firmware needs from the host.
// The table writers and the advance-data manager see only ITableEnvir: build
// the command block of one table request (the 437-byte block of
// deviceio/TarqTableBlock.h), which also sends the 6072-byte table
// environment when it changed since it was last sent.
//
// CEnvirSetTarq is the main controller's environment: the flash descriptor
// completed with the drive's topology and the controller's settings, the MCU
// matrix file and the table-ECC settings, sent with WriteEx behind the header
// {0x01, 0x0C, 0x01, 0x00}; every send attempt is appended to
// "\TabEnvir\TabEnvir.bin" below the environment's log folder. Its owned
// CAdvanceTableEnvir builds the advance-table blocks.
//
// A request type that no block form serves, an ECC mode that the MCU
// configuration lacks and a zero cluster unit where one is divided by build
// nothing: the operation gives 0 and leaves the output as it was.
//
// One production thread per environment; no lock. Every pointer handed to
// Init is borrowed and must outlive the environment's use.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "boot/TabTypes.h"
#include "deviceio/TarqTableBlock.h"
#include "scan/BaseEnvir.h"

class CFDL;
namespace McuConf {
struct _STR_ECC_MODE;
}

namespace scan {

class ITableEnvir {
  public:
    virtual ~ITableEnvir() = default;
    virtual int Init(CBasicCMD* cmd, _STR_DEVICE_INFO* first, _STR_DEVICE_INFO* second, CBaseFlashConf* flashConf,
                     const _STR_EXTEND_FLASH_INFO* ext) = 0;
    // out: TarqTableBlock::kSize bytes (the simulated environments: a 120-byte record).
    virtual int BuildTabCmdParam(_STR_TAB_REQ* req, BYTE* out) = 0;
    virtual int IsEnvirReady() = 0;
    virtual void ClearEnvirCache() = 0;
};

// The request kinds by their type field.
enum class TabReqForm { None, Page, BlockOp, Advance };
TabReqForm TabReqFormOf(DWORD type);

// Serves the advance-table requests (types 140-166) of its owner.
class CAdvanceTableEnvir : public ITableEnvir, public CBaseEnvir {
  public:
    CAdvanceTableEnvir();

    // Stores the second record and the flash configuration; 1.
    int Init(CBasicCMD* cmd, _STR_DEVICE_INFO* first, _STR_DEVICE_INFO* second, CBaseFlashConf* flashConf,
             const _STR_EXTEND_FLASH_INFO* ext) override;
    // Types 140-166: the advance-table block; 0 for other types.
    int BuildTabCmdParam(_STR_TAB_REQ* req, BYTE* out) override;
    int IsEnvirReady() override { return 1; }
    void ClearEnvirCache() override {}
};

class CEnvirSetTarq : public ITableEnvir, public CBaseEnvir {
  public:
    // fdl: holder of the port's flash-part descriptor, read at every use.
    // skipSend 1: the table environment is never sent.
    CEnvirSetTarq(CFDL** fdl, const std::string& name, int skipSend);
    ~CEnvirSetTarq() override;

    // Fills the descriptor and the table environment for the drive and sends
    // it. 0 when the topology does not fit the descriptor's maps (a channel
    // of 4 or more, more than 4 CEs or 16 dies on a channel), the MCU lacks an
    // ECC mode the settings name, the descriptor refuses the record or the
    // send fails.
    int Init(CBasicCMD* cmd, _STR_DEVICE_INFO* first, _STR_DEVICE_INFO* second, CBaseFlashConf* flashConf,
             const _STR_EXTEND_FLASH_INFO* ext) override;
    // BuildTabCmd, then SendTabEnvir: the send's result (0 when no block).
    int BuildTabCmdParam(_STR_TAB_REQ* req, BYTE* out) override;
    int IsEnvirReady() override { return 1; }
    // The next SendTabEnvir sends whatever the environment holds.
    void ClearEnvirCache() override;
    // Descriptor bytes 344-347 to 1 for mode 200, else 2; the descriptor's
    // result. Sends nothing.
    virtual int LoadTabEnvir(int mode);
    // Builds the block of the request's form (437 bytes; 288 for a block
    // operation). 0 and the output untouched when nothing can be built.
    virtual int BuildTabCmd(_STR_TAB_REQ* req, BYTE* out);

    // record: the 852-byte descriptor table over environment bytes 0-851;
    // words: 12 bytes over bytes 6060-6071.
    void SetTabEnvirInput(const BYTE* record, const BYTE* words);
    // Sends the table environment unless skipped or unchanged since the last
    // successful send; 1 when the drive has it.
    int SendTabEnvir();

    const std::array<BYTE, TarqTableBlock::Envir::kSize>& TabEnvir() const { return m_abyTabEnvir; }
    const _STR_TAB_REQ* LastRequest() const { return m_pLastReq; }

  private:
    int BuildBlockOp(const BYTE* head, BYTE* out);
    int BuildPage(const BYTE* head, BYTE* out);
    // Updates the descriptor's table-cluster ECC fields (types 11-25).
    int SetTabClusterEcc();
    void CopyFdlTable();
    void RestoreWrittenOnly(BYTE* record) const;
    CFDL* Fdl() const { return m_ppFdl != nullptr ? *m_ppFdl : nullptr; }

    CFDL** m_ppFdl;
    std::array<BYTE, TarqTableBlock::Envir::kSize> m_abyTabEnvir{};
    std::array<BYTE, TarqTableBlock::Envir::kSize> m_abyTabEnvirSent{};
    bool m_bEverSent = false;
    // Set by everything that writes m_abyTabEnvir: while it is clear the
    // environment is the one sent last, and a request need not compare the
    // whole of it again.
    bool m_bTouched = true;
    // The LDPC matrix file of the table ECC mode, read once per Init: every
    // table request sends the environment again, and looking the file up
    // each time cost more than the request itself.
    std::string m_matrixFile;
    std::vector<BYTE> m_matrix;
    // The ECC code m_matrixFile was named for (-1: none since Init): the
    // file's name is made again only when the code changes.
    int m_matrixCode = -1;
    std::unique_ptr<CAdvanceTableEnvir> m_pAdvance;
    int m_nSkipSend;
    const _STR_TAB_REQ* m_pLastReq = nullptr;
    // Record bytes 394 and 395 as Init last set them.
    std::optional<std::array<BYTE, 2>> m_abyWrittenOnly;
    // The table-cluster ECC value and kind the descriptor refused last: every
    // table block asks again with the same values, and one log line says it.
    std::optional<std::pair<BYTE, DWORD>> m_lastRefusedEcc;
};

// Shared by the block builders: the MCU ECC-mode entry for a mode (the first
// whose mode is the mode or above); null, with a debug-log line naming the
// mode and its use, when there is none.
const McuConf::_STR_ECC_MODE* TabEccEntry(DWORD mode, const char* use);

}  // namespace scan
