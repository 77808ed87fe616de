/*
 * Checks the way from command line to prepared device: arguments are parsed into
 * DiagnosticOptions, and those options then set up the device root, media capacities, NAND store
 * and disk activation. Both steps report failure by returning false with a text that names the
 * argument or path at fault.
 */
#include <cstring>

#include "DiagTestSupport.h"
#include "DiagnosticOptions.h"
#include "NvOsSystemServices.h"

namespace {

using namespace diagtest;

TEST(DiagnosticOptions, CommandLine) {
    // `error` holds only the start of the expected text, so messages may go on after it. Later
    // checks pick cases[1] and cases[8] by index; new rows belong at the end.
    const struct {
        std::vector<std::string> arguments;
        bool ok;
        const char* error;
    } cases[] = {
        {{}, true, ""},
        {{"--device-root", "/tmp/d", "--nand-store", "/tmp/s", "--medium", "NAND=24M", "--medium",
          "Storage Card=1G"},
         true,
         ""},
        {{"--help"}, true, ""},
        {{"--medium", "NAND"}, false, "--medium 'NAND': expected FOLDER=SIZE"},
        {{"--nand-store"}, false, "--nand-store: value missing"},
        {{"--device-root", ""}, false, "--device-root: value missing"},
        {{"--bogus"}, false, "unknown option --bogus"},
        {{"extra"}, false, "unexpected argument extra"},
        {{"--no-driver", "SPI0:", "--no-driver", "audio", "--launch", "--audio-in", "tone.wav",
          "--display-modes", "12"},
         true,
         ""},
        {{"--no-driver", "DSK1:"}, false, "--no-driver \"DSK1:\" is no driver of the device"},
        {{"--display-modes", "800x480"}, false, "--display-modes "},
        {{"--audio-in"}, false, "--audio-in: value missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        DiagnosticOptions options;
        std::string error;
        EXPECT_EQ(ParseDiagnosticOptions(c.arguments, &options, &error), c.ok);
        EXPECT_EQ(error.substr(0, std::strlen(c.error)), c.error);
    }
    DiagnosticOptions options;
    std::string error;
    ASSERT_TRUE(ParseDiagnosticOptions(cases[1].arguments, &options, &error));
    EXPECT_EQ(options.deviceRoot, "/tmp/d");
    EXPECT_EQ(options.nandStore, "/tmp/s");
    // M and G are binary units: 24M is 24 << 20 = 25165824 bytes, 1G is 1 << 30.
    EXPECT_EQ(options.media, (std::vector<std::pair<std::string, uint64_t>>{
                                 {"NAND", 24u << 20}, {"Storage Card", 1u << 30}}));
    EXPECT_FALSE(options.launch);
    // Without --display-modes the list has five modes; the option gives the number wanted, as the
    // 12 below shows.
    EXPECT_EQ(options.devices.displayModes.size(), 5u);

    DiagnosticOptions hardware;
    ASSERT_TRUE(ParseDiagnosticOptions(cases[8].arguments, &hardware, &error)) << error;
    // "SPI0:" was given with its colon and is stored without it.
    EXPECT_EQ(hardware.devices.without, (std::set<std::string>{"SPI0", "audio"}));
    EXPECT_TRUE(hardware.launch);
    EXPECT_EQ(hardware.devices.audioIn, "tone.wav");
    EXPECT_EQ(hardware.devices.displayModes.size(), 12u);
}

TEST(DiagnosticOptions, PreparesTheDeviceOrNamesWhatFailed) {
    ScratchDeviceRoot root(true);
    // A regular file, so no store folder can be created below it; the error must name both the
    // store and this file.
    std::ofstream(root.path() / "plain") << "x";
    fs::create_directories(root.path() / "device");
    const struct {
        const char* name;
        std::string store;
        bool ok;
        std::string named;
    } cases[] = {
        {"default store", "", true, ""},
        {"a store below a file", (root.path() / "plain" / "store").string(), false,
         "NAND store " + (root.path() / "plain" / "store").string() + ": " +
             (root.path() / "plain").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiagnosticOptions options;
        options.deviceRoot = (root.path() / "device").string();
        options.nandStore = c.store;
        options.media = {{"NAND", 24u << 20}};
        NandDisk disk;
        NvOsHandle activation = 0;
        std::string error;
        EXPECT_EQ(PrepareDiagnosticDevice(options, &disk, &activation, &error), c.ok);
        // Compares only the prefix in `named`, since the system's reason may follow it.
        EXPECT_EQ(error.substr(0, c.named.size()), c.named);
        if (c.ok) {
            EXPECT_TRUE(fs::is_directory(root.path() / "device" / "NAND"));
            EXPECT_TRUE(fs::exists(root.path() / "device" / "dev" / "DSK1.store" / "kernel.bin"));
            // Set as "NAND" and asked for as "nand": folder names are matched without regard to
            // case.
            EXPECT_EQ(DeviceMediumCapacity("nand"), 24u << 20);
            char module[64];
            NvOsModuleName(module, sizeof module);
            EXPECT_STREQ(module, "KVNDIAGNOSTIC.exe");
            NvOsHandle device = 0;
            // Opening the disk by name shows that it was activated as well as its store created.
            EXPECT_EQ(NvOsDeviceOpen("DSK1:", &device), ENvOk);
            NvOsDeviceClose(&device);
        }
        NandDiskDeactivate(activation);
    }
    // Capacities belong to the process, not to the options, so they are reset for the tests that
    // follow.
    DeviceMediumResetCapacities();
}

}  // namespace
