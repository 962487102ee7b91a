// A fixed set of worker threads for the trainer's steps: run(f) calls f(t)
// for every t in [0, size()), f(0) on the calling thread, and returns when
// all have returned. A step runs several of these in a row, so the threads
// are started once rather than for each.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace NetTrain {

class Pool {
public:
    explicit Pool(int threads) : size_(threads < 1 ? 1 : threads) {
        for (int t = 1; t < size_; ++t) workers_.emplace_back([this, t] { loop(t); });
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    ~Pool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true, ++generation_;
        }
        wake_.notify_all();
        for (std::thread& w : workers_) w.join();
    }

    int size() const { return size_; }

    template <typename F>
    void run(F&& f) {
        if (size_ == 1) return f(0);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job_ = std::ref(f), pending_ = size_ - 1, ++generation_;
        }
        wake_.notify_all();
        f(0);
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return pending_ == 0; });
    }

private:
    void loop(int t) {
        unsigned seen = 0;
        for (;;) {
            std::function<void(int)> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return generation_ != seen; });
                seen = generation_;
                if (quit_) return;
                job = job_;
            }
            job(t);
            std::lock_guard<std::mutex> lock(mutex_);
            if (--pending_ == 0) done_.notify_one();
        }
    }

    const int size_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::function<void(int)> job_;
    unsigned generation_ = 0;
    int pending_ = 0;
    bool quit_ = false;
};

}  // namespace NetTrain
