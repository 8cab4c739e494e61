/*
 * Answers queries about a drive's firmware tables: a typical query brings up the level it needs,
 * forwards to the analyser that owns the data and turns a failure into a recorded error. Above the
 * base, each Init method returns at once if its object exists, calls the level below, and stores
 * the new object only after its set-up succeeded, so a non-null pointer means a finished level.
 * The analysers borrow one driver and one configuration, so they are torn down before both. Before
 * the super-block level is built, the driver is given its read settings from the boot table and
 * the G3 UDP.
 */
#include "mirrordata/C4KAlgMirrorDataMgr.h"

#include <cstring>
#include <utility>

#include "codemanage/CodeManage.h"
#include "common/ErrorCode.h"
#include "common/INI/IniFile.h"
#include "common/LeBytes.h"
#include "common/SettingConf.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "mirrordata/AnalysisLayer/AlgTabAnalyzer/AlgTabMirrorDataMgr.h"
#include "mirrordata/AnalysisLayer/BootAnalyzer/BootMirrorDataMgr.h"
#include "mirrordata/AnalysisLayer/SuperBlk/SuperBlkMirrorDataMgr.h"
#include "mirrordata/AnalysisLayer/UdpAnalyzer/UDPMirrorDataMgr.h"
#include "mirrordata/AnalysisLayer/ZoneAnalyzer/ZoneMirrorDataMgr.h"
#include "mirrordata/DriverFactor/DriverFactor.h"
#include "mirrordata/FtlAnalyzePublicFunc/MirrorLog.h"
#include "mirrordata/IODriver/IODriver.h"
#include "platform/profile.h"
#include "drivemodel/FlowFlashConf.h"

namespace {

// The boot table's read settings: flag byte, ECC-mode byte, unit-size word.
constexpr std::size_t kBootTabReadFlag = 76;
// One past the last byte needed: the flag is byte 76, the ECC mode byte 77 and the unit size bytes
// 78-79, so a table must hold at least 80 bytes.
constexpr std::size_t kBootTabReadSettingEnd = 80;
// A raw UDP image's boot-reclaim block and the read settings inside it.
constexpr std::size_t kReclaimBlockSize = 256;
// The 12 bytes copied from here end at 184, inside the 256-byte block, so checking that the whole
// block fits covers the copy too.
constexpr std::size_t kReclaimReadSetting = 172;

}  // namespace

// The error store and the code manager are made at once rather than by a level: the first query
// may already record into the one, and InitBase calls the other directly. The strings are copied,
// so the caller's may go away; cmd is only borrowed.
C4KAlgMirrorDataMgr::C4KAlgMirrorDataMgr(std::string& flashId, CBasicCMD* cmd, const _STR_CHANNEL_MODEL& ch,
                                         const _STR_CE_MODEL& ce, std::string& subVer)
    : m_tChannelModel(ch),
      m_tCeModel(ce),
      m_pFlashId(std::make_unique<std::string>(flashId)),
      m_pCmd(cmd),
      m_pSubVer(std::make_unique<std::string>(subVer)),
      m_pCodeManage(std::make_unique<CCodeManage>(std::string(), 0)),
      m_pErrorCode(std::make_unique<CErrorCode>()) {}

C4KAlgMirrorDataMgr::~C4KAlgMirrorDataMgr() {
    // The analysers hold the driver and the configuration: they go first,
    // the driver last.
    m_pAlgTabMirrorDataMgr.reset();
    m_pBootMirrorDataMgr.reset();
    m_pZoneMirrorDataMg.reset();
    m_pUDPMirrorDataMgr.reset();
    m_pSuperBlkMirrorDataMgr.reset();
    m_pFlashConf.reset();
    m_pCodeManage.reset();
    m_pFlashId.reset();
    m_pSubVer.reset();
    m_pErrorCode.reset();
    // The walks' copies are released by the member destructors after this body. m_pIndexBuf needs
    // no release, since the alg-table analyser owned what it points to.
    m_pIODriver.reset();
}

// Moving the unique_ptrs changes owners, not addresses, so the driver and configuration pointers
// the analysers hold stay good in the new object. The two raw pointers are exchanged for null so
// that only one object uses them. ResetToEmpty then gives other fresh strings, a code manager and
// an error store in place of those moved out.
C4KAlgMirrorDataMgr::C4KAlgMirrorDataMgr(C4KAlgMirrorDataMgr&& other) noexcept
    : m_pFlashConf(std::move(other.m_pFlashConf)),
      m_tChannelModel(other.m_tChannelModel),
      m_tCeModel(other.m_tCeModel),
      m_pFlashId(std::move(other.m_pFlashId)),
      m_pCmd(std::exchange(other.m_pCmd, nullptr)),
      m_pSubVer(std::move(other.m_pSubVer)),
      m_pAlgTabMirrorDataMgr(std::move(other.m_pAlgTabMirrorDataMgr)),
      m_pBootMirrorDataMgr(std::move(other.m_pBootMirrorDataMgr)),
      m_pZoneMirrorDataMg(std::move(other.m_pZoneMirrorDataMg)),
      m_pUDPMirrorDataMgr(std::move(other.m_pUDPMirrorDataMgr)),
      m_pSuperBlkMirrorDataMgr(std::move(other.m_pSuperBlkMirrorDataMgr)),
      m_pIODriver(std::move(other.m_pIODriver)),
      m_pCodeManage(std::move(other.m_pCodeManage)),
      m_pErrorCode(std::move(other.m_pErrorCode)),
      m_pWalkUdp(std::move(other.m_pWalkUdp)),
      m_pWalkIndex(std::move(other.m_pWalkIndex)),
      m_pIndexBuf(std::exchange(other.m_pIndexBuf, nullptr)) {
    other.ResetToEmpty();
}

