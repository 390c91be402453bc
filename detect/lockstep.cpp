#include "detect/lockstep.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include <xxhash.h>

namespace vemo {

// One member as the rounds go: its handle while held open, the member
// read for it, and what has been learnt of it.
struct round_member {
    std::unique_ptr<open_file> file;
    std::uint32_t reader = ~std::uint32_t{0};  // none: not opened, or no longer
    std::uint32_t last = ~std::uint32_t{0};    // the first member of the last group it was read in
    listed_check state = listed_check::same;
    bool whole = true;  // delivered every block asked of it
};

namespace {

constexpr std::uint32_t NONE = ~std::uint32_t{0};

// Read buffers handed out by place and kept from round to round: a group
// being split needs one for each part it forms and one to read into.
class buffer_pool {
public:
    // Buffers of at least capacity bytes from here on.
    void fit(std::size_t capacity) {
        if (capacity <= capacity_) return;
        buffers_.clear();
        capacity_ = capacity;
    }
    std::byte* get(std::size_t k) {
        while (buffers_.size() <= k) {
            buffers_.push_back(sys().allocate(capacity_));
            if (!buffers_.back()) {
                buffers_.pop_back();
                return nullptr;
            }
        }
        return buffers_[k].get();
    }

private:
    std::size_t capacity_ = 0;
    std::vector<std::unique_ptr<std::byte[]>> buffers_;
};

using group = std::vector<std::uint32_t>;


// Reads want bytes at offset into buffer, asking for no more than that.
bool fill_at(open_file& file, std::byte* buffer, std::size_t want, std::int64_t offset) {
    std::size_t got = 0;
    while (got < want) {
        const std::int64_t n = file.read_at(buffer + got, want - got, offset + static_cast<std::int64_t>(got));
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// One part a group splits into in a round: the members whose block is the
// part's, kept in the pool at the part's place.
struct part {
    std::uint32_t next_same_hash;
    group members;
};

class rounds {
public:
    rounds(class_members& access, const round_sizes& sizes, std::span<const std::uint32_t> same_file,
           std::vector<round_member>& members)
        : access_(access), sizes_(sizes), same_file_(same_file), m_(members) {}

    // Splits each of groups by the members' blocks of want bytes at offset,
    // the groups of two or more that still agree into next. In the first
    // round (offset 0) groups is every member, each opened in order, and
    // the first name of each file that opens is read for all its names.
    // False when no buffer could be had.
    bool read_round(const std::vector<group>& groups, std::int64_t offset, std::size_t want,
                    std::vector<group>& next);
    // Checks and closes whatever of members is still open.
    void close_all(const group& members) {
        for (std::uint32_t k : members) close(k);
    }
    // Reads groups from done to size in rounds, the groups of two or more
    // still alike at the end into groups. False when no buffer could be had.
    bool read_from(std::vector<group>& groups, std::int64_t done, std::int64_t size);
    // The block of the rounds after the first for alive members: as large
    // as the budget allows a part for each and one to read into.
    std::size_t block_for(std::size_t alive) const {
        return std::clamp(sizes_.budget / (alive + 1), sizes_.first, std::max(sizes_.first, sizes_.block));
    }

private:
    void note(std::uint32_t k, listed_check c) {
        if (m_[k].state == listed_check::same) m_[k].state = c;
    }
    void close(std::uint32_t k) {
        round_member& m = m_[k];
        if (!m.file) return;
        note(k, access_.check(k, *m.file));
        m.file.reset();
        --open_;
    }
    bool open(std::uint32_t k) {
        round_member& m = m_[k];
        if (m.file) return true;
        m.file = access_.open(k);
        if (!m.file) return false;
        ++open_;
        return true;
    }
    // True when k is to be read in the first round: the first name of its
    // file that opens. Any other name is opened, checked and closed.
    bool first_name(std::uint32_t k);
    // Reads k's block at offset into buffer, opening k again when it is
    // not held; closed after unless there is room to hold it open. False
    // when it no longer opens.
    bool read_block(std::uint32_t k, std::int64_t offset, std::size_t want, std::byte* buffer);
    bool split(const group& members, std::int64_t offset, std::size_t want, std::vector<group>& next);
    // The part whose block is block's want bytes, a new one (its block
    // block itself, the pool's next) when none is yet.
    std::uint32_t find_part(const std::byte* block, std::size_t want);
    void add_hash(std::uint64_t hash, std::size_t p) {
        auto [at, fresh] = by_hash_.try_emplace(hash, static_cast<std::uint32_t>(p));
        parts_[p].next_same_hash = fresh ? NONE : at->second;
        at->second = static_cast<std::uint32_t>(p);
    }
    // The part of hash whose block is block, or NONE.
    std::uint32_t part_of_hash(std::uint64_t hash, const std::byte* block, std::size_t want);

    class_members& access_;
    round_sizes sizes_;
    std::span<const std::uint32_t> same_file_;
    std::vector<round_member>& m_;
    std::vector<std::uint32_t> reader_of_;  // by the first name listed of a file
    std::size_t open_ = 0;
    buffer_pool pool_;
    std::vector<part> parts_;
    std::uint32_t last_found_ = NONE;  // the part the last block read was found in
    std::size_t hashed_ = 0;           // parts whose hashes are in by_hash_
    std::unordered_map<std::uint64_t, std::uint32_t> by_hash_;  // the last part of each hash
};

bool rounds::first_name(std::uint32_t k) {
    if (!open(k)) return false;
    std::uint32_t& reader = reader_of_[same_file_[k]];
    if (reader == NONE) reader = k;
    m_[k].reader = reader;
    if (reader == k) return true;
    close(k);
    return false;
}

bool rounds::read_block(std::uint32_t k, std::int64_t offset, std::size_t want, std::byte* buffer) {
    round_member& m = m_[k];
    if (!open(k)) return false;
    m.whole = fill_at(*m.file, buffer, want, offset);
    if (open_ > sizes_.held_open) close(k);
    return true;
}

bool rounds::split(const group& members, std::int64_t offset, std::size_t want, std::vector<group>& next) {
    parts_.clear();
    by_hash_.clear();
    hashed_ = 0;
    last_found_ = NONE;
    for (std::uint32_t k : members) {
        if (offset == 0 && !first_name(k)) continue;
        std::byte* into = pool_.get(parts_.size());
        if (into == nullptr) return false;
        if (!read_block(k, offset, want, into)) {
            // Opened before, it no longer opens: the scan compares it.
            m_[k].reader = NONE;
            continue;
        }
        if (!m_[k].whole || m_[k].state != listed_check::same) {
            close(k);
            continue;
        }
        parts_[find_part(into, want)].members.push_back(k);
    }
    for (part& p : parts_) {
        for (std::uint32_t k : p.members) m_[k].last = p.members.front();
        if (p.members.size() == 1) {
            close(p.members.front());
        } else {
            next.push_back(std::move(p.members));
        }
    }
    return true;
}

std::uint32_t rounds::part_of_hash(std::uint64_t hash, const std::byte* block, std::size_t want) {
    const auto at = by_hash_.find(hash);
    std::uint32_t p = at == by_hash_.end() ? NONE : at->second;
    while (p != NONE && std::memcmp(pool_.get(p), block, want) != 0) p = parts_[p].next_same_hash;
    return p;
}

std::uint32_t rounds::find_part(const std::byte* block, std::size_t want) {
    // Most blocks are those of the part the one before joined, and a few
    // parts are compared with one by one, cheaply as different blocks
    // mostly differ early. Among more, a block is found by its hash and
    // confirmed byte by byte, so that many different blocks cost a look-up
    // each, not a comparison with each; parts are hashed only then.
    constexpr std::size_t FEW_PARTS = 16;
    const auto same = [&](std::uint32_t p) { return std::memcmp(pool_.get(p), block, want) == 0; };
    std::uint32_t p = NONE;
    if (last_found_ != NONE && same(last_found_)) return last_found_;
    if (parts_.size() <= FEW_PARTS) {
        for (std::uint32_t q = 0; q < parts_.size() && p == NONE; ++q) {
            if (q != last_found_ && same(q)) p = q;
        }
    }
    std::uint64_t hash = 0;
    const bool sought = parts_.size() > FEW_PARTS;
    if (sought) {
        for (; hashed_ < parts_.size(); ++hashed_) add_hash(XXH3_64bits(pool_.get(hashed_), want), hashed_);
        hash = XXH3_64bits(block, want);
        p = part_of_hash(hash, block, want);
    }
    if (p == NONE) {
        p = static_cast<std::uint32_t>(parts_.size());
        parts_.push_back({NONE, {}});
        if (sought) add_hash(hash, hashed_++);
    }
    last_found_ = p;
    return p;
}

bool rounds::read_round(const std::vector<group>& groups, std::int64_t offset, std::size_t want,
                        std::vector<group>& next) {
    if (offset == 0) reader_of_.assign(m_.size(), NONE);
    pool_.fit(std::max<std::size_t>(want, 1));
    for (const group& g : groups) {
        if (!split(g, offset, want, next)) return false;
    }
    return true;
}

bool rounds::read_from(std::vector<group>& groups, std::int64_t done, std::int64_t size) {
    std::vector<group> next;
    for (bool first = done == 0; first || (done < size && !groups.empty()); first = false) {
        std::size_t alive = 0;
        for (const group& g : groups) alive += g.size();
        const std::size_t step = first ? sizes_.first : block_for(alive);
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(step), size - done));
        next.clear();
        if (!read_round(groups, done, want, next)) return false;
        groups.swap(next);
        done += static_cast<std::int64_t>(want);
    }
    return true;
}

}  // namespace

std::vector<std::uint32_t> class_reading::classes() const {
    const auto n = static_cast<std::uint32_t>(m_.size());
    std::vector<std::uint32_t> out(n, NOT_OPENED);
    const auto good = [&](std::uint32_t k) { return m_[k].whole && m_[k].state == listed_check::same; };
    // Each last group led by its first member read in full and unchanged.
    std::vector<std::uint32_t> leader(n, NONE);  // by the group's first member
    for (std::uint32_t k = 0; k < n; ++k) {
        const round_member& m = m_[k];
        if (m.reader != k || m.state == listed_check::not_a_file) continue;
        if (!good(k) || m.last == NONE) {
            out[k] = EQUAL_TO_NONE;
            continue;
        }
        if (leader[m.last] == NONE) leader[m.last] = k;
        out[k] = leader[m.last];
    }
    // Other names follow the name read for them; those of a file that did
    // not deliver its bytes form a class of their own, keyed by the name
    // read, which leads no other class.
    for (std::uint32_t k = 0; k < n; ++k) {
        const round_member& m = m_[k];
        const std::uint32_t r = m.reader;
        if (r == NONE || r == k) continue;
        if (m.state == listed_check::not_a_file || out[r] == NOT_OPENED) continue;
        if (m.state == listed_check::changed || m_[r].state == listed_check::changed) {
            out[k] = EQUAL_TO_NONE;
            continue;
        }
        if (out[r] == EQUAL_TO_NONE) out[r] = r;
        out[k] = out[r];
    }
    return out;
}

class_reading::class_reading(std::span<const std::uint32_t> same_file, std::int64_t size, const round_sizes& sizes)
    : same_file_(same_file), size_(size), sizes_(sizes), m_(same_file.size()) {}

class_reading::~class_reading() = default;
class_reading::class_reading(class_reading&&) noexcept = default;
class_reading& class_reading::operator=(class_reading&&) noexcept = default;

bool class_reading::read_first(class_members& access) {
    rounds reading(access, sizes_, same_file_, m_);
    groups_.assign(1, {});
    for (std::uint32_t k = 0; k < same_file_.size(); ++k) groups_[0].push_back(k);
    group all = groups_[0];
    // Past the first round the groups may be read on other threads, which
    // open their files afresh.
    const std::int64_t first = std::min<std::int64_t>(size_, static_cast<std::int64_t>(sizes_.first));
    const bool read = reading.read_from(groups_, 0, first);
    reading.close_all(all);
    return read;
}

bool class_reading::read_rest(class_members& access, std::size_t g) {
    const std::int64_t first = std::min<std::int64_t>(size_, static_cast<std::int64_t>(sizes_.first));
    rounds reading(access, sizes_, same_file_, m_);
    std::vector<group> groups{groups_[g]};
    const bool read = reading.read_from(groups, first, size_);
    reading.close_all(groups_[g]);
    return read;
}

std::vector<std::uint32_t> classify_in_rounds(class_members& members, std::span<const std::uint32_t> same_file,
                                              std::int64_t size, const round_sizes& sizes) {
    class_reading reading(same_file, size, sizes);
    std::vector<group> groups(1);
    for (std::uint32_t k = 0; k < same_file.size(); ++k) groups[0].push_back(k);
    const group all = groups[0];
    std::vector<round_member>& m = reading.members();
    rounds whole(members, sizes, same_file, m);
    const bool read = whole.read_from(groups, 0, size);
    whole.close_all(all);
    if (!read) return {};
    return reading.classes();
}

namespace {

// Members read against leaders held open, each member through one open
// read whole (see classify_through_one_open).
class leader_passes {
public:
    leader_passes(class_members& access, std::span<const std::uint32_t> same_file, std::int64_t size,
                  const round_sizes& sizes, std::size_t room, std::vector<round_member>& members)
        : access_(access), same_file_(same_file), size_(size), sizes_(sizes), room_(room), m_(members) {}

