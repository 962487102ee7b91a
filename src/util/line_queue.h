// Lines handed over by other threads, read back as a stream. Where a program
// has no standard input (WebAssembly in a web worker), the messages the page
// posts arrive here and std::cin reads them, so the command loop, and the
// debug log that copies std::cin, work as anywhere else.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <streambuf>
#include <string>

class LineQueue : public std::streambuf {
  public:
    // Adds one line; a line end is added to it. Nothing is added after close().
    void push(const std::string& line);
    // Ends the input: reads see the end once the queued lines are read.
    void close();

  protected:
    // Blocks until a line or the end arrives.
    int_type underflow() override;

  private:
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::string> lines;
    std::string current;  // the line being read, its end included
    bool closed = false;
};
