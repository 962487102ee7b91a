// The page's lines reach the command loop through LineQueue: a reader blocks
// until a line or the end arrives, and reads the lines whole, in order.
#include <gtest/gtest.h>

#include <istream>
#include <string>
#include <thread>
#include <vector>

#include "util/line_queue.h"

TEST(LineQueue, ReaderWaitsForLinesFromAnotherThreadAndSeesTheEnd) {
    LineQueue queue;
    std::istream in(&queue);
    queue.push("uci");
    queue.push("");  // an empty line is a line

    // A reader waiting on an empty queue is woken by the writer's lines.
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        queue.push("position startpos moves e2e4");
        queue.push(std::string(5000, 'x'));  // longer than any buffer a stream keeps
        queue.close();
    });
    std::vector<std::string> got;
    for (std::string line; std::getline(in, line);) got.push_back(line);
    writer.join();

    const std::vector<std::string> want = {"uci", "", "position startpos moves e2e4", std::string(5000, 'x')};
    EXPECT_EQ(got, want);
    EXPECT_TRUE(in.eof());
}

TEST(LineQueue, LinesQueuedBeforeTheEndAreStillRead) {
    LineQueue queue;
    queue.push("go depth 1");
    queue.close();
    queue.push("quit");  // after the end: never read
    std::istream in(&queue);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "go depth 1");
    EXPECT_FALSE(std::getline(in, line));
}
