/*
 * Copies the few settings that matter into a plain struct, then uses it to decide whether a
 * drive's two UDP images go to disk. Both savers take that struct, so neither touches the settings
 * object, and they share the MP-type test and SaveImage. Neither depends on the other having run.
 */
#include "OfficialAlg/udp/UdpFiles.h"

#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "common/SettingConf.h"

namespace {

bool WritesFiles(int mpType) { return mpType == 5 || mpType == 6; }

// The image is written whole, replacing an older file; like the folders on
// its way, its result does not decide the step.
void SaveImage(const std::string& folder, const char* name, const BYTE* data, std::size_t len) {
    const std::string path = folder + "\\" + name;
    if (PublicW32::CreateMultiDir(PublicW32::GetParentPath(path))) PublicW32::SaveBuffToFile(path.c_str(), data, len, true);
}

}  // namespace

UDP_FILE_SETTINGS ReadUdpFileSettings(const CSettingConf& settings) {
    UDP_FILE_SETTINGS set;
    set.mpType = settings.GetMpType();
    set.folder = settings.GetFlashUdpPath();
    set.rdtTest = settings.GetIsRdtTest();
    set.algType = settings.GetAlgType();
    return set;
}

bool SaveUdpG3Files(const UNIVERSAL_DISK_PARAM_T& udp, const UDP_FILE_SETTINGS& set) {
    // Tested before the folder, so a run that writes nothing succeeds even when set.folder does
    // not exist.
    if (set.rdtTest || !WritesFiles(set.mpType)) return true;
    if (!PublicW32::IsDirExist(set.folder)) return false;
    // SaveImage returns nothing, so a true result here does not prove that the image reached the
    // disk.
    SaveImage(set.folder, UDP_G3_FILE, udp.bytes.data(), udp.bytes.size());

    PublicW32::IIniFile ini(set.folder + "\\" + UDP_PARTITION_FILE);
    ini.WriteString("CUR_AREA", "CUR_AREA", "SY_USER_AREA");
    ini.WriteString("CUR_AREA", "EXTERN_AREA", "SY_EXTERN_AREA");
    if (set.algType != 0 && set.algType != 1) return false;
    ini.WriteHex("SY_USER_AREA", "CAPACITY", static_cast<std::int32_t>(udp.DWord(UdpG3::Hdr::USER_CAP)));
    const DWORD extern_ = DWORD{udp.Word(UdpG3::Hdr::EXTERN_CAP)} + udp.Word(UdpG3::Hdr::EXTERN_CAP_HI);
    ini.WriteHex("SY_EXTERN_AREA", "CAPACITY", static_cast<std::int32_t>(extern_));
    return true;
}

// Does not consult rdtTest: with MP type 5 and rdtTest set, this still writes its image while
// SaveUdpG3Files writes nothing.
bool SaveUdpG0File(const T_G0_UDP& g0, const UDP_FILE_SETTINGS& set) {
    if (!WritesFiles(set.mpType)) return true;
    if (!PublicW32::IsDirExist(set.folder)) return false;
    SaveImage(set.folder, UDP_G0_FILE, g0.bytes.data(), g0.bytes.size());
    return true;
}
