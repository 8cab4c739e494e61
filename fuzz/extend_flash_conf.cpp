// The extended flash file of arbitrary bytes, at the place the station finds
// it for the flash ID, loaded into the record and read field by field.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "flashconf/ExtendFlashConf.h"
#include "fuzz/FuzzSupport.h"
#include "platform/path.h"
#include "platform/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::ToolRoot(true);
    fuzzsupport::Input in(data, size);
    const std::vector<BYTE> choices = in.Tail(8);
    fuzzsupport::Input pick(choices.data(), choices.size());
    const std::string content = in.Rest();

    // The flash ID: a section of the file, or the fixture's own.
    std::vector<std::string> ids{"2CC41832A200", "2CD40C32AA00"};
    for (std::size_t p = 0; p < content.size() && ids.size() < 6;) {
        const std::size_t open = content.find('[', p);
        if (open == std::string::npos) break;
        const std::size_t close = content.find(']', open);
        if (close == std::string::npos) break;
        ids.push_back(content.substr(open + 1, close - open - 1));
        p = close + 1;
    }
    std::string flashId = ids[pick.Below(ids.size())];
    flashId = flashId.substr(0, flashId.find('\0'));
    std::string path;
    if (!GetExtendFlashCfgPath(flashId.c_str(), "", path) || path.empty()) return 0;
    if (!fuzzsupport::WriteHostFile(plat::ToHostPath(path), content)) return 0;

    // A fresh instance, so that the file is read whatever its time stamp.
    CExtendFlashConf::ReleaseInstance();
    CExtendFlashConf* conf = CExtendFlashConf::GetInstance();
    _STR_EXTEND_FLASH_INFO info;
    if (conf->CopyFlashInfo("", &info, flashId.c_str())) {
        // The texts end within their fields.
        FUZZ_CHECK(info.szFlashId[EXT_FLASH_ID_LEN - 1] == '\0' && info.szScanCodePath[EXT_FLASH_PATH_LEN - 1] == '\0');
        FUZZ_CHECK(info.szChangeIdTo[EXT_FLASH_ID_LEN - 1] == '\0' && info.szMpCodePath[EXT_FLASH_PATH_LEN - 1] == '\0');
        (void)CExtendFlashConf::CheckMcuSupport(info);
    }
    _STR_CLST_INFO clst;
    (void)conf->GetClstInfo(flashId.c_str(), clst);
    (void)conf->GetChangeIdTo(flashId.c_str());
    (void)conf->GetChangeIdFrom(flashId.c_str());
    (void)conf->GetFlashCrcMode(flashId.c_str());
    return 0;
}
