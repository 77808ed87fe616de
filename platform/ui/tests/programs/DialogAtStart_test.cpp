// A dialog that a program opens at start, before the window manager placed
// its window, ends centred on the window once the window is placed, even when
// the window manager framed the dialog first: the frame shifts the dialog's
// frame corner while its client area stays where it was put. The test is the
// window manager of an X server of its own, so the order of the events is the
// one it chooses, never the machine's load.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

extern char** environ;

namespace {

// The frame this window manager puts around a window: a border of 1 and a
// title bar of 20, as a common one does.
constexpr int kBorder = 1, kTitle = 20;
constexpr int kGravityNorthWest = 1, kGravityStatic = 10;

pid_t Spawn(std::vector<std::string> args, std::vector<std::string> env, int fd3 = -1) {
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, fd3, 3);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

struct Child {
    pid_t pid = -1;
    ~Child() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& set) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "QT_QPA_PLATFORM" &&
            name != "XDG_RUNTIME_DIR")
            env.push_back(entry);
    }
    env.insert(env.end(), set.begin(), set.end());
    return env;
}

bool FindProgram(const char* name, std::string* path) {
    const char* dirs = getenv("PATH");
    std::string all = dirs ? dirs : "/usr/bin:/bin";
    for (size_t at = 0; at <= all.size();) {
        const size_t end = std::min(all.find(':', at), all.size());
        const fs::path candidate = fs::path(all.substr(at, end - at)) / name;
        if (access(candidate.c_str(), X_OK) == 0) {
            *path = candidate.string();
            return true;
        }
        at = end + 1;
    }
    return false;
}

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    int cx() const { return x + w / 2; }
    int cy() const { return y + h / 2; }
};

// A window manager just big enough to frame windows, place them when the test
// says, and grant what they ask.
class TinyWindowManager {
public:
    explicit TinyWindowManager(xcb_connection_t* c)
        : c_(c), screen_(xcb_setup_roots_iterator(xcb_get_setup(c)).data) {}

    bool TakeRoot() {
        const uint32_t mask =
            XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_generic_error_t* error = xcb_request_check(
            c_, xcb_change_window_attributes_checked(c_, screen_->root, XCB_CW_EVENT_MASK, &mask));
        free(error);
        return error == nullptr;
    }

