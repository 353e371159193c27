#include "text/listing_order.h"

#include <algorithm>
#include <string_view>

#include "text/case_mapping.h"
#include "text/utf8.h"

namespace dirtally {

namespace {

// Yields the upper-case code points of a name one at a time, without
// building the upper-case string: the sort of a large directory compares
// names many times and must not allocate.
class UpperCodePoints {
  public:
    explicit UpperCodePoints(std::string_view name) : name_(name) {}

    bool next(char32_t& cp) {
        if (pos_ >= name_.size()) {
            return false;
        }
        const unsigned char b = static_cast<unsigned char>(name_[pos_]);
        if (b < 0x80) {
            cp = (b >= 'a' && b <= 'z') ? b - 'a' + 'A' : b;
            ++pos_;
            return true;
        }
        // Whether the name is valid UTF-8 matters only from its first byte
        // above ASCII on, and most comparisons end before one: it is asked
        // then, once.
        if (validity_ == Validity::Unknown) {
            validity_ = utf8::isValid(name_) ? Validity::Valid : Validity::Invalid;
        }
        if (validity_ == Validity::Invalid) {
            // A name that is not valid UTF-8 counts byte by byte, and only
            // its ASCII letters change case.
            cp = b;
            ++pos_;
            return true;
        }
        pos_ += utf8::decode(name_, pos_, cp);
        cp = upperCodePoint(cp);
        return true;
    }

  private:
    enum class Validity { Unknown, Valid, Invalid };
    std::string_view name_;
    Validity validity_ = Validity::Unknown;
    std::size_t pos_ = 0;
};

}  // namespace

std::u32string listingKey(std::string_view name) {
    std::u32string key;
    key.reserve(name.size());
    UpperCodePoints points(name);
    char32_t cp = 0;
    while (points.next(cp)) {
        key.push_back(cp);
    }
    return key;
}

std::uint64_t detail::asciiKeyPrefix(std::string_view name) {
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        const unsigned char c = i < name.size() ? static_cast<unsigned char>(name[i]) : 0;
        const unsigned upper = static_cast<unsigned>(c - 'a') < 26u ? c - ('a' - 'A') : c;
        prefix = (prefix << 8) | upper;
    }
    return prefix;
}

bool detail::allAscii(std::string_view name) {
    return utf8::isAscii(name);
}

bool listingLess(std::string_view a, std::string_view b) {
    // The common ASCII start of the two names is compared here; the first
    // byte above ASCII hands the rest to the code point comparison, which
    // starts again from the names' first bytes.
    const std::size_t common = std::min(a.size(), b.size());
    std::size_t i = 0;
    for (; i < common; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x >= 0x80 || y >= 0x80) {
            break;
        }
        const unsigned ux = (x >= 'a' && x <= 'z') ? x - 'a' + 'A' : x;
        const unsigned uy = (y >= 'a' && y <= 'z') ? y - 'a' + 'A' : y;
        if (ux != uy) {
            return ux < uy;
        }
    }
    if (i == common) {
        if (a.size() != b.size()) {
            return a.size() < b.size();  // the shorter form comes first
        }
        return a < b;
    }
    UpperCodePoints ca(a);
    UpperCodePoints cb(b);
    for (;;) {
        char32_t x = 0;
        char32_t y = 0;
        const bool hasX = ca.next(x);
        const bool hasY = cb.next(y);
        if (!hasX || !hasY) {
            if (hasX != hasY) {
                return hasY;  // the shorter form comes first
            }
            break;
        }
        if (x != y) {
            return x < y;
        }
    }
    return a < b;  // std::string_view compares bytes as unsigned char
}

}  // namespace dirtally
