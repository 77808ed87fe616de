// The usbdevsim command started and stopped as from a shell.
#include "BrovPort.h"
#include "DlkUsbTransport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Runs the real usbdevsim executable against a temporary device folder and looks at it from
// outside: exit status, output, the folders it leaves and the answers a CBrovPort gets. Short runs
// go through a shell in RunToEnd. Serving runs are forked by Start, are ready once their log holds
// "Ctrl-C stops", and end through Stop. The PC side finds devices only after SetRuntimeDir has
// been pointed at root_, which StartAndOpenTwo does for tests that need two ports.
class Scratch : public ::testing::Test {
protected:
    Scratch() {
        char pattern[] = "/tmp/usbdevsimXXXXXX";
        base_ = mkdtemp(pattern);
        // Only a name at this point; the folder is not made here. The default store, root_ +
        // ".store", also falls under base_ and is removed with it.
        root_ = base_ + "/usb";
    }
    ~Scratch() override {
        // A test may have pointed dlkusb at root_, so the setting is replaced before that folder
        // is deleted.
        dlkusb::SetRuntimeDir("");
        std::error_code ignored;
        fs::remove_all(base_, ignored);
    }
    // Runs the command to its end; returns its exit status and output.
    int RunToEnd(const std::string& arguments, std::string* out, const std::string& prefix = "") {
        // The shell parses the arguments, so quotes in them work: --question '' passes an empty
        // value. Stderr joins stdout because the tests look for error messages in out.
        const std::string command = prefix + USBDEVSIM_EXE + " " + arguments + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) *out += buffer;
        const int status = pclose(pipe);
        // -1 stands for an end by a signal, which no expected status equals.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Starts the command on root_ with its output in log.
    pid_t Start(std::vector<std::string> arguments, const std::string& log) {
        // The vector is a copy, so it can be extended here. The executable's path comes first
        // because it serves as argv[0].
        arguments.insert(arguments.begin(), {USBDEVSIM_EXE, "--root", root_});
        const pid_t pid = fork();
        if (pid == 0) {
            // Opened in the child, so for a moment after Start returns the log may not exist yet
            // or may still hold an earlier run's text.
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            std::vector<char*> argv;
            for (auto& a : arguments) argv.push_back(a.data());
            // execv finds the end of the list by this null pointer.
            argv.push_back(nullptr);
            execv(USBDEVSIM_EXE, argv.data());
            // Reached only if execv failed. _exit skips the exit handlers and buffered output that
            // the child inherited from the test process; 127 is the shell's status for a command
            // not found.
            _exit(127);
        }
        return pid;
    }
    // Starts the command, waits until it is ready and opens its two ports.
    void StartAndOpenTwo(const std::vector<std::string>& arguments, const std::string& log,
                         CBrovPort& port, pid_t& pid);
    // Stops the command as Ctrl-C does; its exit status, or -1 if it did not exit.
    static int Stop(pid_t pid) {
        // pid must be that of a started child: given -1, kill would signal every process this user
        // may signal. The wait below has no time limit.
        kill(pid, SIGINT);
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }
    std::string base_;
    std::string root_;
};

