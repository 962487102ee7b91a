// The experience store: the background loader that merges a file's records
// into the position map, the recording of new records and their saving.
#include "learning/experience.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "board/bitboard.h"
#include "board/movegen.h"
#include "board/position.h"
#include "util/files.h"
#include "util/host.h"
#include "util/memory.h"
#include "util/paths.h"
#include "util/sync_out.h"

namespace Experience {

Settings settings;
ExperienceData* currentExperience = nullptr;
bool experienceEnabled = false;
std::atomic<bool> learningPaused{false};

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

void say(const std::string& line) { sync_cout << line << sync_endl; }

}  // namespace

// Buffered writes of whole records. A record is encoded only into the
// buffer, so the file receives either nothing or whole records from it.
class RecordWriter {
  public:
    explicit RecordWriter(Files::LockedFile& file) : file(file) {}

    bool put(const ExpRecord& r) {
        if (used + RecordSize > sizeof(buffer) && !flush()) return false;
        encode(r, buffer + used);
        used += RecordSize;
        return true;
    }

    bool put_bytes(const void* data, size_t n) { return file.append(data, n); }

    bool flush() {
        bool ok = put_bytes(buffer, used);
        used = 0;
        return ok;
    }

  private:
    Files::LockedFile& file;
    size_t used = 0;
    unsigned char buffer[ChunkRecords * RecordSize];
};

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
#if !defined(VOREL_ONE_THREAD)
        loaderThread = std::thread(&ExperienceData::loader, this, fileName);
#endif
    }
#if defined(VOREL_ONE_THREAD)
    loader(fileName);  // no thread to load in the background
#endif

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

// Reads a file of ours that holds bytes which are no records: walks it
// byte-exactly, takes every record it finds, steps over repeated signatures,
// and after anything else goes on at the next place where a record written by
// this engine (its fill bytes 00 FF 00 FF) or a signature begins. Records
// after the damage are kept; what was dropped is said in one line.
bool ExperienceData::read_damaged(Files::LockedFile& file, const std::string& name, uint64_t expSize,
                                  ExpEntryEx* block, uint64_t& kept) {
    unsigned char* bytes = static_cast<unsigned char*>(std::malloc(size_t(std::max<uint64_t>(expSize, 1))));
    if (!bytes) {
        say("info string Failed to allocate " + std::to_string(expSize) + " bytes for stored experience data from file ["
            + name + "]");
        return false;
    }
    struct Releaser {
        unsigned char* p;
        ~Releaser() { std::free(p); }
    } releaser{bytes};

    if (!file.seek(int64_t(SignatureSize)) || file.read(bytes, size_t(expSize)) != expSize) {
        say("info string Failed to read " + std::to_string(expSize) + " bytes of experience file [" + name + "]");
        return false;
    }

    auto signature_at = [&](uint64_t p) {
        return p + SignatureSize <= expSize && std::memcmp(bytes + p, Signature, SignatureSize) == 0;
    };
    auto record_at = [&](uint64_t p, bool ours) {
        ExpRecord r;
        if (p + RecordSize > expSize) return false;
        decode(bytes + p, r);
        return plausible(r) && (!ours || r.fill == RecordFill || r.fill == OutcomeFill);
    };
    // A record with another fill (merged from elsewhere) counts only where
    // what follows it is in step too: a torn record with the start of the
    // next one can look like a record by itself.
    auto foreign_at = [&](uint64_t p) {
        return record_at(p, false) && !signature_at(p)
            && (p + RecordSize == expSize || signature_at(p + RecordSize) || record_at(p + RecordSize, false));
    };

    uint64_t signatures = 0, dropped = 0, gaps = 0, steps = 0;
    kept = 0;
    for (uint64_t p = 0; p < expSize;) {
        if (++steps % ChunkRecords == 0 && abortLoading) return false;
        if (record_at(p, true) || foreign_at(p)) {
            ExpEntryEx& e = block[kept++];
            decode(bytes + p, e);
            e.next = nullptr;
            p += RecordSize;
            continue;
        }
        if (signature_at(p)) {
            ++signatures;
            p += SignatureSize;
            continue;
        }
        uint64_t q = p + 1;
        while (q < expSize && !signature_at(q) && !record_at(q, true)) ++q;
        dropped += q - p;
        ++gaps;
        p = q;
    }

    std::ostringstream ss;
    ss << "info string Experience file [" << name << "] is damaged: dropped " << signatures
       << " repeated signature(s) and " << dropped << " byte(s) of torn records in " << gaps << " place(s), kept "
       << kept << " records";
    say(ss.str());
    return true;
}

