// The result line sent to the link's peers for a finished drive, from texts
// the drive answered (location key, flash ID and name, tile information,
// controller, the tool version in its parameter block). Whatever they hold,
// the title line and the value line are each one CSV record with as many
// fields as titles, every text comes back as it was given (with at most a
// leading apostrophe, its line ends made spaces) and no field starts a
// formula.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "ui/main/ReportTable.h"

namespace {

// A drive's text as the one line carries it: each CR LF, lone CR or lone LF
// one space, so that a peer reading line by line sees one record.
std::string OneLine(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

// The field as the writer gave it back, its leading apostrophe dropped.
bool SameText(const std::string& field, const std::string& text) {
    const std::string want = text.empty() ? std::string(" ") : OneLine(text);
    return field == want || (field.size() == want.size() + 1 && field[0] == '\'' && field.compare(1, want.size(), want) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::Input in(data, size);
    static const char* const kStages[] = {"K1", "K2", "K3"};
    uimain::CResultSummaryInput r;
    r.port = in.U8();
    r.disk = in.U8();
    r.stage = kStages[in.Below(3)];
    r.instanceId = in.Text(80);
    r.flashId = in.Text(40);
    r.flashName = in.Text(40);
    r.tileInfo = in.Text(60);
    r.controller = in.Text(40);
    const std::string tool = in.Text(60);
    std::vector<BYTE> udp(uimain::UDP_BLOCK_SIZE, 0);
    std::memcpy(udp.data() + 12, tool.data(), tool.size());
    r.udp = udp.data();
    r.errorCode = static_cast<int>(in.U32());
    r.passed = in.Bool();
    r.now = static_cast<std::time_t>(in.U32());

    const std::string line = uimain::BuildResultSummary(r);
    const std::size_t brk = line.find("\r\n");
    FUZZ_CHECK(brk != std::string::npos);
    // The title line and the value line, and no other line end.
    FUZZ_CHECK(line.find_first_of("\r\n", brk + 2) == std::string::npos);
    std::vector<std::string> titles, values;
    FUZZ_CHECK(fuzzsupport::SplitCsvLine(line.substr(0, brk + 2), titles));
    FUZZ_CHECK(fuzzsupport::SplitCsvLine(line.substr(brk + 2) + "\r\n", values));
    // Every title ends with its comma.
    FUZZ_CHECK(titles.size() == values.size() + 1 && titles.back().empty());
    for (const std::string& v : values) FUZZ_CHECK(fuzzsupport::IsDefusedCsvField(v));
    FUZZ_CHECK(SameText(values[1], r.instanceId));
    FUZZ_CHECK(SameText(values[3], r.flashId));
    FUZZ_CHECK(SameText(values[4], r.flashName));
    const std::string toolText = tool.substr(0, tool.find('\0'));
    bool toolSeen = false, controllerSeen = false;
    for (const std::string& v : values) {
        toolSeen = toolSeen || SameText(v, toolText);
        controllerSeen = controllerSeen || SameText(v, r.controller);
    }
    FUZZ_CHECK(toolSeen && controllerSeen);
    return 0;
}
