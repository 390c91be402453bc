// An index on what can be known cheaply, so that a group scan visits only
// the entries that can match its head, in list order, instead of the whole
// rest of the list. The scan's answers and messages stay those of the full
// scan: every entry skipped is one the duplicate tests would reject
// silently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vemo {

inline constexpr std::size_t NO_CANDIDATE = static_cast<std::size_t>(-1);

// Builds the index for file_list as it stands and the cheap criteria
// chosen; nothing is read.
void index_candidates();
// With contents among the criteria, reads the files of every group of
// cheap candidates (digests and side-by-side comparisons, each file once)
// and narrows the index to classes of equal contents; nothing otherwise.
void read_candidates();
// Releases the index.
void forget_candidates();

// The entries after head that can match it, in list order.
class candidate_walk {
public:
    explicit candidate_walk(std::size_t head);
    // The next candidate, or NO_CANDIDATE when there is none.
    std::size_t next();

private:
    bool whole_bucket_;     // every cheap candidate, not just the head's class
    std::size_t in_class_;  // next entry of the head's class
    std::size_t unsure_;    // next entry whose contents could not be digested
};

}  // namespace vemo
