// ConfigureSecurity: the six cacls commands, their order, the one log line,
// and the inputs it refuses.
#include "Actions.h"
#include "SimulatedTest.h"

#include <algorithm>
#include <array>
#include <optional>

namespace {

using Lines = std::vector<sim::Text>;

// The action's first line: the policy it runs its tools with.
const sim::Text Policy = u"ConfigureSecurity runs its tools with BRENNOWICK_TOOL_FAILURES \"log\" and no time limit";
// The cacls route, which these tests take (BRENNOWICK_GRANTS_WITH_CACLS=1), says what it leaves open.
const sim::Text Warning = u"BRENNOWICK_GRANTS_WITH_CACLS is \"1\": the grants run as cacls commands; warning: cacls "
                          u"follows a junction or link that another account swaps in during its own walk";

class FileSystemPermissionsTest : public SimulatedTest {
protected:
    void Inputs(const sim::Text& data, const sim::Text& is64Bit, const sim::Text& users,
                const sim::Text& networkService) {
        // The include's fields, on the cacls route.
        sim::Text full = data;
        if (full.find(u"|BRENNOWICK_TOOL_FAILURES=") == sim::Text::npos) full += u"|BRENNOWICK_TOOL_FAILURES=";
        windows.properties[u"CustomActionData"] = full + u"|BRENNOWICK_TOOL_TIMEOUT=|BRENNOWICK_GRANTS_WITH_CACLS=1";
        windows.properties[u"IS_OS_64BIT"] = is64Bit;
        windows.properties[u"USERS"] = users;
        windows.properties[u"NETWORKSERVICE"] = networkService;
    }
};

TEST_F(FileSystemPermissionsTest, GrantsSixTargetsInOrderAndLogsTheWebConfigCommandAfterItRan) {
    Inputs(u"C:\\Program Files (x86)\\Brennowick|C:\\windows\\", u"1", u"Users", u"NETWORK SERVICE");
    EXPECT_EQ(ConfigureSecurity(sim::Windows::Session), 0u);

    const Lines expected = {
        u"cacls \"C:\\Program Files (x86)\\Brennowick\" /E /P \"NETWORK SERVICE\":F IIS_IUSRS:F",
        u"cacls \"C:\\Program Files (x86)\\Brennowick\\web.config\" /E /P \"NETWORK SERVICE\":F \"Users\":F IIS_IUSRS:F",
        u"cacls \"C:\\Program Files (x86)\\Brennowick\\Web Files\" /E /T /P \"NETWORK SERVICE\":F \"Users\":F IIS_IUSRS:F",
        u"cacls \"C:\\Program Files (x86)\\Brennowick\\Web Files\\Config\" /E /P \"NETWORK SERVICE\":F \"Users\":F IIS_IUSRS:F",
        u"cacls \"C:\\Program Files (x86)\\Brennowick\\Web Files\\Config\\ServiceConfig.xml\" /E /P \"NETWORK SERVICE\":F \"Users\":F IIS_IUSRS:F",
        u"cacls \"C:\\windows\\Microsoft.NET\\Framework64\\v4.0.30319\\Temporary ASP.NET Files\" /E /P \"NETWORK SERVICE\":F IIS_IUSRS:F",
    };
    EXPECT_EQ(StartedCommandLines(), expected);
    for (const auto& start : windows.starts) {
        EXPECT_TRUE(start.waited) << "each tool ends before the next starts";
        EXPECT_FALSE(start.applicationName);
    }
    EXPECT_EQ(ActionLines(), (Lines{Policy, Warning, expected[1]}));
    EXPECT_EQ(ActionMessageCount(), 3u);

    // The runner logs each command line before its start, and its output and
    // exit code after it as it runs; the action logs the command line of
    // command 2 after command 2 has ended.
    std::vector<std::string> order;
    for (const auto& call : windows.journal)
        if (call.function == "CreateProcessW" || call.function == "MsiProcessMessage")
            order.push_back(call.function);
    std::vector<std::string> expectedOrder = {"MsiProcessMessage", "MsiProcessMessage"};  // the policy's line, the route's
    for (int command = 1; command <= 6; ++command) {
        expectedOrder.insert(expectedOrder.end(), {"MsiProcessMessage", "CreateProcessW", "MsiProcessMessage"});
        if (command == 2) expectedOrder.push_back("MsiProcessMessage");
    }
    EXPECT_EQ(order, expectedOrder);
}

TEST_F(FileSystemPermissionsTest, LogsWhatEachCaclsSaysAndItsExitCodeAroundTheLinesOfToday) {
    Inputs(u"C:\\App|C:\\Windows", u"0", u"Users", u"NETWORK SERVICE");
    windows.tools = [&](const sim::ProcessStart&) {
        const auto number = windows.starts.size() + 1;
        if (number == 5) return sim::Tool({"The specified file could not be found.\r\n"}, 2);
        return sim::Tool({"processed dir: target " + std::to_string(number) + "\r\n"}, 0);
    };
    EXPECT_EQ(ConfigureSecurity(sim::Windows::Session), 0u);
    const Lines commands = StartedCommandLines();
    ASSERT_EQ(commands.size(), 6u);
    const auto starting = [&](std::size_t number) { return u"Starting: " + commands[number - 1]; };
    EXPECT_EQ(LogLines(), (Lines{
                              Policy,
                              Warning,
                              starting(1),
                              u"cacls: processed dir: target 1",
                              u"cacls exited with code 0",
                              starting(2),
                              u"cacls: processed dir: target 2",
                              u"cacls exited with code 0",
                              u"cacls \"C:\\App\\web.config\" /E /P \"NETWORK SERVICE\":F \"Users\":F IIS_IUSRS:F",
                              starting(3),
                              u"cacls: processed dir: target 3",
                              u"cacls exited with code 0",
                              starting(4),
                              u"cacls: processed dir: target 4",
                              u"cacls exited with code 0",
                              starting(5),
                              u"cacls: The specified file could not be found.",
                              u"cacls exited with code 2",
                              starting(6),
                              u"cacls: processed dir: target 6",
                              u"cacls exited with code 0",
                          }));
}

// The three command shapes, as the tool reads them; <path>, <ns> and <users>
// stand for the target path and the two account names.
constexpr const char16_t* TwoAccounts = u"cacls \"<path>\" /E /P \"<ns>\":F IIS_IUSRS:F";
constexpr const char16_t* ThreeAccounts = u"cacls \"<path>\" /E /P \"<ns>\":F \"<users>\":F IIS_IUSRS:F";
constexpr const char16_t* Recursive = u"cacls \"<path>\" /E /T /P \"<ns>\":F \"<users>\":F IIS_IUSRS:F";

sim::Text Fill(sim::Text shape, const sim::Text& path, const sim::Text& ns, const sim::Text& users) {
    for (const auto& [mark, value] : {std::pair<sim::Text, const sim::Text*>{u"<path>", &path},
                                      {u"<ns>", &ns}, {u"<users>", &users}}) {
        const auto at = shape.find(mark);
        if (at != sim::Text::npos) shape.replace(at, mark.size(), *value);
    }
    return shape;
}

struct SecurityCase {
    const char* name;
    sim::Text data;
    sim::Text is64Bit;
    sim::Text users;
    sim::Text networkService;
    std::array<sim::Text, 6> targets;
    friend void PrintTo(const SecurityCase& c, std::ostream* out) { *out << c.name; }
};

class SecurityTargetTest : public FileSystemPermissionsTest,
                           public ::testing::WithParamInterface<SecurityCase> {};

TEST_P(SecurityTargetTest, RunsEachShapeOnItsTarget) {
    const auto& c = GetParam();
    Inputs(c.data, c.is64Bit, c.users, c.networkService);
    EXPECT_EQ(ConfigureSecurity(sim::Windows::Session), 0u);

    const std::array<const char16_t*, 6> shapes = {TwoAccounts, ThreeAccounts, Recursive,
                                                   ThreeAccounts, ThreeAccounts, TwoAccounts};
    Lines expected;
    for (std::size_t i = 0; i < shapes.size(); ++i)
        expected.push_back(Fill(shapes[i], c.targets[i], c.networkService, c.users));
    EXPECT_EQ(StartedCommandLines(), expected);
    EXPECT_EQ(ActionLines(), (Lines{Policy, Warning, expected[1]}));
    EXPECT_EQ(ActionMessageCount(), 3u);
}

const sim::Text Temp32 = u"C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319\\Temporary ASP.NET Files";
const sim::Text Temp64 = u"C:\\Windows\\Microsoft.NET\\Framework64\\v4.0.30319\\Temporary ASP.NET Files";

SecurityCase AppUnder(const char* name, sim::Text data, sim::Text is64Bit, const sim::Text& temporary,
                      sim::Text firstTarget = u"D:\\App") {
    return {name, std::move(data), std::move(is64Bit), u"Users", u"NETWORK SERVICE",
            {std::move(firstTarget), u"D:\\App\\web.config", u"D:\\App\\Web Files", u"D:\\App\\Web Files\\Config",
             u"D:\\App\\Web Files\\Config\\ServiceConfig.xml", temporary}};
}

SecurityCase Names(const char* name, sim::Text users, sim::Text networkService) {
    SecurityCase c = AppUnder(name, u"D:\\App|C:\\Windows", u"0", Temp32);
    c.users = std::move(users);
    c.networkService = std::move(networkService);
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, SecurityTargetTest,
    ::testing::Values(
        AppUnder("Not64Bit", u"D:\\App|C:\\Windows", u"0", Temp32),
        AppUnder("Is64Bit", u"D:\\App|C:\\Windows", u"1", Temp64),
        AppUnder("BitnessEmpty", u"D:\\App|C:\\Windows", u"", Temp32),
        AppUnder("BitnessLeadingBlank", u"D:\\App|C:\\Windows", u" 1", Temp32),
        AppUnder("BitnessTrue", u"D:\\App|C:\\Windows", u"true", Temp32),
        AppUnder("WindowsFolderWithBackslash", u"D:\\App|C:\\Windows\\", u"1", Temp64),
        // The first target is the folder without its trailing backslashes: cacls
        // reads its target as a pattern, and "D:\\App\\" would match nothing.
        AppUnder("InstallFolderWithBackslash", u"D:\\App\\|C:\\Windows", u"0", Temp32),
        // Every trailing backslash goes from the first target; the joined ones keep them.
        SecurityCase{"InstallFolderWithBackslashes", u"D:\\App\\\\|C:\\Windows", u"0", u"Users", u"NETWORK SERVICE",
                     {u"D:\\App", u"D:\\App\\\\web.config", u"D:\\App\\\\Web Files", u"D:\\App\\\\Web Files\\Config",
                      u"D:\\App\\\\Web Files\\Config\\ServiceConfig.xml", Temp32}},
        // A root keeps its own backslash, doubled so that the closing quotation
        // mark stays one.
        SecurityCase{"InstallFolderIsADriveRoot", u"D:\\|C:\\Windows", u"0", u"Users", u"NETWORK SERVICE",
                     {u"D:\\\\", u"D:\\web.config", u"D:\\Web Files", u"D:\\Web Files\\Config",
                      u"D:\\Web Files\\Config\\ServiceConfig.xml", Temp32}},
        SecurityCase{"InstallFolderIsAShare", u"\\\\srv\\web\\|\\\\srv\\win", u"0", u"Users", u"NETWORK SERVICE",
                     {u"\\\\srv\\web\\\\", u"\\\\srv\\web\\web.config", u"\\\\srv\\web\\Web Files",
                      u"\\\\srv\\web\\Web Files\\Config", u"\\\\srv\\web\\Web Files\\Config\\ServiceConfig.xml",
                      u"\\\\srv\\win\\Microsoft.NET\\Framework\\v4.0.30319\\Temporary ASP.NET Files"}},
        SecurityCase{"InstallFolderOnAShare", u"\\\\srv\\web\\App\\|c:\\Windows", u"0", u"Users",
                     u"NETWORK SERVICE",
                     {u"\\\\srv\\web\\App", u"\\\\srv\\web\\App\\web.config", u"\\\\srv\\web\\App\\Web Files",
                      u"\\\\srv\\web\\App\\Web Files\\Config",
                      u"\\\\srv\\web\\App\\Web Files\\Config\\ServiceConfig.xml",
                      u"c:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319\\Temporary ASP.NET Files"}},
        AppUnder("FieldsTrimmed", u"  D:\\App \t| C:\\Windows ", u"0", Temp32),
        Names("PercentSignsStayPlain", u"%s%d%%", u"%1 %s"),
        Names("BracketsStayPlain", u"[Users]", u"[ProductName]"),
        Names("LocalizedNames", u"Utilisateurs", u"SERVICE R\u00C9SEAU")));

// An empty name makes cacls refuse the whole command: in an immediate run (no
// InitializeProperties before it) the machine names the account, said in a line.
struct EmptyNameCase {
    const char* name;
    sim::Text users;
    sim::Text networkService;
    Lines lookedUp;
    friend void PrintTo(const EmptyNameCase& c, std::ostream* out) { *out << c.name; }
};

class EmptyNameTest : public FileSystemPermissionsTest, public ::testing::WithParamInterface<EmptyNameCase> {};

TEST_P(EmptyNameTest, TakesTheNameFromTheMachine) {
    const auto& c = GetParam();
    Inputs(u"D:\\App|C:\\Windows", u"", c.users, c.networkService);
    windows.accounts["S-1-5-32-545"].name = u"Utilisateurs";
    windows.accounts["S-1-5-20"].name = u"SERVICE R\u00C9SEAU";
    EXPECT_EQ(ConfigureSecurity(sim::Windows::Session), 0u);

    const sim::Text users = c.users.empty() ? u"Utilisateurs" : c.users;
    const sim::Text networkService = c.networkService.empty() ? u"SERVICE R\u00C9SEAU" : c.networkService;
    const sim::Text webConfig = Fill(ThreeAccounts, u"D:\\App\\web.config", networkService, users);
    ASSERT_EQ(StartedCommandLines().size(), 6u);
    EXPECT_EQ(StartedCommandLines()[1], webConfig);
    const sim::Text exited = u"cacls exited with code 0";
    Lines log = {Policy, Warning};
    log.insert(log.end(), c.lookedUp.begin(), c.lookedUp.end());
    for (std::size_t i = 0; i < 6; ++i) {
        log.insert(log.end(), {u"Starting: " + StartedCommandLines()[i], exited});
        if (i == 1) log.push_back(webConfig);
    }
    EXPECT_EQ(LogLines(), log) << "one line per name taken, before the first command";
    EXPECT_EQ(windows.messages.size(), log.size());
}

const sim::Text UsersLookedUp = u"USERS is empty; using \"Utilisateurs\", the name of S-1-5-32-545";
const sim::Text NetworkServiceLookedUp = u"NETWORKSERVICE is empty; using \"SERVICE R\u00C9SEAU\", the name of S-1-5-20";

INSTANTIATE_TEST_SUITE_P(
    Immediate, EmptyNameTest,
    ::testing::Values(EmptyNameCase{"BothEmpty", u"", u"", {UsersLookedUp, NetworkServiceLookedUp}},
                      EmptyNameCase{"UsersEmpty", u"", u"NETWORK SERVICE", {UsersLookedUp}},
                      EmptyNameCase{"NetworkServiceEmpty", u"Users", u"", {NetworkServiceLookedUp}}));

TEST_F(FileSystemPermissionsTest, CommandsThatCannotStartLeaveTheOthersToRun) {
    Inputs(u"D:\\App|C:\\Windows", u"0", u"Users", u"NETWORK SERVICE");
    int attempt = 0;
    windows.startResult = [&](const sim::ProcessStart&) { return ++attempt == 1 ? 2u : 0u; };
    EXPECT_EQ(ConfigureSecurity(sim::Windows::Session), 0u);
    EXPECT_EQ(AttemptedCommandLines().size(), 6u);
    EXPECT_EQ(windows.starts.size(), 5u);
    EXPECT_EQ(ActionLines().size(), 3u);
    EXPECT_EQ(ActionMessageCount(), 3u) << "a failed start is not reported";
}

TEST_F(FileSystemPermissionsTest, NoToolAtAllStillSucceeds) {
    Inputs(u"D:\\App|C:\\Windows", u"0", u"Users", u"NETWORK SERVICE");
    windows.startResult = [](const sim::ProcessStart&) { return 2u; };
    EXPECT_EQ(ConfigureSecurity(sim::Windows::Session), 0u);
    EXPECT_EQ(AttemptedCommandLines().size(), 6u);
    EXPECT_EQ(ActionLines().size(), 3u);
}

struct SecurityError {
    const char* name;
    std::function<void(sim::Windows&)> prepare;
    const char16_t* number;
    Lines log;  // the action's lines before the error: the policy, the refused field
    friend void PrintTo(const SecurityError& c, std::ostream* out) { *out << c.name; }
};

class SecurityErrorTest : public FileSystemPermissionsTest,
                          public ::testing::WithParamInterface<SecurityError> {};

TEST_P(SecurityErrorTest, ReportsRunsNothingAndFails) {
    Inputs(u"D:\\App|C:\\Windows", u"1", u"Users", u"NETWORK SERVICE");
    GetParam().prepare(windows);
    EXPECT_EQ(ConfigureSecurity(sim::Windows::Session), 1603u);
    EXPECT_EQ(windows.CallCount("CreateProcessW"), 0u);
    EXPECT_EQ(ActionLines(), GetParam().log);
    ASSERT_EQ(ActionMessageCount(), GetParam().log.size() + 1);
    EXPECT_EQ(windows.messages.back().type, win::InstallMessageError | win::MbIconError);
    EXPECT_EQ(windows.messages.back().shown,
              u"Error in function ConfigureSecurity: " + sim::Text(GetParam().number));
}

auto FailingRead(const char16_t* name, std::uint32_t error) {
    return [=](sim::Windows& w) { w.failingPropertyReads[name] = error; };
}
auto Set(const char16_t* name, const char16_t* value) {
    return [=](sim::Windows& w) { w.properties[name] = value; };
}

constexpr const char16_t* InstallField = u"The install folder (field 1 of CustomActionData, [INSTALLDIR] in the include)";
constexpr const char16_t* WindowsField =
    u"The Windows folder (field 2 of CustomActionData, [WindowsFolder] in the include)";
// The line that names the refused field and its value, after the policy's.
Lines Quoted(const char16_t* field, const sim::Text& value) {
    return {Policy, sim::Text(field) + u" is \"" + value + u"\", which holds a quotation mark: refused with error 123"};
}
// The same on the cacls route, which only a field the fixture gave takes.
Lines WithWarning(Lines lines) {
    lines.insert(lines.begin() + 1, Warning);
    return lines;
}
Lines NotAbsolute(const char16_t* field, const sim::Text& value) {
    return {Policy, sim::Text(field) + u" is \"" + value +
                        u"\", which is no absolute path (\"X:\\...\" or \"\\\\server\\share\\...\"): refused with error 161"};
}

INSTANTIATE_TEST_SUITE_P(
    Errors, SecurityErrorTest,
    ::testing::Values(
        SecurityError{"DataUnreadable", FailingRead(u"CustomActionData", 6), u"6", {}},
        SecurityError{"BitnessUnreadable", FailingRead(u"IS_OS_64BIT", 6), u"6", {Policy, Warning}},
        SecurityError{"UsersUnreadable", FailingRead(u"USERS", 1615), u"1615", {Policy, Warning}},
        SecurityError{"NetworkServiceUnreadable", FailingRead(u"NETWORKSERVICE", 5), u"5", {Policy, Warning}},
        SecurityError{"QuotationMarkInInstallFolder",
                      Set(u"CustomActionData", u"C:\\App\" /T /G Everyone:F \"C:\\Windows|C:\\Windows"), u"123",
                      Quoted(InstallField, u"C:\\App\" /T /G Everyone:F \"C:\\Windows")},
        SecurityError{"QuotationMarkInWindowsFolder", Set(u"CustomActionData", u"D:\\App|C:\\Win\"dows"), u"123",
                      Quoted(WindowsField, u"C:\\Win\"dows")},
        SecurityError{"QuotationMarkInUsers", Set(u"USERS", u"Users\":F Everyone:F \""), u"123",
                      WithWarning(Quoted(u"The name of the users group (USERS)", u"Users\":F Everyone:F \""))},
        SecurityError{"QuotationMarkInNetworkService", Set(u"NETWORKSERVICE", u"\""), u"123",
                      WithWarning(Quoted(u"The name of the network-service account (NETWORKSERVICE)", u"\""))},
        SecurityError{"QuotationMarkInARelativeFolder", Set(u"CustomActionData", u"App\"|C:\\Windows"), u"123",
                      Quoted(InstallField, u"App\"")},
        // Folders must be absolute: "X:\" or "\\server\share".
        SecurityError{"EmptyData", Set(u"CustomActionData", u""), u"161", NotAbsolute(InstallField, u"")},
        SecurityError{"EmptyInstallFolder", Set(u"CustomActionData", u" |C:\\Windows"), u"161",
                      NotAbsolute(InstallField, u"")},
        SecurityError{"InstallFolderFromTheDrivesRoot", Set(u"CustomActionData", u"\\Web Files|C:\\Windows"), u"161",
                      NotAbsolute(InstallField, u"\\Web Files")},
        SecurityError{"RelativeInstallFolder", Set(u"CustomActionData", u"relative\\path|C:\\Windows"), u"161",
                      NotAbsolute(InstallField, u"relative\\path")},
        SecurityError{"DriveWithoutBackslash", Set(u"CustomActionData", u"D:App|C:\\Windows"), u"161",
                      NotAbsolute(InstallField, u"D:App")},
        SecurityError{"ForwardSlash", Set(u"CustomActionData", u"D:/App|C:\\Windows"), u"161",
                      NotAbsolute(InstallField, u"D:/App")},
        SecurityError{"NoDriveLetter", Set(u"CustomActionData", u"1:\\App|C:\\Windows"), u"161",
                      NotAbsolute(InstallField, u"1:\\App")},
        SecurityError{"ServerWithoutShare", Set(u"CustomActionData", u"\\\\server\\|C:\\Windows"), u"161",
                      NotAbsolute(InstallField, u"\\\\server\\")},
        SecurityError{"ShareWithoutServer", Set(u"CustomActionData", u"\\\\\\share|C:\\Windows"), u"161",
                      NotAbsolute(InstallField, u"\\\\\\share")},
        SecurityError{"EmptyWindowsFolder", Set(u"CustomActionData", u"D:\\App"), u"161",
                      NotAbsolute(WindowsField, u"")},
        SecurityError{"RelativeWindowsFolder", Set(u"CustomActionData", u"D:\\App|Windows"), u"161",
                      NotAbsolute(WindowsField, u"Windows")}));

// Under "fail" a target that is not there is skipped with a line instead of
// failing cacls; under "log" every command runs. A dry run (its starts
// pretended) names each missing target and judges no cacls it did not run.
struct MissingCase {
    const char* name;
    const char16_t* policy;
    unsigned there;  // bit i: target i (in the order of the commands) exists
    bool dryRun;
    std::vector<int> started;  // the targets whose cacls starts
    Lines log;                 // the action's lines after the policy's
    friend void PrintTo(const MissingCase& c, std::ostream* out) { *out << c.name; }
};

const sim::Text TargetPaths[] = {
    u"C:\\App", u"C:\\App\\web.config", u"C:\\App\\Web Files", u"C:\\App\\Web Files\\Config",
    u"C:\\App\\Web Files\\Config\\ServiceConfig.xml",
    u"C:\\Windows\\Microsoft.NET\\Framework64\\v4.0.30319\\Temporary ASP.NET Files",
};
sim::Text Skipped(int target) {
    return u"Skipped \"" + TargetPaths[target] + u"\": it does not exist, so cacls is not run on it";
}
sim::Text Absent(int target) { return u"\"" + TargetPaths[target] + u"\" does not exist: cacls would fail on it"; }
sim::Text NotJudged(int target) { return u"cacls on \"" + TargetPaths[target] + u"\": not judged: dry run"; }
const sim::Text WebConfigCommand =
    u"cacls \"C:\\App\\web.config\" /E /P \"NETWORK SERVICE\":F \"Users\":F IIS_IUSRS:F";

class MissingTargetTest : public FileSystemPermissionsTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingTargetTest, SkipsAMissingTargetOnlyUnderFailAndNamesItInADryRun) {
    const MissingCase& c = GetParam();
    Inputs(u"C:\\App|C:\\Windows|BRENNOWICK_TOOL_FAILURES=" + sim::Text(c.policy), u"1", u"Users",
           u"NETWORK SERVICE");
    const sim::Text folders[] = {u"C:\\Windows", u"C:\\Windows\\Microsoft.NET",
                                 u"C:\\Windows\\Microsoft.NET\\Framework64",
                                 u"C:\\Windows\\Microsoft.NET\\Framework64\\v4.0.30319"};
    for (const sim::Text& folder : folders)
        if (!windows.Exists(folder)) windows.AddFolder(folder);
    for (int i = 0; i < 6; ++i) {
        if ((c.there & (1u << i)) == 0) continue;
        if (i == 1 || i == 4)
            windows.AddFile(TargetPaths[i]);
        else
            windows.AddFolder(TargetPaths[i]);
    }
    windows.pretendedStarts = c.dryRun;
    // A real cacls on a missing target fails.
    windows.tools = [&](const sim::ProcessStart& start) {
        for (int i = 0; i < 6; ++i)
            if (start.commandLine.find(u"\"" + TargetPaths[i] + u"\" ") != sim::Text::npos)
                return sim::Tool({}, windows.Exists(TargetPaths[i]) ? 0u : 2u);
        return sim::Tool({}, 0);
    };