C4KAlgMirrorDataMgr& C4KAlgMirrorDataMgr::operator=(C4KAlgMirrorDataMgr&& other) noexcept {
    // Without this test a self-assignment would end in ResetToEmpty and wipe the object.
    if (this != &other) {
        // Swapping hands this object's old contents to other, whose reset
        // then releases them in the destructor's order.
        std::swap(m_pFlashConf, other.m_pFlashConf);
        std::swap(m_tChannelModel, other.m_tChannelModel);
        std::swap(m_tCeModel, other.m_tCeModel);
        std::swap(m_pFlashId, other.m_pFlashId);
        std::swap(m_pCmd, other.m_pCmd);
        std::swap(m_pSubVer, other.m_pSubVer);
        std::swap(m_pAlgTabMirrorDataMgr, other.m_pAlgTabMirrorDataMgr);
        std::swap(m_pBootMirrorDataMgr, other.m_pBootMirrorDataMgr);
        std::swap(m_pZoneMirrorDataMg, other.m_pZoneMirrorDataMg);
        std::swap(m_pUDPMirrorDataMgr, other.m_pUDPMirrorDataMgr);
        std::swap(m_pSuperBlkMirrorDataMgr, other.m_pSuperBlkMirrorDataMgr);
        std::swap(m_pIODriver, other.m_pIODriver);
        std::swap(m_pCodeManage, other.m_pCodeManage);
        std::swap(m_pErrorCode, other.m_pErrorCode);
        std::swap(m_pWalkUdp, other.m_pWalkUdp);
        std::swap(m_pWalkIndex, other.m_pWalkIndex);
        // This pointer has to travel with the alg-table analyser, which owns the buffer; left
        // behind, it would point into the other object's memory.
        std::swap(m_pIndexBuf, other.m_pIndexBuf);
        other.ResetToEmpty();
    }
    return *this;
}

// Serves both moves. After a move construction the owned pointers are already null and the resets
// do nothing; after a move assignment they release the contents swapped over from the target. The
// analysers go before the configuration and the driver they borrow.
void C4KAlgMirrorDataMgr::ResetToEmpty() noexcept {
    m_pAlgTabMirrorDataMgr.reset();
    m_pBootMirrorDataMgr.reset();
    m_pZoneMirrorDataMg.reset();
    m_pUDPMirrorDataMgr.reset();
    m_pSuperBlkMirrorDataMgr.reset();
    m_pFlashConf.reset();
    m_pIODriver.reset();
    m_pWalkUdp.reset();
    m_pWalkIndex.reset();
    m_pIndexBuf = nullptr;
    m_tChannelModel = _STR_CHANNEL_MODEL{};
    m_tCeModel = _STR_CE_MODEL{};
    // The null command object makes InitBase stop at its first check, and with it each level
    // above.
    m_pCmd = nullptr;
    // What an empty object still needs to answer its queries with code 6.
    // An allocation failure here ends the process as it would anywhere.
    m_pFlashId = std::make_unique<std::string>();
    m_pSubVer = std::make_unique<std::string>();
    m_pCodeManage = std::make_unique<CCodeManage>(std::string(), 0);
    m_pErrorCode = std::make_unique<CErrorCode>();
}

// Asks this object's own store only. An error of an analyser or of the code manager shows up here
// once TakeFirstError has copied it over.
WORD C4KAlgMirrorDataMgr::GetFirstErrorCode() const {
    return static_cast<WORD>(m_pErrorCode->GetFirstErrorCode());
}

WORD C4KAlgMirrorDataMgr::GetLastErrorCode() const {
    return static_cast<WORD>(m_pErrorCode->GetLastErrorCode());
}

// Gives MIRROR_DATA_MGR_PART for an error recorded by RecordError, or the sub-object's own part
// name for one taken over by TakeFirstError. The code has to be read together with this name.
std::string C4KAlgMirrorDataMgr::GetPartNameOfFirstErr() const {
    return m_pErrorCode->GetFirstErrorKey();
}

// The pointer is borrowed and ends with the driver: do not keep it past this object's destruction.
// After a move the driver belongs to the target and this object returns null.
osmerel::CIODriver* C4KAlgMirrorDataMgr::GetIoDriver() const {
    return m_pIODriver.get();
}

void C4KAlgMirrorDataMgr::RecordError(short code) {
    m_pErrorCode->SetErrorCode(MIRROR_DATA_MGR_PART, code);
}

// Sub may be any type with GetFirstErrorCode and GetPartNameOfFirstErr; here it is the code
// manager, an analyser or the I/O driver. A code of 0 counts as nothing recorded, and only then is
// fallback used.
template <typename Sub>
void C4KAlgMirrorDataMgr::TakeFirstError(Sub& sub, short fallback) {
    const short code = static_cast<short>(sub.GetFirstErrorCode());
    if (code != 0) {
        m_pErrorCode->SetErrorCode(sub.GetPartNameOfFirstErr(), code);
        return;
    }
    // A sub-object that failed without saying why: the failure still counts.
    osmerel::LogError("A step failed without an error of its own; recorded as %d", fallback);
    RecordError(fallback);
}

