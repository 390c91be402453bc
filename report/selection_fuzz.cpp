// Feeds arbitrary answer lines to parse_selection and checks that it stays
// within the menu's flags and agrees with a walk built on the C library's
// strtol, whose reading of numbers the parser reproduces.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "report/selection.h"

namespace {

constexpr unsigned char UNTOUCHED = 0xAA;
constexpr int GUARD = 8;
using flag_array = std::array<unsigned char, vemo::MAX_MENU_FILES + GUARD>;

void require(bool condition) {
    if (!condition) std::abort();
}

// The straightforward walk over strtol; in the C locale its white space
// and digits are the parser's.
int reference_parse(const char* text, flag_array& selected, int count) {
    selected.fill(0);
    const char* p = text;
    while (*p != '\0') {
        char* end = nullptr;
        long first = std::strtol(p, &end, 10);
        if (first < 1 || first > count) return 1;
        p = vemo::skip_spaces(end);
        if (*p == '-') {
            long last = std::strtol(p + 1, &end, 10);
            if (last < first || last > count) return 1;
            for (long k = first; k <= last; ++k) selected[k - 1] = 1;
            if (*end == '\0') return 0;
            p = end + 1;
        } else if (*p == ',' || *p == '\0' || (*p >= '0' && *p <= '9')) {
            selected[first - 1] = 1;
            if (*p == ',') ++p;
        } else {
            ++p;
        }
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int count = 2 + data[0] % (vemo::MAX_MENU_FILES - 1);
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const void* nul = std::memchr(bytes, '\0', size - 1);
    const std::size_t length =
        nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - bytes) : size - 1;
    // Exactly as long as the text, so any read past its end is caught.
    auto text = std::make_unique<char[]>(length + 1);
    std::memcpy(text.get(), bytes, length);
    text[length] = '\0';

    flag_array flags;
    flags.fill(UNTOUCHED);
    const int result = vemo::parse_selection(text.get(), flags.data(), count);
    require(result == 0 || result == 1);
    for (std::size_t k = static_cast<std::size_t>(count); k < flags.size(); ++k) {
        require(flags[k] == UNTOUCHED);
    }

    flag_array expected;
    require(result == reference_parse(text.get(), expected, count));
    if (result != 0) return 0;
    for (std::size_t k = 0; k < static_cast<std::size_t>(count); ++k) {
        require(flags[k] == expected[k]);
    }
    return 0;
}
