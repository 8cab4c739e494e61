/*
 * Runs a table build in two steps that must come in order: Init makes every working object, and
 * BuildAlgTable then runs them. Data flows one way, from page layouts and bind record to zone
 * plan, block pools, address map, table builder and UDP builder, each borrowing pointers to the
 * members made before it. The shared state is the caller's flash record, whose block figures stay
 * enlarged between Init and the table check, and the first/last error pair. Failures inside a step
 * are recorded before the driver's own code, so the first code names the cause and the last the
 * stage.
 */
#include "OfficialAlg/OfficialAlg.h"

#include <new>

#include "OfficialAlg/AddrMapManage.h"
#include "OfficialAlg/BlkAlloc.h"
#include "OfficialAlg/BuildBindRecord.h"
#include "OfficialAlg/SectorOfPage.h"
#include "OfficialAlg/TabCheck.h"
#include "codemanage/CodeManage.h"
#include "common/LogManage.h"
#include "common/SettingConf.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/FDLFactory.h"

namespace {
constexpr char kInit[] = "COfficialAlg::Init";
constexpr char kBuild[] = "COfficialAlg::BuildAlgTable";

// A builder that cannot be made leaves its pointer null.
template <class T, class... A>
std::unique_ptr<T> Make(A&&... args) {
    // Only running out of memory becomes a null pointer; any other exception from a constructor
    // passes through to the caller of Init.
    try {
        return std::make_unique<T>(std::forward<A>(args)...);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
}  // namespace

OFFICIAL_ALG_SETTINGS ReadOfficialAlgSettings(const CSettingConf& s) {
    OFFICIAL_ALG_SETTINGS o;
    o.zone = ReadZoneSettings(s);
    o.table = ReadBuildTableSettings(s);
    o.tabUserDataLen = GetClstUserDataLen(SOP_KIND::Table, s);
    o.dataUserDataLen = GetClstUserDataLen(SOP_KIND::Data, s);
    o.matrixFolder = GetMatrixFolder();
    return o;
}

const char* GetOfficialAlgPartName() { return "OfficialAlg"; }

// ------------------------------------------------------------- block count

void COfficialAlg::CBlkNumGuard::Enlarge(CBaseFlashConf* pFlash, WORD addBlks) {
    // While figures are held a second call does nothing, so the saved values are the ones from
    // before the first enlargement. With nothing to add, nothing is held and Restore has no
    // effect.
    if (pFlash == nullptr || addBlks == 0 || m_pFlash != nullptr) return;
    // p refers to the live record, so the four figures must be copied before SetBlkNumInfo changes
    // it.
    const _STR_FLASH_PARAM& p = pFlash->m_tFlashParam;
    m_pFlash = pFlash;
    m_wGaps = p.wGapsBetweenLun;
    m_wBlockOfLun = p.wBlockOfLun;
    m_wTotal = p.wTotalBlock;
    m_wExtend = p.wExtendBlockOfLun;
    SetBlkNumInfo(pFlash, static_cast<WORD>(m_wTotal + addBlks));
}

void COfficialAlg::CBlkNumGuard::Restore() {
    if (m_pFlash == nullptr) return;
    _STR_FLASH_PARAM& p = m_pFlash->m_tFlashParam;
    p.wGapsBetweenLun = m_wGaps;
    p.wBlockOfLun = m_wBlockOfLun;
    p.wTotalBlock = m_wTotal;
    p.wExtendBlockOfLun = m_wExtend;
    // Dropping the pointer makes the restore happen once: later calls, including the guard's
    // destructor, return at the top and cannot overwrite newer figures.
    m_pFlash = nullptr;
}

// ------------------------------------------------------------------ object

COfficialAlg::COfficialAlg() = default;

// The builders borrow the plan, the pools, the maps and the bind record:
// they go first.
COfficialAlg::~COfficialAlg() {
    m_pBuildUDP.reset();
    m_pBuildTable.reset();
    m_pAddrMapManage.reset();
    // This writes into the borrowed flash record, which must therefore still exist when the object
    // is destroyed.
    m_blkNum.Restore();
}

// Zero counts as "no error yet". Nothing here clears the pair, so a first code stays for the life
// of the object.
void COfficialAlg::SetError(WORD code) {
    m_wLastErr = code;
    if (m_wFirstErr == 0) m_wFirstErr = code;
}

void COfficialAlg::Log(CLogManage* pLog, const char* func, const std::string& msg, WORD code, int line) const {
    if (pLog != nullptr) pLog->WriteDebugLog(LOG_ERROR, __FILE__, func, msg, code, line);
}

bool COfficialAlg::InitFail(const char* msg, WORD code, const std::string& why, int line) {
    // Code 0 logs the message and fails Init but leaves the error pair as it was.
    if (code != 0) SetError(code);
    Log(m_in.pLog, kInit, why.empty() ? msg : std::string(msg) + ": " + why, code, line);
    m_blkNum.Restore();
    return false;
}

bool COfficialAlg::BuildFail(WORD firstOfStep, WORD code) {
    // The step's code goes in first. If the UDP builder fails with 24 and the pair is empty, the
    // first code becomes 24 and the last 35.
    if (firstOfStep != 0) SetError(firstOfStep);
    if (code != 0) SetError(code);
    m_blkNum.Restore();
    return false;
}

// -------------------------------------------------------------------- Init

bool COfficialAlg::Init(const OFFICIAL_ALG_INPUT& in) {
    // Copied before the checks because InitFail logs through m_in.pLog.
    m_in = in;
    if (in.pMcu == nullptr || in.pSlcInfo == nullptr || in.pTlcInfo == nullptr || in.pFlash == nullptr ||
        in.pExt == nullptr || in.pBlkMap == nullptr || (in.pSet == nullptr && in.pSettings == nullptr))
        return InitFail("Get slc SectorOfPage fail", OA_ERR_SECTOR_OF_PAGE, "an input is missing");
    // The settings are held by value: the zone plan and both builders get pointers into m_set,
    // which must not be replaced while they are in use.
    m_set = in.pSet != nullptr ? *in.pSet : ReadOfficialAlgSettings(*in.pSettings);

    std::string why;
    if (!BuildSectorOfPageMap(SOP_KIND::Table, *in.pMcu, *in.pExt, in.pFlash, in.pSlcInfo, m_set.tabUserDataLen,
                              m_slcMap, m_slcCols, &why))
        return InitFail("Get slc SectorOfPage fail", OA_ERR_SECTOR_OF_PAGE, why);
    // Both layouts are measured from the pSlcInfo record; the kind, the user data length and the
    // output maps are what differ.
    if (!BuildSectorOfPageMap(SOP_KIND::Data, *in.pMcu, *in.pExt, in.pFlash, in.pSlcInfo, m_set.dataUserDataLen,
                              m_tlcMap, m_tlcCols, &why))
        return InitFail("Get tlc SectorOfPage fail", OA_ERR_SECTOR_OF_PAGE, why);

    m_pBind = std::make_unique<STR_BIND_RECORD>();
    InitBindRecord(*m_pBind);
    // Without virtual plane binding the record keeps the state InitBindRecord gave it, and the two
    // counts below are read from that.
    if (m_set.zone.bVirtualPlaneBind) {
        DWORD align = 0;
        BuildBindRecord(*in.pMcu, *in.pExt, *m_pBind, in.pFlash, in.pSlcInfo, in.pBlkMap, align, m_set.matrixFolder);
    }
    // This count times the planes is what the flash record grows by: 3 groups on 4 planes add 12
    // blocks. It has to be known before the zone plan, which reads the same flash object.
    m_wBoundBlkCnt = static_cast<WORD>(m_pBind->dwVirtualGroupCnt);
    m_dwBindValue = m_pBind->dwUnboundCnt;

    // The virtual groups sit above the LUN's real blocks until the tables are checked.
    m_blkNum.Enlarge(in.pFlash, static_cast<WORD>(in.pFlash->m_tFlashParam.byPlaneNum * m_wBoundBlkCnt));

    m_pZone = Make<CZone>();
    if (!m_pZone) return InitFail("m_pZone is null", 0);
    ZONE_INPUT zi;
    zi.pSlcInfo = in.pSlcInfo;
    zi.pBlkMap = in.pBlkMap;
    zi.pFlash = in.pFlash;
    zi.pExt = in.pExt;
    zi.pSet = &m_set.zone;
    zi.pBind = m_pBind.get();
    zi.pSlcMap = &m_slcMap;
    zi.pTlcMap = &m_tlcMap;
    zi.pLog = in.pLog;
    if (!m_pZone->Build(zi)) {
        // The plan's own code is stored before OA_ERR_ZONE so that it can become the first code.
        SetError(m_pZone->m_wFirstErr);
        return InitFail("zone build fail", OA_ERR_ZONE);
    }

    m_pAlloc = std::make_unique<STR_DIE_BLK_ALLOC>();
    // BuildBlkAlloc reports success as 0; any other value is its error code.
    if (const WORD allocCode = BuildBlkAlloc(*m_pAlloc, in.pFlash, *m_pZone, in.pExt, in.pSlcInfo); allocCode != 0) {
        SetError(allocCode);
        return InitFail("BuildBlkAlloc fail", OA_ERR_BLK_ALLOC);
    }

    // The address map receives the address of m_slcMap, not a temporary, so the layout member has
    // to outlive it.
    m_pAddrMapManage = Make<CAddrMapManage>(in.pExt, m_set.tabUserDataLen, in.pFlash, in.pSlcInfo, &m_slcMap,
                                            DWORD{m_wBoundBlkCnt}, m_dwBindValue, in.pLog);
    if (!m_pAddrMapManage) return InitFail("m_pAddrMapManage is null", OA_ERR_ADDR_MAP);

    BUILD_TABLE_INPUT bt;
    bt.pZone = m_pZone.get();
    bt.pAlloc = m_pAlloc.get();
    bt.pAddrMap = m_pAddrMapManage.get();
    bt.pSlcMap = &m_slcMap;
    bt.pTlcMap = &m_tlcMap;
    bt.pSlcInfo = in.pSlcInfo;
    bt.pTlcInfo = in.pTlcInfo;
    bt.pFlash = in.pFlash;
    bt.pExt = in.pExt;
    bt.pBlkMap = in.pBlkMap;
    bt.pSet = &m_set.table;
    bt.pLog = in.pLog;
    bt.pBind = m_pBind.get();
    bt.pVmcData = in.pCode != nullptr ? &in.pCode->VmcData() : nullptr;
    bt.tabUserDataLen = m_set.tabUserDataLen;
    m_pBuildTable = Make<CBuildTable>(bt);
    if (!m_pBuildTable) return InitFail("m_pBuildTable is null", OA_ERR_BUILD_TABLE);

    BUILD_UDP_INPUT ui;
    ui.pDisk = in.pDisk;
    ui.pCode = in.pCode;
    ui.pZone = m_pZone.get();
    ui.pAddrMap = m_pAddrMapManage.get();
    ui.pFlash = in.pFlash;
    ui.pSettings = in.pSettings;
    ui.pMcu = in.pMcu;
    ui.pExtFlash = in.pExtFlash;
    ui.pExt = in.pExt;
    ui.pDevA = in.pSlcInfo;
    ui.pDevB = in.pTlcInfo;
    ui.pBlkMap = in.pBlkMap;
    // The factory's current descriptor is picked here, during Init; selecting another one
    // afterwards does not reach the UDP builder.
    ui.pFdl = in.pFdlFactory != nullptr ? in.pFdlFactory->m_pCurFdl : nullptr;
    ui.pBind = m_pBind.get();
    ui.pSlcMap = &m_slcMap;
    ui.pTlcMap = &m_tlcMap;
    ui.pLog = in.pLog;
    ui.pFae = &m_set.table.fae;
    m_pBuildUDP = Make<CBuildUDP>(ui);
    if (!m_pBuildUDP) return InitFail("m_pBuildUDP is null", OA_ERR_BUILD_UDP);
    return true;
}

// ----------------------------------------------------------- BuildAlgTable

bool COfficialAlg::BuildAlgTable(const BUILD_ALG_TABLE_ARGS& a) {
    // Without Init's builders there is nothing to run: the step that needs
    // the missing one fails with its code.
    if (!m_pBuildTable) return BuildFail(0, OA_ERR_BUILD_TABLE);
    // The tables come first because the UDP build below is handed the table builder itself.
    if (!m_pBuildTable->BuildTable(a.dwSeqLow, a.dwSeqHigh))
        return BuildFail(m_pBuildTable->GetFirstErrorCode(), OA_ERR_BUILD_TABLE);

    if (!m_pBuildUDP || a.pG3List == nullptr || a.pOut == nullptr || a.pMapA == nullptr || a.pMapB == nullptr ||
        a.pZoneCnt == nullptr) {
        Log(a.pLog, kBuild, "UDP build inputs missing", OA_ERR_BUILD_UDP, __LINE__);
        return BuildFail(0, OA_ERR_BUILD_UDP);
    }
    if (!m_pBuildUDP->Build(*a.pG3List, m_pBuildTable.get(), *a.pOut, *a.pMapA, *a.pMapB, *a.pZoneCnt))
        return BuildFail(m_pBuildUDP->GetFirstErrorCode(), OA_ERR_BUILD_UDP);

    TAB_CHECK_INPUT ci;
    ci.pZone = m_pZone.get();
    ci.pAddrMap = m_pAddrMapManage.get();
    ci.pSlcInfo = m_in.pSlcInfo;
    ci.pSet = &m_set.table;
    const UNIVERSAL_DISK_PARAM_T* udp = m_pBuildUDP->G3Image();
    if (udp == nullptr) return BuildFail(0, OA_ERR_CHECK);
    // The G3 image is compared with the index image while the flash record still includes the
    // virtual groups.
    if (const TAB_CHECK_RESULT r = CheckAlgTables(*udp, m_pBuildTable->IndexImage(), ci); !r) {
        Log(a.pLog, kBuild, "table check fail: " + r.why, r.code, __LINE__);
        return BuildFail(r.code, OA_ERR_CHECK);
    }

    // From here on the capacity, the G0 image and the page requests are worked out with the
    // original block figures. Only Init enlarges them, so each BuildAlgTable run needs its own
    // Init.
    m_blkNum.Restore();

    DWORD secCap = 0;
    // A capacity failure is logged but records no code; the block figures are already back, so a
    // plain return is enough.
    if (!m_pBuildTable->GetSecCap(secCap)) {
        Log(a.pLog, kBuild, "GetSecCap Fail", 0, __LINE__);
        return false;
    }
    if (a.pG0List == nullptr) return BuildFail(0, OA_ERR_BUILD_UDP);
    if (!m_pBuildUDP->BuildG0(*a.pG0List, secCap, a.dwBindArg)) {
        // BuildG0 can fail without a code, and the error pair then stays unchanged. Callers must
        // go by the return value, not by the codes.
        if (m_pBuildUDP->GetFirstErrorCode() != 0) SetError(m_pBuildUDP->GetFirstErrorCode());
        return false;
    }

    std::string why;
    // The requests come last, from the clusters placed in the address map; a missing output list
    // fails the same way as a failed conversion.
    if (a.pTabMaps == nullptr || !m_pAddrMapManage->BuildTabMap(*a.pTabMaps, &why)) {
        Log(a.pLog, kBuild, "BuildTabMap fail: " + (a.pTabMaps == nullptr ? std::string("no output") : why),
            OA_ERR_ADDR_MAP, __LINE__);
        return BuildFail(0, OA_ERR_ADDR_MAP);
    }
    return true;
}

// ----------------------------------------------------------------- queries

ULONGLONG COfficialAlg::GetBlkSecCnt() const {
    if (!m_pZone || m_in.pFlash == nullptr) return 0;
    // The sectors per page come from the first valid entry of the data layout, which stands for
    // all pages in this figure.
    return DataZoneSectors(*m_pZone, *m_in.pFlash, m_set.table.bSlcAlgDebug, GetFirstValidMapVal(m_tlcMap));
}

void COfficialAlg::GetZoneAddrInfo(BYTE& ch, BYTE& ce, BYTE& lun, DWORD& blk, DWORD& tabBlksPerLun) const {
    if (!m_pZone) return;
    ch = m_pZone->m_resultAddr.byCh;
    ce = m_pZone->m_resultAddr.byCe;
    lun = m_pZone->m_resultAddr.byLun;
    blk = m_pZone->m_resultAddr.dwBlk;
    tabBlksPerLun = m_pZone->m_dwTabBlksPerLun;
}