// ---- the initialisation chain ----

e_Bool C4KAlgMirrorDataMgr::InitBase() {
    // Both pointers must be set for the level to count as reached; the failure path below clears
    // both.
    if (m_pIODriver != nullptr && m_pFlashConf != nullptr) return true;
    // Tested before any configuration is built. A moved-from object ends here, having neither a
    // command object nor channels.
    if (m_pCmd == nullptr || m_tChannelModel.byChannelNum == 0 || m_tCeModel.byCeNum == 0) {
        osmerel::LogError("No drive to read: command object %s, %u channels, %u CEs",
                          m_pCmd != nullptr ? "present" : "missing", unsigned{m_tChannelModel.byChannelNum},
                          unsigned{m_tCeModel.byCeNum});
        RecordError(MIRROR_ERR_BASE);
        return false;
    }
    // The configuration, the driver and the code manager read the same
    // settings and flash files many times over: one version of each.
    const plat::ProfileReadScope oneVersion;
    // One configuration serves both the list check and the reads: it is
    // built from the same flash ID and files either way.
    std::unique_ptr<CBaseFlashConf> conf = MakeFlowFlashConf(*m_pFlashId);
    // An unknown flash ID stops the chain here, before a driver is created.
    if (!conf->IsFlashInList(*m_pFlashId)) {
        osmerel::LogError("Flash ID %s is not in the flash list", m_pFlashId->c_str());
        RecordError(MIRROR_ERR_BASE);
        return false;
    }
    // The driver is given the raw configuration pointer. The later move into m_pFlashConf changes
    // the owner but not the address, so that pointer stays good.
    std::unique_ptr<osmerel::CIODriver> driver =
        osmerel::CDriverFactor::CreateDriver(m_pCmd, m_tChannelModel, m_tCeModel, conf.get());
    if (driver == nullptr) {
        osmerel::LogError("No I/O driver for flash ID %s", m_pFlashId->c_str());
        RecordError(MIRROR_ERR_BASE);
        return false;
    }
    // Zeroed first, so that a lookup that finds no record hands the code manager an empty one
    // rather than leftover stack bytes.
    _STR_EXTEND_FLASH_INFO ext{};
    // Without a record the code manager fails on its own and says why.
    CExtendFlashConf::GetInstance()->CopyFlashInfo(CSettingConf::GetInstance()->GetFlashSelect(), &ext,
                                                   m_pFlashId->c_str());
    // Set only for exactly two channels with one CE: 2 channels and 1 CE give 1, while 1 channel
    // and 1 CE or 2 channels and 2 CEs give 0.
    const int singleCe = (m_tChannelModel.byChannelNum == 2 && m_tCeModel.byCeNum == 1) ? 1 : 0;
    // The driver and configuration are kept before the code manager runs so
    // that a retry after its failure does not build them again.
    m_pFlashConf = std::move(conf);
    m_pIODriver = std::move(driver);
    if (!m_pCodeManage->Init(&ext, m_pCmd, singleCe)) {
        TakeFirstError(*m_pCodeManage, MIRROR_ERR_BASE);
        // Both are dropped when the code manager fails, so the next call builds them anew and runs
        // Init again. If they stayed, the test at the top would report the level as reached with a
        // code manager that never came up.
        m_pIODriver.reset();
        m_pFlashConf.reset();
        return false;
    }
    return true;
}

// Puts the drive on the table-reading firmware before the boot analyser exists, so the level is
// not reached when the switch is refused. The analyser is only configured here; the boot area is
// first asked for by the methods that use it.
e_Bool C4KAlgMirrorDataMgr::InitBootMirrorDataMgr() {
    if (m_pBootMirrorDataMgr != nullptr) return true;
    if (!InitBase()) return false;
    if (!m_pCodeManage->SwitchCode(E_WRITE_TAB_CODE)) {
        TakeFirstError(*m_pCodeManage, MIRROR_ERR_BASE);
        return false;
    }
    auto boot = std::make_unique<osmerel::CBootMirrorDataMgr>();
    boot->SetFlashConf(m_pFlashConf.get());
    boot->SetIODriver(m_pIODriver.get());
    boot->SetChCeModel(m_tChannelModel, m_tCeModel);
    // The G3 and G0 fetches and the boot-table copy each look for the boot
    // index: the first search's location serves the others, checked by one
    // re-read each.
    boot->SetKeepBootLocation(true);
    m_pBootMirrorDataMgr = std::move(boot);
    return true;
}

