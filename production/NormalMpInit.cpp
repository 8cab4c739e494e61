/*
 * Prepares one normal run, from the LDPC coder and the run's saved or restored input to the
 * working objects that write tables. NormalMpInit drives the sequence, and the methods share m_in,
 * whose pointers lead to objects of the calling flow. Earlier steps fill what later ones read: the
 * disk record gives the flash ID, the ID gives the flash parameters, and these feed the checks and
 * the device records. A failing check or table-environment step ends the sequence, whereas a
 * failing coder or working object does not.
 */
#include "production/NormalMpInit.h"

#include <memory>
#include <string>

#include "codemanage/CodeManage.h"
#include "common/ErrorCode.h"
#include "common/FileOp/FileOp.h"
#include "common/LogManage.h"
#include "common/PublicFun.h"
#include "common/SettingConf.h"
#include "scan/AdvanceDataManager.h"
#include "deviceio/BasicCMD.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "flashconf/FDLFactory.h"
#include "flashconf/FlashSelect.h"
#include "flashconf/PindrelTag.h"
#include "boot/AddrManagerBasic.h"
#include "WrAlgTabManage/WrAlgTabManage.h"
#include "drivemodel/DeviceInfo.h"
#include "drivemodel/DiskParam.h"
#include "production/DiskParamCheck.h"
#include "production/FlowInput.h"
#include "production/MirrorDataHolder.h"
#include "production/MultiProduction.h"
#include "scan/LdpcCoder.h"
#include "scan/SimTableEnvir.h"
#include "scan/TableEnvir.h"
#include "platform/profile.h"

namespace {

constexpr const char* kDrenvik = "drenvik";
constexpr const char* kTag = "!NormalMpInit";
constexpr BYTE kScanTypeKeepTables = 7;
constexpr BYTE kMpKindSimulated = 6;

// The coder file, or its temporary text copy when its .dat twin has one.
std::string CoderFile(const std::string& ini, const std::string& dat) {
    const std::string base = PublicW32::GetModulePath() + "\\public\\Coder\\";
    std::string copy;
    return GetDatTempTxtPath(base + dat, copy) ? copy : base + ini;
}

}  // namespace

bool CNormalMpInit::CreateMirrorDataMgr(bool rewriteModels) {
    if (m_in.mirror != nullptr)
        CreateAlgMirrorDataMgr(*m_in.mirror, m_in.mp->GetDiskParam(), CSettingConf::GetInstance()->GetSubVer(),
                               rewriteModels);
    return true;
}

bool CNormalMpInit::CreateTableEnvir() {
    if (m_in.tabEnvir == nullptr) return true;
    // Assigning to the holder destroys an environment it held before, so no raw pointer to the old
    // one may be kept across this step. The real environment takes the address of the factory's
    // m_pCurFdl, or null without a factory; NormalMpInit calls GetFDL beforehand.
    if (CSettingConf::GetInstance()->GetMpType() == kMpKindSimulated)
        *m_in.tabEnvir = std::make_unique<scan::CSimTableEnvir>();
    else
        *m_in.tabEnvir = std::make_unique<scan::CEnvirSetTarq>(m_in.fdl != nullptr ? &m_in.fdl->m_pCurFdl : nullptr,
                                                              m_in.logName, 0);
    return true;
}

bool CNormalMpInit::InitTableEnvir() {
    scan::ITableEnvir* envir = m_in.tabEnvir != nullptr ? m_in.tabEnvir->get() : nullptr;
    if (envir == nullptr) {
        if (m_in.log != nullptr)
            m_in.log->WriteDebugLog(LOG_ERROR, kDrenvik, kTag, "no table environment", 46, __LINE__);
        return false;
    }
    _STR_DISK_PARAM* disk = m_in.mp->GetDiskParam();
    if (envir->Init(disk->pCmd, m_in.normal, m_in.slc, m_in.flash, m_in.ext) != 0) return true;
    // Both environments are also CBaseEnvir, which keeps the cause.
    const auto* base = dynamic_cast<const scan::CBaseEnvir*>(envir);
    // Init has returned 0 here, which means refusal. A cause kept by the environment goes into the
    // store before NormalMpInit adds 46, so it stays ahead of that general index. With no cause
    // kept, only the log tells of it.
    if (base != nullptr && base->GetFirstErrorCode() != 0) {
        if (m_in.err != nullptr) m_in.err->SetErrorCode(base->GetFirstErrorKey(), static_cast<short>(base->GetFirstErrorCode()));
    } else if (m_in.log != nullptr) {
        m_in.log->WriteDebugLog(LOG_ERROR, kDrenvik, kTag, "table environment refused without an error of its own", 46,
                                __LINE__);
    }
    return false;
}

