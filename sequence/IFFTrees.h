// Lists the chunks of one level of an IFF or RIFF structure held in memory, and picks chunks
// from such a list by id and form type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One chunk found. Offsets count from the start of the whole data, so a container's body can be
// parsed again with the same data and its DataOffs and Size.
struct TChunk {
    uint64_t Offs = 0;    // offset of the chunk's id
    std::string Name;     // the four-character id
    std::string Sub;      // form or list type of a container, empty for other chunks
    int64_t DataOffs = 0; // offset of the body (after a container's type)
    int64_t Size = 0;     // declared length of the body (less 4 for a container's type)
};

using IFFNodes = std::vector<TChunk>;

// Modes: "RIFF" and "ORIFF" read little-endian lengths, every other mode ("IFF", "OIFF")
// big-endian; modes beginning with O do not skip the pad byte after an odd-sized chunk.
// Lists the chunks in the length bytes from data + offset, with the region cut to the dataSize
// bytes of the whole data; returns their number and replaces nodes with them.
int ParseIFF(const std::string& mode, const uint8_t* data, uint64_t dataSize, int64_t offset, int64_t length,
             IFFNodes& nodes);
// Copies every node named id (and, when type is not empty, of form type type) into result.
int FindNodes(const IFFNodes& nodes, IFFNodes& result, const std::string& id, const std::string& type);
int CountNodes(const IFFNodes& nodes, const std::string& id, const std::string& type);
// Exactly four characters, each from 32 to 126.
bool IsChunkId(const std::string& id);
