#include "detect/content_cache.h"

#include <algorithm>
#include <bit>
#include <unordered_map>

#include "detect/compare.h"
#include "platform/parallel.h"
#include "report/progress.h"

#include <xxhash.h>

namespace vemo {

namespace {

// The first block decides most pairs; only files whose first blocks agree
// are read to the end.
constexpr std::size_t PREFIX_BYTES = 4096;
// A multiple of 8, so whole-file digests only meet a partial word at the end.
constexpr std::size_t DIGEST_BUF = 65536;

constexpr std::uint64_t MUL1 = 0x9E3779B97F4A7C15ULL;
constexpr std::uint64_t MUL2 = 0xC2B2AE3D27D4EB4FULL;

// XXH3's streaming state, freed on every path out.
struct xxh3_state_deleter {
    void operator()(XXH3_state_t* s) const { XXH3_freeState(s); }
};
using xxh3_state = std::unique_ptr<XXH3_state_t, xxh3_state_deleter>;

// skipped: left to the byte-by-byte confirmation, which reads no more.
enum class digest_state : std::uint8_t { unknown, known, unreadable, skipped };

// What is known about one listed file's contents.
struct file_record {
    // The entry the record was made for, should an address be reused.
    const listed_dir* dir = nullptr;
    const file_entry* entry = nullptr;
    std::size_t name_hash = 0;
    std::int64_t listed_size = 0;

    std::int64_t size = 0;  // from the open file's status
    digest_state prefix = digest_state::unknown;
    digest_state whole = digest_state::unknown;
    std::uint64_t prefix_digest = 0;
    XXH128_hash_t whole_digest{};
    // Compared byte by byte with its class's first member before the scan:
    // equal or not, and to which.
    const file_entry* compared_with = nullptr;
    bool equal_to_it = false;

    bool describes(const file_entry& e) const {
        return dir == e.dir && listed_size == e.size &&
               name_hash == std::hash<std::string>()(e.name);
    }
};

struct content_cache {
    std::unordered_map<const file_entry*, file_record> records;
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
        c.buffer = sys().allocate(DIGEST_BUF);
        c.buffer_refused = !c.buffer;
    }
    return c.buffer.get();
}

file_record& record_for(const file_entry& e) {
    file_record& r = cache().records[&e];
    if (!r.describes(e)) {
        r = file_record{e.dir, &e, std::hash<std::string>()(e.name), e.size};
    }
    return r;
}

std::unique_ptr<open_file> open_recorded(const file_record& r) {
    return sys().open_read(r.dir->handle, r.entry->name);
}

void digest_prefix(file_record& r, std::byte* buffer) {
    r.prefix = digest_state::unreadable;
    std::unique_ptr<open_file> file = open_recorded(r);
    if (!file) return;
    r.size = file->size();
    if (r.size < 0) return;
    if (r.size > 0 && buffer == nullptr) return;
    auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(r.size, static_cast<std::int64_t>(PREFIX_BYTES)));
    std::int64_t n = fill_block(*file, buffer, PREFIX_BYTES, want);
    if (n != static_cast<std::int64_t>(want)) return;
    r.prefix_digest = XXH3_64bits(buffer, want);
    r.prefix = digest_state::known;
    // A file no longer than the first block is already digested whole.
    if (r.size <= static_cast<std::int64_t>(PREFIX_BYTES)) {
        r.whole_digest = XXH128_hash_t{r.prefix_digest, 0};
        r.whole = digest_state::known;
    }
}

void digest_whole(file_record& r, std::byte* buffer) {
    r.whole = digest_state::unreadable;
    if (buffer == nullptr) return;
    std::unique_ptr<open_file> file = open_recorded(r);
    if (!file || file->size() != r.size) return;
    xxh3_state d(XXH3_createState());
    if (!d || XXH3_128bits_reset(d.get()) == XXH_ERROR) return;
    std::int64_t total = 0;
    while (total < r.size) {
        auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(DIGEST_BUF), r.size - total));
        std::int64_t n = fill_block(*file, buffer, DIGEST_BUF, want);
        if (n != static_cast<std::int64_t>(want)) return;
        XXH3_128bits_update(d.get(), buffer, want);
        total += n;
    }
    r.whole_digest = XXH3_128bits_digest(d.get());
    r.whole = digest_state::known;
}