// Fetches both UDPs through the boot analyser and lets the UDP analyser check them. A failed fetch
// is recorded under this object's name with code 11 or 12; a failed check is taken over from the
// UDP analyser.
e_Bool C4KAlgMirrorDataMgr::InitUDPMgr() {
    if (m_pUDPMirrorDataMgr != nullptr) return true;
    if (!InitBootMirrorDataMgr()) {
        osmerel::LogError("%s", "Init Boot manager fail");
        return false;
    }
    // A drive put back on its normal firmware still serves the boot area;
    // any other is brought to the table-reading firmware again.
    if (!m_pCodeManage->IsFWProType("CODE") && !m_pCodeManage->SwitchCode(E_WRITE_TAB_CODE)) {
        TakeFirstError(*m_pCodeManage, MIRROR_ERR_BASE);
        return false;
    }
    // The two UDPs are working copies on the heap, given up on any failure. A retry therefore
    // fetches both again, even if only the second was unreadable.
    auto g3 = std::make_unique<AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T>();
    if (!m_pBootMirrorDataMgr->GetG3Udp(*g3)) {
        osmerel::LogError("%s", "Get G3UDP fail from flash!");
        RecordError(MIRROR_ERR_G3_UDP);
        return false;
    }
    auto g0 = std::make_unique<AnalysisLayerDef::T_G0_UDP>();
    if (!m_pBootMirrorDataMgr->GetG0Udp(*g0)) {
        osmerel::LogError("%s", "Get G0UDP fail from flash!");
        RecordError(MIRROR_ERR_G0_UDP);
        return false;
    }
    auto udp = std::make_unique<osmerel::CUDPMirrorDataMgr>();
    // Only a UDP pair that passes Init becomes the member, so later code may use GetG3Udp without
    // checking it again.
    if (!udp->Init(m_tCeModel, m_pIODriver.get(), m_pFlashConf.get(), m_tChannelModel, *g3, *g0, *m_pSubVer)) {
        TakeFirstError(*udp, osmerel::UDP_ERR_INVALID);
        return false;
    }
    m_pUDPMirrorDataMgr = std::move(udp);
    return true;
}

e_Bool C4KAlgMirrorDataMgr::InitSuperBlkMirrorDataMgr() {
    if (m_pSuperBlkMirrorDataMgr != nullptr) return true;
    if (!InitUDPMgr()) {
        osmerel::LogError("%s", "Init UDP manager fail!");
        return false;
    }
    // Has to come before the super-block analyser gets the driver: the read settings, FDL block
    // and LDPC matrix are what the driver reads with, and they become available only with the UDP
    // level. A retry after a failure further down pushes them again.
    if (!UpdataDriverParam()) {
        osmerel::LogError("%s", "Update driver object parameter fail!");
        return false;
    }
    auto superBlk = std::make_unique<osmerel::CSuperBlkMirrorDataMgr>();
    const auto& g3 = m_pUDPMirrorDataMgr->GetG3Udp();
    // The analyser gets a pointer into the UDP analyser's G3 image, at the list of super blocks.
    // InitZoneMirrorDataMg later hands the same bytes to the zone analyser.
    if (!superBlk->Init(m_tChannelModel, m_pIODriver.get(), m_pFlashConf.get(), g3.bytes.data() + UdpG3::SUPER_INDEX,
                        m_tCeModel)) {
        osmerel::LogError("%s", "Init super block manager fail!");
        RecordError(MIRROR_ERR_SUPER_BLK);
        return false;
    }
    m_pSuperBlkMirrorDataMgr = std::move(superBlk);
    return true;
}

// Needs the super-block level for two things: the super-block analyser itself, which is passed
// along, and the driver settings made on the way there.
e_Bool C4KAlgMirrorDataMgr::InitAlgTabMirrorDataMgr() {
    if (m_pAlgTabMirrorDataMgr != nullptr) return true;
    if (!InitSuperBlkMirrorDataMgr()) return false;
    const BYTE* g3 = m_pUDPMirrorDataMgr->GetG3Udp().bytes.data();
    // The pieces are pointers into the G3 image at fixed offsets, not copies. They stay good
    // because the UDP analyser, once made, is kept as long as the alg-table analyser that receives
    // them.
    osmerel::ALG_TAB_UDP_PIECES pieces;
    pieces.header = g3 + UdpG3::HEADER;
    pieces.reserved = g3 + UdpG3::RESERVED_FF;
    pieces.blkMapB = g3 + UdpG3::BLK_MAP_B;
    pieces.tabBlk = g3 + UdpG3::TAB_BLK;
    pieces.geometry = g3 + UdpG3::GEOMETRY;
    pieces.fdl = g3 + UdpG3::FDL_BLOCK;
    auto algTab = std::make_unique<osmerel::CAlgTabMirrorDataMgr>();
    if (!algTab->Init(m_pFlashConf.get(), m_tChannelModel, m_tCeModel, m_pIODriver.get(), pieces,
                      m_pSuperBlkMirrorDataMgr.get())) {
        TakeFirstError(*algTab, osmerel::ALG_TAB_ERR_NO_INDEX);
        return false;
    }
    m_pAlgTabMirrorDataMgr = std::move(algTab);
    return true;
}

