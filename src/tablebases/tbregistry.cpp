// The registry of available tables, the index tables of the encoding, and the
// lazy mapping of a table's file on its first probe.
#include <algorithm>
#include <deque>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <vector>

#include "board/bitboard.h"
#include "board/position.h"
#include "tablebases/tbcore.h"
#include "tablebases/tbprobe.h"
#include "util/files.h"
#include "util/sync_out.h"

namespace Tablebases {

// Keeps the registry of tables found on disk and maps a table's file when a probe first needs it.
// init clears the registry, fills the index tables and offers piece combinations to TBTables,
// which looks for the WDL file in the directories of tbPaths and hashes a WDL and DTZ pair under
// both material keys. find_table looks up such a key; mapped then maps the file under a lock per
// table type and lets setup_table check it. init destroys the old tables without taking that lock,
// so no probe may run at the same time.
int MaxCardinality;
std::string tbPaths;

int MapBelowDiagonal[64];
int MapA1D4[64];
int MapKK[10][64];
uint64_t BinomialTable[6][64];
int MapPawnSquare[64];
int LeadPawnIndex[6][64];
int LeadPawnFileSize[6][4];

namespace {

constexpr uint32_t WdlMagic = 0x5D23E871;
constexpr uint32_t DtzMagic = 0xA50C66D7;

// A file of the tablebase directories, found by its bare name.
class TBFile : public std::ifstream {
  public:
    // The first directory that holds the file wins. The open is only a test; map goes back to the
    // stored path later.
    explicit TBFile(const std::string& name) {
        std::istringstream dirs(tbPaths);
        std::string dir;
        while (std::getline(dirs, dir, Files::FolderListSeparator)) {
            if (dir.empty()) continue;
            path = Files::join(dir, name);
            if (Files::is_special_file(path)) {
                sync_cout << "info string Tablebase file " << path << " is not a regular file" << sync_endl;
                continue;
            }
            open(path);
            if (is_open()) {
                close();
                found = true;
                return;
            }
        }
    }

    bool exists() const { return found; }
    const std::string& file_path() const { return path; }

    // Maps the whole file; returns the byte after the magic, or null when the
    // file is unusable. Sizes that cannot be a table end the process.
    const uint8_t* map(void** baseAddress, uint64_t* mappingSize, TBType type) const {
        *baseAddress = nullptr;
        Files::Mapping m;
        const Files::MapResult r = Files::map(path, m);
        if (r == Files::MapResult::NotOpened) return nullptr;
        // The size must leave 16 modulo 64: 80 bytes pass, 96 do not. This also guarantees the
        // four bytes read for the magic below. The size is looked at only after a successful
        // mapping.
        if (r == Files::MapResult::NoSize || (r == Files::MapResult::Mapped && m.size % 64 != 16)) {
            std::cerr << "Corrupt tablebase file " << path << std::endl;
            std::exit(EXIT_FAILURE);
        }
        if (r == Files::MapResult::Failed) {
            std::cerr << "Could not mmap() " << path << std::endl;
            std::exit(EXIT_FAILURE);
        }

        *mappingSize = m.size;
        const uint8_t* data = static_cast<const uint8_t*>(m.base);
        // On a wrong magic *baseAddress is still null, so the table's destructor will not unmap
        // the file a second time.
        if (read_le32(data) != (type == Wdl ? WdlMagic : DtzMagic)) {
            std::cerr << "Corrupted table in file " << path << std::endl;
            Files::unmap(m);
            return nullptr;
        }
        *baseAddress = const_cast<void*>(m.base);
        return data + 4;
    }

  private:
    std::string path;
    bool found = false;
};

// Robin Hood hash of material keys; the bucket past the end stays empty so
// that every lookup stops there at the latest.
class TBTables {
    // A null wdl marks an empty bucket. A non-null dtz says nothing about the DTZ file, because
    // add looks only for the WDL one.
    struct Entry {
        Key key;
        TBTable<Wdl>* wdl;
        TBTable<Dtz>* dtz;

        template <TBType Type>
        TBTable<Type>* get() const {
            if constexpr (Type == Wdl)
                return wdl;
            else
                return dtz;
        }
    };

    // Must stay a power of two, since Size - 1 is the mask that picks the home bucket.
    static constexpr int Size = 1 << 12;
    static constexpr int Overflow = 1;

    Entry hashTable[Size + Overflow] = {};
    // The hash entries point into these deques. Appending to a deque leaves its elements in place,
    // while a growing vector would leave those pointers dangling.
    std::deque<TBTable<Wdl>> wdlTable;
    std::deque<TBTable<Dtz>> dtzTable;

