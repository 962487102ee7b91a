// The trainer's pass over the HalfKP network: rows of a sample, the forward
// and backward pass through the two hidden layers, and the quantisation-aware
// view of the dense layers.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "train/model.h"
#include "train/sample.h"

namespace NetTrain {

struct HalfKpArch {
    using Model = NetTrain::Model;
    using Quant = QuantNet;
    static constexpr int Width = HalfDims, Rows = TrainingRows, BucketRows = FeatureCount;
    static constexpr const char* Name = NetworkName;
    static float clip_row(float w) { return clip_transformer(w); }
    static constexpr bool CanRevive = true;

    // A king-specific row f has the shared factor BucketRows + f % SharedRows.
    static constexpr int SharedRows = VirtualCount;

    // The active features of a board; returns their number per perspective.
    static int rows(const int board[64], Sample& s) { return s.n = active_features(board, s.feats); }
    // The same from a record's pieces.
    static void features(const PieceList& p, Sample& s) {
        int n = 0;
        for (int i = 0; i < p.n; ++i) {
            if ((p.pc[i] & 7) == 6) continue;
            for (int c = 0; c < 2; ++c) s.feats[c][n] = feature_index(c, p.ksq[c], p.pc[i], p.sq[i]);
            ++n;
        }
        s.n = n;
    }

    // Gradients of the dense layers, one set per worker thread.
    struct DenseGrad {
        std::vector<float> ftB, l1W, l1B, l2W, l2B, outW, outB;
        DenseGrad()
            : ftB(HalfDims), l1W(L1 * 2 * HalfDims), l1B(L1), l2W(L2 * L1), l2B(L2), outW(L2), outB(1) {}
        // In the model's order after ftW.
        std::array<std::vector<float>*, 7> parameters() { return {&ftB, &l1W, &l1B, &l2W, &l2B, &outW, &outB}; }
    };

    // The dense layers as a pass sees them: the model's own weights, or in the
    // quantisation-aware epochs the same weights rounded to the steps of the
    // engine's integers, with the activations rounded (transformer) and floored
    // (hidden layers) as the engine's integer arithmetic does. The gradient passes
    // the rounding unchanged and lands on the float weights.
    struct DenseView {
        const float *l1W, *l1B, *l2W, *l2B, *outW, *outB;
        bool quantised;
    };

    static DenseView view_of(const Model& m) {
        return {m.l1W.data(), m.l1B.data(), m.l2W.data(), m.l2B.data(), m.outW.data(), m.outB.data(), false};
    }

    struct QuantisedDense {
        std::vector<float> l1W, l1B, l2W, l2B, outW, outB;
        DenseView refresh(const Model& m) {
            auto q = [](const std::vector<float>& from, std::vector<float>& to, float step) {
                to.resize(from.size());
                for (size_t i = 0; i < from.size(); ++i) to[i] = std::round(from[i] * step) / step;
            };
            q(m.l1W, l1W, 64), q(m.l2W, l2W, 64), q(m.outW, outW, 64);
            q(m.l1B, l1B, 127 * 64), q(m.l2B, l2B, 127 * 64), q(m.outB, outB, 127 * 64);
            return {l1W.data(), l1B.data(), l2W.data(), l2B.data(), outW.data(), outB.data(), true};
        }
    };

    static float hidden_activation(float z, bool quantised) {
        return quantised ? std::min(std::max(std::floor(z * 127), 0.0f), 127.0f) / 127 : clamp01(z);
    }

    // Forward pass, and with grad set the backward pass: adds the dense gradients
    // and writes the gradient of both accumulators to dAcc[2][256] (indexed by
    // perspective). Returns the loss, |p - t|^power.
    static float forward_backward(const FeatureRows& ft, const DenseView& m, const Sample& s, float scale,
                                  float power, DenseGrad* g, float* dAcc) {
        alignas(64) float acc[2][HalfDims];
        for (int p = 0; p < 2; ++p) sum_rows<HalfDims>(acc[p], ft.bias, ft.table, s.feats[p], s.n);
        float x[2 * HalfDims];
        const int us = s.stm, them = 1 - s.stm;
        for (int k = 0; k < HalfDims; ++k) x[k] = clamp01(acc[us][k]), x[HalfDims + k] = clamp01(acc[them][k]);
        if (m.quantised)
            for (float& v : x) v = std::round(v * 127) / 127;

        float z1[L1], h1[L1], z2[L2], h2[L2];
        for (int i = 0; i < L1; ++i) {
            const float* w = &m.l1W[size_t(i) * 2 * HalfDims];
            float sum = m.l1B[i];
            for (int j = 0; j < 2 * HalfDims; ++j) sum += w[j] * x[j];
            z1[i] = sum, h1[i] = hidden_activation(sum, m.quantised);
        }
        for (int i = 0; i < L2; ++i) {
            const float* w = &m.l2W[size_t(i) * L1];
            float sum = m.l2B[i];
            for (int j = 0; j < L1; ++j) sum += w[j] * h1[j];
            z2[i] = sum, h2[i] = hidden_activation(sum, m.quantised);
        }
        float y = m.outB[0];
        for (int j = 0; j < L2; ++j) y += m.outW[j] * h2[j];

        float p = sigmoid((y * ValueScale + float(Tempo)) / scale);
        const float diff = p - s.target, miss = std::fabs(diff);
        const float loss = power == 2.0f ? diff * diff : std::pow(miss, power);
        if (!g) return loss;

        const float dLoss = power == 2.0f ? 2 * diff : power * std::pow(miss, power - 1) * (diff < 0 ? -1.0f : 1.0f);
        float dy = dLoss * p * (1 - p) * ValueScale / scale;
        float dz2[L2], dz1[L1];
        g->outB[0] += dy;
        for (int j = 0; j < L2; ++j) {
            g->outW[j] += dy * h2[j];
            dz2[j] = (z2[j] > 0 && z2[j] < 1) ? dy * m.outW[j] : 0.0f;
        }
        std::fill(dz1, dz1 + L1, 0.0f);
        for (int i = 0; i < L2; ++i) {
            if (dz2[i] == 0) continue;
            g->l2B[i] += dz2[i];
            const float* w = &m.l2W[size_t(i) * L1];
            float* gw = &g->l2W[size_t(i) * L1];
            for (int j = 0; j < L1; ++j) gw[j] += dz2[i] * h1[j], dz1[j] += dz2[i] * w[j];
        }
        float dx[2 * HalfDims];
        std::fill(dx, dx + 2 * HalfDims, 0.0f);
        for (int i = 0; i < L1; ++i) {
            float d = (z1[i] > 0 && z1[i] < 1) ? dz1[i] : 0.0f;
            if (d == 0) continue;
            g->l1B[i] += d;
            const float* w = &m.l1W[size_t(i) * 2 * HalfDims];
            float* gw = &g->l1W[size_t(i) * 2 * HalfDims];
            for (int j = 0; j < 2 * HalfDims; ++j) gw[j] += d * x[j], dx[j] += d * w[j];
        }
        for (int k = 0; k < HalfDims; ++k) {
            float du = (acc[us][k] > 0 && acc[us][k] < 1) ? dx[k] : 0.0f;
            float dt = (acc[them][k] > 0 && acc[them][k] < 1) ? dx[HalfDims + k] : 0.0f;
            dAcc[us * HalfDims + k] = du;
            dAcc[them * HalfDims + k] = dt;
            g->ftB[k] += du + dt;
        }
        return loss;
    }
    using Grad = DenseGrad;
    using View = DenseView;
    using QuantisedView = QuantisedDense;
};

}  // namespace NetTrain
