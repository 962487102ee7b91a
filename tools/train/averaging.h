// Parameter-wise work over the models of either network format: the
// checkpoints, the trainer's snapshot averages and netavg's mean of network
// files.
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace NetTrain {

// Calls f(weight of a, weight of b at the same place) for every parameter, in
// checkpoint order; a and b may be the same model.
template <typename M, typename F>
void for_each_parameter(M& a, const M& b, F f) {
    const auto x = a.parameters();
    const auto y = b.parameters();
    for (size_t p = 0; p < x.size(); ++p)
        for (size_t k = 0; k < x[p]->size(); ++k) f((*x[p])[k], (*y[p])[k]);
}

// A checkpoint: the format's magic, then every parameter vector as raw floats.
template <typename M>
bool save_checkpoint(const M& m, uint32_t magic, const std::string& path) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(&magic), 4);
    for (const std::vector<float>* v : m.parameters())
        f.write(reinterpret_cast<const char*>(v->data()), std::streamsize(v->size() * sizeof(float)));
    return bool(f);
}

// False for a file of another format or size, or with a value that is not finite.
template <typename M>
bool load_checkpoint(M& m, uint32_t magic, const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    uint32_t found = 0;
    f.read(reinterpret_cast<char*>(&found), 4);
    if (!f || found != magic) return false;
    for (std::vector<float>* v : m.parameters())
        f.read(reinterpret_cast<char*>(v->data()), std::streamsize(v->size() * sizeof(float)));
    if (!f || f.peek() != std::char_traits<char>::eof()) return false;
    for (const std::vector<float>* v : m.parameters())
        for (float x : *v)
            if (!std::isfinite(x)) return false;
    return true;
}

// The parameter-wise mean of network files of M's format; on failure, names
// the file that is not such a network in error.
template <typename M>
bool mean_of_network_files(const std::vector<std::string>& paths, M& mean, std::string& error) {
    if (paths.empty()) {
        error = "no network given";
        return false;
    }
    M next;
    for (size_t n = 0; n < paths.size(); ++n) {
        M& target = n == 0 ? mean : next;
        if (!target.load_network(paths[n])) {
            error = paths[n] + " is not a network file of this architecture";
            return false;
        }
        if (n == 0) continue;
        for_each_parameter(mean, next, [](float& sum, float w) { sum += w; });
    }
    const float inv = 1.0f / float(paths.size());
    for_each_parameter(mean, mean, [inv](float& sum, float) { sum *= inv; });
    return true;
}

}  // namespace NetTrain
