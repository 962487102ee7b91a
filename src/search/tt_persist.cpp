// Keeping analysis across restarts: the table written to and read from the
// hash file byte for byte, and filled from EPD records that carry a depth, a
// best move in standard algebraic notation and an evaluation.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "board/position.h"
#include "board/san.h"
#include "search/settings.h"
#include "search/tt.h"
#include "util/files.h"
#include "util/sync_out.h"

namespace {

// Large tables go through the C library in pieces it handles everywhere.
constexpr size_t IoPiece = size_t(1) << 30;
constexpr uint64_t BytesPerMb = 1048576;
// An EPD record without an evaluation is stored with this value, which the
// search reads as "no value" (the same as an entry holding only an eval).
constexpr Value NoEpdValue = NoneValue;
constexpr long long NoCeYet = -1000000;

bool parse_int(const std::string& s, size_t at, long long& out) {
    if (at >= s.size()) return false;
    const char* begin = s.c_str() + at;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(begin, &end, 10);
    if (end == begin) return false;
    // An absurd number is clamped rather than wrapped.
    if (errno == ERANGE) v = v < 0 ? -1000000000LL : 1000000000LL;
    out = std::clamp(v, -1000000000LL, 1000000000LL);
    return true;
}

void trim_right(std::string& s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.pop_back();
}

Value convert_ce(long long ce) {
    long long v = ce >= 32001 ? ce - 767 : ce <= -32001 ? ce + 767 : ce * 126 / 100;
    // Keeps a 16-bit value field from wrapping on evaluations past a mate.
    return Value(std::clamp(v, -(long long)MateValue, (long long)MateValue));
}

void say(const std::string& line) { sync_cout << line << sync_endl; }

}  // namespace

void TranspositionTable::set_hash_file_name(const std::string& fname) { hashFileName = fname; }

// Written to a file beside the old one and renamed over it, so that a save
// that fails half way (a full disk) leaves the previous hash file whole.
bool TranspositionTable::save() {
    if (Files::is_special_file(hashFileName)) return false;
    const std::string temp = hashFileName + ".tmp";
    std::FILE* f = Files::open(temp, "wb");
    if (!f) return false;

    const char* data = reinterpret_cast<const char*>(clusters);
    uint64_t left = clusters ? clusterTotal * sizeof(Cluster) : 0;
    bool ok = true;
    while (ok && left > 0) {
        const size_t piece = size_t(std::min<uint64_t>(left, IoPiece));
        ok = std::fwrite(data, 1, piece, f) == piece;
        data += piece;
        left -= piece;
    }
    ok = std::fclose(f) == 0 && ok;
    ok = ok && Files::rename_over(temp, hashFileName);
    if (!ok) Files::remove(temp);
    return ok;
}

void TranspositionTable::load() {
    if (Files::is_special_file(hashFileName)) {
        say("info string Hash file " + hashFileName + " is not a regular file, the hash table is unchanged");
        return;
    }
    std::FILE* f = Files::open(hashFileName, "rb");
    // Only a regular file has a length to go by (a directory reports anything).
    long long length = Files::regular_size(f);

    // A table of no clusters cannot hold a key: a file too short to give one
    // MiB leaves the current table as it is.
    if (!f || length < 0) {
        if (f) std::fclose(f);
        say("info string Could not open hash file " + hashFileName + ", the hash table is unchanged");
        return;
    }
    if (uint64_t(length) < BytesPerMb) {
        std::fclose(f);
        say("info string Hash file " + hashFileName + " is shorter than 1 MiB, the hash table is unchanged");
        return;
    }

    resize(size_t(uint64_t(length) / BytesPerMb));

    // Bytes past the last whole MiB are ignored; a file that shrank meanwhile
    // leaves the rest of the freshly cleared table empty.
    char* data = reinterpret_cast<char*>(clusters);
    uint64_t left = clusterTotal * sizeof(Cluster);
    bool ok = std::fseek(f, 0, SEEK_SET) == 0;
    while (ok && left > 0) {
        const size_t piece = size_t(std::min<uint64_t>(left, IoPiece));
        ok = std::fread(data, 1, piece, f) == piece;
        data += piece;
        left -= piece;
    }
    std::fclose(f);
}

void TranspositionTable::load_epd_to_hash() {
    if (Files::is_special_file(hashFileName)) {
        say("info string EPD file " + hashFileName + " is not a regular file, nothing imported");
        return;
    }
    std::ifstream in(hashFileName);
    if (!in) return;

    if (!clusterTotal) {
        say("info string The hash table has no memory yet, EPD import skipped");
        return;
    }

    const bool chess960 = Search::settings.chess960;
    // Entries written here must look current to the probe and store rules,
    // which read the age from the high five bits of the same byte.
    const uint8_t age = uint8_t(searchAge & 0xF8);

    std::string line;
    for (long long lineNo = 1; std::getline(in, line); ++lineNo) {
        trim_right(line);
        const std::string where = "info string EPD line " + std::to_string(lineNo);
        if (line.find_first_not_of(" \t") == std::string::npos) {
            say(where + " is empty, skipped");
            continue;
        }

        std::vector<std::string> fields;
        for (size_t start = 0;;) {
            size_t semi = line.find(';', start);
            fields.push_back(line.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
            if (semi == std::string::npos) break;
            start = semi + 1;
        }

        const size_t acd = fields[0].find("acd");
        if (acd == std::string::npos) {
            say(where + " has no acd, skipped");
            continue;
        }
        long long depth;
        if (!parse_int(fields[0], acd + 4, depth)) {
            say(where + " has no depth after acd, skipped");
            continue;
        }
        const std::string fen = fields[0].substr(0, acd);
        std::string why;
        if (!Position::validate_fen(fen, chess960, why)) {
            say(where + " has no valid position (" + why + "), skipped");
            continue;
        }

        say(fen);
        StateInfo st;
        Position pos;
        pos.set(fen, chess960, &st, nullptr);
        say(std::to_string(depth));

        Move move = MoveNone;
        long long ce = NoCeYet;
        Value value = NoEpdValue;
        for (size_t i = 1; i < fields.size(); ++i) {
            const std::string& f = fields[i];
            if (!move && f.size() >= 4 && f.compare(1, 3, "bm ") == 0) {
                std::string t = f.substr(4);
                trim_right(t);
                say(t);
                Move m = parse_san(pos, t);
                if (m) {
                    say("move ok");
                    move = m;
                }
            } else if (ce == NoCeYet && f.size() >= 4 && f.compare(1, 3, "ce ") == 0) {
                if (!parse_int(f, 4, ce)) {
                    ce = NoCeYet;
                    continue;
                }
                value = convert_ce(ce);
                say("ce " + std::to_string(value));
            }
        }

        // The depth byte holds depth + 7 and must stay above 0, the empty mark.
        const int d = int(std::clamp<long long>(depth, 0, MaxPly));
        const Key key = pos.key();
        bool found;
        TTEntry* tte = probe(key, found);
        if (move || tte->key64 != key) tte->move16 = uint16_t(move);
        tte->key64 = key;
        tte->depth8 = uint8_t(d + DepthEntryBias);
        tte->ageBound = uint8_t(age | 0x4 | BoundExact);
        tte->value16 = int16_t(value);
        tte->eval16 = int16_t(NoneValue);
    }
}
