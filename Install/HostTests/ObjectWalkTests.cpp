// The walk by handles: a target reached one name at a time, a tree listed
// on its folders' handles, what each object is, and its list read and set
// on its own handle.
#include "AccessEntries.h"
#include "ObjectWalk.h"
#include "SimulatedTest.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using ca::LeftAlone;
using ca::Text;

const Text App = u"C:\\App";

class ObjectWalkTest : public SimulatedTest {
protected:
    void SetUp() override {
        windows.AddFolder(App, {u"A;OICI;FA;;;SY"});
        windows.AddFile(App + u"\\web.config");
        windows.AddFolder(App + u"\\Web Files");
        windows.AddFolder(App + u"\\Web Files\\Config");
        windows.AddFile(App + u"\\Web Files\\Config\\ServiceConfig.xml");
        windows.AddFolder(u"C:\\Windows\\System32", {u"A;OICI;FA;;;SY"}, true);
        windows.AddFile(u"C:\\Windows\\System32\\service.dll", {u"A;;FA;;;SY"}, true);
    }
};

// Records every visit and failure.
class Recorder final : public ca::ObjectVisitor {
public:
    bool Visit(ca::OpenObject& object) override {
        visits.push_back(object.path + (object.Why() == LeftAlone::No ? u"" : u" (left alone)"));
        return true;
    }
    bool Failed(const Text& path, std::uint32_t error) override {
        const std::string number = std::to_string(error);
        failures.push_back(path + u": " + Text(number.begin(), number.end()));
        return true;
    }
    std::vector<Text> visits;
    std::vector<Text> failures;
};

TEST_F(ObjectWalkTest, ReachesATargetOrStopsAtWhatIsLeftAloneOnTheWay) {
    windows.AddLink(App + u"\\Linked", u"C:\\Windows\\System32");
    windows.AddHardLink(App + u"\\Web Files\\second.dll", u"C:\\Windows\\System32\\service.dll");
    struct Case {
        const char* name;
        Text target;
        Text stoppedAt;
        LeftAlone why;
        bool missing;
    };
    const Case cases[] = {
        {"the install folder itself", App, u"", LeftAlone::No, false},
        {"a file two folders down", App + u"\\Web Files\\Config\\ServiceConfig.xml", u"", LeftAlone::No, false},
        {"a junction on the way", App + u"\\Linked\\service.dll", App + u"\\Linked", LeftAlone::ReparsePoint, false},
        {"the target a junction", App + u"\\Linked", App + u"\\Linked", LeftAlone::ReparsePoint, false},
        {"the target a hard link", App + u"\\Web Files\\second.dll", App + u"\\Web Files\\second.dll",
         LeftAlone::MoreThanOneName, false},
        {"a missing target", App + u"\\Web Files\\none.txt", App + u"\\Web Files\\none.txt", LeftAlone::No, true},
        {"a missing folder on the way", App + u"\\None\\none.txt", App + u"\\None", LeftAlone::No, true},
        {"a target outside the root", u"C:\\Windows\\System32", u"", LeftAlone::No, false},
    };
    for (const Case& c : cases) {
        const ca::WalkOutcome walk = ca::OpenByWalk(App + u"\\", c.target, win::WriteDac);
        EXPECT_EQ(walk.stoppedAt, c.stoppedAt) << c.name;
        EXPECT_EQ(walk.why, c.why) << c.name;
        EXPECT_EQ(walk.missing, c.missing) << c.name;
        EXPECT_EQ(static_cast<bool>(walk.object.handle), walk.Reached()) << c.name;
        if (walk.Reached()) {
            EXPECT_EQ(walk.object.path, c.target) << c.name;
        }
    }
    // Every open after the first is one name relative to its folder.
    std::vector<Text> opens;
    for (const auto& call : windows.journal)
        if (call.function == "NtOpenFile") opens.push_back(call.argument);
    EXPECT_EQ(opens[0], u"\\??\\C:\\App");
    EXPECT_EQ(opens[1], u"\\??\\C:\\App");
    EXPECT_EQ(opens[2], u"Web Files");
}

