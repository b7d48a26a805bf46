#pragma once
// Runs tasks one after another, in the order they were posted, on the worker
// pool: the tasks of one queue never overlap, and no thread waits while the
// queue is empty.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "runtime.hpp"

namespace ostrel_lib::shell::services {

class SerialQueue : public std::enable_shared_from_this<SerialQueue> {
public:
    // Tasks must not throw.
    void post(std::function<void()> task) {
        std::lock_guard guard(mutex_);
        tasks_.push_back(std::move(task));
        if (draining_) return;
        draining_ = true;
        runtime::spawn([self = shared_from_this()] { self->drain(); });
    }

private:
    void drain() {
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard guard(mutex_);
                if (tasks_.empty()) {
                    draining_ = false;
                    return;
                }
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool draining_ = false;
};

}  // namespace ostrel_lib::shell::services
