#include "common/CodeCheck.h"

#include <map>

#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "common/Md5.h"
#include "common/PublicFun.h"
#include "platform/boundedcache.h"
#include "platform/profile.h"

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

// Lists by their text copy's path, with the version they were read from.
struct KeptList {
    std::shared_ptr<const void> version;
    std::shared_ptr<const std::vector<std::pair<std::string, std::string>>> pairs;
};
plat::BoundedCache<KeptList> g_keptLists(16);

}  // namespace

void CCodeCheckList::Read(const std::string& checkListPath) {
    m_pairs.reset();
    std::string copy;
    GetDatTempTxtPath(checkListPath, copy);
    if (copy.empty()) return;
    // The section is read from the version looked at here.
    const plat::ProfileReadScope oneVersion;
    const std::shared_ptr<const void> version = plat::ProfileVersion(copy);
    if (version) {
        if (const std::optional<KeptList> kept = g_keptLists.Find(copy); kept && kept->version == version) {
            m_pairs = kept->pairs;
            return;
        }
    }
    std::vector<std::string> keys, values;
    PublicW32::IIniFile(copy).GetSection("CODE_CHECK", keys, values);
    // Key names without regard to case, as the INI reader takes them.
    std::map<std::string, std::string> byKey;
    for (std::size_t i = 0; i < keys.size() && i < values.size(); ++i) byKey.emplace(Upper(keys[i]), values[i]);
    auto pairs = std::make_shared<Pairs>();
    for (std::size_t i = 0; i < keys.size() / 2; ++i) {
        auto f = byKey.find("FILE" + std::to_string(i));
        auto d = byKey.find("MD5" + std::to_string(i));
        pairs->emplace_back(Upper(f == byKey.end() ? std::string() : f->second),
                            d == byKey.end() ? std::string() : d->second);
    }
    m_pairs = pairs;
    if (version) g_keptLists.Put(copy, KeptList{version, m_pairs});
}

bool CCodeCheckList::Listed(const std::string& path, const std::string& digest) const {
    if (m_pairs == nullptr) return false;
    const std::string upper = Upper(path);
    for (const auto& [file, md5] : *m_pairs)
        if (md5 == digest && NameEndsPath(upper, file)) return true;
    return false;
}

bool FileMd5(const std::string& path, std::string& digest) {
    const ULONGLONG len = PublicW32::GetFileLength(path.c_str());
    if (len > 0xFFFFFFFFull) return false;  // the whole file is read at once, with a 32-bit length
    std::vector<BYTE> data(static_cast<std::size_t>(len) + 1, 0);  // never a null buffer, even for an empty file
    if (!PublicW32::LoadFileToBuff(path.c_str(), data.data(), static_cast<DWORD>(len))) return false;
    GetMd5String(static_cast<std::size_t>(len), digest, data.data());
    return true;
}

int CheckCodeFileMd5(const std::string& codeFilePath, const std::string& checkListPath) {
    CCodeCheckList list;
    list.Read(checkListPath);
    std::string digest;
    if (!FileMd5(codeFilePath, digest)) return 0;
    return list.Listed(codeFilePath, digest) ? 1 : 0;
}