    // False when no buffer could be had.
    bool run();

private:
    bool good(std::uint32_t k) const { return m_[k].whole && m_[k].state == listed_check::same; }
    void close(std::uint32_t k) {
        round_member& m = m_[k];
        if (!m.file) return;
        const listed_check c = access_.check(k, *m.file);
        if (m.state == listed_check::same) m.state = c;
        m.file.reset();
    }
    // Opens k for the pass; false when it is not to be compared (it would
    // not open, or is another name of a file read under its first).
    bool open_for_pass(std::uint32_t k, bool first_pass);
    // The leader whose bytes open member k holds, or NONE; k's whole is
    // false when it did not deliver its bytes.
    std::uint32_t leader_of(std::uint32_t k);
    // One pass over pending: the members equal to no leader and not read
    // in it, for the next.
    void pass(const group& pending, bool first_pass, group& left);

    class_members& access_;
    std::span<const std::uint32_t> same_file_;
    std::int64_t size_;
    round_sizes sizes_;
    std::size_t room_;
    std::vector<round_member>& m_;
    std::vector<std::uint32_t> reader_of_;  // by the first name listed of a file
    group leaders_;
    std::unique_ptr<std::byte[]> mine_;
    std::unique_ptr<std::byte[]> theirs_;
};

bool leader_passes::open_for_pass(std::uint32_t k, bool first_pass) {
    round_member& m = m_[k];
    m.file = access_.open(k);
    if (!m.file) {
        // The scan compares it, as one that would not open.
        m.reader = NONE;
        return false;
    }
    if (!first_pass) return true;
    std::uint32_t& reader = reader_of_[same_file_[k]];
    if (reader == NONE) reader = k;
    m.reader = reader;
    if (reader == k) return true;
    close(k);
    return false;
}

std::uint32_t leader_passes::leader_of(std::uint32_t k) {
    group alike;
    for (std::uint32_t l : leaders_) {
        if (good(l)) alike.push_back(l);
    }
    for (std::int64_t done = 0; done < size_ && !alike.empty();) {
        const std::size_t step = done == 0 ? sizes_.first : std::max(sizes_.first, sizes_.block);
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(step), size_ - done));
        if (!fill_at(*m_[k].file, mine_.get(), want, done)) {
            m_[k].whole = false;
            return NONE;
        }
        std::erase_if(alike, [&](std::uint32_t l) {
            if (!fill_at(*m_[l].file, theirs_.get(), want, done)) {
                m_[l].whole = false;
                return true;
            }
            return std::memcmp(mine_.get(), theirs_.get(), want) != 0;
        });
        done += static_cast<std::int64_t>(want);
    }
    return alike.empty() ? NONE : alike.front();
}

