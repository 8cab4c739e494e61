// Dumps of the table requests a build produced, into the port's log folder:
// one CSV line per request and one binary file per request's data.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "boot/TabTypes.h"

// Appends a header and one line per request of first, then second, to
// "<tool>\UI_3\log\<port log name>\tabInfo.csv".
void OutputTabInfoCsv(const std::string& portLogName, std::vector<TAB_MAP> first, std::vector<TAB_MAP> second);
// How many bytes can be read from a request's data pointer, as the builder
// that owns the buffer knows it; nullopt for a pointer into none of its buffers.
using TAB_DATA_EXTENT = std::function<std::optional<std::size_t>(const BYTE* data)>;

// Writes each request's data to its own file below the port's log folder. A
// request without data is skipped with a log line; so is, when the builder's
// extent is given, one longer than the bytes behind its data.
void OutputAlgTabBin(const std::string& portLogName, std::vector<TAB_MAP> maps, const TAB_DATA_EXTENT& extent = {});
// The name the dumps give a table kind; empty for a kind without one.
const char* TabKindName(DWORD kind);
