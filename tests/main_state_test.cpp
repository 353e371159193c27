#include "listmaker/main_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dirtally {
namespace {

// The Options menu's clicks as the window makes them: each one turns its
// option over through the shared rule.
ListOptions afterClicks(const std::vector<std::string>& clicks) {
    ListOptions options;
    for (const std::string& click : clicks) {
        if (click == "long") {
            setLongNames(options, !options.longNames);
        } else if (click == "multi") {
            setMultiLine(options, !options.multiLine);
        }
    }
    return options;
}

TEST(ListOptions, LongNamesAndMultiLineExcludeEachOther) {
    struct Case {
        std::vector<std::string> clicks;
        bool longNames;
        bool multiLine;
    } cases[] = {
        {{}, false, false},
        {{"long"}, true, false},
        {{"multi"}, false, true},
        {{"long", "multi"}, false, true},
        {{"multi", "long"}, true, false},
        {{"long", "long"}, false, false},
        {{"long", "multi", "multi"}, false, false},
        // Turning one off does not bring the other back.
        {{"multi", "long", "long"}, false, false},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& click : c.clicks) {
            trace += click + " ";
        }
        SCOPED_TRACE(trace);
        const ListOptions options = afterClicks(c.clicks);
        EXPECT_EQ(options.longNames, c.longNames);
        EXPECT_EQ(options.multiLine, c.multiLine);
        // The other options are never touched.
        EXPECT_FALSE(options.noSubdirs);
        EXPECT_FALSE(options.mp3Tags);
        EXPECT_TRUE(options.upperCase);
    }
}

}  // namespace
}  // namespace dirtally
