/*
 * Finds out whether the display named by the environment can be reached, before a program relies
 * on it. CheckDisplay picks the display from three variables, tries it once and keeps the result
 * for the life of the process. A Wayland display counts as there when its socket takes a
 * connection; an X display must also send back at least one byte after a set-up request. Both go
 * through Connect, which works on non-blocking sockets against a deadline, and failures travel
 * back as text for the caller to show.
 */
#include "Display.h"

#include "CommandLine.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>

namespace nvui {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative: poll takes a negative timeout as "wait for ever", while 0 makes it return at
// once.
int MsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// An unset variable reads as empty, so callers treat unset and empty alike.
std::string Text(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Connects without blocking past the deadline; the socket, or -1 with *why.
int Connect(int family, const sockaddr* address, socklen_t length, Clock::time_point deadline,
            const std::string& what, std::string* why) {
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *why = what + ": " + std::strerror(errno);
        return -1;
    }
    if (connect(fd, address, length) == 0) return fd;
    if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        // Stays ETIMEDOUT when poll reports nothing. Otherwise SO_ERROR tells how the connection
        // attempt ended, since a socket becomes writable after a failure as well.
        int error = ETIMEDOUT;
        if (poll(&p, 1, MsLeft(deadline)) > 0) {
            socklen_t size = sizeof error;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        }
        if (error == 0) return fd;
        *why = what + ": " + (error == ETIMEDOUT ? "no answer in time" : std::strerror(error));
    } else {
        *why = what + ": " + std::strerror(errno);
    }
    // The reason is already written by now, as close may change errno.
    close(fd);
    return -1;
}

int ConnectLocal(const std::string& number, Clock::time_point deadline, std::string* why) {
    const std::string path = "/tmp/.X11-unix/X" + number;
    // The abstract name first, as the X library does; then the file.
    for (bool abstract : {true, false}) {
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        // An abstract name starts with a NUL byte and has no terminator: every byte within the
        // length belongs to the name. A file path starts at 0 and counts its final NUL. For
        // display 0 the path has 17 characters, so both forms come to 18 bytes after the family.
        const size_t offset = abstract ? 1 : 0;
        // Fits without a check because the caller passes a number of at most five digits.
        std::memcpy(sa.sun_path + offset, path.c_str(), path.size());
        const socklen_t length =
            socklen_t(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
        const int fd =
            Connect(AF_UNIX, reinterpret_cast<const sockaddr*>(&sa), length, deadline, path, why);
        if (fd >= 0) return fd;
    }
    return -1;
}

int ConnectTcp(const std::string& host, int port, Clock::time_point deadline, std::string* why) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (status != 0) {
        *why = host + ": " + gai_strerror(status);
        return -1;
    }
    int fd = -1;
    // Tries the host's addresses in turn until one connects, all against the same deadline. After
    // a failure *why holds the reason of the last one tried.
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next)
        fd = Connect(a->ai_family, a->ai_addr, a->ai_addrlen, deadline, host + " port " + service,
                     why);
    freeaddrinfo(found);
    return fd;
}

// Whether a Wayland compositor takes a connection on the socket that
// WAYLAND_DISPLAY names (a path, or a name in the runtime folder).
bool WaylandAnswers(const std::string& display, int timeoutMs, std::string* why) {
    std::string path = display;
    if (display[0] != '/') {
        const std::string runtime = toolfiles::RuntimeFolder();
        if (runtime.empty()) {
            *why = "wayland display " + display + ": no runtime folder (XDG_RUNTIME_DIR) holds it";
            return false;
        }
        path = runtime + "/" + display;
    }
    sockaddr_un sa{};
    // An equal length is refused too, since the copy below includes the final NUL.
    if (path.size() >= sizeof sa.sun_path) {
        *why = "wayland display " + path + ": a name too long for a socket";
        return false;
    }
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    std::string reason;
    const int fd = Connect(AF_UNIX, reinterpret_cast<const sockaddr*>(&sa), sizeof sa,
                           Clock::now() + std::chrono::milliseconds(timeoutMs), path, &reason);
    if (fd < 0) {
        *why = "wayland display " + reason;
        return false;
    }
    close(fd);
    return true;
}

}  // namespace

// Looks only at whether a variable is set and not empty; nothing is connected.
bool DisplayAvailable() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

