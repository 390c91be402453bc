#include "detect/candidates.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/parallel.h"
#include "base/run_options.h"
#include "catalogue/file_list.h"
#include "detect/content_cache.h"
#include "detect/read_order.h"
#include "platform/platform.h"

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
    if (flags & MATCH_NAME) k.name = e.name;
    if (flags & MATCH_SIZE) k.size = e.size;
    if (flags & MATCH_DATE) k.stamp = timestamp_of(e);
    return k;
}

// Per entry: the next entry agreeing on the cheap criteria (its bucket);
// with contents, the next of the same content class and the next entry of
// the bucket that could not be digested ("unsure"). An unsure entry's
// class is its whole bucket, as any entry may match it; with contents the
// buckets stay chained only where they hold an unsure entry.
struct index_state {
    std::vector<std::uint32_t> next_in_bucket;
    std::vector<std::uint32_t> next_in_class;
    std::vector<std::uint32_t> next_unsure;
    std::vector<std::uint8_t> unsure;
};

// Positions fit 32 bits: four thousand million files are more than a list
// of this kind could hold in memory.
constexpr std::uint32_t NONE = ~std::uint32_t{0};

std::size_t widen(std::uint32_t pos) { return pos == NONE ? NO_CANDIDATE : pos; }

// Made before any code runs, so nothing is thrown before main can catch it.
constinit index_state state;

// Chains every entry to the next one agreeing on the cheap criteria,
// through an open-addressing table holding the last entry of each key.
void link_by_table(std::uint8_t flags) {
    const std::size_t n = file_list.size();
    std::size_t capacity = 16;
    while (capacity < 2 * n) capacity *= 2;
    std::vector<std::uint32_t> last_of_key(capacity, NONE);
    const cheap_key_hash hash;
    for (std::size_t i = 0; i < n; ++i) {
        const cheap_key key = key_of(file_list[i], flags);
        std::size_t slot = hash(key) & (capacity - 1);
        while (last_of_key[slot] != NONE && !(key_of(file_list[last_of_key[slot]], flags) == key)) {
            slot = (slot + 1) & (capacity - 1);
        }
        if (last_of_key[slot] != NONE) state.next_in_bucket[last_of_key[slot]] = static_cast<std::uint32_t>(i);
        last_of_key[slot] = static_cast<std::uint32_t>(i);
    }
}

// Chains every entry to the next one agreeing on size and date (those of
// flags chosen, names not among them): keys sorted with their positions,
// made and sorted on the worker threads for a long list, hold each key's
// entries together in list order.
void link_by_sorting(std::uint8_t flags) {
    struct keyed {
        std::int64_t size;
        std::uint32_t stamp;
        std::uint32_t pos;
        auto operator<=>(const keyed&) const = default;
    };
    const std::size_t n = file_list.size();
    const unsigned threads = n < PARALLEL_SORT_FROM ? 1 : sys().worker_threads();
    std::vector<keyed> keys(n);
    constexpr std::size_t SLICE = 4096;
    run_parallel((n + SLICE - 1) / SLICE, threads, [&](index_queue& queue) {
        for (std::size_t s = queue.take(); s < queue.count(); s = queue.take()) {
            for (std::size_t i = s * SLICE; i < std::min(n, (s + 1) * SLICE); ++i) {
                const file_entry& e = file_list[i];
                keys[i] = {(flags & MATCH_SIZE) ? e.size : 0, (flags & MATCH_DATE) ? timestamp_of(e) : 0,
                           static_cast<std::uint32_t>(i)};
            }
        }
    });
    sort_on_threads(keys, threads);
    for (std::size_t k = 1; k < n; ++k) {
        if (keys[k].size == keys[k - 1].size && keys[k].stamp == keys[k - 1].stamp) {
            state.next_in_bucket[keys[k - 1].pos] = keys[k].pos;
        }
    }
}

// The criteria on which the sorted list keeps agreeing entries together:
// its leading sort field, and the name after a size or date.
std::uint8_t criteria_in_order(std::uint8_t flags) {
    const std::uint8_t leading = options.sort_key == SORT_SIZE   ? MATCH_SIZE
                                 : options.sort_key == SORT_DATE ? MATCH_DATE
                                                                 : MATCH_NAME;
    if ((flags & leading) == 0) return 0;
    return static_cast<std::uint8_t>(leading | (flags & MATCH_NAME));
}

