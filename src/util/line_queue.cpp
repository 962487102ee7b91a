/*
 * Passes whole lines from the threads that push them to the one reading the stream, which sleeps
 * while the queue is empty.
 */
#include "util/line_queue.h"

#include "util/host.h"

#if defined(VOREL_ONE_THREAD)
#include <emscripten.h>
#endif

void LineQueue::push(const std::string& line) {
    {
        std::lock_guard<std::mutex> lk(mutex);
        if (closed) return;
        lines.push_back(line + '\n');
    }
    arrived.notify_one();
}

void LineQueue::close() {
    {
        std::lock_guard<std::mutex> lk(mutex);
        closed = true;
    }
    arrived.notify_all();
}

LineQueue::int_type LineQueue::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    std::unique_lock<std::mutex> lk(mutex);
#if defined(VOREL_ONE_THREAD)
    // The lines arrive from the event loop, which runs while this sleeps.
    while (lines.empty() && !closed) emscripten_sleep(5);
#else
    arrived.wait(lk, [&] { return !lines.empty() || closed; });
#endif
    // Tested after the wait, so lines queued before close() are still delivered.
    if (lines.empty()) return traits_type::eof();
    current = std::move(lines.front());
    lines.pop_front();
    // The stream reads straight from current, which must stay unchanged until the next underflow.
    setg(&current[0], &current[0], &current[0] + current.size());
    return traits_type::to_int_type(current[0]);
}
