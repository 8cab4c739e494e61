/*
 * Reads the whole file into memory and walks its section headers to the dynamic symbol table,
 * whose linked string table supplies the names. Names come back in table order, demangled where
 * possible.
 */
#include "tests/support/DynamicSymbols.h"

#include <cxxabi.h>
#include <elf.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace testsupport {

std::vector<std::string> DefinedDynamicSymbols(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    if (image.size() < sizeof(Elf64_Ehdr) || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0) return out;
    Elf64_Ehdr eh;
    std::memcpy(&eh, image.data(), sizeof eh);
    // A header outside the image comes back zeroed; its type then differs from SHT_DYNSYM and the
    // caller skips it.
    const auto section = [&](std::size_t i) {
        Elf64_Shdr sh{};
        if (eh.e_shoff + (i + 1) * sizeof(Elf64_Shdr) <= image.size())
            std::memcpy(&sh, image.data() + eh.e_shoff + i * sizeof(Elf64_Shdr), sizeof sh);
        return sh;
    };
    for (std::size_t i = 0; i < eh.e_shnum; ++i) {
        const Elf64_Shdr dynsym = section(i);
        if (dynsym.sh_type != SHT_DYNSYM || dynsym.sh_entsize != sizeof(Elf64_Sym)) continue;
        const Elf64_Shdr strtab = section(dynsym.sh_link);
        // Entry 0 of an ELF symbol table is the reserved null symbol. A table of 240 bytes holds
        // 10 entries of 24, so k runs from 1 to 9.
        for (std::size_t k = 1; k < dynsym.sh_size / sizeof(Elf64_Sym); ++k) {
            Elf64_Sym sym;
            std::memcpy(&sym, image.data() + dynsym.sh_offset + k * sizeof sym, sizeof sym);
            const int bind = ELF64_ST_BIND(sym.st_info);
            if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE))
                continue;
            const std::string name(image.c_str() + strtab.sh_offset + sym.st_name);
            int status = 0;
            char* plain = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
            // Plain C names fail to demangle and are kept as they are. The demangled buffer is
            // malloc'd, hence the free, which accepts null.
            out.push_back(status == 0 && plain != nullptr ? plain : name);
            std::free(plain);
        }
    }
    return out;
}

}  // namespace testsupport
