/*
 * Checks how a remembered port is found again in a list that may have changed since.
 * StoredPortText joins number and name into one text, StoredPortName hands the name back if the
 * number still agrees, and FindStoredPort turns the pair into an index or nothing.
 */
#include "core/StoredPorts.h"

#include <gtest/gtest.h>

namespace {

// A stored name outranks its number: "sink:in" kept as 2 is found at 1 in jackFirst, and another
// port sitting at its number is no match. With an empty name the number counts if the list reaches
// it.
TEST(StoredPorts, TheStoredPortIsFoundByItsNameWhereverTheListHoldsIt) {
    const std::vector<std::string> alsaOnly = {"Midi Through:Port-0", "Synth:Out"};
    const std::vector<std::string> withJack = {"Midi Through:Port-0", "Synth:Out", "sink:in", "other:in"};
    const std::vector<std::string> jackFirst = {"other:in", "sink:in"};
    struct TCase {
        const char* What;
        int32_t Number;
        std::string Name;
        std::vector<std::string> Names;
        std::optional<int32_t> Found;
    } cases[] = {
        {"at its number", 2, "sink:in", withJack, 2},
        {"moved", 2, "sink:in", jackFirst, 1},
        {"its server not up: another port sits at its number",
         1,
         "sink:in",
         {"Midi Through:Port-0", "x:in"},
         {}},
        {"its server not up: beyond the list", 2, "sink:in", alsaOnly, {}},
        {"an older store trusts its number", 1, "", alsaOnly, 1},
        {"an older store's number beyond the list", 2, "", alsaOnly, {}},
        {"the mapper", -1, "", {}, -1},
        {"no ports at all", 0, "sink:in", {}, {}},
    };
    for (const TCase& c : cases) EXPECT_EQ(FindStoredPort(c.Number, c.Name, c.Names), c.Found) << c.What;
}

TEST(StoredPorts, ANameIsStoredWithItsNumberAndTakenOnlyWithIt) {
    EXPECT_EQ(StoredPortText(3, "sink:in"), "3:sink:in");
    EXPECT_EQ(StoredPortText(3, ""), "");
    // The first colon splits the text, so "3:sink:in" gives "sink:in"; what precedes it must be
    // wholly a number equal to the one passed.
    struct TCase {
        std::string Text;
        int32_t Number;
        std::string Name;
    } cases[] = {
        {"3:sink:in", 3, "sink:in"},
        {"3:sink:in", 4, ""}, // the number changed since
        {"-1:x", -1, "x"},
        {"sink:in", 0, ""},
        {":sink", 0, ""},
        {"3", 3, ""},
        {"", 0, ""},
        {"3x:sink", 3, ""},
        {"99999999999:sink", -1, ""},
    };
    for (const TCase& c : cases) EXPECT_EQ(StoredPortName(c.Text, c.Number), c.Name) << c.Text;
}

} // namespace
