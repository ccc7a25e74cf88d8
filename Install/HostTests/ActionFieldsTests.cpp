// CustomActionData read field by field at its places: the include's texts
// and the shorter ones a package may pass, a "|" inside a property's value
// refused before an action does anything (with the property named), and the
// record of the machine's state and the word of a service start kept in the
// system's Windows folder whatever [WindowsFolder] says.
#include "ActionFields.h"
#include "Actions.h"
#include "SimulatedTest.h"

#include <algorithm>
#include <span>

namespace {

using sim::RunMode;
using sim::Text;
using Lines = std::vector<Text>;

constexpr const char16_t* ProductCode = u"{6F1C2B3A-1111-4222-8333-944455556666}";
constexpr const char16_t* Service = u"Quorvane Authentication Service 9";

// --- The text taken apart ---

struct SplitCase {
    const char* name;
    ca::FieldLayout layout;
    Text data;
    Lines values;  // when it fits
    Text misfit;   // when it does not
};

TEST(ActionFieldsSplit, EachFieldIsReadAtItsPlaceOnly) {
    using ca::PoolFields, ca::SecurityFields, ca::ServiceFields, ca::SaveFields, ca::ForgetFields;
    const std::vector<SplitCase> cases = {
        {"the include's text", SecurityFields::Layout,
         u"C:\\App\\|C:\\Windows\\|BRENNOWICK_TOOL_FAILURES=fail|BRENNOWICK_TOOL_TIMEOUT=30|BRENNOWICK_GRANTS_WITH_CACLS=1",
         {u"C:\\App\\", u"C:\\Windows\\", u"fail", u"30", u"1"}, {}},
        {"the two folders alone", SecurityFields::Layout, u"C:\\App|C:\\Windows", {u"C:\\App", u"C:\\Windows", {}, {}, {}}, {}},
        {"a pool action's folder alone", PoolFields::Layout, u"C:\\Windows", {u"C:\\Windows", {}, {}}, {}},
        {"fields and values trimmed", PoolFields::Layout, u" C:\\Windows \t| BRENNOWICK_TOOL_FAILURES= log ",
         {u"C:\\Windows", u"log", {}}, {}},
        {"empty settings", ServiceFields::Layout, u"BRENNOWICK_TOOL_FAILURES=|C:\\Windows\\|BRENNOWICK_TOOL_TIMEOUT=",
         {{}, u"C:\\Windows\\", {}}, {}},
        {"an empty value keeps its place", SaveFields::Layout, u"C:\\App||1|BRENNOWICK_TOOL_TIMEOUT=5",
         {u"C:\\App", {}, u"1", u"5"}, {}},
        {"no text", ForgetFields::Layout, u"", {{}, {}}, {}},
        {"a | in the policy", ServiceFields::Layout,
         u"BRENNOWICK_TOOL_FAILURES=log|C:\\Users\\Public|C:\\Windows\\|BRENNOWICK_TOOL_TIMEOUT=", {},
         u"BRENNOWICK_TOOL_FAILURES or WindowsFolder holds a | (CustomActionData has 4 fields, the include writes 3)"},
        {"a | in the policy of a pool action", PoolFields::Layout,
         u"C:\\Windows\\|BRENNOWICK_TOOL_FAILURES=log|C:\\Users\\Public|BRENNOWICK_TOOL_TIMEOUT=", {},
         u"BRENNOWICK_TOOL_FAILURES holds a | (CustomActionData has 4 fields, the include writes 3)"},
        {"a | in the time limit", SecurityFields::Layout,
         u"C:\\App|C:\\Windows|BRENNOWICK_TOOL_FAILURES=|BRENNOWICK_TOOL_TIMEOUT=5|6|BRENNOWICK_GRANTS_WITH_CACLS=", {},
         u"BRENNOWICK_TOOL_TIMEOUT holds a | (CustomActionData has 6 fields, the include writes 5)"},
        // A package's own text without any setting: what follows the folders is
        // ignored, as it always was.
        {"a text without settings, fields past the folder", PoolFields::Layout, u"C:\\Users|Public",
         {u"C:\\Users", {}, {}}, {}},
        {"a text without settings, a | at the end", SecurityFields::Layout, u"C:\\App|C:\\Windows|",
         {u"C:\\App", u"C:\\Windows", {}, {}, {}}, {}},
        {"a text without settings, further fields", PoolFields::Layout, u"C:\\Windows|x|y|z",
         {u"C:\\Windows", {}, {}}, {}},
        {"a setting out of its place", PoolFields::Layout, u"C:\\Windows|BRENNOWICK_TOOL_TIMEOUT=5", {},
         u"WindowsFolder holds a | (field 2 of CustomActionData is \"BRENNOWICK_TOOL_TIMEOUT=5\", where the include "
         u"writes BRENNOWICK_TOOL_FAILURES=)"},
        {"a setting's name in another case", ServiceFields::Layout, u"brennowick_tool_failures=fail", {},
         u"field 1 of CustomActionData is \"brennowick_tool_failures=fail\", where the include writes "
         u"BRENNOWICK_TOOL_FAILURES="},
        {"the same setting twice", PoolFields::Layout,
         u"C:\\Windows|BRENNOWICK_TOOL_FAILURES=log|BRENNOWICK_TOOL_FAILURES=fail", {},
         u"WindowsFolder or BRENNOWICK_TOOL_FAILURES holds a | (field 3 of CustomActionData is "
         u"\"BRENNOWICK_TOOL_FAILURES=fail\", where the include writes BRENNOWICK_TOOL_TIMEOUT=)"},
        {"a setting written twice", PoolFields::Layout,
         u"C:\\Windows|BRENNOWICK_TOOL_FAILURES=|BRENNOWICK_TOOL_TIMEOUT=|BRENNOWICK_TOOL_TIMEOUT=", {},
         u"BRENNOWICK_TOOL_FAILURES or BRENNOWICK_TOOL_TIMEOUT holds a | (CustomActionData has 4 fields, the include "
         u"writes 3)"},
        {"fields past the layout that no value explains", PoolFields::Layout,
         u"C:\\Windows|BRENNOWICK_TOOL_TIMEOUT=|BRENNOWICK_TOOL_FAILURES=|z", {},
         u"a value holds a | (CustomActionData has 4 fields, the include writes 3)"},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ca::ActionFields fields = ca::SplitActionFields(c.data, c.layout);
        EXPECT_EQ(fields.misfit, c.misfit);
        EXPECT_EQ(fields.values, c.misfit.empty() ? c.values : Lines(c.layout.size()));
    }
}

// --- A "|" in each field that a property gives ---

using Action = std::uint32_t (*)(win::MsiHandle);

// What the text holds at each place, as the include writes it.
Text SampleValue(const ca::FieldPlace& place) {
    const Text property = place.property;
    if (property == u"INSTALLDIR") return u"C:\\App\\";
    if (property == u"WindowsFolder") return u"C:\\Windows\\";
    if (property == u"ProductCode") return ProductCode;
    if (property == u"BRENNOWICK_TOOL_FAILURES") return u"log";
    if (property == u"BRENNOWICK_TOOL_TIMEOUT") return u"30";
    return Text();
}

// The include's text with `extra` after the value at place `holder`.
Text IncludeText(ca::FieldLayout layout, std::size_t holder, const Text& extra) {
    Text data;
    for (std::size_t p = 0; p < layout.size(); ++p) {
        if (p != 0) data += u'|';
        if (layout[p].kind == ca::FieldKind::Setting) data += Text(layout[p].property) + u"=";
        data += SampleValue(layout[p]);
        if (p == holder) data += extra;
    }
    return data;
}

struct PipeCase {
    const char* name;
    Action action;
    RunMode mode;
    ca::FieldLayout layout;
    std::size_t holder;   // the place whose value holds the "|"
    const char16_t* names;  // the properties the refusal names
    Text refusal;           // the error, or the line where the action never fails
    std::uint32_t result;
    friend void PrintTo(const PipeCase& c, std::ostream* out) { *out << c.name; }
};

class PipeInAFieldTest : public SimulatedTest, public ::testing::WithParamInterface<PipeCase> {
protected:
    void SetUp() override {
        windows.AddFolder(u"C:\\Windows");
        windows.AddFolder(u"C:\\Windows\\Installer");
        windows.AddFolder(u"C:\\Users");
        windows.AddFolder(u"C:\\Users\\Public");
        windows.AddFolder(u"C:\\Users\\Public\\Installer");
        windows.AddFolder(u"C:\\App");
        windows.properties[u"ProductCode"] = ProductCode;
        windows.properties[u"IS_OS_64BIT"] = u"1";
        windows.services[Service].state = win::ServiceStopped;
        windows.tools = [this](const sim::ProcessStart& start) {
            if (start.commandLine.rfind(u"net start", 0) == 0) windows.services[Service].state = win::ServiceRunning;
            return sim::Tool({}, 0);
        };
    }
};

TEST_P(PipeInAFieldTest, IsRefusedBeforeAnythingRunsWithThePropertyNamed) {
    const PipeCase& c = GetParam();
    const Text data = IncludeText(c.layout, c.holder, u"|C:\\Users\\Public");
    windows.runMode = c.mode;
    windows.properties[u"CustomActionData"] = data;
    const Text misfit = Text(c.names) + u" holds a | (CustomActionData has " +
                        Text(1, static_cast<char16_t>(u'0' + c.layout.size() + 1)) + u" fields, the include writes " +
                        Text(1, static_cast<char16_t>(u'0' + c.layout.size())) + u")";
    const std::size_t at = c.refusal.find(u"<misfit>");
    const Text expected = c.refusal.substr(0, at) + misfit + c.refusal.substr(at + 8);

    EXPECT_EQ(c.action(sim::Windows::Session), c.result) << sim::Narrow(data);
    EXPECT_EQ(windows.CallCount("CreateProcessW"), 0u) << "no tool started";
    for (const auto& [key, file] : windows.files)
        EXPECT_EQ(key.find(u"c:\\users\\public\\installer\\"), Text::npos) << "nothing written in the users' folder";
    const Lines shown = Shown();
    EXPECT_NE(std::find(shown.begin(), shown.end(), expected), shown.end()) << sim::Narrow(expected);
}

const Text Refused = u"<misfit>. Nothing was changed.";

INSTANTIATE_TEST_SUITE_P(
    EachPropertyField, PipeInAFieldTest,
    ::testing::Values(
        PipeCase{"SecurityInstallDir", &ConfigureSecurity, RunMode::Deferred, ca::SecurityFields::Layout, 0,
                 u"INSTALLDIR or WindowsFolder", u"ConfigureSecurity: " + Refused, 1603},
        PipeCase{"SecurityWindowsFolder", &ConfigureSecurity, RunMode::Deferred, ca::SecurityFields::Layout, 1,
                 u"INSTALLDIR or WindowsFolder", u"ConfigureSecurity: " + Refused, 1603},
        PipeCase{"SecurityPolicy", &ConfigureSecurity, RunMode::Deferred, ca::SecurityFields::Layout, 2,
                 u"BRENNOWICK_TOOL_FAILURES", u"ConfigureSecurity: " + Refused, 1603},
        PipeCase{"SecurityTimeout", &ConfigureSecurity, RunMode::Deferred, ca::SecurityFields::Layout, 3,
                 u"BRENNOWICK_TOOL_TIMEOUT", u"ConfigureSecurity: " + Refused, 1603},
        PipeCase{"SecurityCaclsRoute", &ConfigureSecurity, RunMode::Deferred, ca::SecurityFields::Layout, 4,
                 u"BRENNOWICK_GRANTS_WITH_CACLS", u"ConfigureSecurity: " + Refused, 1603},
        PipeCase{"PoolWindowsFolder", &ConfigureASPNETOnIIS64, RunMode::Deferred, ca::PoolFields::Layout, 0,
                 u"WindowsFolder", u"ConfigureASPNETOnIIS64: " + Refused, 1603},
        PipeCase{"PoolPolicy", &ConfigureASPNETOnIIS, RunMode::Deferred, ca::PoolFields::Layout, 1,
                 u"BRENNOWICK_TOOL_FAILURES", u"ConfigureASPNETOnIIS: " + Refused, 1603},
        PipeCase{"PoolTimeout", &ConfigureASPNETOnIIS64, RunMode::Deferred, ca::PoolFields::Layout, 2,
                 u"BRENNOWICK_TOOL_TIMEOUT", u"ConfigureASPNETOnIIS64: " + Refused, 1603},
        // The review's case: the word of a start would have gone to C:\Users\Public\Installer.
        PipeCase{"ServicePolicy", &StartRequiredServices, RunMode::Deferred, ca::ServiceFields::Layout, 0,
                 u"BRENNOWICK_TOOL_FAILURES or WindowsFolder", u"StartRequiredServices: " + Refused, 1603},
        PipeCase{"ServiceWindowsFolder", &StartRequiredServices, RunMode::Deferred, ca::ServiceFields::Layout, 1,
                 u"BRENNOWICK_TOOL_FAILURES or WindowsFolder", u"StartRequiredServices: " + Refused, 1603},
        PipeCase{"ServiceTimeout", &StartRequiredServices, RunMode::Deferred, ca::ServiceFields::Layout, 2,
                 u"BRENNOWICK_TOOL_TIMEOUT", u"StartRequiredServices: " + Refused, 1603},
        PipeCase{"SaveInstallDir", &SaveMachineState, RunMode::Deferred, ca::SaveFields::Layout, 0,
                 u"INSTALLDIR, WindowsFolder or RollbackDisabled",
                 u"SaveMachineState: <misfit>. Nothing has been changed yet.", 1603},
        PipeCase{"SaveRollbackDisabled", &SaveMachineState, RunMode::Deferred, ca::SaveFields::Layout, 2,
                 u"INSTALLDIR, WindowsFolder or RollbackDisabled",
                 u"SaveMachineState: <misfit>. Nothing has been changed yet.", 1603},
        PipeCase{"SaveTimeout", &SaveMachineState, RunMode::Deferred, ca::SaveFields::Layout, 3,
                 u"BRENNOWICK_TOOL_TIMEOUT", u"SaveMachineState: <misfit>. Nothing has been changed yet.", 1603},
        // A rollback never fails: it reads no field and still puts back what it can.
        PipeCase{"RestoreWindowsFolder", &RestoreMachineState, RunMode::Rollback, ca::RestoreFields::Layout, 0,
                 u"WindowsFolder",
                 u"RestoreMachineState: <misfit>: its fields are not read, and its tools run without a time limit", 0},
        PipeCase{"RestoreTimeout", &RestoreMachineState, RunMode::Rollback, ca::RestoreFields::Layout, 1,
                 u"BRENNOWICK_TOOL_TIMEOUT",
                 u"RestoreMachineState: <misfit>: its fields are not read, and its tools run without a time limit", 0},
        PipeCase{"ForgetProductCode", &ForgetMachineState, RunMode::Commit, ca::ForgetFields::Layout, 1,
                 u"WindowsFolder or ProductCode", u"ForgetMachineState: <misfit>: no record is deleted", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The rollback reads the record from the system's folder even when its
// fields are refused: what Save recorded is put back.
TEST_F(SimulatedTest, ARestoreWithRefusedFieldsStillPutsTheRecordBack) {
    windows.AddFolder(u"C:\\Windows");
    windows.AddFolder(u"C:\\Windows\\Installer");
    windows.AddFolder(u"C:\\App", {u"A;OICI;FA;;;S-1-5-80-1"});
    windows.properties[u"ProductCode"] = ProductCode;
    windows.properties[u"IS_OS_64BIT"] = u"0";
    windows.runMode = RunMode::Deferred;
    windows.properties[u"CustomActionData"] = u"C:\\App|C:\\Windows\\|";
    ASSERT_EQ(SaveMachineState(sim::Windows::Session), 0u);
    const Text before = windows.DaclOf(u"C:\\App");
    // The grant ConfigureSecurity would have made.
    windows.SetExplicitAces(u"C:\\App", {u"A;OICI;FA;;;S-1-5-80-1", u"A;OICI;FA;;;BU"});
    windows.runMode = RunMode::Rollback;
    windows.properties[u"CustomActionData"] = u"C:\\Windows\\|BRENNOWICK_TOOL_TIMEOUT=5|6";
    EXPECT_EQ(RestoreMachineState(sim::Windows::Session), 0u);
    EXPECT_EQ(windows.DaclOf(u"C:\\App"), before);
    EXPECT_FALSE(windows.Exists(u"C:\\Windows\\Installer\\" + Text(ProductCode) + u".brennowick-state"));
}

// --- The record and the word of a start: in the system's Windows folder ---

struct FolderCase {
    const char* name;
    Text field;         // [WindowsFolder] in each action's CustomActionData
    Text systemFolder;  // what GetSystemWindowsDirectoryW gives
    bool differs;       // one line per action names the difference
    friend void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.name; }
};

class SystemFolderTest : public SimulatedTest, public ::testing::WithParamInterface<FolderCase> {
protected:
    void SetUp() override {
        for (const Text folder : {u"C:\\Windows", u"C:\\Windows\\Installer", u"C:\\Users", u"C:\\Users\\Public",
                                  u"C:\\Users\\Public\\Installer", u"D:\\Win", u"D:\\Win\\Installer", u"C:\\App"})
            windows.AddFolder(folder);
        windows.systemWindowsFolder = GetParam().systemFolder;
        windows.properties[u"ProductCode"] = ProductCode;
        windows.properties[u"IS_OS_64BIT"] = u"0";
        windows.services[Service].state = win::ServiceStopped;
        windows.tools = [this](const sim::ProcessStart& start) {
            if (start.commandLine.rfind(u"net start", 0) == 0) windows.services[Service].state = win::ServiceRunning;
            if (start.commandLine.rfind(u"net stop", 0) == 0) windows.services[Service].state = win::ServiceStopped;
            return sim::Tool({}, 0);
        };
    }

    std::uint32_t Run(Action action, RunMode mode, const Text& data) {
        windows.messages.clear();
        windows.runMode = mode;
        windows.properties[u"CustomActionData"] = data;
        return action(sim::Windows::Session);
    }
    // The lines that name a [WindowsFolder] other than the system's.
    std::size_t DifferenceLines() const {
        const Lines lines = LogLines();
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const Text& line) {
            return line.rfind(u"[WindowsFolder] is \"", 0) == 0;
        }));
    }
    std::size_t StateFilesIn(const Text& folder) const {
        const Text prefix = sim::Windows::FileKey(folder + u"\\Installer\\" + ProductCode);
        return static_cast<std::size_t>(std::count_if(windows.files.begin(), windows.files.end(), [&](const auto& f) {
            return f.first.rfind(prefix, 0) == 0;
        }));
    }
};

