// usbdevsim's command in a child process, and what a simulated device
// stored, for the downloaders' end-to-end tests.
#pragma once

#include <QTest>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace brovtest {

// usbdevsim in a child process with its devices under root. Its output is
// read as it comes; killOn, when given, kills the process with SIGKILL the
// moment that text shows (its device folders stay, their pipes break).
class SimProcess {
public:
    SimProcess(const std::string& root, const std::vector<std::string>& arguments,
               const std::string& killOn = "")
        : killOn_(killOn) {
        std::vector<std::string> all = {USBDEVSIM_EXE, "--root", root};
        all.insert(all.end(), arguments.begin(), arguments.end());
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            dup2(out[1], 2);
            close(out[0]);
            close(out[1]);
            std::vector<char*> argv;
            for (auto& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(USBDEVSIM_EXE, argv.data());
            _exit(127);
        }
        close(out[1]);
        outFd_ = out[0];
        reader_ = std::thread([this, fd = out[0]] { Read(fd); });
        started_ = WaitFor("Ctrl-C stops", 10000);
    }
    ~SimProcess() {
        Stop(SIGINT);
        if (reader_.joinable()) reader_.join();
    }
    bool Started() const { return started_; }
    std::string Output() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return output_;
    }
    bool WaitFor(const std::string& text, int ms) const {
        return QTest::qWaitFor([&] { return Output().find(text) != std::string::npos; }, ms);
    }
    bool Killed() const { return killed_.load(); }
    // True while the command has nothing to do: every thread of it asleep
    // (or the command ended) and all it printed read. A test whose time runs
    // only then keeps a device slowed by the machine's load from losing to a
    // time-out. A stopped thread (SIGSTOP, a debugger) counts as one kept
    // from running, not as one asleep.
    bool Idle() const {
        pid_t pid = -1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            int unread = 0;
            if (outFd_ >= 0 && ioctl(outFd_, FIONREAD, &unread) == 0 && unread > 0) return false;
            pid = pid_;
        }
        if (pid <= 0) return true;
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        DIR* dir = opendir(tasks.c_str());
        if (!dir) return true;
        bool idle = true;
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream in(tasks + "/" + entry->d_name + "/stat");
            const std::string stat((std::istreambuf_iterator<char>(in)), {});
            // The state follows the name, which may hold any character.
            const size_t end = stat.rfind(')');
            if (end == std::string::npos || end + 2 >= stat.size()) continue;
            const char state = stat[end + 2];
            if (state == 'R' || state == 'D' || state == 'T' || state == 't') {
                idle = false;
                break;
            }
        }
        closedir(dir);
        return idle;
    }
    void Stop(int signal) {
        pid_t pid = -1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            std::swap(pid, pid_);
        }
        if (pid <= 0) return;
        kill(pid, signal);
        waitpid(pid, nullptr, 0);
    }

private:
    void Read(int fd) {
        char buffer[4096];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
            std::lock_guard<std::mutex> lock(mutex_);
            output_.append(buffer, size_t(n));
            if (!killOn_.empty() && !killed_.load() && pid_ > 0 &&
                output_.find(killOn_) != std::string::npos) {
                kill(pid_, SIGKILL);
                killed_.store(true);
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            outFd_ = -1;
        }
        close(fd);
    }
    const std::string killOn_;
    mutable std::mutex mutex_;
    std::string output_;
    pid_t pid_ = -1;
    int outFd_ = -1;  // the output's read end while the reader holds it
    std::thread reader_;
    std::atomic<bool> killed_{false};
    bool started_ = false;
};

// The file's bytes at offset in a device's disk file.
inline std::vector<uint8_t> Stored(const std::string& disk, uint64_t offset, size_t length) {
    std::vector<uint8_t> bytes(length);
    std::ifstream in(disk, std::ios::binary);
    in.seekg(std::streamoff(offset));
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(length));
    return bytes;
}

}  // namespace brovtest
