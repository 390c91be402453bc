#include "detect/content_cache.h"

#include <algorithm>
#include <numeric>
#include <tuple>
#include <unordered_map>

#include "base/parallel.h"
#include "base/progress.h"
#include "detect/compare.h"
#include "detect/lockstep.h"
#include "detect/read_order.h"

#include <xxhash.h>

namespace vemo {

namespace {

// The sizes in force; set_matcher_sizes changes them between runs only.
constinit matcher_sizes sizes;

// XXH3's streaming state, freed on every path out.
struct xxh3_state_deleter {
    void operator()(XXH3_state_t* s) const { XXH3_freeState(s); }
};
using xxh3_state = std::unique_ptr<XXH3_state_t, xxh3_state_deleter>;

// unreadable: no digest can be had (the file would not open or read, or its
// size is no longer the listed one), so only the plain comparison answers.
// Of the width of the fields beside it, so that the record packs on every
// target's bit-field layout.
enum class digest_state : std::uint32_t { unknown, known, unreadable };

constexpr std::uint32_t NONE = ~std::uint32_t{0};

// First-block digests have places below this; a file asked for one
// beyond them is left to the plain comparison, as one not read.
constexpr std::uint32_t NO_DIGEST = (std::uint32_t{1} << 28) - 1;

// What is known about one listed file's contents, in 12 bytes: a record
// is kept for nearly every file compared. Digests are kept apart: most
// files are settled by a comparison alone. A record belongs to a position
// of the list, which does not change while records are in use (they are
// all forgotten before the list is indexed).
struct file_record {
    std::uint32_t group = NONE;            // the comparison it took part in
    std::uint32_t cls = 0;                 // its class of equal bytes in that comparison
    std::uint32_t digest : 28 = NO_DIGEST;  // its first-block digest's place
    digest_state prefix : 2 = digest_state::unknown;
    digest_state whole : 2 = digest_state::unknown;
};
static_assert(sizeof(file_record) <= 12);

// Records for the positions keep_records_for named, by their rank among
// them: one bit a listed file says which have one. A position outside
// them gets a record of its own on the side when first asked for.
class record_table {
public:
    void keep_for(std::span<const std::uint32_t> positions) {
        clear();
        marks_.assign((file_list.size() + 63) / 64, 0);
        for (std::uint32_t pos : positions) marks_[pos / 64] |= std::uint64_t{1} << (pos % 64);
        ranks_before_.resize(marks_.size());
        std::uint32_t ranked = 0;
        for (std::size_t w = 0; w < marks_.size(); ++w) {
            ranks_before_[w] = ranked;
            ranked += static_cast<std::uint32_t>(std::popcount(marks_[w]));
        }
        ranked_.resize(ranked);
    }
    // Made and added to on the main thread only; the worker threads fill
    // records made before they start.
    file_record& at(std::size_t pos) {
        file_record* r = ranked(pos);
        return r != nullptr ? *r : others_[pos];
    }
    file_record& made(std::size_t pos) {
        file_record* r = ranked(pos);
        return r != nullptr ? *r : others_.find(pos)->second;
    }
    void clear() {
        marks_ = {};
        ranks_before_ = {};
        ranked_ = {};
        others_ = {};
    }

private:
    file_record* ranked(std::size_t pos) {
        const std::size_t w = pos / 64;
        if (w >= marks_.size()) return nullptr;
        const std::uint64_t bit = std::uint64_t{1} << (pos % 64);
        if ((marks_[w] & bit) == 0) return nullptr;
        return &ranked_[ranks_before_[w] + static_cast<std::size_t>(std::popcount(marks_[w] & (bit - 1)))];
    }

