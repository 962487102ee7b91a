#include "learning/experience_book.h"

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "board/movegen.h"
#include "board/position.h"
#include "board/uci_text.h"
#include "learning/experience.h"
#include "util/clock.h"
#include "util/sync_out.h"

// The experience book: each known root move is judged by the line of known
// best replies behind it, deeper and later results weighing more.
Move experience_book_move(Position& rootPos) {
    constexpr int MinLineDepth = 4;
    constexpr int MaxLineLength = 8;
    constexpr Value VoteBase = 14;
    constexpr Value QualityTolerance = 41;

    const Experience::Settings& settings = Experience::settings;
    if (!settings.book || !Experience::enabled() || rootPos.game_ply() / 2 >= settings.bookMaxMoves)
        return MoveNone;

    const Experience::ExpEntryEx* head = Experience::probe(rootPos.key());
    if (!head) return MoveNone;

    std::map<const Experience::ExpEntryEx*, Value> lineQuality;
    std::map<const Experience::ExpEntryEx*, int64_t> bookVotes;
    std::vector<const Experience::ExpEntryEx*> candidates;
    const Color rootSide = rootPos.side_to_move();

    // Follow each root entry's line of first choices
    for (const Experience::ExpEntryEx* e = head; e; e = e->next) {
        StateInfo states[MaxLineLength];
        Move played[MaxLineLength];
        int length = 0, k = 1;
        int64_t sumW = 0, sumV = 0;
        bool keep = true;
        const Experience::ExpEntryEx* s = e;

        while (true) {
            if (s->depth < MinLineDepth || length == MaxLineLength) break;
            // A stored move that is not legal here (a damaged file or a key
            // shared by two positions) ends the line
            if (!LegalMoveList(rootPos).contains(Move(s->move))) {
                keep = length > 0;
                break;
            }
            const int64_t w = int64_t(k) * s->depth;
            const int64_t contribution = w * (rootPos.side_to_move() == rootSide ? s->value : -s->value);
            rootPos.do_move(Move(s->move), states[length]);
            played[length++] = Move(s->move);
            sumV += contribution;
            sumW += w;

            const StateInfo* si = rootPos.state_info();
            if (rootPos.halfmove_clock() > 99 + bool(rootPos.checkers()) ||
                (si->repetition && si->repetition < rootPos.game_ply())) {
                keep = false;
                break;
            }
            s = Experience::probe(rootPos.key());
            if (!s) break;
            ++k;
        }
        while (length > 0) rootPos.undo_move(played[--length]);

        if (keep) lineQuality[e] = sumW ? Value(sumV / sumW) : 0;
    }

    if (lineQuality.empty()) return MoveNone;

    // Votes grow with depth and with the margin over the weakest line
    Value minQuality = InfiniteValue;
    for (const auto& [entry, quality] : lineQuality) minQuality = std::min(minQuality, quality);

    for (const Experience::ExpEntryEx* e = head; e; e = e->next) {
        auto it = lineQuality.find(e);
        if (it == lineQuality.end()) continue;
        candidates.push_back(e);
        bookVotes[e] = int64_t(e->depth) * (it->second - minQuality + VoteBase);
    }

    // A stored value far above what its line supports is not trusted
    candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                    [&](const Experience::ExpEntryEx* e) {
                                        return lineQuality[e] + QualityTolerance < e->value;
                                    }),
                     candidates.end());

    // Most book votes first
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](const Experience::ExpEntryEx* a, const Experience::ExpEntryEx* b) {
                         return bookVotes[a] > bookVotes[b];
                     });

    // The best candidate is printed last
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it)
        sync_cout << "info"
                  << " depth " << (*it)->depth << " seldepth " << (*it)->depth << " multipv 1"
                  << " score " << UCI::value((*it)->value, (*it)->value) << " nodes 0"
                  << " nps 0"
                  << " tbhits 0"
                  << " time 0"
                  << " pv " << UCI::move(Move((*it)->move), rootPos.is_chess960()) << sync_endl;

    // Choice
    if (candidates.empty()) return MoveNone;
    if (settings.bookBestMove || candidates.size() == 1) return Move(candidates[0]->move);

    static std::minstd_rand experienceBookGenerator = [] {
        uint32_t seed = uint32_t(now()) % 2147483647u;
        return std::minstd_rand(seed ? seed : 1);
    }();
    return Move(candidates[experienceBookGenerator() & 1]->move);
}
