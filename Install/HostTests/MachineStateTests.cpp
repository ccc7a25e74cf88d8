// SaveMachineState, RestoreMachineState and ForgetMachineState on the
// simulated Windows, whose files keep access lists: what is recorded, what a
// rollback puts back (exactly, protected flag and inherited entries
// included), a record that is missing, cut short or damaged, targets that
// vanished, the run modes Windows runs them in, and the record format.
#include "Actions.h"
#include "MachineStateRecord.h"
#include "SimulatedTest.h"

#include <map>

namespace {

using sim::RunMode;
using sim::Text;
using Lines = std::vector<Text>;
using TextViewOf = std::u16string_view;

constexpr const char16_t* ProductCode = u"{6F1C2B3A-1111-4222-8333-944455556666}";
const Text App = u"C:\\Program Files\\App";
const Text WebFiles = App + u"\\Web Files";
const Text AspNet = u"C:\\Windows\\Microsoft.NET\\Framework64\\v4.0.30319\\Temporary ASP.NET Files";
const Text Record = u"C:\\Windows\\Installer\\" + Text(ProductCode) + u".brennowick-state";

class MachineStateTest : public SimulatedTest {
protected:
    void SetUp() override {
        windows.AddFolder(u"C:\\Program Files", {u"A;OICI;FA;;;SY", u"A;OICI;FA;;;BA", u"A;OICI;0x1200a9;;;BU"});
        windows.AddFolder(App, {u"A;OICI;FA;;;S-1-5-80-1"});
        windows.AddFile(App + u"\\web.config");
        windows.AddFolder(WebFiles);
        windows.AddFile(WebFiles + u"\\index.htm");
        windows.AddFolder(WebFiles + u"\\images", {u"D;OICI;WD;;;BU"});
        windows.AddFile(WebFiles + u"\\images\\logo.png");
        windows.AddFolder(WebFiles + u"\\Config");
        // Protected: it inherits nothing, and keeps its own two entries.
        windows.AddFile(WebFiles + u"\\Config\\ServiceConfig.xml", {u"A;;FA;;;SY", u"A;;FA;;;BA"}, true);
        windows.AddFolder(u"C:\\Windows", {u"A;OICI;FA;;;SY", u"A;OICI;FA;;;BA"}, true);
        windows.AddFolder(u"C:\\Windows\\Installer", {u"A;OICI;FA;;;SY", u"A;OICI;FA;;;BA"}, true);
        for (const Text folder : {u"C:\\Windows\\Microsoft.NET", u"C:\\Windows\\Microsoft.NET\\Framework64",
                                  u"C:\\Windows\\Microsoft.NET\\Framework64\\v4.0.30319"})
            windows.AddFolder(folder);
        windows.AddFolder(AspNet, {u"A;OICI;FA;;;NS"});
        windows.AddFile(AspNet + u"\\cache.dat");
        windows.properties[u"ProductCode"] = ProductCode;
        windows.properties[u"IS_OS_64BIT"] = u"1";
    }

    std::uint32_t Save(const Text& data = App + u"\\|C:\\Windows\\|") {
        windows.runMode = RunMode::Deferred;
        windows.properties[u"CustomActionData"] = data;
        return SaveMachineState(sim::Windows::Session);
    }
    std::uint32_t Restore(RunMode mode = RunMode::Rollback) {
        windows.runMode = mode;
        windows.properties[u"CustomActionData"] = u"C:\\Windows\\";
        windows.messages.clear();
        return RestoreMachineState(sim::Windows::Session);
    }
    std::uint32_t Forget(RunMode mode = RunMode::Commit) {
        windows.runMode = mode;
        windows.properties[u"CustomActionData"] = u"C:\\Windows\\|" + Text(ProductCode);
        windows.messages.clear();
        return ForgetMachineState(sim::Windows::Session);
    }

    // Every access list of the machine, by path, the granted accounts by
    // the aliases Windows shows them by (a list the library sets names them
    // by SID).
    std::map<Text, Text> AccessLists() const {
        std::map<Text, Text> lists;
        for (const auto& [key, file] : windows.files) lists[key] = DaclOf(key);
        return lists;
    }
    // The lists but that of ASP.NET's file: a set passes nothing down, so what
    // the grant on its folder (no tree of the grant) left inherited there
    // stays after a rollback.
    std::map<Text, Text> AccessListsButAspNetFile() const {
        std::map<Text, Text> lists = AccessLists();
        lists.erase(sim::Windows::FileKey(AspNet + u"\\cache.dat"));
        return lists;
    }
    Text DaclOf(const Text& path) const {
        Text dacl = windows.DaclOf(path);
        for (const auto& [sid, alias] : {std::pair<TextViewOf, TextViewOf>{u";S-1-5-20)", u";NS)"},
                                         {u";S-1-5-32-545)", u";BU)"}, {u";S-1-5-32-568)", u";IS)"}})
            for (std::size_t at = dacl.find(sid); at != Text::npos; at = dacl.find(sid, at))
                dacl.replace(at, sid.size(), alias);
        return dacl;
    }

    // What ConfigureSecurity's cacls commands do to the lists: the accounts
    // get an explicit entry, on the whole Web Files tree too.
    void Grant() {
        auto grant = [&](const Text& path) {
            auto* file = windows.FindFile(path);
            if (file == nullptr) return;
            std::vector<Text> aces;
            for (const Text& ace : file->aces)
                if (ace.find(u";ID;") == Text::npos && ace.find(u"ID;") == Text::npos) aces.push_back(ace);
            aces.push_back(file->directory ? u"A;OICI;FA;;;NS" : u"A;;FA;;;NS");
            aces.push_back(u"A;;FA;;;BU");
            windows.SetExplicitAces(path, aces);
        };
        for (const Text& path : {App, App + u"\\web.config", WebFiles, WebFiles + u"\\index.htm",
                                 WebFiles + u"\\images", WebFiles + u"\\images\\logo.png", WebFiles + u"\\Config",
                                 WebFiles + u"\\Config\\ServiceConfig.xml", AspNet})
            grant(path);
    }

    ca::ParsedStateRecord RecordRead() const {
        const auto* file = windows.FindFile(Record);
        return ca::ParseStateRecord(file ? file->contents : std::string());
    }

