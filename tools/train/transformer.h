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
// every touched row are sorted by position (a counting sort over contiguous
// blocks of the batch, each block counted and placed on its own), so a row's
// gradient is summed in the same order whatever the threads, and no two
// threads write the same row.
#pragma once

#include <algorithm>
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

    // For batches of up to maxBatch positions, sorted in the given number of blocks.
    SparseTransformer(const typename Arch::Model& m, size_t maxBatch, int blocks)
        : blocks_(size_t(std::max(blocks, 1))), m_(m.ftW.size()), v_(m.ftW.size()), counts_(blocks_ * BucketRows),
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
        sort(samples, B, pool);
        const Update u{&m, lr, kingLr, c1, c2};
        sum_rows_of(B, dAcc, &u, pool);
        sum_shared(&u, pool);
    }

    // The mean gradients of the batch, without a step: gradient(row) is null
    // for a row the batch does not touch.
    void gradients(const Sample* samples, size_t B, const float* dAcc, Pool& pool) {
        sort(samples, B, pool);
        sum_rows_of(B, dAcc, nullptr, pool);
        sum_shared(nullptr, pool);
    }

    const float* gradient(int row) const {
        if (row < BucketRows) return slot_[size_t(row)] < 0 ? nullptr : &rowGrad_[size_t(slot_[size_t(row)]) * W];
        const int v = row - BucketRows;
        return sharedTouchedMark_[size_t(v)] ? &sharedGrad_[size_t(v) * W] : nullptr;
    }
    const std::vector<float>& table() const { return table_; }

private:
    struct Update {
        typename Arch::Model* m;
        float lr, kingLr, c1, c2;
    };

    // The batch's occurrences of every row, in order of position.
    void sort(const Sample* samples, size_t B, Pool& pool) {
        for (int f : touched_) slot_[size_t(f)] = -1;
        for (int v : sharedTouched_) sharedTouchedMark_[size_t(v)] = 0;
        const size_t T = blocks_;
        auto share = [&](size_t t) { return B * t / T; };
        pool.run(T, [&](size_t t) {
            int* count = &counts_[t * BucketRows];
            std::fill(count, count + BucketRows, 0);
            for (size_t i = share(t); i < share(t + 1); ++i)
                for (int p = 0; p < 2; ++p)
                    for (int k = 0; k < samples[i].n; ++k) ++count[samples[i].feats[p][k]];
        });
        // Where each block's occurrences of each row go: counts_ becomes the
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
        pool.run(T, [&](size_t t) {
            int* place = &counts_[t * BucketRows];
            for (size_t i = share(t); i < share(t + 1); ++i)
                for (int p = 0; p < 2; ++p)
                    for (int k = 0; k < samples[i].n; ++k)
                        occurrences_[size_t(place[samples[i].feats[p][k]]++)] = int(i * 2 + size_t(p));
        });
    }

    // Each touched bucketed row's gradient, and with u its step.
    void sum_rows_of(size_t B, const float* dAcc, const Update* u, Pool& pool) {
        const float inv = 1.0f / float(B);
        pool.run((touched_.size() + 15) / 16, [&](size_t block) {
            for (size_t r = block * 16; r < std::min(block * 16 + 16, touched_.size()); ++r) {
                float* g = &rowGrad_[r * W];
                sum_rows<W>(g, nullptr, dAcc, &occurrences_[size_t(rowBegin_[r])], rowBegin_[r + 1] - rowBegin_[r]);
                for (int k = 0; k < W; ++k) g[k] *= inv;
                // King-specific rows see a fraction of the data the shared factors see.
                if (u) update(*u->m, touched_[r], g, u->lr * u->kingLr, u->c1, u->c2);
            }
        });
    }

    // Each touched shared factor's gradient from its rows', and with u its
    // step, after which its combined rows are made again.
    void sum_shared(const Update* u, Pool& pool) {
        pool.run((sharedTouched_.size() + 7) / 8, [&](size_t block) {
            int slots[Buckets];
            for (size_t r = block * 8; r < std::min(block * 8 + 8, sharedTouched_.size()); ++r) {
                const int v = sharedTouched_[r];
                int n = 0;
                for (int b = 0; b < Buckets; ++b) {
                    const int s = slot_[size_t(b * SharedRows + v)];
                    if (s >= 0) slots[n++] = s;
                }
                float* g = &sharedGrad_[size_t(v) * W];
                sum_rows<W>(g, nullptr, rowGrad_.data(), slots, n);
                if (!u) continue;
                typename Arch::Model& m = *u->m;
                update(m, BucketRows + v, g, u->lr, u->c1, u->c2);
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

    void update(typename Arch::Model& m, int row, const float* g, float lr, float c1, float c2) {
        const size_t base = size_t(row) * W;
        float* w = &m.ftW[base];
        adam_step(w, &m_[base], &v_[base], g, W, lr, c1, c2);
        for (int k = 0; k < W; ++k) w[k] = Arch::clip_row(w[k]);
    }

    size_t blocks_;
    std::vector<float> table_, m_, v_;
    std::vector<int> counts_, slot_;
    std::vector<char> sharedTouchedMark_;
    std::vector<int> touched_, rowBegin_, sharedTouched_, occurrences_;
    std::vector<float> rowGrad_, sharedGrad_;
};

}  // namespace NetTrain
