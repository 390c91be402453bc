#include "detect/lockstep.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "detect/compare.h"

namespace vemo {

namespace {

// Read buffers handed out in order and kept for the next round: a round
// needs one for each class it forms and one to read into.
class buffer_pool {
public:
    explicit buffer_pool(std::size_t block) : block_(block) {}
    std::byte* get(std::size_t k) {
        while (buffers_.size() <= k) {
            buffers_.push_back(sys().allocate(block_));
            if (!buffers_.back()) return nullptr;
        }
        return buffers_[k].get();
    }

private:
    std::size_t block_;
    std::vector<std::unique_ptr<std::byte[]>> buffers_;
};

using members = std::vector<std::uint32_t>;

// Reads the next want bytes (asking for step) of every member of group and sorts the members
// into groups of equal blocks, each led by its first member; a member that
// delivers more or less than want equals nothing from now on.
bool split_group(const std::vector<open_file*>& files, const members& group, std::size_t step,
                 std::size_t want, buffer_pool& pool, std::vector<std::uint32_t>& cls,
                 std::vector<members>& out) {
    const std::size_t first = out.size();
    for (std::uint32_t k : group) {
        std::byte* into = pool.get(out.size() - first);
        if (into == nullptr) return false;
        if (fill_block(*files[k], into, step, want) != static_cast<std::int64_t>(want)) {
            cls[k] = EQUAL_TO_NONE;
            continue;
        }
        std::size_t s = first;
        while (s < out.size() && std::memcmp(pool.get(s - first), into, want) != 0) ++s;
        if (s == out.size()) out.emplace_back();
        out[s].push_back(k);
    }
    for (std::size_t s = first; s < out.size(); ++s) {
        for (std::uint32_t k : out[s]) cls[k] = out[s].front();
    }
    return true;
}

// Refines one group of files of one size until every group left has one
// member or the files have been read to their end.
bool refine_by_blocks(const std::vector<open_file*>& files, members group, std::int64_t size,
                      std::size_t first, std::size_t block, std::vector<std::uint32_t>& cls) {
    buffer_pool pool(block);
    std::vector<members> reading{std::move(group)};
    for (std::int64_t done = 0; done < size && !reading.empty();) {
        const std::size_t step = done == 0 ? first : block;
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(step), size - done));
        std::vector<members> next;
        for (const members& g : reading) {
            std::vector<members> split;
            if (!split_group(files, g, step, want, pool, cls, split)) return false;
            for (members& s : split) {
                if (s.size() > 1) next.push_back(std::move(s));
            }
        }
        reading = std::move(next);
        done += static_cast<std::int64_t>(want);
    }
    return true;
}

}  // namespace

std::vector<std::uint32_t> classify_by_contents(const std::vector<open_file*>& files,
                                                std::size_t first, std::size_t block) {
    std::vector<std::uint32_t> cls(files.size());
    // Files of different sizes never match: each size is a group of its own.
    std::map<std::int64_t, members> by_size;
    for (std::uint32_t k = 0; k < files.size(); ++k) {
        members& same = by_size[files[k]->size()];
        same.push_back(k);
        cls[k] = same.front();
    }
    for (auto& [size, group] : by_size) {
        if (group.size() < 2 || size == 0) continue;
        if (!refine_by_blocks(files, std::move(group), size, first, block, cls)) return {};
    }
    return cls;
}

void classify_read_files(const std::byte* bytes, std::size_t size, std::span<std::uint32_t> classes) {
    std::vector<std::uint32_t> order;
    for (std::uint32_t k = 0; k < classes.size(); ++k) {
        if (classes[k] == k) order.push_back(k);
    }
    if (size == 0) {
        // Empty files are all equal, and there are no bytes to compare.
        for (std::uint32_t k : order) classes[k] = order.front();
        return;
    }
    const auto contents = [&](std::uint32_t k) { return bytes + static_cast<std::size_t>(k) * size; };
    // Equal files end up side by side, each run in index order.
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return std::memcmp(contents(a), contents(b), size) < 0;
    });
    for (std::size_t i = 0, lead = 0; i < order.size(); ++i) {
        if (std::memcmp(contents(order[lead]), contents(order[i]), size) != 0) lead = i;
        classes[order[i]] = order[lead];
    }
}

}  // namespace vemo