void leader_passes::pass(const group& pending, bool first_pass, group& left) {
    leaders_.clear();
    for (std::uint32_t k : pending) {
        if (!open_for_pass(k, first_pass)) continue;
        const std::uint32_t l = leader_of(k);
        round_member& m = m_[k];
        if (l != NONE) {
            m.last = l;
        } else if (m.whole && leaders_.size() + 1 < room_) {
            // Held open as a leader, its bytes read again for each member.
            m.last = k;
            leaders_.push_back(k);
            continue;
        } else if (m.whole) {
            left.push_back(k);
        }
        close(k);
    }
    for (std::uint32_t l : leaders_) close(l);
    // What equalled a leader read short or changed equalled bytes it may
    // never have held.
    for (std::uint32_t k : pending) {
        if (m_[k].last != NONE && m_[k].last != k && !good(m_[k].last)) m_[k].last = NONE;
    }
    for (std::uint32_t l : leaders_) {
        if (!good(l)) m_[l].last = NONE;
    }
    std::erase_if(left, [&](std::uint32_t k) { return !good(k); });
}

bool leader_passes::run() {
    const std::size_t capacity = std::max<std::size_t>({sizes_.first, sizes_.block, 1});
    mine_ = sys().allocate(capacity);
    theirs_ = sys().allocate(capacity);
    if (!mine_ || !theirs_) return false;
    reader_of_.assign(m_.size(), NONE);
    group pending(m_.size());
    for (std::uint32_t k = 0; k < pending.size(); ++k) pending[k] = k;
    for (bool first = true; !pending.empty(); first = false) {
        group left;
        pass(pending, first, left);
        pending.swap(left);
    }
    return true;
}

}  // namespace

std::vector<std::uint32_t> classify_through_one_open(class_members& members, std::span<const std::uint32_t> same_file,
                                                     std::int64_t size, const round_sizes& sizes, std::size_t room) {
    if (same_file.size() <= room) {
        round_sizes all_held = sizes;
        all_held.held_open = same_file.size();
        return classify_in_rounds(members, same_file, size, all_held);
    }
    class_reading reading(same_file, size, sizes);
    leader_passes passes(members, same_file, size, sizes, std::max<std::size_t>(room, 2), reading.members());
    if (!passes.run()) return {};
    return reading.classes();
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
