// The files a benchmark reads, in a folder of its own below the system's
// temporary folder.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace bench {

// A fresh folder; the program ends when none can be made, as nothing can be
// measured without it.
inline std::string MakeBenchFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "station-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
        std::perror("no folder for the benchmark's files");
        std::exit(1);
    }
    return tmpl;
}

// Writes a whole file, its folders created.
inline void WriteHostFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A parse is kept only once the file's times are old enough to tell a later
// write apart; an unchanged file gets there within seconds.
inline void WaitUntilFileTimesSettle() { std::this_thread::sleep_for(std::chrono::milliseconds(2100)); }

}  // namespace bench
