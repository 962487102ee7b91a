#include "search/timeman.h"

#include <algorithm>
#include <cmath>

#include "search/params.h"
#include "util/host.h"

namespace {

// "movestogo" outside 1..49 plans for this many moves.
constexpr int DefaultMovesToGo = 50;
// Share of the remaining clock the hard limit may reach.
constexpr double HardClockShare = 0.8;
// The hard limit keeps this many ms clear of it when the clock is checked.
constexpr TimePoint HardLimitMargin = 10;
// Nodes between two clock checks at most.
constexpr int CheckInterval = 1024;
// A clock or increment beyond 100 days is as good as endless. Bounded by it,
// the sums and products below cannot overflow, even counted in nodes (up to
// 10000 a millisecond) and stretched by the largest "Slow Mover".
constexpr TimePoint MaxClock = TimePoint(100) * 24 * 3600 * 1000;

}  // namespace

using namespace Search::Params;

void TimeManagement::init(const Search::LimitsType& limits, Color us, int ply) {
    const TimePoint overhead = settings.moveOverhead;
    const TimePoint slowMover = settings.slowMover;
    nodesPerMs = settings.nodesTime;
    clock = std::clamp(limits.clock[us], -MaxClock, MaxClock);
    increment = std::clamp(limits.increment[us], -MaxClock, MaxClock);

    // Under "nodestime" the clock is counted in nodes from here on.
    if (nodesPerMs) {
        if (!nodeBudget)
            nodeBudget = nodesPerMs * clock;
        // What the increments add to it over a game is bounded the same way.
        nodeBudget = std::min(nodeBudget, nodesPerMs * MaxClock);
        clock = nodeBudget;
        increment *= nodesPerMs;
    }
    usesClock = clock || limits.clock[~us];

    searchStart = limits.goTime;

    const int mtg = limits.movesToGo > 0 && limits.movesToGo < DefaultMovesToGo ? limits.movesToGo
                                                                               : DefaultMovesToGo;

    TimePoint timeLeft = std::max(TimePoint(1), clock + increment * (mtg - 1) - overhead * (mtg + 2));
    timeLeft = slowMover * timeLeft / 100;

    double optScale, maxScale;
    if (!limits.movesToGo) {
        optScale = std::min(TimeOptBase + std::sqrt(ply + TimeOptPlyOffset) * TimeOptSqrtScale,
                            TimeOptClockShare * clock / double(timeLeft));
        maxScale = std::min(TimeMaxScaleCap, TimeMaxScaleBase + ply / TimeMaxScalePlies);
    } else {
        optScale = std::min((TimeMtgBase + ply / TimeMtgPlies) / mtg, TimeMtgClockShare * clock / double(timeLeft));
        maxScale = std::min(TimeMtgMaxScaleCap, TimeMtgMaxScaleBase + TimeMtgMaxScalePerMove * mtg);
    }

    targetTime = TimePoint(optScale * timeLeft);
    hardLimit = TimePoint(std::min(HardClockShare * clock - overhead, maxScale * targetTime));

    if (settings.ponder)
        targetTime += targetTime / 4;
}

IterationVerdict TimeManagement::after_iteration(const IterationResult& r, IterationTimeState& state) const {
    int fallingNumerator =
        FallingEvalBase + FallingEvalWeight * (r.lastSearchScore + r.earlierScore - 2 * r.bestValue);
    double fallingEval = std::clamp(fallingNumerator / FallingEvalDivisor, FallingEvalMin, FallingEvalMax);

    state.timeReduction =
        r.lastBestMoveDepth + StableMoveDepthGap < r.finishedDepth ? StableTimeReduction : UnstableTimeReduction;
    double reduction = (ReductionCarry + r.lastTimeReduction) / (ReductionDivisor * state.timeReduction);

    state.totalSwitches = state.totalSwitches / 2 + double(r.bestMoveSwitches);
    double instability = 1 + 2 * state.totalSwitches / double(r.threadCount);

    double totalTime = double(targetTime) * fallingEval * reduction * instability;
    double used = double(r.used);

    if ((r.singleMove && r.used > targetTime / SingleMoveTimeDivisor) || used > totalTime)
        return r.pondering ? IterationVerdict::StopAfterPonderhit : IterationVerdict::Stop;
    if (r.deepeningAllowed && !r.pondering && used > totalTime * DeepeningCutoff)
        return IterationVerdict::KeepDepth;
    return IterationVerdict::Deepen;
}

void MainThread::check_time() {
    if (--checkCountdown > 0)
        return;

    // Under a node limit or budget the clock is checked more often.
    int64_t nodeCap = Threads.limits.nodeLimit;
    if (Threads.skillNodes && (!nodeCap || Threads.skillNodes < nodeCap)) nodeCap = Threads.skillNodes;
    checkCountdown = nodeCap ? int(std::min<int64_t>(CheckInterval, nodeCap / 1024)) : CheckInterval;

    Host::let_events_in();

    // A ponder search is never stopped by the clock.
    if (pondering.load(std::memory_order_relaxed))
        return;

    const Search::LimitsType& limits = Threads.limits;
    const TimePoint used = Time.time_used();

    if ((Time.usesClock && (used > Time.hardLimit - HardLimitMargin || stopAfterPonderhit)) ||
        (limits.moveTime && used >= limits.moveTime) ||
        (limits.nodeLimit && Threads.total_nodes() >= uint64_t(limits.nodeLimit)) ||
        (Threads.skillNodes && finishedDepth >= 1 && Threads.total_nodes() >= uint64_t(Threads.skillNodes)))
        Threads.stopSearch.store(true, std::memory_order_release);
}
