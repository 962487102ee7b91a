#include "search/tt.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <thread>
#include <vector>

#include "search/settings.h"
#include "search/search.h"
#include "search/thread.h"
#include "util/memory.h"

TranspositionTable::~TranspositionTable() { aligned_large_pages_free(clusters); }

void TranspositionTable::advance_age() {
    searchAge = Search::Limits.infinite ? 8 : uint8_t(searchAge + 8);
}

void TranspositionTable::resize(size_t mbSize) {
    if (!Threads.empty())
        Threads.main()->wait_for_search_finished();

    // A table without clusters has nowhere to put a key: keep the old one.
    if (!mbSize)
        return;

    aligned_large_pages_free(clusters);
    clusterTotal = 0;

    clusters = static_cast<Cluster*>(aligned_large_pages_alloc(mbSize * 1048576));
    if (!clusters) {
        std::cerr << "Failed to allocate " << mbSize << "MB for transposition table." << std::endl;
        std::exit(1);
    }
    clusterTotal = uint64_t(mbSize) * ClustersPerMb;

    clear();
}

void TranspositionTable::clear() {
    // The table is cleared by as many workers as the search has threads.
    size_t n = std::max<size_t>(Search::settings.threads, 1);

    std::vector<std::thread> workers;
    workers.reserve(n);
    for (size_t idx = 0; idx < n; ++idx)
        workers.emplace_back([this, idx, n]() {
            const size_t stride = size_t(double(clusterTotal) / double(n));
            const size_t start = stride * idx;
            const size_t len = idx != n - 1 ? stride : size_t(clusterTotal) - start;
            if (len)
                std::memset(static_cast<void*>(&clusters[start]), 0, len * sizeof(Cluster));
        });

    for (std::thread& th : workers)
        th.join();
}

int TranspositionTable::hashfull() const {
    const uint64_t sampled = std::min<uint64_t>(1000, clusterTotal);
    int cnt = 0;
    for (uint64_t i = 0; i < sampled; ++i)
        for (const TTEntry& e : clusters[i].entry)
            cnt += e.depth8 && (e.ageBound & 0xF8) == searchAge;

    return cnt / 2;
}
