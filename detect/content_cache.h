// Content matching for the group scan, answered from what is already known
// about each file wherever that gives compare_path_name_files's answer.
// Each file's first block and, when needed, its whole contents are digested
// once; two files are only ever called equal after a byte-by-byte
// comparison of that pair, so the answers and messages are the plain
// comparison's (on files that do not change during the run).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "catalogue/file_list.h"

namespace vemo {

// Files a reader holds open from one round of a comparison to the next;
// the others of a larger class are opened again for each round.
inline constexpr std::size_t SIDE_BY_SIDE = 16;
// A class of files no larger than this each, which together hold no more
// bytes than held_bytes(), is read whole into memory, one file after
// another, and sorted there, however many files it has.
inline constexpr std::int64_t HELD_BYTES = 128 * 1024;

// The sizes the matcher reads files in and holds them up to. Any sizes give
// the same answers and messages; the defaults are the program's, and tests
// set others to hold the matcher to that.
struct matcher_sizes {
    // The first block decides most pairs; only files whose first blocks
    // agree are read to the end.
    std::size_t first_block = 4096;
    // Whole contents are digested through it; no smaller than first_block.
    std::size_t digest_buffer = 65536;
    // The largest block files compared in rounds are read in after their
    // first. No smaller than first_block. Every reader holds a block for
    // each part and one more, most often three: larger blocks raised the
    // peak by a few megabytes and read no faster.
    std::size_t compare_block = 65536;
    // held_bytes() when nonzero, in place of the share size_held_bytes sets.
    std::int64_t held = 0;
    // What a round's blocks may hold at once: a block for each part the
    // files still alike may split into, and one to read into. A block is
    // never smaller than first_block however many files are alike.
    std::size_t round_bytes = 8 * 1024 * 1024;
    // Files held open from round to round.
    std::size_t held_open = SIDE_BY_SIDE;
};
void set_matcher_sizes(const matcher_sizes& chosen);

// What one reader may hold of such a class: HELD_BYTES, or on a large list
// its share of a few bytes for each listed file, so that a bucket of many
// small files is still read once where two reads (a digest, then the
// confirmation) would cost two opens a file.
std::int64_t held_bytes();
// Sets held_bytes() for file_list as it stands and the platform's readers.
void size_held_bytes();

// True when files files of size bytes each are read whole into memory
// rather than side by side.
inline bool held_in_memory(std::size_t files, std::int64_t size) {
    return size <= HELD_BYTES && static_cast<std::int64_t>(files) * size <= held_bytes();
}

// 1 when the files at positions a and b of file_list hold the same bytes,
// 0 otherwise, exactly as compare_path_name_files with their directories
// and names would answer. Records are kept by position: the list must not
// change while they are in use.
int contents_match_at(std::size_t a, std::size_t b);
// The same for two entries of file_list, found by their addresses.
int contents_match(const file_entry& a, const file_entry& b);

// Keeps records, from now until clear_content_cache, for the positions
// given (in any order), the only ones the reads and the scan are to ask
// about: a list of many files, few of them candidates, then costs little
// more than a bit a file. Any other position asked about gets a record of
// its own all the same, and the answers do not change.
void keep_records_for(std::span<const std::uint32_t> positions);

// True when e's first block is all of it: its first-block digest (learnt
// by the scan for a pair no comparison settled) already tells its contents
// apart as a whole-contents digest would.
bool first_block_is_whole(const file_entry& e);

// Sets of positions in file_list, stored one after another.
class position_sets {
public:
    position_sets() = default;
    // The sets whose members end where ends say, one after another.
    position_sets(std::vector<std::uint32_t> members, std::vector<std::uint32_t> ends)
        : members_(std::move(members)), ends_(std::move(ends)) {}
    std::size_t count() const { return ends_.size(); }
    std::size_t members() const { return members_.size(); }
    // Every set's members, one set after another.
    std::span<const std::uint32_t> all_members() const { return members_; }
    std::span<const std::uint32_t> set(std::size_t k) const {
        const std::uint32_t from = k == 0 ? 0 : ends_[k - 1];
        return {members_.data() + from, ends_[k] - from};
    }
    // Room for members in sets, asked for when the sizes are known.
    void reserve(std::size_t members, std::size_t sets) {
        members_.reserve(members);
        ends_.reserve(sets);
    }
    // Gives back the room reserved and not used.
    void shrink_to_fit() {
        members_.shrink_to_fit();
        ends_.shrink_to_fit();
    }
    // Adds members as a set of its own; a set of fewer than two is left out.
    void add(std::span<const std::uint32_t> members) {
        if (members.size() < 2) return;
        members_.insert(members_.end(), members.begin(), members.end());
        ends_.push_back(static_cast<std::uint32_t>(members_.size()));
    }

private:
    std::vector<std::uint32_t> members_;
    std::vector<std::uint32_t> ends_;
};

// Compares, on the worker threads, the members of each class byte by byte
// as the plain comparison does but printing nothing, in rounds over the
// whole class or held in memory, so that each file is read once however
// large its class; contents_match then answers what these settle without
// reading again. A file that would not open is left to the scan. The
// members of a class are listed with one size, as in every bucket.
void confirm_classes(const position_sets& classes);

// The class confirm_classes found the file at pos in, as a key equal for
// two positions exactly when it settled them equal; nullopt when it
// settled nothing for it.
std::optional<std::uint64_t> settled_class(std::size_t pos);

// Forgets every record, the digest buffer and held_bytes()'s size (for
// tests and new runs).
void clear_content_cache();

}  // namespace vemo