    // Keeps entries ordered by home bucket. If buckets 5 and 6 hold entries with home 5 and bucket
    // 7 one with home 7, a new entry with home 5 takes bucket 7 and the displaced one moves on to
    // 8. There is no wrap-around: running past the last bucket ends the process.
    void insert(Key key, TBTable<Wdl>* wdl, TBTable<Dtz>* dtz) {
        uint32_t homeBucket = uint32_t(key) & (Size - 1);
        Entry entry{key, wdl, dtz};

        for (uint32_t bucket = homeBucket; bucket < Size; ++bucket) {
            Key otherKey = hashTable[bucket].key;
            // Equal keys occur for symmetric material such as KRvKR, where key1 equals key2 and
            // the second insert overwrites the first.
            if (otherKey == entry.key || !hashTable[bucket].wdl) {
                hashTable[bucket] = entry;
                return;
            }
            // The entry nearer its home gives way to the one farther from it.
            uint32_t otherHomeBucket = uint32_t(otherKey) & (Size - 1);
            if (otherHomeBucket > homeBucket) {
                std::swap(entry, hashTable[bucket]);
                homeBucket = otherHomeBucket;
            }
        }
        std::cerr << "TB hash table size too low!" << std::endl;
        std::exit(EXIT_FAILURE);
    }

  public:
    // Needs no bounds check because insert never fills the last bucket. An unknown key ends at an
    // empty bucket, whose null pointer is returned.
    template <TBType Type>
    TBTable<Type>* get(Key key) const {
        for (const Entry* entry = &hashTable[uint32_t(key) & (Size - 1)];; ++entry)
            if (entry->key == key || !entry->wdl) return entry->get<Type>();
    }

    // Destroying the tables unmaps their files, so pointers obtained earlier from get are invalid
    // afterwards.
    void clear() {
        std::fill(std::begin(hashTable), std::end(hashTable), Entry{});
        wdlTable.clear();
        dtzTable.clear();
    }

    size_t size() const { return wdlTable.size(); }

