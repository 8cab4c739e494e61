// The write/read boot test: puts the table maps a boot writer built on the
// drive and checks them, leaving a record of every boot point that passed or
// failed. Before a boot point is written (and again before it is checked) its
// boot table's checksums are filled and the 40-byte boot-information record
// is copied into its code.
//
// NAND: the whole drive is erased, then every map is written through the
// table writer, boot point by boot point (a boot point ends where the
// pieces change block); the check reads every piece back. SPI: the sectors
// the pieces cover are erased, each piece written with the vendor SPI
// commands, read back and compared.
//
// Files, all under the name (a path prefix, the port's log folder and a file
// stem; its folder is created): "WriteSuccessBootInfo_cc_ee.csv" and
// "WriteFailBootInfo_cc_ee.csv" (a code-page-936 header line, then one line
// per boot point), "\successBp.txt" (one section per passed boot point), the
// text dumps of every piece written ("WDir") and read ("RDir"), one line per
// byte, and, at a mismatch, "btDir\src.bin" (the data) and "btDir\dst.bin"
// (what was read) in the name's folder, replaced each time.
//
// One object per test on the port's thread; the pointers are borrowed.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "boot/TabTypes.h"
#include "platform/wintypes.h"

class CBasicCMD;
class CBaseFlashConf;
class CBasicWrTab;
class CFDL;
struct _STR_DEVICE_INFO;
struct _STR_EXTEND_FLASH_INFO;
namespace scan {
class CEnvirSetTarq;
}

// The boot-information record the boot code reads, 40 bytes little-endian.
namespace BootInfo {
constexpr std::size_t SIZE = 40;
constexpr std::size_t INDEX_ROW = 4;        // u32, the boot index's row
constexpr std::size_t POINT = 8;            // u16, the boot point's position
constexpr std::size_t CHANNEL = 10;
constexpr std::size_t CE = 11;
constexpr std::size_t COUNT = 12;           // u8, segment-0 items (or kind-3 pieces + 1)
constexpr std::size_t TAB_ECC = 13;         // u8
constexpr std::size_t CODE_ECC = 14;        // u8
constexpr std::size_t BOOT_MODE_3 = 15;     // u8
constexpr std::size_t INFO_RAM_ADDR = 16;   // u32, the boot index's second word
constexpr std::size_t RAM_ADDRS = 20;       // u32 [4]
constexpr std::size_t FAST_BOOT = 36;       // u32
constexpr std::size_t IN_CODE = 164;        // where the record goes in the main code
}  // namespace BootInfo

// The SPI command records (512 bytes, zero but for these fields).
namespace SpiCmd {
constexpr std::size_t RECORD = 512;
constexpr WORD ERASE = 0x0254;
constexpr WORD WRITE = 0x0054;
constexpr WORD READ = 0x0154;
constexpr DWORD ERASE_WORD = 0x81000;
constexpr DWORD SECTOR = 4096;
constexpr DWORD CHECK_SPAN = 0x100000;  // the part EraseSpi clears
}  // namespace SpiCmd

class CWRBoot {
  public:
    CWRBoot();
    virtual ~CWRBoot();
    CWRBoot(const CWRBoot&) = delete;
    CWRBoot& operator=(const CWRBoot&) = delete;

    // Builds the table environment on fdl (the port's descriptor holder) and
    // the table writer; false when the environment's Init fails.
    bool Init(const std::string& name, CBaseFlashConf* pBasicFlash, const _STR_EXTEND_FLASH_INFO* pExtFlash,
              _STR_DEVICE_INFO* pDevInfo, CFDL** fdl, CBasicCMD* pCmd);
    // What the SPI operations need, without Init.
    void SetSpiTarget(const std::string& name, CBasicCMD* pCmd, CBaseFlashConf* pBasicFlash,
                      const _STR_EXTEND_FLASH_INFO* pExtFlash);

    // False when the erase of a block the boot goes to fails or a boot point
    // lacks a kind, or (after every map was walked and every report line
    // written) when any boot point failed.
    bool WriteBoot(const std::vector<TAB_MAP>& maps);
    bool ReadBootCheck(const std::vector<TAB_MAP>& maps);
    // False at the first failing command or comparison, or a piece the
    // write command cannot carry.
    bool SpiWriteRead(const std::vector<TAB_MAP>& maps);
    bool EraseSpi();

    // Fills the record from the pieces of one boot point (the first pieces
    // of each kind from `from` on), patches the boot table's sums and copies
    // the record into the code. False when a kind is missing or a buffer is
    // too short for what goes into it.
    bool PrepareBootInfo(const std::vector<const _STR_TAB_ADDR_INFO*>& pieces, std::size_t from);
    const std::array<BYTE, BootInfo::SIZE>& Record() const { return m_record; }
    const std::string& Name() const { return m_name; }

  private:
    struct Flags {
        bool indexSeen = false, indexFailed = false;
        bool tableSeen = false, tableFailed = false;
        bool seg0 = true, other = true;
        bool Good() const { return indexSeen && !indexFailed && tableSeen && !tableFailed && seg0 && other; }
    };
    enum class Pass { Write, Read };

    // Erases every block of every enabled die; a block that refuses its erase
    // fails the test only when a boot piece goes to it.
    bool EraseAllLunBlk(const std::vector<TAB_MAP>& maps);
    bool WalkMaps(const std::vector<TAB_MAP>& maps, Pass pass);
    void HandlePiece(const _STR_TAB_ADDR_INFO& piece, Pass pass, Flags& flags);
    // Ends one boot point: its report line (and successBp for a passed check).
    bool EndBootPoint(const Flags& flags, Pass pass, BYTE mapCh, BYTE mapCe);
    void AppendReportLine(bool success, BYTE mapCh, BYTE mapCe);
    void WriteSuccessBp();
    void AppendTextDump(const char* leaf, const _STR_TAB_ADDR_INFO& piece, const BYTE* data);
    void DumpMismatch(const BYTE* src, const BYTE* dst, DWORD len);
    bool SpiCommand(WORD op, DWORD offset, DWORD len, BYTE* data);
    std::string NameFolder() const;

    std::unique_ptr<CBasicWrTab> m_pWrTab;
    std::unique_ptr<scan::CEnvirSetTarq> m_pEnvir;
    CBasicCMD* m_pCmd = nullptr;
    CBaseFlashConf* m_pBasicFlash = nullptr;
    const _STR_EXTEND_FLASH_INFO* m_pExtFlash = nullptr;
    _STR_DEVICE_INFO* m_pDevInfo = nullptr;
    std::array<BYTE, BootInfo::SIZE> m_record{};
    std::string m_name;
};
