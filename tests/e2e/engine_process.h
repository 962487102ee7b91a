// Runs the real engine binary as a child process with pipes on its standard
// streams, for end-to-end tests of the UCI conversation.
//
// Usage from any test area's tests.cmake:
//   vorel_add_test(my_e2e_tests tests/<area>/my_e2e_test.cpp)
//   add_dependencies(my_e2e_tests vorel)
// and in the test:
//   EngineProcess engine;                      // starts VOREL_BINARY
//   ASSERT_TRUE(engine.sync());                // skips the start-up report
//   engine.send("uci");
//   ASSERT_TRUE(engine.wait_for("uciok"));
//   auto lines = engine.read_until(std::regex("^bestmove "), std::chrono::seconds(30));
//
// Every read takes a timeout, standard error is drained alongside standard
// output (so the child never blocks on a full pipe) and the destructor always
// reaps the child: it closes the child's input, waits a little, then kills it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#ifndef VOREL_BINARY
#error "VOREL_BINARY must name the engine binary"
#endif
#ifndef VOREL_LAUNCHER
#define VOREL_LAUNCHER ""  // words put before the binary, "|"-separated (an emulator)
#endif

class EngineProcess {
  public:
    using Millis = std::chrono::milliseconds;
    static constexpr Millis DefaultTimeout{10000};

    // args are the command-line arguments after the program name; workDir, when
    // not empty, becomes the child's current directory.
    explicit EngineProcess(const std::vector<std::string>& args = {}, const std::string& workDir = "",
                           const std::string& binary = VOREL_BINARY) {
        signal(SIGPIPE, SIG_IGN); // a write to an engine that has quit must fail, not kill the test

        int in[2], out[2], err[2];
        if (pipe(in) != 0) return;
        if (pipe(out) != 0) {
            close_pair(in);
            return;
        }
        if (pipe(err) != 0) {
            close_pair(in);
            close_pair(out);
            return;
        }

        std::vector<std::string> argvStore;
        const std::string launcher = VOREL_LAUNCHER;
        for (size_t from = 0; from < launcher.size();) {
            size_t bar = launcher.find('|', from);
            if (bar == std::string::npos) bar = launcher.size();
            argvStore.push_back(launcher.substr(from, bar - from));
            from = bar + 1;
        }
        argvStore.push_back(binary);
        argvStore.insert(argvStore.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argvStore) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);

        pid = fork();
        if (pid == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            close_pair(in);
            close_pair(out);
            close_pair(err);
            if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(126);
            execvp(argv[0], argv.data());
            _exit(127);
        }