// Collects results the lower levels already hold: the zone entries come from the alg-table
// analyser, the regions and the data range from the UDP analyser. The zone analyser's Init reports
// no failure, so once the alg-table level stands this level is reached too.
e_Bool C4KAlgMirrorDataMgr::InitZoneMirrorDataMg() {
    if (m_pZoneMirrorDataMg != nullptr) return true;
    if (!InitAlgTabMirrorDataMgr()) return false;
    auto zone = std::make_unique<osmerel::CZoneMirrorDataMgr>();
    zone->SetEnvir(m_pIODriver.get(), m_pFlashConf.get(), m_tChannelModel, m_tCeModel);
    std::vector<MirrorDataMgrDef::_BLK_ADDR> entries;
    m_pAlgTabMirrorDataMgr->GetZoneBlkList(entries);
    // Zeroed so that an entry the UDP analyser leaves alone reads as zero.
    MirrorDataMgrDef::_ZONE_REGION tab[MirrorDataMgrDef::ZONE_REGION_NUM] = {};
    MirrorDataMgrDef::_ZONE_REGION cache[MirrorDataMgrDef::ZONE_REGION_NUM] = {};
    m_pUDPMirrorDataMgr->GetTabZoneRegion(tab);
    m_pUDPMirrorDataMgr->GetCacheZoneRegion(cache);
    WORD dataStart = 0, dataEnd = 0;
    m_pUDPMirrorDataMgr->GetDataZoneRange(dataStart, dataEnd);
    // Init copies the entries and regions and decodes the list on the spot, so these locals may
    // end with this method.
    zone->Init(entries, m_pUDPMirrorDataMgr->GetG3Udp().bytes.data() + UdpG3::SUPER_INDEX, tab, cache, dataStart,
               dataEnd);
    m_pZoneMirrorDataMg = std::move(zone);
    return true;
}

// Reads the settings from two places: the flag, ECC mode and unit size from the boot table, the
// FDL block and LDPC matrix from the G3 UDP. Both analysers must exist, so it is called after the
// UDP level and before the super-block one.
e_Bool C4KAlgMirrorDataMgr::UpdataDriverParam() {
    if (m_pIODriver == nullptr) {
        osmerel::LogError("%s", "Driver object is invalid when updates driver parameter!");
        return false;
    }
    m_pIODriver->SetChCeModel(m_tChannelModel, m_tCeModel);
    std::vector<BYTE> table;
    if (m_pBootMirrorDataMgr == nullptr || !m_pBootMirrorDataMgr->GetBootTabCopy(table)) return false;
    // Guards the fixed offsets below: a table of 79 bytes would cut the unit size in half and is
    // refused.
    if (table.size() < kBootTabReadSettingEnd) {
        osmerel::LogError("Boot table of %zu bytes holds no read settings", table.size());
        return false;
    }
    osmerel::READ_SETTING setting;
    setting.byFlag = table[kBootTabReadFlag];
    setting.byEccCode = table[kBootTabReadFlag + 1];
    // The word is little-endian: bytes 0x00 and 0x40 at 78 and 79 give 0x4000, or 16384.
    setting.wUnitSize = LeLoad16(table.data(), kBootTabReadFlag + 2);
    // The boot table supplies only the first four bytes of the setting; the two remaining fields
    // are set to zero rather than left undefined.
    setting.dwSetting = 0;
    setting.dwReserved = 0;
    m_pIODriver->SetReadSetting(&setting);
    const BYTE* g3 = m_pUDPMirrorDataMgr != nullptr ? m_pUDPMirrorDataMgr->GetG3Udp().bytes.data() : nullptr;
    if (g3 == nullptr) return false;
    m_pIODriver->SetFdlParam(g3 + UdpG3::FDL_BLOCK);
    m_pIODriver->SetLdpcMatrix(g3 + UdpG3::LDPC_MATRIX);
    return true;
}

// Takes the same settings from a raw UDP image when the analysers are not the source. The ini
// gives three hexadecimal offsets, with 0 for a missing key, and all three ranges are checked
// before any byte of the image is used.
e_Bool C4KAlgMirrorDataMgr::UpdataDriverParam(PublicW32::IIniFile* ini, const std::vector<BYTE>& image) {
    if (m_pIODriver == nullptr) {
        osmerel::LogError("%s", "Driver object is invalid when updates driver parameter!");
        return false;
    }
    if (ini == nullptr) return false;
    m_pIODriver->SetChCeModel(m_tChannelModel, m_tCeModel);
    const std::int64_t fdl = ini->GetHexU32("UDP", "FDL_OFFS", 0);
    const std::int64_t reclaim = ini->GetHexU32("UDP", "UDP_BOOT_RECLAIM_OFF", 0);
    const std::int64_t ldpc = ini->GetHexU32("UDP", "LDPC_MATRIX_OFF", 0);
    // Negative offsets are refused before the cast, which would turn them into huge values. The
    // sum is made in 64 bits and cannot wrap for a 32-bit offset. With an image of 8296 bytes, a
    // 256-byte block fits at 8040 (8040 + 256 = 8296) but not at 8041.
    const auto fits = [&](std::int64_t ofs, std::size_t len) {
        return ofs >= 0 && static_cast<std::uint64_t>(ofs) + len <= image.size();
    };
    if (!fits(fdl, osmerel::FDL_PARAM_SIZE) || !fits(reclaim, kReclaimBlockSize) ||
        !fits(ldpc, osmerel::LDPC_MATRIX_SIZE)) {
        osmerel::LogError("UDP image of %zu bytes does not hold FDL_OFFS 0x%llx, UDP_BOOT_RECLAIM_OFF 0x%llx, "
                          "LDPC_MATRIX_OFF 0x%llx",
                          image.size(), static_cast<unsigned long long>(fdl), static_cast<unsigned long long>(reclaim),
                          static_cast<unsigned long long>(ldpc));
        return false;
    }
    osmerel::READ_SETTING setting;
    // The structure is filled straight from image bytes, so its size is part of the image layout;
    // a changed or padded field must stop the build.
    static_assert(sizeof(setting) == 12);
    // Copied rather than read through a cast pointer, because the offset comes from the ini and
    // need not be aligned. Unlike the boot-table variant, this fills the last two fields from the
    // image as well.
    std::memcpy(&setting, image.data() + reclaim + kReclaimReadSetting, sizeof(setting));
    m_pIODriver->SetReadSetting(&setting);
    m_pIODriver->SetFdlParam(image.data() + fdl);
    m_pIODriver->SetLdpcMatrix(image.data() + ldpc);
    return true;
}

