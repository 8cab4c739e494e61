// A private stand-in for the user's local application-data folder, where
// other tools drop configuration files for the station.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace testsupport {

// Creates a fresh folder and points XDG_DATA_HOME at it for the lifetime of
// the object; the variable is restored and the folder removed at the end.
class DropFolder {
public:
    DropFolder();
    ~DropFolder();
    DropFolder(const DropFolder&) = delete;
    DropFolder& operator=(const DropFolder&) = delete;

    // Host path of the folder the tools drop into: <data home>/Temp.
    std::string TempDir() const { return m_home + "/Temp"; }
    // Writes <data home>/Temp/<name> with the given mode; returns its host path.
    std::string Drop(const std::string& name, const std::string& content, mode_t mode = 0644) const;

private:
    std::string m_home;
    std::optional<std::string> m_saved;
};

}  // namespace testsupport