bool XDisplayAnswers(const std::string& display, int timeoutMs, std::string* why) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // [protocol/][host]:number[.screen]
    std::string rest = display;
    std::string protocol;
    const size_t slash = rest.find('/');
    // A slash counts as the end of a protocol only before the last colon: "tcp/host:0" gives
    // protocol "tcp" and rest "host:0".
    if (slash != std::string::npos && slash < rest.rfind(':')) {
        protocol = rest.substr(0, slash);
        rest = rest.substr(slash + 1);
    }
    // The last colon separates the number, so a host that contains colons itself stays whole:
    // "::1:0" gives host "::1" and number "0".
    const size_t colon = rest.rfind(':');
    std::string number = colon == std::string::npos ? "" : rest.substr(colon + 1);
    number = number.substr(0, number.find('.'));
    // X listens on TCP port 6000 + number.
    int64_t displayNumber = 0;
    std::string numberWhy;
    // The upper limit of 59535 keeps 6000 + number within the range of TCP ports.
    if (colon == std::string::npos ||
        !toolfiles::ParseInteger("DISPLAY", number, 0, 65535 - 6000, &displayNumber, &numberWhy)) {
        *why = "display " + display + ": not a display name such as :0 or host:0";
        return false;
    }
    // Written anew from the parsed value, so the socket path gets plain digits.
    number = std::to_string(displayNumber);
    std::string host = rest.substr(0, colon);
    if (!host.empty() && host.back() == ':') host.pop_back();  // DECnet's "::", read as TCP
    std::string reason;
    // ":0" and "unix:0" use the local socket, and so does the protocol "unix" with any host. Other
    // names go over TCP.
    const bool local = protocol == "unix" || (protocol.empty() && (host.empty() || host == "unix"));
    const int fd = local ? ConnectLocal(number, deadline, &reason)
                         : ConnectTcp(host, int(6000 + displayNumber), deadline, &reason);
    if (fd < 0) {
        *why = "display " + display + ": " + reason;
        return false;
    }
    // A connection set-up without authorisation: little-endian, protocol
    // 11.0. Whatever the server answers (even a refusal) shows that it is there.
    const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    bool answered = false;
    // MSG_NOSIGNAL turns a connection closed by the server into an error here; otherwise SIGPIPE
    // could end the program.
    if (send(fd, setup, sizeof setup, MSG_NOSIGNAL) != ssize_t(sizeof setup)) {
        reason = std::string("the set-up cannot be sent: ") + std::strerror(errno);
    } else {
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, MsLeft(deadline));
        unsigned char first = 0;
        // One byte is proof enough, so the rest of the answer is left unread. Without a ready
        // socket n is -1, which is why ready is tested below before errno is used.
        const ssize_t n = ready > 0 ? recv(fd, &first, 1, 0) : -1;
        if (n == 1)
            answered = true;
        else if (ready <= 0)
            reason = "no answer within " + std::to_string(timeoutMs) + " ms";
        else if (n == 0)
            reason = "the server closed the connection without an answer";
        else
            reason = std::strerror(errno);
    }
    close(fd);
    if (!answered) *why = "display " + display + ": " + reason;
    return answered;
}

// The first call decides for the whole process: later ones get the same state and reason, whatever
// their timeoutMs or changes to the environment. The lock is held during the check, so callers on
// other threads wait for its result.
DisplayState CheckDisplay(std::string* why, int timeoutMs) {
    static std::mutex lock;
    static bool checked = false;
    static DisplayState state = DisplayState::None;
    static std::string reason;
    std::lock_guard<std::mutex> guard(lock);
    if (!checked) {
        checked = true;
        const std::string platform = Text("QT_QPA_PLATFORM");
        const std::string display = Text("DISPLAY");
        const std::string wayland = Text("WAYLAND_DISPLAY");
        // True also for values that merely begin with "xcb".
        const bool xcb = platform.empty() || platform.rfind("xcb", 0) == 0;
        // Without a platform named, Qt tries the compositor first, then X.
        std::string waylandWhy;
        const bool waylandFirst = platform.empty() && !wayland.empty();
        if (!DisplayAvailable()) {
            reason = "no display is available (set DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM)";
        } else if (waylandFirst && WaylandAnswers(wayland, timeoutMs, &waylandWhy)) {
            state = DisplayState::Usable;
        } else if (waylandFirst && display.empty()) {
            state = DisplayState::Unreachable;
            reason = waylandWhy + ", and DISPLAY is not set";
        } else if (xcb && !display.empty()) {
            state = XDisplayAnswers(display, timeoutMs, &reason) ? DisplayState::Usable
                                                                 : DisplayState::Unreachable;
        } else if (xcb && !platform.empty()) {
            // The state stays None, as there was no display to try.
            reason = "QT_QPA_PLATFORM=" + platform + " needs DISPLAY, which is not set";
        } else {
            // Only a named platform other than xcb gets here. It is taken as usable without any
            // connection being tried.
            state = DisplayState::Usable;
        }
    }
    // Written on success too, so a usable display leaves *why empty.
    if (why) *why = reason;
    return state;
}

}  // namespace nvui
