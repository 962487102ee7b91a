// Any bytes as an experience file: refused with a message, or loaded, probed,
// rewritten as a defragmentation rewrites it, and searched with (the experience book on) without a fault or an illegal
// move. The first byte chooses how the input makes the file: as it is, or as
// signed records whose keys are those of known positions, with the moves,
// values, depths and fill words of the input.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "frontend/ucioption.h"
#include "fuzz_env.h"
#include "learning/experience.h"

namespace {

void put_le(std::string& s, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}

// The file's records, sorted: the order of a rewrite follows the map's.
std::vector<std::string> records_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> recs;
    for (size_t i = Experience::SignatureSize; i + sizeof(Experience::ExpRecord) <= bytes.size();
         i += sizeof(Experience::ExpRecord))
        recs.push_back(bytes.substr(i, sizeof(Experience::ExpRecord)));
    std::sort(recs.begin(), recs.end());
    return recs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::init();
    if (size < 2) return 0;
    const std::vector<Key>& keys = Fuzz::known_keys();
    std::string file;
    if (data[0] % 2 == 0) {
        file.assign(reinterpret_cast<const char*>(data + 2), size - 2);
    } else {
        file.assign(Experience::Signature, Experience::SignatureSize);
        for (size_t i = 2; i + 8 <= size; i += 8) {
            const uint8_t* p = data + i;
            put_le(file, keys[(p[0] | p[1] << 8) % keys.size()], 8);
            uint32_t move = uint32_t(p[2] | p[3] << 8);
            if (p[7] & 1) move |= uint32_t(p[6]) << 24;  // beyond 16 bits
            put_le(file, move, 4);
            put_le(file, uint32_t(int32_t(int16_t(p[4] | p[5] << 8))), 4);
            put_le(file, uint32_t(int32_t(int8_t(p[6]))), 4);
            put_le(file, p[7] & 2 ? 0x12345678u : Experience::RecordFill, 4);
        }
    }
    const std::string path = Fuzz::write_file("fuzz.exp", reinterpret_cast<const uint8_t*>(file.data()), file.size());

    {
        Experience::ExperienceData exp;
        if (exp.load(path, true)) {
            for (Key k : keys) {
                int n = 0;
                for (const Experience::ExpEntryEx* e = exp.probe(k); e; e = e->next)
                    if (++n > 100000 || e->key != k) std::abort();
            }
            // A defragmented file is a fixed point: rewritten from its own
            // load it holds the same records.
            const std::string once = Fuzz::scratch_dir() + "/once.exp", twice = Fuzz::scratch_dir() + "/twice.exp";
            for (const std::string& f : {once, twice, once + ".bak", twice + ".bak"}) std::remove(f.c_str());
            exp.save(once, true);
            Experience::ExperienceData again;
            if (again.load(once, true)) {
                again.save(twice, true);
                if (records_of(once) != records_of(twice)) {
                    std::fprintf(stderr, "a defragmented file changed when defragmented again\n");
                    std::abort();
                }
            }
        }
    }

    // The engine's own use: the experience book at the root, the records in the search.
    Options["Experience Readonly"] = "true";
    Options["Experience Book"] = data[1] & 1 ? "true" : "false";
    Options["Experience File"] = path;
    Options["Experience Enabled"] = "true";
    const std::vector<std::string>& fens = Fuzz::known_fens();
    Fuzz::search(fens[(data[1] >> 1) % fens.size()], 1 + (data[1] >> 5) % 5);
    Options["Experience Enabled"] = "false";
    return 0;
}