// ---- UDP ----

e_Bool C4KAlgMirrorDataMgr::GetUdp(AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T& udp) {
    // Answered from the copy the UDP analyser keeps, so once the level stands the call needs no
    // further fetch.
    if (!InitUDPMgr()) return false;
    udp = m_pUDPMirrorDataMgr->GetG3Udp();
    return true;
}

e_Bool C4KAlgMirrorDataMgr::GetG0Udp(AnalysisLayerDef::T_G0_UDP& udp) {
    // The level needs both UDPs, so an unreadable G3 UDP makes this G0 query fail too, with code
    // 11.
    if (!InitUDPMgr()) return false;
    udp = m_pUDPMirrorDataMgr->GetG0Udp();
    return true;
}

// Goes only as far as the boot level, so the raw bytes can still be had from a drive whose UDP
// does not pass the UDP analyser's check.
e_Bool C4KAlgMirrorDataMgr::GetUdp(std::vector<BYTE>& out) {
    if (!InitBootMirrorDataMgr()) return false;
    if (!m_pBootMirrorDataMgr->GetG3UdpSegment(out)) {
        osmerel::LogError("%s", "Get G3UDP fail from flash!");
        RecordError(MIRROR_ERR_G3_UDP);
        return false;
    }
    return true;
}

e_Bool C4KAlgMirrorDataMgr::GetG0Udp(std::vector<BYTE>& out) {
    if (!InitBootMirrorDataMgr()) return false;
    if (!m_pBootMirrorDataMgr->GetG0UdpSegment(out)) {
        osmerel::LogError("%s", "Get G0UDP fail from flash!");
        RecordError(MIRROR_ERR_G0_UDP);
        return false;
    }
    return true;
}

e_Bool C4KAlgMirrorDataMgr::IsVersionMatched(std::string text) {
    // The comparison is case-sensitive and accepts a match anywhere in the field. An empty text
    // matches, since find then returns 0.
    if (!InitUDPMgr()) return false;
    // The text field holds 24 bytes and need not end in a NUL: the search
    // stops at its end.
    return GetUdpVersionText(m_pUDPMirrorDataMgr->GetG3Udp()).find(text) != std::string::npos;
}

e_Bool C4KAlgMirrorDataMgr::IsValidUdp() {
    osmerel::LogInfo("%s", "Begin to analyze whether UDP is valid!");
    // Does not bring up the UDP level itself; it judges only a UDP that an earlier call has
    // loaded.
    if (m_pUDPMirrorDataMgr == nullptr) {
        osmerel::LogError("%s", "Get UDP manager fail!");
        return false;
    }
    // The firmware's reserved bytes 256-363 are written 0xFF by this
    // station's builder; anything else there is not its image.
    if (!IsUdpFfAreaBlank(m_pUDPMirrorDataMgr->GetG3Udp())) {
        osmerel::LogError("%s", "g3Udp.m_tDiskParam.m_bFwRes check error!");
        return false;
    }
    osmerel::LogInfo("%s", "UDP's parameters are valid,analysis is end!");
    return true;
}

void C4KAlgMirrorDataMgr::GetTabZoneRegion(MirrorDataMgrDef::_ZONE_REGION* r) {
    // The null test comes first, so a null pointer does not start the chain. r is the start of an
    // array: the zone level passes ZONE_REGION_NUM entries to the same getter.
    if (r == nullptr || !InitUDPMgr()) return;
    m_pUDPMirrorDataMgr->GetTabZoneRegion(r);
}

void C4KAlgMirrorDataMgr::GetCacheZoneRegion(MirrorDataMgrDef::_ZONE_REGION* r) {
    if (r == nullptr || !InitUDPMgr()) return;
    m_pUDPMirrorDataMgr->GetCacheZoneRegion(r);
}

// ---- boot ----

e_Bool C4KAlgMirrorDataMgr::GetAllBootIndexFromFlash(std::vector<AnalysisLayerDef::_BOOT_PAINT>& out) {
    if (!InitBootMirrorDataMgr()) return false;
    if (!m_pBootMirrorDataMgr->GetAllBootIndexFromFlash(out)) {
        // Here the boot analyser's own code and part name are kept, unlike the UDP fetches, which
        // record a code of this object.
        TakeFirstError(*m_pBootMirrorDataMgr, MIRROR_ERR_BASE);
        return false;
    }
    return true;
}

// ---- validity and run-time layout ----

e_Bool C4KAlgMirrorDataMgr::IsValidMpDisk() {
    // Every page read asks for the plane count and the files behind it
    // afresh: one version of each for the whole query.
    const plat::ProfileReadScope oneVersion;
    if (!InitUDPMgr() || !InitSuperBlkMirrorDataMgr()) return false;
    // Reaching the level and having a valid super index are separate questions, so both are asked.
    // The index is looked at only after the super index has passed.
    if (!m_pSuperBlkMirrorDataMgr->IsSuperIndexValid()) {
        TakeFirstError(*m_pSuperBlkMirrorDataMgr, osmerel::SUPER_BLK_ERR_NO_SUPER_IDX);
        return false;
    }
    if (!InitAlgTabMirrorDataMgr()) return false;
    if (!m_pAlgTabMirrorDataMgr->IsIndexValid()) {
        TakeFirstError(*m_pAlgTabMirrorDataMgr, osmerel::ALG_TAB_ERR_NO_INDEX);
        return false;
    }
    return true;
}

