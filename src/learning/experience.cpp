// The experience store: the background loader that merges a file's records
// into the position map, the recording of new records and their saving.
#include "learning/experience.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "board/bitboard.h"
#include "board/position.h"
#include "util/files.h"
#include "util/memory.h"
#include "util/paths.h"
#include "util/sync_out.h"

namespace Experience {

Settings settings;
ExperienceData* currentExperience = nullptr;
bool experienceEnabled = false;
bool learningPaused = false;

namespace {

constexpr size_t RecordSize = sizeof(ExpRecord);
// Records read or written per system call; also how often a load looks at the abort flag.
constexpr size_t ChunkRecords = 16384;
constexpr size_t MaxChainLength = 256;

void put_le(unsigned char* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = (unsigned char)(v >> (8 * i));
}

uint64_t get_le(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void encode(const ExpRecord& r, unsigned char* p) {
    put_le(p, r.key, 8);
    put_le(p + 8, uint32_t(r.move), 4);
    put_le(p + 12, uint32_t(r.value), 4);
    put_le(p + 16, uint32_t(r.depth), 4);
    put_le(p + 20, r.fill, 4);
}

void decode(const unsigned char* p, ExpRecord& r) {
    r.key = get_le(p, 8);
    r.move = Move(int32_t(uint32_t(get_le(p + 8, 4))));
    r.value = Value(int32_t(uint32_t(get_le(p + 12, 4))));
    r.depth = Depth(int32_t(uint32_t(get_le(p + 16, 4))));
    r.fill = uint32_t(get_le(p + 20, 4));
}

// Chain order key: value x depth in 32 bits, wrapping as the file format does.
int32_t product(const ExpRecord& r) { return int32_t(uint32_t(r.value) * uint32_t(r.depth)); }

// What the search may rely on when it reads an entry: a move of 16 bits that
// leaves its square, a value within the engine's range and a depth it can
// reach. A damaged file's other records are not taken into the map.
bool plausible(const ExpRecord& r) {
    return (r.move & ~0xFFFF) == 0 && is_ok(r.move) && r.value >= -NoneValue && r.value <= NoneValue
        && r.depth >= -MaxPly && r.depth <= MaxPly;
}

// Buffered writes to a POSIX descriptor, so that a failed save can cut the
// file back to its old length without stdio holding unwritten bytes.
class RecordWriter {
  public:
    explicit RecordWriter(Files::AppendFile& file) : file(file) {}

    bool put(const ExpRecord& r) {
        if (used + RecordSize > sizeof(buffer) && !flush()) return false;
        encode(r, buffer + used);
        used += RecordSize;
        return true;
    }

    bool put_bytes(const void* data, size_t n) { return file.write(data, n); }

    bool flush() {
        bool ok = put_bytes(buffer, used);
        used = 0;
        return ok;
    }

  private:
    Files::AppendFile& file;
    size_t used = 0;
    unsigned char buffer[ChunkRecords * RecordSize];
};

void say(const std::string& line) { sync_cout << line << sync_endl; }

}  // namespace

// ---------------------------------------------------------------- PositionMap

PositionMap::~PositionMap() { std::free(slots); }

void PositionMap::clear() {
    std::free(slots);
    slots = nullptr;
    mask = count = 0;
    shift = 64;
}

bool PositionMap::grow() { return rehash(slots ? 64 - shift + 1 : 10); }

bool PositionMap::reserve(size_t n) {
    int bits = 10;
    while (bits < 62 && (size_t(1) << bits) * 3 < n * 4) ++bits;
    return slots && 64 - shift >= bits ? true : rehash(bits);
}

bool PositionMap::rehash(int bits) {
    const size_t capacity = size_t(1) << bits;
    Slot* fresh = static_cast<Slot*>(std::calloc(capacity, sizeof(Slot)));
    if (!fresh) return false;

    Slot* old = slots;
    const size_t oldCapacity = slots ? mask + 1 : 0;
    slots = fresh;
    mask = capacity - 1;
    shift = 64 - bits;
    for (size_t i = 0; i < oldCapacity; ++i)
        if (old[i].head) {
            size_t j = slot_of(old[i].key);
            while (slots[j].head) j = (j + 1) & mask;
            slots[j] = old[i];
        }
    std::free(old);
    return true;
}

ExpEntryEx** PositionMap::find_or_insert(Key key, bool& inserted) {
    inserted = false;
    // Kept at most three quarters full so that misses end after a few slots.
    if ((count + 1) * 4 > (slots ? mask + 1 : 0) * 3 && !grow()) return nullptr;

    size_t i = slot_of(key);
    for (; slots[i].head; i = (i + 1) & mask)
        if (slots[i].key == key) return &slots[i].head;

    // The caller stores the head at once; a null head would mark the slot free.
    inserted = true;
    ++count;
    slots[i].key = key;
    return &slots[i].head;
}

// ------------------------------------------------------------ ExperienceData

ExperienceData::~ExperienceData() {
    abortLoading = true;
    wait_for_loading_finished();
    if (loaderThread.joinable()) loaderThread.join();
    for (ExpEntryEx* block : dataBlocks) std::free(block);
    dataBlocks.clear();
    positionMap.clear();
}

void ExperienceData::wait_for_loading_finished() {
    std::unique_lock<std::mutex> lock(loadMutex);
    loadingDone.wait(lock, [this] { return !loading; });
}

bool ExperienceData::is_loading() {
    std::lock_guard<std::mutex> lock(loadMutex);
    return loading;
}

bool ExperienceData::load(const std::string& fileName, bool wait) {
    wait_for_loading_finished();
    // The previous loader has announced its end; let it finish returning.
    if (loaderThread.joinable()) loaderThread.join();

    expFileName = fileName;
    loaded = false;
    abortLoading = false;
    {
        std::lock_guard<std::mutex> lock(loadMutex);
        loading = true;
        loaderThread = std::thread(&ExperienceData::loader, this, fileName);
    }

    if (!wait) return true;
    wait_for_loading_finished();
    return loaded;
}

void ExperienceData::loader(std::string fileName) {
    bool outcome = load_file(fileName);
    loaded = outcome;
    std::lock_guard<std::mutex> lock(loadMutex);
    loading = false;
    loadingDone.notify_all();
}

bool ExperienceData::load_file(const std::string& name) {
    std::FILE* f = Files::open(Utility::map_path(name), "rb");
    if (!f) {
        say("info string Could not open experience file: " + name);
        return false;
    }

    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};

