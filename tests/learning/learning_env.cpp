/*
 * Gives the learning tests one-time table set-up, capture of std::cout by swapping its stream
 * buffer, and whole-file reads and writes.
 */
#include "learning/learning_env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>

#include "board/bitboard.h"
#include "eval/tables.h"

void init_learning_env() {
    static std::once_flag once;
    std::call_once(once, [] {
        init_tables();
    });
}

// buffer is declared before saved, so it already exists when its stream buffer is handed to
// std::cout; rdbuf returns the old one for the destructor to restore.
CaptureOutput::CaptureOutput() : saved(std::cout.rdbuf(buffer.rdbuf())) {}
// Nested captures must end in reverse order of creation, or std::cout is left pointing at a dead
// buffer.
CaptureOutput::~CaptureOutput() { std::cout.rdbuf(saved); }

std::vector<std::string> CaptureOutput::lines() const {
    std::vector<std::string> out;
    std::istringstream in(buffer.str());
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

bool file_present(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string shared_path(const std::string& rel) { return std::string(VOREL_SHARED_DIR) + "/" + rel; }
