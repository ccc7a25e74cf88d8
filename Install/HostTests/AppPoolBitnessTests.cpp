// ConfigureASPNETOnIIS and ConfigureASPNETOnIIS64: the APPCMD command they run
// on 64-bit Windows, their log lines, and their errors.
#include "Actions.h"
#include "SimulatedTest.h"

#include <optional>

namespace {

using Action = std::uint32_t (*)(win::MsiHandle);
using Lines = std::vector<sim::Text>;

constexpr const char16_t* Setting32 = u"Setting IIS process to 32-bit...";
constexpr const char16_t* Setting64 = u"Setting IIS process to 64-bit...";
constexpr const char16_t* Skipping = u"Skipping (not 64-bit)...";
constexpr const char16_t* Completed = u"Completed.";
// The first line of each: the policy it runs its tools with.
const sim::Text Policy32 = u"ConfigureASPNETOnIIS runs its tools with BRENNOWICK_TOOL_FAILURES \"log\" and no time limit";
const sim::Text Policy64 = u"ConfigureASPNETOnIIS64 runs its tools with BRENNOWICK_TOOL_FAILURES \"log\" and no time limit";
const sim::Text PoolArguments = u" set apppool \"BrennowickAppPool\" /enable32BitAppOnWin64:false";
const sim::Text AppCmdUnderWindows = u"C:\\Windows\\system32\\inetsrv\\APPCMD" + PoolArguments;

struct PoolCase {
    const char* name;
    Action action;
    std::optional<sim::Text> customActionData;  // none: not set
    std::optional<sim::Text> is64Bit;           // none: not set
    std::uint32_t startError;                   // 0: the tool starts
    Lines commandLines;
    Lines log;
    friend void PrintTo(const PoolCase& c, std::ostream* out) { *out << c.name; }
};

class AppPoolBitnessTest : public SimulatedTest, public ::testing::WithParamInterface<PoolCase> {};

TEST_P(AppPoolBitnessTest, RunsAppCmdOnlyOn64BitWindowsAndLogsEachStep) {
    const auto& c = GetParam();
    if (c.customActionData) windows.properties[u"CustomActionData"] = *c.customActionData;
    if (c.is64Bit) windows.properties[u"IS_OS_64BIT"] = *c.is64Bit;
    windows.startResult = [&](const sim::ProcessStart&) { return c.startError; };

    EXPECT_EQ(c.action(sim::Windows::Session), 0u);
    EXPECT_EQ(AttemptedCommandLines(), c.commandLines);
    for (const auto& start : windows.starts) EXPECT_TRUE(start.waited);
    // First the policy the action runs its tools with, then its own lines.
    Lines expected = {(c.action == &ConfigureASPNETOnIIS ? Policy32 : Policy64)};
    expected.insert(expected.end(), c.log.begin(), c.log.end());
    EXPECT_EQ(ActionLines(), expected);
    EXPECT_EQ(ActionLines().size(), ActionMessageCount()) << "nothing but log lines";
}

// APPCMD's output and exit code come between the command line and the
// start result, which stays 0: a pool that does not exist fails only in the log.
TEST_F(SimulatedTest, PoolActionsLogWhatAppCmdSaysAndItsExitCode) {
    windows.properties[u"CustomActionData"] = u"C:\\Windows";
    windows.properties[u"IS_OS_64BIT"] = u"1";
    windows.tools = [](const sim::ProcessStart&) {
        return sim::Tool({"ERROR ( message:Cannot find APPPOOL object with identifier \"BrennowickAppPool\". )\r\n"},
                         1168);
    };
    EXPECT_EQ(ConfigureASPNETOnIIS(sim::Windows::Session), 0u);
    EXPECT_EQ(LogLines(),
              (Lines{Policy32, Setting32, AppCmdUnderWindows, u"Starting: " + AppCmdUnderWindows,
                     u"APPCMD: ERROR ( message:Cannot find APPPOOL object with identifier \"BrennowickAppPool\". )",
                     u"APPCMD exited with code 1168", u"Returned value: 0", Completed}));
    ASSERT_EQ(windows.starts.size(), 1u);
    EXPECT_TRUE(windows.starts[0].redirectionDisabled) << "the 64-bit APPCMD of system32";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, AppPoolBitnessTest,
    ::testing::Values(
        PoolCase{"Pool32On64", &ConfigureASPNETOnIIS, u"C:\\Windows", u"1", 0,
                 {AppCmdUnderWindows},
                 {Setting32, AppCmdUnderWindows, u"Returned value: 0", Completed}},
        PoolCase{"Pool64On64", &ConfigureASPNETOnIIS64, u"C:\\Windows", u"1", 0,
                 {AppCmdUnderWindows},
                 {Setting64, u"Returned value: 0", Completed}},
        PoolCase{"Pool32FolderWithBackslash", &ConfigureASPNETOnIIS, u"C:\\Windows\\", u"1", 0,
                 {AppCmdUnderWindows},
                 {Setting32, AppCmdUnderWindows, u"Returned value: 0", Completed}},
        PoolCase{"Pool64FolderWithBackslash", &ConfigureASPNETOnIIS64, u"C:\\Windows\\", u"1", 0,
                 {AppCmdUnderWindows}, {Setting64, u"Returned value: 0", Completed}},
        PoolCase{"FieldTrimmedFurtherFieldsIgnored", &ConfigureASPNETOnIIS,
                 u" C:\\Windows\\ \t|D:\\Other|\"quoted\"", u"1", 0, {AppCmdUnderWindows},
                 {Setting32, AppCmdUnderWindows, u"Returned value: 0", Completed}},
        // The logged line is the one that runs: the program path quoted.
        PoolCase{"BlankInFolderQuoted", &ConfigureASPNETOnIIS, u"C:\\Blank Win\\", u"1", 0,
                 {u"\"C:\\Blank Win\\system32\\inetsrv\\APPCMD\"" + PoolArguments},
                 {Setting32, u"\"C:\\Blank Win\\system32\\inetsrv\\APPCMD\"" + PoolArguments,
                  u"Returned value: 0", Completed}},
        PoolCase{"BracketsAndPercentLoggedAsTheyStand", &ConfigureASPNETOnIIS, u"D:\\[Win]%d", u"1", 0,
                 {u"D:\\[Win]%d\\system32\\inetsrv\\APPCMD" + PoolArguments},
                 {Setting32, u"D:\\[Win]%d\\system32\\inetsrv\\APPCMD" + PoolArguments,
                  u"Returned value: 0", Completed}},
        PoolCase{"ToolMissing", &ConfigureASPNETOnIIS, u"C:\\Windows", u"1", 2, {AppCmdUnderWindows},
                 {Setting32, AppCmdUnderWindows, u"Returned value: 2", Completed}},
        PoolCase{"ToolRefusedWithLargeError", &ConfigureASPNETOnIIS64, u"C:\\Windows", u"1", 0x80070005u,
                 {AppCmdUnderWindows}, {Setting64, u"Returned value: -2147024891", Completed}},
        PoolCase{"Not64Zero", &ConfigureASPNETOnIIS, u"C:\\Windows", u"0", 0, {}, {Setting32, Skipping, Completed}},
        PoolCase{"Not64Empty", &ConfigureASPNETOnIIS64, u"C:\\Windows", u"", 0, {}, {Setting64, Skipping, Completed}},
        PoolCase{"Not64Unset", &ConfigureASPNETOnIIS, u"C:\\Windows", std::nullopt, 0, {},
                 {Setting32, Skipping, Completed}},
        PoolCase{"Not64LeadingZero", &ConfigureASPNETOnIIS, u"C:\\Windows", u"01", 0, {},
                 {Setting32, Skipping, Completed}},
        PoolCase{"Not64LeadingBlank", &ConfigureASPNETOnIIS64, u"C:\\Windows", u" 1", 0, {},
                 {Setting64, Skipping, Completed}},
        PoolCase{"Not64TrailingBlank", &ConfigureASPNETOnIIS, u"C:\\Windows", u"1 ", 0, {},
                 {Setting32, Skipping, Completed}},
        PoolCase{"Not64True", &ConfigureASPNETOnIIS64, u"C:\\Windows", u"true", 0, {},
                 {Setting64, Skipping, Completed}},
        // No command is built on this path, so the folder is never looked at.
        PoolCase{"Not64QuotationMarkInFolder", &ConfigureASPNETOnIIS, u"C:\\Win\" /x \"", u"0", 0, {},
                 {Setting32, Skipping, Completed}},
        PoolCase{"Not64EmptyData", &ConfigureASPNETOnIIS64, u"", u"0", 0, {}, {Setting64, Skipping, Completed}},
        PoolCase{"Not64RelativeFolder", &ConfigureASPNETOnIIS, u"Windows", std::nullopt, 0, {},
                 {Setting32, Skipping, Completed}}));

struct PoolError {
    const char* name;
    Action action;
    std::function<void(sim::Windows&)> prepare;
    const char16_t* report;
    Lines log;  // the action's lines before the error: the policy's, the refused field's
    friend void PrintTo(const PoolError& c, std::ostream* out) { *out << c.name; }
};

class AppPoolBitnessErrorTest : public SimulatedTest, public ::testing::WithParamInterface<PoolError> {};

TEST_P(AppPoolBitnessErrorTest, ReportsUnderOneNameRunsNothingAndFails) {
    windows.properties[u"CustomActionData"] = u"C:\\Windows";
    windows.properties[u"IS_OS_64BIT"] = u"1";
    GetParam().prepare(windows);

    EXPECT_EQ(GetParam().action(sim::Windows::Session), 1603u);
    EXPECT_EQ(windows.CallCount("CreateProcessW"), 0u);
    EXPECT_EQ(ActionLines(), GetParam().log) << "the error comes before the action's own first line";
    ASSERT_EQ(ActionMessageCount(), GetParam().log.size() + 1);
    EXPECT_EQ(windows.messages.back().type, win::InstallMessageError | win::MbIconError);
    EXPECT_EQ(windows.messages.back().shown, GetParam().report);
}

auto FailingRead(const char16_t* name, std::uint32_t error) {
    return [=](sim::Windows& w) { w.failingPropertyReads[name] = error; };
}
auto Folder(const char16_t* folder) {
    return [=](sim::Windows& w) { w.properties[u"CustomActionData"] = folder; };
}
const sim::Text Field = u"The Windows folder (field 1 of CustomActionData, [WindowsFolder] in the include) is \"";
sim::Text Quoted(const sim::Text& value) { return Field + value + u"\", which holds a quotation mark: refused with error 123"; }
sim::Text NotAbsolute(const sim::Text& value) {
    return Field + value + u"\", which is no absolute path (\"X:\\...\" or \"\\\\server\\share\\...\"): refused with error 161";
}

INSTANTIATE_TEST_SUITE_P(
    Errors, AppPoolBitnessErrorTest,
    ::testing::Values(
        PoolError{"Pool32DataUnreadable", &ConfigureASPNETOnIIS, FailingRead(u"CustomActionData", 6),
                  u"Error in function SetIIS7To32BitOn64: 6", {}},
        PoolError{"Pool64DataUnreadable", &ConfigureASPNETOnIIS64, FailingRead(u"CustomActionData", 6),
                  u"Error in function SetIIS7To32BitOn64: 6", {}},
        PoolError{"Pool32BitnessUnreadable", &ConfigureASPNETOnIIS, FailingRead(u"IS_OS_64BIT", 1615),
                  u"Error in function SetIIS7To32BitOn64: 1615", {Policy32}},
        PoolError{"Pool64BitnessUnreadable", &ConfigureASPNETOnIIS64, FailingRead(u"IS_OS_64BIT", 1615),
                  u"Error in function SetIIS7To32BitOn64: 1615", {Policy64}},
        PoolError{"Pool32QuotationMarkInFolder", &ConfigureASPNETOnIIS, Folder(u"C:\\Win\" /x \"D:"),
                  u"Error in function SetIIS7To32BitOn64: 123", {Policy32, Quoted(u"C:\\Win\" /x \"D:")}},
        PoolError{"Pool64QuotationMarkInFolder", &ConfigureASPNETOnIIS64, Folder(u"\"C:\\Windows\""),
                  u"Error in function SetIIS7To32BitOn64: 123", {Policy64, Quoted(u"\"C:\\Windows\"")}},
        // The folder must be absolute: an empty one would start \system32\... on
        // the current drive.
        PoolError{"Pool32EmptyData", &ConfigureASPNETOnIIS, Folder(u""), u"Error in function SetIIS7To32BitOn64: 161",
                  {Policy32, NotAbsolute(u"")}},
        PoolError{"Pool64DataNotSet", &ConfigureASPNETOnIIS64, [](sim::Windows& w) { w.properties.erase(u"CustomActionData"); },
                  u"Error in function SetIIS7To32BitOn64: 161", {Policy64, NotAbsolute(u"")}},
        PoolError{"Pool32RelativeFolder", &ConfigureASPNETOnIIS, Folder(u"Windows|C:\\Windows"),
                  u"Error in function SetIIS7To32BitOn64: 161", {Policy32, NotAbsolute(u"Windows")}},
        PoolError{"Pool64FolderFromTheDrivesRoot", &ConfigureASPNETOnIIS64, Folder(u"\\Windows"),
                  u"Error in function SetIIS7To32BitOn64: 161", {Policy64, NotAbsolute(u"\\Windows")}}));

}  // namespace
