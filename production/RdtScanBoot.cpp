/*
 * Builds the boot tables for two kinds of start, the fly code and the RDT scan, on top of one
 * shared writer. Init must succeed first, as it stores the flash and device records and looks up
 * the code that each table manager is wired with. MakeTableMap then prepares the scan environment,
 * creates one manager per present channel/CE and collects one table map from each. The managers
 * stay in the writer's list, and a failure in one of them is copied to the writer's own error
 * holder. For the RDT scan a last step builds a single UDP image and works it into the fly code
 * and the boot tables.
 */
#include "production/RdtScanBoot.h"

#include <cstring>
#include <set>
#include <utility>

#include "boot/BootCheck.h"
#include "boot/ChangeIdGeometry.h"
#include "boot/TarqAABoot.h"
#include "codemanage/CodeManage.h"
#include "common/Checksum.h"
#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "common/LeBytes.h"
#include "common/SettingConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "production/BadBlkInherit.h"
#include "production/RdtScanBootManage.h"
#include "scan/NorScanEnvir.h"
#include "scan/PreScanEnvir.h"

namespace {

// Byte offsets inside a boot table: the two code XOR words, one per core, and the 16-bit DMA
// length the code is summed by.
constexpr std::size_t kTabCodeXorG3 = 28;
constexpr std::size_t kTabCodeXorG0 = 32;
constexpr std::size_t kTabDmaLen = 78;
constexpr DWORD kRdtDmaLen = 512;
constexpr BYTE kMpKindSimulated = 6;

// Rounding 1000 up to units of 512 gives 1024. A unit of 0 returns the value unchanged instead of
// dividing by zero.
DWORD RoundUp(DWORD v, DWORD unit) { return unit == 0 ? v : (v + unit - 1) / unit * unit; }

}  // namespace

// The image replaces the start of the UDP segment, and every first-piece boot table then takes the
// new segment into its code XOR word and its own check byte. The word is changed by XOR, so
// running this twice with the same image would cancel the first change.
bool PatchUdpIntoTables(CCodeManage& codes, const std::vector<TAB_MAP>& maps, const BYTE* image, std::size_t imageLen) {
    // Every table is checked before the first is changed, so that a refusal
    // leaves the maps and the code as they were.
    // The requests stay as they are; the tables they point to change.
    std::vector<const _STR_TAB_ADDR_INFO*> tables;
    for (const TAB_MAP& map : maps)
        for (const _STR_TAB_ADDR_INFO& r : map)
            if (r.dwTabKind == TAB_KIND_BOOT_TAB && r.wPieceNo == 0) tables.push_back(&r);
    // Without a boot table there is nothing to keep in step, so the code is left unpatched and
    // this counts as success.
    if (tables.empty()) return true;
    CODE_DATA_INFO seg;
    if (!codes.GetCodeDataInfo(E_RDT_FLY_UDP, seg)) return false;
    if (image == nullptr || seg.dwLen < imageLen) {
        boot::LogRefusal("PatchUdpIntoTables", "the RDT fly code's UDP segment (" + std::to_string(seg.dwLen) +
                                                   " bytes) cannot hold the " + std::to_string(imageLen) +
                                                   "-byte image");
        return false;
    }
    for (const _STR_TAB_ADDR_INFO* r : tables) {
        // The length test makes sure that both bytes of the DMA length, 78 and 79, lie inside the
        // table before they are read. A null or shorter table gives 0 and is refused below.
        const DWORD dma = r->pData != nullptr && r->dwLen > kTabDmaLen + 1 ? LeLoad16(r->pData, kTabDmaLen) : 0;
        const DWORD rounded = RoundUp(r->dwLen, r->wDmaLen);
        if (dma == 0 || r->wDmaLen == 0 || r->pData == nullptr || rounded < kTabCodeXorG0 + 4) {
            boot::LogRefusal("PatchUdpIntoTables", "a boot table at row " + std::to_string(r->dwRow) +
                                                       " has no DMA length to sum by");
            return false;
        }
    }
    // The copy comes before the sums, which must cover the new image together with whatever the
    // segment holds after it.
    std::memcpy(seg.pData, image, imageLen);
    for (const _STR_TAB_ADDR_INFO* r : tables) {
        // Two DMA lengths are in play: the one stored in the table sets how far the code segment
        // is padded, while the request's wDmaLen sets how far the table itself is summed.
        const DWORD dma = LeLoad16(r->pData, kTabDmaLen);
        // The segment summed over whole DMA units, its bytes past the end zero.
        std::vector<BYTE> padded(RoundUp(seg.dwLen, dma), 0);
        std::memcpy(padded.data(), seg.pData, seg.dwLen);
        const DWORD x = PublicW32::CalcXorDword(padded.data(), padded.size());
        const std::size_t at = seg.dwCore == ZelTableManager::CORE_G3 ? kTabCodeXorG3 : kTabCodeXorG0;
        LeStore32(r->pData, at, LeLoad32(r->pData, at) ^ x);
        // Byte 0 is the XOR of all bytes after it and must be renewed last, since the word just
        // changed is among them. The sum runs over the rounded length: a table of 1000 bytes with
        // units of 512 is summed over bytes 1 to 1023, so its buffer must reach that far.
        const DWORD rounded = RoundUp(r->dwLen, r->wDmaLen);
        r->pData[0] = PublicW32::CalcXorByte(r->pData + 1, rounded - 1);
    }
    return true;
}

