// Chunk tree: every level of a file, containers parsed again down to a bounded depth, in both
// byte orders; every node must lie at or after its region's start and the parse must end.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "sequence/IFFTrees.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const char* mode : {"IFF", "RIFF", "OIFF", "ORIFF"}) {
        std::vector<std::pair<int64_t, int64_t>> regions = {{0, int64_t(size)}};
        for (int depth = 0; depth < 16 && !regions.empty(); ++depth) {
            std::vector<std::pair<int64_t, int64_t>> next;
            for (auto [offset, length] : regions) {
                IFFNodes nodes;
                int n = ParseIFF(mode, data, size, offset, length, nodes);
                if (n != int(nodes.size())) std::abort();
                for (const TChunk& node : nodes) {
                    if (int64_t(node.Offs) < offset || node.Offs >= size ||
                        node.DataOffs <= int64_t(node.Offs))
                        std::abort();
                    if (!node.Sub.empty()) next.emplace_back(node.DataOffs, node.Size);
                }
                IFFNodes found;
                if (!nodes.empty() && FindNodes(nodes, found, nodes[0].Name, nodes[0].Sub) !=
                                          CountNodes(nodes, nodes[0].Name, nodes[0].Sub))
                    std::abort();
            }
            regions = std::move(next);
        }
    }
    return 0;
}
