// Stand-in for the outside material-number manager: every answer comes from
// Miradel.ini in the library's own folder, read at the moment of the call.
//
//   [COMMON]  TEST_PC_NO
//   [PORT_<n>] (n 0-based) ORDER_NO, MATERIAL_TYPE, MATERIAL_NO, LOG_DEST,
//              HUB_NO, RACK_NO, RELAY_NO, DEPENDENT
//
// A missing file, section or key answers an empty text and false.
#include "outside/Miradel/Miradel.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "platform/logsink.h"
#include "platform/path.h"

namespace {

// Looks up the module that holds GetMiradel, so the path follows the library and not the program
// that loaded it: /x/libMiradel.so gives /x/Miradel.ini. A path without a slash falls back to the
// working folder.
std::string IniPath() {
    std::string path = plat::ModulePathOf(reinterpret_cast<const void*>(&GetMiradel));
    std::size_t const slash = path.find_last_of('/');
    return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/Miradel.ini";
}

// Looks the key up and copies at most size - 1 characters, so the text is terminated even when
// cut: with size 32, a value of 40 characters leaves 31 and the zero. A missing file still empties
// the buffer. TRUE means the value was not empty, not that it fitted.
BOOL Answer(const std::string& section, const std::string& key, char* buffer, std::size_t size) {
    if (!buffer || size == 0) return FALSE;
    std::string value;
    std::string const path = IniPath();
    if (PublicW32::IsFileExist(path)) value = PublicW32::IIniFile(path).GetString(section, key, "");
    std::size_t const n = std::min(value.size(), size - 1);
    std::memcpy(buffer, value.data(), n);
    buffer[n] = '\0';
    return value.empty() ? FALSE : TRUE;
}

std::string Port(int port) { return "PORT_" + std::to_string(port); }

// Keeps no answers, only the page size. The buffers' sizes are not passed in, so each lookup
// relies on the caller having room for the length constant it names.
class CMiradel final : public IMiradel {
public:
    int GetVersion() override { return 1; }
    BOOL SetPortCount(int portCount) override {
        if (portCount != 8 && portCount != 16 && portCount != 24) return FALSE;
        m_portCount = portCount;
        return TRUE;
    }
    BOOL OnTileClick(int tile) override {
        // Tiles count from 0, so a page of 16 takes 0 to 15.
        if (tile < 0 || tile >= m_portCount) return FALSE;
        plat::WriteLogLine("material numbers: tile " + std::to_string(tile) + " clicked");
        return TRUE;
    }
    BOOL GetOrderNo(int port, char* b) override { return Answer(Port(port), "ORDER_NO", b, MIRADEL_NUMBER_LEN); }
    BOOL GetMaterialType(int port, char* b) override {
        return Answer(Port(port), "MATERIAL_TYPE", b, MIRADEL_MATERIAL_TYPE_LEN);
    }
    BOOL GetMaterialNo(int port, char* b) override { return Answer(Port(port), "MATERIAL_NO", b, MIRADEL_NUMBER_LEN); }
    BOOL GetLogDestination(int port, char* b) override {
        return Answer(Port(port), "LOG_DEST", b, MIRADEL_LOG_DESTINATION_LEN);
    }
    BOOL GetTestPcNo(char* b) override { return Answer("COMMON", "TEST_PC_NO", b, MIRADEL_NUMBER_LEN); }
    BOOL GetHubNo(int port, char* b) override { return Answer(Port(port), "HUB_NO", b, MIRADEL_NUMBER_LEN); }
    BOOL GetRackNo(int port, char* b) override { return Answer(Port(port), "RACK_NO", b, MIRADEL_NUMBER_LEN); }
    BOOL GetRelayNo(int port, char* b) override { return Answer(Port(port), "RELAY_NO", b, MIRADEL_NUMBER_LEN); }
    BOOL GetDependentMaterials(int port, char* b) override {
        return Answer(Port(port), "DEPENDENT", b, MIRADEL_DEPENDENT_LEN);
    }

private:
    int m_portCount = 8;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) IMiradel* GetMiradel() { return new CMiradel(); }

// The interface's destructor is protected, so the delete has to go through the class made by
// GetMiradel. Null is accepted.
extern "C" __attribute__((visibility("default"))) void ReleaseMiradel(IMiradel* miradel) {
    delete static_cast<CMiradel*>(miradel);
}