    // Only a regular file has a length to go by (a directory reports anything).
    const long long fileSize = Files::regular_size(f);
    if (fileSize < 0) {
        say("info string Could not open experience file: " + name);
        return false;
    }

    const uint64_t size = uint64_t(fileSize);
    if (size == 0) {
        say("info string The experience file [" + name + "] is empty");
        return false;
    }

    const uint64_t expSize = size - SignatureSize;
    const uint64_t expCount = expSize / RecordSize;
    if (expSize % RecordSize) {
        std::ostringstream ss;
        ss << "info string Experience file [" << name << "] is corrupted. Size: " << size
           << ", exp-size: " << expSize << ", exp-count: " << expCount;
        say(ss.str());
        return false;
    }

    char signature[SignatureSize];
    if (std::fread(signature, 1, SignatureSize, f) != SignatureSize) {
        say("info string Failed to read " + std::to_string(SignatureSize)
            + " bytes for experience signature verification");
        return false;
    }
    if (std::memcmp(signature, Signature, SignatureSize) != 0) {
        say("info string Experience file [" + name + "] signature missmatch ");
        return false;
    }

    const uint64_t blockBytes = expCount * sizeof(ExpEntryEx);
    ExpEntryEx* block = nullptr;
    unsigned char* staging = nullptr;
    if (expCount) {
        block = static_cast<ExpEntryEx*>(std::malloc(size_t(blockBytes)));
        staging = static_cast<unsigned char*>(std::malloc(ChunkRecords * RecordSize));
        if (!block || !staging) {
            std::free(block);
            std::free(staging);
            say("info string Failed to allocate " + std::to_string(blockBytes)
                + " bytes for stored experience data from file [" + name + "]");
            return false;
        }
    }

    // Everything is read before anything enters the map, so a short file never
    // leaves the map pointing into a released block.
    for (uint64_t done = 0; done < expCount;) {
        if (abortLoading) {
            std::free(block);
            std::free(staging);
            return false;
        }
        const size_t want = size_t(std::min<uint64_t>(ChunkRecords, expCount - done));
        const size_t got = std::fread(staging, RecordSize, want, f);
        for (size_t j = 0; j < got; ++j) {
            ExpEntryEx& e = block[done + j];
            decode(staging + j * RecordSize, e);
            e.next = nullptr;
        }
        if (got < want) {
            std::free(block);
            std::free(staging);
            say("info string Failed to read " + std::to_string(sizeof(ExpEntryEx)) + " bytes of experience entry "
                + std::to_string(done + got + 1) + " of " + std::to_string(expCount));
            return false;
        }
        done += got;
    }
    std::free(staging);

