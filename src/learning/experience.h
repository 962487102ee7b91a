// The experience file: what the engine learnt from its own searches, loaded
// in the background into a map from position key to a chain of known moves.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/types.h"
#include "util/files.h"

class Position;

namespace Experience {

constexpr char Signature[5] = {'V', 'o', 'r', 'e', 'l'};
constexpr size_t SignatureSize = sizeof(Signature);
constexpr uint32_t RecordFill = 0xFF00FF00;
// The fill of a record written at the end of a game: its value is the search's
// value moved towards how the game ended. Readers that do not know the mark
// take it as an ordinary record of the same depth.
constexpr uint32_t OutcomeFill = 0xFF00FF01;
// Records at this depth or shallower are never written.
constexpr Depth MinSavedDepth = 4;

// One 24-byte record of the file (little-endian there, host order here).
struct ExpRecord {
    Key key;
    Move move;
    Value value;
    Depth depth;
    uint32_t fill;
};

static_assert(sizeof(ExpRecord) == 24, "an experience record is 24 bytes");

inline bool learnt_from_outcome(const ExpRecord& r) { return r.fill == OutcomeFill; }

// A loaded record and the next move known for the same position.
struct ExpEntryEx : ExpRecord {
    ExpEntryEx* next;
};

static_assert(sizeof(ExpEntryEx) == 32, "a loaded experience entry is 32 bytes");

// Key -> head of the position's chain. Open addressing over one flat array:
// the search looks positions up at every node, and millions of positions must
// not cost one allocation each.
class PositionMap {
  public:
    PositionMap() = default;
    ~PositionMap();
    PositionMap(const PositionMap&) = delete;
    PositionMap& operator=(const PositionMap&) = delete;

    // Where the search for key starts, for prefetching; null when empty.
    const void* first_slot(Key key) const { return count ? &slots[slot_of(key)] : nullptr; }

    ExpEntryEx* find(Key key) const {
        if (!count) return nullptr;
        for (size_t i = slot_of(key);; i = (i + 1) & mask) {
            const Slot& s = slots[i];
            if (!s.head) return nullptr;
            if (s.key == key) return s.head;
        }
    }
    // The head pointer for the key, inserting an empty one when absent; null
    // only when the map could not grow.
    ExpEntryEx** find_or_insert(Key key, bool& inserted);
    // Room for n keys without growing; false when that memory is not there.
    bool reserve(size_t n);
    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    void clear();

    template <typename F>
    void for_each(F&& f) const {
        for (size_t i = 0; count && i <= mask; ++i)
            if (slots[i].head) f(slots[i].key, slots[i].head);
    }

  private:
    struct Slot {
        Key key;
        ExpEntryEx* head;  // null: the slot is free
    };
    size_t slot_of(Key key) const { return size_t((key * 0x9E3779B97F4A7C15ULL) >> shift); }
    bool grow();
    bool rehash(int bits);

    Slot* slots = nullptr;
    size_t mask = 0;
    size_t count = 0;
    int shift = 64;
};

class RecordWriter;

// One loaded set of experience files and the records added since its last save.
class ExperienceData {
  public:
    ExperienceData() = default;
    ~ExperienceData();
    ExperienceData(const ExperienceData&) = delete;
    ExperienceData& operator=(const ExperienceData&) = delete;

    // Starts the background loader; with wait, returns whether the load succeeded.
    bool load(const std::string& fileName, bool wait);
    // Appends the new records, or with all rewrites the file from the map.
    void save(const std::string& fileName, bool all);
    // Takes the file's exclusive lock until the next save: a rewrite loads the
    // file, then replaces it, and no other instance may append in between.
    void hold_for_rewrite(const std::string& fileName);

    void wait_for_loading_finished();
    bool is_loading();
    // Asks a running loader to stop; what it read so far stays usable.
    void abort_loading() { abortLoading = true; }

    const ExpEntryEx* probe(Key key) const { return positionMap.find(key); }
    const void* first_slot(Key key) const { return positionMap.first_slot(key); }
    bool has_new_experience() const {
        return !newPvExp.empty() || !newMultiPvExp.empty() || !newOutcomeExp.empty();
    }
    bool is_loaded() const { return loaded; }
    const std::string& file_name() const { return expFileName; }
    size_t position_count() const { return positionMap.size(); }

