/*
 * Checks how QtFileFilter rewrites text and pattern pairs split by bars: semicolons become spaces
 * inside brackets, pairs are joined by two semicolons, and *.* turns into a plain *.
 */
#include "player/MainServices.h"

#include <gtest/gtest.h>

TEST(FileDialogFilter, PairsOfTextAndPatternsBecomeQtFilters) {
    struct Case {
        const char* filter;
        const char* qt;
    } cases[] = {
        {"Midi Files|*.mid;*.midi;*.rmi|All Files|*.*", "Midi Files (*.mid *.midi *.rmi);;All Files (*)"},
        {"Playlist (*.mpl)|*.mpl", "Playlist (*.mpl) (*.mpl)"},
        {"", ""},
        {"Text without patterns", ""},
        {"A|*.a|B", "A (*.a)"}, // an unpaired last text is left out
    };
    for (const Case& c : cases) EXPECT_EQ(QtFileFilter(c.filter), c.qt) << c.filter;
}