    std::vector<std::uint64_t> marks_;
    std::vector<std::uint32_t> ranks_before_;  // records of the words before each
    std::vector<file_record> ranked_;
    std::unordered_map<std::size_t, file_record> others_;  // nodes stay put as it grows
};

struct content_cache {
    record_table records;
    std::vector<std::uint64_t> prefix_digests;
    std::unordered_map<std::size_t, XXH128_hash_t> whole_digests;  // by position
    std::uint32_t next_group = 0;
    std::int64_t held_bytes = HELD_BYTES;
    std::unique_ptr<std::byte[]> buffer;
    bool buffer_refused = false;
};

content_cache& cache() {
    static content_cache c;
    return c;
}

// The reusable read buffer, or null when memory did not allow it. Asked for
// only when there are bytes to read, so empty files cost no allocation.
std::byte* digest_buffer() {
    content_cache& c = cache();
    if (!c.buffer && !c.buffer_refused) {
        c.buffer = sys().allocate(sizes.digest_buffer);
        c.buffer_refused = !c.buffer;
    }
    return c.buffer.get();
}

// Made on the main thread only.
file_record& record_at(std::size_t pos) { return cache().records.at(pos); }

// A record made before the worker threads started, which one of them fills.
file_record& made_record(std::uint32_t pos) { return cache().records.made(pos); }

// A place for r's first-block digest, made before any thread writes it.
std::uint64_t& prefix_digest_of(file_record& r) {
    std::vector<std::uint64_t>& digests = cache().prefix_digests;
    if (r.digest == NO_DIGEST) {
        r.digest = static_cast<std::uint32_t>(digests.size());
        digests.push_back(0);
    }
    return digests[r.digest];
}

std::unique_ptr<open_file> open_listed(const file_entry& e) {
    return sys().open_read(e.dir->handle, e.name);
}

// A file known changed is never opened again: it equals no file.
std::unique_ptr<open_file> open_unchanged(const file_entry& e) {
    return known_changed(e) ? nullptr : open_listed(e);
}

void digest_prefix(const file_entry& e, file_record& r, std::byte* buffer) {
    r.prefix = digest_state::unreadable;
    std::unique_ptr<open_file> file = open_unchanged(e);
    if (!file || file->size() != e.size) return;
    if (e.size > 0 && buffer == nullptr) return;
    auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(e.size, static_cast<std::int64_t>(sizes.first_block)));
    std::int64_t n = fill_block(*file, buffer, sizes.first_block, want);
    if (n != static_cast<std::int64_t>(want) || !still_as_listed(*file, e)) return;
    cache().prefix_digests[r.digest] = XXH3_64bits(buffer, want);
    r.prefix = digest_state::known;
}

// The whole-contents digest of a file read in full, or nullopt.
std::optional<XXH128_hash_t> digest_whole(const file_entry& e, const file_record& r,
                                          std::byte* buffer) {
    const std::int64_t size = e.size;
    // A file no longer than the first block is already digested whole.
    if (size <= static_cast<std::int64_t>(sizes.first_block)) return XXH128_hash_t{cache().prefix_digests[r.digest], 0};
    if (buffer == nullptr) return std::nullopt;
    std::unique_ptr<open_file> file = open_unchanged(e);
    if (!file || file->size() != size) return std::nullopt;
    xxh3_state d(XXH3_createState());
    if (!d || XXH3_128bits_reset(d.get()) == XXH_ERROR) return std::nullopt;
    std::int64_t total = 0;
    while (total < size) {
        auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(sizes.digest_buffer), size - total));
        std::int64_t n = fill_block(*file, buffer, sizes.digest_buffer, want);
        if (n != static_cast<std::int64_t>(want)) return std::nullopt;
        XXH3_128bits_update(d.get(), buffer, want);
        total += n;
    }
    if (!still_as_listed(*file, e)) return std::nullopt;
    return XXH3_128bits_digest(d.get());
}

bool prefix_known(const file_entry& e, file_record& r) {
    // Empty files cost no buffer.
    if (r.prefix == digest_state::unknown) {
        if (r.digest == NO_DIGEST && cache().prefix_digests.size() >= NO_DIGEST) {
            r.prefix = digest_state::unreadable;
            return false;
        }
        prefix_digest_of(r);
        digest_prefix(e, r, e.size > 0 ? digest_buffer() : nullptr);
    }
    return r.prefix == digest_state::known;
}

void keep_whole_digest(std::size_t pos, file_record& r, const std::optional<XXH128_hash_t>& digest) {
    r.whole = digest ? digest_state::known : digest_state::unreadable;
    if (digest) cache().whole_digests[pos] = *digest;
}

const XXH128_hash_t& whole_digest_of(std::size_t pos) { return cache().whole_digests.at(pos); }

