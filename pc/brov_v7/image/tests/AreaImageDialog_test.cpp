#include "AreaImageDialog.h"

#include <gtest/gtest.h>

#include "BrovTestSupport.h"

namespace {

using namespace brovimage;
using brovtest::RecordingNotice;

TEST(AreaImageDialogOpen, TabTitleAndProposedNameFollowTheAreaName) {
    struct Case {
        const char* name;
        AreaImageTab tab;
        const char* proposed;
    } cases[] = {
        {"LOGO", AreaImageTab::Logo, "LOGO.fai"},
        {"logo", AreaImageTab::Disk, "logo.fai"},
        {"USERDATA", AreaImageTab::Disk, "USERDATA.fai"},
        {"", AreaImageTab::Disk, "BrovAreaImage.fai"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BrovParams params;
        RecordingNotice notice;
        params.areas[3].temporaryImagePath = "/old.fai";
        params.areas[3].partitionCount = 2;
        AreaImageDialog dialog(params, notice, 3, c.name, 4096);
        EXPECT_EQ(dialog.Title(), std::string("Image Creation Dialog for Area '") + c.name + "'");
        EXPECT_EQ(dialog.OpenTab(), c.tab);
        EXPECT_TRUE(dialog.TabEnabled(c.tab));
        EXPECT_FALSE(dialog.TabEnabled(c.tab == AreaImageTab::Logo ? AreaImageTab::Disk
                                                                   : AreaImageTab::Logo));
        EXPECT_EQ(dialog.ProposedName(), c.proposed);
        EXPECT_EQ(dialog.OutputPath(), "/old.fai");
        EXPECT_EQ(dialog.FsPage().Settings().partitionCount, 2);
        EXPECT_EQ(dialog.FsPage().Settings().diskSectors, 4096u);
        EXPECT_EQ(dialog.FsPage().Settings().diskName, c.name);
    }
}

TEST(AreaImageDialogCreate, CancelKeepsTheOldPathAFailedBuildKeepsTheNew) {
    BrovParams params;
    RecordingNotice notice;
    params.areas[5].temporaryImagePath = "/old.fai";
    {
        AreaImageDialog dialog(params, notice, 5, "USERDATA", 65568);
        dialog.SetOutputPath("/new.fai");
        dialog.FsPage().OnCountChange(1);
    }  // Cancel
    EXPECT_EQ(params.areas[5].temporaryImagePath, "/old.fai");
    EXPECT_EQ(params.areas[5].partitionCount, 1u);

    AreaImageDialog dialog(params, notice, 5, "USERDATA", 65568);
    dialog.SetOutputPath("/new.fai");
    dialog.FsPage().OnCountChange(1);
    ASSERT_TRUE(dialog.FsPage().OnSizeEdit(0, "1024"));
    int builds = 0;
    BuildPlan built;
    EXPECT_EQ(dialog.CreateImage(AreaImageTab::Disk,
                                 [&](const BuildPlan& plan) {
                                     ++builds;
                                     built = plan;
                                     return 0;
                                 }),
              0);
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(built.imagePath, "/new.fai");
    EXPECT_EQ(built.partitions[1].sectors, 65536 - 2048);
    EXPECT_EQ(params.areas[5].temporaryImagePath, "/new.fai");
    EXPECT_EQ(params.areas[5].partitionCount, 2u);
    EXPECT_EQ(params.areas[5].partitions[0].sectors, 2048u);
    EXPECT_EQ(dialog.CreateImage(AreaImageTab::Disk, [](const BuildPlan&) { return 1; }), 1);
}

TEST(AreaImageDialogCreate, APartitionWithoutRoomBuildsNothing) {
    BrovParams params;
    RecordingNotice notice;
    params.areas[2].partitionCount = 2;
    params.areas[2].partitions[0].sectors = 5000;
    AreaImageDialog dialog(params, notice, 2, "DATA", 4096);
    bool built = false;
    EXPECT_EQ(
        dialog.CreateImage(AreaImageTab::Disk, [&](const BuildPlan&) { return built = true, 1; }),
        0);
    EXPECT_FALSE(built);
    ASSERT_EQ(notice.Count(), 1u);
    EXPECT_EQ(notice.texts[0], "Partition 1 has no room: 4064 of 4096 sectors left");
}

TEST(AreaImageDialogCreate, TheLogoTabBuildsTheLogoIntoTheOutputPath) {
    brovtest::TempDir dir;
    BrovParams params;
    RecordingNotice notice;
    AreaImageDialog dialog(params, notice, 1, "LOGO", 1100);
    dialog.SetOutputPath((dir / "logo.fai").string());
    dialog.LogoPage().bmpPath = (dir / "missing.bmp").string();
    EXPECT_EQ(dialog.CreateImage(AreaImageTab::Logo, {}), 0);
    ASSERT_EQ(notice.Count(), 1u);
    EXPECT_EQ(notice.texts[0], "Logo BMP File Open Error!");
    EXPECT_EQ(params.areas[1].temporaryImagePath, (dir / "logo.fai").string());
}

}  // namespace
