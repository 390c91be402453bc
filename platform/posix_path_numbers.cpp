/*
 * Interns pairs of parent number and name in one map under one lock, so equal paths walked from
 * MARK end at equal numbers.
 */
#include "platform/posix_path_numbers.h"

#include <cstring>

namespace vemo {

std::uint64_t path_numbers::child_locked(std::uint64_t parent, std::string_view name) {
    // Eight bytes of fixed length come first, so different pairs never make the same key.
    std::string key(sizeof parent, '\0');
    std::memcpy(key.data(), &parent, sizeof parent);
    key.append(name);
    const auto [at, added] = numbers_.try_emplace(std::move(key), MARK | next_);
    if (added) ++next_;
    return at->second;
}

std::uint64_t path_numbers::child(std::uint64_t parent, std::string_view name) {
    std::lock_guard<std::mutex> hold(lock_);
    return child_locked(parent, name);
}

std::uint64_t path_numbers::of_canonical(std::string_view path) {
    std::lock_guard<std::mutex> hold(lock_);
    std::uint64_t number = MARK;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view name = path.substr(0, slash);
        // Empty components are skipped: in a new object "/mnt/sub/" gives MARK|1, then MARK|2, as
        // "/mnt/sub" would.
        if (!name.empty()) number = child_locked(number, name);
        path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    }
    return number;
}

std::uint64_t path_numbers::unique() {
    std::lock_guard<std::mutex> hold(lock_);
    // Never entered in numbers_, so no path lookup can return it.
    return MARK | next_++;
}

}  // namespace vemo
