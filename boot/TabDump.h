// Dumps of the table requests a build produced, into the port's log folder:
// one CSV line per request and one binary file per request's data.
#pragma once

#include <string>
#include <vector>

#include "boot/TabTypes.h"

// Appends a header and one line per request of first, then second, to
// "<tool>\UI_3\log\<port log name>\tabInfo.csv".
void OutputTabInfoCsv(const std::string& portLogName, std::vector<TAB_MAP> first, std::vector<TAB_MAP> second);
// Writes each request's data to its own file below the port's log folder.
void OutputAlgTabBin(const std::string& portLogName, std::vector<TAB_MAP> maps);
// The name the dumps give a table kind; empty for a kind without one.
const char* TabKindName(DWORD kind);
