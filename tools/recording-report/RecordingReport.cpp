#include "RecordingReport.h"

#include "CommandLine.h"
#include "InputFile.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace recreport {

namespace {

std::vector<std::string> Fields(const std::string& body) {
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(body);
    while (std::getline(in, field, ',')) out.push_back(field);
    if (!body.empty() && body.back() == ',') out.emplace_back();
    return out;
}

// The fields of a sentence of the given type (without the talker) whose checksum holds.
bool Sentence(const std::string& raw, const char* type, std::vector<std::string>* fields) {
    std::string line = raw;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    const size_t dollar = line.find('$');
    const size_t star = line.rfind('*');
    if (dollar == std::string::npos || star == std::string::npos || star < dollar ||
        star + 3 != line.size()) {
        return false;
    }
    unsigned sum = 0;
    for (size_t i = dollar + 1; i < star; ++i) sum ^= static_cast<unsigned char>(line[i]);
    const std::string checksum = line.substr(star + 1);
    char* end = nullptr;
    const unsigned long given = std::strtoul(checksum.c_str(), &end, 16);
    if (*end != '\0' || given != sum) return false;
    *fields = Fields(line.substr(dollar + 1, star - dollar - 1));
    return !fields->empty() && fields->front().size() == 5 &&
           fields->front().compare(2, 3, type) == 0;
}

// A field read by the tools' strict number reader: the whole text, decimal
// (never hex, "nan" or a leading space, which a checksum does not keep
// out), finite and within lo to hi; *ok false otherwise.
double Number(const std::string& text, bool* ok, double lo = -HUGE_VAL, double hi = HUGE_VAL) {
    double v = 0;
    std::string why;
    if (!toolfiles::ParseReal("field", text, lo, hi, &v, &why)) *ok = false;
    return v;
}

// A count: a whole decimal number from 0 to hi.
int Count(const std::string& text, int hi, bool* ok) {
    int64_t v = 0;
    std::string why;
    if (!toolfiles::ParseInteger("field", text, 0, hi, &v, &why)) *ok = false;
    return static_cast<int>(v);
}

// ddmm.mmmm with its hemisphere.
double Angle(const std::string& value, const std::string& hemisphere, int degreeDigits, bool* ok) {
    if (value.size() < static_cast<size_t>(degreeDigits) + 2) {
        *ok = false;
        return 0;
    }
    const double degrees =
        Number(value.substr(0, degreeDigits), ok, 0, degreeDigits == 2 ? 90 : 180);
    const double minutes = Number(value.substr(degreeDigits), ok, 0, std::nextafter(60.0, 0.0));
    const double angle = degrees + minutes / 60.0;
    if (hemisphere == "S" || hemisphere == "W") return -angle;
    *ok = *ok && (hemisphere == "N" || hemisphere == "E");
    return angle;
}

void ToEcef(double latDeg, double lonDeg, double h, double out[3]) {
    constexpr double a = 6378137.0, f = 1.0 / 298.257223563;
    const double e2 = f * (2 - f);
    const double lat = latDeg * M_PI / 180.0, lon = lonDeg * M_PI / 180.0;
    const double n = a / std::sqrt(1 - e2 * std::sin(lat) * std::sin(lat));
    out[0] = (n + h) * std::cos(lat) * std::cos(lon);
    out[1] = (n + h) * std::cos(lat) * std::sin(lon);
    out[2] = (n * (1 - e2) + h) * std::sin(lat);
}

// Seconds from the first sample of a UTC second of day labelled with the
// given GPS - UTC.
double SignalSeconds(double utcSecondsOfDay, uint32_t tow, int leapSeconds) {
    const double startUtc =
        std::fmod(static_cast<double>(tow) - leapSeconds + 86400.0 * 8, 86400.0);
    double seconds = utcSecondsOfDay - startUtc;
    if (seconds < -43200) seconds += 86400;
    if (seconds > 43200) seconds -= 86400;
    return seconds;
}

}  // namespace

