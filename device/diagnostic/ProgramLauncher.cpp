#include "ProgramLauncher.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "NvOsSystemServices.h"

extern char** environ;

int LaunchDeviceProgram(const std::string& devicePath, const std::string& arguments,
                        std::string* error) {
    char path[kNvOsMaxPath * 4];
    if (NvOsDevicePathMap(devicePath.c_str(), path, sizeof path) != ENvOk) {
        *error = "\"" + devicePath + "\": not a path below the device root";
        return -1;
    }
    std::vector<char*> argv{path};
    std::string argument = arguments;
    if (!argument.empty()) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int result = posix_spawn(&pid, path, nullptr, nullptr, argv.data(), environ);
    if (result != 0) {
        *error = std::string(path) + ": " + std::strerror(result);
        return -1;
    }
    // Nobody waits for the program; this thread only keeps it from
    // lingering as a zombie.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return pid;
}
