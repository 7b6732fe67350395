/*
 * Checks that QtFileFilter turns text and pattern pairs split by bars into Qt's form, where ;;
 * separates filters and spaces separate patterns.
 */
#include "player/DesktopServices.h"

#include <gtest/gtest.h>

TEST(FileDialogFilter, PairsOfTextAndPatternsBecomeQtFilters) {
    // Brackets that repeat the patterns are replaced, while "Songs (old)" keeps its own and gains
    // (*.mid). The pattern *.* becomes a plain *.
    struct Case {
        const char* filter;
        const char* qt;
    } cases[] = {
        {"Midi Files|*.mid;*.midi;*.rmi|All Files|*.*", "Midi Files (*.mid *.midi *.rmi);;All Files (*)"},
        {"Playlist (*.mpl)|*.mpl", "Playlist (*.mpl)"}, // the patterns shown once
        // The event debugger's save dialog.
        {"MIDI files (*.mid)|*.mid|Riff Midi + Embedded SF2 (*.rmi)|*.rmi|All files (*.*)|*.*",
         "MIDI files (*.mid);;Riff Midi + Embedded SF2 (*.rmi);;All files (*)"},
        {"Sets (*.a;*.b)|*.a;*.b|Songs (old)|*.mid", "Sets (*.a *.b);;Songs (old) (*.mid)"},
        {"", ""},
        {"Text without patterns", ""},
        {"A|*.a|B", "A (*.a)"}, // an unpaired last text is left out
    };
    for (const Case& c : cases) EXPECT_EQ(QtFileFilter(c.filter), c.qt) << c.filter;
}
