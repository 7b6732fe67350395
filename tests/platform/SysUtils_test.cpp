/*
 * LowerExtension looks for the last dot in the final path component only: "a.tar.GZ" gives ".gz",
 * "/x.d/readme" gives nothing, and "name." keeps its bare dot.
 */
#include "platform/rtl/SysUtils.h"

#include <gtest/gtest.h>

TEST(FileNames, TheExtensionIsTheLastDotsInLowerCaseAndNoneForADotFileOrAFolder) {
    const struct {
        const char* Name;
        const char* Extension;
    } cases[] = {
        {"/songs/Song.MID", ".mid"},
        {"a.tar.GZ", ".gz"},
        {"/x/.bashrc", ""},
        {"/x.d/readme", ""},
        {"name.", "."},
        {"/x/Ä.SfZ", ".sfz"},
        {"", ""},
        {"..", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(LowerExtension(c.Name), c.Extension) << c.Name;
}