bool ParseGga(const std::string& line, GgaFix* fix) {
    std::vector<std::string> f;
    if (!Sentence(line, "GGA", &f) || f.size() < 15) return false;
    GgaFix g;
    bool ok = true;
    const std::string& t = f[1];
    if (t.size() < 6) return false;
    // A leap second is :60.
    g.utcSecondsOfDay = Count(t.substr(0, 2), 23, &ok) * 3600 +
                        Count(t.substr(2, 2), 59, &ok) * 60 +
                        Number(t.substr(4), &ok, 0, std::nextafter(61.0, 0.0));
    g.quality = f[6].empty() ? 0 : Count(f[6], 9, &ok);
    g.satellites = f[7].empty() ? 0 : Count(f[7], 99, &ok);
    if (!ok) return false;
    if (g.quality > 0) {
        g.latitudeDeg = Angle(f[2], f[3], 2, &ok);
        g.longitudeDeg = Angle(f[4], f[5], 3, &ok);
        g.heightM = Number(f[9], &ok) + (f[11].empty() ? 0.0 : Number(f[11], &ok));
        if (!ok) return false;
    }
    *fix = g;
    return true;
}

bool ParseRmcSpeed(const std::string& line, double* speedMs) {
    std::vector<std::string> f;
    if (!Sentence(line, "RMC", &f) || f.size() < 8 || f[2] != "A") return false;
    bool ok = true;
    const double knots = Number(f[7], &ok, 0, HUGE_VAL);
    if (!ok) return false;
    *speedMs = knots * 1852.0 / 3600.0;
    return true;
}

bool ReadPeerTable(const std::string& path, std::map<std::string, PeerRow>* rows,
                   std::string* error) {
    static const char* const kNames[7] = {"recording",       "first fix",       "horizontal median",
                                          "horizontal 95th", "vertical median", "CPU",
                                          "memory"};
    std::string bytes, why;
    std::vector<std::string_view> lines;
    if (!toolfiles::ReadWholeFile(path, 1 << 20, &bytes, error)) return false;
    if (!toolfiles::SplitTextLines(bytes, &lines, &why)) {
        *error = path + ": " + why;
        return false;
    }
    std::map<std::string, PeerRow> out;
    std::map<std::string, size_t> lineOf;
    for (size_t index = 0; index < lines.size(); ++index) {
        const std::string line(lines[index]);
        const std::string where = path + ": line " + std::to_string(index + 1) + ": ";
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        std::vector<std::string> fields(1);
        for (char c : line) {
            if (c == ',')
                fields.emplace_back();
            else
                fields.back() += c;
        }
        for (std::string& f : fields) {
            const size_t b = f.find_first_not_of(" \t"), e = f.find_last_not_of(" \t");
            f = b == std::string::npos ? "" : f.substr(b, e + 1 - b);
        }
        if (fields.size() != 7) {
            *error = where + std::to_string(fields.size()) +
                     " fields, not the 7 of \"recording, first fix, h50, h95, v50, CPU, MB\"" +
                     (fields.size() > 7 ? " (a decimal comma?)" : "");
            return false;
        }
        if (fields[0].empty()) {
            *error = where + "the recording is missing";
            return false;
        }
        PeerRow row;
        for (int i = 1; i < 7; ++i) {
            const std::string& f = fields[size_t(i)];
            bool ok = true;
            if (f != "-" && (Number(f, &ok, 0), !ok)) {
                *error = where + kNames[i] + " " + toolfiles::Shown(f) +
                         " is neither a number of 0 or more nor \"-\"";
                return false;
            }
            row.fields[i - 1] = f;
        }
        if (const auto [at, added] = lineOf.emplace(fields[0], index + 1); !added) {
            *error = where + fields[0] + " is given again (first on line " +
                     std::to_string(at->second) + ")";
            return false;
        }
        out[fields[0]] = row;
    }
    if (out.empty()) {
        *error = path + ": no row (\"recording, first fix, h50, h95, v50, CPU, MB\")";
        return false;
    }
    *rows = std::move(out);
    return true;
}

namespace {

// The folder's README as text: a FIFO in its place is refused, never waited
// on, and so is one too large for a table of recordings.
bool ReadmeText(const std::string& readmePath, std::string* text, std::string* error) {
    std::string why;
    if (toolfiles::ReadWholeFile(readmePath, 1 << 20, text, &why)) return true;
    *error = why;
    return false;
}

}  // namespace