void C4KAlgMirrorDataMgr::GetRuntimeChCeMap(_STR_CHANNEL_MODEL& ch, _STR_CE_MODEL& ce) {
    // Runs the whole validity chain, not just one level, before handing out this object's copies
    // of the models. On failure the caller's models keep their old values, so fill them beforehand
    // if that matters.
    if (!IsValidMpDisk()) return;
    ch = m_tChannelModel;
    ce = m_tCeModel;
}

e_Bool C4KAlgMirrorDataMgr::SwitchAnalyzeEnvir() {
    // The environment is the drive's own (its UDP's blocks): without the UDP
    // level there is nothing right to send.
    if (m_pUDPMirrorDataMgr == nullptr || m_pIODriver == nullptr) {
        osmerel::LogError("%s", "Get UDP manager fail!");
        return false;
    }
    // The switch is unconditional here, while InitUDPMgr accepts a drive that already runs the
    // CODE type. The environment is sent only after it has succeeded.
    if (!m_pCodeManage->SwitchCode(E_WRITE_TAB_CODE)) {
        TakeFirstError(*m_pCodeManage, MIRROR_ERR_BASE);
        return false;
    }
    // Asked for by name: it goes out even when the drive should hold it.
    m_pIODriver->ForgetSentEnvir();
    if (!m_pIODriver->SendAnalyzeEnvir()) {
        osmerel::LogError("%s", "Send analyze envir fail!");
        TakeFirstError(*m_pIODriver, MIRROR_ERR_BASE);
        return false;
    }
    return true;
}

// ---- super index and index ----

e_Bool C4KAlgMirrorDataMgr::GetSuperIndex(AnalysisLayerDef::T_SUPER_INDEX& si, e_Bool reread) {
    const plat::ProfileReadScope oneVersion;
    if (!InitSuperBlkMirrorDataMgr()) return false;
    // The kept copy is returned without asking whether it is valid; bExistSuperIndex answers that.
    // With reread set, the super index is read into si through the analyser instead.
    if (!reread) {
        si = m_pSuperBlkMirrorDataMgr->GetSuperIndex();
        return true;
    }
    if (!m_pSuperBlkMirrorDataMgr->ReadSuperIndexFromRam(si)) {
        TakeFirstError(*m_pSuperBlkMirrorDataMgr, osmerel::SUPER_BLK_ERR_RAM);
        return false;
    }
    return true;
}

e_Bool C4KAlgMirrorDataMgr::bExistSuperIndex() {
    // False may mean that a level was not reached or that the super index is not valid; the error
    // store tells which.
    if (!InitSuperBlkMirrorDataMgr()) return false;
    if (m_pSuperBlkMirrorDataMgr->IsSuperIndexValid()) return true;
    TakeFirstError(*m_pSuperBlkMirrorDataMgr, osmerel::SUPER_BLK_ERR_NO_SUPER_IDX);
    return false;
}

e_Bool C4KAlgMirrorDataMgr::GetIndex(AnalysisLayerDef::T_TAB_CLST_2KB_INDEX& idx, e_Bool reread) {
    const plat::ProfileReadScope oneVersion;
    if (!InitAlgTabMirrorDataMgr()) return false;
    // Works like GetSuperIndex: the kept index comes back unchecked, and bExistIndex tells whether
    // it is valid.
    if (!reread) {
        idx = m_pAlgTabMirrorDataMgr->GetIndex();
        return true;
    }
    if (!m_pAlgTabMirrorDataMgr->ReadIndexFromRam(idx)) {
        TakeFirstError(*m_pAlgTabMirrorDataMgr, osmerel::ALG_TAB_ERR_RAM_INDEX);
        return false;
    }
    return true;
}

e_Bool C4KAlgMirrorDataMgr::bExistIndex() {
    if (!InitAlgTabMirrorDataMgr()) return false;
    if (m_pAlgTabMirrorDataMgr->IsIndexValid()) return true;
    TakeFirstError(*m_pAlgTabMirrorDataMgr, osmerel::ALG_TAB_ERR_NO_INDEX);
    return false;
}

const BYTE* C4KAlgMirrorDataMgr::GetIndexBuf(const std::string& cfgPath, const std::string& /*other*/) {
    const plat::ProfileReadScope oneVersion;
    if (!InitAlgTabMirrorDataMgr()) return nullptr;
    // cfgPath matters only until the first successful load. Later calls return the same buffer,
    // whatever path they give.
    if (m_pIndexBuf != nullptr) return m_pIndexBuf;
    BYTE* buf = nullptr;
    // Loaded into a local pointer first, so a failed load leaves m_pIndexBuf null and the next
    // call tries again.
    if (!m_pAlgTabMirrorDataMgr->LoadIndexBuf(m_pFlashConf.get(), m_tChannelModel, m_tCeModel, m_pIODriver.get(),
                                              m_pSuperBlkMirrorDataMgr.get(), cfgPath, buf))
        return nullptr;
    m_pIndexBuf = buf;
    return m_pIndexBuf;
}

