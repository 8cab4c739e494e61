// Configuration files that other tools of the station's user drop into the
// user's local application-data folder, their takeover, and the update-tool
// settings that the product-update flow applies to a finished drive.
#include <string>

#include "common/FileOp/FileOp.h"
#include "common/SettingConf.h"
#include "platform/appdata.h"
#include "platform/logsink.h"

std::string CSettingConf::GetDropFilePath(const std::string& fileName) {
    const std::string dir = plat::LocalAppDataDir();
    if (dir.empty()) return std::string();
    return dir + "\\Temp\\" + fileName;
}

void CSettingConf::TakeOverDropFile(const std::string& dropPath, const std::string& toolPath) {
    // Only a file that this user alone could have written is taken: whatever
    // it holds is applied to drives.
    std::string content;
    std::string refusal;
    if (!plat::ReadOwnedFile(dropPath, content, &refusal)) {
        plat::WriteLogLine("Settings: dropped file not taken over: " + refusal);
        return;
    }
    // A failed copy leaves the station's file as it was; the dropped file stays.
    if (PublicW32::CreateMultiDir(PublicW32::GetParentPath(toolPath))) plat::ReplaceFileContent(toolPath, content);
}

_STR_UPDATE_TOOL_CFG CSettingConf::GetUpdateToolConfig() {
    std::lock_guard<std::recursive_mutex> guard(SettingsLock());

    // The update tool leaves its settings in the user's folder; they replace
    // the station's own file. The handle may read the text copy of a packed
    // Setting.dat instead, which the takeover leaves alone.
    const std::string drop = GetDropFilePath("VIUpdateToolConfig.ini");
    if (!drop.empty() && PublicW32::IsFileExist(drop))
        TakeOverDropFile(drop, PublicW32::GetModulePath() + "\\UpDateCfg\\Setting.ini");

    const PublicW32::IIniFile& ini = *m_pUpdateCfgIni;
    _STR_UPDATE_TOOL_CFG rec;
    rec.IS_PRODUCT_MODIFY = ini.GetBool("PRODUCT_INFO", "IS_PRODUCT_MODIFY", false) ? 1 : 0;
    rec.PRODUCT_NAME = ini.GetString("PRODUCT_INFO", "PRODUCT_NAME", "");
    rec.VENDOR_INFO = ini.GetString("PRODUCT_INFO", "VENDOR_INFO", "");
    rec.FW_VERSION = ini.GetString("PRODUCT_INFO", "FW_VERSION", "");
    rec.IS_SN_MODIFY = ini.GetBool("SN_INFO", "IS_SN_MODIFY", false) ? 1 : 0;
    rec.SN_TYPE = static_cast<BYTE>(ini.GetInt64("SN_INFO", "SN_TYPE", 0));
    rec.SN_LEN = static_cast<BYTE>(ini.GetInt64("SN_INFO", "SN_LEN", 0));
    rec.START_SN = ini.GetString("SN_INFO", "START_SN", "");
    rec.END_SN = ini.GetString("SN_INFO", "END_SN", "");
    rec.SN_MASK = ini.GetString("SN_INFO", "SN_MASK", "");
    rec.IS_CLEAR_SMART = ini.GetBool("SMART_INFO", "IS_CLEAR_SMART", false) ? 1 : 0;
    return rec;
}
