#include "CommandLine.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace toolfiles {

namespace {

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

std::string Range(double lo, double hi) {
    char text[96];
    std::snprintf(text, sizeof text, "%.15g to %.15g", lo, hi);
    return text;
}

}  // namespace

bool ParseReal(const std::string& option, const std::string& text, double lo, double hi,
               double* value, std::string* why) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double v = text.empty() || std::isspace(static_cast<unsigned char>(text[0]))
                         ? 0
                         : std::strtod(begin, &end);
    if (end == nullptr || end == begin || *end != '\0') {
        *why = option + ": " + Quoted(text) + " is not a number";
        return false;
    }
    if (!std::isfinite(v)) {
        *why = option + ": " + text + " is not a finite number";
        return false;
    }
    if (v < lo || v > hi) {
        *why = option + ": " + text + " lies outside " + Range(lo, hi);
        return false;
    }
    *value = v;
    return true;
}

bool ParseInteger(const std::string& option, const std::string& text, int64_t lo, int64_t hi,
                  int64_t* value, std::string* why, bool hex) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const bool blank = text.empty() || std::isspace(static_cast<unsigned char>(text[0]));
    const long long v = blank ? 0 : std::strtoll(begin, &end, hex ? 0 : 10);
    if (end == nullptr || end == begin || *end != '\0') {
        *why = option + ": " + Quoted(text) + " is not a whole number";
        return false;
    }
    if (errno == ERANGE || v < lo || v > hi) {
        *why = option + ": " + text + " lies outside " + std::to_string(lo) + " to " +
               std::to_string(hi);
        return false;
    }
    *value = v;
    return true;
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) close(fd_);
}

bool FolderLock::Take(const std::string& folder, const std::string& program, std::string* why) {
    const std::string path = folder + "/.lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        *why = folder + ": cannot hold it for this run: " + path + ": " + std::strerror(errno);
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        char holder[256] = {};
        const ssize_t n = pread(fd, holder, sizeof holder - 1, 0);
        std::string who = n > 0 ? std::string(holder, size_t(n)) : "another run";
        while (!who.empty() && (who.back() == '\n' || who.back() == '\0')) who.pop_back();
        *why = folder + ": in use by " + who + "; wait for it to end or use another folder";
        close(fd);
        return false;
    }
    const std::string me = program + " (process " + std::to_string(getpid()) + ")\n";
    if (ftruncate(fd, 0) != 0 || pwrite(fd, me.data(), me.size(), 0) != ssize_t(me.size())) {
        // The lock holds without the name.
    }
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
    return true;
}

int FinishOutput(const char* program, int status) {
    std::cout.flush();
    const bool streamFailed = std::cout.fail();
    errno = 0;
    const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) || streamFailed;
    if (!failed) return status;
    // An earlier write's failure leaves no reason behind, only the mark.
    std::fprintf(stderr, "%s: standard output cannot be written%s%s\n", program,
                 errno != 0 ? ": " : "", errno != 0 ? std::strerror(errno) : "");
    return status == 0 ? 1 : status;
}

}  // namespace toolfiles