    void add(const std::vector<PieceType>& pieceTypes) {
        std::string code;
        for (PieceType pt : pieceTypes) code += PieceLetters[pt];
        // The search starts at 1 to skip the first king: KQK becomes KQvK. The list must therefore
        // begin with a king and contain a second one.
        code.insert(code.find('K', 1), "v");

        if (!TBFile(code + ".rtbw").exists()) return;

        MaxCardinality = std::max(int(pieceTypes.size()), MaxCardinality);

        // The DTZ table copies its material data from the WDL table, so that one has to be built
        // first.
        wdlTable.emplace_back(code);
        dtzTable.emplace_back(wdlTable.back());

        insert(wdlTable.back().key1, &wdlTable.back(), &dtzTable.back());
        insert(wdlTable.back().key2, &wdlTable.back(), &dtzTable.back());
    }
};

// From here on the name means this object, which hides the class of the same name.
TBTables TBTables;

std::mutex& mapping_mutex(TBType type) {
    static std::mutex mutexes[2];
    return mutexes[type];
}

}  // namespace

template <TBType Type>
TBTable<Type>::TBTable(const std::string& code) {
    static_assert(Type == Wdl, "a DTZ table is made from its WDL twin");
    StateInfo st;
    Position pos;

    key1 = pos.set(code, White, &st).material_key();
    pieceTotal = pos.count_all();
    hasPawns = pos.pieces(Pawn);

    // Kings are left out of the count, as they would make this true for any material. Without
    // pawns, the flag makes setup_groups use a leading group of three pieces instead of two.
    hasUniquePieces = false;
    for (Color c : {White, Black})
        for (PieceType pt = Pawn; pt < King; ++pt)
            if (pos.count(c, pt) == 1) hasUniquePieces = true;

    // The colour with fewer pawns (but some) leads, White on equal counts.
    bool whiteLeads = !pos.count<Pawn>(Black) ||
                      (pos.count<Pawn>(White) && pos.count<Pawn>(Black) >= pos.count<Pawn>(White));
    // For KPPvKP Black leads with one pawn, giving pawnCount {1, 2}; KPvK gives {1, 0}.
    Color lead = whiteLeads ? White : Black;
    pawnCount[0] = uint8_t(pos.count(lead, Pawn));
    pawnCount[1] = uint8_t(pos.count(~lead, Pawn));

    // This replaces the position, so everything counted above must be read before it.
    key2 = pos.set(code, Black, &st).material_key();
}

template <TBType Type>
TBTable<Type>::TBTable(const TBTable<Wdl>& wdl) {
    static_assert(Type == Dtz, "only a DTZ table copies a WDL one");
    key1 = wdl.key1;
    key2 = wdl.key2;
    pieceTotal = wdl.pieceTotal;
    hasPawns = wdl.hasPawns;
    hasUniquePieces = wdl.hasUniquePieces;
    pawnCount[0] = wdl.pawnCount[0];
    pawnCount[1] = wdl.pawnCount[1];
}

template <TBType Type>
TBTable<Type>::~TBTable() {
    if (baseAddress) Files::unmap({baseAddress, mappingSize});
}

template <TBType Type>
TBTable<Type>* find_table(Key key) {
    return TBTables.get<Type>(key);
}

template TBTable<Wdl>* find_table<Wdl>(Key key);
template TBTable<Dtz>* find_table<Dtz>(Key key);

template <TBType Type>
void* mapped(TBTable<Type>& e, const Position& pos) {
    // Once published, a table is immutable and read without the lock.
    if (e.mapReady.load(std::memory_order_acquire)) return e.baseAddress;

    std::lock_guard<std::mutex> lock(mapping_mutex(Type));
    // Another thread may have finished the mapping while this one waited. A relaxed load is enough
    // because the mutex already orders the two.
    if (e.mapReady.load(std::memory_order_relaxed)) return e.baseAddress;

    // The file name follows the probed position, stronger side (key1) first.
    std::string w, b;
    // Letters run from king down to pawn, the order init uses for its names. With a lone white
    // king against king and queen, w is K and b is KQ; the key differs from key1, so the name
    // becomes KQvK.
    for (PieceType pt = King; pt >= Pawn; --pt) {
        w += std::string(size_t(pos.count(White, pt)), PieceLetters[pt]);
        b += std::string(size_t(pos.count(Black, pt)), PieceLetters[pt]);
    }
    std::string name = (e.key1 == pos.material_key() ? w + 'v' + b : b + 'v' + w) +
                       (Type == Wdl ? ".rtbw" : ".rtbz");

    TBFile file(name);
    const uint8_t* data = file.map(&e.baseAddress, &e.mappingSize, Type);
    if (data) {
        std::string why;
        if (!setup_table(e, data, pos, why)) {
            sync_cout << "info string Damaged tablebase file " << file.file_path() << ": " << why
                      << "; table not used" << sync_endl;
            Files::unmap({e.baseAddress, e.mappingSize});
            // Null tells callers there is no table and keeps the destructor from unmapping again.
            e.baseAddress = nullptr;
        }
    }

    // Must come last, since readers skip the lock once they see it. It is set after a failure too,
    // so an unusable file is not tried again on each probe.
    e.mapReady.store(true, std::memory_order_seq_cst);
    return e.baseAddress;
}

template void* mapped<Wdl>(TBTable<Wdl>& e, const Position& pos);
template void* mapped<Dtz>(TBTable<Dtz>& e, const Position& pos);

// The order matters: MapKK is built from MapA1D4, and the lead pawn tables from BinomialTable.
void init_index_tables() {
    int code = 0;
    for (Square s = SqA1; s <= SqH8; ++s) MapBelowDiagonal[s] = off_a1h8(s) < 0 ? code++ : 0;

    // The ten squares a king can be folded to: below the diagonal, then on it.
    code = 0;
    std::fill(std::begin(MapA1D4), std::end(MapA1D4), 0);
    std::vector<Square> diagonal;
    // Gives b1, c1, d1, c2, d2, d3 the codes 0 to 5, then a1, b2, c3, d4 the codes 6 to 9.
    for (Square s = SqA1; s <= SqD4; ++s)
        if (off_a1h8(s) < 0 && file_of(s) <= FileD)
            MapA1D4[s] = code++;
        else if (!off_a1h8(s) && file_of(s) <= FileD)
            diagonal.push_back(s);
    for (Square s : diagonal) MapA1D4[s] = code++;

    // King pairs: the first king folded, the second anywhere not adjacent.
    // With both kings on the diagonal the pair is numbered last.
    std::vector<std::pair<int, Square>> bothOnDiagonal;
    code = 0;
    for (auto& row : MapKK) std::fill(std::begin(row), std::end(row), 0);
    // Squares outside the triangle also hold 0 in MapA1D4, so for idx 0 only b1 is accepted.
    for (int idx = 0; idx < 10; idx++)
        for (Square s1 = SqA1; s1 <= SqD4; ++s1)
            if (MapA1D4[s1] == idx && (idx || s1 == SqB1)) {
                for (Square s2 = SqA1; s2 <= SqH8; ++s2) {
                    if ((PseudoAttacks[King][s1] | s1) & s2) continue;
                    // With the first king on the diagonal, a second king above it is the mirror
                    // image of one below.
                    if (!off_a1h8(s1) && off_a1h8(s2) > 0) continue;
                    if (!off_a1h8(s1) && !off_a1h8(s2))
                        bothOnDiagonal.emplace_back(idx, s2);
                    else
                        MapKK[idx][s2] = code++;
                }
            }
    // These 21 pairs get the codes 441 to 461, which makes the 462 that setup_groups multiplies
    // by.
    for (auto& p : bothOnDiagonal) MapKK[p.first][p.second] = code++;

    BinomialTable[0][0] = 1;
    // Pascal's rule with k as the first index: [2][4] is [1][3] + [2][3] = 3 + 3 = 6. Cells with k
    // above n stay 0.
    for (int n = 1; n < 64; n++)
        for (int k = 0; k < 6 && k <= n; ++k)
            BinomialTable[k][n] = (k > 0 ? BinomialTable[k - 1][n - 1] : 0) +
                                  (k < n ? BinomialTable[k][n - 1] : 0);

    // Pawn squares ordered edge files first and, on a file, low ranks first.
    int availableSquares = 47;
    // The first pass numbers the squares: a2 47, h2 46, a3 45, down to e7 at 0. For two lead pawns
    // the index is then 0 on a2, 47 on a3 and 47 + 45 = 92 on a4.
    for (int leadPawnsCnt = 1; leadPawnsCnt <= 5; ++leadPawnsCnt)
        for (File f = FileA; f <= FileD; ++f) {
            int idx = 0;
            for (Rank r = Rank2; r <= Rank7; ++r) {
                Square sq = make_square(f, r);
                if (leadPawnsCnt == 1) {
                    MapPawnSquare[sq] = availableSquares--;
                    MapPawnSquare[flip_file(sq)] = availableSquares--;
                }
                LeadPawnIndex[leadPawnsCnt][sq] = idx;
                idx += int(BinomialTable[leadPawnsCnt - 1][MapPawnSquare[sq]]);
            }
            LeadPawnFileSize[leadPawnsCnt][f] = idx;
        }
}

void init(const std::string& paths) {
    TBTables.clear();
    MaxCardinality = 0;
    tbPaths = paths;

    // MaxCardinality stays 0 here, so rank_root_moves does not probe.
    if (paths.empty() || paths == "<empty>") return;

    init_index_tables();

    auto add = [](std::initializer_list<PieceType> list) { TBTables.add(std::vector<PieceType>(list)); };
    // Descending piece order within a side names each combination once: KQRvK is offered, KRQvK is
    // not. add itself does not look for duplicates.
    for (PieceType p1 = Pawn; p1 < King; ++p1) {
        add({King, p1, King});

        for (PieceType p2 = Pawn; p2 <= p1; ++p2) {
            add({King, p1, p2, King});
            add({King, p1, King, p2});

            for (PieceType p3 = Pawn; p3 < King; ++p3) add({King, p1, p2, King, p3});

            for (PieceType p3 = Pawn; p3 <= p2; ++p3) {
                add({King, p1, p2, p3, King});

                for (PieceType p4 = Pawn; p4 <= p3; ++p4) {
                    add({King, p1, p2, p3, p4, King});
                    for (PieceType p5 = Pawn; p5 <= p4; ++p5) add({King, p1, p2, p3, p4, p5, King});
                    for (PieceType p5 = Pawn; p5 < King; ++p5) add({King, p1, p2, p3, p4, King, p5});
                }

                for (PieceType p4 = Pawn; p4 < King; ++p4) {
                    add({King, p1, p2, p3, King, p4});
                    for (PieceType p5 = Pawn; p5 <= p4; ++p5) add({King, p1, p2, p3, King, p4, p5});
                }
            }

            // With two pieces on both sides, the stronger pair comes first: KQRvKQN is offered,
            // KQNvKQR is not.
            for (PieceType p3 = Pawn; p3 <= p1; ++p3)
                for (PieceType p4 = Pawn; p4 <= (p1 == p3 ? p2 : p3); ++p4)
                    add({King, p1, p2, King, p3, p4});
        }
    }

    // Counts materials with a WDL file, not hash entries or DTZ files.
    sync_cout << "info string Found " << TBTables.size() << " tablebases" << sync_endl;
}

}  // namespace Tablebases
