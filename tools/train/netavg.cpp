// netavg: the parameter-wise mean of several network files.
//
// usage: netavg --out FILE NET1 NET2 [NET3 ...]
//
// Networks continued from the same network on different data, rates or seeds
// stay close to it in weight space; their mean keeps what they agree on and
// evens out the noise each picked up from its own positions and steps. Only
// networks with a common ancestor average like this. Every input must be a
// network file of this architecture (the files the engine reads); the output
// is one too, rounded back to the integer types. Either format is averaged;
// the first file decides which, and every other must be of the same.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "train/kb_model.h"
#include "train/model.h"

using namespace NetTrain;

namespace {

int usage() {
    std::fprintf(stderr, "usage: netavg --out FILE NET1 NET2 [NET3 ...]\n");
    return 2;
}

// The mean of the inputs in M's format, written to out.
template <typename M, typename Q>
int average(const std::vector<std::string>& inputs, const std::string& out, const char* name) {
    M mean;
    std::string error;
    if (!mean_of_networks(inputs, mean, error)) {
        std::fprintf(stderr, "netavg: %s\n", error.c_str());
        return 1;
    }
    const std::string bytes = Q(mean).file_bytes(std::string("Vorel ") + name + " mean of " + std::to_string(inputs.size()));
    std::ofstream f(out, std::ios::binary);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    if (!f) {
        std::fprintf(stderr, "netavg: cannot write %s\n", out.c_str());
        return 1;
    }
    std::fprintf(stderr, "netavg: wrote the mean of %zu networks to %s\n", inputs.size(), out.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string out;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--out" && i + 1 < argc)
            out = argv[++i];
        else if (!a.empty() && a[0] == '-')
            return usage();
        else
            inputs.push_back(a);
    }
    if (out.empty() || inputs.size() < 2) return usage();

    if (Kb::is_network_file(inputs[0])) return average<Kb::Model, Kb::QuantNet>(inputs, out, Kb::NetworkName);
    return average<Model, QuantNet>(inputs, out, NetworkName);
}
