// The real window against the usbdevsim command as a child process: a
// device in boot-ROM mode is brought up through both boot loads and comes
// back as a V6 image; one click writes firmware, kernel, ramdisk and a FAT
// partition from a sample folder, and the device's store holds them.
#include "V6WindowTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace v6ui;

namespace {

class WindowE2e : public WindowTest {
protected:
    ~WindowE2e() override
    {
        Close();
        if (sim_ > 0) {
            kill(sim_, SIGINT);
            waitpid(sim_, nullptr, 0);
        }
    }
    // usbdevsim with one device; true once it serves.
    bool StartSimulator(const std::vector<std::string>& device)
    {
        simLog_ = Scratch("usbdevsim.txt");
        std::vector<std::string> arguments = {USBDEVSIM_EXE, "--root", usb_.Root(), "--store", Scratch("simstore")};
        arguments.insert(arguments.end(), device.begin(), device.end());
        sim_ = fork();
        if (sim_ == 0) {
            const int fd = open(simLog_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            std::vector<char*> argv;
            for (std::string& a : arguments)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(USBDEVSIM_EXE, argv.data());
            _exit(127);
        }
        return nvui::guitest::ProcessEventsUntil([&] { return SimLog().find("Ctrl-C stops") != std::string::npos; });
    }
    std::string SimLog() const { return ReadText(simLog_); }

    pid_t sim_ = -1;
    std::string simLog_;
};

} // namespace

TEST_F(WindowE2e, BootLoadsThenAWriteFromASampleFolder)
{
    // One image whose size word is the file's length, with the boot header
    // of the Linux mode and the init code inside it.
    auto rom = v6test::MakeV6Rom(false, "54XX", 0, 0x40000200u, 0x40000600u, 40000);
    NvPutLe32(&rom[28], uint32_t(rom.size()));
    brovtest::WriteFile(Scratch("boot.rom"), rom);
    const auto kernel = brovtest::Pattern(5000, 4);
    const auto ramdisk = brovtest::Pattern(3000, 5);
    brovtest::WriteFile(Scratch("zImage"), kernel);
    brovtest::WriteFile(Scratch("ramdisk.img"), ramdisk);
    const std::string tree = Scratch("samples");
    fs::create_directories(tree + "/sub");
    brovtest::WriteFile(tree + "/a.txt", brovtest::Pattern(10, 1));
    brovtest::WriteFile(tree + "/b.txt", brovtest::Pattern(20, 2));
    brovtest::WriteFile(tree + "/sub/c.bin", brovtest::Pattern(3000, 3));
    PutSet(0, {{"BROV Working Mode", "1"},
               {"LINUX Rom File Name", Scratch("boot.rom")},
               {"LINUX Kernel Image Path", Scratch("zImage")},
               {"Ramdisk File Path", Scratch("ramdisk.img")},
               {"Write Ramdisk File Flag", "1"},
               {"Enable Partition", "1"},
               {"Partition Num", "1"},
               {"Partition0 Type", "1"},
               {"Partition0 Volume Label", "DATA"},
               {"Partition0 Sample Write", "1"},
               {"Partition0 Sample Path", tree}});

    ASSERT_TRUE(StartSimulator({"--port", "P", "--personality", "bootrom6", "--cpu-class", "4"})) << SimLog();
    BoxScript boxes;
    ASSERT_TRUE(Open());
    ASSERT_TRUE(WaitForButton("Click to Write", std::chrono::seconds(30))) << Log() << SimLog();
    EXPECT_NE(Log().find("UBS(USB Boot Supporter) Load Complete!"), std::string::npos) << Log();
    EXPECT_NE(Log().find("BOOT Load Complete!"), std::string::npos);
    const std::string sim = SimLog();
    EXPECT_NE(sim.find("plugged in as ubs6"), std::string::npos) << sim;
    EXPECT_NE(sim.find("plugged in as v6"), std::string::npos) << sim;

    QTest::mouseClick(Control<QPushButton>(brov6::V6_IDC_WRITE), Qt::LeftButton);
    ASSERT_EQ(ButtonText(), "Write Complete!") << Log();
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts[0];

    const std::string store = Scratch("simstore/P");
    EXPECT_EQ(brovtest::ReadFile(store + "/firmware.bin"), rom);
    const auto hidden = brovtest::ReadFile(store + "/v6-hidden-0.bin");
    const size_t kernelAt = 8 * 512;
    const size_t ramdiskAt = (8 + 2 * 4096) * 512; // after the 4096 KB kept for the kernel
    ASSERT_GE(hidden.size(), ramdiskAt + ramdisk.size());
    EXPECT_EQ(std::vector<uint8_t>(hidden.begin() + long(kernelAt), hidden.begin() + long(kernelAt + kernel.size())),
              kernel);
    EXPECT_EQ(
        std::vector<uint8_t>(hidden.begin() + long(ramdiskAt), hidden.begin() + long(ramdiskAt + ramdisk.size())),
        ramdisk);
    // The only partition takes the data disk (131072 sectors) from sector 2048.
    EXPECT_EQ(v6test::CheckFatPartition(store + "/v6-data.img", 2048 * 512, uint64_t(131072 - 2048) * 512, tree,
                                        Scratch("")),
              "");
}
