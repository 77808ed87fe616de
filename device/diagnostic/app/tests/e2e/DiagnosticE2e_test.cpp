// The diagnostics' windows against their real neighbours: images stamped by
// romcrc, a serial number written by brov7-download into a simulated
// device's store, a benchmark on a 256-MiB "\NAND", the engine host's
// serial port on COM1; and a picture of each page and of powerprobe.
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>

#include <cstdio>

#include "DiagGuiSupport.h"
#include "DownloadTestSupport.h"
#include "FileChooser.h"
#include "PowerOffDlg.h"
#include "Screenshot.h"
#include "support/ChildProcess.h"

namespace {

using namespace diagtest;

class DiagE2e : public DialogFixture {
protected:
    explicit DiagE2e(uint64_t nandBytes = 24u << 20) : DialogFixture(nandBytes) {}
    std::string Status() {
        return Control<QPlainTextEdit>(CDiagnosticDlg::kFwug, 1026)->toPlainText().toStdString();
    }
    void NkUpdate(const fs::path& image) {
        SelectTab(CDiagnosticDlg::kFwug);
        nvui::ScopedChooserHook chooser(
            [&](const nvui::FileChooserRequest&) { return image.string(); });
        Click(CDiagnosticDlg::kFwug, 1025);
    }
};

TEST_F(DiagE2e, PicturesOfEachPageAndOfPowerprobe) {
    for (int tab = 0; tab < CDiagnosticDlg::kTabCount; ++tab) {
        SelectTab(tab);
        const std::string name = ShotName(Shot::Dialog, tab);
        EXPECT_FALSE(nvui::SaveScreenshot(dialog.get(), "diagnostic", name).empty()) << name;
    }
    CPowerOffDlg probe(*nvui::QtUiBridge::Current());
    probe.show();
    EXPECT_FALSE(nvui::SaveScreenshot(&probe, "diagnostic", "powerprobe").empty());
}

// romcrc stamps each image; the page writes the good one from byte 4096 and
// refuses, before a page is written, one cut short, one larger than the
// kernel area, one changed after stamping and one outside the device root:
// the whole kernel area is compared byte for byte after each.
TEST_F(DiagE2e, KernelImagesStampedByRomcrcAreWrittenWholeOrNotAtAll) {
    auto stamp = [&](const fs::path& raw, const fs::path& image) {
        int status = -1;
        const std::string out = Shell(std::string(ROMCRC_EXE) + " -n '" + raw.string() +
                                          "' -v ABCD -o '" + image.string() + "'",
                                      &status);
        EXPECT_EQ(status, 0) << out;
    };
    const fs::path raw = Root() / "NAND" / "raw.bin";
    WriteFile(raw, RandomBytes(200 * 1024, 21));
    const fs::path image = Root() / "NAND" / "NK.rom";
    stamp(raw, image);
    NkUpdate(image);
    EXPECT_EQ(Status(), "Firmware Update Success...");
    EXPECT_EQ(Control<QProgressBar>(CDiagnosticDlg::kFwug, 1035)->value(), 100);
    const auto stamped = ReadFile(image);
    EXPECT_EQ(ReadFile(Store() / "kernel.bin", 4096, stamped.size()), stamped);
    const auto kernel = ReadFile(Store() / "kernel.bin");
    ASSERT_EQ(kernel.size(), 64u << 20);

    auto bad = stamped;
    bad[5000] ^= 0x20;
    WriteFile(Root() / "NAND" / "bad.rom", bad);
    WriteFile(Root() / "NAND" / "cut.rom",
              std::vector<uint8_t>(stamped.begin(), stamped.begin() + 150 * 1024));
    WriteFile(Root() / "NAND" / "NK.bin", stamped);
    // One byte more than the area holds from byte 4096, stamped whole.
    const fs::path hugeRaw = Root() / "NAND" / "huge.bin";
    WriteFile(hugeRaw, RandomBytes(4096, 22));
    fs::resize_file(hugeRaw, kNkImageMaxBytes + 1);
    stamp(hugeRaw, Root() / "NAND" / "huge.rom");
    fs::remove(hugeRaw);
    const fs::path outside = Root().parent_path() / (Root().filename().string() + "-outside.rom");
    WriteFile(outside, stamped);
    const struct {
        const char* name;
        fs::path file;
        std::string status;
    } refused[] = {
        {"a byte changed", Root() / "NAND" / "bad.rom",
         "NK Rom CRC Check Failed ... \nCRC of the first 128 KiB is 0x"},
        {"cut to 150 KiB", Root() / "NAND" / "cut.rom",
         "NK Rom CRC Check Failed ... \nthe stamp's size word says 204800 bytes, the image holds "
         "153600"},
        {"larger than the kernel area", Root() / "NAND" / "huge.rom",
         "Firmware Update Fail...\n\\NAND\\huge.rom: 67104769 bytes, more than the kernel "
         "area's 67104768"},
        {"not a .rom", Root() / "NAND" / "NK.bin", "Invalid File Type"},
        {"outside the device root", outside,
         "File Open Failed...\n" + outside.string() + ": outside the device root "},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        NkUpdate(c.file);
        EXPECT_EQ(Status().substr(0, c.status.size()), c.status) << Status();
        if (std::string(c.name) == "cut to 150 KiB") {
            EXPECT_FALSE(
                nvui::SaveScreenshot(dialog.get(), "diagnostic", "dialog-fwug-refused").empty());
        }
        EXPECT_EQ(Control<QProgressBar>(CDiagnosticDlg::kFwug, 1035)->value(), 0)
            << "no bar beside the failure";
        EXPECT_TRUE(ReadFile(Store() / "kernel.bin") == kernel) << "the kernel area as it was";
    }
    fs::remove(outside);
    fs::remove(Root() / "NAND" / "huge.rom");
}

TEST(DiagE2eSerial, ADownloadedSerialNumberShowsBothAddresses) {
    brovtest::ScratchUsb usb;
    brovtest::TempDir dir;
    usbdevsim::SimDeviceConfig config;
    config.port = "dev";
    config.firmwareCapacity = 64u << 20;
    auto& device = usb.Add(config);
    const fs::path boot = dir / "boot.rom";
    brovtest::MakeBootRom(boot, 4096);
    std::ofstream(dir / "project.ini")
        << "[File List Section]\nCount=1\nFile0Check=1\nFile0Path=" << boot.string()
        << "\n[Option Section]\nSerial Number\\Product Number=52\n"
           "Use Bluetooth Address=1\nBluetooth\\NAP Address=4660\n"
           "Bluetooth\\UAP Address=86\nBluetooth\\LAP Address=7903932\n"
           "Use WiFi MAC Address=1\nWiFi\\OUI=1193046\nWiFi\\HI=11259375\n";
    int status = -1;
    const std::string out =
        Shell("BROV_USB_DIR='" + usb.Root() + "' timeout 120 " + BROV7_DOWNLOAD_EXE +
                  " --project '" + (dir / "project.ini").string() + "'",
              &status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_FALSE(device.Store().Serial().empty()) << out;

    ScratchDeviceRoot root(true);
    DiagnosticOptions options;
    options.deviceRoot = root.path().string();
    options.nandStore = device.Store().Folder();
    NandDisk disk;
    NvOsHandle activation = 0;
    std::string error;
    ASSERT_TRUE(PrepareDiagnosticDevice(options, &disk, &activation, &error)) << error;
    {
        CDiagnosticDlg dialog(*nvui::QtUiBridge::Current(),
                              DeviceRegisterWindowMessage(kHdmiRestartMessage));
        dialog.show();
        dialog.TabControl()->Tabs()->setCurrentIndex(CDiagnosticDlg::kFwug);
        QTest::mouseClick(nvui::FindControl<QPushButton>(dialog.Page(CDiagnosticDlg::kFwug), 1034),
                          Qt::LeftButton);
        auto text = [&](int id) {
            return nvui::FindControl<QLineEdit>(dialog.Page(CDiagnosticDlg::kFwug), id)
                ->text()
                .toStdString();
        };
        EXPECT_EQ(text(1033).substr(0, 4), "F234");
        EXPECT_EQ(text(1042), "Bluetooth Address:123456789ABC")
            << "NAP 0x1234, UAP 0x56, LAP 0x789ABC";
        EXPECT_EQ(text(1043), "WiFi MAC Address:123456ABCDEF");
        EXPECT_EQ(text(1040), "PC's MAC Address:");
    }
    NandDiskDeactivate(activation);
}

// The Serial/SPI page on the port the engine host links as the device's
// COM1: what the engine sends from its start shows in the data box. The
// engine's clock stands at the recording's first sample until the page has
// the port open, so that nothing goes out before; the open makes the engine
// answer at once (the banner first), and the page purges the port's input
// right after its open, as the device program does: the host stands still
// (stopped) while the page opens the port, so the answer comes after the
// purge however the machine schedules them.
TEST_F(DiagE2e, SerialPageReadsTheEngineHostsPort) {
    const fs::path link = Root() / "dev" / "COM1";
    fs::create_directories(link.parent_path());
    fs::copy(NV_DEFAULT_ENGINE_FOLDER, Root() / "engine", fs::copy_options::recursive);
    // The engine's own findings under a sanitizer are its tests' to report.
    ChildProcess host({"/usr/bin/env", "TSAN_OPTIONS=report_bugs=0", NV_SATENGINE_HOST,
                       "--device-root", Root().string(), "--port-link", link.string(),
                       "--recording", NV_GPS_DATA_DIR "/lausanne-static-46s.iq1", "--clock",
                       "lockstep", "--wait-reader", "600", (Root() / "engine").string()});
    ASSERT_TRUE(host.WaitForOutput("virtual port", 60000)) << host.out << host.err;

    SelectTab(CDiagnosticDlg::kSerialSpi);
    Control<QComboBox>(CDiagnosticDlg::kSerialSpi, 1001)->setCurrentIndex(0);  // COM1
    host.Signal(SIGSTOP);
    Click(CDiagnosticDlg::kSerialSpi, 1000);  // Open Port
    host.Signal(SIGCONT);
    auto* data = Control<QPlainTextEdit>(CDiagnosticDlg::kSerialSpi, 1004);
    auto* log = Control<QLineEdit>(CDiagnosticDlg::kSerialSpi, 1003);
    const bool banner = nvui::guitest::ProcessEventsUntil(
        [&] { return data->toPlainText().contains("NOR-VELANT Version"); },
        std::chrono::seconds(300));
    EXPECT_TRUE(banner) << data->toPlainText().toStdString() << host.err;
    const std::string status = log->text().toStdString();
    unsigned received = 0;
    char rest[32] = {};
    EXPECT_EQ(std::sscanf(status.c_str(), "%u byte %31s", &received, rest), 2) << status;
    EXPECT_STREQ(rest, "Receive");
    EXPECT_GE(received, unsigned(data->toPlainText().toLatin1().size()));

    CommunicationController& page = dialog->Communication()->Controller();
    EXPECT_TRUE(page.Port().Connected());
    Click(CDiagnosticDlg::kSerialSpi, 1005);  // Close Port
    EXPECT_FALSE(page.Port().Connected());
    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(60000), 0) << host.err;
}

class DiagE2eBenchmark : public DiagE2e {
protected:
    DiagE2eBenchmark() : DiagE2e(256u << 20) {}
};

TEST_F(DiagE2eBenchmark, NandStartWritesTheResultTable) {
    SelectTab(CDiagnosticDlg::kNand);
    Click(CDiagnosticDlg::kNand, 1001);
    const fs::path result = Root() / "NAND" / "NAND_TestResult.txt";
    int status = -1;
    const std::string table = Shell("tr '\\0' '\\n' < '" + result.string() + "'", &status);
    ASSERT_EQ(status, 0);
    std::istringstream lines(table);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    // Each line's own "\n" and its zero byte: a blank line after each.
    ASSERT_EQ(rows.size(), 20u) << table;
    EXPECT_EQ(rows[0], "Storage Media Read/Write Test...");
    EXPECT_EQ(rows[2], "Buffer\tWrite\tRead\tRWrite\tRRead");
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        double write = 0, read = 0, rwrite = 0, rread = 0;
        int buffer = 0;
        ASSERT_EQ(std::sscanf(rows[4 + 2 * i].c_str(), "%d\t %lf\t %lf\t %lf\t %lf", &buffer,
                              &write, &read, &rwrite, &rread),
                  5)
            << rows[4 + 2 * i];
        EXPECT_EQ(buffer, 32 << i);
        EXPECT_GT(write, 0);
        EXPECT_GT(rread, 0);
        EXPECT_TRUE(rows[5 + 2 * i].empty());
    }
    for (int i = 0; i < 8; ++i)
        EXPECT_FALSE(fs::exists(Root() / "NAND" / ("TestDump" + std::to_string(i) + ".bin")));
}

}  // namespace