bool whole_known(std::size_t pos, file_record& r) {
    if (r.whole == digest_state::unknown) {
        const file_entry& e = file_list[pos];
        std::byte* buffer = e.size > static_cast<std::int64_t>(sizes.first_block) ? digest_buffer() : nullptr;
        keep_whole_digest(pos, r, digest_whole(e, r, buffer));
    }
    return r.whole == digest_state::known;
}

// Worker threads for items files to read: a thread is worth starting for a
// few of them at least.
unsigned readers_for(std::size_t items) {
    return static_cast<unsigned>(std::min<std::size_t>(sys().worker_threads(), (items + 3) / 4));
}

// worker(queue) on the readers for count items, each helper a reader of
// the platform's: these phases only open and read files.
template <typename Worker>
void run_readers(std::size_t count, Worker worker) {
    run_parallel(count, readers_for(count), [] { sys().become_reader(); }, worker);
}

// The same for items each worth a thread of its own.
template <typename Worker>
void run_costly_readers(std::size_t count, Worker worker) {
    const auto readers = static_cast<unsigned>(std::min<std::size_t>(sys().worker_threads(), count));
    run_parallel(count, readers, [] { sys().become_reader(); }, worker);
}

// For each of positions, the index of the first of them listed as the
// same file (its own when none before it is): the names of one file are
// read once for all of them.
std::vector<std::uint32_t> first_of_same_file(std::span<const std::uint32_t> positions) {
    // Keyed before sorting, so that the sort follows no pointer.
    std::vector<std::tuple<std::uint16_t, std::uint64_t, std::uint32_t>> keyed(positions.size());  // device, inode, index
    for (std::size_t k = 0; k < positions.size(); ++k) {
        const file_entry& e = file_list[positions[k]];
        keyed[k] = {e.device, e.inode, static_cast<std::uint32_t>(k)};
    }
    sort_on_threads(keyed, positions.size() < PARALLEL_SORT_FROM ? 1 : sys().worker_threads());
    std::vector<std::uint32_t> first(positions.size());
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        const auto& [device, inode, k] = keyed[i];
        const bool follows = i > 0 && std::get<0>(keyed[i - 1]) == device && std::get<1>(keyed[i - 1]) == inode;
        first[k] = follows ? first[std::get<2>(keyed[i - 1])] : k;
    }
    return first;
}

// What the comparisons made before the scan settle about a and b: 1
// equal, 0 different, -1 nothing.
int settled_answer(std::size_t a, std::size_t b) {
    const file_record& ra = record_at(a);
    const file_record& rb = record_at(b);
    if (ra.group == NONE || ra.group != rb.group) return -1;
    return ra.cls == rb.cls && ra.cls != EQUAL_TO_NONE ? 1 : 0;
}

// True when the digests prove the files differ. Both files then open and
// read in full, so the plain comparison would print nothing and answer 0.
bool proven_different(std::size_t pa, std::size_t pb) {
    const file_entry& a = file_list[pa];
    const file_entry& b = file_list[pb];
    if (a.size != 0 && digest_buffer() == nullptr) return false;
    file_record& ra = record_at(pa);
    file_record& rb = record_at(pb);
    if (!prefix_known(a, ra) || !prefix_known(b, rb)) return false;
    if (a.size != b.size || prefix_digest_of(ra) != prefix_digest_of(rb)) return true;
    if (first_block_is_whole(a) || !whole_known(pa, ra) || !whole_known(pb, rb)) return false;
    return XXH128_isEqual(whole_digest_of(pa), whole_digest_of(pb)) == 0;
}

}  // namespace

bool first_block_is_whole(const file_entry& e) { return e.size <= static_cast<std::int64_t>(sizes.first_block); }

namespace {

// One comparison: a class, as a place in the classes' one array of
// members, so that a plan of many costs little.
struct comparison {
    std::uint32_t start;  // the class's first member
    std::uint32_t count;  // its members
};

// The comparisons over one set of classes, and what each stands for.
class comparison_plan {
public:
    explicit comparison_plan(const position_sets& classes);