    Lines LinesStartingWith(const Text& start) const {
        Lines found;
        for (const Text& line : LogLines())
            if (line.rfind(start, 0) == 0) found.push_back(line);
        return found;
    }
};

TEST_F(MachineStateTest, RollbackPutsBackExactlyTheGrantedEntries) {
    const auto before = AccessLists();
    ASSERT_EQ(Save(), 0u);
    EXPECT_TRUE(windows.Exists(Record));
    EXPECT_FALSE(windows.Exists(Record + u".partial"));
    Grant();
    ASSERT_NE(AccessLists(), before);

    EXPECT_EQ(Restore(), 0u);
    auto after = AccessLists();
    // A set passes nothing down: what the grant on ASP.NET's folder (no tree
    // of the grant) left inherited in its file stays.
    const Text cache = sim::Windows::FileKey(AspNet + u"\\cache.dat");
    EXPECT_EQ(after[cache], u"D:(A;ID;FA;;;NS)(A;ID;FA;;;NS)(A;ID;FA;;;SY)(A;ID;FA;;;BA)");
    after[cache] = before.at(cache);
    EXPECT_EQ(after, before);
    EXPECT_TRUE(windows.FindFile(WebFiles + u"\\Config\\ServiceConfig.xml")->protectedDacl);
    EXPECT_EQ(DaclOf(WebFiles + u"\\index.htm"),
              u"D:(A;ID;FA;;;S-1-5-80-1)(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;0x1200a9;;;BU)");
    EXPECT_FALSE(windows.Exists(Record)) << "the record is deleted at the end";
}

// The record holds the granted accounts' entries and nothing of
// what other accounts keep: an entry of theirs that was there before the
// installation goes back, any other entry is left as Restore finds it.
TEST_F(MachineStateTest, AChangeAnotherAccountMadeBetweenSaveAndRestoreSurvives) {
    windows.SetExplicitAces(App + u"\\web.config", {u"A;;0x1200a9;;;NS", u"A;;FA;;;S-1-5-21-9-9-9-1001"});
    ASSERT_EQ(Save(), 0u);
    const std::string& record = windows.FindFile(Record)->contents;
    EXPECT_NE(record.find("web.config\tfile\t"), std::string::npos);
    EXPECT_NE(record.find("\t(A;;0x1200a9;;;S-1-5-20)("), std::string::npos);
    EXPECT_EQ(record.find("S-1-5-21-9-9-9-1001"), std::string::npos) << "another account's entry is not recorded";
    EXPECT_EQ(record.find("S-1-5-80-1"), std::string::npos);

    Grant();
    // Meanwhile an administrator gives another account access, and takes
    // the protection off ServiceConfig.xml.
    const std::vector<Text> granted = windows.FindFile(App + u"\\web.config")->aces;
    std::vector<Text> changed = {u"A;;FR;;;S-1-5-21-9-9-9-1002"};
    changed.insert(changed.end(), granted.begin(), granted.end());
    windows.SetExplicitAces(App + u"\\web.config", changed);
    windows.SetProtected(WebFiles + u"\\Config\\ServiceConfig.xml", false);
    windows.Reinherit(WebFiles + u"\\Config\\ServiceConfig.xml");

    EXPECT_EQ(Restore(), 0u);
    EXPECT_EQ(DaclOf(App + u"\\web.config"),
              u"D:(A;;FR;;;S-1-5-21-9-9-9-1002)(A;;FA;;;S-1-5-21-9-9-9-1001)(A;;0x1200a9;;;NS)(A;ID;FA;;;S-1-5-80-1)"
              u"(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;0x1200a9;;;BU)");
    EXPECT_FALSE(windows.FindFile(WebFiles + u"\\Config\\ServiceConfig.xml")->protectedDacl);
    const Text serviceConfig = DaclOf(WebFiles + u"\\Config\\ServiceConfig.xml");
    EXPECT_EQ(serviceConfig.rfind(u"D:(A;;FA;;;SY)(A;;FA;;;BA)(A;ID;", 0), 0u) << sim::Narrow(serviceConfig);
    EXPECT_EQ(serviceConfig.find(u";NS)"), Text::npos) << "the grant's entries gone";
}

TEST_F(MachineStateTest, SaveLogsEachTargetsGrantedEntriesAndRestoreEachStepWithItsResult) {
    windows.Remove(AspNet);
    windows.SetExplicitAces(WebFiles + u"\\Config\\ServiceConfig.xml", {u"A;;FA;;;SY", u"A;;FA;;;BA", u"A;;FR;;;BU"});
    ASSERT_EQ(Save(), 0u);
    const Lines saved = ActionLines();
    ASSERT_GE(saved.size(), 9u);
    EXPECT_EQ(saved[0], u"IS_OS_64BIT is not readable in a deferred action; using \"1\", since Windows is 64-bit");
    EXPECT_EQ(saved[1], u"Recorded C:\\Program Files\\App (folder): the entries of NETWORK SERVICE, "
                        u"IIS_IUSRS and Users: (A;OICIID;0x1200a9;;;S-1-5-32-545)");
    EXPECT_EQ(saved[4], u"Recorded 3 files and folders under " + WebFiles);
    EXPECT_EQ(saved[6], u"Recorded " + WebFiles + u"\\Config\\ServiceConfig.xml (file): the entries of "
                        u"NETWORK SERVICE, IIS_IUSRS and Users: (A;;FR;;;S-1-5-32-545)");
    EXPECT_EQ(saved[7], AspNet + u" does not exist: nothing to put back");
    EXPECT_EQ(LinesStartingWith(u"The machine's state"),
              Lines{u"The machine's state is recorded in " + Record + u" (10 entries)"});
    EXPECT_EQ(RecordRead().entries.size(), 10u) << "the count the line gives";

    Grant();
    EXPECT_EQ(Restore(), 0u);
    // Each target once: Config and ServiceConfig.xml lie in the Web Files
    // tree too, and are recorded and put back as targets only.
    const Lines restored = LinesStartingWith(u"Put back the entries");
    ASSERT_EQ(restored.size(), 5u);
    EXPECT_EQ(restored[0], u"Put back the entries of NETWORK SERVICE, IIS_IUSRS and Users on "
                           u"C:\\Program Files\\App as recorded: (A;OICIID;0x1200a9;;;S-1-5-32-545)");
    EXPECT_EQ(restored[4], u"Put back the entries of NETWORK SERVICE, IIS_IUSRS and Users on " + WebFiles +
                               u"\\Config\\ServiceConfig.xml as recorded: (A;;FR;;;S-1-5-32-545)");
    EXPECT_EQ(LinesStartingWith(u"3 files and folders"),
              Lines{u"3 files and folders under " + WebFiles +
                    u": 3 put back, 0 already as recorded, 0 left alone, 0 no longer there, 0 could not be put back"});
    EXPECT_EQ(LinesStartingWith(AspNet), Lines{AspNet + u" did not exist before: left as it is"});
    EXPECT_EQ(LinesStartingWith(u"Deleted the record"), Lines{u"Deleted the record " + Record});
    // Left alone: the missing folder, and the service that was running.
    EXPECT_EQ(LogLines().back(), u"Rollback of the machine's state: 8 put back, 0 already as recorded, 2 left alone, "
                                 u"0 no longer there, 0 could not be put back; the record " +
                                     Record + u" is deleted");
}

// Windows' installer removes the files it installed before the rollback
// actions run: each is one line, no error, and the counts add up to what
// Save recorded.
TEST_F(MachineStateTest, WhatTheInstallationRemovedBeforeTheRollbackIsOneLineEach) {
    windows.AddFile(WebFiles + u"\\images\\banner.png");
    windows.AddFolder(WebFiles + u"\\images\\icons");
    windows.AddFile(WebFiles + u"\\images\\icons\\a.png");
    const auto before = AccessLists();
    ASSERT_EQ(Save(), 0u);
    EXPECT_EQ(LinesStartingWith(u"Recorded 6 files"), Lines{u"Recorded 6 files and folders under " + WebFiles});
    Grant();
    windows.Remove(App + u"\\web.config");
    windows.Remove(WebFiles + u"\\images");
    EXPECT_EQ(Restore(), 0u);

    auto expected = before;
    expected.erase(sim::Windows::FileKey(AspNet + u"\\cache.dat"));
    for (auto key = expected.begin(); key != expected.end();)
        key = windows.Exists(key->first) ? std::next(key) : expected.erase(key);
    EXPECT_EQ(AccessListsButAspNetFile(), expected);
    EXPECT_EQ(LinesStartingWith(u"Could not"), Lines{});
    EXPECT_EQ(LinesStartingWith(App + u"\\web.config"), Lines{App + u"\\web.config is no longer there: nothing to put back"});
    EXPECT_EQ(LinesStartingWith(WebFiles + u"\\images"),
              Lines{WebFiles + u"\\images is no longer there, with what it held: nothing to put back"});
    EXPECT_EQ(LinesStartingWith(u"6 files and folders"),
              Lines{u"6 files and folders under " + WebFiles +
                    u": 1 put back, 0 already as recorded, 0 left alone, 5 no longer there, 0 could not be put back"});
    EXPECT_EQ(LogLines().back(), u"Rollback of the machine's state: 6 put back, 0 already as recorded, 1 left alone, "
                                 u"6 no longer there, 0 could not be put back; the record " +
                                     Record + u" is deleted");
}

TEST_F(MachineStateTest, ACutRecordPutsBackTheEntriesItHoldsAndNoHalfOne) {
    const auto before = AccessLists();
    ASSERT_EQ(Save(), 0u);
    const std::string whole = windows.FindFile(Record)->contents;
    // Cut in the middle of the line of Web Files\index.htm.
    const std::size_t index = whole.find("\tindex.htm\t");
    ASSERT_NE(index, std::string::npos);
    windows.FindFile(Record)->contents = whole.substr(0, index + 12);
    Grant();
    EXPECT_EQ(Restore(), 0u);

    // What comes before index.htm (the targets up to Web Files, its images
    // folder and file) is back; index.htm keeps the granted entries.
    for (const Text& path : {App, App + u"\\web.config", WebFiles, WebFiles + u"\\images\\logo.png"})
        EXPECT_EQ(DaclOf(path), before.at(sim::Windows::FileKey(path))) << sim::Narrow(path);
    EXPECT_NE(DaclOf(WebFiles + u"\\index.htm").find(u"(A;;FA;;;NS)(A;;FA;;;BU)"), Text::npos);
    EXPECT_EQ(LinesStartingWith(u"1 lines of the record"),
              Lines{u"1 lines of the record " + Record + u" are damaged, the first at line 8: they are left out"});
    EXPECT_EQ(LinesStartingWith(u"The record"),
              Lines{u"The record " + Record + u" is not complete: putting back the 6 entries it holds"});
    EXPECT_FALSE(windows.Exists(Record));
}

TEST_F(MachineStateTest, ADamagedLineIsLeftOutAndTheOthersArePutBack) {
    const auto before = AccessLists();
    ASSERT_EQ(Save(), 0u);
    std::string& contents = windows.FindFile(Record)->contents;
    const std::size_t line = contents.find("web.config");
    contents[line] = 'W';  // the path changes, the checksum no longer holds
    Grant();
    EXPECT_EQ(Restore(), 0u);
    EXPECT_NE(DaclOf(App + u"\\web.config").find(u"(A;;FA;;;NS)(A;;FA;;;BU)"), Text::npos);
    EXPECT_EQ(DaclOf(WebFiles), before.at(sim::Windows::FileKey(WebFiles)));
    EXPECT_EQ(LinesStartingWith(u"1 lines"),
              Lines{u"1 lines of the record " + Record + u" are damaged, the first at line 4: they are left out"});
}

TEST_F(MachineStateTest, AMissingOrForeignRecordPutsNothingBack) {
    struct Case {
        const char* name;
        std::optional<std::string> contents;
        Lines expected;
    };
    const Text summary = u"Rollback of the machine's state: 0 put back, 0 already as recorded, 0 left alone, "
                         u"0 no longer there, 0 could not be put back; the record " + Record + u" is deleted";
    const Text foreign = Record + u" is not a record of the machine's state that this library reads: nothing is put back";
    const std::vector<Case> cases = {
        {"missing", std::nullopt,
         {u"No record of the machine's state could be read from " + Record + u" (error 2): nothing is put back",
          u"Rollback of the machine's state: 0 put back, 0 already as recorded, 0 left alone, 0 no longer there, 0 "
          u"could not be put back; there is no record " + Record}},
        {"empty", std::string(), {foreign, u"Deleted the record " + Record, summary}},
        {"the earlier version", std::string("BrennowickInstallCA machine state 1\nend\t0\t#00000000\n"),
         {foreign, u"Deleted the record " + Record, summary}},
        {"binary", std::string("\xff\xfe\x00\x01\n\n\n", 7), {foreign, u"Deleted the record " + Record, summary}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        windows.Remove(Record);
        if (c.contents) windows.AddFile(Record, {}, false, *c.contents);
        const auto before = AccessLists();
        EXPECT_EQ(Restore(), 0u);
        EXPECT_EQ(LogLines(), c.expected);
        auto expected = before;
        expected.erase(sim::Windows::FileKey(Record));
        EXPECT_EQ(AccessLists(), expected);
    }
}

// What an action outside its rollback or commit run warns of: no rollback,
// why, and how to mend the package.
Text NotScheduledWarning(const char16_t* action, const char16_t* kind, const char16_t* type,
                         const char16_t* consequence) {
    const Text a = action, k = kind;
    return u"Warning: " + a + u" ran as an ordinary action, not as a " + k +
           u" action (its CustomAction type lacks the " + k + u" bit, as wixl writes it), so " + consequence +
           u". Fix the package: give " + a + u" the type " + type;
}

TEST_F(MachineStateTest, RestoreAndForgetActOnlyInTheirOwnRunMode) {
    // wixl writes rollback and commit actions as immediate ones: they then run
    // first, in the immediate sequence, and must change nothing.
    ASSERT_EQ(Save(), 0u);
    Grant();
    const auto changed = AccessLists();
    for (const RunMode mode : {RunMode::Immediate, RunMode::Deferred, RunMode::Commit}) {
        EXPECT_EQ(Restore(mode), 0u);
        EXPECT_EQ(AccessLists(), changed);
        EXPECT_EQ(LogLines(), Lines{NotScheduledWarning(u"RestoreMachineState", u"rollback", u"3393",
                                                      u"this installation cannot be rolled back")});
    }
    for (const RunMode mode : {RunMode::Immediate, RunMode::Deferred, RunMode::Rollback}) {
        EXPECT_EQ(Forget(mode), 0u);
        EXPECT_TRUE(windows.Exists(Record));
        EXPECT_EQ(LogLines(), Lines{NotScheduledWarning(u"ForgetMachineState", u"commit", u"3649",
                                                      u"it does not run when the installation commits, and the "
                                                      u"record of the machine's state stays behind")});
    }
    EXPECT_EQ(Forget(), 0u);
    EXPECT_FALSE(windows.Exists(Record));
    EXPECT_EQ(LogLines(), (Lines{u"Deleted the record " + Record,
                                 u"Commit of the machine's state: the installation is complete and nothing is put "
                                 u"back; the record " + Record + u" is deleted"}));
    EXPECT_EQ(Forget(), 0u);
    EXPECT_EQ(LogLines(), (Lines{u"There is no record " + Record + u" to delete",
                                 u"Commit of the machine's state: the installation is complete and nothing is put "
                                 u"back; there is no record " + Record}));
}

TEST_F(MachineStateTest, ForgetTakesTheProductCodeFromItsDataSinceACommitActionCannotReadIt) {
    ASSERT_EQ(Save(), 0u);
    windows.runMode = RunMode::Commit;
    windows.properties[u"CustomActionData"] = u"C:\\Windows\\|not a product code";
    EXPECT_EQ(ForgetMachineState(sim::Windows::Session), 0u);
    EXPECT_TRUE(windows.Exists(Record));
    EXPECT_EQ(Forget(), 0u);
    EXPECT_FALSE(windows.Exists(Record));
}

TEST_F(MachineStateTest, RollbackDisabledRecordsNothingAndDropsAnOlderRecord) {
    windows.AddFile(Record, {}, false, "an older record");
    EXPECT_EQ(Save(App + u"|C:\\Windows\\|1"), 0u);
    EXPECT_FALSE(windows.Exists(Record));
    EXPECT_EQ(ActionLines(), Lines{u"Rollback is disabled (RollbackDisabled): the machine's state is not recorded"});
}

TEST_F(MachineStateTest, ARecordThatCannotBeWrittenFailsSaveAndLeavesNoPartialFile) {
    windows.Remove(u"C:\\Windows\\Installer");
    EXPECT_EQ(Save(), win::ErrorInstallFailure);
    EXPECT_FALSE(windows.Exists(Record + u".partial"));
    EXPECT_EQ(Shown().back(), u"Error in function SaveMachineState: 3");
}

TEST_F(MachineStateTest, SaveRefusesWhatConfigureSecurityRefuses) {
    // The line before the report names the field and the value refused.
    struct Case {
        Text data;
        Text productCode;
        Text refusal;
        const char16_t* report;
    };
    const Text installField = u"The install folder (field 1 of CustomActionData, [INSTALLDIR] in the include)";
    const Text windowsField = u"The Windows folder (field 2 of CustomActionData, [WindowsFolder] in the include)";
    const Text notAbsolute = u"\", which is no absolute path (\"X:\\...\" or \"\\\\server\\share\\...\"): refused with error 161";
    for (const Case& c : std::vector<Case>{
             {u"relative|C:\\Windows\\|", ProductCode, installField + u" is \"relative" + notAbsolute,
              u"Error in function SaveMachineState: 161"},
             {App + u"|Windows|", ProductCode, windowsField + u" is \"Windows" + notAbsolute,
              u"Error in function SaveMachineState: 161"},
             {App + u"|C:\\Win\"dows\\|", ProductCode,
              windowsField + u" is \"C:\\Win\"dows\\\", which holds a quotation mark: refused with error 123",
              u"Error in function SaveMachineState: 123"},
             {App + u"|C:\\Windows\\|", u"{..\\..\\x}",
              u"ProductCode is \"{..\\..\\x}\", which is no product code: refused with error 87",
              u"Error in function SaveMachineState: 87"}}) {
        SCOPED_TRACE(sim::Narrow(c.data));
        windows.messages.clear();
        windows.properties[u"ProductCode"] = c.productCode;
        EXPECT_EQ(Save(c.data), win::ErrorInstallFailure);
        EXPECT_EQ(Shown(), (Lines{c.refusal, c.report}));
        EXPECT_TRUE(windows.starts.empty());
    }
}

TEST_F(MachineStateTest, SaveRecordsTheTargetsConfigureSecuritySetsForTheSameData) {
    const Text data = App + u"\\|C:\\Windows\\";
    windows.runMode = RunMode::Deferred;
    windows.properties[u"CustomActionData"] = data + u"|BRENNOWICK_TOOL_FAILURES=|BRENNOWICK_TOOL_TIMEOUT=|BRENNOWICK_GRANTS_WITH_CACLS=1";
    ASSERT_EQ(ConfigureSecurity(sim::Windows::Session), 0u);
    Lines cacls;
    for (const Text& line : StartedCommandLines()) {
        const std::size_t open = line.find(u'"');
        cacls.push_back(line.substr(open + 1, line.find(u'"', open + 1) - open - 1));
    }
    ASSERT_EQ(Save(data + u"|"), 0u);
    Lines recorded;
    for (const auto& entry : RecordRead().entries)
        if (entry.kind == ca::StateEntry::Kind::Target || entry.kind == ca::StateEntry::Kind::Missing)
            recorded.push_back(entry.path);
    EXPECT_EQ(recorded, cacls);
}

// --- The record format ---

using Kind = ca::StateEntry::Kind;
using Object = ca::StateEntry::Object;
const std::string Identity64 = "5eed0c0a:0000000000000007";
const std::string Identity128 = "00000000deadbeef:000000000000000100000000000000ff";

TEST(MachineStateRecord, EveryKindOfEntryGoesThroughWholeAndEscaped) {
    const std::vector<ca::StateEntry> entries = {
        // A lone surrogate is a valid path on Windows.
        {Kind::Target, Object::Folder, u"C:\\Programme\\Anwendung \u00fc\u4e2d" + Text(1, char16_t(0xD800)),
         u"(A;OICI;FA;;;NS)(A;OICI;FA;;;S-1-5-32-568)", Identity64},
        {Kind::Below, Object::File, u"dir\\a\tb\nc\\u0041", u"", Identity128},
        {Kind::Below, Object::Link, u"junction", u"", ""},
        {Kind::Below, Object::MultiName, u"second name.dll", u"", Identity64},
        {Kind::Target, Object::BehindLink, u"C:\\App\\Config\\x.xml", u"", ""},
        {Kind::Missing, Object::File, u"C:\\App\\web.config", u"", ""},
        {Kind::Unreadable, Object::File, u"C:\\App\\x", u"5", ""},
        {Kind::Pool, Object::File, u"", u"true", ""},
        {Kind::Service, Object::File, u"Quorvane Authentication Service 9", u"stopped", ""},
    };
    const std::string record = ca::FormatStateRecord(entries);
    EXPECT_EQ(record.rfind("BrennowickInstallCA machine state 2\n", 0), 0u);
    EXPECT_NE(record.find("target\tC:\\\\Programme\\\\Anwendung \\u00fc\\u4e2d\\ud800\tfolder\t" + Identity64 +
                          "\t(A;OICI;FA;;;NS)(A;OICI;FA;;;S-1-5-32-568)\t#"),
              std::string::npos);
    const auto parsed = ca::ParseStateRecord(record);
    EXPECT_TRUE(parsed.recognized);
    EXPECT_TRUE(parsed.complete);
    ASSERT_EQ(parsed.entries.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(parsed.entries[i].kind, entries[i].kind);
        if (entries[i].kind == Kind::Target || entries[i].kind == Kind::Below) {
            EXPECT_EQ(parsed.entries[i].object, entries[i].object);
        }
        EXPECT_EQ(parsed.entries[i].path, entries[i].path);
        EXPECT_EQ(parsed.entries[i].value, entries[i].value);
        EXPECT_EQ(parsed.entries[i].identity, entries[i].identity);
    }
}

TEST(MachineStateRecord, DamagedLinesAreLeftOutOneByOne) {
    const std::string good = ca::FormatStateRecord({{Kind::Pool, Object::File, u"", u"false", ""}});
    const std::string poolLine = good.substr(good.find('\n') + 1, good.find("end") - good.find('\n') - 1);
    const std::string tree = ca::FormatStateRecord({{Kind::Target, Object::Folder, u"C:\\App", u"", Identity64},
                                                    {Kind::Below, Object::File, u"a", u"", Identity64},
                                                    {Kind::Below, Object::File, u"b", u"", Identity64}});
    struct Case {
        const char* name;
        std::string record;
        std::size_t entries;
        std::size_t damaged;
        bool complete;
    };
    const std::string header = "BrennowickInstallCA machine state 2\n";
    auto damage = [](std::string text, const char* what, std::size_t at) {
        text[text.find(what) + at] ^= 1;
        return text;
    };
    const std::vector<Case> cases = {
        {"whole", good, 1, 0, true},
        {"no end line", header + poolLine, 1, 0, false},
        {"the last line without its LF", good.substr(0, good.size() - 1), 1, 1, false},
        {"a wrong checksum", header + "pool\tfalse\t#00000000\n" + poolLine, 1, 1, false},
        {"an unknown kind", header + ca::FormatStateRecord({}).substr(header.size()).replace(0, 3, "xyz"), 0, 1, false},
        {"an end line that counts otherwise", header + poolLine + poolLine + good.substr(good.find("end")), 2, 0, false},
        {"a line after the end", good + poolLine, 1, 1, false},
        {"CR LF after the header", "BrennowickInstallCA machine state 2\r\n" + good.substr(header.size()), 1, 0, true},
        {"a tree whole", tree, 3, 0, true},
        // The objects below a target whose line is damaged belong to no
        // target that is known.
        {"a tree whose target is damaged", damage(tree, "C:", 0), 0, 3, false},
        {"a tree with a damaged object", damage(tree, "\ta\t", 1), 2, 1, false},
        {"an object below nothing", header + tree.substr(tree.find("below")), 0, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = ca::ParseStateRecord(c.record);
        EXPECT_TRUE(parsed.recognized);
        EXPECT_EQ(parsed.entries.size(), c.entries);
        EXPECT_EQ(parsed.damagedLines, c.damaged);
        EXPECT_EQ(parsed.complete, c.complete);
    }
}

// Lines whose checksum holds but whose fields no entry of their kind can
// have: the writer writes whatever it is given, the reader takes only what
// the actions record.
TEST(MachineStateRecord, AnEntryIsTakenOnlyWithFieldsItsKindCanHave) {
    struct Case {
        const char* name;
        ca::StateEntry entry;
        bool taken;
    };
    const ca::StateEntry target{Kind::Target, Object::Folder, u"C:\\App", u"", Identity64};
    const std::vector<Case> cases = {
        {"a folder", target, true},
        {"a file with the three accounts' entries",
         {Kind::Target, Object::File, u"C:\\App\\web.config", u"(A;;FA;;;NS)(D;;WD;;;IS)(A;;FA;;;S-1-5-32-545)",
          Identity128},
         true},
        {"a target without a path", {Kind::Target, Object::Folder, u"", u"", Identity64}, false},
        {"a target whose path is relative", {Kind::Target, Object::Folder, u"App", u"", Identity64}, false},
        {"a file without an identity", {Kind::Target, Object::File, u"C:\\App", u"", ""}, false},
        {"an identity of zeros", {Kind::Target, Object::File, u"C:\\App", u"", "00000000:0000000000000000"}, false},
        {"an identity of a wrong width", {Kind::Target, Object::File, u"C:\\App", u"", "5eed0c0a:07"}, false},
        {"an identity in capitals", {Kind::Target, Object::File, u"C:\\App", u"", "5EED0C0A:0000000000000007"}, false},
        {"another account's entry", {Kind::Target, Object::File, u"C:\\App", u"(A;;FA;;;SY)", Identity64}, false},
        {"an inherited entry", {Kind::Target, Object::File, u"C:\\App", u"(A;ID;FA;;;NS)", Identity64}, true},
        {"a conditional entry", {Kind::Target, Object::File, u"C:\\App", u"(XA;;FA;;;NS;(x))", Identity64}, false},
        {"an entry cut", {Kind::Target, Object::File, u"C:\\App", u"(A;;FA;;;NS", Identity64}, false},
        {"a whole list", {Kind::Target, Object::File, u"C:\\App", u"D:(A;;FA;;;NS)", Identity64}, false},
        {"a link with an identity", {Kind::Target, Object::Link, u"C:\\App", u"", Identity64}, false},
        {"a link with entries", {Kind::Target, Object::Link, u"C:\\App", u"(A;;FA;;;NS)", ""}, false},
        {"a file of more names with entries", {Kind::Target, Object::MultiName, u"C:\\App\\x", u"(A;;FA;;;NS)", ""},
         false},
        {"a missing target", {Kind::Missing, Object::File, u"C:\\App", u"", ""}, true},
        {"a missing target without a path", {Kind::Missing, Object::File, u"", u"", ""}, false},
        {"an unreadable target", {Kind::Unreadable, Object::File, u"C:\\App", u"4294967295", ""}, true},
        {"an error that is no number", {Kind::Unreadable, Object::File, u"C:\\App", u"5x", ""}, false},
        {"an error of eleven digits", {Kind::Unreadable, Object::File, u"C:\\App", u"12345678901", ""}, false},
        {"a pool that was absent", {Kind::Pool, Object::File, u"", u"absent", ""}, true},
        {"a pool's flag that is neither", {Kind::Pool, Object::File, u"", u"maybe", ""}, false},
        {"a pending service", {Kind::Service, Object::File, u"Quorvane", u"pending", ""}, true},
        {"a service without a name", {Kind::Service, Object::File, u"", u"stopped", ""}, false},
        {"a service in no known state", {Kind::Service, Object::File, u"Quorvane", u"paused", ""}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = ca::ParseStateRecord(ca::FormatStateRecord({c.entry}));
        EXPECT_EQ(parsed.complete, c.taken);
        EXPECT_EQ(parsed.damagedLines, c.taken ? 0u : 1u);
        ASSERT_EQ(parsed.entries.size(), c.taken ? 1u : 0u);
        if (!c.taken) continue;
        EXPECT_EQ(parsed.entries[0].kind, c.entry.kind);
        EXPECT_EQ(parsed.entries[0].path, c.entry.path);
        EXPECT_EQ(parsed.entries[0].value, c.entry.value);
    }
    // A path below its target stays below it.
    for (const Text below : {u"", u"\\x", u"a\\..\\..\\Windows", u"a\\\\b", u".", u"C:\\x", u"a/b", u"a\\"}) {
        SCOPED_TRACE(sim::Narrow(below));
        const auto parsed =
            ca::ParseStateRecord(ca::FormatStateRecord({target, {Kind::Below, Object::File, below, u"", Identity64}}));
        EXPECT_EQ(parsed.entries.size(), 1u);
        EXPECT_EQ(parsed.damagedLines, 1u);
    }
}

}  // namespace

// --- The pool's bitness and the service ---

const Text Service = u"Quorvane Authentication Service 9";

class PoolAndServiceTest : public MachineStateTest {
protected:
    // APPCMD keeps the pool's flag (absent: no pool; listExit: what list
    // exits with instead of answering); net start and net stop start and
    // stop the service named so (by key name, or by display name as net
    // on Windows takes it).
    void Tools(std::optional<Text> pool, std::uint32_t listExit = 0) {
        pool_ = pool;
        windows.tools = [this, listExit](const sim::ProcessStart& start) {
            const Text& line = start.commandLine;
            if (line.find(u"list apppool") != Text::npos) {
                if (listExit != 0) return sim::Tool({"ERROR ( message:Access is denied. )\r\n"}, listExit);
                return pool_ ? sim::Tool({std::string(pool_->begin(), pool_->end()) + "\r\n"}, 0)
                             : sim::Tool({"ERROR ( message:Cannot find APPPOOL object. )\r\n"}, 1168);
            }
            if (const std::size_t set = line.find(u"/enable32BitAppOnWin64:"); set != Text::npos) {
                pool_ = line.substr(set + 23);
                return sim::Tool({}, 0);
            }
            for (auto& [key, service] : windows.services) {
                if (line.find(u"\"" + key + u"\"") == Text::npos &&
                    (service.displayName.empty() || line.find(u"\"" + service.displayName + u"\"") == Text::npos))
                    continue;
                if (line.rfind(u"net stop \"", 0) == 0) {
                    service.state = win::ServiceStopped;
                    return sim::Tool({"The service was stopped successfully.\r\n"}, 0);
                }
                if (line.rfind(u"net start \"", 0) == 0) {
                    if (service.state == win::ServiceRunning) return sim::Tool({}, 2);
                    service.state = win::ServiceRunning;
                    return sim::Tool({"The service was started successfully.\r\n"}, 0);
                }
            }
            return sim::Tool({}, 0);
        };
    }
    // StartRequiredServices as the include runs it: deferred, with the policy
    // and the Windows folder.
    std::uint32_t StartService(const Text& policy = Text()) {
        windows.runMode = RunMode::Deferred;
        windows.properties[u"CustomActionData"] = u"BRENNOWICK_TOOL_FAILURES=" + policy + u"|C:\\Windows\\";
        return StartRequiredServices(sim::Windows::Session);
    }
    Lines PoolAndServiceLines() const {
        Lines lines;
        for (const Text& line : ActionLines())
            if (line.find(u"BrennowickAppPool") != Text::npos || line.find(u"ervice ") != Text::npos)
                lines.push_back(line);
        return lines;
    }
    std::optional<Text> pool_;
};

TEST_F(PoolAndServiceTest, ThePoolsFlagAndAServiceThisInstallationStartedArePutBack) {
    Tools(u"true");
    windows.services[Service].state = win::ServiceStopped;
    ASSERT_EQ(Save(), 0u);
    EXPECT_EQ(StartedCommandLines(),
              Lines{u"C:\\Windows\\system32\\inetsrv\\APPCMD list apppool \"BrennowickAppPool\" /text:enable32BitAppOnWin64"});
    EXPECT_TRUE(windows.starts[0].redirectionDisabled) << "the 64-bit APPCMD, as the pool actions start it";
    // What the configuration actions do.
    pool_ = u"false";
    ASSERT_EQ(StartService(), 0u);
    ASSERT_EQ(windows.services[Service].state, win::ServiceRunning);
    const std::size_t saved = windows.starts.size();

    EXPECT_EQ(Restore(), 0u);
    EXPECT_EQ(pool_, Text(u"true"));
    EXPECT_EQ(windows.services[Service].state, win::ServiceStopped);
    const Lines started = StartedCommandLines();
    EXPECT_EQ(Lines(started.begin() + static_cast<std::ptrdiff_t>(saved), started.end()),
              (Lines{u"C:\\Windows\\system32\\inetsrv\\APPCMD list apppool \"BrennowickAppPool\" /text:enable32BitAppOnWin64",
                     u"C:\\Windows\\system32\\inetsrv\\APPCMD set apppool \"BrennowickAppPool\" /enable32BitAppOnWin64:true",
                     u"net stop \"Quorvane Authentication Service 9\""}));
    EXPECT_EQ(LinesStartingWith(u"Put back"),
              (Lines{u"Put back enable32BitAppOnWin64 of BrennowickAppPool as true",
                     u"Put back the service Quorvane Authentication Service 9 as not running: net exited with code 0, "
                     u"the service is stopped now"}));
    EXPECT_FALSE(windows.Exists(u"C:\\Windows\\Installer\\" + Text(ProductCode) + u".brennowick-started"));
}

// What Restore leaves alone, and the line that says why.
TEST_F(PoolAndServiceTest, WhatWasAbsentRunningOrAsRecordedIsLeftAsItIs) {
    struct Case {
        const char* name;
        std::optional<Text> pool;
        std::optional<std::uint32_t> service;  // none: no such service
        bool startRuns;                        // StartRequiredServices runs between Save and Restore
        std::optional<std::uint32_t> atRestore;  // the service's state at the rollback, when changed
        Lines expected;
    };
    const std::vector<Case> cases = {
        {"no pool, service running", std::nullopt, win::ServiceRunning, true, std::nullopt,
         {u"BrennowickAppPool did not exist before: left as it is",
          u"Service Quorvane Authentication Service 9 was running before: left as it is"}},
        {"flag as recorded, no service", u"false", std::nullopt, false, std::nullopt,
         {u"enable32BitAppOnWin64 of BrennowickAppPool is false, as recorded: left as it is",
          u"Service Quorvane Authentication Service 9 was missing before, and this installation did not start it: "
          u"left as it is"}},
        // Started by someone else (no word of a start from this installation).
        {"stopped, started by another", u"true", win::ServiceStopped, false, win::ServiceRunning,
         {u"enable32BitAppOnWin64 of BrennowickAppPool is true, as recorded: left as it is",
          u"Service Quorvane Authentication Service 9 was stopped before, and this installation did not start it: "
          u"left as it is"}},
        {"started here, stopped since", u"true", win::ServiceStopped, true, win::ServiceStopped,
         {u"enable32BitAppOnWin64 of BrennowickAppPool is true, as recorded: left as it is",
          u"Service Quorvane Authentication Service 9 is not running, as before: left as it is"}},
        // Starting at Save: it comes up on its own, and stays.
        {"starting at Save", u"true", win::ServiceStartPending, true, win::ServiceRunning,
         {u"enable32BitAppOnWin64 of BrennowickAppPool is true, as recorded: left as it is",
          u"Service Quorvane Authentication Service 9 was pending before: left as it is"}},
        {"stopping at Save", u"true", win::ServiceStopPending, false, win::ServiceRunning,
         {u"enable32BitAppOnWin64 of BrennowickAppPool is true, as recorded: left as it is",
          u"Service Quorvane Authentication Service 9 was pending before: left as it is"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tools(c.pool);
        windows.services.clear();
        windows.Remove(u"C:\\Windows\\Installer\\" + Text(ProductCode) + u".brennowick-started");
        if (c.service) windows.services[Service].state = *c.service;
        ASSERT_EQ(Save(), 0u);
        if (c.startRuns) StartService();
        if (c.atRestore) windows.services[Service].state = *c.atRestore;
        const std::size_t saved = windows.starts.size();
        EXPECT_EQ(Restore(), 0u);
        EXPECT_EQ(PoolAndServiceLines(), c.expected);
        const Lines started = StartedCommandLines();
        for (auto line = started.begin() + static_cast<std::ptrdiff_t>(saved); line != started.end(); ++line) {
            EXPECT_EQ(line->find(u"net stop"), Text::npos);
            EXPECT_EQ(line->find(u" set apppool"), Text::npos);
        }
    }
}

// The pool is absent only when APPCMD says so with 1168; any other failure
// of list is a flag that could not be read, and is never put back.
TEST_F(PoolAndServiceTest, OnlyExitCode1168MeansThePoolDoesNotExist) {
    struct Case {
        std::uint32_t exit;
        Lines saved;
    };
    const std::vector<Case> cases = {
        {5, {u"The enable32BitAppOnWin64 of BrennowickAppPool could not be read (APPCMD exited with code 5): it will "
             u"not be put back"}},
        {1, {u"The enable32BitAppOnWin64 of BrennowickAppPool could not be read (APPCMD exited with code 1): it will "
             u"not be put back"}},
        {1168, {u"BrennowickAppPool does not exist: nothing to put back"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exit);
        windows.messages.clear();
        Tools(u"true", c.exit);
        windows.services[Service].state = win::ServiceRunning;
        ASSERT_EQ(Save(), 0u);
        Lines saved;
        for (const Text& line : ActionLines())
            if (line.find(u"BrennowickAppPool") != Text::npos) saved.push_back(line);
        EXPECT_EQ(saved, c.saved);
        pool_ = u"false";
        EXPECT_EQ(Restore(), 0u);
        EXPECT_EQ(pool_, Text(u"false")) << "the flag is left as the installation made it";
        for (const Text& line : StartedCommandLines()) EXPECT_EQ(line.find(u" set apppool"), Text::npos);
    }
}

// The service manager opens services by key name; the name the library
// holds reads like a display name.
TEST_F(PoolAndServiceTest, AServiceWhoseKeyNameDiffersIsFoundByItsDisplayName) {
    Tools(u"true");
    windows.services.clear();
    windows.services[u"QuorvaneAuth9"] = {win::ServiceStopped, 0, Service};
    ASSERT_EQ(Save(), 0u);
    EXPECT_EQ(RecordRead().entries[1].value, Text(u"stopped"));
    EXPECT_EQ(StartService(u"fail"), 0u) << "the start is seen under fail";
    EXPECT_EQ(LinesStartingWith(u"Launch "), Lines{u"Launch " + Service + u" was successful"});
    EXPECT_EQ(Restore(), 0u);
    EXPECT_EQ(windows.services[u"QuorvaneAuth9"].state, win::ServiceStopped);
    EXPECT_EQ(StartedCommandLines().back(), u"net stop \"" + Service + u"\"") << "net takes the name as it stands";
}

// The record's first entries are the pool's and the service's, whatever
// follows them.
TEST_F(PoolAndServiceTest, ThePoolAndTheServiceComeFirstInTheRecord) {
    Tools(u"false");
    windows.services[Service].state = win::ServiceStopped;
    ASSERT_EQ(Save(), 0u);
    const auto read = RecordRead();
    ASSERT_GE(read.entries.size(), 3u);
    EXPECT_EQ(read.entries[0].kind, ca::StateEntry::Kind::Pool);
    EXPECT_EQ(read.entries[1].kind, ca::StateEntry::Kind::Service);
    EXPECT_TRUE(read.complete);
}

TEST_F(PoolAndServiceTest, On32BitWindowsNoApplicationPoolIsAskedFor) {
    Tools(u"true");
    windows.nativeArchitecture = win::ProcessorArchitectureIntel;
    windows.services[Service].state = win::ServiceRunning;
    ASSERT_EQ(Save(), 0u);
    EXPECT_EQ(Restore(), 0u);
    EXPECT_TRUE(windows.starts.empty());
}

// --- Links, replaced objects and lists as recorded ---

const Text SystemFolder = u"C:\\Windows\\System32";

// Users and the web server's accounts may write in the Web Files tree and the
// install folder: what they put there between Save and a rollback is never
// written through.
TEST_F(MachineStateTest, ALinkPlantedAfterSaveIsNeverWrittenThrough) {
    struct Case {
        const char* name;
        Text replaced;  // deleted after Save, and a link to the system folder (or its file) put in its place
        bool directory;
        Text line;  // what Restore says of it
    };
    const std::vector<Case> cases = {
        {"web.config a symbolic link", App + u"\\web.config", false,
         App + u"\\web.config is a link now, or lies behind one: left as it is, since nothing is written through a link"},
        {"Config a junction", WebFiles + u"\\Config", true,
         WebFiles + u"\\Config is a link now, or lies behind one: left as it is, since nothing is written through a link"},
        {"images a junction", WebFiles + u"\\images", true,
         WebFiles + u"\\images is a link now, or lies behind one: left as it is, since nothing is written through a link"},
        // ServiceConfig.xml is now reached through the junction: the walk to it stops there.
        {"Web Files a junction", WebFiles, true,
         WebFiles + u"\\Config\\ServiceConfig.xml is a link now, or lies behind one: left as it is, since nothing is "
                    u"written through a link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        windows.files.clear();
        SetUp();
        windows.AddFolder(SystemFolder, {u"A;OICI;FA;;;SY"}, true);
        windows.AddFile(SystemFolder + u"\\config.sys", {u"A;;FA;;;SY"}, true);
        windows.AddFolder(SystemFolder + u"\\Config");
        windows.AddFile(SystemFolder + u"\\Config\\ServiceConfig.xml", {u"A;;FA;;;SY"}, true);
        ASSERT_EQ(Save(), 0u);
        Grant();
        windows.AddLink(c.replaced, c.directory ? SystemFolder : SystemFolder + u"\\config.sys", c.directory);
        std::map<Text, Text> system;
        for (const auto& [key, file] : windows.files)
            if (key.rfind(sim::Windows::FileKey(SystemFolder), 0) == 0) system[key] = DaclOf(key);

        EXPECT_EQ(Restore(), 0u);
        for (const auto& [key, list] : system) EXPECT_EQ(DaclOf(key), list) << sim::Narrow(key);
        const Lines lines = LogLines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end());
        EXPECT_EQ(windows.CallCount("SetNamedSecurityInfoW"), 0u) << "no list is set by path";
    }
}

// A link that is there at Save is recorded as a link, never with the list of
// what it leads to, and left alone at Restore.
TEST_F(MachineStateTest, SaveRecordsALinkAsALinkAndNeverItsTargetsList) {
    windows.AddFolder(SystemFolder, {u"A;OICI;FA;;;SY"}, true);
    windows.Remove(WebFiles + u"\\images");
    windows.AddLink(WebFiles + u"\\images", SystemFolder);
    windows.Remove(WebFiles + u"\\Config");
    windows.AddLink(WebFiles + u"\\Config", SystemFolder);
    ASSERT_EQ(Save(), 0u);
    Lines links;
    for (const auto& entry : RecordRead().entries)
        if (entry.object == ca::StateEntry::Object::Link || entry.object == ca::StateEntry::Object::BehindLink)
            links.push_back(entry.path);
    EXPECT_EQ(links, (Lines{u"images", WebFiles + u"\\Config", WebFiles + u"\\Config\\ServiceConfig.xml"}));
    const std::string& record = windows.FindFile(Record)->contents;
    EXPECT_EQ(record.find("System32"), std::string::npos);
    EXPECT_EQ(record.find("D:P(A;OICI;FA;;;SY)"), std::string::npos) << "the system folder's list";
    EXPECT_EQ(LinesStartingWith(WebFiles + u"\\Config\\ServiceConfig.xml"),
              Lines{WebFiles + u"\\Config\\ServiceConfig.xml lies behind " + WebFiles +
                    u"\\Config, which is a reparse point (a junction, a symbolic link or a mount point), which is "
                    u"neither entered nor changed: it is not recorded, and nothing is put back through it"});

    const Text system = DaclOf(SystemFolder);
    EXPECT_EQ(Restore(), 0u);
    EXPECT_EQ(DaclOf(SystemFolder), system);
    EXPECT_EQ(LinesStartingWith(WebFiles + u"\\Config was"),
              Lines{WebFiles + u"\\Config was a link before (a junction or a symbolic link): left as it is"});
    EXPECT_EQ(LinesStartingWith(u"2 files and folders"),
              Lines{u"2 files and folders under " + WebFiles +
                    u": 0 put back, 1 already as recorded, 1 left alone, 0 no longer there, 0 could not be put back"});
}

// A file or folder deleted and made again is another object: its list is
// left as it is now.
TEST_F(MachineStateTest, AnObjectMadeAgainAfterSaveIsLeftAsItIs) {
    ASSERT_EQ(Save(), 0u);
    windows.Remove(App + u"\\web.config");
    windows.AddFile(App + u"\\web.config", {u"A;;FA;;;BU"});
    const Text now = DaclOf(App + u"\\web.config");
    EXPECT_EQ(Restore(), 0u);
    EXPECT_EQ(DaclOf(App + u"\\web.config"), now);
    EXPECT_EQ(LinesStartingWith(App + u"\\web.config"),
              Lines{App + u"\\web.config is not the file or folder that was recorded: left as it is"});
}

// Each set of a folder's list goes through its whole tree: a list as
// recorded is not set again.
TEST_F(MachineStateTest, ListsAsRecordedAreNotSetAgain) {
    const auto before = AccessLists();
    ASSERT_EQ(Save(), 0u);
    const std::size_t sets = windows.CallCount("SetKernelObjectSecurity");
    EXPECT_EQ(Restore(), 0u);
    EXPECT_EQ(windows.CallCount("SetKernelObjectSecurity"), sets);
    auto expected = before;
    EXPECT_EQ(AccessLists().size(), expected.size());
    EXPECT_EQ(LinesStartingWith(u"3 files and folders"),
              Lines{u"3 files and folders under " + WebFiles +
                    u": 0 put back, 3 already as recorded, 0 left alone, 0 no longer there, 0 could not be put back"});
    EXPECT_EQ(LinesStartingWith(u"The entries of NETWORK SERVICE, IIS_IUSRS and Users on " + App + u" "),
              Lines{u"The entries of NETWORK SERVICE, IIS_IUSRS and Users on " + App +
                    u" are as recorded: left as they are"});

    // Only what changed is set: one file of the tree.
    ASSERT_EQ(Save(), 0u);
    windows.SetExplicitAces(WebFiles + u"\\index.htm", {u"A;;FA;;;BU"});
    const std::size_t setsBefore = windows.CallCount("SetKernelObjectSecurity");
    EXPECT_EQ(Restore(), 0u);
    EXPECT_EQ(windows.CallCount("SetKernelObjectSecurity"), setsBefore + 1);
    EXPECT_EQ(AccessLists(), [&] {
        auto lists = before;
        lists.erase(sim::Windows::FileKey(Record));
        return lists;
    }());
}

// --- Only this installation's record ---

// The reviewer's experiment: an earlier installation left its record; this
// one's Save fails; the rollback must not apply the earlier record over what
// an administrator changed since. Whichever way Save fails once the record's
// place is known, the earlier record is gone before.
TEST_F(MachineStateTest, AnOlderRecordIsNeverAppliedAfterThisInstallationsSaveFailed) {
    const struct {
        const char* how;
        Text data;
        bool recordUnwritable;
    } cases[] = {
        {"the record cannot be written", App + u"\\|C:\\Windows\\|", true},
        {"the time limit is refused", App + u"\\|C:\\Windows\\||BRENNOWICK_TOOL_TIMEOUT=soon", false},
        {"the install folder is relative", u"Brennowick\\App\\|C:\\Windows\\|", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        ASSERT_EQ(Save(), 0u);  // the earlier installation, never committed nor rolled back
        windows.SetExplicitAces(WebFiles, {u"A;OICI;FA;;;S-1-5-21-7-7-7-500"});  // the administrator's change
        // A folder where the partial file would go: no record can be written.
        if (c.recordUnwritable) windows.AddFolder(Record + u".partial");
        const auto changed = AccessLists();
        EXPECT_EQ(Save(c.data), win::ErrorInstallFailure);
        EXPECT_FALSE(windows.Exists(Record)) << "the earlier record went first";
        EXPECT_EQ(Restore(), 0u);
        auto expected = changed;
        expected.erase(sim::Windows::FileKey(Record));
        EXPECT_EQ(AccessLists(), expected);
        EXPECT_EQ(LogLines(), (Lines{u"No record of the machine's state could be read from " + Record +
                                         u" (error 2): nothing is put back",
                                     u"Rollback of the machine's state: 0 put back, 0 already as recorded, 0 left "
                                     u"alone, 0 no longer there, 0 could not be put back; there is no record " +
                                         Record}));
        if (c.recordUnwritable) windows.Remove(Record + u".partial");
    }
}

TEST_F(MachineStateTest, AnOlderRecordThatCannotBeDeletedFailsSaveBeforeAnythingIsDone) {
    windows.AddFolder(Record);  // DeleteFileW refuses a folder
    EXPECT_EQ(Save(), win::ErrorInstallFailure);
    EXPECT_TRUE(windows.starts.empty());
    EXPECT_EQ(windows.CallCount("GetSecurityInfo"), 0u) << "nothing looked at before";
    EXPECT_EQ(windows.messages.back().shown, u"Error in function SaveMachineState: 5");
    const Lines lines = LogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        u"The earlier record " + Record +
                            u" could not be deleted (error 5 (Access is denied.)): it must not be put back for this "
                            u"installation"),
              lines.end());
}

// The reviewer's experiment turned around: users' own files with lists as
// large as Windows keeps them no longer make the record large, so no user
// can block a later repair by filling the tree.
TEST_F(MachineStateTest, SevenHundredUserFilesWithLargeListsMakeASmallRecord) {
    // 64 KB of entries of another account in each list.
    std::vector<Text> aces;
    for (int i = 0; i < 1150; ++i) {
        const std::string rid = std::to_string(1000 + i);
        aces.push_back(u"A;;FA;;;S-1-5-21-1111111111-2222222222-3333333333-" + Text(rid.begin(), rid.end()));
    }
    for (int i = 0; i < 700; ++i) {
        const std::string name = "user upload " + std::to_string(i) + ".dat";
        const Text path = WebFiles + u"\\" + Text(name.begin(), name.end());
        windows.AddFile(path);
        windows.FindFile(path)->aces = aces;
    }
    ASSERT_GE(DaclOf(WebFiles + u"\\user upload 0.dat").size(), 64000u);
    EXPECT_EQ(Save(), 0u);
    ASSERT_TRUE(windows.Exists(Record));
    EXPECT_LT(windows.FindFile(Record)->contents.size(), 1u << 20);
    EXPECT_EQ(LinesStartingWith(u"Recorded 703"), Lines{u"Recorded 703 files and folders under " + WebFiles});
}

namespace {

// cacls as ConfigureSecurity runs it: the network-service account gets an
// explicit entry on the command's target. The start numbered `slow` runs
// until it is stopped.
std::function<sim::SimulatedTool(const sim::ProcessStart&)> CaclsGranting(
    sim::Windows& windows, std::function<sim::SimulatedTool(const sim::ProcessStart&)> others, std::size_t slow) {
    return [&windows, others, slow](const sim::ProcessStart& start) {
        sim::SimulatedTool tool = sim::Tool({}, 0);
        const Text& line = start.commandLine;
        if (line.rfind(u"cacls \"", 0) == 0) {
            const Text path = line.substr(7, line.find(u'"', 7) - 7);
            if (const auto* file = windows.FindFile(path)) {
                std::vector<Text> aces;
                for (const Text& ace : file->aces)
                    if (ace.find(u"ID;") == Text::npos) aces.push_back(ace);
                aces.push_back(file->directory ? u"A;OICI;FA;;;NS" : u"A;;FA;;;NS");
                windows.SetExplicitAces(path, aces);
            }
            tool = sim::Tool({"processed file: " + sim::Narrow(path) + "\r\n"}, 0);
        } else {
            tool = others(start);
        }
        if (windows.starts.size() == slow) tool.runsMilliseconds = sim::NeverEnds;
        return tool;
    };
}

// The user presses Cancel while ConfigureSecurity's third cacls runs: the
// action ends with 1602, and Windows rolls back as after a failure, so
// RestoreMachineState puts back what was changed before.
TEST_F(PoolAndServiceTest, ACancelledInstallationIsRolledBackAndTheMachineIsAsItWas) {
    Tools(u"true");
    windows.services[Service].state = win::ServiceStopped;
    const auto before = AccessLists();
    // Starts: Save's APPCMD list, net start, then the cacls commands.
    windows.tools = CaclsGranting(windows, windows.tools, 4);
    bool cancelled = false;
    windows.progressAnswer = [&](const sim::Message& message) {
        if (message.type != win::InstallMessageProgress || cancelled) return 1;
        cancelled = true;
        return 2;
    };
    const Text rules = u"BRENNOWICK_TOOL_FAILURES=|BRENNOWICK_TOOL_TIMEOUT=";
    const std::uint32_t result = sim::RunScript(
        windows, {{&RestoreMachineState, RunMode::Rollback, u"C:\\Windows\\|BRENNOWICK_TOOL_TIMEOUT="},
                  {&SaveMachineState, RunMode::Deferred, App + u"\\|C:\\Windows\\||BRENNOWICK_TOOL_TIMEOUT="},
                  {&StartRequiredServices, RunMode::Deferred,
                   u"BRENNOWICK_TOOL_FAILURES=|C:\\Windows\\|BRENNOWICK_TOOL_TIMEOUT="},
                  {&ConfigureSecurity, RunMode::Deferred,
                   App + u"\\|C:\\Windows\\|" + rules + u"|BRENNOWICK_GRANTS_WITH_CACLS=1"},
                  {&ConfigureASPNETOnIIS64, RunMode::Deferred, u"C:\\Windows\\|" + rules},
                  {&ForgetMachineState, RunMode::Commit, u"C:\\Windows\\|" + Text(ProductCode)}});
    EXPECT_EQ(result, win::ErrorInstallUserExit);
    EXPECT_EQ(StartedCommandLines().size(), 7u)
        << "Save's APPCMD list, net start, three cacls, then Restore's APPCMD list and net stop";
    EXPECT_EQ(StartedCommandLines().back(), u"net stop \"Quorvane Authentication Service 9\"");
    EXPECT_EQ(AccessLists(), before);
    EXPECT_EQ(windows.services[Service].state, win::ServiceStopped);
    EXPECT_EQ(pool_, Text(u"true"));
    EXPECT_FALSE(windows.Exists(Record));
}

// A rollback cannot be cancelled: Restore reports its targets but ignores
// the answers; its tools take the time limit, and one past it is logged as
// what it is and the rest goes on.
TEST_F(PoolAndServiceTest, RestoreIgnoresCancelAndStopsAToolPastTheLimit) {
    Tools(u"true");
    windows.services[Service].state = win::ServiceStopped;
    auto before = AccessLists();
    ASSERT_EQ(Save(App + u"\\|C:\\Windows\\||BRENNOWICK_TOOL_TIMEOUT=7"), 0u);
    ASSERT_EQ(StartService(), 0u);
    Grant();
    // net stop asks the service to stop, then hangs.
    windows.tools = CaclsGranting(windows, windows.tools, windows.starts.size() + 1);
    windows.progressAnswer = [](const sim::Message&) { return 2; };
    windows.runMode = RunMode::Rollback;
    windows.properties[u"CustomActionData"] = u"C:\\Windows\\|BRENNOWICK_TOOL_TIMEOUT=7";
    windows.messages.clear();
    EXPECT_EQ(RestoreMachineState(sim::Windows::Session), 0u);
    before.erase(sim::Windows::FileKey(AspNet + u"\\cache.dat"));
    EXPECT_EQ(AccessListsButAspNetFile(), before);
    EXPECT_EQ(windows.services[Service].state, win::ServiceStopped);
    EXPECT_EQ(LinesStartingWith(u"Put back the service"),
              Lines{u"Put back the service Quorvane Authentication Service 9 as not running: net did not end within 7 "
                    u"seconds, the service is stopped now"});
    Lines data;
    for (const auto& message : windows.progress)
        if (message.type == win::InstallMessageActionData) data.push_back(message.shown);
    EXPECT_NE(std::find(data.begin(), data.end(), WebFiles), data.end()) << "each target is named";
}

// Cancel while Save records: nothing has changed yet, and no record is left.
TEST_F(MachineStateTest, SaveHearsCancelBetweenItsTargets) {
    windows.progressAnswer = [](const sim::Message& message) {
        return message.type == win::InstallMessageActionData && message.shown == WebFiles ? 2 : 1;
    };
    EXPECT_EQ(Save(), win::ErrorInstallUserExit);
    EXPECT_FALSE(windows.Exists(Record));
    EXPECT_EQ(LogLines().back(),
              u"Cancelled: SaveMachineState stopped while it recorded \"" + WebFiles + u"\"; nothing has been changed");
}

TEST_F(MachineStateTest, SaveRefusesATimeLimitThatIsNone) {
    EXPECT_EQ(Save(App + u"\\|C:\\Windows\\||BRENNOWICK_TOOL_TIMEOUT=0"), 1603u);
    EXPECT_FALSE(windows.Exists(Record));
    EXPECT_TRUE(windows.starts.empty());
}

}  // namespace

namespace {

// --- Dry runs (RunAction's): nothing changes, and no line says it did ---

class DryRunTest : public PoolAndServiceTest {
protected:
    void DryRun() {
        windows.dryRun = true;
        windows.pretendedStarts = true;
    }
    bool Says(const Text& start) const { return !LinesStartingWith(start).empty(); }
};

TEST_F(DryRunTest, SaveSaysWhatItWouldRecordAsARealRunRecordsIt) {
    Tools(u"true");
    ASSERT_EQ(Save(), 0u);
    const Lines real = LinesStartingWith(u"The machine's state is recorded in ");
    ASSERT_EQ(real.size(), 1u);
    const Text count = real[0].substr(real[0].rfind(u'(') + 1, real[0].rfind(u' ') - real[0].rfind(u'(') - 1);
    windows.Remove(Record);
    windows.messages.clear();

    DryRun();
    EXPECT_EQ(Save(), 0u);
    EXPECT_FALSE(windows.Exists(Record));
    EXPECT_EQ(LinesStartingWith(u"would record"),
              (Lines{u"would record enable32BitAppOnWin64 of BrennowickAppPool (not read: dry run)",
                     u"would record " + count + u" entries in " + Record + u" (not written: dry run)"}));
    EXPECT_FALSE(Says(u"The enable32BitAppOnWin64 of BrennowickAppPool could not be read"));
    EXPECT_FALSE(Says(u"The machine's state is recorded"));
}

TEST_F(DryRunTest, RestoreAndForgetSayWouldAndChangeNothing) {
    Tools(u"true");
    windows.services[Service].state = win::ServiceRunning;
    ASSERT_EQ(Save(), 0u);
    Grant();
    pool_ = u"false";
    const auto changed = AccessLists();
    DryRun();
    EXPECT_EQ(Restore(), 0u);
    EXPECT_EQ(AccessLists(), changed);
    EXPECT_EQ(pool_, Text(u"false"));
    EXPECT_TRUE(windows.Exists(Record));
    EXPECT_EQ(LinesStartingWith(u"Put back"), Lines{});
    EXPECT_EQ(LinesStartingWith(u"Deleted"), Lines{});
    EXPECT_EQ(LinesStartingWith(u"would put back enable32"),
              Lines{u"would put back enable32BitAppOnWin64 of BrennowickAppPool as true (not read: dry run)"});
    EXPECT_EQ(LinesStartingWith(u"would put back the entries of NETWORK SERVICE, IIS_IUSRS and Users on " +
                                App + u" "),
              Lines{u"would put back the entries of NETWORK SERVICE, IIS_IUSRS and Users on " + App +
                    u" as recorded: (A;OICIID;0x1200a9;;;S-1-5-32-545) (not set: dry run)"});
    EXPECT_EQ(LinesStartingWith(u"would delete"), Lines{u"would delete the record " + Record + u" (not deleted: dry run)"});
    EXPECT_EQ(LogLines().back(), u"Rollback of the machine's state: 0 put back, 0 already as recorded, 1 left alone, "
                                 u"0 no longer there, 0 could not be put back, 10 would be put back (dry run); the "
                                 u"record " + Record + u" is kept (dry run)");

    EXPECT_EQ(Forget(), 0u);
    EXPECT_TRUE(windows.Exists(Record));
    EXPECT_EQ(LogLines(), (Lines{u"would delete the record " + Record + u" (not deleted: dry run)",
                                 u"Commit of the machine's state: the installation is complete and nothing is put "
                                 u"back; the record " + Record + u" is kept (dry run)"}));
    windows.dryRun = false;
    windows.Remove(Record);
    windows.dryRun = true;
    EXPECT_EQ(Forget(), 0u);
    EXPECT_EQ(LogLines(), (Lines{u"There is no record " + Record + u" to delete",
                                 u"Commit of the machine's state: the installation is complete and nothing is put "
                                 u"back; there is no record " + Record}))
        << "as a real run says";
}

}  // namespace
