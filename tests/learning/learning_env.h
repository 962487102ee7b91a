// Shared set-up of the learning tests: board tables, the options the
// experience code reads, captured standard output and scratch files.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "board/position.h"
#include "support/scratch_dir.h"
#include "support/test_position.h"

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


std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_present(const std::string& path);


std::string shared_path(const std::string& rel);
