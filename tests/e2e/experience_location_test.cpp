// Where the engine keeps an experience file named without a folder: beside the
// executable when that folder may be written, else in the user's data folder
// ($XDG_DATA_HOME/vorel, or ~/.local/share/vorel), saying so on "info string".
// Each case runs a copy of the real binary from a folder of its own, with the
// current directory elsewhere, as an installed engine is run.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#ifndef VOREL_LAUNCHER
#define VOREL_LAUNCHER ""
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr uid_t Nobody = 65534;

struct Layout {
    fs::path root, bin, work, xdg, home;

    Layout() {
        std::string tmpl = (fs::temp_directory_path() / "vorel-exp-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) return;
        root = tmpl;
        bin = root / "bin";
        work = root / "work";
        xdg = root / "xdg";
        home = root / "home";
        for (const auto& d : {bin, work, xdg, home}) fs::create_directory(d);
        // Another user (see run) must reach the binary and write the data folders.
        fs::permissions(root, fs::perms(0755));
        for (const auto& d : {work, xdg, home}) fs::permissions(d, fs::perms(0777));
        fs::copy_file(VOREL_BINARY, bin / "vorel");
        fs::permissions(bin / "vorel", fs::perms(0755));
    }
    ~Layout() {
        if (root.empty()) return;
        std::error_code ec;
        fs::permissions(bin, fs::perms(0755), ec);
        fs::remove_all(root, ec);
    }
};

struct EngineRun {
    int status = -1;  // exit code; 125 when the child could not drop to another user
    std::string output;
};

// Runs "<engine> go depth 6" with the current directory `work`. byName starts
// it as a shell does from PATH; asOtherUser drops root to "nobody", for whom a
// folder without write permission really is read only.
EngineRun run_engine(const Layout& l, bool byName, bool xdgSet, bool asOtherUser) {
    EngineRun r;
    const fs::path outFile = l.root / "out.txt";
    fs::remove(outFile);
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0) _exit(126);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        if (chdir(l.work.c_str()) != 0) _exit(126);
        setenv("PATH", (l.bin.string() + ":/usr/bin:/bin").c_str(), 1);
        setenv("HOME", l.home.c_str(), 1);
        if (xdgSet)
            setenv("XDG_DATA_HOME", l.xdg.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        if (asOtherUser && getuid() == 0 && (setgid(Nobody) != 0 || setuid(Nobody) != 0)) _exit(125);
        const std::string program = (l.bin / "vorel").string();
        const char* argv0 = byName ? "vorel" : program.c_str();
        execl(program.c_str(), argv0, "go", "depth", "6", (char*)nullptr);
        _exit(127);
    }
    if (pid < 0) return r;
    // The search takes well under a second; the limit only guards a hung child.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream f(outFile);
    std::stringstream ss;
    ss << f.rdbuf();
    r.output = ss.str();
    return r;
}

} // namespace

TEST(ExperienceLocation, BesideTheExecutableElseInTheDataFolder) {
    if (std::string(VOREL_LAUNCHER) != "")
        GTEST_SKIP() << "the binary runs through an emulator here, which hides its own folder";
    enum Where { Beside, Xdg, Home };
    struct Case {
        const char* name;
        bool readOnlyBin, byName, xdgSet;
        Where where;
    } cases[] = {
        {"writable folder, started by path", false, false, true, Beside},
        {"writable folder, started by name from PATH", false, true, true, Beside},
        {"read-only folder, XDG_DATA_HOME set", true, false, true, Xdg},
        {"read-only folder, started by name, no XDG_DATA_HOME", true, true, false, Home},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Layout l;
        ASSERT_FALSE(l.root.empty());
        if (c.readOnlyBin) fs::permissions(l.bin, fs::perms(0555));
        const fs::path dataDir = c.where == Xdg ? l.xdg / "vorel" : l.home / ".local/share/vorel";
        const fs::path expected = c.where == Beside ? l.bin / "Vorel.exp" : dataDir / "Vorel.exp";

        EngineRun first = run_engine(l, c.byName, c.xdgSet, c.readOnlyBin);
        if (first.status == 125) GTEST_SKIP() << "cannot run the engine as another user here";
        if (c.readOnlyBin && access(l.bin.c_str(), W_OK) == 0 && getuid() != 0)
            GTEST_SKIP() << "this user may write a folder without write permission";
        ASSERT_EQ(first.status, 0) << first.output;
        EXPECT_NE(first.output.find("bestmove "), std::string::npos) << first.output;
        EXPECT_NE(first.output.find("info string Saved 1 PV"), std::string::npos) << first.output;
        ASSERT_TRUE(fs::is_regular_file(expected)) << first.output;
        EXPECT_FALSE(fs::exists(l.work / "Vorel.exp")) << "written to the current directory";
        const std::string note = "info string Cannot write to " + l.bin.string()
                                 + ": files named without a folder are kept in " + dataDir.string();
        if (c.where == Beside) {
            EXPECT_EQ(first.output.find("Cannot write to"), std::string::npos) << first.output;
            EXPECT_FALSE(fs::exists(l.xdg / "vorel"));
            EXPECT_FALSE(fs::exists(l.home / ".local"));
        } else {
            EXPECT_NE(first.output.find(note), std::string::npos) << first.output;
            EXPECT_FALSE(fs::exists(l.bin / "Vorel.exp"));
        }

        // The next run reads what the first one wrote.
        EngineRun second = run_engine(l, c.byName, c.xdgSet, c.readOnlyBin);
        ASSERT_EQ(second.status, 0) << second.output;
        EXPECT_EQ(second.output.find("Could not open experience file"), std::string::npos) << second.output;
        EXPECT_GT(fs::file_size(expected), std::uintmax_t(5 + 24)); // signature and one record, then more
    }
}
