// A fixed set of worker threads for the trainer's steps. run(n, f) calls
// f(i) for every block i in [0, n), each block on whichever thread takes it
// first, the calling thread among them, and returns when all are done.
//
// The work is split in blocks rather than by thread, and a thread that comes
// late finds the blocks taken and does nothing: on a busy machine one of the
// threads is often waiting for a core, and a step that waited for every
// thread would take as long as that thread's wait. Whatever a block adds up
// is kept per block, so the results do not depend on which thread ran it.
// Between steps the threads spin for a while before they sleep.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace NetTrain {

class Pool {
public:
    explicit Pool(int threads) : size_(threads < 1 ? 1 : threads) {
        for (int t = 1; t < size_; ++t) workers_.emplace_back([this] { loop(); });
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    ~Pool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
            generation_.fetch_add(2);
        }
        wake_.notify_all();
        for (std::thread& w : workers_) w.join();
    }

    int size() const { return size_; }

    template <typename F>
    void run(size_t n, F&& f) {
        if (size_ == 1 || n <= 1) {
            for (size_t i = 0; i < n; ++i) f(i);
            return;
        }
        call_ = [](void* job, size_t i) { (*static_cast<std::remove_reference_t<F>*>(job))(i); };
        job_ = &f, count_ = n;
        next_.store(0), done_.store(0);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            generation_.fetch_add(1);  // odd: open
        }
        wake_.notify_all();
        work();
        for (int spin = 0; done_.load() != n && spin < SpinLimit; ++spin) relax();
        if (done_.load() != n) {
            std::unique_lock<std::mutex> lock(mutex_);
            finished_.wait(lock, [&] { return done_.load() == n; });
        }
        generation_.fetch_add(1);  // even: closed; a thread that got in before leaves first
        while (active_.load() != 0) relax();
    }

private:
    static constexpr int SpinLimit = 1 << 14;

    static void relax() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#else
        std::this_thread::yield();
#endif
    }

    void work() {
        for (size_t i; (i = next_.fetch_add(1)) < count_;) {
            call_(job_, i);
            if (done_.fetch_add(1) + 1 == count_) {
                std::lock_guard<std::mutex> lock(mutex_);
                finished_.notify_one();
            }
        }
    }

    void loop() {
        unsigned seen = 0;  // as at construction: the thread may start after the first run, or the last
        for (;;) {
            for (int spin = 0; generation_.load() == seen && spin < SpinLimit; ++spin) relax();
            if (generation_.load() == seen) {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return generation_.load() != seen; });
            }
            // The generation before quit_: the destructor sets quit_ before it
            // moves the generation on, so a thread that sees the last one quits.
            seen = generation_.load();
            if (quit_) return;
            if (!(seen & 1)) continue;
            // In only while the step is still open: run() waits for the
            // threads that are in before it returns.
            active_.fetch_add(1);
            if (generation_.load() == seen) work();
            active_.fetch_sub(1);
        }
    }

    const int size_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    void (*call_)(void*, size_t) = nullptr;
    void* job_ = nullptr;
    size_t count_ = 0;
    std::atomic<size_t> next_{0}, done_{0};
    std::atomic<unsigned> generation_{0};
    std::atomic<int> active_{0};
    std::atomic<bool> quit_{false};
};

}  // namespace NetTrain