        close(in[0]);
        close(out[1]);
        close(err[1]);
        if (pid < 0) {
            close(in[1]);
            close(out[0]);
            close(err[0]);
            return;
        }
        toChild = in[1];
        fromChild = out[0];
        errFromChild = err[0];
        fcntl(toChild, F_SETFL, O_NONBLOCK);
        fcntl(fromChild, F_SETFL, O_NONBLOCK);
        fcntl(errFromChild, F_SETFL, O_NONBLOCK);
    }

    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    ~EngineProcess() {
        close_input();
        if (pid > 0 && !exited) {
            if (!wait_exit(Millis(5000))) {
                kill(pid, SIGKILL);
                int status;
                while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            }
        }
        if (fromChild >= 0) close(fromChild);
        if (errFromChild >= 0) close(errFromChild);
    }

    bool started() const { return pid > 0; }

    // Writes one line (a "\n" is appended). False when the child no longer reads.
    bool send(const std::string& line) { return write_raw(line + "\n"); }

    // Writes bytes exactly as given. Output arriving meanwhile is collected, so
    // a child that answers while it reads never blocks on a full pipe.
    bool write_raw(const std::string& bytes) {
        if (toChild < 0) return false;
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(toChild, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += size_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd fds[3];
                nfds_t count = 0;
                fds[count++] = {toChild, POLLOUT, 0};
                if (!outClosed) fds[count++] = {fromChild, POLLIN, 0};
                if (!errClosed) fds[count++] = {errFromChild, POLLIN, 0};
                if (poll(fds, count, 1000) < 0 && errno != EINTR) return false;
                drain();
                if (exited_now()) return false;
                continue;
            }
            return false;
        }
        return true;
    }

    // Sends "isready" and discards everything up to "readyok": the start-up
    // report, for instance.
    bool sync(Millis timeout = DefaultTimeout) {
        if (!send("isready")) return false;
        return bool(wait_for("readyok", timeout));
    }

    // End of input for the child, which treats it like "quit".
    void close_input() {
        if (toChild >= 0) close(toChild);
        toChild = -1;
    }

    // The next line of standard output without its end of line, or nothing when
    // the timeout passes or the output ends first.
    std::optional<std::string> read_line(Millis timeout = DefaultTimeout) {
        auto deadline = Clock::now() + timeout;
        while (true) {
            size_t nl = outBuf.find('\n');
            if (nl != std::string::npos) {
                std::string line = outBuf.substr(0, nl);
                outBuf.erase(0, nl + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return line;
            }
            if (outClosed) {
                if (outBuf.empty()) return std::nullopt;
                std::string rest;
                rest.swap(outBuf);
                return rest;
            }
            if (!pump(deadline)) return std::nullopt;
        }
    }

    // Reads lines until one begins with prefix; returns every line read, the
    // match last. found tells whether the match came before the timeout.
    std::vector<std::string> read_until(const std::string& prefix, Millis timeout = DefaultTimeout,
                                        bool* found = nullptr) {
        return read_until_match([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, timeout,
                                found);
    }

    std::vector<std::string> read_until(const std::regex& re, Millis timeout = DefaultTimeout,
                                        bool* found = nullptr) {
        return read_until_match([&](const std::string& l) { return std::regex_search(l, re); }, timeout,
                                found);
    }

    // Sends the commands, then "isready", and returns what came back before
    // "readyok"; ready tells whether it came before the timeout.
    std::vector<std::string> answer(const std::vector<std::string>& commands, bool& ready,
                                    Millis timeout = Millis(20000)) {
        for (const auto& c : commands) send(c);
        send("isready");
        ready = false;
        auto lines = read_until("readyok", timeout, &ready);
        if (ready) lines.pop_back();
        return lines;
    }

    // The first line that begins with prefix, or nothing on timeout.
    std::optional<std::string> wait_for(const std::string& prefix, Millis timeout = DefaultTimeout) {
        bool found = false;
        auto lines = read_until(prefix, timeout, &found);
        if (!found) return std::nullopt;
        return lines.back();
    }

    std::optional<std::string> wait_for(const std::regex& re, Millis timeout = DefaultTimeout) {
        bool found = false;
        auto lines = read_until(re, timeout, &found);
        if (!found) return std::nullopt;
        return lines.back();
    }

    // Every remaining line of output until the child closes it (or the timeout).
    std::vector<std::string> read_all(Millis timeout = DefaultTimeout) {
        std::vector<std::string> lines;
        auto deadline = Clock::now() + timeout;
        while (true) {
            auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
            if (left.count() < 0) left = Millis(0);
            auto line = read_line(left);
            if (!line) break;
            lines.push_back(*line);
        }
        return lines;
    }

    // Waits for the child to end; the exit status (or 128 + signal) or
    // nothing on timeout. Output keeps being collected meanwhile.
    std::optional<int> wait_exit(Millis timeout = DefaultTimeout) {
        if (exited) return exitCode;
        if (pid <= 0) return std::nullopt;
        auto deadline = Clock::now() + timeout;
        while (true) {
            int status;
            pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                exited = true;
                exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                drain();
                return exitCode;
            }
            if (Clock::now() >= deadline) return std::nullopt;
            pump(std::min(deadline, Clock::now() + Millis(20)));
        }
    }

    // Standard error collected so far.
    const std::string& error_text() {
        drain();
        return errBuf;
    }

  private:
    using Clock = std::chrono::steady_clock;

    // Whether the child has ended (reaped here if so).
    bool exited_now() {
        if (exited || pid <= 0) return true;
        int status;
        if (waitpid(pid, &status, WNOHANG) != pid) return false;
        exited = true;
        exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }

    static void close_pair(int p[2]) {
        close(p[0]);
        close(p[1]);
    }

    template <typename Pred>
    std::vector<std::string> read_until_match(Pred match, Millis timeout, bool* found) {
        std::vector<std::string> lines;
        if (found) *found = false;
        auto deadline = Clock::now() + timeout;
        while (true) {
            auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
            if (left.count() < 0) left = Millis(0);
            auto line = read_line(left);
            if (!line) return lines;
            lines.push_back(*line);
            if (match(*line)) {
                if (found) *found = true;
                return lines;
            }
        }
    }

    // Moves whatever is available into the buffers, waiting until the deadline
    // for something to arrive. False when nothing came before the deadline.
    bool pump(Clock::time_point deadline) {
        if (pid <= 0) return false;
        while (true) {
            if (outClosed && errClosed) return false;
            pollfd fds[2];
            int n = 0;
            if (!outClosed) fds[n++] = {fromChild, POLLIN, 0};
            if (!errClosed) fds[n++] = {errFromChild, POLLIN, 0};
            auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
            if (left < 0) left = 0;
            int r = poll(fds, nfds_t(n), int(left));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            bool gotOutput = false;
            for (int i = 0; i < n; ++i)
                if (fds[i].revents) {
                    bool isOut = fds[i].fd == fromChild;
                    bool more = read_into(fds[i].fd, isOut ? outBuf : errBuf);
                    if (!more) (isOut ? outClosed : errClosed) = true;
                    gotOutput |= isOut;
                }
            if (gotOutput || outClosed) return true;
        }
    }

    void drain() {
        if (!outClosed && !read_into(fromChild, outBuf)) outClosed = true;
        if (!errClosed && !read_into(errFromChild, errBuf)) errClosed = true;
    }

    // Reads all that is available; false at end of file.
    static bool read_into(int fd, std::string& buf) {
        char chunk[65536];
        while (true) {
            ssize_t n = read(fd, chunk, sizeof(chunk));
            if (n > 0) {
                buf.append(chunk, size_t(n));
                continue;
            }
            if (n == 0) return false;
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
    }

    pid_t pid = -1;
    int toChild = -1, fromChild = -1, errFromChild = -1;
    bool outClosed = false, errClosed = false, exited = false;
    int exitCode = -1;
    std::string outBuf, errBuf;
};