void CNormalMpInit::InitWorkingObjects() {
    _STR_DISK_PARAM* disk = m_in.mp->GetDiskParam();
    scan::ITableEnvir* envir = m_in.tabEnvir != nullptr ? m_in.tabEnvir->get() : nullptr;
    const std::string logFolder = PublicW32::GetModulePath() + "\\UI_3\\log";
    if (m_in.writer != nullptr && !m_in.writer->Init(disk->pCmd, envir, m_in.normal, m_in.flash, m_in.ldpc, m_in.logName, logFolder))
        Trace("table writer init fail (ignored).");
    if (m_in.adv != nullptr && m_in.writer != nullptr) {
        // The manager searches the reserved rows, most of them never written:
        // its reads go through a reader of their own, so that the rows it
        // passes over leave no error in the run's store and the run's first
        // error stays the step's own.
        struct SearchReader {
            // passedOver must stay declared before reader: members are built in this order and
            // destroyed in reverse, so the store outlives the reader that was given its address.
            CErrorCode passedOver;
            CWrAlgTabManage reader{&passedOver};
        };
        // The lambda below captures this shared pointer by value, so the reader lives as long as a
        // copy of the callback does, beyond the end of this method. A capture by reference would
        // dangle.
        auto search = std::make_shared<SearchReader>();
        if (!search->reader.Init(disk->pCmd, envir, m_in.normal, m_in.flash, m_in.ldpc, m_in.logName, logFolder))
            Trace("advance-data search reader init fail (ignored).");
        CSettingConf* conf = CSettingConf::GetInstance();
        if (!m_in.adv->Init([search](const _STR_TAB_ADDR_INFO& piece, BYTE* out) { return search->reader.ReadPiece(piece, out); },
                            m_in.slc, m_in.flash, m_in.ldpc, static_cast<DWORD>(conf->GetAdvancePointMaxBlkNo()),
                            static_cast<DWORD>(conf->GetAdvancePointMaxPageNo())))
            Trace("advance-data manager init fail (ignored).");
    }
    if (m_in.addr != nullptr && !m_in.addr->Init(m_in.slc, m_in.flash, m_in.ext->wEccMode, logFolder))
        Trace("address manager init fail (ignored).");
}

void CNormalMpInit::Trace(const std::string& text) {
    if (m_in.log != nullptr) m_in.log->WriteDebugLog(LOG_TRACE, "", kTag, text, 0, 0);
}

bool CNormalMpInit::Fail(short index, const std::string& text, int line) {
    // Log and error store get the same index, and the fixed false lets a step record and leave in
    // one return statement.
    if (m_in.log != nullptr) m_in.log->WriteDebugLog(LOG_ERROR, kDrenvik, kTag, text, static_cast<WORD>(index), line);
    if (m_in.err != nullptr) m_in.err->SetErrorCode(kDrenvik, index);
    return false;
}

