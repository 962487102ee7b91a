#include "search/tt.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <thread>
#include <vector>

#include "search/settings.h"
#include "search/search.h"
#include "util/memory.h"
#include "util/sync_out.h"

TranspositionTable::~TranspositionTable() { aligned_large_pages_free(clusters); }

void TranspositionTable::advance_age(bool infinite) {
    searchAge = infinite ? 8 : uint8_t(searchAge + 8);
}

void TranspositionTable::resize(size_t mbSize) {
    // A table without clusters has nowhere to put a key: keep the old one.
    if (!mbSize)
        return;

    // The new table is sought beside the old one first, then in its place.
    // When neither works the old size (or the largest that fits) is kept, so
    // that a value the machine cannot hold never ends the engine.
    const size_t oldMb = size_t(clusterTotal / ClustersPerMb);
    auto allocate = [](size_t mb) { return static_cast<Cluster*>(aligned_large_pages_alloc(mb * 1048576)); };
    Cluster* fresh = allocate(mbSize);
    if (!fresh && clusters) {
        aligned_large_pages_free(clusters);
        clusters = nullptr;
        clusterTotal = 0;
        fresh = allocate(mbSize);
    }
    size_t got = mbSize;
    if (!fresh)
        for (got = oldMb && oldMb < mbSize ? oldMb : mbSize / 2; got && !(fresh = allocate(got)); got /= 2) {
        }
    if (!fresh) {
        std::cerr << "Failed to allocate " << mbSize << "MB for transposition table." << std::endl;
        std::exit(1);
    }
    if (got != mbSize)
        sync_cout << "info string Failed to allocate " << mbSize << "MB for transposition table, using " << got
                  << "MB" << sync_endl;

    aligned_large_pages_free(clusters);
    clusters = fresh;
    clusterTotal = uint64_t(got) * ClustersPerMb;

    clear();
}

void TranspositionTable::clear() {
    // The table is cleared by as many workers as the search has threads.
    size_t n = std::max<size_t>(Search::settings.threads, 1);

    auto part = [this, n](size_t idx) {
        const size_t stride = size_t(double(clusterTotal) / double(n));
        const size_t start = stride * idx;
        const size_t len = idx != n - 1 ? stride : size_t(clusterTotal) - start;
        if (len)
            std::memset(static_cast<void*>(&clusters[start]), 0, len * sizeof(Cluster));
    };
    // The calling thread clears alone when the search has one thread (the
    // only way where WebAssembly has no threads).
    if (n == 1) {
        part(0);
        return;
    }
    std::vector<std::thread> workers;
    workers.reserve(n);
    for (size_t idx = 0; idx < n; ++idx)
        workers.emplace_back(part, idx);

    for (std::thread& th : workers)
        th.join();
}

int TranspositionTable::hashfull() const {
    const uint64_t sampled = std::min<uint64_t>(1000, clusterTotal);
    int cnt = 0;
    // A probe stamps the current age even on an empty entry, hence the depth test as well.
    for (uint64_t i = 0; i < sampled; ++i)
        for (const TTEntry& e : clusters[i].entry)
            cnt += e.depth8 && (e.ageBound & 0xF8) == searchAge;

    // Two entries per cluster: 500 counted among 2000 give 250 per mille.
    return cnt / 2;
}