// Names are compared only for neighbours that agree on the leading field.
bool agree(const file_entry& a, const file_entry& b, std::uint8_t flags) {
    return (!(flags & MATCH_SIZE) || a.size == b.size) &&
           (!(flags & MATCH_DATE) || timestamp_of(a) == timestamp_of(b)) &&
           (!(flags & MATCH_NAME) || same_name_in_order(a, b));
}

// Chains the entries of positions first .. last-1, which agree on what
// the order gathers, by the criteria left (size and date at most).
void link_run(std::size_t first, std::size_t last, std::uint8_t rest) {
    constexpr std::size_t FEW = 8;
    if (rest == 0) {
        for (std::size_t i = first + 1; i < last; ++i) state.next_in_bucket[i - 1] = static_cast<std::uint32_t>(i);
    } else if (last - first <= FEW) {
        for (std::size_t i = first + 1; i < last; ++i) {
            for (std::size_t j = i; j-- > first;) {
                if (agree(file_list[j], file_list[i], rest)) {
                    state.next_in_bucket[j] = static_cast<std::uint32_t>(i);
                    break;
                }
            }
        }
    } else {
        struct keyed {
            std::int64_t size;
            std::uint32_t stamp;
            std::uint32_t pos;
            auto operator<=>(const keyed&) const = default;
        };
        std::vector<keyed> run;
        run.reserve(last - first);
        for (std::size_t i = first; i < last; ++i) {
            const file_entry& e = file_list[i];
            run.push_back({(rest & MATCH_SIZE) ? e.size : 0, (rest & MATCH_DATE) ? timestamp_of(e) : 0,
                           static_cast<std::uint32_t>(i)});
        }
        std::sort(run.begin(), run.end());
        for (std::size_t k = 1; k < run.size(); ++k) {
            if (run[k].size == run[k - 1].size && run[k].stamp == run[k - 1].stamp) {
                state.next_in_bucket[run[k - 1].pos] = run[k].pos;
            }
        }
    }
}

// Chains the entries of each run of neighbours that same says agree, by
// the criteria left.
template <typename Same>
void link_runs(std::size_t n, std::uint8_t rest, Same same) {
    std::size_t first = 0;
    for (std::size_t i = 1; i <= n; ++i) {
        if (i < n && same(file_list[i - 1], file_list[i])) continue;
        // An entry alone in its run has nothing to be chained to.
        if (i - first > 1) link_run(first, i, rest);
        first = i;
    }
}

// Chains every entry to the next one agreeing on the cheap criteria. The
// sorted list already holds entries agreeing on its leading field together,
// so mostly only neighbours need comparing.
void link_buckets() {
    const std::size_t n = file_list.size();
    state.next_in_bucket.assign(n, NONE);
    const std::uint8_t flags = options.match_flags & (MATCH_NAME | MATCH_SIZE | MATCH_DATE);
    const std::uint8_t gathered = criteria_in_order(flags);
    if (gathered == 0) {
        if (flags & MATCH_NAME) {
            link_by_table(flags);
        } else {
            link_by_sorting(flags);
        }
        return;
    }
    const auto rest = static_cast<std::uint8_t>(flags & ~gathered);
    // Names alone gathered (the default criteria) compare one pointer.
    if (gathered == MATCH_NAME) {
        link_runs(n, rest, same_name_in_order);
    } else {
        link_runs(n, rest, [gathered](const file_entry& a, const file_entry& b) { return agree(a, b, gathered); });
    }
}

using members_view = std::span<const std::uint32_t>;

using member_keys = std::vector<std::optional<std::uint64_t>>;

// The members of a bucket that have a key, grouped by it: indices into the
// bucket, each group in bucket order and the groups in the order of their
// first members. Sorting pairs needs no node per member, as a map would.
class key_groups {
public:
    key_groups() = default;
    explicit key_groups(const member_keys& keys) {
        std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed;
        for (std::size_t k = 0; k < keys.size(); ++k) {
            if (keys[k]) keyed.emplace_back(*keys[k], static_cast<std::uint32_t>(k));
        }
        std::sort(keyed.begin(), keyed.end());
        std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;  // first member, start in keyed
        for (std::size_t i = 0; i < keyed.size(); ++i) {
            if (i == 0 || keyed[i].first != keyed[i - 1].first) runs.emplace_back(keyed[i].second, i);
        }
        std::sort(runs.begin(), runs.end());
        members_.reserve(keyed.size());
        for (const auto& [first, start] : runs) {
            for (std::size_t i = start; i < keyed.size() && keyed[i].first == keyed[start].first; ++i) {
                members_.push_back(keyed[i].second);
            }
            ends_.push_back(static_cast<std::uint32_t>(members_.size()));
        }
    }
    std::size_t count() const { return ends_.size(); }
    std::span<const std::uint32_t> group(std::size_t g) const {
        const std::uint32_t from = g == 0 ? 0 : ends_[g - 1];
        return {members_.data() + from, ends_[g] - from};
    }

private:
    std::vector<std::uint32_t> members_;
    std::vector<std::uint32_t> ends_;
};