    bool IsTransient(xcb_window_t w) {
        auto* reply = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1),
            nullptr);
        const bool transient = reply && xcb_get_property_value_length(reply) > 0;
        free(reply);
        return transient;
    }

    Rect Geometry(xcb_window_t w) {
        Rect r;
        if (auto* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr)) {
            r = {g->x, g->y, g->width, g->height};
            free(g);
        }
        return r;
    }

    // The client area's place on the screen.
    Rect Client(xcb_window_t w) {
        Rect r = Geometry(w);
        if (auto* t = xcb_translate_coordinates_reply(
                c_, xcb_translate_coordinates(c_, w, screen_->root, 0, 0), nullptr)) {
            r.x = t->dst_x;
            r.y = t->dst_y;
            free(t);
        }
        return r;
    }

    // Frames w with its client area at (x, y), maps it and tells the client
    // where it stands, as the conventions ask of a window manager.
    void FrameAndMap(xcb_window_t w, int x, int y) {
        const Rect g = Geometry(w);
        const xcb_window_t frame = xcb_generate_id(c_);
        const uint32_t mask =
            XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, frame, screen_->root, int16_t(x - kBorder),
                          int16_t(y - kTitle), uint16_t(g.w + 2 * kBorder),
                          uint16_t(g.h + kTitle + kBorder), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen_->root_visual, XCB_CW_EVENT_MASK, &mask);
        xcb_reparent_window(c_, w, frame, kBorder, kTitle);
        xcb_map_window(c_, w);
        xcb_map_window(c_, frame);
        frames_[w] = frame;
        TellWhere(w, {x, y, g.w, g.h});
        xcb_flush(c_);
    }

    // Reparents w into a frame of 1x1 at its corner and leaves it there, as a
    // window manager does before it knows the frame's size: a client asking
    // for its frame's margins then gets ones narrower than the window.
    void ReparentIntoUnsizedFrame(xcb_window_t w) {
        const Rect at = Client(w);
        const xcb_window_t frame = xcb_generate_id(c_);
        const uint32_t mask =
            XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, frame, screen_->root, int16_t(at.x),
                          int16_t(at.y), 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen_->root_visual, XCB_CW_EVENT_MASK, &mask);
        xcb_reparent_window(c_, w, frame, 0, 0);
        frames_[w] = frame;
        unsized_[w] = at;
        xcb_flush(c_);
    }

    bool IsUnsized(xcb_window_t w) const { return unsized_.count(w) != 0; }

    // Gives the frame of ReparentIntoUnsizedFrame its border and title bar,
    // the client area where it stood, and maps both.
    void FinishFrame(xcb_window_t w) {
        const Rect at = unsized_[w];
        unsized_.erase(w);
        const xcb_window_t frame = frames_[w];
        const uint32_t place[] = {uint32_t(at.x - kBorder), uint32_t(at.y - kTitle),
                                  uint32_t(at.w + 2 * kBorder), uint32_t(at.h + kTitle + kBorder)};
        xcb_configure_window(c_, frame,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             place);
        const uint32_t inside[] = {uint32_t(kBorder), uint32_t(kTitle)};
        xcb_configure_window(c_, w, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, inside);
        xcb_map_window(c_, w);
        xcb_map_window(c_, frame);
        TellWhere(w, at);
        xcb_flush(c_);
    }

    void Configure(const xcb_configure_request_event_t& e) {
        const auto framed = frames_.find(e.window);
        if (framed == frames_.end()) {
            std::vector<uint32_t> values;
            const uint16_t order[] = {XCB_CONFIG_WINDOW_X, XCB_CONFIG_WINDOW_Y,
                                      XCB_CONFIG_WINDOW_WIDTH, XCB_CONFIG_WINDOW_HEIGHT};
            const int32_t given[] = {e.x, e.y, e.width, e.height};
            uint16_t mask = 0;
            for (int i = 0; i < 4; ++i)
                if (e.value_mask & order[i]) {
                    mask |= order[i];
                    values.push_back(uint32_t(given[i]));
                }
            if (mask) xcb_configure_window(c_, e.window, mask, values.data());
            xcb_flush(c_);
            return;
        }
        Rect r = Client(e.window);
        // With north-west gravity the asked place is the frame's corner.
        const bool frameCorner = Gravity(e.window) != kGravityStatic;
        if (e.value_mask & XCB_CONFIG_WINDOW_X) r.x = e.x + (frameCorner ? kBorder : 0);
        if (e.value_mask & XCB_CONFIG_WINDOW_Y) r.y = e.y + (frameCorner ? kTitle : 0);
        if (e.value_mask & XCB_CONFIG_WINDOW_WIDTH) r.w = e.width;
        if (e.value_mask & XCB_CONFIG_WINDOW_HEIGHT) r.h = e.height;
        const uint32_t frame[] = {uint32_t(r.x - kBorder), uint32_t(r.y - kTitle),
                                  uint32_t(r.w + 2 * kBorder), uint32_t(r.h + kTitle + kBorder)};
        xcb_configure_window(c_, framed->second,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             frame);
        const uint32_t size[] = {uint32_t(r.w), uint32_t(r.h)};
        xcb_configure_window(c_, e.window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                             size);
        TellWhere(e.window, r);
        xcb_flush(c_);
    }

private:
    int Gravity(xcb_window_t w) {
        int gravity = kGravityNorthWest;
        auto* reply = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, w, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, 18),
            nullptr);
        if (reply && xcb_get_property_value_length(reply) >= 18 * 4) {
            const auto* hints = static_cast<const uint32_t*>(xcb_get_property_value(reply));
            if (hints[0] & (1u << 9)) gravity = int(hints[17]);
        }
        free(reply);
        return gravity;
    }

    void TellWhere(xcb_window_t w, const Rect& r) {
        xcb_configure_notify_event_t e{};
        e.response_type = XCB_CONFIGURE_NOTIFY;
        e.event = w;
        e.window = w;
        e.x = int16_t(r.x);
        e.y = int16_t(r.y);
        e.width = uint16_t(r.w);
        e.height = uint16_t(r.h);
        xcb_send_event(c_, 0, w, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&e));
    }

    xcb_connection_t* c_;
    xcb_screen_t* screen_;
    std::map<xcb_window_t, xcb_window_t> frames_;
    std::map<xcb_window_t, Rect> unsized_;
};

// How far the window manager got with the dialog when it places the window:
// framed it whole, or only reparented it into a frame it has not sized yet.
enum class DialogFrame { Finished, Unsized };