    const std::vector<comparison>& comparisons() const { return list_; }
    std::size_t files_in(const comparison& c) const { return c.count; }
    std::uint32_t file_at(const comparison& c, std::size_t k) const { return all_[c.start + k]; }
    std::uint64_t bytes_of(const comparison& c) const {
        return static_cast<std::uint64_t>(file_list[file_at(c, 0)].size) * files_in(c);
    }
    // Its bytes, and for each file an open, which costs about what reading
    // a first block does: a class of many empty files is no quick one.
    std::uint64_t cost_of(const comparison& c) const { return bytes_of(c) + files_in(c) * sizes.first_block; }
    // Records what a comparison settled, on the reader that made it: each
    // record is written by one comparison alone.
    void keep(const comparison& c, const std::uint32_t* classes) const;

private:
    std::span<const std::uint32_t> all_;
    std::uint32_t first_group_;  // a class's group is this plus its start
    std::vector<comparison> list_;
};

comparison_plan::comparison_plan(const position_sets& classes)
    : all_(classes.all_members()), first_group_(cache().next_group) {
    cache().next_group += static_cast<std::uint32_t>(all_.size());
    list_.reserve(classes.count());
    for (std::size_t k = 0; k < classes.count(); ++k) {
        const std::span<const std::uint32_t> members = classes.set(k);
        list_.push_back({static_cast<std::uint32_t>(members.data() - all_.data()),
                         static_cast<std::uint32_t>(members.size())});
    }
    // One reader sweeps the disk; several take the costliest first, so that
    // none is left with a long one at the end. Ties keep the plan's order.
    // The keys are made before sorting, so that the sort follows no pointer.
    const unsigned threads = list_.size() < PARALLEL_SORT_FROM ? 1 : sys().worker_threads();
    std::vector<std::uint32_t> order;
    order.reserve(list_.size());
    if (readers_for(list_.size()) <= 1) {
        std::vector<std::uint32_t> leaders(list_.size());
        for (std::size_t k = 0; k < list_.size(); ++k) leaders[k] = file_at(list_[k], 0);
        const std::vector<read_key> places = read_keys_of(leaders);
        std::vector<std::tuple<read_key, std::uint32_t, std::uint32_t>> keyed(list_.size());  // place, start, index
        for (std::size_t k = 0; k < list_.size(); ++k) keyed[k] = {places[k], list_[k].start, static_cast<std::uint32_t>(k)};
        sort_on_threads(keyed, threads);
        for (const auto& key : keyed) order.push_back(std::get<2>(key));
    } else {
        std::vector<std::tuple<std::uint64_t, std::uint32_t, std::uint32_t>> keyed(list_.size());  // ~cost, start, index
        for (std::size_t k = 0; k < list_.size(); ++k) keyed[k] = {~cost_of(list_[k]), list_[k].start, static_cast<std::uint32_t>(k)};
        sort_on_threads(keyed, threads);
        for (const auto& key : keyed) order.push_back(std::get<2>(key));
    }
    std::vector<comparison> sorted(list_.size());
    for (std::size_t k = 0; k < order.size(); ++k) sorted[k] = list_[order[k]];
    list_ = std::move(sorted);
}

void comparison_plan::keep(const comparison& c, const std::uint32_t* classes) const {
    for (std::size_t k = 0; k < files_in(c); ++k) {
        const std::uint32_t cls = classes[k];
        if (cls == NOT_OPENED) continue;
        file_record& r = made_record(file_at(c, k));
        r.group = first_group_ + c.start;
        r.cls = cls;
    }
}

// The members of a comparison.
std::vector<std::uint32_t> members_of(const comparison_plan& plan, const comparison& c) {
    std::vector<std::uint32_t> members(plan.files_in(c));
    for (std::size_t k = 0; k < members.size(); ++k) members[k] = plan.file_at(c, k);
    return members;
}

// The listed file opened as listed: its size is the walk's, its status
// asked once, after the reads. A file known changed is never opened
// again: it equals no file.
std::unique_ptr<open_file> open_as_listed(const file_entry& e) {
    return known_changed(e) ? nullptr : sys().open_read_listed(e.dir->handle, e.name, e.size);
}

listed_check check_listed(open_file& file, const file_entry& e) {
    const std::optional<file_status> now = file.status();
    // Not a regular file: one open_read would not have opened.
    if (now && !now->regular) return listed_check::not_a_file;
    return still_as_listed(now, e) ? listed_check::same : listed_check::changed;
}

// A class's members as the listed entries at positions.
class listed_members : public class_members {
public:
    explicit listed_members(const std::vector<std::uint32_t>& positions) : positions_(positions) {}
    std::unique_ptr<open_file> open(std::uint32_t k) override { return open_as_listed(file_list[positions_[k]]); }
    listed_check check(std::uint32_t k, open_file& file) override {
        return check_listed(file, file_list[positions_[k]]);
    }

private:
    const std::vector<std::uint32_t>& positions_;
};

// True when any of members lies on a share.
bool on_share(std::span<const std::uint32_t> members) {
    return std::any_of(members.begin(), members.end(),
                       [](std::uint32_t pos) { return !sys().attributes_trusted(device_of(file_list[pos])); });
}

// Compares one class quietly, holding up to held files open, putting each
// file's class in out: the index of the first file holding the same
// bytes, EQUAL_TO_NONE or NOT_OPENED. Out stays NOT_OPENED for every
// file when no comparison could be made, but EQUAL_TO_NONE for one known
// changed.
// On a share, where a name may lead to another file from one open to the
// next, each member is read through one open alone, room files open at once.
void make_comparison(const comparison_plan& plan, const comparison& c, std::size_t held, std::size_t room,
                     std::uint32_t* out) {
    const std::vector<std::uint32_t> members = members_of(plan, c);
    const std::size_t n = members.size();
    listed_members access(members);
    const round_sizes rounds{sizes.first_block, sizes.compare_block, sizes.round_bytes, held};
    const std::vector<std::uint32_t> first = first_of_same_file(members);
    const std::int64_t size = file_list[members[0]].size;
    std::vector<std::uint32_t> found = on_share(members) ? classify_through_one_open(access, first, size, rounds, room)
                                                         : classify_in_rounds(access, first, size, rounds);
    if (found.empty()) found.assign(n, NOT_OPENED);
    for (std::size_t k = 0; k < n; ++k) {
        out[k] = known_changed(file_list[members[k]]) && found[k] == NOT_OPENED ? EQUAL_TO_NONE : found[k];
    }
}

constexpr std::uint32_t UNREAD = ~std::uint32_t{0};

// Gives each name that was not read the class of the name read for it;
// the names of a file that did not deliver its bytes form a class of
// their own, keyed by the name read, which leads no other class. A name
// that changed equals no file.
void follow_read_names(std::uint32_t* out, const std::vector<std::uint32_t>& reader,
                       const std::vector<std::uint8_t>& changed) {
    for (std::size_t k = 0; k < reader.size(); ++k) {
        const std::uint32_t r = reader[k];
        if (r == UNREAD || r == k) continue;
        if (changed[k] || changed[r]) {
            out[k] = EQUAL_TO_NONE;
            continue;
        }
        if (out[r] == EQUAL_TO_NONE) out[r] = r;
        out[k] = out[r];
    }
}

// Reads each file of a comparison whole into one buffer, one after another,
// and sorts them there by their bytes.
void make_held_comparison(const comparison_plan& plan, const comparison& c, std::uint32_t* out) {
    const std::vector<std::uint32_t> members = members_of(plan, c);
    const std::size_t n = members.size();
    const std::int64_t size = file_list[members[0]].size;
    const auto bytes = static_cast<std::size_t>(size);
    std::fill(out, out + n, NOT_OPENED);
    std::unique_ptr<std::byte[]> held = sys().allocate(n * bytes);
    if (size > 0 && !held) return;
    const std::vector<std::uint32_t> first = first_of_same_file(members);
    std::vector<std::uint32_t> by_first(n, UNREAD);
    std::vector<std::uint32_t> reader(n, UNREAD);
    std::vector<std::uint8_t> changed(n, 0);
    for (std::size_t k = 0; k < n; ++k) {
        const file_entry& e = file_list[members[k]];
        if (known_changed(e)) out[k] = EQUAL_TO_NONE;
        std::unique_ptr<open_file> file = open_as_listed(e);
        if (!file) continue;
        const bool read_here = by_first[first[k]] == UNREAD;
        // Another name of a file read before is opened, not read.
        const bool whole = !read_here || fill_block(*file, held.get() + k * bytes, bytes, bytes) == size;
        const listed_check state = check_listed(*file, e);
        if (state == listed_check::not_a_file) continue;
        if (read_here) by_first[first[k]] = static_cast<std::uint32_t>(k);
        reader[k] = by_first[first[k]];
        changed[k] = state == listed_check::changed;
        out[k] = read_here && whole && !changed[k] ? static_cast<std::uint32_t>(k) : EQUAL_TO_NONE;
    }
    classify_read_files(held.get(), bytes, {out, n});
    follow_read_names(out, reader, changed);
}

}  // namespace

