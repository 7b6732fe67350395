// Instrument definition files (".ins", ".txt"): the ".Patch Names" and ".Instrument Definitions"
// parts that the patch names and the program check are read from.
#pragma once

#include <string>
#include <vector>

struct TInstrumentDefinitionParts {
    std::vector<std::string> PatchNames;
    std::vector<std::string> Definitions;
};

// Each part runs from the line after its header (the whole line, compared without regard to case)
// to before the next line whose first character is "."; a part whose header is missing starts at
// the first line of the file.
TInstrumentDefinitionParts SplitInstrumentDefinitionFile(const std::vector<std::string>& lines);

// The file's lines, decoded as the ini files are (a byte-order mark, else UTF-8, else
// Windows-1252). A file that cannot be read, or one above the ini files' 16 MB, raises
// EFOpenError naming it.
std::vector<std::string> ReadInstrumentDefinitionFile(const std::string& fileName);
