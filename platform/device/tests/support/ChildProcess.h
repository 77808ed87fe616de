// A program run by a test: its standard output and error read as they come,
// its exit status waited for, and the process ended if the test leaves early
// (SIGTERM, so that it can clean up, then SIGKILL after 5 s).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

class ChildProcess {
public:
    // Starts argv[0] with the arguments; stdin is /dev/null unless keep_stdin
    // gives the test a pipe to write (Write, CloseInput).
    explicit ChildProcess(const std::vector<std::string>& argv, bool keep_stdin = false) {
        int out[2], err[2], in[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        if (keep_stdin) {
            posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        } else {
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        close(in[0]);
        out_ = out[0];
        err_ = err[0];
        in_ = in[1];
        if (!keep_stdin) CloseInput();
    }
    ~ChildProcess() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGTERM);
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (waitpid(pid_, nullptr, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() >= end) {
                    kill(pid_, SIGKILL);
                    waitpid(pid_, nullptr, 0);
                    break;
                }
                usleep(2000);
            }
        }
        CloseInput();
        if (out_ >= 0) close(out_);
        if (err_ >= 0) close(err_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void Signal(int signal) {
        if (pid_ > 0 && !exited_) kill(pid_, signal);
    }
    bool Write(const std::string& bytes) {
        return in_ >= 0 &&
               write(in_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    void CloseInput() {
        if (in_ >= 0) close(in_);
        in_ = -1;
    }

    // A time limit in milliseconds or as a duration.
    struct Limit {
        Limit(int ms) : ms(ms) {}
        template <typename Rep, typename Period>
        Limit(std::chrono::duration<Rep, Period> d)
            : ms(static_cast<int>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(d).count())) {}
        int ms;
    };

    // Reads until standard output (or error) holds `text` or the time is up.
    bool WaitForOutput(const std::string& text, Limit limit = 10000) {
        return WaitFor(out, text, limit.ms);
    }
    bool WaitForError(const std::string& text, Limit limit = 10000) {
        return WaitFor(err, text, limit.ms);
    }
    // What it printed so far, its output and then its errors, for a message.
    std::string Printed() const { return out + err; }
    // Waits for the exit (reading both outputs to their end); the exit
    // status, 128 + the signal, or -1 when it did not end in time.
    int Wait(Limit limit = 20000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit.ms);
        while (out_ >= 0 || err_ >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !Pump(static_cast<int>(left.count()))) break;
        }
        for (;;) {
            int status = 0;
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (done < 0 || std::chrono::steady_clock::now() >= end) return -1;
            usleep(2000);
        }
    }

    std::string out, err;

private:
    bool WaitFor(const std::string& stream, const std::string& text, int timeout_ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (stream.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !Pump(static_cast<int>(left.count())))
                return stream.find(text) != std::string::npos;
        }
        return true;
    }
    // One poll of both outputs; false when nothing is left to read or the time ran out.
    bool Pump(int timeout_ms) {
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        if (out_ < 0 && err_ < 0) return false;
        const int n = poll(fds, 2, timeout_ms);
        if (n <= 0) return false;
        Drain(fds[0], &out_, &out);
        Drain(fds[1], &err_, &err);
        return true;
    }
    static void Drain(const pollfd& p, int* fd, std::string* text) {
        if (*fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) return;
        char buffer[4096];
        const ssize_t n = read(*fd, buffer, sizeof buffer);
        if (n > 0) {
            text->append(buffer, static_cast<size_t>(n));
        } else {
            close(*fd);
            *fd = -1;
        }
    }

    pid_t pid_ = -1;
    int out_ = -1, err_ = -1, in_ = -1;
    bool exited_ = false;
};
