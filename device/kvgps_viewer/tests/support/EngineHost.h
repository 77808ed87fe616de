// satengine-host for the viewer's end-to-end tests: the engine on a copy of
// the default engine folder below a device root, its virtual serial port
// linked as the device's COM6 (the registry's "Index" 6 sends the viewer
// there).
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

// A bound on real time for what waits on the engine's work: a sanitizer
// build's engine works several times slower.
inline std::chrono::seconds EngineBound(std::chrono::seconds plain) {
    return plain * NV_ENGINE_SLOWDOWN;
}

inline std::unique_ptr<ChildProcess> StartEngineHost(const std::filesystem::path& root,
                                                     const std::vector<std::string>& extra = {}) {
    namespace fs = std::filesystem;
    fs::remove_all(root / "engine");
    fs::copy(NV_DEFAULT_ENGINE_FOLDER, root / "engine", fs::copy_options::recursive);
    fs::create_directories(root / "dev");
    fs::remove(root / "dev" / "COM6");
    // The viewer's tests look at the viewer: under ThreadSanitizer the
    // engine's own findings are its tests' to report, not a reason for the
    // host to stop mid-run.
    std::vector<std::string> args{"/usr/bin/env",
                                  "TSAN_OPTIONS=report_bugs=0",
                                  NV_SATENGINE_HOST,
                                  "--device-root",
                                  root.string(),
                                  "--port-link",
                                  (root / "dev" / "COM6").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back((root / "engine").string());
    return std::make_unique<ChildProcess>(args);
}

// The aided start on the bundled recording, on the clock given
// ({"--clock", "lockstep"}, {"--clock", "playback", "--speed", "4"}).
inline std::vector<std::string> AidedStartOnTheBundledRecording(
    const std::vector<std::string>& clock) {
    std::vector<std::string> args{"--start",     "aided",
                                  "--recording", NV_GPS_DATA_DIR "/lausanne-static-46s.iq1",
                                  "--ephemeris", NV_GPS_DATA_DIR "/brdc0010.22n",
                                  "--position",  "46.5,6.6,500"};
    args.insert(args.end(), clock.begin(), clock.end());
    return args;
}
