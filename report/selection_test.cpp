#include "report/selection.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace vemo {
namespace {

struct selection_case {
    std::string text;
    int count;
    int result;               // 0 accepted, 1 rejected
    std::vector<int> chosen;  // entries selected (from 1) when accepted
};

constexpr unsigned char UNTOUCHED = 0xAA;
constexpr int GUARD = 4;

// Runs one case on flags pre-filled with garbage, so clearing and writes
// beyond count both show.
void check_case(const selection_case& c) {
    SCOPED_TRACE("text \"" + c.text + "\", count " + std::to_string(c.count));
    std::array<unsigned char, MAX_MENU_FILES + GUARD> flags;
    flags.fill(UNTOUCHED);
    ASSERT_EQ(parse_selection(c.text.c_str(), flags.data(), c.count), c.result);
    for (std::size_t k = static_cast<std::size_t>(c.count); k < flags.size(); ++k) {
        EXPECT_EQ(flags[k], UNTOUCHED) << "flag " << k << " beyond the menu";
    }
    if (c.result != 0) return;
    std::vector<int> chosen;
    for (int k = 0; k < c.count; ++k) {
        EXPECT_LE(flags[static_cast<std::size_t>(k)], 1) << "flag " << k;
        if (flags[static_cast<std::size_t>(k)] == 1) chosen.push_back(k + 1);
    }
    EXPECT_EQ(chosen, c.chosen);
}

TEST(ParseSelection, AnswerLines) {
    const selection_case cases[] = {
        // empty and blank lines
        {"", 5, 0, {}},
        {" ", 5, 1, {}},
        {" \t\v\f\r\n", 5, 1, {}},
        // single numbers and separators
        {"3", 5, 0, {3}},
        {" 3", 5, 0, {3}},
        {"3 ", 5, 0, {3}},
        {"+3", 5, 0, {3}},
        {"0003", 5, 0, {3}},
        {"2 4", 4, 0, {2, 4}},
        {"2\t4", 4, 0, {2, 4}},
        {"3 ,4", 5, 0, {3, 4}},
        {"5,1", 5, 0, {1, 5}},
        {"3 3,3", 5, 0, {3}},
        {"1,", 5, 0, {1}},
        // ranges
        {"1,3-5", 6, 0, {1, 3, 4, 5}},
        {"1-3 5", 5, 0, {1, 2, 3, 5}},
        {"4-4", 5, 0, {4}},
        {"2 - 4", 5, 0, {2, 3, 4}},
        {"2-+4", 5, 0, {2, 3, 4}},
        {"1-2", 5, 0, {1, 2}},
        {"1-3,2-4", 5, 0, {1, 2, 3, 4}},
        {"1-20", 20, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
                         11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
        {"20", 20, 0, {20}},
        // the character after a range is skipped unseen
        {"1-2,", 5, 0, {1, 2}},
        {"1-3 ", 5, 0, {1, 2, 3}},
        {"1-3x", 5, 0, {1, 2, 3}},
        {"1-2x4", 5, 0, {1, 2, 4}},
        {"1-23", 5, 1, {}},
        {"1-3 ,5", 5, 1, {}},
        {"1-3  ", 5, 1, {}},
        // any other character drops the number before it
        {"1;2", 2, 0, {2}},
        {"1.", 5, 0, {}},
        {"1 +2", 5, 0, {2}},
        {"1\xff", 3, 0, {}},
        {"1\xff" "2", 3, 0, {2}},
        {"2\xa0" "3", 3, 0, {3}},
        // out of range or no number where one must stand
        {"0", 6, 1, {}},
        {"7", 6, 1, {}},
        {"-1", 6, 1, {}},
        {"-0", 6, 1, {}},
        {"3-2", 6, 1, {}},
        {"3-9", 6, 1, {}},
        {"1,,2", 6, 1, {}},
        {",1", 6, 1, {}},
        {"2-", 5, 1, {}},
        {"2--3", 5, 1, {}},
        {"- 3", 5, 1, {}},
        {"+-3", 5, 1, {}},
        {"21", 20, 1, {}},
        {"\xff", 3, 1, {}},
        {"\xa0" "2", 3, 1, {}},
        // magnitudes that wrap when narrowed to 16, 32 or 64 bits
        {"65537", 5, 1, {}},
        {"-65535", 5, 1, {}},
        {"4294967297", 5, 1, {}},
        {"1-4294967298", 5, 1, {}},
        {"18446744073709551617", 5, 1, {}},
        {"99999999999999999999", 5, 1, {}},
        {"-99999999999999999999", 5, 1, {}},
    };
    for (const auto& c : cases) check_case(c);
}

// Inputs of the kind the fuzz target turns up, replayed here so every test
// run covers them.
TEST(ParseSelection, FuzzStyleInputs) {
    std::string repeated;
    for (int i = 0; i < 5000; ++i) repeated += "1,2-3 ";
    std::string bytes_ff(300, '\xff');
    const selection_case cases[] = {
        {std::string(500, '9'), 20, 1, {}},
        {"1-" + std::string(500, '9'), 20, 1, {}},
        {std::string(500, '0') + "7", 20, 0, {7}},
        {"-" + std::string(500, '0') + "1", 20, 1, {}},
        {std::string(1000, ' ') + "4", 20, 0, {4}},
        {repeated, 3, 0, {1, 2, 3}},
        {bytes_ff, 20, 1, {}},
        {"5" + bytes_ff, 20, 1, {}},
        {"5\xff" "6-7\xff" "9", 20, 0, {6, 7, 9}},
        {"5\xff" "6-7\xff\xff" "9", 20, 1, {}},
        {"1-2\xff", 2, 0, {1, 2}},
        {"\x80\x81", 20, 1, {}},
    };
    for (const auto& c : cases) check_case(c);
}

TEST(SkipSpaces, StopsAtFirstNonSpace) {
    const char text[] = " \t\n\v\f\rx";
    EXPECT_EQ(skip_spaces(text), text + 6);
    const char high[] = "\xa0 ";
    EXPECT_EQ(skip_spaces(high), high);
    const char none[] = "";
    EXPECT_EQ(skip_spaces(none), none);
}

}  // namespace
}  // namespace vemo
