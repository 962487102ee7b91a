// What the data tools' forked workers share: a single-threaded engine set up
// for fixed-depth searches, appending records to a common file, and the clock
// of the progress line.
#pragma once

#include <unistd.h>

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

}  // namespace NetTrain