    // Sized once for the whole file rather than doubled along the way; when
    // that much memory is not there, growing as needed may still succeed.
    positionMap.reserve(positionMap.size() + size_t(expCount));

    const size_t positionsBefore = positionMap.size();
    size_t duplicates = 0;
    bool mapFull = false;
    size_t i = 0;
    for (; i < expCount && !abortLoading; ++i) {
        ExpEntryEx* e = &block[i];
        if (!plausible(*e)) continue;

        bool inserted;
        ExpEntryEx** head = positionMap.find_or_insert(e->key, inserted);
        if (!head) {
            mapFull = true;
            break;
        }
        if (inserted) {
            *head = e;
            continue;
        }

        ExpEntryEx* same = *head;
        size_t length = 0;
        for (; same && same->move != e->move; same = same->next) ++length;
        // No position has this many legal moves: the rest of such a chain is
        // damage, and walking it for every record would make loading quadratic.
        if (!same && length >= MaxChainLength) continue;
        if (same) {
            if (e->depth > same->depth) {
                same->value = e->value;
                same->depth = e->depth;
            } else if (e->depth == same->depth)
                same->value = Value((int64_t(same->value) + e->value) / 2);
            ++duplicates;
            continue;
        }

        const int32_t p = product(*e);
        ExpEntryEx** link = head;
        while (*link && product(**link) >= p) link = &(*link)->next;
        e->next = *link;
        *link = e;
    }

    // Entries already in the map point into the block: it lives with the data.
    if (block) dataBlocks.push_back(block);

    if (mapFull) {
        say("info string Failed to allocate " + std::to_string((positionMap.size() + 1) * 2 * 16)
            + " bytes for stored experience data from file [" + name + "]");
        return false;
    }
    if (i < expCount) return false;  // aborted

