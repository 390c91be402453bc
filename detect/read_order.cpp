/*
 * Copies directory handle, device, inode and position from listed entries into keys, where keys[k]
 * comes from positions[k], so threads fill separate elements without a lock.
 */
#include "detect/read_order.h"

#include "catalogue/file_list.h"
#include "platform/platform.h"

namespace vemo {

read_key read_key_of(std::uint32_t pos) {
    const file_entry& e = file_list[pos];
    return {e.dir->handle, e.device, e.inode, pos};
}

std::vector<read_key> read_keys_of(std::span<const std::uint32_t> positions) {
    std::vector<read_key> keys(positions.size());
    const unsigned threads = positions.size() < PARALLEL_SORT_FROM ? 1 : sys().worker_threads();
    // Slices of the list, few enough that each costs more than taking it.
    constexpr std::size_t SLICE = 4096;
    // The slice count rounds up and the last end is clamped: 5000 positions give 0 to 4095 and
    // 4096 to 4999.
    run_parallel((positions.size() + SLICE - 1) / SLICE, threads, [&](index_queue& queue) {
        for (std::size_t s = queue.take(); s < queue.count(); s = queue.take()) {
            const std::size_t end = std::min(positions.size(), (s + 1) * SLICE);
            for (std::size_t k = s * SLICE; k < end; ++k) keys[k] = read_key_of(positions[k]);
        }
    });
    return keys;
}

}  // namespace vemo
