// The transformer's rows in training. A feature's accumulator input is its
// own row (of a king square or bucket) plus the shared factor of its piece
// and square; the passes read one combined row per feature from a table kept
// up to date here, so a position's accumulator costs one row per piece. The
// gradient of a row is the sum of the accumulator gradients of the positions
// that have it; a shared factor's is the sum of its rows' gradients.
//
// A batch touches a few of the rows. Only those are updated (Adam, moments of
// untouched rows left as they are, bias correction by the global step), then
// clipped, and only their combined rows are made again. The occurrences of
// every touched row are sorted by position (a counting sort, each thread
// counting and placing a contiguous share of the batch), so a row's gradient
// is summed in the same order whatever the number of threads, and no two
// threads write the same row.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "train/pool.h"
#include "train/sample.h"

namespace NetTrain {

// One Adam step over n parameters with gradient g; c1 and c2 are the bias
// corrections of the step.
inline void adam_step(float* __restrict w, float* __restrict m, float* __restrict v, const float* __restrict g,
                      size_t n, float lr, float c1, float c2) {
    const float b1 = 0.9f, b2 = 0.999f, eps = 1e-8f;
    for (size_t i = 0; i < n; ++i) {
        const float gi = g[i];
        m[i] = b1 * m[i] + (1 - b1) * gi;
        v[i] = b2 * v[i] + (1 - b2) * gi * gi;
        w[i] -= lr * (m[i] / c1) / (std::sqrt(v[i] / c2) + eps);
    }
}

// table = every bucketed row of m plus its shared factor.
template <typename Arch>
void combine_rows(const typename Arch::Model& m, std::vector<float>& table) {
    constexpr int W = Arch::Width;
    table.resize(size_t(Arch::BucketRows) * W);
    for (int f = 0; f < Arch::BucketRows; ++f) {
        const float* row = &m.ftW[size_t(f) * W];
        const float* shared = &m.ftW[size_t(Arch::BucketRows + f % Arch::SharedRows) * W];
        float* out = &table[size_t(f) * W];
        for (int k = 0; k < W; ++k) out[k] = row[k] + shared[k];
    }
}

template <typename Arch>
class SparseTransformer {
public:
    static constexpr int W = Arch::Width, BucketRows = Arch::BucketRows, SharedRows = Arch::SharedRows,
                         Buckets = BucketRows / SharedRows;
    static_assert(Buckets * SharedRows == BucketRows && Arch::Rows == BucketRows + SharedRows,
                  "each shared factor has one row in every bucket");

    // For batches of up to maxBatch positions; threads as the pool's.
    SparseTransformer(const typename Arch::Model& m, size_t maxBatch, int threads)
        : threads_(size_t(threads)), m_(m.ftW.size()), v_(m.ftW.size()), counts_(threads_ * BucketRows),
          slot_(BucketRows, -1), sharedTouchedMark_(SharedRows, 0),
          occurrences_(maxBatch * 2 * MaxActive),
          rowGrad_(std::min(size_t(BucketRows), maxBatch * 2 * MaxActive) * W), sharedGrad_(size_t(SharedRows) * W) {
        combine_rows<Arch>(m, table_);
    }

    // The combined rows, for the passes.
    FeatureRows rows(const typename Arch::Model& m) const { return {table_.data(), m.ftB.data()}; }

    // The mean gradient of the batch's B samples (dAcc: their accumulators'
    // gradients, sample * 2 + perspective) on every row they touch, then one
    // Adam step of those rows at lr (kingLr * lr for the bucketed rows), each
    // weight clipped with Arch::clip_row.
    void step(typename Arch::Model& m, const Sample* samples, size_t B, const float* dAcc, float lr, float kingLr,
              float c1, float c2, Pool& pool) {
        gradients(samples, B, dAcc, pool);
        std::atomic<size_t> next{0};
        pool.run([&](int) {
            for (size_t first; (first = next.fetch_add(16)) < touched_.size();)
                for (size_t r = first; r < std::min(first + 16, touched_.size()); ++r)
                    update(m, touched_[r], &rowGrad_[r * W], lr * kingLr, c1, c2);
        });
        // The shared factors after their rows: each makes its combined rows again.
        next = 0;
        pool.run([&](int) {
            for (size_t first; (first = next.fetch_add(8)) < sharedTouched_.size();)
                for (size_t r = first; r < std::min(first + 8, sharedTouched_.size()); ++r) {
                    const int v = sharedTouched_[r];
                    update(m, BucketRows + v, &sharedGrad_[size_t(v) * W], lr, c1, c2);
                    const float* shared = &m.ftW[size_t(BucketRows + v) * W];
                    for (int b = 0; b < Buckets; ++b) {
                        const size_t f = size_t(b * SharedRows + v);
                        const float* row = &m.ftW[f * W];
                        float* out = &table_[f * W];
                        for (int k = 0; k < W; ++k) out[k] = row[k] + shared[k];
                    }
                }
        });
    }

