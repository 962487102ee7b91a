// The trainer's pass over the king-bucketed network: rows of a sample, the
// forward and backward pass through the squared activation and the output
// bucket, and the quantisation-aware view of the output layer.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "train/kb_model.h"
#include "train/sample.h"

namespace NetTrain {

struct KbArch {
    using Model = Kb::Model;
    using Quant = Kb::QuantNet;
    static constexpr int Width = Kb::HalfDims, Rows = Kb::TrainingRows, BucketRows = Kb::FeatureCount;
    static constexpr const char* Name = Kb::NetworkName;
    static float clip_row(float w) { return Kb::clip_transformer(w); }
    static constexpr bool CanRevive = false;

    // A bucketed row f has the shared factor BucketRows + f % SharedRows.
    static constexpr int SharedRows = Kb::PieceSquares;

    // The active features of a board; returns their number per perspective.
    static int rows(const int board[64], Sample& s) { return s.n = Kb::active_features(board, s.feats); }
    // The same from a record's pieces.
    static void features(const PieceList& p, Sample& s) {
        for (int i = 0; i < p.n; ++i)
            for (int c = 0; c < 2; ++c) s.feats[c][i] = Kb::feature_index(c, p.ksq[c], p.pc[i], p.sq[i]);
        s.n = p.n;
    }

    // Gradients of everything but the transformer rows, in the model's order after ftW.
    struct Grad {
        std::vector<float> ftB, outW, outB;
        Grad() : ftB(Width), outW(size_t(Kb::OutputBuckets) * 2 * Width), outB(Kb::OutputBuckets) {}
        std::array<std::vector<float>*, 3> parameters() { return {&ftB, &outW, &outB}; }
    };

    // The output layer as a pass sees it: the model's own, or rounded to the
    // engine's integer steps, with the activations rounded as the engine's.
    struct View {
        const float *outW, *outB;
        bool quantised;
    };
    static View view_of(const Model& m) { return {m.outW.data(), m.outB.data(), false}; }
    struct QuantisedView {
        std::vector<float> outW, outB;
        View refresh(const Model& m) {
            auto q = [](const std::vector<float>& from, std::vector<float>& to, float step) {
                to.resize(from.size());
                for (size_t i = 0; i < from.size(); ++i) to[i] = std::round(from[i] * step) / step;
            };
            q(m.outW, outW, 64), q(m.outB, outB, 127 * 64);
            return {outW.data(), outB.data(), true};
        }
    };

    // Forward pass, and with g set the backward pass: adds the dense
    // gradients and writes both accumulators' gradients to dAcc (indexed by
    // perspective). Returns |p - t|^power.
    static float forward_backward(const FeatureRows& ft, const View& m, const Sample& s, float scale, float power,
                                  Grad* g, float* dAcc) {
        alignas(64) float acc[2][Width];
        for (int p = 0; p < 2; ++p) sum_rows<Width>(acc[p], ft.bias, ft.table, s.feats[p], s.n);
        const int bucket = Kb::output_bucket(s.n);
        const float* w = m.outW + size_t(bucket) * 2 * Width;
        const int side[2] = {s.stm, 1 - s.stm};  // the side to move's half first
        alignas(64) float x[2][Width];
        float y = m.outB[bucket];
        for (int h = 0; h < 2; ++h) {
            const float* a = acc[side[h]];
            const float* wh = w + h * Width;
            float* xh = x[h];
            float sum = 0;
            if (m.quantised)
                for (int k = 0; k < Width; ++k) {
                    const float c = std::round(clamp01(a[k]) * 127) / 127;
                    xh[k] = c * c, sum += wh[k] * xh[k];
                }
            else
                for (int k = 0; k < Width; ++k) {
                    const float c = clamp01(a[k]);
                    xh[k] = c * c, sum += wh[k] * xh[k];
                }
            y += sum;
        }

        const float p = sigmoid((y * 508.0f + float(Tempo)) / scale);
        const float diff = p - s.target, miss = std::fabs(diff);
        const float loss = power == 2.0f ? diff * diff : std::pow(miss, power);
        if (!g) return loss;

        const float dLoss = power == 2.0f ? 2 * diff : power * std::pow(miss, power - 1) * (diff < 0 ? -1.0f : 1.0f);
        const float dy = dLoss * p * (1 - p) * 508.0f / scale;
        g->outB[size_t(bucket)] += dy;
        float* gw = &g->outW[size_t(bucket) * 2 * Width];
        float* gb = g->ftB.data();
        for (int h = 0; h < 2; ++h) {
            const float* a = acc[side[h]];
            const float* wh = w + h * Width;
            const float* xh = x[h];
            float* gwh = gw + h * Width;
            float* d = dAcc + side[h] * Width;
            for (int k = 0; k < Width; ++k) {
                gwh[k] += dy * xh[k];
                d[k] = a[k] > 0 && a[k] < 1 ? dy * wh[k] * 2 * a[k] : 0.0f;
                gb[k] += d[k];
            }
        }
        return loss;
    }
};

}  // namespace NetTrain
