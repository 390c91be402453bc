// Work spread over threads: each worker takes the next index until none is
// left, so slow items (large files, big directories) balance themselves.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vemo {

// Hands out the indices 0 .. count-1, each exactly once, to any thread.
class index_queue {
public:
    explicit index_queue(std::size_t count) : count_(count) {}
    // The next index, or count when all are taken.
    std::size_t take() {
        const std::size_t k = next_.fetch_add(1, std::memory_order_relaxed);
        return k < count_ ? k : count_;
    }
    std::size_t count() const { return count_; }

private:
    std::atomic<std::size_t> next_{0};
    std::size_t count_;
};

// Runs worker(queue) on up to threads threads, the calling thread among
// them, and returns when all have returned; each helper thread calls
// start_helper() first. The first exception a worker throws is thrown
// again here, once every worker has stopped.
template <typename Start, typename Worker>
void run_parallel(std::size_t count, unsigned threads, Start start_helper, Worker worker) {
    index_queue queue(count);
    if (count == 0) return;
    const std::size_t helpers = std::min<std::size_t>(threads, count) - 1;
    if (threads <= 1 || helpers == 0) {
        worker(queue);
        return;
    }
    std::exception_ptr failure;
    std::mutex failure_lock;
    auto guarded = [&](bool helper) {
        try {
            if (helper) start_helper();
            worker(queue);
        } catch (...) {
            std::lock_guard<std::mutex> hold(failure_lock);
            if (!failure) failure = std::current_exception();
            // Leave nothing for the others: the run is ending.
            while (queue.take() < queue.count()) {
            }
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(helpers);
    for (std::size_t t = 0; t < helpers; ++t) {
        try {
            pool.emplace_back(guarded, true);
        } catch (const std::system_error&) {
            break;  // fewer threads, same work
        }
    }
    guarded(false);
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
}

template <typename Worker>
void run_parallel(std::size_t count, unsigned threads, Worker worker) {
    run_parallel(count, threads, [] {}, worker);
}

}  // namespace vemo
