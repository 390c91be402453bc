// A step run again and again on a thread of its own until the loop is
// destroyed, as another user of the tree changes it while vemo runs.
#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <utility>

namespace vemo::test {

class busy_loop {
public:
    explicit busy_loop(std::function<void()> step) : step_(std::move(step)) {
        worker_ = std::thread([this] {
            while (!stop_) step_();
        });
    }
    ~busy_loop() {
        stop_ = true;
        worker_.join();
    }
    busy_loop(const busy_loop&) = delete;
    busy_loop& operator=(const busy_loop&) = delete;

private:
    std::function<void()> step_;
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

}  // namespace vemo::test
