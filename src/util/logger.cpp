#include "util/logger.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <streambuf>

#include "util/sync_out.h"

namespace {

// Sits between a standard stream and the buffer it had before, copying every
// character to the log file. One "last character" is shared by input and
// output so that a prefix starts each line of the conversation exactly once.
class Tie : public std::streambuf {
  public:
    Tie(std::streambuf* wrapped, std::streambuf* log) : buf(wrapped), logBuf(log) {}

    std::streambuf* buf;

  protected:
    int sync() override { return logBuf->pubsync(), buf->pubsync(); }
    int overflow(int c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        return log(buf->sputc(traits_type::to_char_type(c)), "<< ");
    }
    int underflow() override { return buf->sgetc(); }
    int uflow() override { return log(buf->sbumpc(), ">> "); }

  private:
    int log(int c, const char* prefix) {
        if (traits_type::eq_int_type(c, traits_type::eof())) return c;
        if (lastLogged == '\n') logBuf->sputn(prefix, 3);
        logBuf->sputc(traits_type::to_char_type(c));
        lastLogged = c;
        return c;
    }

    std::streambuf* logBuf;
    static int lastLogged;
};

int Tie::lastLogged = '\n';

class Logger {
  public:
    static void start(const std::string& fileName) {
        static Logger logger;

        if (!fileName.empty() && !logger.file.is_open()) {
            logger.file.open(fileName, std::ofstream::out | std::ofstream::trunc);
            // A log is a help, not a need: the engine goes on without one.
            if (!logger.file.is_open()) {
                sync_cout << "info string Unable to open debug log file " << fileName << sync_endl;
                return;
            }
            std::cin.rdbuf(&logger.in);
            std::cout.rdbuf(&logger.out);
        } else if (fileName.empty() && logger.file.is_open()) {
            std::cout.rdbuf(logger.out.buf);
            std::cin.rdbuf(logger.in.buf);
            logger.file.close();
        }
    }

  private:
    Logger() : in(std::cin.rdbuf(), file.rdbuf()), out(std::cout.rdbuf(), file.rdbuf()) {}
    ~Logger() { start(""); }

    std::ofstream file; // declared first: the ties take its buffer
    Tie in, out;
};

} // namespace

void start_logger(const std::string& fileName) { Logger::start(fileName); }
