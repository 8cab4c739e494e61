// The flash parameter, flash type and command-queue files of arbitrary bytes
// (one text serves as all three, so a seed of any of them reaches its
// reader), read for a flash ID the file names or one it does not.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "flashconf/BaseFlashConf.h"
#include "fuzz/FuzzSupport.h"
#include "platform/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::Input in(data, size);
    const std::vector<BYTE> choices = in.Tail(8);
    fuzzsupport::Input pick(choices.data(), choices.size());
    const std::string file = fuzzsupport::ToolRoot(true) + "/fuzz-flash.ini";
    if (!fuzzsupport::WriteHostFile(file, in.Rest())) return 0;

    // A section of the file as the flash ID, or one that is not there.
    std::vector<char> names(8192);
    const DWORD n = plat::GetPrivateProfileSectionNames(names.data(), static_cast<DWORD>(names.size()), file);
    const std::vector<std::string> ids = fuzzsupport::SplitList(names.data(), n);
    const std::string flashId = ids.empty() || pick.Below(8) == 0 ? "2CC41832A200" : ids[pick.Below(ids.size())];

    CBaseFlashConf conf(flashId, file, file, file, "");
    (void)conf.GetPlaneNum(pick.Bool());
    (void)conf.IsED3();
    (void)conf.IsOBP();
    (void)conf.IsED3OrOBP();
    (void)conf.IsNotED3OrOBP();
    (void)conf.GetFlashKind();
    (void)conf.GetFlashTypeField5();
    std::string section;
    (void)conf.FindFlashSection(section, std::string(conf.m_tFlashParam.szFlashName));
    FUZZ_CHECK(conf.m_tFlashParam.szFlashName[FLASH_PARAM_NAME_LEN - 1] == '\0');
    FUZZ_CHECK(conf.m_tFlashParam.szFlashTag[FLASH_PARAM_TAG_LEN - 1] == '\0');
    _STR_FLASH_PARAM copy;
    FUZZ_CHECK(CopyFlashParamBlock(&conf, &copy) != 0);
    _STR_FLASH_CQ cq;
    conf.LoadFlashCQ(ids.empty() ? flashId : ids[pick.Below(ids.size())], cq);
    SetBlkNumInfo(&conf, pick.U16());
    return 0;
}