    EXPECT_EQ(ConfigureSecurity(sim::Windows::Session), 0u);
    std::vector<int> started;
    for (const sim::Text& line : AttemptedCommandLines())
        for (int i = 0; i < 6; ++i)
            if (line.find(u"\"" + TargetPaths[i] + u"\" ") != sim::Text::npos) started.push_back(i);
    EXPECT_EQ(started, c.started);
    Lines expected = {u"ConfigureSecurity runs its tools with BRENNOWICK_TOOL_FAILURES \"" + sim::Text(c.policy) +
                      u"\" and no time limit", Warning};
    expected.insert(expected.end(), c.log.begin(), c.log.end());
    EXPECT_EQ(ActionLines(), expected);
    EXPECT_EQ(ActionMessageCount(), expected.size()) << "no error, no warning";
}

constexpr unsigned AllThere = 0x3F, NoConfigFolder = 0x27, NothingThere = 0;

INSTANTIATE_TEST_SUITE_P(
    Targets, MissingTargetTest,
    ::testing::Values(
        MissingCase{"FailAllThere", u"fail", AllThere, false, {0, 1, 2, 3, 4, 5}, {WebConfigCommand}},
        MissingCase{"FailWithoutConfig", u"fail", NoConfigFolder, false, {0, 1, 2, 5},
                    {WebConfigCommand, Skipped(3), Skipped(4)}},
        MissingCase{"FailNothingThere", u"fail", NothingThere, false, {},
                    {Skipped(0), Skipped(1), Skipped(2), Skipped(3), Skipped(4), Skipped(5)}},
        // Under "log" each command runs as it always did; cacls' exit codes show in the log.
        MissingCase{"LogNothingThere", u"log", NothingThere, false, {0, 1, 2, 3, 4, 5}, {WebConfigCommand}},
        MissingCase{"DryRunLogWithoutConfig", u"log", NoConfigFolder, true, {0, 1, 2, 3, 4, 5},
                    {WebConfigCommand, Absent(3), Absent(4)}},
        MissingCase{"DryRunLogNothingThere", u"log", NothingThere, true, {0, 1, 2, 3, 4, 5},
                    {Absent(0), Absent(1), WebConfigCommand, Absent(2), Absent(3), Absent(4), Absent(5)}},
        MissingCase{"DryRunFailWithoutConfig", u"fail", NoConfigFolder, true, {0, 1, 2, 5},
                    {NotJudged(0), WebConfigCommand, NotJudged(1), NotJudged(2), Skipped(3), Skipped(4),
                     NotJudged(5)}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Links on the way to a target ---

// cacls runs as LocalSystem and follows links: a folder or file that another
// account replaced by a junction or symbolic link (Users and the web server's
// accounts may write there) must not take the grant to the link's target.
class LinkedTargetTest : public SimulatedTest {
protected:
    void SetUp() override {
        windows.AddFolder(u"C:\\App", {u"A;OICI;FA;;;SY"});
        windows.AddFile(u"C:\\App\\web.config");
        windows.AddFolder(u"C:\\App\\Web Files");
        windows.AddFolder(u"C:\\App\\Web Files\\images");
        windows.AddFolder(u"C:\\App\\Web Files\\Config");
        windows.AddFile(u"C:\\App\\Web Files\\Config\\ServiceConfig.xml");
        windows.AddFolder(u"C:\\Windows", {u"A;OICI;FA;;;SY"}, true);
        windows.AddFolder(u"C:\\Windows\\System32");
        windows.AddFile(u"C:\\Windows\\System32\\config.sys");
        windows.AddFolder(Temp64);
        windows.runMode = sim::RunMode::Deferred;
        windows.properties[u"IS_OS_64BIT"] = u"1";
        windows.properties[u"USERS"] = u"Users";
        windows.properties[u"NETWORKSERVICE"] = u"NETWORK SERVICE";
    }
};

TEST_F(LinkedTargetTest, ACommandWithALinkOnItsWayIsNotRunAndCountsAsItsToolsFailure) {
    const sim::Text app = u"C:\\App";
    struct Case {
        const char* name;
        sim::Text link;     // replaced by a link to C:\Windows\System32 (or its file)
        bool directory;
        std::vector<std::size_t> skipped;  // the commands (1-6) not run
        sim::Text named;   // the path the line names as a link
    };
    const std::vector<Case> cases = {
        {"web.config a symbolic link", app + u"\\web.config", false, {2}, app + u"\\web.config"},
        {"Config a junction", app + u"\\Web Files\\Config", true, {3, 4, 5}, app + u"\\Web Files\\Config"},
        {"a junction deep in the tree", app + u"\\Web Files\\images", true, {3}, app + u"\\Web Files\\images"},
        {"Web Files a junction", app + u"\\Web Files", true, {3, 4, 5}, app + u"\\Web Files"},
        {"the install folder a junction", app, true, {1, 2, 3, 4, 5}, app},
    };
    for (const sim::Text policy : {u"log", u"fail"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " under " + sim::Narrow(policy));
            windows.Remove(app);
            SetUp();  // the machine as at the start, then the link
            windows.AddLink(c.link, c.directory ? u"C:\\Windows\\System32" : u"C:\\Windows\\System32\\config.sys",
                            c.directory);
            windows.messages.clear();
            windows.properties[u"CustomActionData"] =
                u"C:\\App|C:\\Windows|BRENNOWICK_TOOL_FAILURES=" + policy + u"|BRENNOWICK_TOOL_TIMEOUT=|BRENNOWICK_GRANTS_WITH_CACLS=1";
            const std::size_t before = windows.starts.size();
            const std::uint32_t result = ConfigureSecurity(sim::Windows::Session);
            Lines ran;
            for (std::size_t i = before; i < windows.starts.size(); ++i) ran.push_back(windows.starts[i].commandLine);
            const sim::Text first = u"cacls was not run on \"" +
                                    (c.skipped[0] == 1   ? app
                                     : c.skipped[0] == 2 ? app + u"\\web.config"
                                     : c.skipped[0] == 3 ? app + u"\\Web Files"
                                                         : app + u"\\Web Files\\Config") +
                                    u"\": " + c.named + u" is a link (a junction or a symbolic link), which cacls would follow";
            if (policy == sim::Text(u"fail")) {
                EXPECT_EQ(result, win::ErrorInstallFailure);
                EXPECT_EQ(ran.size(), c.skipped[0] - 1) << "the commands before it ran, none after";
                EXPECT_EQ(windows.messages.back().shown,
                          u"ConfigureSecurity failed: " + first +
                              u". BRENNOWICK_TOOL_FAILURES is \"fail\": the installation stops here.");
            } else {
                EXPECT_EQ(result, 0u);
                EXPECT_EQ(ran.size(), 6 - c.skipped.size());
                const Lines lines = ActionLines();
                EXPECT_NE(std::find(lines.begin(), lines.end(), first), lines.end());
            }
        }
    }
}

TEST_F(LinkedTargetTest, WithoutALinkTheCommandsRunAsBefore) {
    windows.properties[u"CustomActionData"] = u"C:\\App|C:\\Windows|BRENNOWICK_TOOL_FAILURES=fail|BRENNOWICK_TOOL_TIMEOUT=|BRENNOWICK_GRANTS_WITH_CACLS=1";
    EXPECT_EQ(ConfigureSecurity(sim::Windows::Session), 0u);
    EXPECT_EQ(StartedCommandLines().size(), 6u);
    for (const sim::Text& line : ActionLines()) {
        if (line != Warning) {
            EXPECT_EQ(line.find(u"link"), sim::Text::npos) << sim::Narrow(line);
        }
    }
}

}  // namespace
