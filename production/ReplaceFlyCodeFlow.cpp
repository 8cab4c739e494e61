/*
 * Rebuilds a drive's boot tables and fly code from what the drive itself still holds, then writes
 * them back. RunReplaceFlyCode runs one CReplaceRun, whose Run goes straight through: flash
 * selection, boot points, device records, boot maps, UDP and G0 UDP, fly code, write. Each step
 * feeds the next, and the first failure is recorded in the error object and ends the run. The full
 * mode also chooses a flash override, sets the new firmware version and finally rewrites the
 * IDENTIFY page; the other mode leaves these out.
 */
#include "production/ReplaceFlyCodeFlow.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cctype>

#include "WrAlgTabManage/WrAlgTabManage.h"
#include "boot/AddrManagerBasic.h"
#include "boot/TabDump.h"
#include "common/LogManage.h"
#include "common/ProtocolAnalyze.h"
#include "mirrordata/C4KAlgMirrorDataMgr.h"
#include "production/FlyCodeBuild.h"
#include "production/MirrorDataHolder.h"
#include "production/ProgressReport.h"
#include "production/RdtScanBoot.h"
#include "production/SataLog.h"
#include "production/TableBuildSteps.h"
#include "production/TableWriteStep.h"
#include "production/VersionParams.h"
#include "codemanage/CodeManage.h"
#include "deviceio/BasicCMD.h"
#include "flashconf/ExtendFlashConf.h"
#include "flashconf/FlashSelect.h"
#include "scan/NorScanEnvir.h"
#include "common/ErrorCode.h"
#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "common/PublicFun.h"
#include "common/SettingConf.h"
#include "drivemodel/DeviceInfo.h"
#include "drivemodel/DiskParam.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/FDLFactory.h"
#include "production/DiskParamCheck.h"
#include "production/MultiProduction.h"
#include "scan/BaseEnvir.h"
#include "scan/LdpcCoder.h"
#include "scan/SimTableEnvir.h"
#include "scan/TableEnvir.h"