// ---- shared by both writers ------------------------------------------------------------

CRdtBootWriter::CRdtBootWriter(const std::string& cfgPath, CCodeManage* codes)
    : CBootBasic(cfgPath), m_pCodeManage(codes), m_pBootErr(std::make_unique<CErrorCode>()) {
    m_noEmbedErr.fill(0xFF);
    m_pErrManage = m_pBootErr.get();
}

// Member order alone would not say this clearly, so the list is emptied by hand while the objects
// the managers were wired to still exist.
CRdtBootWriter::~CRdtBootWriter() {
    // The managers hold the environment and the error holder: they go first.
    m_tabManagers.clear();
}

std::unique_ptr<CBootTableManagerBasic> CRdtBootWriter::CreateTabManager() {
    return std::make_unique<CRDTScanBootManage>();
}

// The pointers are stored, not owned, so the caller's objects must outlive the writer's use of
// them. A negative code type stands for "no such code" and is refused here with the caller's error
// index.
int CRdtBootWriter::InitWith(CAddrManagerBasic* addr, CBaseFlashConf* flash, _STR_DEVICE_INFO* slc, int codeType,
                             short recordOnFail) {
    m_pSlcInfo = slc;
    m_pSlcDevInfo = slc;
    m_pAddrManage = addr;
    m_pBasicFlashInfo = flash;
    m_pErrManage = m_pBootErr.get();
    if (codeType < 0 || m_pCodeManage == nullptr ||
        !m_pCodeManage->GetCodeDataInfo(static_cast<CODE_TYPE>(codeType), m_codeMap)) {
        m_pBootErr->SetErrorCode("Boot", recordOnFail);
        return 0;
    }
    ReadFlashOpCfg();
    ReadBootCfg();
    ReadBootPointCfg("");
    return 1;
}

// Besides the normal-scan environment this fills m_ext, which CRDTScanBoot::MakeTableMap also
// hands to the simulated one; it therefore has to run before that.
bool CRdtBootWriter::PrepareEnvir(CBasicCMD* cmd, const std::string& port) {
    CSettingConf* s = CSettingConf::GetInstance();
    m_ext = std::make_unique<_STR_EXTEND_FLASH_INFO>();
    if (m_pBasicFlashInfo == nullptr || m_pSlcInfo == nullptr ||
        !CExtendFlashConf::GetInstance()->CopyFlashInfo(s->GetFlashSelect(), m_ext.get(),
                                                        m_pBasicFlashInfo->GetFlashId().c_str())) {
        boot::LogRefusal("PrepareEnvir", "no extended flash record for the scan environment");
        m_pBootErr->SetErrorCode("Boot", RDT_BOOT_ERR_NO_ENVIR);
        return false;
    }
    m_norEnvir = std::make_unique<scan::CTarqNorScanEnvir>(cmd, port);
    if (m_norEnvir->InitEnvir(m_pBasicFlashInfo, m_ext.get(), nullptr, m_pSlcInfo) == 0) {
        boot::LogRefusal("PrepareEnvir", "the normal-scan environment could not be set up");
        m_pBootErr->SetErrorCode("Boot", RDT_BOOT_ERR_NO_ENVIR);
        return false;
    }
    return true;
}

