// What the data tools' forked workers share: a single-threaded engine set up
// for fixed-depth searches, appending records to a common file, and the clock
// of the progress line.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <cstdio>
#include <string>
#include <vector>

#include "eval/nnue/evaluate_nnue.h"
#include "eval/tables.h"
#include "frontend/ucioption.h"
#include "search/search.h"
#include "search/thread.h"
#include "train/record.h"
#include "util/paths.h"

namespace NetTrain {

// This process's engine: one search thread, no contempt and no experience, a
// hash table of hashMb, and the network of evalFile (empty: the classical
// evaluation). False when the network does not load.
inline bool setup_search_engine(char* argv0, int hashMb, const std::string& evalFile) {
    Utility::init(argv0);
    UCI::init(Options);
    init_tables();
    Options["Experience Enabled"] = "false";
    Options["Contempt"] = "0";
    Options["Dynamic Contempt"] = "false";
    Threads.set(1);
    Options["Hash"] = std::to_string(hashMb);
    Search::clear();
    if (evalFile.empty()) {
        Options["Use NNUE"] = "false";
        return true;
    }
    Options["EvalFile"] = evalFile;
    Options["Use NNUE"] = "true";
    return Eval::eval_file_loaded == evalFile;
}

// Writes the records whole; with O_APPEND each write lands at the end of the
// file, even with other workers writing to it. False on a write error.
inline bool append_records(int fd, const std::vector<Record>& records) {
    const char* p = reinterpret_cast<const char*>(records.data());
    size_t left = records.size() * sizeof(Record);
    while (left) {
        ssize_t w = ::write(fd, p, left);
        if (w <= 0) return false;
        p += w, left -= size_t(w);
    }
    return true;
}

inline std::string hms(double seconds) {
    long s = long(seconds);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    return buf;
}

// Forks n worker processes, each exiting with work(i), and supervises them:
// a fork that fails stops the run (stop = 1) with the workers already started;
// on_sigint handles Ctrl-C from then on; report() runs after every `rounds`
// waits of 200 ms and once the last worker is gone. True when every worker
// exited normally with status 0.
template <typename Work, typename Report>
bool run_workers(const char* tool, int n, std::atomic<int>& stop, void (*on_sigint)(int), Work work, int rounds,
                 Report report) {
    std::vector<pid_t> children;
    for (int i = 0; i < n; ++i) {
        pid_t pid = fork();
        if (pid == 0) _exit(work(i));
        if (pid < 0) {
            std::perror((std::string(tool) + ": fork").c_str());
            stop = 1;
            break;
        }
        children.push_back(pid);
    }
    signal(SIGINT, on_sigint);

    bool ok = true;
    for (size_t alive = children.size(); alive;) {
        for (int t = 0; t < rounds && alive; ++t) {
            int status;
            pid_t pid = waitpid(-1, &status, WNOHANG);
            if (pid > 0) {
                --alive;
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ok = false;
            } else
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        report(children.size());
    }
    return ok;
}

}  // namespace NetTrain