// Polls for up to 500 x 10 ms, about 5 seconds. done is called once more at the end even after it
// has succeeded, so it must bear being repeated.
bool WaitFor(const std::function<bool()>& done) {
    for (int k = 0; k < 500 && !done(); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

// A file that does not exist yet reads as empty, so WaitFor can poll a log before the child has
// created it.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Returns nothing because ASSERT needs a void function, and hands the process over through pid. A
// failed ASSERT ends only this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE.
void Scratch::StartAndOpenTwo(const std::vector<std::string>& arguments, const std::string& log,
                              CBrovPort& port, pid_t& pid) {
    pid = Start(arguments, log);
    ASSERT_GE(pid, 0);
    ASSERT_TRUE(WaitFor([&] { return ReadAll(log).find("Ctrl-C stops") != std::string::npos; }))
        << ReadAll(log);
    // Has to come before the port check, which looks for devices in this folder.
    dlkusb::SetRuntimeDir(root_);
    ASSERT_EQ(port.Create(2), 1);
    port.SetPortPath(0, BROV_FREE_PORT);
    port.SetPortPath(1, BROV_FREE_PORT);
    ASSERT_EQ(port.Check_DlkUsbPortChange(), 1);
}

TEST_F(Scratch, DevicesAppearAnswerAndLeaveOnSigint) {
    const std::string log = base_ + "/out.txt";
    CBrovPort port;
    pid_t pid = -1;
    ASSERT_NO_FATAL_FAILURE(
        StartAndOpenTwo({"--port", "PortA", "--personality", "v7", "--port", "PortB",
                         "--personality", "bootrom", "--cpu-class", "2"},
                        log, port, pid));
    // The order counts too, as vectors are compared element by element.
    EXPECT_EQ(dlkusb::ListDevices(root_),
              (std::vector<std::string>{root_ + "/PortA", root_ + "/PortB"}));
    port.GetPortEvent(0);
    uint32_t version = 0;
    EXPECT_EQ(port.DEVICE_Ping(0, 2000, &version, 0), 1);
    EXPECT_EQ(version, BROV_PROTOCOL_VERSION);
    // The ping's answer can reach this process before the log line can be read, hence the wait and
    // not a single look.
    ASSERT_TRUE(WaitFor([&] {
        return ReadAll(log).find("[PortA] command 0x0101") != std::string::npos;
    })) << ReadAll(log);
    port.Destroy();
    EXPECT_EQ(Stop(pid), 0);
    // Needs no waiting: Stop returns only after the process has ended.
    EXPECT_TRUE(dlkusb::ListDevices(root_).empty()) << "the devices left with the command";
    EXPECT_TRUE(fs::exists(root_ + ".store/PortA/disk-USERDATA.img")) << "stores stay for reading";
}

// Each device takes its own table: --disk replaces the default one, and a
// device given none keeps the default.
TEST_F(Scratch, DiskTablesPerDevice) {
    const std::string log = base_ + "/out.txt";
    CBrovPort port;
    pid_t pid = -1;
    ASSERT_NO_FATAL_FAILURE(StartAndOpenTwo({"--port", "PortA", "--disk", "BOOT:2048", "--disk",
                                             "ABCDEFGHIJKLMNOP:300000", "--port", "PortB"},
                                            log, port, pid));
    struct Row {
        uint32_t sectors;
        const char* name;
    };
    // The closing {0, ""} row checks that the entry after the last area is empty, so an area left
    // over from the default table would show.
    const std::vector<Row> expected[2] = {
        {{2048, "BOOT"}, {300000, "ABCDEFGHIJKLMNOP"}, {0, ""}},
        {{2048, "BOOT"}, {16384, "KERNEL"}, {131104, "USERDATA"}, {0, ""}},
    };
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        port.GetPortEvent(k);
        uint32_t version = 0;
        ASSERT_EQ(port.DEVICE_Ping(k, 2000, &version, 0), 1);
        ASSERT_EQ(port.DEVICE_Init(k, 0), 1);
        BROV_DEVICE_INFO_T info;
        ASSERT_EQ(port.DEVICE_InfoRead(k, &info), 1);
        // A name of 16 characters such as ABCDEFGHIJKLMNOP fills its field with no terminating
        // zero, which is why the length is taken with strnlen and a bound of 16.
        for (size_t d = 0; d < expected[k].size(); ++d) {
            EXPECT_EQ(info.Disks[d].Sectors, expected[k][d].sectors) << d;
            EXPECT_EQ(
                std::string(info.Disks[d].Name.data(), strnlen(info.Disks[d].Name.data(), 16)),
                expected[k][d].name);
        }
    }
    port.Destroy();
    EXPECT_EQ(Stop(pid), 0);
}

// One simulator serves a port at a time: a second one on the same port ends
// at once, naming the process that holds it, and the first serves on.
TEST_F(Scratch, ASecondSimulatorOnAPortEndsAtOnceNamingTheHolder) {
    const std::string log = base_ + "/first.txt";
    const pid_t first = Start({"--port", "Same"}, log);
    // The first simulator must hold the port before the second one starts, or either of them could
    // win it.
    ASSERT_TRUE(WaitFor([&] { return ReadAll(log).find("Ctrl-C stops") != std::string::npos; }))
        << ReadAll(log);
    std::string out;
    // Other stands before Same, so the run has a good port as well as the taken one and must leave
    // neither device behind.
    EXPECT_EQ(RunToEnd("--root " + root_ + " --port Other --port Same", &out), 1);
    EXPECT_NE(out.find("--port Same: " + root_ + "/Same is served by another simulator (process " +
                       std::to_string(first) + ")"),
              std::string::npos)
        << out;
    // The second run must fail before it reports itself ready.
    EXPECT_EQ(out.find("Ctrl-C stops"), std::string::npos) << out;
    EXPECT_EQ(dlkusb::ListDevices(root_), std::vector<std::string>{root_ + "/Same"})
        << "the first device stays, the second one's Other left with it";
    EXPECT_EQ(Stop(first), 0);
    EXPECT_TRUE(dlkusb::ListDevices(root_).empty());
}

// A simulator killed outright leaves its device folder; the next one on the
// port tells from the lock that nobody serves it, clears it and appears.
TEST_F(Scratch, ASimulatorKilledOutrightLeavesNothingInTheNextOnesWay) {
    const std::string log = base_ + "/killed.txt";
    const pid_t killed = Start({"--port", "Same"}, log);
    ASSERT_TRUE(WaitFor([&] { return ReadAll(log).find("Ctrl-C stops") != std::string::npos; }))
        << ReadAll(log);
    kill(killed, SIGKILL);
    // Waits until the killed process is really gone, so that it cannot still hold the lock when
    // the next one starts.
    waitpid(killed, nullptr, 0);
    ASSERT_TRUE(fs::exists(root_ + "/Same")) << "what kill -9 leaves";
    // A log of its own: in the old one the first run's "Ctrl-C stops" could satisfy the wait below
    // too early.
    const std::string again = base_ + "/again.txt";
    const pid_t next = Start({"--port", "Same"}, again);
    ASSERT_TRUE(WaitFor([&] { return ReadAll(again).find("Ctrl-C stops") != std::string::npos; }))
        << ReadAll(again);
    EXPECT_NE(ReadAll(again).find("removed " + root_ + "/Same"), std::string::npos)
        << ReadAll(again);
    dlkusb::SetRuntimeDir(root_);
    CBrovPort port;
    ASSERT_EQ(port.Create(1), 1);
    port.SetPortPath(0, BROV_FREE_PORT);
    ASSERT_EQ(port.Check_DlkUsbPortChange(), 1);
    port.GetPortEvent(0);
    uint32_t version = 0;
    EXPECT_EQ(port.DEVICE_Ping(0, 2000, &version, 0), 1) << "the new device answers";
    port.Destroy();
    EXPECT_EQ(Stop(next), 0);
    EXPECT_TRUE(dlkusb::ListDevices(root_).empty());
}

TEST_F(Scratch, HelpAndErrorsThatNameTheOptionOrFolder) {
    struct Case {
        const char* arguments;
        int status;
        const char* named;
    };
    // The temporary stream closes at the end of the statement, so the file is complete before any
    // run uses it as a root.
    std::ofstream(base_ + "/plain") << "x";
    // A wrong command line ends with 2, help with 0. Several rows lie one past a limit:
    // ABCDEFGHIJKLMNOPQ has 17 characters where 16 are allowed, 4294967296 is one more than 32
    // bits hold, and A0 to A9, B0 to B9 and C0 make 21 areas where 20 are allowed.
    const Case table[] = {
        {"--help", 0, "--personality"},
        {"", 2, "--port"},
        {"--port A --personality nosuch", 2, "--personality \"nosuch\": unknown"},
        {"--personality v7", 2, "--personality"},
        {"--port ../x", 2, "--port \"../x\": not a folder name"},
        {"--port A --port A", 2, "given twice"},
        {"--port A --cpu-class 6", 2, "--cpu-class: 6 lies outside 1 to 5"},
        {"--port A --delay", 2, "--delay needs a value"},
        {"--question Update?", 2, "--question: comes after the --port"},
        {"--port A --question", 2, "--question needs a value"},
        {"--port A --question ''", 2, "--question: the value is empty"},
        {"--port A --bogus 1", 2, "--bogus"},
        {"--disk BOOT:1", 2, "--disk: comes after the --port"},
        {"--port A --disk", 2, "--disk needs a value"},
        {"--port A --disk BOOT", 2, "--disk 'BOOT': NAME:SECTORS"},
        {"--port A --disk :5", 2, "--disk ':5': the name"},
        {"--port A --disk ../x:5", 2, "--disk '../x:5': the name"},
        {"--port A --disk ABCDEFGHIJKLMNOPQ:5", 2, "at most 16"},
        {"--port A --disk BOOT:0", 2, "--disk 'BOOT:0': SECTORS"},
        {"--port A --disk BOOT:-1", 2, "--disk 'BOOT:-1': SECTORS"},
        {"--port A --disk BOOT:4294967296", 2, "SECTORS: 4294967296 lies outside 1 to 4294967295"},
        {"--port A --disk BOOT:12x", 2, "--disk 'BOOT:12x'"},
        {"--port A --disk BOOT:1 --disk BOOT:2", 2, "area BOOT given twice"},
        {"--port A --disk A0:1 --disk A1:1 --disk A2:1 --disk A3:1 --disk A4:1 --disk A5:1 --disk "
         "A6:1 "
         "--disk A7:1 --disk A8:1 --disk A9:1 --disk B0:1 --disk B1:1 --disk B2:1 --disk B3:1 "
         "--disk B4:1 "
         "--disk B5:1 --disk B6:1 --disk B7:1 --disk B8:1 --disk B9:1 --disk C0:1",
         2, "at most 20 areas"},
    };
    for (const Case& row : table) {
        SCOPED_TRACE(row.arguments);
        std::string out;
        EXPECT_EQ(RunToEnd(std::string("--root ") + root_ + " " + row.arguments, &out), row.status);
        EXPECT_NE(out.find(row.named), std::string::npos) << out;
    }
    std::string out;
    // These arguments are well formed and it is the folder that cannot be used, so the status is 1
    // and not 2.
    EXPECT_EQ(RunToEnd("--root " + base_ + "/plain --port A", &out), 1);
    EXPECT_NE(out.find(base_ + "/plain"), std::string::npos) << out;
}

// What is no file in a store file's place ends the run at once, named: a
// FIFO there once held the simulator in its open for good, deaf to SIGTERM.
TEST_F(Scratch, AStoreFileThatIsNoFileIsRefusedAtOnce) {
    const struct {
        const char* file;
        bool fifo;  // else a folder
        const char* says;
    } table[] = {
        {"nand.bin", true, "a FIFO, not a file"},
        {"serial.txt", true, "a FIFO, not a file"},
        {"firmware.bin", true, "a FIFO, not a file"},
        {"disk-BOOT.img", false, "a folder, not a file"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.file);
        const std::string store = base_ + "/store";
        // Each row starts from an empty store, so the obstacle of the row before cannot cause the
        // refusal.
        fs::remove_all(store);
        fs::create_directories(store + "/A");
        const std::string path = store + "/A/" + row.file;
        if (row.fifo)
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        else
            fs::create_directory(path);
        std::string out;
        // SIGKILL: a simulator waiting on the FIFO takes no other signal.
        const int status = RunToEnd(
            "--root " + root_ + " --store " + store + " --port A --disk BOOT:64 --personality v7",
            &out, "timeout -s KILL 20 ");
        // Tells a refusal from a hang too, as a run cut off by timeout would not give 1.
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find(path + ": " + row.says), std::string::npos) << out;
        // The obstacle must still be there and of the same kind: the command may name it but not
        // remove it or put a file in its place.
        EXPECT_EQ(row.fifo ? fs::is_fifo(path) : fs::is_directory(path), true) << "it was replaced";
    }
}

}  // namespace