    // The mean gradients of the batch, without a step: gradient(row) is null
    // for a row the batch does not touch.
    void gradients(const Sample* samples, size_t B, const float* dAcc, Pool& pool) {
        for (int f : touched_) slot_[size_t(f)] = -1;
        for (int v : sharedTouched_) sharedTouchedMark_[size_t(v)] = 0;
        const size_t T = std::min(threads_, size_t(pool.size()));
        auto share = [&](size_t t) { return B * t / T; };
        pool.run([&](int ti) {
            const size_t t = size_t(ti);
            if (t >= T) return;
            int* count = &counts_[t * BucketRows];
            std::fill(count, count + BucketRows, 0);
            for (size_t i = share(t); i < share(t + 1); ++i)
                for (int p = 0; p < 2; ++p)
                    for (int k = 0; k < samples[i].n; ++k) ++count[samples[i].feats[p][k]];
        });
        // Where each thread's occurrences of each row go: counts_ becomes the
        // first free place.
        touched_.clear(), rowBegin_.clear(), sharedTouched_.clear();
        int total = 0;
        for (int f = 0; f < BucketRows; ++f) {
            const int start = total;
            for (size_t t = 0; t < T; ++t) {
                int& c = counts_[t * BucketRows + size_t(f)];
                const int n = c;
                c = total, total += n;
            }
            if (total == start) continue;
            slot_[size_t(f)] = int(touched_.size());
            touched_.push_back(f), rowBegin_.push_back(start);
            sharedTouchedMark_[size_t(f % SharedRows)] = 1;
        }
        rowBegin_.push_back(total);
        for (int v = 0; v < SharedRows; ++v)
            if (sharedTouchedMark_[size_t(v)]) sharedTouched_.push_back(v);
        pool.run([&](int ti) {
            const size_t t = size_t(ti);
            if (t >= T) return;
            int* place = &counts_[t * BucketRows];
            for (size_t i = share(t); i < share(t + 1); ++i)
                for (int p = 0; p < 2; ++p)
                    for (int k = 0; k < samples[i].n; ++k)
                        occurrences_[size_t(place[samples[i].feats[p][k]]++)] = int(i * 2 + size_t(p));
        });

        const float inv = 1.0f / float(B);
        std::atomic<size_t> next{0};
        pool.run([&](int) {
            for (size_t first; (first = next.fetch_add(16)) < touched_.size();)
                for (size_t r = first; r < std::min(first + 16, touched_.size()); ++r) {
                    float* g = &rowGrad_[r * W];
                    sum_rows<W>(g, nullptr, dAcc, &occurrences_[size_t(rowBegin_[r])], rowBegin_[r + 1] - rowBegin_[r]);
                    for (int k = 0; k < W; ++k) g[k] *= inv;
                }
        });
        next = 0;
        pool.run([&](int) {
            int slots[Buckets];
            for (size_t first; (first = next.fetch_add(8)) < sharedTouched_.size();)
                for (size_t r = first; r < std::min(first + 8, sharedTouched_.size()); ++r) {
                    const int v = sharedTouched_[r];
                    int n = 0;
                    for (int b = 0; b < Buckets; ++b) {
                        const int s = slot_[size_t(b * SharedRows + v)];
                        if (s >= 0) slots[n++] = s;
                    }
                    sum_rows<W>(&sharedGrad_[size_t(v) * W], nullptr, rowGrad_.data(), slots, n);
                }
        });
    }

    const float* gradient(int row) const {
        if (row < BucketRows) return slot_[size_t(row)] < 0 ? nullptr : &rowGrad_[size_t(slot_[size_t(row)]) * W];
        const int v = row - BucketRows;
        return sharedTouchedMark_[size_t(v)] ? &sharedGrad_[size_t(v) * W] : nullptr;
    }
    const std::vector<float>& table() const { return table_; }

private:
    void update(typename Arch::Model& m, int row, const float* g, float lr, float c1, float c2) {
        const size_t base = size_t(row) * W;
        float* w = &m.ftW[base];
        adam_step(w, &m_[base], &v_[base], g, W, lr, c1, c2);
        for (int k = 0; k < W; ++k) w[k] = Arch::clip_row(w[k]);
    }

    size_t threads_;
    std::vector<float> table_, m_, v_;
    std::vector<int> counts_, slot_;
    std::vector<char> sharedTouchedMark_;
    std::vector<int> touched_, rowBegin_, sharedTouched_, occurrences_;
    std::vector<float> rowGrad_, sharedGrad_;
};

}  // namespace NetTrain
