// The production flows a station runs, by the names an engineer gives them
// (Pelmora --flow NAME, the main job's --flow): each is a choice of settings
// the station already reads (the MP kind of the private configuration, the
// scan kind and the RDT switches of the active parameter set, and what the
// flow needs beside them), written through the configuration manager so that
// the integrity lists stay true. A choice stays until another is made; the
// normal flow is the one the station ships with.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/wintypes.h"

class CSettingConf;

// What a flow needs of a drive when it starts.
enum class FlowDrive {
    Fresh,     // a drive as it comes from the line: the normal flow, the RDT road, the boot test
    Produced,  // a drive the station produced before (upgrade, QC, update, replacement)
    RdtTested, // a drive that passed the RDT road before (scan kinds 5 and 7)
    Any,       // the simulated kind: no drive at all is needed
};

struct StationFlow {
    std::string name;  // as --flow takes it
    std::string what;  // one line for --help
    BYTE mpKind = 0;   // CSettingConf::SetMpType
    FlowDrive drive = FlowDrive::Fresh;
    // Writes the flow's choice beyond the MP kind; false when a write failed.
    std::function<bool(CSettingConf&)> select;
};

// Every flow, the normal one first.
const std::vector<StationFlow>& StationFlows();
// The flow of that name, or nullptr.
const StationFlow* FindStationFlow(const std::string& name);
// "normal, erase, ...": the names --flow takes.
std::string StationFlowNames();
// The lines --help gives the flows, one a flow.
std::string StationFlowHelp();

// Makes the flow the station's choice: writes its settings into the private
// configuration and the active parameter set (through their temporary copies
// where they are packed) and refreshes the integrity lists' entries of the
// files written. Call on the user-interface thread once the copies are
// unpacked and the lists checked. False with why.
bool SelectStationFlow(const std::string& name, std::string& why);
