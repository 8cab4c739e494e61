// The controller's configuration file of arbitrary bytes, loaded as the
// station loads it (through the path file of the tool tree), and looked up.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "flashconf/McuConf.h"
#include "fuzz/FuzzSupport.h"
#include "platform/path.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::ToolRoot(true);
    static const std::string path = [] {
        std::string p;
        FUZZ_CHECK(CMcuConf::GetMcuCfgPath(p));
        return plat::ToHostPath(p);
    }();
    fuzzsupport::Input in(data, size);
    const std::vector<BYTE> choices = in.Tail(8);
    fuzzsupport::Input pick(choices.data(), choices.size());
    if (!fuzzsupport::WriteHostFile(path, in.Rest())) return 0;

    CMcuConf::ReleaseInstance();
    const CMcuConf* mcu = CMcuConf::GetInstance();
    for (std::size_t i = 1; i < mcu->m_vecEccMode.size(); ++i)
        FUZZ_CHECK(mcu->m_vecEccMode[i - 1].wEccMode <= mcu->m_vecEccMode[i].wEccMode);
    for (int i = 0; i < 4; ++i) (void)mcu->FindEccMode(static_cast<std::int16_t>(pick.U16()));
    return 0;
}