// Chains each member of a bucket to the next of its class (by keys), and
// every member to the next one whose class is unknown ("unsure").
void link_chains(members_view members, const member_keys& keys, const key_groups& classes) {
    std::uint32_t after = NONE;
    // Most trees have no member of unknown class: the unsure chains are
    // made only for the first bucket that has one.
    const bool any_unsure = std::any_of(keys.begin(), keys.end(), [](const auto& key) { return !key; });
    if (any_unsure && state.unsure.empty()) {
        state.next_unsure.assign(file_list.size(), NONE);
        state.unsure.assign(file_list.size(), 0);
        state.next_in_bucket.assign(file_list.size(), NONE);
    }
    for (std::size_t k = 1; any_unsure && k < members.size(); ++k) state.next_in_bucket[members[k - 1]] = members[k];
    for (std::size_t k = members.size(); any_unsure && k-- > 0;) {
        const std::uint32_t pos = members[k];
        state.next_unsure[pos] = after;
        if (!keys[k]) {
            state.unsure[pos] = 1;
            after = pos;
        }
    }
    for (std::size_t g = 0; g < classes.count(); ++g) {
        const std::span<const std::uint32_t> group = classes.group(g);
        for (std::size_t i = 0; i < group.size(); ++i) {
            state.next_in_class[members[group[i]]] = i + 1 < group.size() ? members[group[i + 1]] : NONE;
        }
    }
}

// Relinks a compared bucket's members by the classes the comparison found.
void link_compared_bucket(members_view members) {
    member_keys keys;
    keys.reserve(members.size());
    for (std::uint32_t pos : members) keys.push_back(settled_class(pos));
    // One class of all the bucket, the most common answer, is chained as
    // the bucket already is.
    if (keys[0] && std::all_of(keys.begin(), keys.end(), [&](const auto& key) { return key == keys[0]; })) return;
    link_chains(members, keys, key_groups(keys));
}

// The buckets of more than one entry, each in list order, in the order of
// their first members.
position_sets shared_buckets() {
    const std::size_t n = file_list.size();
    // Each entry's bucket, numbered as their first members come (NONE for
    // an entry alone in its own): the chains ascend, so an entry's number
    // is set before it is reached, and no chain is followed load by load.
    std::vector<std::uint32_t> bucket_of(n, NONE);
    std::uint32_t buckets = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t next = state.next_in_bucket[i];
        if (bucket_of[i] == NONE && next != NONE) bucket_of[i] = buckets++;
        if (next != NONE) bucket_of[next] = bucket_of[i];
    }
    // Each bucket's end among the members, counted, then summed.
    std::vector<std::uint32_t> ends(buckets, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (bucket_of[i] != NONE) ++ends[bucket_of[i]];
    }
    std::vector<std::uint32_t> fill(buckets);
    std::uint32_t shared = 0;
    for (std::uint32_t b = 0; b < buckets; ++b) {
        fill[b] = shared;
        shared += ends[b];
        ends[b] = shared;
    }
    std::vector<std::uint32_t> members(shared);
    for (std::size_t i = 0; i < n; ++i) {
        if (bucket_of[i] != NONE) members[fill[bucket_of[i]]++] = static_cast<std::uint32_t>(i);
    }
    return position_sets(std::move(members), std::move(ends));
}

// Each bucket of more than one entry is a class to compare, read once
// however large; after, its members' chains follow what the comparison
// found, so that the scan visits each class alone.
void link_content_classes() {
    const position_sets buckets = shared_buckets();
    // Only the buckets' members are read or compared.
    keep_records_for(buckets.all_members());
    state.next_in_class = std::exchange(state.next_in_bucket, {});
    confirm_classes(buckets);
    for (std::size_t b = 0; b < buckets.count(); ++b) link_compared_bucket(buckets.set(b));
}

