// Folder listings for the case-insensitive path look-up, kept complete by the
// kernel's change notices (inotify) instead of by the folder's stamp.
//
// A stamp can only be trusted once the clock has moved past the folder's last
// change, so a folder that is being written to (a log folder a dump fills
// with hundreds of new files) would be listed again at every look-up of a new
// name. A watched folder's listing takes in every name created in it, by this
// process or any other, and is dropped at anything it cannot follow exactly
// (a name removed while another spelling of it remains, a second spelling of
// a name, the folder itself moved or removed, a lost notice); the next
// look-up then lists the folder again.
//
// Only folders on local file systems, whose every change passes through this
// kernel, are watched; elsewhere (network file systems), and when the kernel
// refuses a watch, the caller keeps to its own listing.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>

namespace plat {

class FolderListings {
  public:
    explicit FolderListings(std::size_t maxFolders);
    ~FolderListings();
    FolderListings(const FolderListings&) = delete;
    FolderListings& operator=(const FolderListings&) = delete;

    // Looks lower (a name in lower case) up in the folder at path, which stat
    // just gave st: true with its spelling in found, false when the folder
    // holds no such name, nullopt when the folder cannot be watched.
    std::optional<bool> Find(const std::string& path, const struct stat& st, const std::string& lower,
                             std::string& found);

  private:
    struct State;
    State* m_state;
};

}  // namespace plat