// Both values start at 0, which NewManager reads as "no changed ID". A flash that is no changed ID
// is thus a success, while one whose real geometry is not configured stops the build.
bool CRdtBootWriter::ReadChangeIdGeometry() {
    m_changeIdPages = m_changeIdPlanes = 0;
    const auto g = GetChangeIdGeometry(m_pBasicFlashInfo->GetFlashId());
    if (!g) return true;
    if (!g->Usable()) {
        boot::LogRefusal("CRdtBootWriter", "flash " + m_pBasicFlashInfo->GetFlashId() + " is a changed ID of " +
                                               g->flashId + ", which has no pages per block or planes configured");
        m_pBootErr->SetErrorCode("Boot", BOOT_ERR_LAYOUT);
        return false;
    }
    m_changeIdPages = g->realPages;
    m_changeIdPlanes = g->planes;
    return true;
}

// The fixed bounds of 8 and 16 are tested before the model arrays are read, so positions reported
// by the drive can be passed in as they are.
bool CRdtBootWriter::CePresent(BYTE ch, BYTE ce) const {
    const _STR_DEVICE_MODEL& model = m_pSlcInfo->model;
    return ch < 8 && model.abyChannelOff[ch] == 0 && ce < 16 && ce < GetCeNum(ch, m_pSlcInfo) &&
           model.atCe[ch].abyCeOff[ce] == 0;
}

// The returned pointer is borrowed: the writer's list owns the manager and keeps it until the
// writer is destroyed. The list may grow meanwhile, because it moves the owning pointers and not
// the managers.
CRDTScanBootManage* CRdtBootWriter::NewManager(BYTE ch, BYTE ce, const std::string& port) {
    std::unique_ptr<CBootTableManagerBasic> made = CreateTabManager();
    // The cast is tested before the manager is wired or stored, so one of another type is dropped
    // here and reported as an error.
    auto* m = dynamic_cast<CRDTScanBootManage*>(made.get());
    if (m == nullptr) {
        m_pBootErr->SetErrorCode("Boot", RDT_BOOT_ERR_NO_MANAGER);
        return nullptr;
    }
    CBootTableManagerBasic::Wiring w;
    w.pAddrManage = m_pAddrManage;
    w.ch = ch;
    w.ce = ce;
    w.lun = 0;
    w.pBasicFlashInfo = m_pBasicFlashInfo;
    w.codeMap = m_codeMap;
    w.pFlashOpInfo = &m_flashOpInfo;
    w.pBootCfgInfo = &m_bootCfgInfo;
    w.pEmbedErrTab = m_noEmbedErr.data();
    w.pSlcDevInfo = m_pSlcInfo;
    w.pErrManage = m_pBootErr.get();
    m->Wire(w);
    m->SetRdtInfoDir(port);
    if (m_changeIdPages != 0) m->SetChangeIdGeometry(m_changeIdPages, m_changeIdPlanes);
    m_tabManagers.push_back(std::move(made));
    return m;
}

void CRdtBootWriter::CopyManagerError(const CRDTScanBootManage& m) {
    m_pBootErr->SetErrorCode(m.GetPartNameOfFirstErr(), static_cast<short>(m.GetFirstErrorCode()));
}

// ---- fly code --------------------------------------------------------------------------

CFlyCodeBoot::CFlyCodeBoot(const std::string& cfgPath, CCodeManage* codes) : CRdtBootWriter(cfgPath, codes) {}

int CFlyCodeBoot::Init(CAddrManagerBasic* addr, CBaseFlashConf* flash, _STR_DEVICE_INFO* slc) {
    // A core type outside 0 to 3 leaves -1, which InitWith turns into the fly-code error.
    int type = -1;
    switch (CSettingConf::GetInstance()->GetCsBtCoreType()) {
        case 0:
        case 1: type = E_MP_SINGLE_CODE; break;
        case 2: type = E_MP_DUAL_CODE; break;
        case 3: type = E_MP_GOCACHE_CODE; break;
        default: break;
    }
    return InitWith(addr, flash, slc, type, RDT_BOOT_ERR_FLY_CODE);
}

// The order matters: the common settings are read first, and the NAND settings are then applied to
// the filled structure.
void CFlyCodeBoot::ReadBootCfg() {
    CBootBasic::ReadBootCfg();
    CTarqAABoot::ApplyNandBootCfg(m_cfgPath, m_bootCfgInfo);
}

