// Shared set-up of the learning tests: board tables, the options the
// experience code reads, captured standard output and scratch files.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "board/position.h"

void init_learning_env();

// Replaces std::cout while alive; lines() splits what was written.
class CaptureOutput {
  public:
    CaptureOutput();
    ~CaptureOutput();
    std::string text() const { return buffer.str(); }
    std::vector<std::string> lines() const;

  private:
    std::ostringstream buffer;
    std::streambuf* saved;
};

// A fresh directory per test, removed with its files afterwards.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    std::string path(const std::string& name) const { return dir + "/" + name; }

  private:
    std::string dir;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_present(const std::string& path);

// A position with its own record, set from a FEN.
struct TestPosition {
    StateInfo si;
    Position pos;
    explicit TestPosition(const std::string& fen, bool chess960 = false) {
        init_learning_env();
        pos.set(fen, chess960, &si, nullptr);
    }
};

std::string shared_path(const std::string& rel);
