#include "detect/content_cache.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_map>

#include "detect/compare.h"

namespace vemo {

namespace {

// The first block decides most pairs; only files whose first blocks agree
// are read to the end.
constexpr std::size_t PREFIX_BYTES = 4096;
// A multiple of 8, so whole-file digests only meet a partial word at the end.
constexpr std::size_t DIGEST_BUF = 65536;

constexpr std::uint64_t MUL1 = 0x9E3779B97F4A7C15ULL;
constexpr std::uint64_t MUL2 = 0xC2B2AE3D27D4EB4FULL;

// A 64-bit hash over 8-byte words, fed in pieces whose lengths are
// multiples of 8 except the last. Collisions only cost a confirmation.
class digest64 {
public:
    void add(const std::byte* data, std::size_t n) {
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) mix(load_word(data + i, 8));
        if (i < n) mix(load_word(data + i, n - i));
        length_ += n;
    }
    std::uint64_t finish() const {
        std::uint64_t h = state_ ^ length_;
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDULL;
        h ^= h >> 33;
        h *= 0xC4CEB9FE1A85EC53ULL;
        return h ^ (h >> 33);
    }

private:
    static std::uint64_t load_word(const std::byte* p, std::size_t n) {
        std::uint64_t w = 0;
        std::memcpy(&w, p, n);
        return w;
    }
    void mix(std::uint64_t word) { state_ = std::rotl(state_ ^ (word * MUL2), 31) * MUL1; }

    std::uint64_t state_ = MUL2;
    std::uint64_t length_ = 0;
};

enum class digest_state : std::uint8_t { unknown, known, unreadable };

// What is known about one listed file's contents.
struct file_record {
    // The entry the record was made for, should an address be reused.
    const listed_dir* dir = nullptr;
    std::string name;
    std::int64_t listed_size = 0;

    std::int64_t size = 0;  // from the open file's status
    digest_state prefix = digest_state::unknown;
    digest_state whole = digest_state::unknown;
    std::uint64_t prefix_digest = 0;
    std::uint64_t whole_digest = 0;

    bool describes(const file_entry& e) const {
        return dir == e.dir && listed_size == e.find.size && name == e.find.name;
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
    if (!r.describes(e)) r = file_record{e.dir, e.find.name, e.find.size};
    return r;
}

std::unique_ptr<open_file> open_recorded(const file_record& r) {
    return sys().open_read(r.dir->handle, r.name);
}

void digest_prefix(file_record& r) {
    r.prefix = digest_state::unreadable;
    std::unique_ptr<open_file> file = open_recorded(r);
    if (!file) return;
    r.size = file->size();
    if (r.size < 0) return;
    std::byte* buffer = r.size > 0 ? digest_buffer() : nullptr;
    if (r.size > 0 && buffer == nullptr) return;
    auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(r.size, static_cast<std::int64_t>(PREFIX_BYTES)));
    std::int64_t n = fill_block(*file, buffer, PREFIX_BYTES, want);
    if (n != static_cast<std::int64_t>(want)) return;
    digest64 d;
    d.add(buffer, want);
    r.prefix_digest = d.finish();
    r.prefix = digest_state::known;
    // A file no longer than the first block is already digested whole.
    if (r.size <= static_cast<std::int64_t>(PREFIX_BYTES)) {
        r.whole_digest = r.prefix_digest;
        r.whole = digest_state::known;
    }
}

void digest_whole(file_record& r) {
    r.whole = digest_state::unreadable;
    std::byte* buffer = digest_buffer();
    if (buffer == nullptr) return;
    std::unique_ptr<open_file> file = open_recorded(r);
    if (!file || file->size() != r.size) return;
    digest64 d;
    std::int64_t total = 0;
    while (total < r.size) {
        auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(DIGEST_BUF), r.size - total));
        std::int64_t n = fill_block(*file, buffer, DIGEST_BUF, want);
        if (n != static_cast<std::int64_t>(want)) return;
        d.add(buffer, want);
        total += n;
    }
    r.whole_digest = d.finish();
    r.whole = digest_state::known;
}

bool prefix_known(file_record& r) {
    if (r.prefix == digest_state::unknown) digest_prefix(r);
    return r.prefix == digest_state::known;
}

bool whole_known(file_record& r) {
    if (r.whole == digest_state::unknown) digest_whole(r);
    return r.whole == digest_state::known;
}

// True when the digests prove the files differ. Both files then open and
// read in full, so the plain comparison would print nothing and answer 0.
bool proven_different(const file_entry& a, const file_entry& b) {
    if (a.find.size != 0 && digest_buffer() == nullptr) return false;
    file_record& ra = record_for(a);
    file_record& rb = record_for(b);
    if (!prefix_known(ra) || !prefix_known(rb)) return false;
    if (ra.size != rb.size || ra.prefix_digest != rb.prefix_digest) return true;
    if (!whole_known(ra) || !whole_known(rb)) return false;
    return ra.whole_digest != rb.whole_digest;
}

}  // namespace

std::optional<std::uint64_t> first_block_digest(const file_entry& e) {
    if (e.find.size != 0 && digest_buffer() == nullptr) return std::nullopt;
    file_record& r = record_for(e);
    if (!prefix_known(r)) return std::nullopt;
    return std::rotl(static_cast<std::uint64_t>(r.size) * MUL1, 17) ^ r.prefix_digest;
}

std::optional<std::uint64_t> whole_contents_digest(const file_entry& e) {
    std::optional<std::uint64_t> first = first_block_digest(e);
    if (!first) return std::nullopt;
    file_record& r = record_for(e);
    if (!whole_known(r)) return std::nullopt;
    return std::rotl(*first * MUL2, 29) ^ r.whole_digest;
}

int contents_match(const file_entry& a, const file_entry& b) {
    if (proven_different(a, b)) return 0;
    return compare_path_name_files(*a.dir, a.find.name, *b.dir, b.find.name);
}

void clear_content_cache() {
    content_cache& c = cache();
    c.records.clear();
    c.buffer.reset();
    c.buffer_refused = false;
}

}  // namespace vemo
