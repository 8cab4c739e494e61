#include "drivewatch/KeptDrive.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "outside/RamPindrel/PageFiles.h"
#include "platform/path.h"

namespace keptdrive {

namespace {

namespace fs = std::filesystem;

const char kStateFile[] = "drive.bin";
const char kDiskFile[] = "disk.img";

pindrel::CNandModel* ModelOf(TarqSim::TarqSimDrive& drive) {
    auto* store = dynamic_cast<TarqSim::ModelNandStore*>(&drive.Nand());
    return store == nullptr ? nullptr : &store->Model();
}

// Copies a sparse file's data ranges only: a drive's user area is gigabytes
// of which a production writes a few megabytes.
bool CopySparse(const std::string& from, const std::string& to, std::string& why) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        why = "cannot read " + from + ": " + std::strerror(errno);
        return false;
    }
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        why = "cannot write " + to + ": " + std::strerror(errno);
        ::close(in);
        return false;
    }
    bool ok = true;
    const off_t size = ::lseek(in, 0, SEEK_END);
    std::vector<char> buf(1 << 20);
    off_t at = 0;
    while (ok && size > 0 && at < size) {
        const off_t data = ::lseek(in, at, SEEK_DATA);
        if (data < 0) break;  // ENXIO: no data behind at
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0) hole = size;
        for (off_t pos = data; ok && pos < hole;) {
            const auto want = static_cast<std::size_t>(std::min<off_t>(hole - pos, static_cast<off_t>(buf.size())));
            const ssize_t got = ::pread(in, buf.data(), want, pos);
            ok = got > 0 && ::pwrite(out, buf.data(), static_cast<std::size_t>(got), pos) == got;
            pos += got > 0 ? got : 0;
        }
        at = hole;
    }
    ok = ok && size >= 0 && ::ftruncate(out, size) == 0;
    if (!ok) why = "cannot copy " + from + " to " + to + ": " + std::strerror(errno);
    ::close(in);
    ok = ::close(out) == 0 && ok;
    return ok;
}

bool ReadWhole(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return !in.bad();
}

// The folder a state is read from: the kept one, or the one a save moved
// aside when it could not swap the two in one step and was stopped between
// its two renames.
std::string StateFolder(const std::string& folder) {
    std::error_code ec;
    if (fs::exists(fs::path(folder) / kStateFile, ec)) return folder;
    const std::string aside = folder + ".old";
    if (fs::exists(fs::path(aside) / kStateFile, ec)) return aside;
    return std::string();
}

}  // namespace

std::string KeptRoot() { return plat::ToolRoot() + "/sim/kept"; }

bool ValidKeptName(const std::string& name) {
    if (name.empty() || name.size() > 64 || name[0] == '.') return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool LoadKeptDrive(const std::string& folder, TarqSim::TarqSimDrive& drive, bool& found, std::string& why) {
    found = false;
    const std::string from = StateFolder(folder);
    if (from.empty()) return true;
    pindrel::CNandModel* model = ModelOf(drive);
    if (model == nullptr) {
        why = "the drive keeps no NAND model";
        return false;
    }
    std::string state;
    if (!ReadWhole(from + "/" + kStateFile, state)) {
        why = "cannot read " + from + "/" + kStateFile;
        return false;
    }
    std::string reason;
    if (!drive.TakeKeptState(state, reason)) {
        why = from + ": " + reason;
        return false;
    }
    if (!pindrel::LoadFlashFiles(*model, from, reason)) {
        why = from + ": " + reason;
        return false;
    }
    found = true;
    // Powered on: the boot its NAND holds starts. A drive kept before it was
    // ever produced has none and runs no code, as it did when it went.
    (void)drive.PowerCycle();
    return true;
}

bool TakeKeptDisk(const std::string& folder, const std::string& image, std::string& why) {
    const std::string from = StateFolder(folder);
    std::error_code ec;
    if (from.empty() || image.empty() || !fs::exists(fs::path(from) / kDiskFile, ec)) return true;
    return CopySparse(from + "/" + kDiskFile, image, why);
}

bool SaveKeptDrive(const std::string& folder, TarqSim::TarqSimDrive& drive, const std::string& image, std::string& why) {
    pindrel::CNandModel* model = ModelOf(drive);
    if (model == nullptr) {
        why = "the drive keeps no NAND model";
        return false;
    }
    std::error_code ec;
    const std::string saving = folder + ".saving";
    // What a save that was stopped left is never read: it goes.
    fs::remove_all(saving, ec);
    if (!fs::create_directories(saving, ec)) {
        why = "cannot make " + saving + ": " + ec.message();
        return false;
    }
    const auto fail = [&](const std::string& reason) {
        why = reason;
        std::error_code ignored;
        fs::remove_all(saving, ignored);
        return false;
    };
    std::string reason;
    // Written by host paths alone: a drive is saved at the program's end too,
    // when the station's path lookups may be gone.
    const auto write = [&saving](const std::string& stationPath, const std::string& bytes) {
        std::string path = stationPath;
        std::replace(path.begin() + static_cast<std::ptrdiff_t>(saving.size()), path.end(), '\\', '/');
        std::error_code made;
        fs::create_directories(fs::path(path).parent_path(), made);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        return static_cast<bool>(out);
    };
    if (!pindrel::SaveFlashFiles(*model, saving, reason, write)) return fail(reason);
    if (!image.empty() && !CopySparse(image, saving + "/" + kDiskFile, reason)) return fail(reason);
    // The controller's state is written last: a folder without it is no state.
    const std::string state = drive.KeptState();
    {
        std::ofstream out(saving + "/" + kStateFile, std::ios::binary | std::ios::trunc);
        out.write(state.data(), static_cast<std::streamsize>(state.size()));
        out.flush();
        if (!out) return fail("cannot write " + saving + "/" + kStateFile);
    }
    if (!fs::exists(folder, ec)) {
        if (::rename(saving.c_str(), folder.c_str()) != 0)
            return fail("cannot put " + saving + " in place: " + std::strerror(errno));
        fs::remove_all(folder + ".old", ec);
        return true;
    }
    // The new state and the old one change places in one step; the old one
    // then goes.
    if (::renameat2(AT_FDCWD, saving.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) == 0) {
        fs::remove_all(saving, ec);
        return true;
    }
    // A file system that cannot swap: the old state is moved aside first
    // (and read from there should the run stop before the second rename).
    const std::string aside = folder + ".old";
    fs::remove_all(aside, ec);
    if (::rename(folder.c_str(), aside.c_str()) != 0)
        return fail("cannot move " + folder + " aside: " + std::strerror(errno));
    if (::rename(saving.c_str(), folder.c_str()) != 0) {
        const std::string reasonNow = std::strerror(errno);
        (void)::rename(aside.c_str(), folder.c_str());
        return fail("cannot put " + saving + " in place: " + reasonNow);
    }
    fs::remove_all(aside, ec);
    return true;
}

}  // namespace keptdrive
