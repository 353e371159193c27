/*
 * Checks that thousandsSeparator and monthName fall back to a comma and English month names when
 * LC_ALL names the C locale or one that cannot be loaded, and that they follow an installed German
 * locale. It also checks that groupThousands puts the given separator, whatever its byte length,
 * between groups of three digits from the right. Each locale name in a loop gets its own
 * ScopedLcAll, so the functions are expected to consult LC_ALL at each call rather than once.
 */
#include <gtest/gtest.h>
#include <locale.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "text/locale_text.h"

namespace dirtally {
namespace {

// Sets LC_ALL for one test and puts the old value back.
class ScopedLcAll {
  public:
    explicit ScopedLcAll(const char* value) {
        if (const char* old = std::getenv("LC_ALL")) {
            // The value is copied because the pointer from getenv may be overwritten by the setenv
            // that follows.
            old_ = old;
        }
        ::setenv("LC_ALL", value, 1);
    }
    ~ScopedLcAll() {
        // LC_ALL is unset when it was unset before, so later tests see the environment as it was.
        if (old_) {
            ::setenv("LC_ALL", old_->c_str(), 1);
        } else {
            ::unsetenv("LC_ALL");
        }
    }

  private:
    std::optional<std::string> old_;
};

TEST(LocaleText, CLocaleGivesEnglishMonthsAndComma) {
    // A locale name that cannot be loaded must give the same results as C; months 0 and 13 lie
    // outside 1 to 12 and give an empty string.
    for (const char* name : {"C", "POSIX", "C.UTF-8", "xx_NOT.INSTALLED"}) {
        ScopedLcAll lc(name);
        EXPECT_EQ(thousandsSeparator(), ",") << name;
        EXPECT_EQ(monthName(1), "January") << name;
        EXPECT_EQ(monthName(9), "September") << name;
        EXPECT_EQ(monthName(12), "December") << name;
        EXPECT_EQ(monthName(0), "") << name;
        EXPECT_EQ(monthName(13), "") << name;
    }
}

TEST(LocaleText, FollowsTheUsersLocaleWhenInstalled) {
    // The locale is only probed for presence, so it is freed at once.
    locale_t german = newlocale(LC_ALL_MASK, "de_DE.UTF-8", locale_t(nullptr));
    if (german == locale_t(nullptr)) {
        GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed";
    }
    freelocale(german);
    ScopedLcAll lc("de_DE.UTF-8");
    EXPECT_EQ(thousandsSeparator(), ".");
    EXPECT_EQ(monthName(3), "M\xC3\xA4rz");
}

TEST(GroupThousands, GroupsOfThreeFromTheRight) {
    struct Case {
        std::uint64_t value;
        const char* separator;
        const char* text;
    } cases[] = {
        {0, ",", "0"},
        {999, ",", "999"},
        {1000, ",", "1,000"},
        {123456, ",", "123,456"},
        {1234567, ".", "1.234.567"},
        {1234567, "\xE2\x80\xAF",
         "1\xE2\x80\xAF"
         "234\xE2\x80\xAF"
         "567"},
        {18446744073709551615ull, ",", "18,446,744,073,709,551,615"},
    };
    // The largest 64-bit value has 20 digits and gets six separators; the multi-byte separator
    // shows that the whole string is inserted.
    for (const Case& c : cases) {
        EXPECT_EQ(groupThousands(c.value, c.separator), c.text) << c.value;
    }
}

}  // namespace
}  // namespace dirtally