bool prefix_known(file_record& r) {
    // Empty files cost no buffer.
    if (r.prefix == digest_state::unknown) {
        digest_prefix(r, r.listed_size > 0 ? digest_buffer() : nullptr);
    }
    return r.prefix == digest_state::known;
}

bool whole_known(file_record& r) {
    if (r.whole == digest_state::unknown) digest_whole(r, digest_buffer());
    return r.whole == digest_state::known;
}

bool same_digest(const XXH128_hash_t& a, const XXH128_hash_t& b) {
    return XXH128_isEqual(a, b) != 0;
}

// The bytes a digest of r will read: its first block, or all of it.
std::uint64_t prefix_bytes(const file_record& r) {
    return static_cast<std::uint64_t>(std::min<std::int64_t>(r.listed_size, PREFIX_BYTES));
}
std::uint64_t whole_bytes(const file_record& r) { return static_cast<std::uint64_t>(r.listed_size); }

// Worker threads for items files to read: a thread is worth starting for a
// few of them at least.
unsigned readers_for(std::size_t items) {
    return static_cast<unsigned>(std::min<std::size_t>(sys().worker_threads(), (items + 3) / 4));
}

// Digests records on the platform's worker threads, each with a read
// buffer of its own; a worker without one leaves its records unknown, to
// be learnt (or not) as the scan needs them.
template <typename Digest, typename Bytes>
void digest_all(std::vector<file_record*>& records, Digest digest, Bytes bytes) {
    for (const file_record* r : records) note_bytes_to_read(bytes(*r));
    // A directory's files together, so each reader mostly stays in one.
    std::stable_sort(records.begin(), records.end(), [](const file_record* a, const file_record* b) {
        return a->dir->handle < b->dir->handle;
    });
    run_parallel(records.size(), readers_for(records.size()), [&](index_queue& queue) {
        std::unique_ptr<std::byte[]> buffer = sys().allocate(DIGEST_BUF);
        if (!buffer) return;
        for (std::size_t k = queue.take(); k < queue.count(); k = queue.take()) {
            digest(*records[k], buffer.get());
            note_bytes_read(bytes(*records[k]));
        }
    });
}

// What the comparisons made before the scan settle about a and b: 1
// equal, 0 different, -1 nothing. Byte equality is transitive, so two
// files equal to one third are equal; one equal to it and one not differ.
int settled_answer(const file_entry& a, const file_entry& b) {
    const file_record& ra = record_for(a);
    const file_record& rb = record_for(b);
    if (ra.compared_with == nullptr || ra.compared_with != rb.compared_with) return -1;
    if (ra.equal_to_it && rb.equal_to_it) return 1;
    if (ra.equal_to_it != rb.equal_to_it) return 0;
    return -1;
}

// True when the digests prove the files differ. Both files then open and
// read in full, so the plain comparison would print nothing and answer 0.
bool proven_different(const file_entry& a, const file_entry& b) {
    if (a.size != 0 && digest_buffer() == nullptr) return false;
    file_record& ra = record_for(a);
    file_record& rb = record_for(b);
    if (!prefix_known(ra) || !prefix_known(rb)) return false;
    if (ra.size != rb.size || ra.prefix_digest != rb.prefix_digest) return true;
    if (!whole_known(ra) || !whole_known(rb)) return false;
    return !same_digest(ra.whole_digest, rb.whole_digest);
}

}  // namespace

std::optional<std::uint64_t> first_block_digest(const file_entry& e) {
    if (e.size != 0 && digest_buffer() == nullptr) return std::nullopt;
    file_record& r = record_for(e);
    if (!prefix_known(r)) return std::nullopt;
    return std::rotl(static_cast<std::uint64_t>(r.size) * MUL1, 17) ^ r.prefix_digest;
}

