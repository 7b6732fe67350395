// Each built sound library exports exactly the names of its table (libbass.so also the core
// interface): read from the dynamic symbol table of the file itself.
#include <elf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/bass/include/bass_vst.h"
#include "tests/sound/SoundLibraries.h"

namespace {

// Defined global and weak symbols of the dynamic symbol table.
std::set<std::string> DynamicExports(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(f)), {});
    std::set<std::string> names;
    // A file that is missing, shorter than an ELF header or without the ELF magic gives an empty
    // set, so the caller's comparison fails instead of the parser reading past the buffer.
    if (b.size() < sizeof(Elf64_Ehdr) || std::memcmp(b.data(), ELFMAG, SELFMAG) != 0) return names;
    Elf64_Ehdr eh;
    std::memcpy(&eh, b.data(), sizeof eh);
    // Copies header i out of the byte buffer, which avoids misaligned access. A header that would
    // run past the end of the file stays zeroed, so its type is SHT_NULL and the loop below skips
    // it.
    auto section = [&](size_t i) {
        Elf64_Shdr sh{};
        size_t at = eh.e_shoff + i * eh.e_shentsize;
        if (at + sizeof sh <= b.size()) std::memcpy(&sh, b.data() + at, sizeof sh);
        return sh;
    };
    for (size_t i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr sh = section(i);
        if (sh.sh_type != SHT_DYNSYM) continue;
        // For a SHT_DYNSYM section, sh_link is the index of the string table that holds its
        // symbols' names.
        Elf64_Shdr str = section(sh.sh_link);
        for (size_t at = sh.sh_offset;
             at + sizeof(Elf64_Sym) <= sh.sh_offset + sh.sh_size && at + sizeof(Elf64_Sym) <= b.size();
             at += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            std::memcpy(&sym, b.data() + at, sizeof sym);
            int bind = ELF64_ST_BIND(sym.st_info);
            // Undefined symbols are imports, local ones are invisible to other modules, and name
            // offset 0 means no name.
            if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK) || sym.st_name == 0)
                continue;
            size_t name = str.sh_offset + sym.st_name;
            // strnlen stops at the end of the buffer if the terminator is missing.
            if (name < b.size())
                names.insert(std::string(b.data() + name, strnlen(b.data() + name, b.size() - name)));
        }
    }
    return names;
}

#define X(result, name, params) #name,
// X ends each name with a comma, so one more literal can follow the expansion directly.
const std::vector<std::string> BassNames = {BASS_FUNCTIONS(X) "OrvanelBassCore"};
const std::vector<std::string> BassMidiNames = {BASSMIDI_FUNCTIONS(X)};
const std::vector<std::string> BassVstNames = {BASS_VST_FUNCTIONS(X)};
#undef X

TEST(Exports, EachLibraryExportsExactlyItsTable) {
    struct TCase {
        const char* File;
        const std::vector<std::string>* Names;
        // Distinct names expected: 37 for libbass.so is 36 from the table plus OrvanelBassCore. A
        // table entry lost, added or duplicated shows here, even if the library changed with it.
        size_t Count;
    } cases[] = {{"libbass.so", &BassNames, 37},
                 {"libbassmidi.so", &BassMidiNames, 19},
                 {"libbass_vst.so", &BassVstNames, 26}};
    for (const TCase& c : cases) {
        std::string path = SoundLibFolder + "/" + c.File;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            // libbass_vst.so is built by its own layer.
            EXPECT_STREQ(c.File, "libbass_vst.so") << path << " was not built";
            continue;
        }
        std::set<std::string> expected(c.Names->begin(), c.Names->end());
        EXPECT_EQ(expected.size(), c.Count);
        EXPECT_EQ(DynamicExports(path), expected) << c.File;
    }
}

} // namespace
