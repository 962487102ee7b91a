// The UCI option table: every setting a user or interface can change, read by
// name wherever it matters.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <map>
#include <string>

namespace UCI {

class Option;

// Option names match without regard to letter case.
struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

using OptionsMap = std::map<std::string, Option, CaseInsensitiveLess>;

class Option {
  public:
    using ChangeHandler = void (*)(const Option&);

    Option(ChangeHandler h = nullptr);                                        // button
    Option(bool v, ChangeHandler h = nullptr);                                // check
    Option(const char* v, ChangeHandler h = nullptr);                         // string
    Option(double v, int minv, int maxv, ChangeHandler h = nullptr);          // spin
    Option(const char* list, const char* current, ChangeHandler h = nullptr); // combo

    // Registration: takes everything from o and the next registration index.
    void operator<<(const Option& o);
    // Assignment from "setoption": values of the wrong form are ignored.
    Option& operator=(const std::string& v);
    Option& operator=(const char* v) { return *this = std::string(v); }

    operator double() const;
    operator std::string() const;
    bool operator==(const char* s) const;
    bool operator!=(const char* s) const { return !(*this == s); }

    const std::string& type() const { return typeName; }

  private:
    friend std::ostream& operator<<(std::ostream& os, const OptionsMap& om);

    std::string defaultText, valueText, typeName;
    int minValue = 0, maxValue = 0;
    size_t insertIndex = 0;
    ChangeHandler handler = nullptr;
};

void init(OptionsMap& om);
std::ostream& operator<<(std::ostream& os, const OptionsMap& om);

// Change handlers: each makes an accepted change take effect at once.
void on_logger(const Option& o);
void on_threads(const Option& o);
void on_full_threads(const Option& o);
void on_hash_size(const Option& o);
void on_clear_hash(const Option& o);
void on_HashFile(const Option& o);
void SaveHashtoFile(const Option& o);
void LoadHashfromFile(const Option& o);
void LoadEpdToHash(const Option& o);
void on_tb_path(const Option& o);
void on_book_file(const Option& o);
void on_book_file2(const Option& o);
void on_best_book_move(const Option& o);
void on_book_depth(const Option& o);
void on_exp_enabled(const Option& o);
void on_exp_file(const Option& o);
void on_use_NNUE(const Option& o);
void on_eval_file(const Option& o);

} // namespace UCI

extern UCI::OptionsMap Options;