bool TruthFromReadme(const std::string& readmePath, const std::string& fileName, TruthRow* row,
                     std::string* error) {
    std::string text;
    if (!ReadmeText(readmePath, &text, error)) return false;
    std::istringstream in(text);
    static const std::regex kPosition(
        R"(lat\s+(-?[0-9.]+)\s*°?,\s*lon\s+(-?[0-9.]+)\s*°?,\s*height\s+(-?[0-9.]+)\s*m)");
    std::optional<TruthRow> previous;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] != '|') continue;
        std::smatch m;
        std::optional<TruthRow> here;
        if (std::regex_search(line, m, kPosition)) {
            TruthRow r;
            bool ok = true;
            r.latitudeDeg = Number(m[1], &ok);
            r.longitudeDeg = Number(m[2], &ok);
            r.heightM = Number(m[3], &ok);
            if (ok) here = r;
        } else if (line.find("same place") != std::string::npos) {
            here = previous;
        }
        if (line.find("`" + fileName + "`") != std::string::npos) {
            if (!here) break;
            *row = *here;
            return true;
        }
        if (here) previous = here;
    }
    *error = readmePath + ": gives no static position for " + fileName;
    return false;
}

bool TimeFromReadme(const std::string& readmePath, const std::string& fileName, uint32_t* week,
                    uint32_t* tow, std::string* error) {
    std::string text;
    if (!ReadmeText(readmePath, &text, error)) return false;
    std::istringstream in(text);
    static const std::regex kTime(R"(week\s+([0-9]+),\s*TOW\s+([0-9]+)(\.0+)?(?![.0-9]))");
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (line.empty() || line[0] != '|' || line.find("`" + fileName + "`") == std::string::npos)
            continue;
        if (!std::regex_search(line, m, kTime)) break;
        const std::string weekText = m[1], towText = m[2];
        errno = 0;
        const unsigned long long w = std::strtoull(weekText.c_str(), nullptr, 10);
        const unsigned long long t = std::strtoull(towText.c_str(), nullptr, 10);
        if (errno != 0 || w > 0xFFFFFFFFull || t >= 604800) {
            *error = readmePath + ": the first-sample time of " + fileName +
                     " is no GPS week and time of week";
            return false;
        }
        *week = static_cast<uint32_t>(w);
        *tow = static_cast<uint32_t>(t);
        return true;
    }
    *error = readmePath + ": gives no first-sample time (week, TOW) for " + fileName;
    return false;
}

TruthRow TruthAt(const std::vector<TruthRow>& rows, double seconds) {
    const TruthRow* best = &rows.front();
    for (const TruthRow& r : rows) {
        if (std::fabs(r.seconds - seconds) < std::fabs(best->seconds - seconds)) best = &r;
    }
    return *best;
}

void PositionError(double lat1, double lon1, double h1, double lat2, double lon2, double h2,
                   double* horizontal, double* vertical) {
    double a[3], b[3];
    ToEcef(lat1, lon1, h1, a);
    ToEcef(lat2, lon2, h2, b);
    const double lat = lat2 * M_PI / 180.0, lon = lon2 * M_PI / 180.0;
    const double up[3] = {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon),
                          std::sin(lat)};
    double d2 = 0, u = 0;
    for (int i = 0; i < 3; ++i) {
        d2 += (a[i] - b[i]) * (a[i] - b[i]);
        u += (a[i] - b[i]) * up[i];
    }
    *vertical = std::fabs(u);
    *horizontal = std::sqrt(std::max(0.0, d2 - u * u));
}

