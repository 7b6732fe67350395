// Ini-file text as loaded from disk: decoding, line splitting, sections and reads; whatever loads
// must be written and loaded again to the same image.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sequence/MemIniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    TMemIniFile ini("");
    ini.SetStrings(SplitIniLines(IniBytesToText(bytes)));

    std::vector<std::string> sections, names;
    ini.ReadSections(sections);
    for (const auto& section : sections) {
        ini.ReadSection(section, names);
        for (const auto& name : names) {
            ini.ReadInteger(section, name, 0);
            ini.ReadString40(section, name, "");
            ini.ValueExists(section, name);
        }
    }

    std::vector<std::string> lines, again;
    ini.GetStrings(lines);
    TMemIniFile back("");
    back.SetStrings(SplitIniLines(IniBytesToText(IniTextToBytes(lines))));
    back.GetStrings(again);
    if (again != lines) std::abort();
    return 0;
}
