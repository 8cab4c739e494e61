// Word-line map files of arbitrary bytes, loaded for a flash family the input
// picks (by flash ID and by the family marker of the file's name), and the
// page tables of every programming model built beside them.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "flashconf/wordline/WordLineMap.h"
#include "fuzz/FuzzSupport.h"

namespace {

const char* const kFlashIds[] = {"2CD40C32AA00", "89D40C32AA00", "2CC41832A200", "2CC40832A600", "2CB47832AA04",
                                 "2CB47832AA05", "AD3A18030050", "EC1A94F364C8", "2CA40832A100", "983C98B37672",
                                 "2C845832A100", "2CC30832E600", "2CA46432AA04", "000000000000"};
const char* const kMarkers[] = {"", "_28", "_48", "M16", "N18"};
const char* const kKinds[] = {"", "ED3", "OBP", "TLC", "QLC"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::Input in(data, size);
    const std::vector<BYTE> choices = in.Tail(8);
    fuzzsupport::Input pick(choices.data(), choices.size());
    const std::string flashId = kFlashIds[pick.Below(std::size(kFlashIds))];
    const std::string path = fuzzsupport::ToolRoot() + "/wl" + kMarkers[pick.Below(std::size(kMarkers))] + ".txt";
    if (!fuzzsupport::WriteHostFile(path, in.Rest())) return 0;

    CWordLineMap map;
    const auto list = map.LoadWordLineMapFile(flashId, path);
    FUZZ_CHECK(!list || list->size() <= WORDLINE_MAP_MAX_ENTRY);

    const BYTE orderType = static_cast<BYTE>(pick.Below(7));
    const WORD wlNum = static_cast<WORD>(pick.U16() % 2048);
    map.BuildWordLineMap(orderType, flashId, wlNum, kKinds[pick.Below(std::size(kKinds))], pick.Bool() ? "B" : "",
                         path);
    const _STR_WORDLINE_MAP out = map.GetWordLineMap();
    FUZZ_CHECK(out.dwEntryNum <= WORDLINE_MAP_MAX_ENTRY);
    for (const auto& row : map.GetPrgAddrTbl())
        FUZZ_CHECK(row.size() == 3);
    for (const auto& row : map.GetPrgOrderTbl())
        FUZZ_CHECK(row.size() == 3);
    return 0;
}
