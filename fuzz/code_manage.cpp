// The code manager's files of arbitrary bytes: one of a code set's segment
// configurations (the MP or boot code's, or the single-CE MP code's), the
// firmware-update parameter file, or the code-check list's text becomes the
// input (picked by its last byte), then a manager loads the whole code set of
// the fixture tree's B27A drive, with the code check on for the list and off
// for the rest (whose digests the list could not hold). The file is put back
// afterwards, so that each input runs on the same tree.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codemanage/CodeManage.h"
#include "common/CodeCheck.h"
#include "common/FileOp/FileOp.h"
#include "common/PublicFun.h"
#include "deviceio/TarqCMD.h"
#include "flashconf/ExtendFlashConf.h"
#include "fuzz/FuzzSupport.h"
#include "platform/path.h"
#include "tests/support/TempToolRoot.h"

namespace {

struct Fixture {
    _STR_EXTEND_FLASH_INFO record{};
    std::vector<std::string> files;  // host paths
    std::vector<std::string> originals;
    std::string checkList;  // station path of the packed list
};

Fixture& Tree() {
    static Fixture f = [] {
        Fixture x;
        const std::string root = fuzzsupport::ToolRoot(true);
        FUZZ_CHECK(CExtendFlashConf::GetInstance()->CopyFlashInfo("MP,512Gbit,B27A_512Gb_TLC(B27A)(T7)", &x.record,
                                                                  "2CC41832A200") != 0);
        x.checkList = PublicW32::GetModulePath() + "\\public\\Conf\\CodeCheck.dat";
        std::string listText;
        GetDatTempTxtPath(x.checkList, listText);
        x.files = {root + "/ssd/Code/B27A/mpCfg/single.ini", root + "/ssd/Code/B27A/btCfg/single.ini",
                   root + "/ssd/Code/B27A/mpCfg_SingleCE/single.ini", root + "/FWupdateTool/Param.ini",
                   plat::ToHostPath(listText)};
        for (const std::string& h : x.files) x.originals.push_back(testsupport::ReadHostFile(h));
        return x;
    }();
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fixture& tree = Tree();
    fuzzsupport::Input in(data, size);
    const std::vector<BYTE> choice = in.Tail(1);
    const std::size_t which = (choice.empty() ? 0 : choice[0]) % tree.files.size();
    const bool list = which == tree.files.size() - 1;
    FUZZ_CHECK(fuzzsupport::WriteHostFile(tree.files[which], in.Rest()));

    CTarqCMD cmd;  // never opened: loading the codes does not talk to the drive
    {
        CCodeManage manager("", list ? 1 : 0);
        if (manager.Init(&tree.record, &cmd, which == 2 ? 1 : 0)) {
            CODE_DATA_INFO info;
            if (manager.GetCodeDataInfo(E_MP_SINGLE_UDP, info)) FUZZ_CHECK(info.pData != nullptr || info.dwLen == 0);
        }
        (void)manager.InitByFwVersion(&tree.record, &cmd, 0, 0);
    }
    if (list) (void)CheckCodeFileMd5(tree.files[0], tree.checkList);

    FUZZ_CHECK(fuzzsupport::WriteHostFile(tree.files[which], tree.originals[which]));
    return 0;
}
