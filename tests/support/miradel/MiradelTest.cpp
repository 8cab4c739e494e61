// A material-number manager for tests: the page's slot table over the
// Miradel.ini that lies beside the library ([MIRADEL] TEST_PC_NO, [PORT<n>]
// SAMPLE_NO, MATERIAL_TYPE, HUB_NO, RACK_NO, RELAY_NO, DEPEND). It remembers
// what the page told it, for the tests to read through its extra exports.
#include <dlfcn.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "ui/main/Miradel.h"

// C linkage keeps the export names unmangled, so they can be looked up by plain name, and default
// visibility exports them even from a build that hides symbols.
#define MIRADEL_TEST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Section = std::map<std::string, std::string>;

// A file that can't be opened gives an empty map. Spaces around '=' are kept as part of the key or
// value, and a repeated key takes its last value.
std::map<std::string, Section> LoadIni(const std::string& path) {
    std::map<std::string, Section> ini;
    std::ifstream in(path);
    std::string line, section;
    while (std::getline(in, line)) {
        // getline removes only the '\n', so a CRLF file would otherwise leave '\r' at the end of
        // each value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            // For "[PORT3]" the bracket is found at 6, so five characters from position 1 give
            // "PORT3".
            section = line.substr(1, line.find(']') - 1);
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos) ini[section][line.substr(0, eq)] = line.substr(eq + 1);
    }
    return ini;
}

std::string Folder() {
    Dl_info info{};
    // Asking for the address of a function in this library yields the library's own path, not that
    // of the program that loaded it.
    dladdr(reinterpret_cast<void*>(&Folder), &info);
    const std::string self = info.dli_fname ? info.dli_fname : "";
    return self.substr(0, self.rfind('/'));
}

class CMiradelTest final : public IMiradel {
public:
    CMiradelTest() : m_ini(LoadIni(Folder() + "/Miradel.ini")) {}
    ~CMiradelTest() override = default;

    int Slot0() override { return 0; }
    int SetPortCount(int portCount) override {
        m_portCount = portCount;
        return 1;
    }
    int OnTileClick(int tileIndex) override {
        m_lastClick = tileIndex;
        return 1;
    }
    int Slot3() override { return 0; }
    int GetMaterialType(int port, char* b) override { return Port(port, "MATERIAL_TYPE", b, 32); }
    int Slot5() override { return 0; }
    int GetSampleNo(int port, char* b) override { return Port(port, "SAMPLE_NO", b, 1040); }
    int GetTestPcNo(char* b) override { return Copy(m_ini["MIRADEL"]["TEST_PC_NO"], b, 130); }
    int GetHubNo(int port, char* b) override { return Port(port, "HUB_NO", b, 130); }
    int GetRackNo(int port, char* b) override { return Port(port, "RACK_NO", b, 130); }
    int GetRelayNo(int port, char* b) override { return Port(port, "RELAY_NO", b, 130); }
    int GetDependMaterials(int port, char* b) override { return Port(port, "DEPEND", b, 2048); }

    int m_portCount = 0;
    int m_lastClick = -1;

private:
    int Port(int port, const char* key, char* b, std::size_t size) {
        // The count is 0 until SetPortCount is called, so before that every port gets 0 and the
        // buffer is left untouched.
        if (port < 0 || port >= m_portCount) return 0;  // beyond the page the manager was told about
        // A missing section or key is created empty by the lookup, so it copies an empty text and
        // returns 0.
        return Copy(m_ini["PORT" + std::to_string(port)][key], b, size);
    }
    static int Copy(const std::string& value, char* b, std::size_t size) {
        // strncpy fills the rest with zeros, so a size of 32 writes 31 bytes even for a short
        // value; the caller's buffer must be that large.
        std::strncpy(b, value.c_str(), size - 1);
        return value.empty() ? 0 : 1;
    }
    std::map<std::string, Section> m_ini;
};

CMiradelTest* g_instance = nullptr;

}  // namespace

MIRADEL_TEST_EXPORT IMiradel* GetMiradel() {
    // The object is made on first request and shared until released. The next request after a
    // release reads the ini again and starts with fresh counters.
    if (!g_instance) g_instance = new CMiradelTest;
    return g_instance;
}

MIRADEL_TEST_EXPORT void ReleaseMiradel(IMiradel* miradel) {
    // A pointer other than the current instance is ignored, so a repeated release deletes nothing
    // twice.
    if (miradel == g_instance) {
        delete g_instance;
        g_instance = nullptr;
    }
}

// -1 when no manager is out.
MIRADEL_TEST_EXPORT int MiradelTestPortCount() { return g_instance ? g_instance->m_portCount : -1; }
// Here -1 means either that no manager is out or that no tile has been clicked yet.
MIRADEL_TEST_EXPORT int MiradelTestLastClick() { return g_instance ? g_instance->m_lastClick : -1; }