TEST_P(SystemFolderTest, SaveStartRestoreAndForgetKeepTheirFilesThere) {
    const FolderCase& c = GetParam();
    const Text record = c.systemFolder + u"\\Installer\\" + ProductCode + u".brennowick-state";
    const Text word = c.systemFolder + u"\\Installer\\" + ProductCode + u".brennowick-started";
    const std::size_t lines = c.differs ? 1 : 0;

    ASSERT_EQ(Run(&SaveMachineState, RunMode::Deferred, u"C:\\App|" + c.field + u"|"), 0u);
    EXPECT_TRUE(windows.Exists(record));
    EXPECT_EQ(DifferenceLines(), lines);
    if (c.differs) {
        EXPECT_EQ(LogLines()[0], u"[WindowsFolder] is \"" + c.field + u"\", not the system's Windows folder \"" +
                                     c.systemFolder + u"\": the record of the machine's state and the word of a "
                                                      u"service start are kept in the system's");
    }
    ASSERT_EQ(Run(&StartRequiredServices, RunMode::Deferred,
                  u"BRENNOWICK_TOOL_FAILURES=log|" + c.field + u"|BRENNOWICK_TOOL_TIMEOUT="),
              0u);
    EXPECT_TRUE(windows.Exists(word));
    EXPECT_EQ(DifferenceLines(), lines);
    for (const Text other : {u"C:\\Windows", u"C:\\Users\\Public", u"D:\\Win"})
        if (sim::Lower(other) != sim::Lower(c.systemFolder)) { EXPECT_EQ(StateFilesIn(other), 0u) << sim::Narrow(other); }

    // The rollback finds both there: the service this installation started stops again.
    ASSERT_EQ(Run(&RestoreMachineState, RunMode::Rollback, c.field + u"|BRENNOWICK_TOOL_TIMEOUT="), 0u);
    EXPECT_EQ(DifferenceLines(), lines);
    EXPECT_EQ(windows.services[Service].state, win::ServiceStopped);
    EXPECT_EQ(StateFilesIn(c.systemFolder), 0u);

    ASSERT_EQ(Run(&SaveMachineState, RunMode::Deferred, u"C:\\App|" + c.field + u"|"), 0u);
    ASSERT_EQ(Run(&ForgetMachineState, RunMode::Commit, c.field + u"|" + ProductCode), 0u);
    EXPECT_EQ(DifferenceLines(), lines);
    EXPECT_EQ(StateFilesIn(c.systemFolder), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, SystemFolderTest,
    ::testing::Values(FolderCase{"TheSameFolder", u"c:\\WINDOWS\\", u"C:\\Windows", false},
                      FolderCase{"AUsersFolderInTheField", u"C:\\Users\\Public\\", u"C:\\Windows", true},
                      FolderCase{"TheSystemsFolderElsewhere", u"C:\\Windows\\", u"D:\\Win", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Without an answer from the system Save fails before anything changed; a
// start leaves no word, and says so.
TEST_F(SimulatedTest, WithoutTheSystemsFolderNoRecordAndNoWordIsWritten) {
    windows.AddFolder(u"C:\\Windows");
    windows.AddFolder(u"C:\\Windows\\Installer");
    windows.properties[u"ProductCode"] = ProductCode;
    windows.runMode = RunMode::Deferred;
    windows.properties[u"CustomActionData"] = u"C:\\App|C:\\Windows\\|";
    windows.systemWindowsFolder = Text(300, u'x');  // longer than any Windows folder
    EXPECT_EQ(SaveMachineState(sim::Windows::Session), 1603u);
    EXPECT_EQ(windows.CallCount("CreateProcessW"), 0u);
    EXPECT_EQ(LogLines()[0],
              u"The system's Windows folder could not be read: GetSystemWindowsDirectoryW failed with error 122");

    windows.messages.clear();
    windows.services[Service].state = win::ServiceStopped;
    windows.tools = [this](const sim::ProcessStart&) {
        windows.services[Service].state = win::ServiceRunning;
        return sim::Tool({}, 0);
    };
    windows.properties[u"CustomActionData"] = u"BRENNOWICK_TOOL_FAILURES=|C:\\Windows\\";
    EXPECT_EQ(StartRequiredServices(sim::Windows::Session), 0u);
    const Lines lines = LogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        u"No word of the start of Quorvane Authentication Service 9 is left: a rollback will not stop it"),
              lines.end());
    for (const auto& [key, file] : windows.files)
        EXPECT_EQ(key.find(u"c:\\windows\\installer\\"), Text::npos) << "nothing written";
}

}  // namespace