e_Bool C4KAlgMirrorDataMgr::GetMultiIndex(ULONG lowCounter, ULONG highCounter,
                                          std::vector<AnalysisLayerDef::T_TAB_CLST_2KB_INDEX>& idx,
                                          std::vector<MirrorDataMgrDef::_INDEX_ADDR>& addr) {
    const plat::ProfileReadScope oneVersion;
    if (!InitAlgTabMirrorDataMgr()) return false;
    AnalysisLayerDef::T_SUPER_INDEX si = m_pSuperBlkMirrorDataMgr->GetSuperIndex();
    // The counter of the kept super index is where the walk starts. With a counter of 3 the loop
    // visits 3, 2, 1 and 0, newest first.
    const int newest = si.Counter();
    if (newest < 0) {
        osmerel::LogError("Super index counter %d: no index copies to walk", newest);
        return false;
    }
    for (int i = newest; i >= 0; --i) {
        // The newest super index is already in si, so only older ones are fetched; each fetch
        // replaces si. A gap in the counters ends the search.
        if (i < newest && !m_pSuperBlkMirrorDataMgr->GetSuperIndexByCounter(static_cast<DWORD>(i), si)) {
            osmerel::LogError("No super index with counter %d", i);
            return false;
        }
        e_Bool found = false;
        // Searches the index blocks listed in this super index for counters between the two
        // bounds. Both si and the pointer into it change meaning with each round.
        if (!m_pAlgTabMirrorDataMgr->GetMultiIndex(lowCounter, highCounter, idx, addr, found,
                                                   si.bytes.data() + osmerel::INDEX_OP_BLK_OFS)) {
            TakeFirstError(*m_pAlgTabMirrorDataMgr, osmerel::ALG_TAB_ERR_NO_INDEX);
            return false;
        }
        // The first super index that yields a match ends the walk, so older ones are not searched
        // for more.
        if (found) return true;
    }
    return false;
}

// ---- wear tables and bad blocks ----

e_Bool C4KAlgMirrorDataMgr::GetWearTab(WearTab& tab) {
    const plat::ProfileReadScope oneVersion;
    if (!InitAlgTabMirrorDataMgr()) return false;
    // The tables come from the alg-table analyser. If it fails without a code of its own,
    // ALG_TAB_ERR_NO_INDEX is recorded in its place.
    if (m_pAlgTabMirrorDataMgr->GetWearTab(tab)) return true;
    TakeFirstError(*m_pAlgTabMirrorDataMgr, osmerel::ALG_TAB_ERR_NO_INDEX);
    return false;
}

e_Bool C4KAlgMirrorDataMgr::GetWearTab(WearTab& tab, WearTabType& type) {
    const plat::ProfileReadScope oneVersion;
    if (!InitAlgTabMirrorDataMgr()) return false;
    // Same path as the overload above, with the type of each entry returned alongside the values.
    if (m_pAlgTabMirrorDataMgr->GetWearTab(tab, type)) return true;
    TakeFirstError(*m_pAlgTabMirrorDataMgr, osmerel::ALG_TAB_ERR_NO_INDEX);
    return false;
}

e_Bool C4KAlgMirrorDataMgr::GetBadBlk(std::vector<MirrorDataMgrDef::_BLK_ADDR>& out) {
    const plat::ProfileReadScope oneVersion;
    if (!InitAlgTabMirrorDataMgr()) return false;
    return m_pAlgTabMirrorDataMgr->GetBadBlk(out);
}

// ---- address analysis ----

e_Bool C4KAlgMirrorDataMgr::AnalyzeClstAddr(ULONG clst, BYTE& ch, BYTE& ce, BYTE& lun, ULONG& block, ULONG& page,
                                            ULONG& offset, e_Bool mode) {
    // Does not start the chain: the caller must have reached the alg-table level first, for
    // example through GetIndex or bExistIndex.
    if (m_pAlgTabMirrorDataMgr == nullptr) return false;
    osmerel::CLST_POS pos;
    // The parts go into a local structure first, so a cluster address that cannot be decomposed
    // leaves all six outputs untouched.
    if (!m_pAlgTabMirrorDataMgr->DecomposeClstAddr(clst, pos, mode)) return false;
    ch = pos.byChannel;
    ce = pos.byCe;
    lun = pos.byLun;
    block = pos.dwBlock;
    page = pos.dwPage;
    offset = pos.dwByteOffset;
    return true;
}

e_Bool C4KAlgMirrorDataMgr::RowAddressConversion(e_Bool mode, ULONG block, ULONG& page, ULONG& row) {
    // Needs the alg-table level to stand already, like AnalyzeClstAddr. page is passed on by
    // reference as well as row, so do not count on it being unchanged, and the analyser takes the
    // arguments in a different order.
    if (m_pAlgTabMirrorDataMgr == nullptr) return false;
    return m_pAlgTabMirrorDataMgr->RowOfBlockPage(page, mode, block, row);
}

// ---- placeholders ----

e_Bool C4KAlgMirrorDataMgr::GetAllMirrorData(const std::string& /*path*/) {
    return true;
}

e_Bool C4KAlgMirrorDataMgr::SetAllMirorrData(const std::string& /*path*/) {
    return true;
}
