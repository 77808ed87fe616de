/*
 * Drives NandSettingModel the way its dialog would, with a fake NAND library in place of the real
 * one. A test opens the model, takes a NandView from Refresh, copies it into NandControls as if
 * the fields held those texts, changes some and passes them to OnEdit; a further Refresh shows the
 * status, and Update writes nand.cfg and the two headers. The library is found through
 * params.programFolder, and FAKE_NAND_FAIL in the environment makes it fail. Files go to a
 * temporary folder, and message boxes are collected in notice.
 */
#include "NandSettingModel.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <functional>

#include "BrovTestSupport.h"
#include "NandTestSupport.h"

namespace {

using namespace brovimage;
using brovtest::ReadBytes;
using brovtest::RecordingNotice;
using brovtest::TempDir;
using brovtest::WriteText;

// The fake library says the normal disk has 4242 sectors; FAKE_NAND_FAIL
// makes its entry points fail.
class NandSettingTest : public ::testing::Test {
protected:
    NandSettingTest() { params.programFolder = NAND_TESTLIB_DIR "/fake"; }
    // The environment outlives the fixture, so a variable left set would make the library fail in
    // the tests that follow, even when an ASSERT ended this one early.
    ~NandSettingTest() override { unsetenv("FAKE_NAND_FAIL"); }

    // Only the path; nand.cfg exists once a test or Update has written it, and a model opened
    // before that starts from a fresh set.
    std::string Cfg() const { return (dir / "nand.cfg").string(); }
    // Temporaries left beside nand.cfg or the headers.
    size_t HiddenFiles() const {
        size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            files += entry.path().filename().string()[0] == '.';
        return files;
    }
    // Copies what the view shows into the fields, so a test changes just the ones it is about. The
    // number of hidden disks is not among them; a test changes it through OnHiddenNumber.
    NandControls Controls(const NandView& view) const {
        NandControls c;
        c.bootSize = view.bootSize;
        for (size_t i = 0; i < view.rows.size(); ++i) {
            c.names[i] = view.rows[i].name;
            c.sizes[i] = view.rows[i].size;
            c.caches[i] = view.rows[i].cache;
        }
        c.normalName = view.normalName;
        c.normalSize = view.normalSize;
        c.bootHeader = view.bootHeader;
        c.mainHeader = view.mainHeader;
        return c;
    }