namespace {

// A class too costly for one reader to go through alone while the others
// wait: its first round is read as any comparison is, and each group still
// alike after it is left for any reader.
struct shared_class {
    std::size_t comparison;
    std::vector<std::uint32_t> members;
    std::vector<std::uint32_t> first;  // first_of_same_file(members)
    class_reading reading;
    bool read = true;
};

// One group of a shared class, for a reader.
struct shared_group {
    std::size_t shared;
    std::size_t group;
    std::uint64_t cost;
};

// True when comparison c costs more than its share of what all the
// readers have to read.
// A class on a share is not: its other readers would open its members
// afresh.
bool worth_sharing(const comparison_plan& plan, const comparison& c, std::uint64_t total, unsigned readers) {
    return readers > 1 && plan.files_in(c) > 2 && plan.cost_of(c) > total / (2 * readers) &&
           !on_share(members_of(plan, c));
}

// The groups of the shared classes, the costliest first.
std::vector<shared_group> groups_of(const std::vector<shared_class>& shared) {
    std::vector<shared_group> groups;
    for (std::size_t s = 0; s < shared.size(); ++s) {
        const std::int64_t size = file_list[shared[s].members[0]].size;
        for (std::size_t g = 0; g < shared[s].reading.groups(); ++g) {
            groups.push_back({s, g, static_cast<std::uint64_t>(size) * shared[s].reading.members_in(g)});
        }
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const shared_group& a, const shared_group& b) { return a.cost > b.cost; });
    return groups;
}