// Which of the devices seen, by index, lie on shares; empty when none does.
std::vector<std::uint8_t> shared_devices(const std::vector<std::uint64_t>& devices) {
    std::vector<std::uint8_t> shared(devices.size());
    bool any = false;
    for (std::size_t k = 0; k < devices.size(); ++k) {
        shared[k] = !sys().attributes_trusted(devices[k]);
        any = any || shared[k];
    }
    if (!any) shared.clear();
    return shared;
}

// The entries on a share that share a bucket with another entry.
std::vector<std::uint32_t> candidates_on_shares(const std::vector<std::uint8_t>& shared) {
    const std::size_t n = file_list.size();
    std::vector<std::uint8_t> in_bucket(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t next = state.next_in_bucket[i];
        if (next == NONE) continue;
        in_bucket[i] = 1;
        in_bucket[next] = 1;
    }
    std::vector<std::uint32_t> positions;
    for (std::size_t i = 0; i < n; ++i) {
        if (in_bucket[i] && shared[file_list[i].device]) positions.push_back(static_cast<std::uint32_t>(i));
    }
    return positions;
}

// Takes the entries marked gone out of the buckets' chains, so that no
// class reading opens them.
void unlink_gone() {
    std::vector<std::uint32_t>& next = state.next_in_bucket;
    // The chains ascend: every entry after i is relinked before i is.
    for (std::size_t i = next.size(); i-- > 0;) {
        if (next[i] != NONE && file_list[next[i]].gone) next[i] = next[next[i]];
    }
    for (std::size_t i = 0; i < next.size(); ++i) {
        if (file_list[i].gone) next[i] = NONE;
    }
}

// A share's client may still list a name the server has moved the file
// away from, under an inode number of its own, while the new name has
// another: the one file would be offered as its own duplicate. Each cheap
// candidate on a share is opened once, past the cache; one that is gone
// matches nothing from then on (files_match). One that cannot be told
// stays as listed: the checks before a delete still guard it.
void drop_gone_candidates() {
    const std::vector<std::uint64_t> devices = devices_seen();
    const std::vector<std::uint8_t> shared = shared_devices(devices);
    if (shared.empty()) return;
    const std::vector<std::uint32_t> positions = candidates_on_shares(shared);
    const auto readers = static_cast<unsigned>(std::min<std::size_t>(sys().worker_threads(), (positions.size() + 3) / 4));
    std::atomic<bool> any_gone{false};
    run_parallel(positions.size(), readers, [] { sys().become_reader(); }, [&](index_queue& queue) {
        for (std::size_t k = queue.take(); k < queue.count(); k = queue.take()) {
            file_entry& e = file_list[positions[k]];
            if (sys().still_present(e.dir->handle, find_record_of(e, devices[e.device])) != presence::gone) continue;
            e.gone = 1;
            any_gone.store(true, std::memory_order_relaxed);
        }
    });
    if (any_gone.load()) unlink_gone();
}

}  // namespace

void index_candidates() {
    forget_candidates();
    clear_content_cache();
    size_held_bytes();
    link_buckets();
    drop_gone_candidates();
}

void read_candidates() {
    if (options.match_flags & MATCH_CONTENTS) link_content_classes();
}

void forget_candidates() { state = index_state{}; }

candidate_walk::candidate_walk(std::size_t head)
    : whole_bucket_(state.next_in_class.empty() || (!state.unsure.empty() && state.unsure[head])),
      in_class_(widen(whole_bucket_ ? state.next_in_bucket[head] : state.next_in_class[head])),
      unsure_(whole_bucket_ || state.unsure.empty() ? NO_CANDIDATE : widen(state.next_unsure[head])) {}

std::size_t candidate_walk::next() {
    // Two ascending chains merged, so candidates come in list order.
    std::size_t pos = in_class_ < unsure_ ? in_class_ : unsure_;
    if (pos == NO_CANDIDATE) return pos;
    if (pos == in_class_) {
        in_class_ = widen(whole_bucket_ ? state.next_in_bucket[pos] : state.next_in_class[pos]);
    } else {
        unsure_ = widen(state.next_unsure[pos]);
    }
    return pos;
}

}  // namespace vemo
