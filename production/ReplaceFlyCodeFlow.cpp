#include "production/ReplaceFlyCodeFlow.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cctype>

#include "WrAlgTabManage/WrAlgTabManage.h"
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
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}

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

std::string ReplaceFlashOverride(const std::string& firstFlashId, const std::function<bool(std::string&)>& detect,
                                 bool& layer28) {
    layer28 = false;
    const std::string id = Upper(firstFlashId);
    if (id == "2CD40C32AA00" || id == "89D40C32AA00") return ReplaceParam("M16_N18") == "M16" ? "M16_96GB" : "N18_128GB";
    if (id == "2CA36032C600") return ReplaceParam("M26A_N28A") == "N28A" ? "M26A_120GB" : "M26A_58GB";
    if (id == "2CB47832AA04" || id == "2CB47832AA05") {
        std::string layer;
        if (detect && detect(layer) && layer.find("28") != std::string::npos) {
            layer28 = true;
            return "B0KB_28";
        }
        return "B0KB_48";
    }
    return "";
}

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

bool InitTableWriteEnvir(CMultiProduction* mp, _STR_DEVICE_INFO* slc, CBaseFlashConf* flash,
                         std::unique_ptr<scan::ITableEnvir>& envir, CWrAlgTabManage* writer, CFDLFactory* fdl,
                         _STR_DEVICE_INFO* normal, const _STR_EXTEND_FLASH_INFO* ext, CSSDErrorCode* err,
                         T_LDPC_CODER* ldpc, const std::string& logName, _STR_FLASH_PARAM* flashParam) {
    if (mp == nullptr || mp->GetDiskParam() == nullptr || flash == nullptr || flashParam == nullptr) return false;
    *flashParam = flash->m_tFlashParam;
    mp->SetFlashParam(flashParam);
    if (CSettingConf::GetInstance()->GetMpType() == kMpKindSimulated)
        envir = std::make_unique<scan::CSimTableEnvir>();
    else
        envir = std::make_unique<scan::CEnvirSetTarq>(fdl != nullptr ? &fdl->m_pCurFdl : nullptr, logName, 0);
    CBasicCMD* cmd = mp->GetDiskParam()->pCmd;
    if (envir->Init(cmd, normal, slc, flash, ext) == 0) {
        const auto* base = dynamic_cast<const scan::CBaseEnvir*>(envir.get());
        if (err != nullptr) {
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

bool DetectB0KBLayerType(_STR_DISK_PARAM* disk, const std::string& flashSelect, std::string& layer) {
    if (disk == nullptr || disk->pCmd == nullptr) return false;
    CBasicCMD* cmd = disk->pCmd;
    const std::string firstId = FieldText(disk->szFlashId, DISK_FLASH_ID_LEN);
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

    req.fill(0);
    req[0] = 0x81;
    std::array<BYTE, 512> answer{};
    if (!cmd->ExecVendorCmd(req.data(), answer.data(), DWORD(answer.size()))) return false;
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
