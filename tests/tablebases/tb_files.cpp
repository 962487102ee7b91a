/*
 * Creates and removes the scratch folders of the tests and moves whole table files in and out of
 * memory, so that a test can damage a copy.
 */
#include "tb_files.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "support/scratch_dir.h"
#include "tb_env.h"

TempDir::TempDir() {
    dir = make_scratch_dir("vorel-tb-");
}

TempDir::~TempDir() {
    // The clean-up below would otherwise empty the system's own temporary folder.
    if (dir == "/tmp") return;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") std::remove((dir + "/" + name).c_str());
        }
        closedir(d);
    }
    // rmdir removes only an empty folder, so the files go first.
    rmdir(dir.c_str());
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void copy_table(const std::string& name, const std::string& dir) {
    write_file(dir + "/" + name, read_file(syzygy_dir() + "/" + name));
}