bool CNormalMpInit::NormalMpCfgIsValid() {
    CSettingConf* conf = CSettingConf::GetInstance();
    _STR_DISK_PARAM* disk = m_in.mp != nullptr ? m_in.mp->GetDiskParam() : nullptr;
    if (disk == nullptr || m_in.ext == nullptr) return false;
    if (m_in.log != nullptr) m_in.log->WriteDebugLog(LOG_TRACE, "", "!NormalMpCfgIsValid", "init AlgMirrorDataMgr.", 0, 0);
    if (conf->GetScanType() == kScanTypeKeepTables) {
        if (!CreateMirrorDataMgr(true)) return false;
    } else {
        if (m_in.log != nullptr) m_in.log->WriteDebugLog(LOG_TRACE, "", "!NormalMpCfgIsValid", "adjust disk param.", 0, 0);
        const std::string folder = m_in.log != nullptr ? m_in.log->GetLogPath() : std::string();
        // The correction must come before CreateMirrorDataMgr and JudgeCapConfig, because both are
        // given this same disk record. ModifyDiskParam gets the error store itself, so a cause it
        // records stands before index 1.
        if (!ModifyDiskParam(conf, m_in.out16, folder, disk, m_in.err)) {
            if (m_in.err != nullptr) m_in.err->SetErrorCode(kDrenvik, 1);
            if (m_in.log != nullptr)
                m_in.log->WriteDebugLog(LOG_ERROR, kDrenvik, "!NormalMpCfgIsValid", "adjust disk param fail!", 1, __LINE__);
            return false;
        }
        if (!CreateMirrorDataMgr(false)) return false;
    }
    if (m_in.log != nullptr) m_in.log->WriteDebugLog(LOG_ERROR, "", "!NormalMpCfgIsValid", "Judge Cap.", 0, 0);
    std::string why;
    if (!JudgeCapConfig(disk, *m_in.ext, &why)) {
        if (m_in.err != nullptr) m_in.err->SetErrorCode(kDrenvik, 71);
        if (m_in.log != nullptr)
            m_in.log->WriteDebugLog(LOG_ERROR, kDrenvik, "!NormalMpCfgIsValid", "Judge Cap fail!\r\n" + why, 71, __LINE__);
        return false;
    }
    return true;
}

