#include "detect/candidates.h"

#include <string_view>
#include <unordered_map>

#include "catalogue/file_list.h"
#include "cli/run_options.h"

namespace vemo {

namespace {

// The cheap criteria of one entry; fields not chosen stay empty.
struct cheap_key {
    std::string_view name;
    std::int64_t size = 0;
    std::uint32_t stamp = 0;
    friend bool operator==(const cheap_key&, const cheap_key&) = default;
};

struct cheap_key_hash {
    std::size_t operator()(const cheap_key& k) const {
        std::size_t h = std::hash<std::string_view>()(k.name);
        h ^= static_cast<std::size_t>(k.size) * 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        h ^= static_cast<std::size_t>(k.stamp) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
        return h;
    }
};

cheap_key key_of(const file_entry& e, std::uint8_t flags) {
    cheap_key k;
    if (flags & MATCH_NAME) k.name = e.find.name;
    if (flags & MATCH_SIZE) k.size = e.find.size;
    if (flags & MATCH_DATE) k.stamp = (static_cast<std::uint32_t>(e.find.date) << 16) | e.find.time;
    return k;
}

}  // namespace

std::vector<std::size_t> link_candidates() {
    std::vector<std::size_t> next(file_list.size(), NO_CANDIDATE);
    std::unordered_map<cheap_key, std::size_t, cheap_key_hash> last_seen;
    last_seen.reserve(file_list.size());
    const std::uint8_t flags = options.match_flags;
    for (std::size_t i = 0; i < file_list.size(); ++i) {
        auto [it, fresh] = last_seen.try_emplace(key_of(file_list[i], flags), i);
        if (!fresh) {
            next[it->second] = i;
            it->second = i;
        }
    }
    return next;
}

}  // namespace vemo