std::optional<double> AlongTrackError(const std::vector<TruthRow>& rows, double seconds,
                                      double latitudeDeg, double longitudeDeg) {
    if (rows.size() < 2) return std::nullopt;
    size_t i = 0;
    while (i + 2 < rows.size() && rows[i + 1].seconds <= seconds) ++i;
    const TruthRow& a = rows[i];
    const TruthRow& b = rows[i + 1];
    const double span = b.seconds - a.seconds;
    if (!(span > 0)) return std::nullopt;
    double pa[3], pb[3], fix[3];
    ToEcef(a.latitudeDeg, a.longitudeDeg, a.heightM, pa);
    ToEcef(b.latitudeDeg, b.longitudeDeg, b.heightM, pb);
    ToEcef(latitudeDeg, longitudeDeg, a.heightM, fix);
    const double lat = a.latitudeDeg * M_PI / 180.0, lon = a.longitudeDeg * M_PI / 180.0;
    const double east[3] = {-std::sin(lon), std::cos(lon), 0};
    const double north[3] = {-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon),
                             std::cos(lat)};
    const double w = (seconds - a.seconds) / span;
    double ve = 0, vn = 0, de = 0, dn = 0;
    for (int k = 0; k < 3; ++k) {
        const double step = pb[k] - pa[k];
        const double offset = fix[k] - (pa[k] + w * step);
        ve += step * east[k];
        vn += step * north[k];
        de += offset * east[k];
        dn += offset * north[k];
    }
    const double speed = std::hypot(ve, vn) / span;
    if (speed < 0.5) return std::nullopt;
    return (de * ve + dn * vn) / std::hypot(ve, vn);
}

double Percentile(std::vector<double> values, double percent) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t rank =
        static_cast<size_t>(std::ceil(percent / 100.0 * static_cast<double>(values.size())));
    return values[std::min(values.size(), std::max<size_t>(rank, 1)) - 1];
}

RunFigures Summarise(const std::vector<std::string>& lines, uint32_t tow, EngineUtc utc,
                     const std::vector<TruthRow>& truth) {
    // The fix whose label steps back from the one before: from there on the
    // engine's times carry the end offset.
    size_t switchAt = 0;
    if (utc.startLeapSeconds != utc.endLeapSeconds) {
        std::optional<double> last;
        for (size_t i = 0; i < lines.size() && switchAt == 0; ++i) {
            GgaFix g;
            if (!ParseGga(lines[i], &g) || g.quality <= 0) continue;
            const double seconds = SignalSeconds(g.utcSecondsOfDay, tow, utc.startLeapSeconds);
            if (last && seconds < *last) switchAt = i;
            last = seconds;
        }
    }
    RunFigures out;
    std::vector<double> horizontal, vertical, speeds;
    double alongSum = 0;
    size_t alongCount = 0;
    bool fixed = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        GgaFix g;
        double speed = 0;
        if (ParseGga(line, &g)) {
            fixed = g.quality > 0;
            if (!fixed) continue;
            const int leapSeconds =
                switchAt != 0 && i < switchAt ? utc.startLeapSeconds : utc.endLeapSeconds;
            const double seconds = SignalSeconds(g.utcSecondsOfDay, tow, leapSeconds);
            if (!out.firstFixS) out.firstFixS = seconds;
            ++out.fixes;
            if (truth.empty()) continue;
            const TruthRow t = TruthAt(truth, seconds);
            double h = 0, v = 0;
            PositionError(g.latitudeDeg, g.longitudeDeg, g.heightM, t.latitudeDeg, t.longitudeDeg,
                          t.heightM, &h, &v);
            horizontal.push_back(h);
            vertical.push_back(v);
            out.errors.push_back({seconds, h, std::hypot(h, v)});
            if (std::hypot(h, v) > out.worstM) {
                out.worstM = std::hypot(h, v);
                out.worstFix = line;
            }
            if (const std::optional<double> along =
                    AlongTrackError(truth, seconds, g.latitudeDeg, g.longitudeDeg)) {
                alongSum += *along;
                ++alongCount;
            }
        } else if (fixed && ParseRmcSpeed(line, &speed)) {
            speeds.push_back(speed);
        }
    }
    out.horizontalMedianM = Percentile(horizontal, 50);
    out.horizontalP95M = Percentile(horizontal, 95);
    out.verticalMedianM = Percentile(vertical, 50);
    out.speedMedianMs = Percentile(speeds, 50);
    if (alongCount > 0) out.alongTrackMeanM = alongSum / static_cast<double>(alongCount);
    return out;
}

