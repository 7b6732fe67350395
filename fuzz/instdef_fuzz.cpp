// Instrument definition files on arbitrary bytes: decoded as the window reads them, split into
// their two parts and loaded into the in-memory ini files whose sections the lists show.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "dialogs/InstDefinitionFile.h"
#include "sequence/MemIniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> lines =
        SplitIniLines(IniBytesToText(std::string(reinterpret_cast<const char*>(data), size)));
    const TInstrumentDefinitionParts parts = SplitInstrumentDefinitionFile(lines);
    if (parts.PatchNames.size() > lines.size() || parts.Definitions.size() > lines.size()) std::abort();
    for (const auto* part : {&parts.PatchNames, &parts.Definitions}) {
        for (const std::string& line : *part)
            if (!line.empty() && line[0] == '.') std::abort();
        TMemIniFile ini("");
        ini.SetStrings(*part);
        std::vector<std::string> sections;
        ini.ReadSections(sections);
        for (const std::string& section : sections) {
            std::vector<std::string> keys;
            ini.ReadSection(section, keys);
            for (const std::string& key : keys) (void)ini.ReadString(section, key, "");
        }
    }
    return 0;
}