    TempDir dir;
    BrovParams params;
    RecordingNotice notice;
};

TEST_F(NandSettingTest, OpensWithTheLibrarysVersionAndChips) {
    NandSettingModel model(params, notice, Cfg());
    ASSERT_TRUE(model.Open());
    EXPECT_EQ(model.Title(), "NAND Setting (dll version : 7.0.0.0)");
    ASSERT_EQ(model.ChipNames().size(), 3u);
    // No "select nand": the first chip.
    NandView view = model.Refresh();
    EXPECT_EQ(view.selectedNand, 0);
    EXPECT_EQ(model.ChipNames()[0], "K9GAG08U0M");
    EXPECT_EQ(view.normalSize, "4242");
    EXPECT_EQ(view.normalCache, "12");
    // The selection is an index that starts at 0, so 0 means one hidden disk, which is why only
    // the first row is visible.
    EXPECT_EQ(view.hiddenSelection, 0);
    EXPECT_TRUE(view.rows[0].visible);
    EXPECT_FALSE(view.rows[1].visible);
    // Defaults: an empty hidden name and an empty normal name.
    EXPECT_EQ(view.status.kind, NandStatusKind::Error);
    // The error is in the status line only; opening and refreshing a fresh set must not raise a
    // box.
    EXPECT_EQ(notice.Count(), 0u);

    // The temporary folder holds no library, so the second model cannot open and says so in
    // exactly one box.
    params.programFolder = dir.path().string();
    NandSettingModel missing(params, notice, Cfg());
    EXPECT_FALSE(missing.Open());
    ASSERT_EQ(notice.Count(), 1u);
    EXPECT_NE(notice.texts[0].find("There is no "), std::string::npos);
}

TEST_F(NandSettingTest, StatusFollowsTheEditsLastMessageWinning) {
    ASSERT_TRUE(nandtest::TwoHiddenCfg().Save(Cfg()));
    NandSettingModel model(params, notice, Cfg());
    ASSERT_TRUE(model.Open());
    NandView view = model.Refresh();
    EXPECT_EQ(view.status.text, "status : wait user's edit");
    // Nothing has been edited yet, so there is nothing to write. The first case below shows that
    // OnEdit enables the update even when the values are the same as before.
    EXPECT_FALSE(view.status.updateEnabled);
    EXPECT_EQ(view.selectedNand, 1);
    EXPECT_EQ(view.rows[1].name, "LOGO");

    // The cache cases mark the limit: 15 passes, 16 does not, and 0xF is read as 15. With a zero
    // boot size and a repeated name together, the name message is the one expected, so it must
    // stay the later check.
    struct Case {
        const char* what;
        std::function<void(NandControls&)> edit;
        const char* status;
        bool enabled;
    } cases[] = {
        {"unchanged", [](NandControls&) {},
         "status : Parameters are edited. You can update nand.cfg now.", true},
        {"cache 15", [](NandControls& c) { c.caches[0] = "15"; },
         "status : Parameters are edited. You can update nand.cfg now.", true},
        {"cache 16", [](NandControls& c) { c.caches[0] = "16"; },
         "status : error!!! => Disk Cache Number should be larger then 0 and smaller then 16.",
         false},
        {"boot 0", [](NandControls& c) { c.bootSize = "0"; },
         "status : error!!! => Max. BOOT Size : Zero(0) is not allowed.", false},
        {"boot 0 and a name twice", [](NandControls& c) { c.bootSize = "0", c.names[1] = "MAIN"; },
         "status : error!!! => Disk name should be unique.", false},
        {"empty normal name", [](NandControls& c) { c.normalName = ""; },
         "status : error!!! => Disk name should be unique.", false},
        {"hex cache", [](NandControls& c) { c.caches[1] = "0xF"; },
         "status : Parameters are edited. You can update nand.cfg now.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A model keeps its edits, so each case opens its own from the same nand.cfg; otherwise an
        // earlier case's error would carry over.
        NandSettingModel edited(params, notice, Cfg());
        ASSERT_TRUE(edited.Open());
        NandControls controls = Controls(edited.Refresh());
        c.edit(controls);
        edited.OnEdit(controls);
        NandView after = edited.Refresh();
        EXPECT_EQ(after.status.text, c.status);
        EXPECT_EQ(after.status.updateEnabled, c.enabled);
    }
    // Rows at or past the count are hidden; the count comes from the combo.
    model.OnHiddenNumber(0);
    // The argument is the index in the combo, so 0 asks for one hidden disk and the second row
    // disappears.
    view = model.Refresh();
    EXPECT_TRUE(view.rows[0].visible);
    EXPECT_FALSE(view.rows[1].visible);
    EXPECT_EQ(view.hiddenSelection, 0);
}

// A size or cache number that is no whole number nand.cfg can hold is
// refused with a box naming the field; the value kept shows again and
// nothing is written. Never clamped into another number.
TEST_F(NandSettingTest, NumbersThatAreNoNumberOfTheFieldAreRefused) {
    ASSERT_TRUE(nandtest::TwoHiddenCfg().Save(Cfg()));
    const auto before = ReadBytes(dir / "nand.cfg");
    // These texts cannot be taken as a number of the field at all: 99999999999 does not fit in 32
    // bits, and a minus sign or an empty text is refused. A readable number outside the allowed
    // range, such as cache 16, goes to the status line instead and raises no box.
    const struct {
        const char* what;
        std::function<void(NandControls&)> edit;
        int id;
        const char* box;
    } cases[] = {
        {"a huge disk size", [](NandControls& c) { c.sizes[1] = "99999999999"; }, 1138,
         "Hidden Disk 1 Disk Size (unit:sector): \"99999999999\" is not a whole number"},
        {"letters for a size", [](NandControls& c) { c.sizes[0] = "abc"; }, 1137,
         "Hidden Disk 0 Disk Size (unit:sector): \"abc\""},
        {"a negative cache number", [](NandControls& c) { c.caches[1] = "-1"; }, 1124,
         "Hidden Disk 1 Cache Numer (0<n<16): \"-1\""},
        {"an empty boot size", [](NandControls& c) { c.bootSize = ""; }, 1191,
         "Max. BOOT Size: the field is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // notice is shared by the cases, so it is emptied for the count of one box to hold in
        // each.
        notice.texts.clear();
        NandSettingModel model(params, notice, Cfg());
        ASSERT_TRUE(model.Open());
        const NandView shown = model.Refresh();
        NandControls controls = Controls(shown);
        c.edit(controls);
        model.OnEdit(controls);
        ASSERT_EQ(notice.texts.size(), 1u);
        // rfind with position 0 only matches at the start, so this checks that the box begins with
        // the field's name and leaves the rest of its text open.
        EXPECT_EQ(notice.texts[0].rfind(c.box, 0), 0u) << notice.texts[0];
        // Refused gives the id of the field at fault, here 1137 for the size in row 0 and 1138 for
        // the size in row 1.
        EXPECT_EQ(model.Refused(), c.id);
        const NandView after = model.Refresh();
        EXPECT_EQ(after.bootSize, shown.bootSize) << "the kept values show again";
        EXPECT_EQ(after.rows[0].size, shown.rows[0].size);
        EXPECT_EQ(after.rows[1].size, shown.rows[1].size);
        EXPECT_EQ(after.rows[1].cache, shown.rows[1].cache);
        EXPECT_EQ(notice.texts.size(), 1u) << "the library sized the kept division";
        // The same controls are passed again, still with the bad text, because Update takes the
        // fields itself and does not rely on an earlier OnEdit having accepted them.
        EXPECT_FALSE(model.Update(controls)) << "Update refuses it too";
        EXPECT_EQ(ReadBytes(dir / "nand.cfg"), before) << "nothing written";
    }
}

// A fresh set (no nand.cfg) lets the first hidden disk be named, so that
// its status can reach "you can update"; once a nand.cfg names it, the
// name is fixed.
TEST_F(NandSettingTest, AFreshSetNamesItsFirstHiddenDisk) {
    NandSettingModel fresh(params, notice, Cfg());
    ASSERT_TRUE(fresh.Open());
    NandView view = fresh.Refresh();
    EXPECT_FALSE(view.rows[0].nameReadOnly);
    // The hidden disk and the normal disk both have an empty name, and two equal names are not
    // unique. Naming both of them below clears the error.
    EXPECT_EQ(view.status.text, "status : error!!! => Disk name should be unique.");
    NandControls controls = Controls(view);
    controls.names[0] = "KERNEL";
    controls.normalName = "DATA";
    fresh.OnEdit(controls);
    view = fresh.Refresh();
    EXPECT_EQ(view.status.text, "status : Parameters are edited. You can update nand.cfg now.");
    EXPECT_TRUE(view.status.updateEnabled);
    EXPECT_FALSE(view.rows[0].nameReadOnly) << "still the fresh set's until written";
    ASSERT_TRUE(fresh.Update(controls));
    EXPECT_TRUE(fresh.Refresh().rows[0].nameReadOnly) << "named by nand.cfg now";
    NandSettingModel again(params, notice, Cfg());
    ASSERT_TRUE(again.Open());
    EXPECT_TRUE(again.Refresh().rows[0].nameReadOnly);
}

// A division the library cannot lay out is an error of the status line:
// "Update nand.cfg" stays disabled.
TEST_F(NandSettingTest, ADivisionTheLibraryRefusesCannotBeWritten) {
    ASSERT_TRUE(nandtest::TwoHiddenCfg().Save(Cfg()));
    NandSettingModel model(params, notice, Cfg());
    ASSERT_TRUE(model.Open());
    NandControls controls = Controls(model.Refresh());
    model.OnEdit(controls);
    // Set only after the edit, which would otherwise enable the update, so the disabled button can
    // come from nothing but the library's failure during Refresh.
    setenv("FAKE_NAND_FAIL", "simpleinit", 1);
    const NandView view = model.Refresh();
    EXPECT_EQ(view.status.kind, NandStatusKind::Error);
    EXPECT_FALSE(view.status.updateEnabled);
    EXPECT_EQ(view.status.text.rfind("status : error!!! => ", 0), 0u) << view.status.text;
}

TEST_F(NandSettingTest, ElevenHiddenDisksShowElevenRowsAndNoSelection) {
    // Only the count is given, and the section name must stay spelled exactly as here for the
    // count to be read. Eleven has no entry in the combo, hence the selection of -1 although the
    // rows are shown.
    WriteText(dir / "nand.cfg", "[Hidden Disk Conig Section]\ntotal hidden number=11\n");
    NandSettingModel model(params, notice, Cfg());
    ASSERT_TRUE(model.Open());
    NandView view = model.Refresh();
    EXPECT_EQ(view.hiddenSelection, -1);
    for (const NandRow& row : view.rows) EXPECT_TRUE(row.visible);
}

TEST_F(NandSettingTest, AFailingLibraryKeepsTheSizeAndGivesOneBoxPerRefresh) {
    NandCfg cfg = nandtest::TwoHiddenCfg();
    // 777 differs from the library's 4242, so the size shown tells whether it came from nand.cfg
    // or from the library.
    cfg.normalDiskSize = 777;
    ASSERT_TRUE(cfg.Save(Cfg()));
    setenv("FAKE_NAND_FAIL", "simpleinit", 1);
    NandSettingModel model(params, notice, Cfg());
    ASSERT_TRUE(model.Open());
    EXPECT_EQ(model.Refresh().normalSize, "777");
    // Open has raised no box although the failure was already set; the one box comes from Refresh,
    // and the next Refresh adds a second.
    EXPECT_EQ(notice.Count(), 1u);
    model.Refresh();
    EXPECT_EQ(notice.Count(), 2u);
    unsetenv("FAKE_NAND_FAIL");
    // The variable takes effect without opening the model again, and the library's size replaces
    // the kept one.
    EXPECT_EQ(model.Refresh().normalSize, "4242");
    EXPECT_EQ(notice.Count(), 2u);
}

TEST_F(NandSettingTest, UpdateWritesTheCfgAndBothHeaders) {
    ASSERT_TRUE(nandtest::TwoHiddenCfg().Save(Cfg()));
    NandSettingModel model(params, notice, Cfg());
    ASSERT_TRUE(model.Open());
    NandControls controls = Controls(model.Refresh());
    // Typed in hex, this is 8192, which is how the generated header must write it.
    controls.sizes[0] = "0x2000";
    controls.bootHeader = (dir / "boot_map.h").string();
    controls.mainHeader = (dir / "main_map.h").string();
    model.OnEdit(controls);
    ASSERT_TRUE(model.Update(controls));
    ASSERT_EQ(notice.Count(), 1u);
    EXPECT_EQ(notice.captions[0], "Update Complete");
    EXPECT_EQ(notice.texts[0], "Update to \"" + Cfg() +
                                   "\" is complete.\nHeader File Generation is complete.\n " +
                                   controls.bootHeader + "\n " + controls.mainHeader);
    EXPECT_FALSE(model.Edited());
    NandCfg back;
    ASSERT_TRUE(back.Load(Cfg()));
    EXPECT_EQ(back.hiddenSizes[0], 0x2000u);
    // The normal disk's size is the one the library worked out and is saved along with the edits.
    EXPECT_EQ(back.normalDiskSize, 4242u);
    char text[64];
    GetPrivateProfileStringA("ETC Section", "nand dll version", "", text, sizeof text,
                             Cfg().c_str());
    EXPECT_STREQ(text, "7.0.0.0");
    EXPECT_EQ(model.BootHeader(), controls.bootHeader);
    // Both headers describe the same division, so they must be identical; checking the text of one
    // is then enough.
    EXPECT_EQ(ReadBytes(dir / "boot_map.h"), ReadBytes(dir / "main_map.h"));
    const auto header = ReadBytes(dir / "boot_map.h");
    const std::string headerText(header.begin(), header.end());
    EXPECT_NE(headerText.find("#define HIDDEN_AREA_0_SIZE      8192\r\n"), std::string::npos);
    EXPECT_EQ(HiddenFiles(), 0u) << "nothing left beside the files";

    // A header that cannot be made is named; nand.cfg is already written.
    controls.mainHeader = (dir / "no" / "main_map.h").string();
    controls.sizes[0] = "100";
    model.OnEdit(controls);
    // Update still returns true, since its result stands for nand.cfg; a header that fails shows
    // only in the box. The new size of 100 read back below proves that the file was written first.
    ASSERT_TRUE(model.Update(controls));
    EXPECT_EQ(notice.texts.back(), "File Generation Error!\n " + controls.mainHeader);
    EXPECT_EQ(notice.captions.back(), "Header File");
    ASSERT_TRUE(back.Load(Cfg()));
    EXPECT_EQ(back.hiddenSizes[0], 100u);
}

// A nand.cfg that cannot be written whole stays as it was, byte for byte,
// and no header is written.
TEST_F(NandSettingTest, AFailedCfgWriteChangesNothing) {
    NandCfg cfg = nandtest::TwoHiddenCfg();
    ASSERT_TRUE(cfg.Save(Cfg()));
    const auto before = ReadBytes(Cfg());
    NandSettingModel model(params, notice, Cfg());
    ASSERT_TRUE(model.Open());
    NandControls controls = Controls(model.Refresh());
    controls.names[0] = "RENAMED";
    controls.bootHeader = (dir / "boot_map.h").string();
    controls.mainHeader = (dir / "main_map.h").string();
    model.OnEdit(controls);

    // Files may not grow past a few bytes: even root's writes fail.
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    // Going over the size limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write fails with an error that Update can report.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered. A process without privileges may raise that again up to the
    // hard limit, but could not restore a lowered hard limit.
    small.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked later, so that the limit and the handler are restored before
    // a check can leave the test or the test framework writes a file of its own.
    const bool updated = model.Update(controls);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(updated);
    ASSERT_EQ(notice.Count(), 1u);
    EXPECT_EQ(notice.texts[0], "File Generation Error!\n " + Cfg());
    EXPECT_EQ(ReadBytes(Cfg()), before);
    EXPECT_FALSE(std::filesystem::exists(dir / "boot_map.h"));
    EXPECT_FALSE(std::filesystem::exists(dir / "main_map.h"));
    // The edits wait for another try.
    EXPECT_TRUE(model.Edited());
    EXPECT_EQ(model.Cfg().hiddenNames[0], "RENAMED");
    EXPECT_EQ(HiddenFiles(), 0u);
}

// Something else in nand.cfg's place when Update saves (a FIFO once hung
// the save, waiting for a writer) is refused and named, and left as it is;
// no header is written.
TEST_F(NandSettingTest, ACfgThatIsNoFileIsNamedAndKept) {
    const struct {
        const char* what;
        // ASSERT_EQ returns from the function it stands in without a value, so make has to return
        // void, and a failed mkfifo ends only the lambda.
        std::function<void(const std::string&)> make;
        const char* why;
    } cases[] = {
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         "a FIFO, not a file"},
        {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); },
         "a folder, not a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The case before has left a FIFO or a folder at this path; remove_all clears either, so
        // that the model opens as a fresh set.
        std::filesystem::remove_all(Cfg());
        NandSettingModel model(params, notice, Cfg());
        ASSERT_TRUE(model.Open());
        NandControls controls = Controls(model.Refresh());
        // A fresh set has empty names, which are an error in themselves; with both disks named,
        // only what stands in nand.cfg's place can make Update fail.
        controls.names[0] = "KERNEL";
        controls.normalName = "DATA";
        controls.bootHeader = (dir / "boot_map.h").string();
        controls.mainHeader = (dir / "main_map.h").string();
        model.OnEdit(controls);
        // Put in place after Open and OnEdit, so that it is Update that meets it and not the
        // loading.
        c.make(Cfg());
        notice.texts.clear();
        EXPECT_FALSE(model.Update(controls));
        ASSERT_EQ(notice.texts.size(), 1u);
        EXPECT_EQ(notice.texts[0].rfind("File Generation Error!\n " + Cfg(), 0), 0u)
            << notice.texts[0];
        EXPECT_NE(notice.texts[0].find(c.why), std::string::npos) << notice.texts[0];
        // Update must not have replaced the FIFO or the folder with a file of its own.
        EXPECT_FALSE(std::filesystem::is_regular_file(Cfg()));
        EXPECT_FALSE(std::filesystem::exists(dir / "boot_map.h"));
        EXPECT_EQ(HiddenFiles(), 0u);
    }
}

}  // namespace