double RecordingSeconds(const std::string& path) {
    std::error_code error;
    const uintmax_t bytes = fs::file_size(path, error);
    return error ? 0.0 : static_cast<double>(bytes) / 256000.0;
}

namespace {

// The resident memory of a running process, MB; 0 when it cannot be read.
double ResidentMb(pid_t pid) {
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    unsigned long long size = 0, resident = 0;
    if (!(statm >> size >> resident)) return 0;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

}  // namespace

HostRun RunHost(const std::string& host, const std::vector<std::string>& args,
                const std::string& work, double limitS, double limitMb) {
    HostRun run;
    const fs::path link = fs::path(work) / "gps0";
    const fs::path log = fs::path(work) / "host.log";
    std::vector<std::string> all = {host, "--port-link", link.string()};
    all.insert(all.end(), args.begin(), args.end());
    const auto started = std::chrono::steady_clock::now();
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) return run;
    if (pid == 0) {
        // A report stopped by a signal stops its host with it, which saves
        // and ends cleanly rather than running on in the work folder.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(128 + SIGTERM);
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    run.started = true;
    constexpr int kNotYet = -1, kClosed = -2;
    int port = kNotYet;
    std::string pending;
    int status = 0;
    rusage usage{};
    for (;;) {
        if (port == kNotYet && fs::exists(link)) {
            // One open for the whole run: the engine greets each first open.
            const int fd = open(link.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
            if (fd >= 0) {
                termios raw{};
                if (tcgetattr(fd, &raw) == 0) {
                    cfmakeraw(&raw);
                    tcsetattr(fd, TCSANOW, &raw);
                }
                port = fd;
            }
        }
        if (port >= 0) {
            pollfd p{port, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char buffer[4096];
                const ssize_t n = read(port, buffer, sizeof buffer);
                if (n > 0) {
                    run.port.append(buffer, static_cast<size_t>(n));
                    pending.append(buffer, static_cast<size_t>(n));
                    size_t nl;
                    while ((nl = pending.find('\n')) != std::string::npos) {
                        run.lines.push_back(pending.substr(0, nl));
                        pending.erase(0, nl + 1);
                    }
                } else if (n == 0 || errno != EAGAIN) {
                    // The engine closed its side: the host is stopping.
                    close(port);
                    port = kClosed;
                }
            }
        } else {
            // What the engine writes before the port is open is lost, and an
            // aided start has its first status out within a tenth of a
            // second of playback: look for the port often until it is there.
            usleep(port == kNotYet ? 5000 : 100000);
        }
        if (wait4(pid, &status, WNOHANG, &usage) == pid) break;
        if (!run.hung && limitS > 0 &&
            std::chrono::steady_clock::now() - started > std::chrono::duration<double>(limitS)) {
            run.hung = true;
            kill(pid, SIGKILL);
        }
        if (!run.overMemory && limitMb > 0 && ResidentMb(pid) > limitMb) {
            run.overMemory = true;
            kill(pid, SIGKILL);
        }
    }
    run.wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (port >= 0) close(port);
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.cpuS = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    run.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    std::ifstream text(log);
    std::stringstream all_text;
    all_text << text.rdbuf();
    run.log = all_text.str();
    run.boardCpuS = BoardCpuSeconds(run.log);
    return run;
}

std::optional<double> BoardCpuSeconds(const std::string& log) {
    static const std::string kLead = "satengine-host: the simulated capture board took ";
    const size_t at = log.rfind(kLead);
    if (at == std::string::npos) return std::nullopt;
    const size_t begin = at + kLead.size();
    const size_t end = log.find(" s of CPU", begin);
    double seconds = 0;
    std::string why;
    if (end == std::string::npos ||
        !toolfiles::ParseReal("CPU", log.substr(begin, end - begin), 0, HUGE_VAL, &seconds, &why))
        return std::nullopt;
    return seconds;
}

std::vector<std::string> GoalLines(const std::vector<ReportRow>& rows,
                                   const enginegoals::Goals& g) {
    std::vector<std::string> out;
    auto line = [&out](const ReportRow& r, const std::string& goal, const std::string& measured,
                       double excess, const char* unit) {
        char text[256];
        if (excess <= 0.0) {
            std::snprintf(text, sizeof text, "%-26s %-10s %s: %s, met", r.recording.c_str(),
                          r.mode.c_str(), goal.c_str(), measured.c_str());
        } else {
            std::snprintf(text, sizeof text, "%-26s %-10s %s: %s, missed by %.1f %s",
                          r.recording.c_str(), r.mode.c_str(), goal.c_str(), measured.c_str(),
                          excess, unit);
        }
        out.push_back(text);
    };
    auto number = [](double v, const char* unit, const char* format = "%.1f %s") {
        char text[64];
        std::snprintf(text, sizeof text, format, v, unit);
        return std::string(text);
    };
    for (const ReportRow& r : rows) {
        // The recordings' crystals are exact; hot* starts from a written state.
        const std::string mode = r.mode == "hot*" ? "hot" : r.mode;
        const std::optional<enginegoals::Start> start = enginegoals::StartFromName(mode);
        if (start) {
            const double limitS = enginegoals::FirstFixLimitS(g, *start, 0.0);
            const std::string goal = "first fix <= " + number(limitS, "s", "%.0f %s");
            if (r.figures.firstFixS) {
                line(r, goal, number(*r.figures.firstFixS, "s"), *r.figures.firstFixS - limitS,
                     "s");
            } else {
                char text[256];
                std::snprintf(text, sizeof text, "%-26s %-10s %s: no fix, missed",
                              r.recording.c_str(), r.mode.c_str(), goal.c_str());
                out.push_back(text);
            }
        }
        if (r.haveErrors && r.figures.fixes > 0) {
            if (start && enginegoals::HeldToAidedMedians(*start)) {
                line(r, "horizontal median <= " + number(g.aidedHorizontalMedianM, "m", "%.0f %s"),
                     number(r.figures.horizontalMedianM, "m"),
                     r.figures.horizontalMedianM - g.aidedHorizontalMedianM, "m");
                line(r, "vertical median <= " + number(g.aidedVerticalMedianM, "m", "%.0f %s"),
                     number(r.figures.verticalMedianM, "m"),
                     r.figures.verticalMedianM - g.aidedVerticalMedianM, "m");
            }
            line(r, "worst fix <= " + number(g.maxErrorM, "m", "%.0f %s"),
                 number(r.figures.worstM, "m"), r.figures.worstM - g.maxErrorM, "m");
            if (r.figures.alongTrackMeanM) {
                line(r, "along-track mean within +-" + number(g.alongTrackMeanM, "m", "%.0f %s"),
                     number(*r.figures.alongTrackMeanM, "m", "%+.1f %s"),
                     std::fabs(*r.figures.alongTrackMeanM) - g.alongTrackMeanM, "m");
            }
        }
        if (r.peerCpuS && *r.peerCpuS > 0.0) {
            const double limit = *r.peerCpuS * g.cpuShareOfPeer;
            std::string measured = number(r.cpuS, "s");
            if (r.boardCpuS) {
                measured += " (simulated board " + number(*r.boardCpuS, "s") +
                            ", engine and host " + number(r.cpuS - *r.boardCpuS, "s") + ")";
            }
            line(r, "CPU <= " + number(limit, "s"), measured, r.cpuS - limit, "s");
        }
        line(r, "peak memory <= " + number(g.peakMemoryMb, "MB", "%.0f %s"), number(r.peakMb, "MB"),
             r.peakMb - g.peakMemoryMb, "MB");
    }
    return out;
}

std::optional<int> SavedLeapSeconds(const std::string& timestampXmlPath) {
    std::ifstream in(timestampXmlPath);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    static const std::regex kDiff(
        R"re(<UTC-GPS-TIME>[^<]*<PROPERTY\s+NAME\s*=\s*"DIFF"\s+VALUE\s*=\s*"(-?[0-9]{1,3})")re");
    std::smatch m;
    const std::string all = text.str();
    if (!std::regex_search(all, m, kDiff)) return std::nullopt;
    return std::stoi(m[1]);
}

}  // namespace recreport
