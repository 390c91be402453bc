// For expectations on output that holds numbers a test cannot know (the
// stamps a file system gives): those numbers written as N.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace vemo::test {

// text with the number after each of keys ("\"mtime_ns\":") as N.
inline std::string numbers_hidden(std::string text, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys) {
        for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
            at += key.size();
            const std::size_t end = text.find_first_not_of("-0123456789", at);
            text.replace(at, end - at, "N");
        }
    }
    return text;
}

}  // namespace vemo::test