    void add_pv_experience(Key k, Move m, Value v, Depth d);
    void add_multipv_experience(Key k, Move m, Value v, Depth d);
    void add_outcome_experience(Key k, Move m, Value v, Depth d);

  private:
    bool load_file(const std::string& fileName);
    size_t link_records(ExpEntryEx* block, size_t count, size_t& duplicates, bool& mapFull);
    bool read_damaged(Files::LockedFile& file, const std::string& name, uint64_t expSize, ExpEntryEx* block,
                      uint64_t& kept);
    void loader(std::string fileName);
    void absorb_new_records();
    void set_loading_done(bool outcome);
    bool append(const std::string& fileName, const std::string& path,
                const std::function<bool(RecordWriter&)>& write_records);
    bool rewrite(const std::string& fileName, const std::string& path,
                 const std::function<bool(RecordWriter&)>& write_records);

    std::string expFileName;
    std::vector<ExpEntryEx*> dataBlocks;
    PositionMap positionMap;
    // Kept by value: the records are few (one search adds a handful).
    std::vector<ExpRecord> newPvExp;
    std::vector<ExpRecord> newMultiPvExp;
    std::vector<ExpRecord> newOutcomeExp;

    bool loading = false;
    std::atomic<bool> abortLoading{false};
    std::atomic<bool> loaded{false};
    std::thread loaderThread;
    std::condition_variable loadingDone;
    std::mutex loadMutex;
    std::unique_ptr<Files::LockedFile> rewriteLock;
};

// The experience settings, filled by the option handlers.
struct Settings {
    bool enabled = true;             // "Experience Enabled"
    std::string file = "Vorel.exp";  // "Experience File"
    bool readonly = false;           // "Experience Readonly"
    bool book = false;               // "Experience Book"
    bool bookBestMove = true;        // "Experience Book Best Move"
    int bookMaxMoves = 16;           // "Experience Book Max Moves"
    // "Experience Learn From Games": off, as at 10+0.1 against itself it cost
    // strength; against opponents that repeat their moves it pays
    bool learnFromGames = false;
};
extern Settings settings;

extern ExperienceData* currentExperience;
extern bool experienceEnabled;
// Set by the command loop while a search may read it.
extern std::atomic<bool> learningPaused;

void init();
void unload();
bool enabled();
void save();
void reload();
// First entry of the position's chain, or null. Lock-free: callers wait for
// loading to finish first. Moves come from a file and are not checked against
// the position: make one only after testing it is legal there.
const ExpEntryEx* probe(Key key);
// Starts loading the memory a later probe of key reads.
void prefetch(Key key);
void wait_for_loading_finished();

void pause_learning();
void resume_learning();
bool is_learning_paused();

void add_pv_experience(Key k, Move m, Value v, Depth d);
void add_multipv_experience(Key k, Move m, Value v, Depth d);

// Learning from how games end. The main search thread reports every search
// it made a move from; the command loop reports the positions it is given and
// when a game is over (a new game, quitting, or a position that does not
// continue the game). A game whose result is known then moves the values of
// the positions played towards it: see end_game in experience.cpp.
void note_search(const Position& pos, Move move, Value value, Depth depth, bool learnable);
void note_position(const Position& pos);
void end_game();

// How a game ended for the side the engine played, from the scores of its
// last searches (and its last position when that is over on the board):
// Win, Draw, Loss, or Unknown when the game stopped without a known end.
enum class Outcome { Loss = -1, Draw = 0, Win = 1, Unknown = 2 };
Outcome outcome_from_scores(const Value* lastScores, int count);
// The values written for a game of the given outcome: one per search, in
// the order played (NoneValue where nothing is written). values are the
// searches' scores, learnt what earlier games taught of the same position and
// move (NoneValue where nothing; learnt itself may be null).
void outcome_values(const Value* values, const Value* learnt, int count, Outcome outcome, Value* out);

// Whether a game is settled enough (long, lopsided, quiet or few pieces left)
// that its search results are no longer learnt.
bool is_game_decided(const Position& pos, Value v);

// Command-line maintenance of experience files.
void defrag(int argc, char* argv[]);
void merge(int argc, char* argv[]);

}  // namespace Experience
