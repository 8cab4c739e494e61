// The settings files of arbitrary bytes: one of the files the configuration
// manager reads (the parameter file, the private configuration, the user,
// update-tool, field-engineer and public settings, the main window's files)
// is replaced by the input, then every settings record is read through the
// manager, serial numbers drawn included. The file is put back afterwards,
// so that each input runs on the same tree.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/SettingConf.h"
#include "fuzz/FuzzSupport.h"
#include "platform/path.h"
#include "tests/support/TempToolRoot.h"

namespace {

// Pairs a file's host path with the bytes it held before the first input replaced anything; the
// end of each run writes those bytes back.
struct File {
    std::string host;
    std::string original;
};

// Builds the list once, on the first call, and hands out the same list afterwards. That first call
// must come before an input is written, because it reads the originals to restore. It also asks a
// live manager for two of the paths, which is why the random source is set before it. The order of
// the nine entries decides which file a choice byte picks, so reordering them changes what saved
// inputs mean.
std::vector<File>& Files() {
    static std::vector<File> files = [] {
        const std::string root = fuzzsupport::ToolRoot(true);
        CSettingConf* conf = CSettingConf::GetInstance();
        std::vector<std::string> hosts{plat::ToHostPath(conf->GetCfgFilePath()),
                                       plat::ToHostPath(conf->GetPrivateCfgFilePath())};
        for (const char* rel : {"/UserCfg/Setting.ini", "/UpDateCfg/Setting.ini", "/UI_3/Conf/FAE/FASet.ini",
                                "/UI_3/Conf/FAE/BinBadBlkThreshCfg.ini", "/public/Conf/PublicConf.ini",
                                "/UI_3/MainCfg.ini", "/UI_3/UI.conf"})
            hosts.push_back(root + rel);
        std::vector<File> out;
        for (auto& h : hosts) out.push_back({h, testsupport::ReadHostFile(h)});
        return out;
    }();
    return files;
}

// A linear congruential generator in place of real randomness, so drawn serial numbers repeat from
// run to run. The product wraps at 32 bits: from a state of 1, Next gives 1103515245 + 12345 =
// 1103527590, which is also the new state.
class FixedRandom : public ISerialRandom {
public:
    void Seed(DWORD seconds) override { m_v = seconds; }
    DWORD Next() override { return m_v = m_v * 1103515245u + 12345u; }

private:
    DWORD m_v = 1;
};

// Calls the getters only for the parsing behind them, so the values are dropped. The input steers
// just the port here; the settings come from the files on disk.
void ReadEverything(CSettingConf* c, fuzzsupport::Input& pick) {
    (void)c->GetMainVer(); (void)c->GetSubVer(); (void)c->GetLaguageType(); (void)c->GetCfgPath();
    (void)c->GetMpType(); (void)c->GetCsBtCoreType(); (void)c->GetEnableLoadweartab(); (void)c->GetIsWriteSataLog();
    (void)c->GetIsVirtualPlaenBindBlk(); (void)c->GetIsInheritLgWrCnt(); (void)c->GetIsEraseAllBlk();
    (void)c->GetIsTableShareWithCache(); (void)c->GetEnableDwa(); (void)c->GetIsBuildCsBs();
    (void)c->GetLogOutputMode(); (void)c->GetDebugMode(); (void)c->GetAlgType(); (void)c->GetEnableSlcAlgDebug();
    (void)c->GetIsVmcTable(); (void)c->GetTabzoneUserDataLen(); (void)c->GetDatazoneUserDataLen();
    (void)c->GetAdvancePointMaxBlkNo(); (void)c->GetAdvancePointMaxPageNo(); (void)c->GetEnableRandomBadblk();
    (void)c->GetCreateBadblk(); (void)c->GetSelectCh(); (void)c->GetSelectCe(); (void)c->GetSelectLun();
    (void)c->GetRandomBadblkNum(); (void)c->GetMcuType(); (void)c->GetIsOutputDmp(); (void)c->GetIsWriteFlashLog();
    (void)c->IsVerifyStrMatch(); (void)c->GetMaxSataSpeed(); (void)c->GetIsSupportTrim();
    (void)c->GetIsSupportSecurity(); (void)c->GetDisableSsc(); (void)c->GetEnableHipm(); (void)c->GetEnableDipm();
    (void)c->GetIsSupportDevslp(); (void)c->GetSaveMpdetailLog(); (void)c->GetMoveLogTo(); (void)c->GetIsUsbCfgDel();
    (void)c->GetIsShowBinCfgDlg(); (void)c->GetIsSpecialRdtVer(); (void)c->GetVdtLevel(); (void)c->GetPindrelPath();
    (void)c->GetFlashUdpPath(); (void)c->GetEnFormat(); (void)c->GetIsPretest(); (void)c->GetIsRecurrence();
    (void)c->GetScanType(); (void)c->GetIsNeedLogFile(); (void)c->GetIsCheckRdtResult(); (void)c->GetIsDownloadIsp();
    (void)c->GetIsRdtTest(); (void)c->GetIsLlf(); (void)c->GetIsRdtVerMatch(); (void)c->GetIsSpiRdt();
    (void)c->GetIsDownloadSpi(); (void)c->GetFlashSelect(); (void)c->GetIsUseCurRdtThreshold();
    (void)c->GetIsUseGaussianDistribution(); (void)c->GetOtherCid(); (void)c->GetCapacity();
    (void)c->GetDiskCapSectors64(); (void)c->GetDiskCapSectors(); (void)c->IsRdtTestAndLlf(); (void)c->GetFaeSet();
    (void)c->GetSerialNoInfo(); (void)c->GetSameSnIsEnableMp();

    // The getter receives a bare pointer and no length, so this buffer has to be at least as large
    // as what it writes.
    std::vector<BYTE> user(64);
    (void)c->GetOpenBlkUserData(user.data());
    _STR_CH_CE_MAP chCe;
    c->GetChCeMap(&chCe);
    _STR_TRAN_ADJ tran;
    c->GetTranAdj(&tran);
    _STR_RDT_PARAM rdt;
    (void)c->GetRdtParam(&rdt);
    _STR_BIN_THRESH bin;
    c->GetBinThresh(&bin);
    _STR_QC_COMMON_CFG qc;
    c->GetQcCommonConfig(&qc);
    // Keeps the port within 0 to 39; a byte of 85, for example, gives port 5.
    const BYTE port = static_cast<BYTE>(pick.U8() % 40);
    (void)c->GetBarCodePort(port);
    // Both draws share this string, so the second call starts with whatever the first left in it.
    std::string serial;
    (void)c->GetNextSerialNo(&serial, port);
    (void)c->GetNextUpdateSn(port, &serial);
}

}  // namespace

// Runs in a fixed order: clock and random source, the list of originals, the replaced file, a
// fresh manager, then the restore.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::UseFakeClock();
    static FixedRandom random;
    // The manager is handed a pointer, so the generator is static and outlives the single input.
    CSettingConf::SetSerialRandom(&random);
    std::vector<File>& files = Files();
    fuzzsupport::Input in(data, size);
    // The choices are taken from the end so that the front of the input stays plain file text.
    const std::vector<BYTE> choices = in.Tail(4);
    fuzzsupport::Input pick(choices.data(), choices.size());
    File& file = files[pick.Below(files.size())];
    if (!fuzzsupport::WriteHostFile(file.host, in.Rest())) return 0;

    // Drops the instance made for earlier reads, so that GetInstance builds one after the file has
    // been replaced.
    CSettingConf::ReleaseInstance();
    ReadEverything(CSettingConf::GetInstance(), pick);

    // Every file as it was, and a manager that has not seen the input.
    for (File& f : files) fuzzsupport::WriteHostFile(f.host, f.original);
    CSettingConf::ReleaseInstance();
    return 0;
}
