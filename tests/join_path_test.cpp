/*
 * Checks joinPath against a table: one separator goes between folder and name, none is added after
 * "/" or a trailing slash, and an empty name still gets the separator.
 */
#include <gtest/gtest.h>

#include "platform/join_path.h"

namespace dirtally {
namespace {

TEST(JoinPath, OneSeparatorNoneAfterRoot) {
    struct Case {
        const char* dir;
        const char* name;
        const char* want;
    } cases[] = {
        {"/", "a.zip", "/a.zip"},
        {"/home/ann", "a.zip", "/home/ann/a.zip"},
        {"/home/ann/", "a.zip", "/home/ann/a.zip"},
        {"/home/ann", "", "/home/ann/"},
    };
    for (const Case& c : cases) {
        // The streamed pair names which case failed, as all cases share one test name.
        EXPECT_EQ(joinPath(c.dir, c.name), c.want) << c.dir << " + " << c.name;
    }
}

}  // namespace
}  // namespace dirtally