std::optional<std::uint64_t> whole_contents_digest(const file_entry& e) {
    std::optional<std::uint64_t> first = first_block_digest(e);
    if (!first) return std::nullopt;
    file_record& r = record_for(e);
    if (!whole_known(r)) return std::nullopt;
    return std::rotl(*first * MUL2, 29) ^ r.whole_digest.low64 ^ std::rotl(r.whole_digest.high64, 7);
}

void learn_first_blocks(const std::vector<const file_entry*>& entries) {
    std::vector<file_record*> wanted;
    for (const file_entry* e : entries) {
        file_record& r = record_for(*e);
        if (r.prefix == digest_state::unknown) wanted.push_back(&r);
    }
    digest_all(wanted, digest_prefix, prefix_bytes);
}

void learn_whole_contents(const std::vector<const file_entry*>& entries) {
    std::vector<file_record*> wanted;
    for (const file_entry* e : entries) {
        file_record& r = record_for(*e);
        if (r.prefix == digest_state::known && r.whole == digest_state::unknown) wanted.push_back(&r);
    }
    digest_all(wanted, digest_whole, whole_bytes);
}

namespace {

// One comparison made before the scan: member against its class's first.
struct planned_comparison {
    const file_entry* first;
    const file_entry* member;
    int answer = -1;  // -1: not made (a file would not open, or no memory)
};

// The plain comparison's answer for two files that both open, or -1 when
// one does not (the scan then makes it, and says so).
int compare_quietly(const file_entry& a, const file_entry& b, std::byte* first, std::byte* second) {
    std::unique_ptr<open_file> file1 = sys().open_read(a.dir->handle, a.name);
    if (!file1) return -1;
    std::unique_ptr<open_file> file2 = sys().open_read(b.dir->handle, b.name);
    if (!file2) return -1;
    return compare_open_files_with(*file1, *file2, first, second, MAX_COMPARE_BUF);
}

}  // namespace

void confirm_classes(const std::vector<std::vector<const file_entry*>>& classes) {
    std::vector<planned_comparison> plan;
    for (const auto& members : classes) {
        for (std::size_t k = 1; k < members.size(); ++k) plan.push_back({members[0], members[k]});
    }
    for (const planned_comparison& c : plan) {
        note_bytes_to_read(2 * static_cast<std::uint64_t>(c.first->size));
    }
    run_parallel(plan.size(), readers_for(plan.size()), [&](index_queue& queue) {
        std::unique_ptr<std::byte[]> first = sys().allocate(MAX_COMPARE_BUF);
        std::unique_ptr<std::byte[]> second = sys().allocate(MAX_COMPARE_BUF);
        if (!first || !second) return;
        for (std::size_t k = queue.take(); k < queue.count(); k = queue.take()) {
            plan[k].answer = compare_quietly(*plan[k].first, *plan[k].member, first.get(), second.get());
            note_bytes_read(2 * static_cast<std::uint64_t>(plan[k].first->size));
        }
    });
    for (const planned_comparison& c : plan) {
        if (c.answer < 0) continue;
        file_record& head = record_for(*c.first);
        head.compared_with = c.first;
        head.equal_to_it = true;
        file_record& member = record_for(*c.member);
        member.compared_with = c.first;
        member.equal_to_it = c.answer == 1;
    }
}

void leave_to_confirmation(const file_entry& e) {
    file_record& r = record_for(e);
    if (r.whole == digest_state::unknown) r.whole = digest_state::skipped;
}

int contents_match(const file_entry& a, const file_entry& b) {
    const int settled = settled_answer(a, b);
    if (settled >= 0) return settled;
    if (proven_different(a, b)) return 0;
    return compare_path_name_files(*a.dir, a.name, *b.dir, b.name);
}

void clear_content_cache() {
    content_cache& c = cache();
    c.records.clear();
    c.buffer.reset();
    c.buffer_refused = false;
}

}  // namespace vemo
