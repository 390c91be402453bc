#include "report/selection.h"

#include <cstring>

namespace vemo {

namespace {

// Our own classification: bytes 0x80-0xFF are neither space nor digit,
// whatever the locale or the signedness of char.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Any magnitude beyond this is out of range for every menu; saturating here
// keeps a long run of digits from overflowing.
constexpr long long NUMBER_CAP = 1'000'000'000LL;

// Reads a number as base-10 strtol would: leading white space and one sign
// allowed. Without digits the value is 0 and the end is p itself.
const char* read_number(const char* p, long long& value) {
    const char* q = skip_spaces(p);
    bool negative = *q == '-';
    if (*q == '-' || *q == '+') ++q;
    value = 0;
    if (!is_digit(*q)) return p;
    for (; is_digit(*q); ++q) {
        if (value < NUMBER_CAP) value = value * 10 + (*q - '0');
    }
    if (negative) value = -value;
    return q;
}

void select_range(unsigned char* selected, long long first, long long last) {
    for (long long k = first; k <= last; ++k) selected[k - 1] = 1;
}

}  // namespace

const char* skip_spaces(const char* p) {
    while (is_space(*p)) ++p;
    return p;
}

int parse_selection(const char* text, unsigned char* selected, int count) {
    std::memset(selected, 0, static_cast<std::size_t>(count));
    const char* p = text;
    while (*p != '\0') {
        long long first = 0;
        const char* end = read_number(p, first);
        if (first < 1 || first > count) return 1;
        p = skip_spaces(end);
        if (*p == '-') {
            long long last = 0;
            end = read_number(p + 1, last);
            if (last < first || last > count) return 1;
            select_range(selected, first, last);
            if (*end == '\0') return 0;
            // The character after a range is passed over unseen, so
            // "1-3 ,5" leaves the comma where a number must stand.
            p = end + 1;
        } else if (*p == ',') {
            selected[first - 1] = 1;
            ++p;
        } else if (*p == '\0' || is_digit(*p)) {
            selected[first - 1] = 1;
        } else {
            ++p;
        }
    }
    return 0;
}

}  // namespace vemo