namespace {

constexpr BYTE kMpKindSimulated = 6;

std::string Upper(std::string s) {
    // The lambda takes unsigned char because std::toupper is undefined for negative values, which
    // a plain char above 0x7F can be.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}

// A missing key gives an empty string, which ReplaceFlashOverride treats like any other value that
// does not match.
std::string ReplaceParam(const std::string& key) {
    // The same file as \FWupdateTool\Param.ini: names are looked up without regard to case.
    PublicW32::IIniFile ini(PublicW32::GetModulePath() + "\\FWupdateTool\\param.ini");
    return ini.GetString("UI", key, "");
}

std::string CoderFile(const std::string& ini, const std::string& dat) {
    const std::string base = PublicW32::GetModulePath() + "\\public\\Coder\\";
    std::string copy;
    return GetDatTempTxtPath(base + dat, copy) ? copy : base + ini;
}

}  // namespace

// Maps the few flash IDs that need a different configuration to its name. An empty result means no
// override, and Run then keeps the configured selection. The ID is compared without regard to
// case, the parameter values with regard to it. layer28 is cleared first, so it is true only when
// the 28 variant was detected in this call.
std::string ReplaceFlashOverride(const std::string& firstFlashId, const std::function<bool(std::string&)>& detect,
                                 bool& layer28) {
    layer28 = false;
    const std::string id = Upper(firstFlashId);
    // Only the exact value "M16" selects the 96GB entry; a missing or different value gives
    // N18_128GB.
    if (id == "2CD40C32AA00" || id == "89D40C32AA00") return ReplaceParam("M16_N18") == "M16" ? "M16_96GB" : "N18_128GB";
    // Here the test is for the second name of the key: without the exact value "N28A" the result
    // is M26A_58GB.
    if (id == "2CA36032C600") return ReplaceParam("M26A_N28A") == "N28A" ? "M26A_120GB" : "M26A_58GB";
    if (id == "2CB47832AA04" || id == "2CB47832AA05") {
        std::string layer;
        // Detection talks to the drive, so it is called for these two IDs only. "B0KB_28" contains
        // "28" and sets the flag; "B0KB_48", an unchanged empty text or a failed detection all end
        // at B0KB_48.
        if (detect && detect(layer) && layer.find("28") != std::string::npos) {
            layer28 = true;
            return "B0KB_28";
        }
        return "B0KB_48";
    }
    return "";
}

// Fills two records of the same drive, slc with mode 0 and normal with mode 1. Group information
// is made for slc alone, and before the normal record is started. The blocks are marked good only
// after both records succeeded, so on failure neither record may be used.
bool InitReplaceDeviceInfo(CBaseFlashConf* flash, _STR_DEVICE_INFO* slc, _STR_DEVICE_INFO* normal,
                           const _STR_EXTEND_FLASH_INFO* ext, _STR_DISK_PARAM* disk, CSSDErrorCode* err) {
    const int slcPages = flash != nullptr && flash->IsED3OrOBP() ? 1 : 0;
    bool ok = InitDeviceInfo(slc, disk, 0, slcPages, flash, ext);
    if (ok) {
        InitGroupInfo(slc, flash);
        ok = InitDeviceInfo(normal, disk, 1, 0, flash, ext);
    }
    if (!ok) {
        if (err != nullptr) err->SetErrorCode("drenvik", 3);
        return false;
    }
    SetAllGoodBlk(normal);
    SetAllGoodBlk(slc);
    return true;
}

// Prepares what WriteTab needs, in dependency order: flash parameters, scan environment, LDPC
// coder, then the writer, which receives raw pointers to the environment and the coder. The caller
// owns these objects. fdl, err, ldpc and writer may be null and their part is then left out; mp,
// its disk parameters, flash and flashParam are required.
bool InitTableWriteEnvir(CMultiProduction* mp, _STR_DEVICE_INFO* slc, CBaseFlashConf* flash,
                         std::unique_ptr<scan::ITableEnvir>& envir, CWrAlgTabManage* writer, CFDLFactory* fdl,
                         _STR_DEVICE_INFO* normal, const _STR_EXTEND_FLASH_INFO* ext, CSSDErrorCode* err,
                         T_LDPC_CODER* ldpc, const std::string& logName, _STR_FLASH_PARAM* flashParam) {
    if (mp == nullptr || mp->GetDiskParam() == nullptr || flash == nullptr || flashParam == nullptr) return false;
    *flashParam = flash->m_tFlashParam;
    mp->SetFlashParam(flashParam);
    // The simulated kind swaps only the environment object; the steps after it are the same for
    // both kinds, since they use the ITableEnvir interface.
    if (CSettingConf::GetInstance()->GetMpType() == kMpKindSimulated)
        envir = std::make_unique<scan::CSimTableEnvir>();
    else
        envir = std::make_unique<scan::CEnvirSetTarq>(fdl != nullptr ? &fdl->m_pCurFdl : nullptr, logName, 0);
    CBasicCMD* cmd = mp->GetDiskParam()->pCmd;
    if (envir->Init(cmd, normal, slc, flash, ext) == 0) {
        const auto* base = dynamic_cast<const scan::CBaseEnvir*>(envir.get());
        if (err != nullptr) {
            // The environment's own error is set before the general 46, so the more exact cause is
            // handed over first.
            if (base != nullptr && base->GetFirstErrorCode() != 0)
                err->SetErrorCode(base->GetFirstErrorKey(), short(base->GetFirstErrorCode()));
            err->SetErrorCode("drenvik", 46);
        }
        return false;
    }
    if (ldpc != nullptr) {
        const std::string cfg = CoderFile("config.ini", "config.dat");
        const std::string mtx = CoderFile("Brellum_8_73.ini", "Brellum_8_73.dat");
        InitLdpcCodec(cfg.c_str(), ldpc, mtx.c_str());  // a coder that failed marks itself unusable
    }
    if (writer != nullptr)
        writer->Init(cmd, envir.get(), normal, flash, ldpc, logName, PublicW32::GetModulePath() + "\\UI_3\\log");
    return true;
}

// Asks the drive itself which layer variant it has: the scan code is loaded, command 0x58 must be
// accepted, the scan environment is set up, and command 0x81 returns one byte per channel/CE. The
// order matters, as each step runs on what the one before has set up. A false result means the
// variant is unknown.
bool DetectB0KBLayerType(_STR_DISK_PARAM* disk, const std::string& flashSelect, std::string& layer) {
    if (disk == nullptr || disk->pCmd == nullptr) return false;
    CBasicCMD* cmd = disk->pCmd;
    const std::string firstId = FieldText(disk->szFlashId, DISK_FLASH_ID_LEN);
    // The configured selection is used here because the override that would replace it depends on
    // this function's answer.
    const _STR_FLASH_SELECT select = GetFlashSelect(firstId, flashSelect);
    std::string cq, wordLine, type, ini;
    GetFlashCfgPaths(select, cq, wordLine, type, ini);
    CBaseFlashConf flash(firstId, type, ini, cq, wordLine);
    _STR_EXTEND_FLASH_INFO ext;
    std::memset(&ext, 0, sizeof(ext));
    CExtendFlashConf::GetInstance()->CopyFlashInfo(flashSelect, &ext, firstId.c_str());

    CCodeManage code("", 0);
    if (!code.Init(&ext, cmd, 0, 0, 0) || !code.SwitchCode(E_SCAN_CODE)) return false;
    std::array<BYTE, 512> req{};
    req[0] = 0x58;
    if (!cmd->ExecVendorCmd(req.data(), nullptr, 0)) return false;

    _STR_DEVICE_INFO dev;
    if (!InitDeviceInfo(&dev, disk, 0, flash.m_tFlashParam.dwIsSupportSlcMode != 0 ? 1 : 0, &flash, &ext)) return false;
    InitGroupInfo(&dev, &flash);
    scan::CTarqNorScanEnvir envir(cmd, "");
    envir.InitEnvir(&flash, &ext, nullptr, &dev);
    envir.ReloadEnvir(0);

    // The request buffer is used a second time, so it is cleared to keep nothing of the 0x58
    // command.
    req.fill(0);
    req[0] = 0x81;
    std::array<BYTE, 512> answer{};
    if (!cmd->ExecVendorCmd(req.data(), answer.data(), DWORD(answer.size()))) return false;
    // The answer holds four bytes per channel: channel 1, CE 2 is byte 4 * 1 + 2 = 6. The first
    // populated position decides for the whole drive, and later ones are not compared. A byte
    // other than 1 or 2 there clears the text and fails.
    for (BYTE ch = 0; ch < 4; ++ch) {
        for (BYTE ce = 0; ce < 4; ++ce) {
            if (disk->tChannelModel.abyChannel[ch] == CHCE_MODEL_ABSENT || disk->tCeModel.abyCe[ch][ce] == CHCE_MODEL_ABSENT)
                continue;
            switch (answer[4 * ch + ce]) {
                case 1: layer = "B0KB_28"; return true;
                case 2: layer = "B0KB_48"; return true;
                default: layer.clear(); return false;
            }
        }
    }
    return true;  // no populated channel/CE in reach: the text stays as it was
}

namespace {

constexpr const char* kReplaceTag = "!ReplaceFlyCode";

// A run of the replacement: every object of the run lives here and goes
// with it.
class CReplaceRun {
public:
    CReplaceRun(CMultiProduction* mp, _STR_FLOW_STATUS* st, CSSDErrorCode* err, CLogManage* log, bool full,
                std::string logName)
        : m_mp(mp), m_st(st), m_err(err), m_log(log), m_full(full), m_logName(std::move(logName)) {}
    // Frees the mirror manager that Run had created. Because it is done here, the early returns in
    // Run need no cleanup of their own.
    ~CReplaceRun() { SafeDeleteObject(m_mirror); }

