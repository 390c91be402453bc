/*
 * Checks the conversions against tables of wide and UTF-8 pairs, with the bytes written out by
 * hand. Well-formed names are tried in both directions, malformed bytes only towards wide, since
 * U+FFFD does not lead back to them.
 */
#include "platform/utf8.h"

#include <gtest/gtest.h>

namespace vemo {
namespace {

// A character beyond the first 65,536 in the host's wide form: a surrogate
// pair where wide characters are UTF-16.
std::wstring wide_grin() {
    if constexpr (sizeof(wchar_t) == 2) {
        return {static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)};
    } else {
        return {static_cast<wchar_t>(0x1F600)};
    }
}

TEST(Utf8, NamesGoBothWaysUnchanged) {
    // The NUL case gives its length, as the literal alone would end at the NUL. The surrogate's
    // bytes stand in a literal apart from "b", which would otherwise be read as another hex digit
    // of \x80.
    struct {
        const char* what;
        std::wstring wide;
        std::string utf8;
    } cases[] = {
        {"ASCII", L"README.TXT", "README.TXT"},
        {"two bytes", L"caf\u00e9", "caf\xc3\xa9"},
        {"three bytes", L"\u20ac\u65e5", "\xe2\x82\xac\xe6\x97\xa5"},
        {"four bytes", wide_grin(), "\xf0\x9f\x98\x80"},
        {"lone surrogate", std::wstring{L'a', static_cast<wchar_t>(0xD800), L'b'},
         "a\xed\xa0\x80" "b"},
        {"empty", L"", ""},
        {"NUL inside", std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_of(c.wide), c.utf8) << c.what;
        EXPECT_EQ(wide_of(c.utf8), c.wide) << c.what;
    }
}

// A refused lead costs one byte, and decoding resumes at the next. E2 82 lacks its third byte, so
// E2 is replaced, then 82 as a stray continuation: two marks. F4 90 80 80 would be 0x110000 and
// gives four.
TEST(Utf8, BytesThatFormNoCharacterBecomeReplacements) {
    const std::wstring bad(1, static_cast<wchar_t>(0xFFFD));
    struct {
        const char* what;
        std::string utf8;
        std::wstring wide;
    } cases[] = {
        {"stray continuation", "a\x80z", L"a" + bad + L"z"},
        {"cut short", "a\xe2\x82", L"a" + bad + bad},
        {"overlong slash", "\xc0\xaf", bad + bad},
        {"past U+10FFFF", "\xf4\x90\x80\x80", bad + bad + bad + bad},
        {"lead without continuation", "\xc3(", bad + L"("},
    };
    for (const auto& c : cases) EXPECT_EQ(wide_of(c.utf8), c.wide) << c.what;
}

TEST(Utf8, ArgumentsConvertOneByOne) {
    std::wstring first = L"vemo", second = L"D:\\caf\u00e9";
    wchar_t* argv[] = {first.data(), second.data(), nullptr};
    EXPECT_EQ(utf8_arguments(2, argv), (std::vector<std::string>{"vemo", "D:\\caf\xc3\xa9"}));
}

}  // namespace
}  // namespace vemo
