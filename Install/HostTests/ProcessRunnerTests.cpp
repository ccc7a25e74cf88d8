// The process runner: the command line it builds, how it starts the tool, the
// wait, and the handles it leaves behind.
#include "ProcessRunner.h"
#include "SimulatedTest.h"

#include <algorithm>
#include <functional>

namespace {

using ca::RunCommandLine;
using ca::WaitUntilEnded;

class ProcessRunnerTest : public SimulatedTest {
protected:
    // The number of the `occurrence`-th call of `function` in a clean run of `run`.
    static std::size_t CallNumberOf(const std::string& function, const std::function<void()>& run,
                                    std::size_t occurrence = 1) {
        const auto& tools = sim::Active().tools;
        sim::Windows clean;
        clean.tools = tools;
        run();
        for (std::size_t i = 0; i < clean.journal.size(); ++i)
            if (clean.journal[i].function == function && --occurrence == 0) return i + 1;
        ADD_FAILURE() << "no such call: " << function;
        return 0;
    }
};

struct CommandLineCase {
    const char* name;
    const char16_t* program;    // null: absent
    const char16_t* arguments;  // null: absent
    const char16_t* commandLine;
    friend void PrintTo(const CommandLineCase& c, std::ostream* out) { *out << c.name; }
};

class CommandLineTest : public ProcessRunnerTest,
                        public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(CommandLineTest, StartsExactlyThisCommandLine) {
    const auto& c = GetParam();
    EXPECT_EQ(RunCommandLine(sim::Windows::Session, c.program, c.arguments, WaitUntilEnded), 0u);
    ASSERT_EQ(windows.starts.size(), 1u);
    EXPECT_EQ(windows.starts[0].commandLine, c.commandLine);
    EXPECT_FALSE(windows.starts[0].applicationName) << "the program comes from the command line";
    EXPECT_EQ(ca::CommandLineOf(c.program, c.arguments), c.commandLine);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, CommandLineTest,
    ::testing::Values(
        CommandLineCase{"NoProgram", nullptr, u"cacls \"C:\\App\" /E", u"cacls \"C:\\App\" /E"},
        CommandLineCase{"NoProgramQuotedArguments", nullptr, u"net start \"Quorvane Authentication Service 9\"",
                        u"net start \"Quorvane Authentication Service 9\""},
        CommandLineCase{"EmptyProgram", u"", u"net start", u"net start"},
        CommandLineCase{"ProgramAndArguments", u"C:\\Windows\\system32\\inetsrv\\APPCMD", u"set apppool",
                        u"C:\\Windows\\system32\\inetsrv\\APPCMD set apppool"},
        CommandLineCase{"EmptyArguments", u"C:\\Tools\\tool.exe", u"", u"C:\\Tools\\tool.exe "},
        CommandLineCase{"NoArguments", u"C:\\Tools\\tool.exe", nullptr, u"C:\\Tools\\tool.exe "},
        CommandLineCase{"NothingAtAll", nullptr, nullptr, u""},
        CommandLineCase{"ArgumentsKeepTheirBlanks", u"tool", u"  a  b ", u"tool   a  b "},
        CommandLineCase{"ProgramWithBlankIsQuoted", u"C:\\Blank Win\\system32\\inetsrv\\APPCMD", u"list",
                        u"\"C:\\Blank Win\\system32\\inetsrv\\APPCMD\" list"},
        CommandLineCase{"ProgramWithBlankNoArguments", u"C:\\Program Files\\tool.exe", nullptr,
                        u"\"C:\\Program Files\\tool.exe\" "},
        CommandLineCase{"ProgramEndingInBlankIsQuoted", u"C:\\Tools\\tool ", u"x", u"\"C:\\Tools\\tool \" x"},
        CommandLineCase{"QuotedProgramLeftAlone", u"\"C:\\Program Files\\tool.exe\"", u"/x",
                        u"\"C:\\Program Files\\tool.exe\" /x"},
        CommandLineCase{"QuotedProgramWithoutBlankLeftAlone", u"\"C:\\Tools\\tool.exe\"", u"/x",
                        u"\"C:\\Tools\\tool.exe\" /x"},
        CommandLineCase{"TabIsNoBlank", u"C:\\Tools\\a\tb", u"x", u"C:\\Tools\\a\tb x"}));

struct ToolNameCase {
    const char* name;
    const char16_t* commandLine;
    const char16_t* tool;
    friend void PrintTo(const ToolNameCase& c, std::ostream* out) { *out << c.name; }
};

class ToolNameTest : public ::testing::TestWithParam<ToolNameCase> {};

TEST_P(ToolNameTest, IsTheFileNameOfTheFirstTokenWithoutFolderAndExtension) {
    EXPECT_EQ(ca::ToolNameOf(GetParam().commandLine), GetParam().tool);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, ToolNameTest,
    ::testing::Values(
        ToolNameCase{"BareName", u"cacls \"C:\\App\" /E /P \"NETWORK SERVICE\":F", u"cacls"},
        ToolNameCase{"Folder", u"C:\\Windows\\system32\\inetsrv\\APPCMD set apppool \"BrennowickAppPool\"", u"APPCMD"},
        ToolNameCase{"QuotedWithBlank", u"\"C:\\Blank Win\\system32\\inetsrv\\APPCMD\" set apppool", u"APPCMD"},
        ToolNameCase{"Net", u"net start \"Quorvane Authentication Service 9\"", u"net"},
        ToolNameCase{"Extension", u"C:\\Tools\\cacls.exe x", u"cacls"},
        ToolNameCase{"DotInFolderOnly", u"C:\\v4.0\\tool x", u"tool"},
        ToolNameCase{"TabEndsTheToken", u"tool\tx", u"tool"},
        ToolNameCase{"Slash", u"C:/Tools/tool.com", u"tool"},
        ToolNameCase{"UnclosedQuote", u"\"C:\\Tools\\tool x", u"tool x"},
        ToolNameCase{"Empty", u"", u""}));

TEST_F(ProcessRunnerTest, CapturedStartReadsNulWritesIntoOnePipeInheritsOnlyThoseAndHasNoWindow) {
    // An inheritable handle of the installer's own that must not reach the tool.
    win::Handle otherRead{}, otherWrite{};
    ASSERT_TRUE(win::CreatePipe(&otherRead, &otherWrite, true, 0));
    EXPECT_EQ(RunCommandLine(sim::Windows::Session, nullptr, u"net start", WaitUntilEnded), 0u);
    win::CloseHandle(otherRead);
    win::CloseHandle(otherWrite);
    ASSERT_EQ(windows.starts.size(), 1u);
    const auto& start = windows.starts[0];
    EXPECT_EQ(start.startup.flags, win::StartfUseStdHandles);
    EXPECT_EQ(start.stdInput, "NUL");
    EXPECT_EQ(start.stdOutput, "pipe write end");
    EXPECT_EQ(start.stdError, "pipe write end");
    EXPECT_TRUE(start.inheritHandles);
    EXPECT_TRUE(start.handleListGiven);
    EXPECT_EQ(start.inheritedHandles, (std::vector<std::string>{"NUL", "pipe write end"}));
    EXPECT_EQ(start.creationFlags, win::CreateNoWindow | win::ExtendedStartupInfoPresent);
    EXPECT_FALSE(start.environmentGiven) << "the tool gets the caller's environment";
    EXPECT_FALSE(start.currentDirectory) << "the tool starts in the caller's directory";
    EXPECT_FALSE(start.applicationName);
    EXPECT_EQ(LogLines(), (std::vector<sim::Text>{u"Starting: net start", u"net exited with code 0"}));
    EXPECT_EQ(windows.hangs, 0u);
}

struct RedirectionCase {
    const char* name;
    bool wow64;
    std::uint32_t startError;  // 0: the tool starts
    std::vector<std::string> calls;  // the journal around the start
    friend void PrintTo(const RedirectionCase& c, std::ostream* out) { *out << c.name; }
};

class RedirectionTest : public ProcessRunnerTest, public ::testing::WithParamInterface<RedirectionCase> {};

TEST_P(RedirectionTest, IsOffForTheStartAloneInAWow64Process) {
    const auto& c = GetParam();
    windows.wow64Process = c.wow64;
    windows.startResult = [&](const sim::ProcessStart& start) {
        EXPECT_EQ(start.redirectionDisabled, c.wow64) << "the state CreateProcessW saw";
        return c.startError;
    };
    EXPECT_EQ(RunCommandLine(sim::Windows::Session, u"C:\\Windows\\system32\\inetsrv\\APPCMD", u"list", WaitUntilEnded),
              c.startError);
    EXPECT_FALSE(windows.redirectionDisabled) << "the thread's redirection is back as it was";
    std::vector<std::string> around;
    bool inside = false;
    for (const auto& call : windows.journal) {
        inside = inside || call.function == "Wow64DisableWow64FsRedirection" || call.function == "CreateProcessW";
        if (inside) around.push_back(call.function);
        if (call.function == "Wow64RevertWow64FsRedirection" ||
            (!c.wow64 && around.size() == c.calls.size()))
            break;
    }
    EXPECT_EQ(around, c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Processes, RedirectionTest,
    ::testing::Values(
        RedirectionCase{"Wow64", true, 0,
                        {"Wow64DisableWow64FsRedirection", "CreateProcessW", "Wow64RevertWow64FsRedirection"}},
        // The start's error is taken first: reverting may change the thread's last error.
        RedirectionCase{"Wow64RefusedStart", true, 2,
                        {"Wow64DisableWow64FsRedirection", "CreateProcessW", "GetLastError",
                         "Wow64RevertWow64FsRedirection"}},
        // Nothing to turn off in a native process, so nothing to revert.
        RedirectionCase{"Native", false, 0, {"Wow64DisableWow64FsRedirection", "CreateProcessW", "CloseHandle"}}));

struct ExitCase {
    const char* name;
    std::uint32_t exitCode;
    const char* failingCall;  // nullptr: none
    const char16_t* line;
    friend void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.name; }
};

class ExitCodeTest : public ProcessRunnerTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitCodeTest, IsLoggedAfterTheToolEndedAndChangesNoResult) {
    const auto& c = GetParam();
    windows.tools = [&](const sim::ProcessStart&) { return sim::Tool({"said\r\n"}, c.exitCode); };
    if (c.failingCall) windows.failCallNumber = CallNumberOf(c.failingCall, [] {
        RunCommandLine(sim::Windows::Session, nullptr, u"cacls \"C:\\App\" /E", WaitUntilEnded);
    });
    EXPECT_EQ(RunCommandLine(sim::Windows::Session, nullptr, u"cacls \"C:\\App\" /E", WaitUntilEnded), 0u);
    EXPECT_EQ(LogLines(), (std::vector<sim::Text>{u"Starting: cacls \"C:\\App\" /E", u"cacls: said", c.line}));
    EXPECT_EQ(windows.hangs, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ExitCodeTest,
    ::testing::Values(ExitCase{"Zero", 0, nullptr, u"cacls exited with code 0"},
                      ExitCase{"NoneMapped", 1332, nullptr, u"cacls exited with code 1332"},
                      ExitCase{"Unsigned", 0xC0000005u, nullptr, u"cacls exited with code 3221225477"},
                      ExitCase{"StillActive", win::StillActive, nullptr,
                               u"cacls was still running when the wait ended; its exit code is not known"},
                      ExitCase{"Unreadable", 0, "GetExitCodeProcess",
                               u"cacls ended, but its exit code could not be read: error 6"}));

TEST_F(ProcessRunnerTest, FailedWaitSaysTheCodeIsNotKnownAndClosesBothHandles) {
    windows.tools = [](const sim::ProcessStart&) { return sim::Tool({"a\r\n", "b\r\n"}, 1); };
    windows.failCallNumber = CallNumberOf("WaitForSingleObject", [] {
        RunCommandLine(sim::Windows::Session, u"tool", u"x", WaitUntilEnded);
    });
    EXPECT_EQ(RunCommandLine(sim::Windows::Session, u"tool", u"x", WaitUntilEnded), 0u);
    EXPECT_EQ(LogLines(), (std::vector<sim::Text>{
                              u"Starting: tool x",
                              u"tool was still running when the wait ended; its exit code is not known"}));
    EXPECT_EQ(windows.CallCount("GetExitCodeProcess"), 0u);
}

TEST_F(ProcessRunnerTest, WithoutTheWaitFlagStartsAsBeforeAndLogsOnlyTheCommandLine) {
    windows.tools = [](const sim::ProcessStart&) { return sim::Tool({"a\r\n"}, 1); };
    EXPECT_EQ(RunCommandLine(sim::Windows::Session, u"tool", u"x", 0xFFFFFFFEu), 0u);
    ASSERT_EQ(windows.starts.size(), 1u);
    EXPECT_EQ(windows.starts[0].startup.flags, win::StartfUseShowWindow);
    EXPECT_EQ(windows.starts[0].startup.showWindow, win::SwShow);
    EXPECT_FALSE(windows.starts[0].inheritHandles);
    EXPECT_EQ(windows.starts[0].creationFlags, 0u);
    EXPECT_FALSE(windows.starts[0].waited);
    EXPECT_EQ(windows.CallCount("CreatePipe"), 0u);
    EXPECT_EQ(LogLines(), (std::vector<sim::Text>{u"Starting: tool x"}));
    EXPECT_EQ(windows.CallCount("CloseHandle"), 2u);
}

struct SetUpFailure {
    const char* function;
    std::size_t occurrence;  // which call of it fails, from 1
    std::uint32_t error;
    const char16_t* line;
    friend void PrintTo(const SetUpFailure& c, std::ostream* out) { *out << c.function << c.occurrence; }
};

class CaptureFailureTest : public ProcessRunnerTest, public ::testing::WithParamInterface<SetUpFailure> {};

TEST_P(CaptureFailureTest, StartsTheToolAsBeforeWithOneLineThatSaysWhy) {
    const auto& c = GetParam();
    windows.tools = [](const sim::ProcessStart&) { return sim::Tool({"not seen\r\n"}, 3); };
    windows.failCallNumber = CallNumberOf(c.function, [] {
        RunCommandLine(sim::Windows::Session, nullptr, u"cacls \"C:\\App\" /E", WaitUntilEnded);
    }, c.occurrence);
    windows.injectedError = c.error;
    EXPECT_EQ(RunCommandLine(sim::Windows::Session, nullptr, u"cacls \"C:\\App\" /E", WaitUntilEnded), 0u);
    EXPECT_EQ(LogLines(), (std::vector<sim::Text>{u"Starting: cacls \"C:\\App\" /E", c.line, u"cacls exited with code 3"}));
    ASSERT_EQ(windows.starts.size(), 1u);
    const auto& start = windows.starts[0];
    EXPECT_EQ(start.startup.flags, win::StartfUseShowWindow);
    EXPECT_EQ(start.startup.showWindow, win::SwShow);
    EXPECT_FALSE(start.inheritHandles);
    EXPECT_TRUE(start.inheritedHandles.empty());
    EXPECT_EQ(start.creationFlags, 0u);
    EXPECT_EQ(start.waitMilliseconds, win::Infinite);
    EXPECT_TRUE(start.redirectionDisabled);
}

INSTANTIATE_TEST_SUITE_P(
    SetUpCalls, CaptureFailureTest,
    ::testing::Values(
        SetUpFailure{"CreatePipe", 1, 8, u"The output of cacls is not captured: CreatePipe failed with error 8"},
        SetUpFailure{"SetHandleInformation", 1, 6,
                     u"The output of cacls is not captured: SetHandleInformation failed with error 6"},
        SetUpFailure{"CreateFileW", 1, 5, u"The output of cacls is not captured: CreateFileW failed with error 5"},
        // The size query fails in another way than with 122.
        SetUpFailure{"InitializeProcThreadAttributeList", 1, 87,
                     u"The output of cacls is not captured: InitializeProcThreadAttributeList failed with error 87"},
        SetUpFailure{"InitializeProcThreadAttributeList", 2, 8,
                     u"The output of cacls is not captured: InitializeProcThreadAttributeList failed with error 8"},
        SetUpFailure{"UpdateProcThreadAttribute", 1, 87,
                     u"The output of cacls is not captured: UpdateProcThreadAttribute failed with error 87"}));

TEST_F(ProcessRunnerTest, ALingeringChildDoesNotKeepTheRunnerWaiting) {
    windows.tools = [](const sim::ProcessStart&) {
        sim::SimulatedTool tool = sim::Tool({"started the child\r\n", "done\r\n"}, 0);
        tool.childKeepsOutputOpen = true;
        tool.childChunk = "child still writing\r\n";
        return tool;
    };
    EXPECT_EQ(RunCommandLine(sim::Windows::Session, nullptr, u"net start x", WaitUntilEnded), 0u);
    EXPECT_EQ(LogLines(), (std::vector<sim::Text>{u"Starting: net start x", u"net: started the child", u"net: done",
                                                  u"net exited with code 0"}));
    EXPECT_EQ(windows.hangs, 0u) << "a read that waits for the child's end";
}

TEST_F(ProcessRunnerTest, OutputLeftInThePipeWhenTheToolEndsIsLogged) {
    // The tool's last write and its end come in one step: the runner finds
    // the process ended with the pipe still full.
    windows.tools = [](const sim::ProcessStart&) { return sim::Tool({"first\r\nsecond\r\nthird"}, 0); };
    RunCommandLine(sim::Windows::Session, nullptr, u"net start x", WaitUntilEnded);
    EXPECT_EQ(LogLines(), (std::vector<sim::Text>{u"Starting: net start x", u"net: first", u"net: second", u"net: third",
                                                  u"net exited with code 0"}));
}

TEST_F(ProcessRunnerTest, MegabytesPassWithoutAHangAndEveryLineIsLoggedAsItCompletes) {
    // 2 MB in lines of 1,000 characters, written in pieces that straddle lines.
    std::string all;
    for (int i = 0; all.size() < 2 * 1024 * 1024; ++i) all += std::to_string(i % 10) + std::string(999, 'x') + "\r\n";
    all += "last line";
    std::vector<std::string> chunks;
    for (std::size_t at = 0; at < all.size(); at += 7777) chunks.push_back(all.substr(at, 7777));
    windows.tools = [&](const sim::ProcessStart&) { return sim::Tool(chunks, 0); };
    EXPECT_EQ(RunCommandLine(sim::Windows::Session, nullptr, u"cacls x", WaitUntilEnded), 0u);
    const auto lines = LogLines();
    const std::size_t expectedLines = static_cast<std::size_t>(std::count(all.begin(), all.end(), '\n')) + 3;
    ASSERT_EQ(lines.size(), expectedLines);
    EXPECT_EQ(lines[0], u"Starting: cacls x");
    EXPECT_EQ(lines[1], u"cacls: 0" + sim::Text(999, u'x'));
    EXPECT_EQ(lines[lines.size() - 2], u"cacls: last line");
    EXPECT_EQ(lines.back(), u"cacls exited with code 0");
    EXPECT_EQ(windows.hangs, 0u);
}

TEST_F(ProcessRunnerTest, ALineIsEscapedForTheInstallerAndShownAsTheToolWroteIt) {
    windows.tools = [](const sim::ProcessStart&) { return sim::Tool({"[INSTALLDIR] 100%\r\n"}, 0); };
    RunCommandLine(sim::Windows::Session, nullptr, u"net [x] 5%", WaitUntilEnded);
    ASSERT_GE(LogLines().size(), 2u);
    EXPECT_EQ(LogLines()[0], u"Starting: net [x] 5%");
    EXPECT_EQ(LogLines()[1], u"net: [INSTALLDIR] 100%");
}

TEST_F(ProcessRunnerTest, ToolOutputInTheOemCodePage) {
    windows.oemCodePage = 850;
    windows.tools = [](const sim::ProcessStart&) { return sim::Tool({"Acc\x8As refus\x82.\r\n"}, 5); };
    RunCommandLine(sim::Windows::Session, nullptr, u"cacls x", WaitUntilEnded);
    EXPECT_EQ(LogLines(), (std::vector<sim::Text>{u"Starting: cacls x", u"cacls: Acc\u00E8s refus\u00E9.",
                                                  u"cacls exited with code 5"}));
}

TEST_F(ProcessRunnerTest, AWriteEndLeftOpenWouldHangTheReader) {
    // The simulation itself: a read from a pipe that still has a writer and
    // holds nothing would wait, which the tests count as a hang.
    win::Handle read{}, write{};
    ASSERT_TRUE(win::CreatePipe(&read, &write, false, 0));
    char buffer[4];
    std::uint32_t got = 0;
    EXPECT_FALSE(win::ReadFile(read, buffer, sizeof buffer, &got));
    EXPECT_EQ(windows.hangs, 1u);
    win::CloseHandle(write);
    std::uint32_t available = 0;
    EXPECT_FALSE(win::PeekNamedPipe(read, &available));
    EXPECT_EQ(win::GetLastError(), win::ErrorBrokenPipe);
    win::CloseHandle(read);
    windows.hangs = 0;
}

struct RefusedStart {
    const char* name;
    std::uint32_t error;
    const char16_t* line;  // after the command line
    friend void PrintTo(const RefusedStart& c, std::ostream* out) { *out << c.name; }
};

class RefusedStartTest : public ProcessRunnerTest,
                         public ::testing::WithParamInterface<RefusedStart> {};

TEST_P(RefusedStartTest, ReturnsTheStartErrorWithoutWaitingAndLogsTheErrorAndItsText) {
    windows.startResult = [](const sim::ProcessStart&) { return GetParam().error; };
    EXPECT_EQ(RunCommandLine(sim::Windows::Session, nullptr, u"cacls \"C:\\App\"", WaitUntilEnded), GetParam().error);
    std::size_t start = 0;
    while (start < windows.journal.size() && windows.journal[start].function != "CreateProcessW") ++start;
    ASSERT_LT(start + 1, windows.journal.size());
    EXPECT_EQ(windows.journal[start + 1].function, "GetLastError") << "the error is taken before any other call";
    EXPECT_EQ(windows.CallCount("WaitForSingleObject"), 0u);
    EXPECT_EQ(windows.CallCount("GetExitCodeProcess"), 0u);
    EXPECT_EQ(LogLines(), (std::vector<sim::Text>{u"Starting: cacls \"C:\\App\"", GetParam().line}));
}

INSTANTIATE_TEST_SUITE_P(Errors, RefusedStartTest,
                         ::testing::Values(
                             RefusedStart{"FileNotFound", 2,
                                          u"cacls could not be started: error 2: The system cannot find the file specified."},
                             RefusedStart{"AccessDenied", 5, u"cacls could not be started: error 5: Access is denied."},
                             // The system's text as it stands, its insert not filled in.
                             RefusedStart{"BadExeFormat", 193,
                                          u"cacls could not be started: error 193: %1 is not a valid Win32 application."},
                             // No text for the number: the number alone.
                             RefusedStart{"HighBitSet", 0x80070002u, u"cacls could not be started: error 2147942402"}));

TEST_F(ProcessRunnerTest, AStartFailureWhoseTextCannotBeHadGivesTheNumberAlone) {
    const auto refuse = [](const sim::ProcessStart&) { return win::ErrorFileNotFound; };
    {
        sim::Windows clean;
        clean.startResult = refuse;
        RunCommandLine(sim::Windows::Session, nullptr, u"net start", WaitUntilEnded);
        for (std::size_t i = 0; i < clean.journal.size(); ++i)
            if (clean.journal[i].function == "FormatMessageW") windows.failCallNumber = i + 1;
    }
    ASSERT_NE(windows.failCallNumber, 0u);
    windows.startResult = refuse;
    EXPECT_EQ(RunCommandLine(sim::Windows::Session, nullptr, u"net start", WaitUntilEnded), win::ErrorFileNotFound);
    EXPECT_EQ(LogLines(), (std::vector<sim::Text>{u"Starting: net start", u"net could not be started: error 2"}));
}

// Windows XP and Server 2003: no attribute lists, so no handle list.
TEST_F(ProcessRunnerTest, WithoutHandleListsTheOutputIsCapturedAndOneLineSaysSo) {
    windows.attributeListFunctions = false;
    windows.tools = [](const sim::ProcessStart&) { return sim::Tool({"processed dir\r\n"}, 0); };
    EXPECT_EQ(RunCommandLine(sim::Windows::Session, nullptr, u"cacls a", WaitUntilEnded), 0u);
    EXPECT_EQ(RunCommandLine(sim::Windows::Session, nullptr, u"cacls b", WaitUntilEnded), 0u);
    EXPECT_EQ(LogLines(),
              (std::vector<sim::Text>{u"Starting: cacls a",
                                      u"This Windows has no InitializeProcThreadAttributeList: each tool inherits every "
                                      u"inheritable handle of this process, of the library's own only its output pipe "
                                      u"and the null device",
                                      u"cacls: processed dir", u"cacls exited with code 0", u"Starting: cacls b",
                                      u"cacls: processed dir", u"cacls exited with code 0"}));
    ASSERT_EQ(windows.starts.size(), 2u);
    for (const auto& start : windows.starts) {
        EXPECT_TRUE(start.inheritHandles);
        EXPECT_FALSE(start.handleListGiven);
        EXPECT_EQ(start.creationFlags, win::CreateNoWindow) << "no extended start-up information";
        EXPECT_EQ(start.stdInput, "NUL");
        EXPECT_EQ(start.stdOutput, "pipe write end");
        auto inherited = start.inheritedHandles;
        std::sort(inherited.begin(), inherited.end());
        EXPECT_EQ(inherited, (std::vector<std::string>{"NUL", "pipe write end"})) << "the pipe's read end stays the library's";
    }
    EXPECT_EQ(windows.CallCount("UpdateProcThreadAttribute"), 0u);
}

TEST_F(ProcessRunnerTest, AStartRefusedWithTheCaptureStartsOnceMoreWithoutIt) {
    std::size_t attempts = 0;
    windows.startResult = [&](const sim::ProcessStart& start) -> std::uint32_t {
        ++attempts;
        return (start.creationFlags & win::ExtendedStartupInfoPresent) != 0 ? win::ErrorInvalidParameter : 0;
    };
    windows.tools = [](const sim::ProcessStart&) { return sim::Tool({"not seen\r\n"}, 3); };
    EXPECT_EQ(RunCommandLine(sim::Windows::Session, nullptr, u"cacls x", WaitUntilEnded), 0u);
    EXPECT_EQ(attempts, 2u);
    EXPECT_EQ(LogLines(), (std::vector<sim::Text>{u"Starting: cacls x",
                                                  u"The output of cacls is not captured: CreateProcessW failed with error 87",
                                                  u"cacls exited with code 3"}));
    ASSERT_EQ(windows.starts.size(), 1u);
    EXPECT_EQ(windows.starts[0].startup.flags, win::StartfUseShowWindow);
    EXPECT_FALSE(windows.starts[0].inheritHandles);
    EXPECT_EQ(windows.starts[0].commandLine, u"cacls x") << "the second start has the whole command line";
}

TEST_F(ProcessRunnerTest, AStartThatFailsForAnotherReasonIsNotTriedAgain) {
    std::size_t attempts = 0;
    windows.startResult = [&](const sim::ProcessStart&) -> std::uint32_t {
        ++attempts;
        return win::ErrorFileNotFound;
    };
    EXPECT_EQ(RunCommandLine(sim::Windows::Session, nullptr, u"cacls x", WaitUntilEnded), win::ErrorFileNotFound);
    EXPECT_EQ(attempts, 1u);
}

// A read that gives nothing (a tool's write of 0 bytes) is no end of the
// output: the rest is still read, also after the tool has ended.
TEST_F(ProcessRunnerTest, EmptyReadsDoNotEndTheOutput) {
    windows.emptyReads = 40;
    windows.tools = [](const sim::ProcessStart&) { return sim::Tool({"one\r\n", "two\r\n", "three\r\n"}, 0); };
    EXPECT_EQ(RunCommandLine(sim::Windows::Session, nullptr, u"net x", WaitUntilEnded), 0u);
    EXPECT_EQ(LogLines(), (std::vector<sim::Text>{u"Starting: net x", u"net: one", u"net: two", u"net: three",
                                                  u"net exited with code 0"}));
    EXPECT_EQ(windows.emptyReads, 0u) << "the simulation gave its empty reads";
}

struct PipeFailure {
    const char* name;
    const char* function;
    std::uint32_t error;
    friend void PrintTo(const PipeFailure& c, std::ostream* out) { *out << c.name; }
};

class PipeFailureTest : public ProcessRunnerTest, public ::testing::WithParamInterface<PipeFailure> {};

// After a failed pipe call the tool goes on writing 200 KiB, three times what
// the pipe holds: the read end is closed before the wait, so its writes fail
// instead of blocking, and the wait ends with the tool.
TEST_P(PipeFailureTest, ClosesTheReadEndBeforeWaitingSoNothingHangs) {
    const auto& c = GetParam();
    windows.bytesAfterPipeFault = 200 * 1024;
    windows.tools = [](const sim::ProcessStart&) { return sim::Tool({"first\r\n", "second\r\n"}, 4); };
    windows.failCallNumber = CallNumberOf(c.function, [] {
        RunCommandLine(sim::Windows::Session, nullptr, u"net x", WaitUntilEnded);
    });
    windows.injectedError = c.error;
    EXPECT_EQ(RunCommandLine(sim::Windows::Session, nullptr, u"net x", WaitUntilEnded), 0u);
    EXPECT_EQ(windows.hangs, 0u);
    EXPECT_EQ(LogLines().back(), u"net exited with code 4");
    // The read end is closed before the wait without limit.
    std::size_t closed = 0, infiniteWait = 0;
    for (std::size_t i = 0; i < windows.journal.size(); ++i) {
        if (windows.journal[i].function == "CloseHandle" && closed == 0 && i > windows.failCallNumber - 1) closed = i;
        if (windows.journal[i].function == "WaitForSingleObject" && i > windows.failCallNumber - 1 && infiniteWait == 0)
            infiniteWait = i;
    }
    EXPECT_NE(closed, 0u);
    EXPECT_LT(closed, infiniteWait);
    EXPECT_EQ(windows.starts[0].waitMilliseconds, win::Infinite);
}

INSTANTIATE_TEST_SUITE_P(Calls, PipeFailureTest,
                         ::testing::Values(PipeFailure{"PeekBroken", "PeekNamedPipe", win::ErrorBrokenPipe},
                                           PipeFailure{"PeekOther", "PeekNamedPipe", win::ErrorInvalidHandle},
                                           PipeFailure{"ReadBroken", "ReadFile", win::ErrorBrokenPipe},
                                           PipeFailure{"ReadOther", "ReadFile", win::ErrorNotEnoughMemory}));

}  // namespace