    std::ostringstream ss;
    ss << "info string " << name;
    if (positionsBefore > 0)
        ss << " -> Total new moves: " << expCount << ". Total new positions: "
           << positionMap.size() - positionsBefore << ". Duplicate moves: " << duplicates;
    else
        ss << " -> Total moves: " << expCount << ". Total positions: " << positionMap.size()
           << ". Duplicate moves: " << duplicates << ". Fragmentation: " << std::fixed << std::setprecision(2)
           << (expCount ? double(duplicates) * 100.0 / double(expCount) : 0.0) << "%";
    say(ss.str());
    return true;
}

void ExperienceData::add_pv_experience(Key k, Move m, Value v, Depth d) {
    newPvExp.push_back(ExpRecord{k, m, v, d, RecordFill});
}

void ExperienceData::add_multipv_experience(Key k, Move m, Value v, Depth d) {
    newMultiPvExp.push_back(ExpRecord{k, m, v, d, RecordFill});
}

void ExperienceData::save(const std::string& fileName, bool all) {
    wait_for_loading_finished();

    if (!has_new_experience() && !(all && !positionMap.empty())) return;

    const std::string path = Utility::map_path(fileName);
    const std::string backup = path + ".bak";
    bool backedUp = false;
    if (all && Utility::file_exists(path)) {
        if (Utility::file_exists(backup) && std::remove(backup.c_str()) != 0)
            say("info string Could not deleted existing backup file: " + backup);
        else if (std::rename(path.c_str(), backup.c_str()) != 0)
            say("info string Could not create backup of current experience file");
        else
            backedUp = true;
    }

    auto restore = [&] {
        if (backedUp && !Files::rename_over(backup, path))
            say("info string Could not restore backup experience file: " + backup);
    };

    Files::AppendFile file;
    if (!file.open(path)) {
        say("info string Failed to open experience file [" + fileName + "] for writing");
        restore();
        return;
    }

    const long long startSize = file.start_size();
    auto writer = std::make_unique<RecordWriter>(file);
    bool ok = true;

    if (startSize == 0 && !writer->put_bytes(Signature, SignatureSize)) {
        say("info string Failed to write signature to experience file [" + fileName + "]");
        ok = false;
    }

    size_t positions = 0, moves = 0;
    if (ok && all) {
        positionMap.for_each([&](Key, const ExpEntryEx* head) {
            ++positions;
            for (const ExpEntryEx* e = head; e && ok; e = e->next)
                if (e->depth >= MinSavedDepth) {
                    ok = writer->put(*e);
                    ++moves;
                }
        });
        ok = ok && writer->flush();
        if (!ok) say("info string Failed to save experience data to experience file [" + fileName + "]");
    }

    size_t pvCount = 0, multiPvCount = 0;
    if (ok) {
        for (const ExpRecord& r : newPvExp)
            if (ok && r.depth >= MinSavedDepth) {
                ok = writer->put(r);
                ++pvCount;
            }
        ok = ok && writer->flush();
        if (!ok) say("info string Failed to save new PV experience entry to experience file [" + fileName + "]");
    }
    if (ok) {
        for (const ExpRecord& r : newMultiPvExp)
            if (ok && r.depth >= MinSavedDepth) {
                ok = writer->put(r);
                ++multiPvCount;
            }
        ok = ok && writer->flush();
        if (!ok)
            say("info string Failed to save new MultiPV experience entry to experience file [" + fileName + "]");
    }

    // Without a backup the file was appended to: cutting it back keeps it a
    // whole number of records, loadable by the next start.
    if (!ok && !backedUp && file.regular() && !file.truncate(startSize))
        say("info string Could not restore experience file [" + fileName + "] after a failed save");
    if (!file.close() && ok) {
        say("info string Failed to save new PV experience entry to experience file [" + fileName + "]");
        ok = false;
    }
    if (!ok) {
        restore();
        return;
    }

    newPvExp.clear();
    newMultiPvExp.clear();
    if (all)
        say("info string Saved " + std::to_string(positions) + " position(s) and " + std::to_string(moves)
            + " moves to experience file: " + fileName);
    else
        say("info string Saved " + std::to_string(pvCount) + " PV and " + std::to_string(multiPvCount)
            + " MultiPV entries to experience file: " + fileName);
}

// ------------------------------------------------------------------ globals

void init() {
    // No file name reads as no experience file at all.
    experienceEnabled = settings.enabled && !settings.file.empty();
    if (!experienceEnabled) {
        unload();
        return;
    }

    const std::string name = settings.file;
    if (currentExperience) {
        // A load of the same file that succeeded, or is still running, stands.
        if (currentExperience->file_name() == name
            && (currentExperience->is_loaded() || currentExperience->is_loading()))
            return;
        // Another file: the old one is only appended to, so its load can stop.
        currentExperience->abort_loading();
        save();
        delete currentExperience;
        currentExperience = nullptr;
    }

    currentExperience = new ExperienceData();
    currentExperience->load(name, false);
}

void unload() {
    if (!currentExperience) return;
    // Quitting does not wait for a long load: the file itself is only appended to.
    currentExperience->abort_loading();
    save();
    delete currentExperience;
    currentExperience = nullptr;
}

bool enabled() { return experienceEnabled; }

void save() {
    if (!currentExperience || !currentExperience->has_new_experience()) return;
    if (settings.readonly) return;
    currentExperience->save(currentExperience->file_name(), false);
}

void reload() {
    if (currentExperience && currentExperience->has_new_experience()) init();
}

const ExpEntryEx* probe(Key key) { return currentExperience ? currentExperience->probe(key) : nullptr; }

void prefetch(Key key) {
    if (currentExperience)
        if (const void* slot = currentExperience->first_slot(key)) __builtin_prefetch(slot);
}

void wait_for_loading_finished() {
    if (currentExperience) currentExperience->wait_for_loading_finished();
}

void pause_learning() { learningPaused = true; }
void resume_learning() { learningPaused = false; }
bool is_learning_paused() { return learningPaused; }

void add_pv_experience(Key k, Move m, Value v, Depth d) {
    if (currentExperience) currentExperience->add_pv_experience(k, m, v, d);
}

void add_multipv_experience(Key k, Move m, Value v, Depth d) {
    if (currentExperience) currentExperience->add_multipv_experience(k, m, v, d);
}

bool is_game_decided(const Position& pos, Value v) {
    if (pos.game_ply() > 200) return true;
    if (v != NoneValue && std::abs(v) > 520) return true;
    if (v != NoneValue && v <= 51 && pos.game_ply() > 120) return true;
    return popcount(pos.pieces()) < 9;
}

}  // namespace Experience
