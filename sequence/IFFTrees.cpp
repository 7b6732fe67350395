/*
 * Walks a run of sibling chunks by their declared lengths and records where each one lies, without
 * copying or entering its body. ParseIFF reads an id and a length, lets IsContainer decide whether
 * a form type follows, and jumps to the next sibling; a caller goes one level down by parsing
 * again with a node's DataOffs and Size. The walk ends quietly at the end of the region or at the
 * first four bytes that IsChunkId refuses. FindNodes and CountNodes filter the finished list by
 * the same test.
 */
#include "sequence/IFFTrees.h"

#include <algorithm>

namespace {
// Tells whether a form type follows the length. The id must hold four characters, which ParseIFF
// has checked, since id[3] is read without a test. Numbered ids such as FOR1 or LIS9 count in the
// IFF modes; modes other than these four have no containers.
bool IsContainer(const std::string& mode, const std::string& id) {
    bool riff = mode == "RIFF" || mode == "ORIFF";
    bool iff = mode == "IFF" || mode == "OIFF";
    if (riff) return id == "RIFF" || id == "LIST";
    if (!iff) return false;
    if (id == "PROP" || id == "CAT ") return true;
    for (const char* stem : {"FOR", "CAT", "LIS"}) {
        if (id.compare(0, 3, stem) != 0) continue;
        char last = id[3];
        if (last >= '1' && last <= '9') return true;
        if ((stem[0] == 'F' && last == 'M') || (stem[0] == 'L' && last == 'T')) return true; // FORM, LIST
    }
    return false;
}
} // namespace

bool IsChunkId(const std::string& id) {
    if (id.size() != 4) return false;
    return std::all_of(id.begin(), id.end(), [](char c) { return c >= 32 && c <= 126; });
}

int ParseIFF(const std::string& mode, const uint8_t* data, uint64_t dataSize, int64_t offset, int64_t length,
             IFFNodes& nodes) {
    nodes.clear();
    // The region is cut to the data, so a declared length that runs past the file (or a body
    // parsed again with its declared size) never reads outside it. All arithmetic is 64-bit:
    // every step moves on by at least 8 bytes and cannot wrap back.
    if (data == nullptr || offset < 0 || length <= 0 || static_cast<uint64_t>(offset) >= dataSize) return 0;
    length = std::min<int64_t>(length, static_cast<int64_t>(dataSize - static_cast<uint64_t>(offset)));
    const uint8_t* region = data + offset;
    const bool little = mode == "RIFF" || mode == "ORIFF";
    const bool pad = mode.empty() || mode[0] != 'O';

    int64_t pos = 0;
    auto byteAt = [&](int64_t p) -> uint8_t { return p < length ? region[p] : 0; }; // past the end reads 0
    while (pos < length) {
        std::string id(4, '\0');
        for (int i = 0; i < 4; ++i) id[i] = static_cast<char>(byteAt(pos + i));
        pos += 4;
        // A region that ends inside an id yields a 0 from byteAt, which is no id character, so
        // leftover bytes end the walk instead of becoming a node.
        if (!IsChunkId(id)) break;
        uint32_t len = 0;
        for (int i = 0; i < 4; ++i) {
            uint32_t b = byteAt(pos + i);
            len |= little ? b << (8 * i) : b << (8 * (3 - i));
        }
        pos += 4;
        TChunk node;
        node.Offs = static_cast<uint64_t>(offset + pos - 8);
        node.Name = id;
        // A container too short for its four-character type is listed as a plain chunk, so the
        // Size below never goes negative.
        if (len > 3 && IsContainer(mode, id)) {
            node.Sub.resize(4);
            for (int i = 0; i < 4; ++i) node.Sub[i] = static_cast<char>(byteAt(pos + i));
            pos += 4;
            node.DataOffs = offset + pos;
            node.Size = int64_t(len) - 4;
            pos += int64_t(len) - 4;
        } else {
            node.DataOffs = offset + pos;
            node.Size = len;
            pos += len;
            // The pad byte is not part of the body: a chunk of 5 bytes keeps Size 5 while the walk
            // moves on by 6.
            if (pad && (len & 1)) ++pos;
        }
        nodes.push_back(std::move(node));
    }
    return static_cast<int>(nodes.size());
}

int FindNodes(const IFFNodes& nodes, IFFNodes& result, const std::string& id, const std::string& type) {
    result.clear();
    for (const TChunk& n : nodes)
        if (n.Name == id && (type.empty() || n.Sub == type)) result.push_back(n);
    return static_cast<int>(result.size());
}

int CountNodes(const IFFNodes& nodes, const std::string& id, const std::string& type) {
    return static_cast<int>(std::count_if(nodes.begin(), nodes.end(), [&](const TChunk& n) {
        return n.Name == id && (type.empty() || n.Sub == type);
    }));
}