int CFlyCodeBoot::MakeTableMap(const std::vector<AnalysisLayerDef::_BOOT_PAINT>& paints, CBasicCMD* cmd,
                               std::vector<TAB_MAP>& out, const std::string& port) {
    if (m_pSlcInfo == nullptr || m_pBasicFlashInfo == nullptr) {
        m_pBootErr->SetErrorCode("Boot", RDT_BOOT_ERR_NO_ENVIR);
        return 0;
    }
    if (!ReadChangeIdGeometry() || !PrepareEnvir(cmd, port)) return 0;
    // A CE reports a boot index per boot point found; its boot is rebuilt once.
    std::set<std::pair<BYTE, BYTE>> done;
    for (const auto& p : paints) {
        // Presence is tested before the insertion, so the set holds only CEs that are really
        // there. That lets the test after the loop use an empty set as proof that no table was
        // made.
        if (!CePresent(p.byChannel, p.byCe) || !done.insert({p.byChannel, p.byCe}).second) continue;
        CRDTScanBootManage* m = NewManager(p.byChannel, p.byCe, port);
        if (m == nullptr) return 0;
        TAB_MAP map;
        // The manager gets the whole list of boot points, not just the entry that led to this CE.
        if (m->MakeFlyCodeBootTable(paints, map) == 0) {
            CopyManagerError(*m);
            return 0;
        }
        out.push_back(std::move(map));
        // The boot points of the first CE that yields any are kept as the original ones; later CEs
        // do not replace them.
        if (m_origBootPoints.empty()) m_origBootPoints = m->BootPoints();
    }
    if (done.empty()) {
        boot::LogRefusal("CFlyCodeBoot::MakeTableMap", "no boot index on a present channel/CE: no boot table made");
        m_pBootErr->SetErrorCode("Boot", BOOT_ERR_NO_TABLE);
        return 0;
    }
    return 1;
}

// ---- RDT scan --------------------------------------------------------------------------

CRDTScanBoot::CRDTScanBoot(const std::string& cfgPath, CCodeManage* codes) : CRdtBootWriter(cfgPath, codes) {}

CRDTScanBoot::~CRDTScanBoot() = default;

int CRDTScanBoot::Init(CAddrManagerBasic* addr, CBaseFlashConf* flash, _STR_DEVICE_INFO* slc) {
    return InitWith(addr, flash, slc, E_RDT_FLY_CODE, RDT_BOOT_ERR_RDT_CODE);
}

void CRDTScanBoot::ReadBootCfg() {
    const PublicW32::IIniFile ini(m_cfgPath);
    const char* s = "BOOT_CFG";
    // The structure is cleared first, so that fields without a key below are 0 and not left over
    // from an earlier read.
    m_bootCfgInfo = {};
    m_bootCfgInfo.byBootPointNo = static_cast<BYTE>(ini.GetInt64(s, "CS_BT_BOOT_POINT_NO", 0));
    m_bootCfgInfo.dwBootBlkNum = static_cast<DWORD>(ini.GetInt64(s, "CS_BT_BOOT_BLK_NUM", 0));
    m_bootCfgInfo.byBootTabNum = static_cast<BYTE>(ini.GetInt64(s, "CS_BT_BOOT_TAB_NUM", 0));
    m_bootCfgInfo.byTabEcc = static_cast<BYTE>(ini.GetInt64(s, "CS_BT_TAB_ECC", 0));
    // There is no key of its own for the code ECC: it follows the table's. The DMA lengths below
    // are likewise fixed at 512 and not read from the file.
    m_bootCfgInfo.byCodeEcc = m_bootCfgInfo.byTabEcc;
    m_bootCfgInfo.byCodeNum = static_cast<BYTE>(ini.GetInt64(s, "CS_BT_CODE_NUM", 0));
    m_bootCfgInfo.dwEccRamAddr = static_cast<DWORD>(ini.GetHexU32(s, "CS_BT_ECC_RAM_ADDR", 0));
    m_bootCfgInfo.byIndexEccThr = static_cast<BYTE>(ini.GetInt64(s, "CS_BT_INDEX_ECC_THR", 0));
    m_bootCfgInfo.byTableEccThr = static_cast<BYTE>(ini.GetInt64(s, "CS_BT_TABLE_ECC_THR", 0));
    m_bootCfgInfo.dwInfoRamAddr = static_cast<DWORD>(ini.GetHexU32(s, "CS_BT_INFO_RAM_ADDR", 0));
    m_bootCfgInfo.wTabDmaLen = kRdtDmaLen;
    m_bootCfgInfo.dwCodeDmaLen = kRdtDmaLen;
    m_bootCfgInfo.dwCoreType = 0;
}