void PlaceTheWindowAfterTheDialog(DialogFrame dialogFrame) {
    std::string xvfb;
    if (!FindProgram("Xvfb", &xvfb))
        GTEST_SKIP() << "Xvfb is missing (scripts/setup.sh installs it)";
    const fs::path scratch =
        fs::temp_directory_path() / ("nvui-dialog-at-start." + std::to_string(getpid()));
    fs::create_directories(scratch);
    fs::permissions(scratch, fs::perms::owner_all, fs::perm_options::replace);
    std::shared_ptr<void> removeScratch(nullptr, [&](void*) { fs::remove_all(scratch); });

    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    Child server;
    server.pid = Spawn({xvfb, "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                       EnvironmentWith({}), ready[1]);
    close(ready[1]);
    ASSERT_GT(server.pid, 0);
    std::string number;
    pollfd readable{ready[0], POLLIN, 0};
    char ch = 0;
    while (poll(&readable, 1, 60'000) == 1 && read(ready[0], &ch, 1) == 1 && ch != '\n')
        number += ch;
    close(ready[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb gave no display";
    const std::string display = ":" + number;

    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    std::shared_ptr<xcb_connection_t> closeConnection(c, xcb_disconnect);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    TinyWindowManager wm(c);
    ASSERT_TRUE(wm.TakeRoot());

    Child probe;
    probe.pid =
        Spawn({NV_UI_PROBE, "dialog"}, EnvironmentWith({"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb",
                                                        "XDG_RUNTIME_DIR=" + scratch.string()}));
    ASSERT_GT(probe.pid, 0);

    // The window asks to be mapped first; it is placed only after its dialog
    // was framed, which is the order a busy machine gives.
    xcb_window_t window = 0, dialog = 0;
    bool placed = false;
    constexpr int kWindowX = 560, kWindowY = 373;
    Rect d, w;
    auto centred = [&] {
        d = wm.Client(dialog);
        w = wm.Client(window);
        // Qt centres the dialog's frame or its client area, as far as it knows
        // the frame's margins yet: within a title bar is centred. The fault
        // leaves it hundreds of pixels off.
        return std::abs(d.cx() - w.cx()) <= kTitle && std::abs(d.cy() - w.cy()) <= kTitle;
    };
    const auto end = std::chrono::steady_clock::now() + 120s;  // a far net only
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < end) {
        pollfd events{xcb_get_file_descriptor(c), POLLIN, 0};
        std::unique_ptr<xcb_generic_event_t, decltype(&free)> e(xcb_poll_for_event(c), free);
        if (!e) {
            ASSERT_EQ(xcb_connection_has_error(c), 0);
            poll(&events, 1, 1000);
            continue;
        }
        switch (e->response_type & 0x7f) {
            case XCB_MAP_REQUEST: {
                const auto* map = reinterpret_cast<xcb_map_request_event_t*>(e.get());
                if (!window && !wm.IsTransient(map->window)) {
                    window = map->window;
                } else if (window && !dialog && wm.IsTransient(map->window)) {
                    dialog = map->window;
                    if (dialogFrame == DialogFrame::Unsized) {
                        wm.ReparentIntoUnsizedFrame(dialog);
                    } else {
                        const Rect at = wm.Client(dialog);
                        wm.FrameAndMap(dialog, at.x, at.y);
                    }
                    wm.FrameAndMap(window, kWindowX, kWindowY);
                    placed = true;
                } else {
                    xcb_map_window(c, map->window);
                    xcb_flush(c);
                }
                break;
            }
            case XCB_CONFIGURE_REQUEST: {
                const auto* request = reinterpret_cast<xcb_configure_request_event_t*>(e.get());
                // The dialog's move answers the window's placing: only then
                // does its frame get its size.
                if (wm.IsUnsized(request->window)) wm.FinishFrame(request->window);
                wm.Configure(*request);
                done = placed && centred();
                break;
            }
            default:
                break;
        }
    }
    ASSERT_TRUE(placed) << "the probe did not open its window and dialog";
    EXPECT_TRUE(centred()) << "the dialog stands at " << d.x << "," << d.y << " " << d.w << "x"
                           << d.h << ", the window at " << w.x << "," << w.y << " " << w.w << "x"
                           << w.h;
}

TEST(DialogAtStart, IsCentredOnItsWindowPlacedAfterTheDialogWasFramed) {
    PlaceTheWindowAfterTheDialog(DialogFrame::Finished);
}

// The dialog's frame margins read then make a frame of 1x1: centring that
// would put the dialog's corner on the window's centre.
TEST(DialogAtStart, IsCentredOnItsWindowPlacedWhileTheDialogsFrameIsUnsized) {
    PlaceTheWindowAfterTheDialog(DialogFrame::Unsized);
}

}  // namespace
