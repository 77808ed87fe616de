#include "GraphicPageController.h"

#include "HardwareTestSupport.h"
#include "NvOsSystemServices.h"
#include "TvOutDriver.h"

namespace {

class GraphicPage : public HardwarePageTest {
protected:
    void SetUp() override {
        HardwarePageTest::SetUp();
        ASSERT_TRUE(tvo_.Activate());
    }
    void TearDown() override {
        page_.LcdOutput();
        tvo_.Deactivate();
        HardwarePageTest::TearDown();
    }
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> TakeRequests() {
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> out;
        for (const DriverRequest& r : tvo_.Requests()) out.push_back({r.code, r.in});
        tvo_.ClearRequests();
        return out;
    }
    TvOutDriver tvo_;
    std::vector<std::string> errors_;
    GraphicPageController page_{[this](const std::string& text) { errors_.push_back(text); }};
};

using Requests = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;

TEST_F(GraphicPage, TvOutputSendsTheTypeThenSwitchesOn) {
    page_.TvOutput(10);  // "PAL_I"
    EXPECT_EQ(TakeRequests(),
              (Requests{{IOCTL_TVO_SET_TYPE, {0x50, 0x01, 0, 0}}, {IOCTL_TVO_ON, {}}}));
    EXPECT_TRUE(tvo_.On());
    EXPECT_TRUE(page_.TvOn());
    page_.TvOutput(12);  // again on the same open
    EXPECT_EQ(TakeRequests(),
              (Requests{{IOCTL_TVO_SET_TYPE, {0x10, 0x10, 0, 0}}, {IOCTL_TVO_ON, {}}}));
    EXPECT_EQ(tvo_.OpenCount(), 1u);
    page_.LcdOutput();
    EXPECT_EQ(TakeRequests(), (Requests{{IOCTL_TVO_OFF, {}}}));
    EXPECT_FALSE(tvo_.On());
    EXPECT_EQ(tvo_.OpenCount(), 0u);
    EXPECT_FALSE(page_.TvOn());
}

TEST_F(GraphicPage, LcdOutputWithoutTvSendsNothing) {
    page_.LcdOutput();
    page_.TvOutput(-1);
    page_.TvOutput(13);
    EXPECT_TRUE(TakeRequests().empty());
    EXPECT_TRUE(errors_.empty());
}

TEST_F(GraphicPage, MissingDriverIsReported) {
    tvo_.RefuseOpens(true);
    page_.TvOutput(0);
    EXPECT_EQ(errors_, std::vector<std::string>{"Can not open device!"});
    EXPECT_FALSE(page_.TvOn());
    tvo_.RefuseOpens(false);
    page_.TvOutput(0);
    EXPECT_TRUE(page_.TvOn());
}

TEST_F(GraphicPage, DisplayTestIsStartedFromTheProgramsFolder) {
    struct Host {
        std::vector<std::string> launched;
    } host;
    SNvOsHostActions actions{};
    actions.launch = [](void* user, const char* path, const char* arguments) {
        static_cast<Host*>(user)->launched.push_back(std::string(path) + "|" + arguments);
        return true;
    };
    NvOsHostActionsSet(&actions, &host);
    // Renamed programs find it too: the folder is taken whole.
    for (const char* module : {"\\NAND\\KVNDIAGNOSTIC.exe", "\\NAND\\diag.exe"}) {
        NvOsModulePathSet(module);
        EXPECT_EQ(page_.RunDisplayTest(), "\\NAND\\dispcheck.exe");
    }
    NvOsHostActionsSet(nullptr, nullptr);
    NvOsModulePathSet(nullptr);
    EXPECT_EQ(host.launched,
              (std::vector<std::string>{"\\NAND\\dispcheck.exe|", "\\NAND\\dispcheck.exe|"}));
}

}  // namespace