TEST_F(ObjectWalkTest, WalksATreeOnHandlesAndMeetsAJunctionSwappedInAfterItsFolderWasListedAsItself) {
    windows.AddFolder(App + u"\\Web Files\\Scripts");
    windows.AddFile(App + u"\\Web Files\\Scripts\\site.js");
    windows.AddHardLink(App + u"\\Web Files\\second.dll", u"C:\\Windows\\System32\\service.dll");
    windows.afterListing = [&](const Text& folder) {
        if (folder != u"c:\\app\\web files") return;
        windows.Remove(App + u"\\Web Files\\Scripts");
        windows.AddLink(App + u"\\Web Files\\Scripts", u"C:\\Windows\\System32");
    };
    const ca::WalkOutcome top = ca::OpenByWalk(App, App + u"\\Web Files", win::FileListDirectory);
    ASSERT_TRUE(top.Reached());
    Recorder recorder;
    EXPECT_TRUE(ca::WalkBelow(top.object, win::WriteDac, recorder));
    const std::vector<Text> expected = {
        App + u"\\Web Files\\Config", App + u"\\Web Files\\Config\\ServiceConfig.xml",
        App + u"\\Web Files\\Scripts (left alone)", App + u"\\Web Files\\second.dll (left alone)"};
    EXPECT_EQ(recorder.visits, expected);
    EXPECT_TRUE(recorder.failures.empty());
    EXPECT_EQ(windows.CallCount("FindFirstFileW"), 0u);
}

TEST_F(ObjectWalkTest, GivesA128BitIdentityWhereWindowsHasOneAndTheIndexElsewhere) {
    for (const bool fileIdInfo : {true, false}) {
        windows.fileIdInfoFunction = fileIdInfo;
        const ca::WalkOutcome walk = ca::OpenByWalk(App, App + u"\\web.config", 0);
        ASSERT_TRUE(walk.Reached());
        const std::uint64_t index = windows.FindFile(App + u"\\web.config")->fileIndex;
        EXPECT_EQ(walk.object.identity.index, index);
        EXPECT_EQ(walk.object.identity.indexHigh, fileIdInfo ? windows.fileIdHigh : 0u);
        EXPECT_EQ(walk.object.identity.volume, windows.volumeSerialNumber);
        EXPECT_EQ(walk.object.links, 1u);
    }
}

TEST_F(ObjectWalkTest, ReachesPathsLongerThanMaxPath) {
    Text path = App;
    for (int level = 0; level < 30; ++level) {
        path += u"\\a folder with a long name";
        windows.AddFolder(path);
    }
    ASSERT_GT(path.size(), 260u);
    windows.AddFile(path + u"\\deep.txt");
    const ca::WalkOutcome walk = ca::OpenByWalk(App, path + u"\\deep.txt", win::WriteDac);
    EXPECT_TRUE(walk.Reached());
    Recorder recorder;
    const ca::WalkOutcome top = ca::OpenByWalk(App, App, win::FileListDirectory);
    ASSERT_TRUE(top.Reached());
    EXPECT_TRUE(ca::WalkBelow(top.object, 0, recorder));
    EXPECT_NE(std::find(recorder.visits.begin(), recorder.visits.end(), path + u"\\deep.txt"), recorder.visits.end());
}

TEST_F(ObjectWalkTest, ReplacesTheEntriesOfGivenAccountsOnTheHandleWithoutPassingThemDown) {
    windows.SetExplicitAces(App + u"\\Web Files",
                            {u"A;OICI;0x1200a9;;;NS", u"D;;WD;;;BG", u"A;OICI;FA;;;BA", u"A;;FR;;;BU"});
    const Text below = windows.DaclOf(App + u"\\Web Files\\Config");
    const ca::WalkOutcome walk = ca::OpenByWalk(App, App + u"\\Web Files", win::WriteDac);
    ASSERT_TRUE(walk.Reached());
    ca::AccessList list;
    ASSERT_EQ(ca::ReadAccessListOn(walk.object.handle.get(), list), 0u);
    EXPECT_EQ(ca::EntriesOf(list, {ca::NetworkServiceSid, ca::UsersSid}),
              (std::vector<Text>{u"A;OICI;0x1200a9;;;S-1-5-20", u"A;;FR;;;S-1-5-32-545"}));
    EXPECT_TRUE(ca::ReplaceEntriesOf(list, {ca::NetworkServiceSid, ca::UsersSid},
                                     {u"A;OICI;FA;;;S-1-5-20", u"A;OICI;FA;;;S-1-5-32-545"}));
    EXPECT_FALSE(ca::ReplaceEntriesOf(list, {ca::NetworkServiceSid, ca::UsersSid},
                                      {u"A;OICI;FA;;;NS", u"A;OICI;FA;;;BU"}));
    ASSERT_EQ(ca::WriteAccessListOn(walk.object.handle.get(), list), 0u);
    EXPECT_EQ(windows.DaclOf(App + u"\\Web Files"),
              u"D:(D;;WD;;;BG)(A;OICI;FA;;;BA)(A;OICI;FA;;;S-1-5-20)(A;OICI;FA;;;S-1-5-32-545)"
              u"(A;OICIID;FA;;;SY)");
    EXPECT_EQ(windows.DaclOf(App + u"\\Web Files\\Config"), below) << "nothing passed down by name";
}

}  // namespace
