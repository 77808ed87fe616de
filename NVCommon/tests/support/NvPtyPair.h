// A pseudo-terminal pair for serial tests: the test holds the master, the
// code under test opens the slave through a link below the device root
// ("COMn:" -> <root>/dev/COMn).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

// Creates a raw pseudo-terminal pair and gives a test blocking-style reads and writes on the
// master end. The constructor opens and configures the pair, and ok() must be checked because
// failures are reported only there. LinkAs then publishes the slave under a device name for the
// code under test to open. The object owns the master descriptor, hence no copying.
class NvPtyPair {
public:
    NvPtyPair() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        // The slave can be opened only after grantpt and unlockpt succeed; otherwise slave_ stays
        // empty and ok() is false.
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0)
            slave_ = ptsname(master_);
        termios tio;
        if (master_ >= 0 && tcgetattr(master_, &tio) == 0) {
            // Raw mode turns off echo, line buffering and newline translation, so binary data
            // passes unchanged.
            cfmakeraw(&tio);
            tcsetattr(master_, TCSANOW, &tio);
        }
    }
    ~NvPtyPair() { Close(); }
    NvPtyPair(const NvPtyPair&) = delete;
    NvPtyPair& operator=(const NvPtyPair&) = delete;

    bool ok() const { return master_ >= 0 && !slave_.empty(); }
    int master() const { return master_; }
    const std::string& slave() const { return slave_; }
    void Close() {
        if (master_ >= 0) close(master_);
        // Resetting to -1 makes a second Close, such as the destructor's, harmless.
        master_ = -1;
    }

    // Points <root>/dev/<name> at the slave.
    bool LinkAs(const std::string& root, const std::string& name) const {
        std::error_code ec;
        std::filesystem::create_directories(root + "/dev", ec);
        const std::string link = root + "/dev/" + name;
        // create_symlink fails on an existing name, so an old link goes first. The result reflects
        // only the last step, since each call resets ec.
        std::filesystem::remove(link, ec);
        std::filesystem::create_symlink(slave_, link, ec);
        return !ec;
    }

    bool Write(const std::string& bytes) const {
        return write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

    // Reads until `count` bytes arrived or the time is up.
    std::string Read(size_t count, int timeout_ms = 3000) const {
        std::string out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (out.size() < count) {
            // Recomputed on each pass, so data trickling in cannot stretch the total wait beyond
            // timeout_ms.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd fd = {master_, POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n > 0)
                out.append(buffer, static_cast<size_t>(n));
            else if (n < 0 && errno != EAGAIN)
                break;
        }
        // May hold more than count bytes, as one read takes up to 4096, or fewer after a timeout
        // or read error.
        return out;
    }

private:
    int master_ = -1;
    std::string slave_;
};
