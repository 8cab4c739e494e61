#include "common/CodeCheck.h"

#include <cstdio>
#include <vector>

#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "common/Md5.h"
#include "common/PublicFun.h"

namespace {

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// A listed name stands for the file whose path ends with it, the name
// starting at a folder boundary: "G0_CODE.BIN" is not "XG0_CODE.BIN", and an
// empty name stands for no file. Both texts upper-cased; either separator.
bool NameEndsPath(const std::string& path, const std::string& name) {
    if (name.empty() || name.size() > path.size()) return false;
    auto sep = [](char c) { return c == '\\' || c == '/'; };
    const std::size_t at = path.size() - name.size();
    for (std::size_t i = 0; i < name.size(); ++i)
        if (path[at + i] != name[i] && !(sep(path[at + i]) && sep(name[i]))) return false;
    return at == 0 || sep(name[0]) || sep(path[at - 1]);
}

}  // namespace

int CheckCodeFileMd5(const std::string& codeFilePath, const std::string& checkListPath) {
    std::string listPath;
    GetDatTempTxtPath(checkListPath, listPath);
    if (listPath.empty()) return 0;
    PublicW32::IIniFile list(listPath);

    const ULONGLONG len = PublicW32::GetFileLength(codeFilePath.c_str());
    if (len > 0xFFFFFFFFull) return 0;  // the whole file is read at once, with a 32-bit length
    std::vector<BYTE> data(static_cast<std::size_t>(len) + 1, 0);  // never a null buffer, even for an empty file
    if (!PublicW32::LoadFileToBuff(codeFilePath.c_str(), data.data(), static_cast<DWORD>(len))) return 0;
    std::string digest;
    GetMd5String(static_cast<std::size_t>(len), digest, data.data());

    std::vector<std::string> keys, values;
    list.GetSection("CODE_CHECK", keys, values);
    const std::size_t pairs = keys.size() / 2;
    const std::string path = Upper(codeFilePath);
    for (std::size_t i = 0; i < pairs; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "FILE%zu", i);
        const std::string name = Upper(list.GetString("CODE_CHECK", key, ""));
        if (!NameEndsPath(path, name)) continue;
        std::snprintf(key, sizeof key, "MD5%zu", i);
        if (list.GetString("CODE_CHECK", key, "") == digest) return 1;
    }
    return 0;
}
