/*
 * Builds the texts by which the engine identifies itself. The preprocessor settles the compiler
 * and system names, and the build date and time are those of this file's own compilation, so they
 * do not move when only other files are rebuilt.
 */
#include "frontend/misc.h"

#include <iomanip>
#include <sstream>

namespace {

const std::string EngineName = "Vorel";
const std::string Version = "1.40a";
const std::string VersionSuffix = "";
const std::string Credits = "the Vorel developers";

std::string build_date() {
    // __DATE__ reads "Mmm dd yyyy" with the day blank-padded.
    std::istringstream date(__DATE__);
    std::string month, day, year;
    // Extraction skips the padding blank, so day 5 arrives as "5" and is written "05"; the
    // three-letter month is already wider than its field.
    date >> month >> day >> year;
    std::ostringstream ss;
    ss << year << '-' << std::setw(2) << std::setfill('0') << month << '-' << std::setw(2)
       << std::setfill('0') << day << ' ' << __TIME__;
    return ss.str();
}

} // namespace

std::string engine_info(bool toUci) {
    std::string info = EngineName + " " + Version + " " + VersionSuffix;
    // For UCI the first line is the bare name, so the caller has to print "id name" ahead of it.
    info += (toUci ? "\nid author " : " by ") + Credits;
    if (!toUci) info += "\n" + compiler_info() + "\nBuild date/time    : " + build_date() + "\n";
    return info;
}

std::string compiler_info() {
// # does not expand its operand, so the version macros must become numbers before they reach this
// inner macro; the outer one sees to that. Adjacent literals then join: 1, 2, 3 give "1.2.3".
#define VOREL_STRINGIFY2(x) #x
#define VOREL_STRINGIFY(x) VOREL_STRINGIFY2(x)
#define VOREL_VER_STRING(major, minor, patch)                                                                \
    VOREL_STRINGIFY(major) "." VOREL_STRINGIFY(minor) "." VOREL_STRINGIFY(patch)

    std::string compiler = "\nCompiled by ";
#if defined(__clang__)
    // Clang defines __GNUC__ as well, so it must be tested first.
    compiler += "clang++ ";
    compiler += VOREL_VER_STRING(__clang_major__, __clang_minor__, __clang_patchlevel__);
#elif defined(__GNUC__)
    compiler += "g++ (GNUC) ";
    compiler += VOREL_VER_STRING(__GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#else
    compiler += "unknown compiler ";
    compiler += "(unknown version)";
#endif

    compiler += " on ";
#if defined(__linux__)
    compiler += "Linux";
#elif defined(_WIN32)
    compiler += "Windows";
#elif defined(__APPLE__)
    compiler += "Apple";
#elif defined(__unix__)
    // Linux defines __unix__ too, so the specific systems are tested before this one.
    compiler += "Unix";
#else
    compiler += "unknown system";
#endif

    compiler += "\n__VERSION__ macro expands to: ";
#ifdef __VERSION__
    compiler += __VERSION__;
#else
    compiler += "(undefined macro)";
#endif
    compiler += "\n";
    return compiler;

#undef VOREL_VER_STRING
#undef VOREL_STRINGIFY
#undef VOREL_STRINGIFY2
}

const char* engine_logo() {
    // The last line starts with a tab and two blanks; the others are indented to
    // line up with it on an eight-column tab stop.
    return "       __     __            _ \n"
           "       \\ \\   / /__  _ __ ___| |\n"
           "        \\ \\ / / _ \\| '__/ _ \\ |\n"
           "         \\ V / (_) | | |  __/ |\n"
           "\t  \\_/ \\___/|_|  \\___|_|";
}

