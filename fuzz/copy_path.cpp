// The mapping from a configuration file's text copy in the temporary bin
// folder back to its packed file in the tool folder, for copy paths spelt
// from pieces (separators of both kinds, ".", "..", names, a link that leads
// out of the bin folder). A path it maps lies below the bin folder by its
// components and through its links, and the packed file it names lies below
// the tool folder with no "." or ".." left; the component compare itself
// gives a part below that is already normal.
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/FileOp/FileOp.h"
#include "common/FileOp/PathScope.h"
#include "common/PublicFun.h"
#include "fuzz/FuzzSupport.h"
#include "platform/path.h"
#include "ui/config/PackedCfgFile.h"

namespace {

const std::string& BinFolder() {
    static const std::string bin = [] {
        fuzzsupport::ToolRoot();
        std::string b;
        GetTempBinDir(b);
        const std::filesystem::path host = plat::ToHostPath(b);
        fuzzsupport::WriteHostFile((host / "a" / "b" / "tsil.txt").string(), "x");
        fuzzsupport::WriteHostFile((host / "A" / "tsil.txt").string(), "x");
        fuzzsupport::WriteHostFile((host.parent_path() / "out" / "live.txt").string(), "x");
        std::error_code ec;
        std::filesystem::create_directory_symlink(host.parent_path() / "out", host / "link", ec);
        return b;
    }();
    return bin;
}

bool NormalBelow(const std::string& rel) {
    if (rel.empty()) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = rel.find('\\', start);
        const std::string part = rel.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos) return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const char* const kPieces[] = {"\\", "/", "..", ".", "a", "A", "b", "tsil.txt", "out", "live.txt", "link", "x"};
    fuzzsupport::Input in(data, size);
    const std::string& bin = BinFolder();
    const bool freeText = in.Bool();
    std::string tail;
    if (freeText) {
        tail = in.Text(80);
    } else {
        for (DWORD n = in.Below(16); n > 0; --n) tail += kPieces[in.Below(sizeof kPieces / sizeof kPieces[0])];
    }
    const std::string path = bin + "\\" + tail;

    const std::string below = PublicW32::PathBelow(path, bin);
    if (!below.empty()) {
        FUZZ_CHECK(NormalBelow(below));
        FUZZ_CHECK(PublicW32::PathBelow(bin + "\\" + below, bin) == below);
    }
    std::string dat;
    if (GetDatPathOfTempTxt(path, dat)) {
        FUZZ_CHECK(!below.empty());
        FUZZ_CHECK(PublicW32::IsStrictlyInside(path, bin));
        const std::string tool = PublicW32::GetModulePath();
        FUZZ_CHECK(dat.size() > tool.size() + 1 && dat.compare(0, tool.size() + 1, tool + "\\") == 0);
        FUZZ_CHECK(NormalBelow(dat.substr(tool.size() + 1)));
        FUZZ_CHECK(dat.size() > 4 && dat.compare(dat.size() - 4, 4, ".dat") == 0);
    }
    return 0;
}
