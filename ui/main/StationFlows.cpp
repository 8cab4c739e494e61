#include "ui/main/StationFlows.h"

#include "common/Idema.h"
#include "common/SettingConf.h"
#include "platform/logsink.h"
#include "ui/config/CfgCheck.h"

namespace {

// The scan kinds the Parameter page offers (its reference-mode list).
constexpr BYTE kScanOriginalBad = 2;   // "0.Reference Original Bad", as shipped
constexpr BYTE kScanNoOriginalBad = 1; // "1.Don't Reference Original Bad"
constexpr BYTE kScanRunTimeBad = 7;    // "2.Reference RunTime Bad"
constexpr BYTE kScanRdtBad = 5;        // "3.Reference RDT Bad"
constexpr BYTE kScanErase = 4;         // "4.Erase"

// The boot-table copies the station ships with: the boot test builds its
// boot from one. The RDT-scan boot lays one table copy in each boot block it
// takes, so with two boot blocks it needs two copies, or its boot table finds
// no second block.
constexpr BYTE kShippedBootTables = 1;
constexpr BYTE kRdtBootTables = 2;

// The page's choices a flow makes: its scan kind, the RDT switches and the
// boot-table copies, every one of them, so that a flow chosen after another
// leaves nothing of the other's behind; each is written only where it
// differs, so that choosing the flow a station already runs writes nothing.
std::function<bool(CSettingConf&)> PageChoice(BYTE scanKind, bool rdtTest = false, bool spiRdt = false,
                                              BYTE bootTables = kShippedBootTables) {
    return [=](CSettingConf& conf) {
        bool ok = true;
        if (conf.GetScanType() != scanKind) conf.SetScanType(scanKind);
        if (conf.GetIsRdtTest() != rdtTest) ok = conf.SetIsRdtTest(rdtTest ? TRUE : FALSE) && ok;
        if (conf.GetIsSpiRdt() != spiRdt) ok = conf.SetIsSpiRdt(spiRdt ? TRUE : FALSE) && ok;
        if (conf.GetCsBtBootTabNum() != bootTables) ok = conf.SetCsBtBootTabNum(bootTables) && ok;
        return ok;
    };
}

// The QC test compares a drive with the capacity the active parameter set
// builds drives to: the QC configuration's other items are the product's,
// this one the part's, which the set names.
bool QcChoice(CSettingConf& conf) {
    if (!PageChoice(kScanOriginalBad)(conf)) return false;
    const ULONGLONG sectors = conf.GetDiskCapSectors64();
    if (sectors == 0) {
        plat::WriteLogLine("flow: qc: the active parameter set names no capacity");
        return false;
    }
    return conf.SetQcDiskCapacity(SectorsGibText(sectors));
}

std::vector<StationFlow> MakeFlows() {
    return {
        {"normal", "the normal flow, scan 0.Reference Original Bad (as shipped)", 0, FlowDrive::Fresh,
         PageChoice(kScanOriginalBad)},
        {"scan-no-original-bad", "the normal flow, scan 1.Don't Reference Original Bad", 0, FlowDrive::Fresh,
         PageChoice(kScanNoOriginalBad)},
        {"scan-runtime-bad", "the normal flow, scan 2.Reference RunTime Bad (a produced drive)", 0,
         FlowDrive::Produced, PageChoice(kScanRunTimeBad)},
        {"scan-rdt-bad", "the normal flow, scan 3.Reference RDT Bad (a drive that passed the RDT test)", 0,
         FlowDrive::RdtTested, PageChoice(kScanRdtBad)},
        {"erase", "the normal flow, scan 4.Erase", 0, FlowDrive::Fresh, PageChoice(kScanErase)},
        {"rdt", "the RDT test", 0, FlowDrive::Fresh, PageChoice(kScanOriginalBad, true, false, kRdtBootTables)},
        {"spi-rdt", "the RDT test with the RDT code downloaded to SPI", 0, FlowDrive::Fresh,
         PageChoice(kScanOriginalBad, true, true, kRdtBootTables)},
        {"boot-test", "the boot test", 4, FlowDrive::Fresh, PageChoice(kScanOriginalBad)},
        {"replace-fly-code", "the fly-code replacement (a produced drive)", 7, FlowDrive::Produced,
         PageChoice(kScanOriginalBad)},
        {"upgrade", "the code upgrade (a produced drive)", 13, FlowDrive::Produced, PageChoice(kScanOriginalBad)},
        {"qc", "the QC test (a produced drive)", 14, FlowDrive::Produced, QcChoice},
        {"update", "the product update (a produced drive)", 15, FlowDrive::Produced, PageChoice(kScanOriginalBad)},
        {"simulation", "the normal flow on the station's simulated flash (no drive)", 6, FlowDrive::Any,
         PageChoice(kScanOriginalBad)},
    };
}

}  // namespace

const std::vector<StationFlow>& StationFlows() {
    static const std::vector<StationFlow> flows = MakeFlows();
    return flows;
}

const StationFlow* FindStationFlow(const std::string& name) {
    for (const StationFlow& f : StationFlows())
        if (f.name == name) return &f;
    return nullptr;
}

std::string StationFlowNames() {
    std::string names;
    for (const StationFlow& f : StationFlows()) names += (names.empty() ? "" : ", ") + f.name;
    return names;
}

std::string StationFlowHelp() {
    std::string text;
    for (const StationFlow& f : StationFlows()) {
        std::string name = f.name;
        if (name.size() < 22) name.resize(22, ' ');
        text += "                    " + name + " " + f.what + "\n";
    }
    return text;
}

bool SelectStationFlow(const std::string& name, std::string& why) {
    const StationFlow* flow = FindStationFlow(name);
    if (flow == nullptr) {
        why = "no flow " + name + " (they are " + StationFlowNames() + ")";
        return false;
    }
    CSettingConf* conf = CSettingConf::GetInstance();
    CCfgCheckKeeper keepListTrue;
    bool ok = true;
    if (conf->GetMpType() != flow->mpKind) ok = conf->SetMpType(flow->mpKind) && ok;
    if (flow->select) ok = flow->select(*conf) && ok;
    // What the drive's RDT test left is taken by the flow that builds on it
    // (the normal flow's step that reads it); every other flow runs as
    // shipped, without that step.
    const bool takeRdtResult = flow->drive == FlowDrive::RdtTested;
    if (conf->GetEnableLoadweartab() != takeRdtResult) conf->SetEnableLoadweartab(takeRdtResult ? TRUE : FALSE);
    ok = keepListTrue.Commit() && ok;
    if (!ok) {
        why = "the settings of the flow " + name + " could not be written";
        return false;
    }
    plat::WriteLogLine("flow: " + name + " selected (" + flow->what + ")");
    return true;
}