// The image belongs to the first manager, the same one MakeTableMap has built it. Before any
// manager exists the result is null, so callers must test it.
const BYTE* CRDTScanBoot::RdtUdpImage() const {
    if (m_tabManagers.empty()) return nullptr;
    const auto* m = dynamic_cast<const CRDTScanBootManage*>(m_tabManagers.front().get());
    return m != nullptr ? m->RdtUdpImage() : nullptr;
}

// The result tells whether the flash UDP folder is set and exists. Failing to create the subfolder
// or to write the file does not turn it to false.
bool SaveOriginalRdtUdp(const BYTE* image) {
    const std::string folder = CSettingConf::GetInstance()->GetFlashUdpPath();
    if (folder.empty() || !PublicW32::IsDirExist(folder)) return false;
    const std::string file = folder + kOriginalRdtUdpFile;
    if (!PublicW32::CreateMultiDir(PublicW32::GetParentPath(file))) return true;
    PublicW32::SaveBuffToFile(file.c_str(), image, scan::RdtUdp::SIZE, true);
    return true;
}

int CRDTScanBoot::MakeTableMap(CBasicCMD* cmd, std::vector<TAB_MAP>& out, CBadBlkInherit& inherit,
                               const std::string& port) {
    if (m_pSlcInfo == nullptr || m_pBasicFlashInfo == nullptr) {
        m_pBootErr->SetErrorCode("Boot", RDT_BOOT_ERR_NO_ENVIR);
        return 0;
    }
    if (!ReadChangeIdGeometry() || !PrepareEnvir(cmd, port)) return 0;
    const bool simulated = CSettingConf::GetInstance()->GetMpType() == kMpKindSimulated;
    // The simulated environment is created in every run but set up and used only for the simulated
    // production kind; otherwise the tables are made with the normal one.
    m_simEnvir = std::make_unique<scan::CSimScanEnvir>();
    scan::CNorScanEnvir* envir = m_norEnvir.get();
    if (simulated) {
        if (m_simEnvir->InitEnvir(m_pBasicFlashInfo, m_ext.get(), nullptr, m_pSlcInfo) == 0) {
            m_pBootErr->SetErrorCode("Boot", RDT_BOOT_ERR_NO_ENVIR);
            return 0;
        }
        envir = m_simEnvir.get();
    }

    CRDTScanBootManage* first = nullptr;
    const BYTE channels = m_pSlcInfo->model.byChannelNum;
    for (BYTE ch = 0; ch < channels && ch < 8; ++ch) {
        const BYTE ces = GetCeNum(ch, m_pSlcInfo);
        for (BYTE ce = 0; ce < ces && ce < 16; ++ce) {
            if (!CePresent(ch, ce)) continue;
            CRDTScanBootManage* m = NewManager(ch, ce, port);
            if (m == nullptr) return 0;
            // The run's block lists are handed over before the table is made, so that the manager
            // has them while it builds.
            m->SetRunBlocks(m_pRunTabBlks, m_pRunBootBlks);
            TAB_MAP map;
            if (m->MakeRdtBootTable(inherit, cmd, envir, map) == 0) {
                CopyManagerError(*m);
                // The position is kept beside the copied error, so that the failure can be tied to
                // one channel and CE.
                m_failCh = ch;
                m_failCe = ce;
                return 0;
            }
            out.push_back(std::move(map));
            if (m_origBootPoints.empty()) m_origBootPoints = m->BootPoints();
            // The first manager is remembered because the UDP image is built once for the drive,
            // not once per CE.
            if (first == nullptr) first = m;
        }
    }
    if (first == nullptr) {
        boot::LogRefusal("CRDTScanBoot::MakeTableMap", "no present channel/CE: no boot table made");
        m_pBootErr->SetErrorCode("Boot", BOOT_ERR_NO_TABLE);
        return 0;
    }
    // Without an image there is nothing to put into the fly code.
    if (first->BuildRdtUdp(inherit.Scratch(), &out) == 0) {
        m_pBootErr->SetErrorCode("Boot", RDT_BOOT_ERR_UDP);
        return 0;
    }
    if (simulated && !SaveOriginalRdtUdp(first->RdtUdpImage())) return 0;
    // Patching waits until the maps of all CEs are in the list: the code segment is shared, so
    // each CE's boot table needs its XOR word changed for the same image.
    if (m_pCodeManage == nullptr ||
        !PatchUdpIntoTables(*m_pCodeManage, out, first->RdtUdpImage(), scan::RdtUdp::SIZE)) {
        m_pBootErr->SetErrorCode("Boot", RDT_BOOT_ERR_UDP);
        return 0;
    }
    return 1;
}