// Links the records of a block into the map: each position's moves ordered
// by product, a move already there merged with the new record. The number of
// records gone through: fewer than count when loading was stopped or the map
// is full.
size_t ExperienceData::link_records(ExpEntryEx* block, size_t count, size_t& duplicates, bool& mapFull) {
    size_t i = 0;
    for (; i < count && !abortLoading; ++i) {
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
            // A game's end has the last word on the value, whatever the depth,
            // and searches of the position afterwards no longer change it: the
            // ends of later games move it on (their searches' values are in
            // what those ends say).
            if (learnt_from_outcome(*e)) {
                same->value = e->value;
                same->depth = std::max(same->depth, e->depth);
                same->fill = e->fill;
            } else if (learnt_from_outcome(*same))
                same->depth = std::max(same->depth, e->depth);
            else if (e->depth > same->depth) {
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
    return i;
}

bool ExperienceData::load_file(const std::string& name) {
    const std::string path = Utility::map_path(name);
    // The shared lock waits for a save of another instance to end, so the
    // length seen ends on a whole record; records appended later lie past it
    // and are not read. A rewrite of this file by us holds the lock already.
    const bool held = rewriteLock && rewriteLock->name() == path;
    Files::LockedFile file;
    if (!file.open(path, held ? Files::Lock::None : Files::Lock::Shared)) {
        say("info string Could not open experience file: " + name);
        return false;
    }
    const int64_t fileSize = file.size();
    file.unlock();
    if (fileSize < 0) {
        say("info string Could not open experience file: " + name);
        return false;
    }

    const uint64_t size = uint64_t(fileSize);
    if (size == 0) {
        say("info string The experience file [" + name + "] is empty");
        return false;
    }

    char signature[SignatureSize];
    const bool signed_ = size >= SignatureSize && file.read(signature, SignatureSize) == SignatureSize
                      && std::memcmp(signature, Signature, SignatureSize) == 0;
    const uint64_t expSize = size - SignatureSize;
    uint64_t expCount = expSize / RecordSize;
    // A file of ours with bytes that are no records (a torn record, a second
    // signature written by an older version) is read record by record below.
    if (expSize % RecordSize && !signed_) {
        std::ostringstream ss;
        ss << "info string Experience file [" << name << "] is corrupted. Size: " << size
           << ", exp-size: " << expSize << ", exp-count: " << expCount;
        say(ss.str());
        return false;
    }
    if (!signed_) {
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
    bool whole = expSize % RecordSize == 0;
    for (uint64_t done = 0; whole && done < expCount;) {
        if (abortLoading) {
            std::free(block);
            std::free(staging);
            return false;
        }
        const size_t want = size_t(std::min<uint64_t>(ChunkRecords, expCount - done));
        const size_t got = file.read(staging, want * RecordSize) / RecordSize;
        for (size_t j = 0; j < got; ++j) {
            ExpEntryEx& e = block[done + j];
            decode(staging + j * RecordSize, e);
            e.next = nullptr;
            whole = whole && plausible(e);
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

    if (!whole) {
        uint64_t kept = 0;
        if (!read_damaged(file, name, expSize, block, kept)) {
            std::free(block);
            return false;
        }
        expCount = kept;
    }

    // Sized once for the whole file rather than doubled along the way; when
    // that much memory is not there, growing as needed may still succeed.
    positionMap.reserve(positionMap.size() + size_t(expCount));

    const size_t positionsBefore = positionMap.size();
    size_t duplicates = 0;
    bool mapFull = false;
    const size_t i = link_records(block, size_t(expCount), duplicates, mapFull);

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

void ExperienceData::add_outcome_experience(Key k, Move m, Value v, Depth d) {
    newOutcomeExp.push_back(ExpRecord{k, m, v, d, OutcomeFill});
}

// What was just saved also enters the map, as a load of the file would take
// it, so that an engine kept running from game to game uses what it learnt.
// Saves run between searches: no search reads the map meanwhile.
void ExperienceData::absorb_new_records() {
    size_t count = 0;
    for (const auto* list : {&newPvExp, &newMultiPvExp, &newOutcomeExp})
        for (const ExpRecord& r : *list) count += r.depth >= MinSavedDepth;
    if (!count) return;
    ExpEntryEx* block = static_cast<ExpEntryEx*>(std::malloc(count * sizeof(ExpEntryEx)));
    if (!block) return;  // the file has them: the next load takes them
    size_t i = 0;
    for (const auto* list : {&newPvExp, &newMultiPvExp, &newOutcomeExp})
        for (const ExpRecord& r : *list)
            if (r.depth >= MinSavedDepth) {
                static_cast<ExpRecord&>(block[i]) = r;
                block[i++].next = nullptr;
            }
    size_t duplicates = 0;
    bool mapFull = false;
    link_records(block, count, duplicates, mapFull);
    dataBlocks.push_back(block);
}

void ExperienceData::hold_for_rewrite(const std::string& fileName) {
    const std::string path = Utility::map_path(fileName);
    // A file that is not there yet has nothing to protect; locking would create it.
    if (!Utility::file_exists(path)) return;
    auto lock = std::make_unique<Files::LockedFile>();
    if (lock->open(path, Files::Lock::Exclusive)) rewriteLock = std::move(lock);
}

void ExperienceData::save(const std::string& fileName, bool all) {
    wait_for_loading_finished();

    if (!has_new_experience() && !(all && !positionMap.empty())) return;

    size_t positions = 0, moves = 0, pvCount = 0, multiPvCount = 0, outcomeCount = 0;
    auto write_records = [&](RecordWriter& writer) {
        bool ok = true;
        if (all) {
            positionMap.for_each([&](Key, const ExpEntryEx* head) {
                ++positions;
                for (const ExpEntryEx* e = head; e && ok; e = e->next)
                    if (e->depth >= MinSavedDepth) {
                        ok = writer.put(*e);
                        ++moves;
                    }
            });
            ok = ok && writer.flush();
            if (!ok) say("info string Failed to save experience data to experience file [" + fileName + "]");
        }
        auto write_new = [&](const std::vector<ExpRecord>& records, size_t& count, const char* kind) {
            for (const ExpRecord& r : records)
                if (ok && r.depth >= MinSavedDepth) {
                    ok = writer.put(r);
                    ++count;
                }
            ok = ok && writer.flush();
            if (!ok)
                say(std::string("info string Failed to save new ") + kind + " experience entry to experience file ["
                    + fileName + "]");
        };
        if (ok) write_new(newPvExp, pvCount, "PV");
        if (ok) write_new(newMultiPvExp, multiPvCount, "MultiPV");
        // After the searches of the same game, so that a load meets them in this order
        if (ok) write_new(newOutcomeExp, outcomeCount, "outcome");
        return ok;
    };

    const std::string path = Utility::map_path(fileName);
    bool ok = all ? rewrite(fileName, path, write_records) : append(fileName, path, write_records);
    rewriteLock.reset();
    if (!ok) return;

    if (!all) absorb_new_records();
    newPvExp.clear();
    newMultiPvExp.clear();
    newOutcomeExp.clear();
    if (all)
        say("info string Saved " + std::to_string(positions) + " position(s) and " + std::to_string(moves)
            + " moves to experience file: " + fileName);
    else if (pvCount + multiPvCount || !outcomeCount)
        say("info string Saved " + std::to_string(pvCount) + " PV and " + std::to_string(multiPvCount)
            + " MultiPV entries to experience file: " + fileName);
    if (outcomeCount)
        say("info string Saved " + std::to_string(outcomeCount) + " entries learnt from the game's end to experience file: "
            + fileName);
}

// Several instances append to one file: the exclusive lock makes "look at the
// length, write the signature to an empty file, append" one step, and lets a
// failed save cut off exactly what it wrote, nothing another instance added.
bool ExperienceData::append(const std::string& fileName, const std::string& path,
                            const std::function<bool(RecordWriter&)>& write_records) {
    Files::LockedFile file;
    if (!file.open(path, Files::Lock::Exclusive)) {
        say("info string Failed to open experience file [" + fileName + "] for writing");
        return false;
    }
    const int64_t startSize = file.size();
    auto writer = std::make_unique<RecordWriter>(file);
    bool ok = startSize >= 0;
    if (ok && startSize == 0 && !writer->put_bytes(Signature, SignatureSize)) {
        say("info string Failed to write signature to experience file [" + fileName + "]");
        ok = false;
    }
    ok = ok && write_records(*writer);
    if (!ok && startSize >= 0 && !file.truncate(startSize))
        say("info string Could not restore experience file [" + fileName + "] after a failed save");
    return ok;
}

// A full rewrite goes to a new file beside the old one, which takes the old
// one's name in one step when it is complete: a failure at any point leaves
// the old file as it was, and no instance ever sees a half-written file. The
// old file stays as the backup. The lock, held from before the load, keeps
// other instances from appending to a file that is about to be replaced; they
// append to the new one once it is in place.
bool ExperienceData::rewrite(const std::string& fileName, const std::string& path,
                             const std::function<bool(RecordWriter&)>& write_records) {
    if (!rewriteLock || rewriteLock->name() != path) hold_for_rewrite(fileName);

    Files::LockedFile temp;
    if (!temp.create_beside(path)) {
        say("info string Failed to open experience file [" + fileName + "] for writing");
        return false;
    }
    auto writer = std::make_unique<RecordWriter>(temp);
    bool ok = writer->put_bytes(Signature, SignatureSize);
    if (!ok) say("info string Failed to write signature to experience file [" + fileName + "]");
    ok = ok && write_records(*writer);
    temp.close();

    if (ok && Utility::file_exists(path)) {
        const std::string backup = path + ".bak";
        if (Utility::file_exists(backup) && !Files::remove(backup))
            say("info string Could not deleted existing backup file: " + backup);
        else if (!Files::make_backup(path, backup))
            say("info string Could not create backup of current experience file");
    }
    if (ok && !Files::rename_over(temp.name(), path)) {
        say("info string Could not replace experience file [" + fileName + "]");
        ok = false;
    }
    if (!ok) Files::remove(temp.name());
    return ok;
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
    end_game();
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

// The records reach the file here: an interface may end the engine right
// after its game without a "quit".
void reload() {
    if (!currentExperience || !currentExperience->has_new_experience()) return;
    save();
    init();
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

// ------------------------------------------------------- learning from games

namespace {

// A score this far from equal in two searches in a row means the game is
// over (a resignation or an adjudication when the interface stops it there);
// two draw scores in a row at the end, a draw.
constexpr Value DecisiveScore = 1000;
constexpr Value DrawnScore = 2;
// The value a won game is worth to the positions that led to it.
constexpr Value OutcomeScore = 600;
// How far each value moves towards what followed it, and how much of what
// followed is the game's end rather than the next search's value (in 1/100).
constexpr int StepPercent = 40;
// One game moves a value by this much at most: a single result says little
// against an opponent that does not play the same moves every time, and
// turning away from the best move costs what the step allows.
constexpr int64_t MaxStep = 40;
constexpr int TracePercent = 95;

struct GameMove {
    Key key;
    Move move;
    Value value;
    Depth depth;
    bool learnable;
};

// The game being played. The searches are reported by the main search
// thread, the rest by the command loop; never both at once, but the lock
// keeps that from mattering.
std::mutex gameMutex;
std::vector<GameMove> gameMoves;
Color engineSide = White;
int lastGamePly = -1;
Outcome boardOutcome = Outcome::Unknown;

// How a position that is over on the board ended for the side to move.
Outcome over_on_board(const Position& pos) {
    if (LegalMoveList(pos).size() == 0) return pos.checkers() ? Outcome::Loss : Outcome::Draw;
    if (pos.halfmove_clock() >= 100) return Outcome::Draw;
    // Kings alone, or one knight or bishop beside them
    const int pieces = popcount(pos.pieces());
    if (pieces == 2 || (pieces == 3 && pos.pieces(Knight, Bishop))) return Outcome::Draw;
    return Outcome::Unknown;
}

Outcome flipped(Outcome o) {
    return o == Outcome::Win ? Outcome::Loss : o == Outcome::Loss ? Outcome::Win : o;
}

void reset_game() {
    gameMoves.clear();
    lastGamePly = -1;
    boardOutcome = Outcome::Unknown;
}

}  // namespace

Outcome outcome_from_scores(const Value* lastScores, int count) {
    if (count < 1) return Outcome::Unknown;
    const Value last = lastScores[count - 1];
    if (last != NoneValue && std::abs(last) >= TbWinInMaxPly) return last > 0 ? Outcome::Win : Outcome::Loss;
    if (count < 2) return Outcome::Unknown;
    const Value before = lastScores[count - 2];
    if (last == NoneValue || before == NoneValue) return Outcome::Unknown;
    if (last >= DecisiveScore && before >= DecisiveScore) return Outcome::Win;
    if (last <= -DecisiveScore && before <= -DecisiveScore) return Outcome::Loss;
    if (std::abs(last) <= DrawnScore && std::abs(before) <= DrawnScore) return Outcome::Draw;
    return Outcome::Unknown;
}

// A temporal-difference step, backwards from the end: each position's target
// is the game's result, seen through the values of the searches that
// followed it (the nearer ones weigh more), and its value moves part of the
// way there, from what earlier games taught when they did (a running average
// over the games through the position), else from its search's value. Mate
// and tablebase scores are facts already and stay as they are.
void outcome_values(const Value* values, const Value* learnt, int count, Outcome outcome, Value* out) {
    int64_t target = outcome == Outcome::Win ? OutcomeScore : outcome == Outcome::Loss ? -OutcomeScore : 0;
    for (int i = count - 1; i >= 0; --i) {
        const Value v = values[i];
        if (v == NoneValue || std::abs(v) >= KnownWinValue) {
            out[i] = NoneValue;
            continue;
        }
        const Value from = learnt && learnt[i] != NoneValue ? learnt[i] : v;
        // A won game does not lower what was already a win, nor a lost one raise a loss
        const bool confirmed =
            (outcome == Outcome::Win && target <= from) || (outcome == Outcome::Loss && target >= from);
        const int64_t step = std::clamp<int64_t>((target - from) * StepPercent / 100, -MaxStep, MaxStep);
        out[i] = confirmed ? NoneValue : Value(from + step);
        const int64_t seen = std::clamp<int64_t>(v, -OutcomeScore, OutcomeScore);
        target = (seen * (100 - TracePercent) + target * TracePercent) / 100;
    }
}

void note_search(const Position& pos, Move move, Value value, Depth depth, bool learnable) {
    if (!experienceEnabled) return;
    std::lock_guard<std::mutex> lock(gameMutex);
    if (!gameMoves.empty() && pos.side_to_move() != engineSide) reset_game();  // another game, seen from the other side
    engineSide = pos.side_to_move();
    lastGamePly = pos.game_ply();
    if (!move) {
        // Nothing to play: the game is over here
        boardOutcome = over_on_board(pos);
        return;
    }
    gameMoves.push_back(GameMove{pos.key(), move, value, depth, learnable});
}

void note_position(const Position& pos) {
    if (!experienceEnabled) return;
    // A position earlier than the game's last one starts another game
    if (pos.game_ply() < lastGamePly) end_game();
    std::lock_guard<std::mutex> lock(gameMutex);
    if (gameMoves.empty()) return;
    lastGamePly = pos.game_ply();
    const Outcome o = over_on_board(pos);
    if (o != Outcome::Unknown) boardOutcome = pos.side_to_move() == engineSide ? o : flipped(o);
}

void end_game() {
    std::lock_guard<std::mutex> lock(gameMutex);
    if (gameMoves.empty() || !currentExperience || settings.readonly || !settings.learnFromGames) {
        reset_game();
        return;
    }
    const int n = int(gameMoves.size());
    std::vector<Value> values(n), before(n), learnt(n);
    for (int i = 0; i < n; ++i) {
        values[i] = gameMoves[i].value;
        before[i] = NoneValue;
        for (const ExpEntryEx* e = currentExperience->probe(gameMoves[i].key); e; e = e->next)
            if (e->move == gameMoves[i].move && learnt_from_outcome(*e)) before[i] = e->value;
    }

    const Outcome outcome = boardOutcome != Outcome::Unknown ? boardOutcome : outcome_from_scores(values.data(), n);
    // Draws teach nothing: most games between equals are drawn, and moving
    // every drawn line's values towards equal only turns the engine away from
    // its best moves (at 10+0.1 that cost more than it brought).
    if (outcome == Outcome::Win || outcome == Outcome::Loss) {
        outcome_values(values.data(), before.data(), n, outcome, learnt.data());
        for (int i = 0; i < n; ++i)
            if (gameMoves[i].learnable && learnt[i] != NoneValue && gameMoves[i].depth >= MinSavedDepth)
                currentExperience->add_outcome_experience(gameMoves[i].key, gameMoves[i].move, learnt[i],
                                                          gameMoves[i].depth);
    }
    reset_game();
    save();
}

bool is_game_decided(const Position& pos, Value v) {
    if (pos.game_ply() > 200) return true;
    if (v != NoneValue && std::abs(v) > 520) return true;
    if (v != NoneValue && v <= 51 && pos.game_ply() > 120) return true;
    return popcount(pos.pieces()) < 9;
}

}  // namespace Experience