    void Run();

private:
    // Logs and records an error of this flow under "drenvik". It returns false so that a bool
    // method can return the call directly; Run casts the result to void. The log may be null, the
    // error object may not.
    bool Fail(short index, const std::string& text, int line) {
        if (m_log != nullptr) m_log->WriteDebugLog(LOG_ERROR, "drenvik", kReplaceTag, text, WORD(index), line);
        m_err->SetErrorCode("drenvik", index);
        return false;
    }
    // Like Fail, but keeps the part name and code of the object that failed, so the station sees
    // the original cause instead of an index of this flow.
    void Forward(const std::string& part, WORD code, const std::string& text, int line) {
        if (m_log != nullptr) m_log->WriteDebugLog(LOG_ERROR, "drenvik", kReplaceTag, text, code, line);
        m_err->SetErrorCode(part, short(code));
    }
    void Trace(const std::string& text) {
        if (m_log != nullptr) m_log->WriteDebugLog(LOG_TRACE, "", kReplaceTag, text, 0, 0);
    }
    bool RewriteIdentify(CCodeManage& code);

    CMultiProduction* m_mp;
    _STR_FLOW_STATUS* m_st;
    CSSDErrorCode* m_err;
    CLogManage* m_log;
    bool m_full;  // the fly-code replacement; false: the code replacement
    std::string m_logName;
    // Null until Run creates it; the UDP loads and the version checks read through it, so it has
    // to live as long as the run.
    C4KAlgMirrorDataMgr* m_mirror = nullptr;
    // The loaded UDP and G0 UDP images. In full mode the last G0 entry is patched in place, and
    // RewriteIdentify later reads the same bytes again.
    OwnedUdpList m_udp, m_g0;
};

// Expects non-null disk parameters and command object. Progress is reported after the step it
// names.
void CReplaceRun::Run() {
    _STR_DISK_PARAM* disk = m_mp->GetDiskParam();
    CSettingConf* conf = CSettingConf::GetInstance();
    CBasicCMD* cmd = disk->pCmd;
    const std::string firstId = FieldText(disk->szFlashId, DISK_FLASH_ID_LEN);

    // 2-3. The flash selection and configuration.
    bool layer28 = false;
    std::string override;
    // Only the full mode may override the selection; otherwise override stays empty and the
    // configured one is used below.
    if (m_full)
        override = ReplaceFlashOverride(firstId, [&](std::string& text) {
            return DetectB0KBLayerType(disk, conf->GetFlashSelect(), text);
        }, layer28);
    const std::string select = override.empty() ? conf->GetFlashSelect() : override;
    std::string cq, wordLine, type, ini;
    GetFlashCfgPaths(GetFlashSelect(firstId, select), cq, wordLine, type, ini);
    CBaseFlashConf flash(firstId, type, ini, cq, wordLine);
    if (m_full) ReportReplaceInit(m_mp, m_st);

    // 5. The extended flash record.
    _STR_EXTEND_FLASH_INFO ext;
    std::memset(&ext, 0, sizeof(ext));
    if (!GetExtendFlashInfo(select, firstId, &ext)) return (void)Fail(2, "get extend flash info fail!", __LINE__);
    m_mp->SetExtendFlashConf(CExtendFlashConf::GetInstance());

    // 6. The boot points the drive holds; its run-time models replace the record's.
    Trace("find boot points.");
    std::vector<AnalysisLayerDef::_BOOT_PAINT> paints;
    CreateAlgMirrorDataMgr(m_mirror, disk, conf->GetSubVer(), true);
    // The creator reports failure by leaving the pointer null, so that is tested before the first
    // call through it.
    if (m_mirror == nullptr || !m_mirror->GetAllBootIndexFromFlash(paints))
        return (void)Fail(7, "get boot index from flash fail!", __LINE__);
    if (m_full) ReportBootPointFound(m_mp, m_st);

    // 8-9. Device records and addresses.
    _STR_DEVICE_INFO slc, normal;
    if (!InitReplaceDeviceInfo(&flash, &slc, &normal, &ext, disk, m_err))
        return (void)Fail(56, "init device info fail!", __LINE__);
    CAddrManagerBasic addr;
    addr.Init(&slc, &flash, ext.wEccMode, "");

    // 10. The code manager.
    CCodeManage code("", 1);
    // The dual flag is set only for two channels with one CE each; two channels with two CEs give
    // 0.
    const int dual = disk->tChannelModel.byChannelNum == 2 && disk->tCeModel.byCeNum == 1 ? 1 : 0;
    // The full mode picks the code by firmware version and passes on the detected layer variant;
    // the code replacement uses the plain Init with neither.
    const bool codeOk = m_full ? code.InitByFwVersion(&ext, cmd, dual, layer28 ? 1 : 0) : code.Init(&ext, cmd, dual, 0, 0);
    if (!codeOk) return Forward(code.GetPartNameOfFirstErr(), code.GetFirstErrorCode(), "init code mgr fail!", __LINE__);

    // 11-13. The boot tables on the blocks the drive's indexes name.
    CFlyCodeBoot boot(CSettingConf::GetPrivateCfgPath(), &code);
    if (!boot.Init(&addr, &flash, &slc))
        return Forward(boot.GetPartNameOfFirstErr(), boot.GetFirstErrorCode(), "init fly code boot fail!", __LINE__);
    std::vector<TAB_MAP> bootMaps;
    if (!boot.MakeTableMap(paints, cmd, bootMaps, m_logName))
        return Forward(boot.GetPartNameOfFirstErr(), boot.GetFirstErrorCode(), "make table map fail!", __LINE__);
    if (m_full) {
        ReportBootPointBuilt(m_mp, m_st);
    } else {
        const WORD pass = 0;
        ReportBootStep(m_st, m_mp, &pass, 1);
    }

    // 14-18. The drive's UDP and G0 UDP, patched.
    if (!LoadFtlVersionUdp(m_udp, m_mirror))
        return Forward(m_mirror->GetPartNameOfFirstErr(), m_mirror->GetFirstErrorCode(), "load UDP fail!", __LINE__);
    // Both lists must be loaded and adjusted before BuildFlycode, which takes them as its input.
    // back() relies on the successful load just above.
    if (m_full && !GetMpNewVersionParam(m_mirror, m_udp.LastData(), m_udp.list.back().dwLen))
        return (void)Fail(157, "MP new version fail!", __LINE__);
    if (!GetG0UdpBuffer(m_g0, m_mirror))
        return Forward(m_mirror->GetPartNameOfFirstErr(), m_mirror->GetFirstErrorCode(), "load G0 UDP fail!", __LINE__);
    if (m_full) {
        BYTE* g0 = m_g0.LastData();
        // The IDENTIFY copy fills bytes 512 to 1023, so a shorter image would be written past its
        // end by the two calls below.
        if (m_g0.list.back().dwLen < 1024) return (void)Fail(158, "G0 UDP without its IDENTIFY copy", __LINE__);
        PublicW32::IIniFile param(FwUpdateParamPath());
        // The version goes in before the checksum, as changing its characters changes the byte
        // sum.
        SetIdentifyFirmwareVer(g0 + 512, param.GetString("UI", "FW_VERSION", "").c_str());
        // The drive takes an IDENTIFY page only when its bytes sum to 0: without
        // the checksum made anew it would answer with its controller's defaults
        // and lose its model, serial and capacity at the next power-on.
        SetIdentifyChecksum(g0 + 512);
        if (!VerifyFtlVersionIni(g0, m_mirror)) return (void)Fail(158, "verify FTL version fail!", __LINE__);
    }

    // 19-21. The fly code and the maps.
    if (!BuildFlycode(&code, bootMaps, m_udp.list, m_g0.list, 1)) return (void)Fail(29, "build fly code fail!", __LINE__);
    if (m_full) ReportTableBuilt(m_mp, m_st);
    std::vector<TAB_MAP> all;
    // Only the boot maps are merged, so no other table is passed to the writer in this run.
    if (!MergeAllMap(flash.m_tFlashParam.wRealPageOfBlock, all, {&bootMaps}))
        return (void)Fail(10, "merge maps fail!", __LINE__);

    // 22-23. The writer and its environment; the coder outlives the writer.
    LdpcHolder ldpc;
    CWrAlgTabManage writer(m_err);
    CFDLFactory fdl;
    fdl.GetFDL(firstId, type, ini, cq, wordLine);
    std::unique_ptr<scan::ITableEnvir> envir;
    _STR_FLASH_PARAM flashParam{};
    if (!InitTableWriteEnvir(m_mp, &slc, &flash, envir, &writer, &fdl, &normal, &ext, m_err, &ldpc.coder, m_logName,
                             &flashParam))
        return (void)Fail(10, "init table write envir fail!", __LINE__);
    // The dumps are made before writing, so they are there to compare with when the write fails.
    if (conf->GetLogOutputMode() == 0) {
        OutputTabInfoCsv(m_logName, all, {});
        OutputAlgTabBin(m_logName, all);
    }

    // 25. Writing.
    WRITE_TAB_INPUT in;
    in.flash = &flash;
    in.err = m_err;
    in.udpList = &m_udp.list;
    in.cmd = cmd;
    in.logName = m_logName;
    in.envir = envir.get();
    in.log = m_log;
    in.code = &code;
    in.writer = &writer;
    // WriteTab fills these result bytes; only the report of the code replacement passes them on.
    BYTE result[16] = {};
    const bool written = WriteTab(in, all, result, sizeof(result));
    // The outcome is reported before the failure return, so a failed write also reaches the
    // progress display.
    if (m_full)
        ReportWriteTableComplete(m_mp, m_st, written ? 1 : 0);
    else
        ReportWriteTableSuccess(m_st, m_mp, "", 0, 0, 0, result, 0, written ? 1 : 0);
    if (!written) return (void)Fail(10, "write table fail!", __LINE__);

    // 26. The IDENTIFY page with the new firmware version.
    if (m_full) RewriteIdentify(code);
}

// Writes the IDENTIFY copy that Run patched in the last G0 image to its own sector, which lies
// SATA_LOG_IDENTIFY_SECTOR behind the capacity read from that same page.
bool CReplaceRun::RewriteIdentify(CCodeManage& code) {
    CBasicCMD* cmd = m_mp->GetDiskParam()->pCmd;
    std::vector<BYTE> page(m_g0.LastData() + 512, m_g0.LastData() + 1024);
    const ULONGLONG lba = SataLogCapacity(page.data()) + SATA_LOG_IDENTIFY_SECTOR;
    // A capacity of 0 would put the sector at the start of the drive. An address above 32 bits
    // would be cut by the DWORD cast: 0x100000010 would become sector 0x10.
    if (SataLogCapacity(page.data()) == 0 || lba > 0xFFFFFFFFull)
        return Fail(11, "IDENTIFY sector outside the 32-bit address", __LINE__);
    // The switch is skipped when the normal code already runs; otherwise it has to succeed before
    // the raw write.
    if (!code.IsFWProType("CODE") && !code.SwitchCode(E_NORMAL_CODE_EX)) {
        Forward(code.GetPartNameOfFirstErr(), code.GetFirstErrorCode(), "switch code fail!", __LINE__);
        return false;
    }
    // One sector is addressed, matching the 512 bytes of page.
    RawCmdRecord raw = MakeRawCmdRecord(1, DWORD(lba), 1);
    if (!WriteRawVerify(cmd, DWORD(page.size()), raw.data(), page.data()))
        return Fail(11, "IDENTIFY write fail!", __LINE__);
    return true;
}

}  // namespace

// The temporary run object is destroyed at the end of the statement, mirror manager included.
// Success or failure is visible only through err, which must not be null, and the progress
// reports.
void RunReplaceFlyCode(CMultiProduction* mp, _STR_FLOW_STATUS* st, CSSDErrorCode* err, CLogManage* log,
                       const std::string& logName, bool full) {
    CReplaceRun(mp, st, err, log, full, logName).Run();
}
