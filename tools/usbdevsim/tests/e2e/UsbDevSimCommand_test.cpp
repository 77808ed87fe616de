// The usbdevsim command started and stopped as from a shell.
#include "BrovPort.h"
#include "DlkUsbTransport.h"

#include <gtest/gtest.h>

#include <chrono>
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

class Scratch : public ::testing::Test {
protected:
    Scratch()
    {
        char pattern[] = "/tmp/usbdevsimXXXXXX";
        base_ = mkdtemp(pattern);
        root_ = base_ + "/usb";
    }
    ~Scratch() override
    {
        dlkusb::SetRuntimeDir("");
        std::error_code ignored;
        fs::remove_all(base_, ignored);
    }
    // Runs the command to its end; returns its exit status and output.
    int RunToEnd(const std::string& arguments, std::string* out)
    {
        const std::string command = std::string(USBDEVSIM_EXE) + " " + arguments + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe))
            *out += buffer;
        const int status = pclose(pipe);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string base_;
    std::string root_;
};

bool WaitFor(const std::function<bool()>& done)
{
    for (int k = 0; k < 500 && !done(); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(Scratch, DevicesAppearAnswerAndLeaveOnSigint)
{
    const std::string log = base_ + "/out.txt";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        execl(USBDEVSIM_EXE, USBDEVSIM_EXE, "--root", root_.c_str(), "--port", "PortA", "--personality", "v7",
              "--port", "PortB", "--personality", "bootrom", "--cpu-class", "2", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_TRUE(WaitFor([&] { return ReadAll(log).find("Ctrl-C stops") != std::string::npos; })) << ReadAll(log);
    EXPECT_EQ(dlkusb::ListDevices(root_), (std::vector<std::string>{root_ + "/PortA", root_ + "/PortB"}));

    dlkusb::SetRuntimeDir(root_);
    CBrovPort port;
    ASSERT_EQ(port.Create(2), 1);
    port.SetPortPath(0, BROV_FREE_PORT);
    port.SetPortPath(1, BROV_FREE_PORT);
    ASSERT_EQ(port.Check_DlkUsbPortChange(), 1);
    port.GetPortEvent(0);
    uint32_t version = 0;
    EXPECT_EQ(port.DEVICE_Ping(0, 2000, &version, 0), 1);
    EXPECT_EQ(version, BROV_PROTOCOL_VERSION);
    ASSERT_TRUE(WaitFor([&] { return ReadAll(log).find("[PortA] command 0x0101") != std::string::npos; }))
        << ReadAll(log);
    port.Destroy();

    kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(dlkusb::ListDevices(root_).empty()) << "the devices left with the command";
    EXPECT_TRUE(fs::exists(root_ + ".store/PortA/disk-USERDATA.img")) << "stores stay for reading";
}

TEST_F(Scratch, HelpAndErrorsThatNameTheOptionOrFolder)
{
    struct Case {
        const char* arguments;
        int status;
        const char* named;
    };
    std::ofstream(base_ + "/plain") << "x";
    const Case table[] = {
        {"--help", 0, "--personality"},
        {"", 2, "--port"},
        {"--port A --personality nosuch", 2, "--personality 'nosuch'"},
        {"--personality v7", 2, "--personality"},
        {"--port ../x", 2, "--port '../x'"},
        {"--port A --port A", 2, "given twice"},
        {"--port A --cpu-class 6", 2, "--cpu-class '6'"},
        {"--port A --delay", 2, "--delay: value missing"},
        {"--question Update?", 2, "--question: comes after the --port"},
        {"--port A --question", 2, "--question: value missing"},
        {"--port A --question ''", 2, "--question: the text is empty"},
        {"--port A --bogus 1", 2, "--bogus"},
    };
    for (const Case& row : table) {
        SCOPED_TRACE(row.arguments);
        std::string out;
        EXPECT_EQ(RunToEnd(std::string("--root ") + root_ + " " + row.arguments, &out), row.status);
        EXPECT_NE(out.find(row.named), std::string::npos) << out;
    }
    std::string out;
    EXPECT_EQ(RunToEnd("--root " + base_ + "/plain --port A", &out), 1);
    EXPECT_NE(out.find(base_ + "/plain"), std::string::npos) << out;
}

} // namespace
