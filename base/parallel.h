// Work spread over threads: each worker takes the next index until none is
// left, so slow items (large files, big directories) balance themselves.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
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

// Helper threads kept for many short jobs: run() is run_parallel without
// starting a thread a job, which would cost more than a short job does;
// start() hands a job to the helpers alone, for the caller to go on with
// other work until wait().
class thread_team {
public:
    // Up to threads - 1 helpers; fewer when the system gives fewer.
    explicit thread_team(unsigned threads);
    ~thread_team();
    thread_team(const thread_team&) = delete;
    thread_team& operator=(const thread_team&) = delete;

    // Runs worker(queue) on every helper and the calling thread, and
    // returns when all have returned; the first exception a worker throws
    // is thrown again here.
    void run(std::size_t count, const std::function<void(index_queue&)>& worker);
    // Runs worker(queue) on the helpers, or at once on the calling thread
    // when there are none; worker must outlive the job. One job at a time.
    void start(std::size_t count, const std::function<void(index_queue&)>& worker);
    // Returns when the job started is done, throwing again the first
    // exception a worker threw; at once when none is running.
    void wait();

private:
    void serve();
    void work_guarded();

    std::mutex lock_;
    std::condition_variable start_;
    std::condition_variable done_;
    const std::function<void(index_queue&)>* job_ = nullptr;
    std::unique_ptr<index_queue> queue_;
    std::exception_ptr failure_;
    unsigned generation_ = 0;  // counts the jobs begun
    unsigned busy_ = 0;        // helpers still on the current job
    bool stopping_ = false;
    std::vector<std::thread> helpers_;
};

inline thread_team::thread_team(unsigned threads) {
    for (unsigned t = 1; t < threads; ++t) {
        try {
            helpers_.emplace_back([this] { serve(); });
        } catch (const std::system_error&) {
            break;  // fewer threads, same work
        }
    }
}

inline thread_team::~thread_team() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    start_.notify_all();
    for (std::thread& t : helpers_) t.join();
}

inline void thread_team::work_guarded() {
    try {
        (*job_)(*queue_);
    } catch (...) {
        std::lock_guard<std::mutex> hold(lock_);
        if (!failure_) failure_ = std::current_exception();
        while (queue_->take() < queue_->count()) {
        }
    }
}

inline void thread_team::serve() {
    unsigned seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(lock_);
            start_.wait(hold, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
        }
        work_guarded();
        std::lock_guard<std::mutex> hold(lock_);
        if (--busy_ == 0) done_.notify_one();
    }
}

inline void thread_team::start(std::size_t count, const std::function<void(index_queue&)>& worker) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        job_ = &worker;
        queue_ = std::make_unique<index_queue>(count);
        failure_ = nullptr;
        busy_ = static_cast<unsigned>(helpers_.size());
        ++generation_;
    }
    if (helpers_.empty()) {
        work_guarded();
        return;
    }
    start_.notify_all();
}

inline void thread_team::wait() {
    std::unique_lock<std::mutex> hold(lock_);
    done_.wait(hold, [&] { return busy_ == 0; });
    job_ = nullptr;
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

inline void thread_team::run(std::size_t count, const std::function<void(index_queue&)>& worker) {
    if (count == 0) return;
    start(count, worker);
    if (!helpers_.empty()) work_guarded();
    wait();
}

}  // namespace vemo