bool CNormalMpInit::NormalMpInit() {
    CSettingConf* conf = CSettingConf::GetInstance();
    _STR_DISK_PARAM* disk = m_in.mp != nullptr ? m_in.mp->GetDiskParam() : nullptr;
    // A null among these required inputs ends the run with no index recorded. ldpc, fdl, mirror,
    // writer, adv and addr may be null, and their steps are then skipped; a null tabEnvir fails
    // later with 46.
    if (disk == nullptr || m_in.flash == nullptr || m_in.flashParam == nullptr || m_in.ext == nullptr ||
        m_in.code == nullptr || m_in.slc == nullptr || m_in.normal == nullptr)
        return false;
    CBasicCMD* cmd = disk->pCmd;
    const bool simulated = cmd == nullptr || cmd->IsRealDevice() == 0;

    // 1. The LDPC coder; a failed context is left marked unusable by the
    // coder itself and does not stop the run.
    if (m_in.ldpc != nullptr) {
        const std::string cfg = CoderFile("config.ini", "config.dat");
        const std::string mtx = CoderFile("Brellum_8_73.ini", "Brellum_8_73.dat");
        InitLdpcCodec(cfg.c_str(), m_in.ldpc, mtx.c_str());
    }
    // 2-3. The run's inputs.
    const bool recurrence = conf->GetIsRecurrence();
    // The restore has to come first, because it is handed the disk record from which the flash ID,
    // channel and CE figures are read below.
    if (recurrence) {
        Trace("recurrence mp flow iput.");
        if (!RecurrenceMpFlowInput(disk->byPhyDiskNo, disk, simulated))
            return Fail(48, "recurrence mp flow iput fail!", __LINE__);
    }
    Trace("save mp flow input.");
    if (!SaveMpFlowInput(m_in.log, recurrence ? nullptr : disk, disk->byPhyDiskNo, simulated))
        return Fail(47, "save mp flow input fail!", __LINE__);
    // From here on the run reads its configuration (the flash part, the
    // extended record, the code sets, the device records): each file is
    // checked against the disk once, not at every key, and the run works
    // from one version of each. Its own writes are read back as written.
    const plat::ProfileReadScope oneVersion;
    // 4. The flash of the (possibly restored) record.
    const std::string firstId = FieldText(disk->szFlashId, DISK_FLASH_ID_LEN);
    // The assignment below copies the parameters by value, so flashParam, which mp and JudgeCap
    // receive, does not follow later changes inside m_in.flash. Another LoadFlashParam call would
    // need the copy repeated.
    m_in.flash->LoadFlashParam(firstId);
    *m_in.flashParam = m_in.flash->m_tFlashParam;
    m_in.mp->SetFlashParam(m_in.flashParam);
    // 5. The extended flash record.
    Trace("get extend flash info.");
    const std::string flashSelect = conf->GetFlashSelect();
    if (!GetExtendFlashInfo(flashSelect, firstId, m_in.ext)) return Fail(2, "get extend flash info fail.", __LINE__);
    m_in.mp->SetExtendFlashConf(CExtendFlashConf::GetInstance());
    // 6. The configuration against the drive.
    Trace("judge mp cfg is valid.");
    // Indexes pile up from cause to consequence: after a capacity failure 71 is already recorded,
    // Fail adds 57, and the flow adds its own index after that.
    if (!NormalMpCfgIsValid()) return Fail(57, "mp cfg is fouse error!\r\n", __LINE__);
    // 7. The code manager.
    Trace("init code mgr.");
    std::string tag;
    GetB0KBLayerTag(flashSelect, tag);
    const std::string flashId = m_in.flash->GetFlashId();
    // Both parts must hold: 2CB47832AA04 with tag 28 gives 1, the same ID with another tag gives
    // 0. Likewise dual needs two channels and a byCeNum of 1; two channels with byCeNum 2 give 0.
    const int is28 = (flashId == "2CB47832AA04" || flashId == "2CB47832AA05") && tag == "28" ? 1 : 0;
    const int dual = disk->tChannelModel.byChannelNum == 2 && disk->tCeModel.byCeNum == 1 ? 1 : 0;
    if (!m_in.code->Init(m_in.ext, cmd, dual, is28, 0)) {
        if (m_in.log != nullptr)
            m_in.log->WriteDebugLog(LOG_ERROR, kDrenvik, kTag, "init code mgr fail!", m_in.code->GetFirstErrorCode(),
                                    __LINE__);
        if (m_in.err != nullptr) {
            // The manager's own part name and code go in first, then 17 under this part's name.
            // Fail alone would record only the 17 and lose the cause.
            m_in.err->SetErrorCode(m_in.code->GetPartNameOfFirstErr(), static_cast<short>(m_in.code->GetFirstErrorCode()));
            m_in.err->SetErrorCode(kDrenvik, 17);
        }
        return false;
    }
    // 8. The two device-information records.
    Trace("init device info.");
    std::string why;
    // Only the first record may ask for SLC pages, and only when the flash parameters allow it;
    // the second passes 0. Both failures share index 3, so the log text tells them apart.
    const int slcPages = m_in.flash->m_tFlashParam.dwIsSupportSlcMode != 0 ? 1 : 0;
    if (!InitDeviceInfo(m_in.slc, disk, 0, slcPages, m_in.flash, m_in.ext, &why))
        return Fail(3, "init slc device info fail! " + why, __LINE__);
    InitGroupInfo(m_in.slc, m_in.flash);
    if (!InitDeviceInfo(m_in.normal, disk, 1, 0, m_in.flash, m_in.ext, &why))
        return Fail(3, "init tlc device info fail! " + why, __LINE__);
    // 9. The flash descriptor.
    if (m_in.fdl != nullptr) {
        std::string cq, wordLine, type, ini;
        GetFlashCfgPaths(GetFlashSelect(firstId, flashSelect), cq, wordLine, type, ini);
        m_in.fdl->GetFDL(firstId, type, ini, cq, wordLine);
    }
    // 10-12. The table environment in the write-table code.
    if (!CreateTableEnvir()) return false;
    Trace("switch alg scan.bin.");
    // The write-table code must be running before InitTableEnvir sends the environment to the
    // drive. A failed switch therefore stops here with 18 and nothing is sent.
    if (!m_in.code->SwitchCode(E_WRITE_TAB_CODE)) return Fail(18, "switch alg scan fail!", __LINE__);
    Trace("init alg scan.");
    if (!InitTableEnvir()) return Fail(46, "init alg scan fail!\r\n", __LINE__);
    // 13. The controller's limits.
    if (!JudgeCap(disk, m_in.err, *m_in.flashParam, *m_in.ext)) return false;
    // 14. The remaining working objects.
    InitWorkingObjects();
    // This point is reached even when the table writer, advance-data manager or address manager
    // failed to initialise. Such a failure leaves only a trace line, so a true result does not
    // prove that those three are ready.
    return true;
}