// Records what a shared class's rounds found, as make_comparison would.
void keep_shared(const comparison_plan& plan, const shared_class& s) {
    std::vector<std::uint32_t> found = s.read ? s.reading.classes() : std::vector<std::uint32_t>{};
    if (found.empty()) found.assign(s.members.size(), NOT_OPENED);
    for (std::size_t k = 0; k < found.size(); ++k) {
        if (known_changed(file_list[s.members[k]]) && found[k] == NOT_OPENED) found[k] = EQUAL_TO_NONE;
    }
    const comparison& c = plan.comparisons()[s.comparison];
    plan.keep(c, found.data());
    note_bytes_read(plan.bytes_of(c));
}

}  // namespace

void confirm_classes(const position_sets& classes) {
    const comparison_plan plan(classes);
    std::uint64_t total = 0;
    for (const comparison& c : plan.comparisons()) {
        for (std::size_t k = 0; k < plan.files_in(c); ++k) record_at(plan.file_at(c, k));
        note_bytes_to_read(plan.bytes_of(c));
        total += plan.cost_of(c);
    }
    // The last of the reads before the report: the total is known.
    note_reads_planned();
    const std::vector<comparison>& list = plan.comparisons();
    // Files held open by a reader from round to round: one more is open
    // while another member is read, and with room for one alone none is
    // held. On a share, room for them all holds every member.
    const std::size_t per_reader = sys().files_per_reader();
    const std::size_t held = per_reader <= 1 ? 0 : std::min(sizes.held_open, per_reader - 1);
    const std::size_t room = std::max<std::size_t>(per_reader, 2);
    const round_sizes rounds{sizes.first_block, sizes.compare_block, sizes.round_bytes, held};
    const unsigned readers = sys().worker_threads();
    std::vector<shared_class> shared;
    std::vector<std::size_t> shared_at(list.size(), SIZE_MAX);
    for (std::size_t k = 0; k < list.size(); ++k) {
        const comparison& c = list[k];
        if (held_in_memory(plan.files_in(c), file_list[plan.file_at(c, 0)].size) ||
            !worth_sharing(plan, c, total, readers)) {
            continue;
        }
        std::vector<std::uint32_t> members = members_of(plan, c);
        std::vector<std::uint32_t> first = first_of_same_file(members);
        shared_at[k] = shared.size();
        shared.push_back({k, std::move(members), std::move(first),
                          class_reading({}, file_list[plan.file_at(c, 0)].size, rounds)});
    }
    // The first were made where they stay: the readings keep spans of them.
    for (shared_class& s : shared) s.reading = class_reading(s.first, file_list[s.members[0]].size, rounds);
    run_readers(list.size(), [&](index_queue& queue) {
        std::vector<std::uint32_t> found;
        for (std::size_t k = queue.take(); k < queue.count(); k = queue.take()) {
            const comparison& c = list[k];
            if (shared_at[k] != SIZE_MAX) {
                shared_class& s = shared[shared_at[k]];
                listed_members access(s.members);
                s.read = s.reading.read_first(access);
                continue;
            }
            found.resize(plan.files_in(c));
            if (held_in_memory(plan.files_in(c), file_list[plan.file_at(c, 0)].size)) {
                make_held_comparison(plan, c, found.data());
            } else {
                make_comparison(plan, c, held, room, found.data());
            }
            plan.keep(c, found.data());
            note_bytes_read(plan.bytes_of(c));
        }
    });
    if (shared.empty()) return;
    const std::vector<shared_group> groups = groups_of(shared);
    std::vector<std::uint8_t> group_read(groups.size(), 1);
    run_costly_readers(groups.size(), [&](index_queue& queue) {
        for (std::size_t k = queue.take(); k < queue.count(); k = queue.take()) {
            shared_class& s = shared[groups[k].shared];
            if (!s.read) continue;
            listed_members access(s.members);
            group_read[k] = s.reading.read_rest(access, groups[k].group);
        }
    });
    for (std::size_t k = 0; k < groups.size(); ++k) {
        if (!group_read[k]) shared[groups[k].shared].read = false;
    }
    for (const shared_class& s : shared) keep_shared(plan, s);
}

std::optional<std::uint64_t> settled_class(std::size_t pos) {
    const file_record& r = record_at(pos);
    if (r.group == NONE) return std::nullopt;
    // Each file equal to none is a class of its own.
    const std::uint64_t cls = r.cls == EQUAL_TO_NONE ? (std::uint64_t{1} << 32) + pos : r.cls;
    return (static_cast<std::uint64_t>(r.group) << 33) ^ cls;
}

int contents_match_at(std::size_t a, std::size_t b) {
    const file_entry& x = file_list[a];
    const file_entry& y = file_list[b];
    if (known_changed(x) || known_changed(y)) return 0;
    const int settled = settled_answer(a, b);
    if (settled >= 0) return settled;
    if (proven_different(a, b)) return 0;
    return compare_path_name_files(x, y);
}

int contents_match(const file_entry& a, const file_entry& b) {
    return contents_match_at(file_list.position_of(a), file_list.position_of(b));
}

void keep_records_for(std::span<const std::uint32_t> positions) { cache().records.keep_for(positions); }

std::int64_t held_bytes() { return cache().held_bytes; }

void size_held_bytes() {
    // Four bytes a listed file in all, where its record costs far more, and
    // never so much that one class sorted in memory grows slow.
    constexpr std::int64_t BYTES_PER_FILE = 4;
    constexpr std::int64_t MOST_HELD = 4 * 1024 * 1024;
    const auto share = static_cast<std::int64_t>(file_list.size()) * BYTES_PER_FILE /
                       std::max(1u, sys().worker_threads());
    cache().held_bytes = sizes.held != 0 ? sizes.held : std::clamp(share, HELD_BYTES, MOST_HELD);
}

void set_matcher_sizes(const matcher_sizes& chosen) { sizes = chosen; }

void clear_content_cache() {
    content_cache& c = cache();
    c.held_bytes = HELD_BYTES;
    c.records.clear();
    c.prefix_digests.clear();
    c.prefix_digests.shrink_to_fit();
    c.whole_digests.clear();
    c.next_group = 0;
    c.buffer.reset();
    c.buffer_refused = false;
    forget_changed_files();
}

}  // namespace vemo
