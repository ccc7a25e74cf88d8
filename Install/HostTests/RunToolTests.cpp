// RunTool: what the runner learnt about a tool, beside what it logged.
#include "ProcessRunner.h"
#include "SimulatedTest.h"

#include <vector>

namespace {

using ca::RunTool;
using ca::ToolRun;
using ca::WaitUntilEnded;

constexpr const char16_t* Command = u"cacls \"C:\\App\" /E";

struct RunToolCase {
    const char* name;
    std::vector<std::string> chunks;
    std::uint32_t exitCode;
    const char* failingCall;  // fails at its first call in a clean run; nullptr: none
    std::uint32_t startError;
    bool exitKnown;
    std::uint32_t knownExitCode;
    std::vector<sim::Text> output;
    friend void PrintTo(const RunToolCase& c, std::ostream* out) { *out << c.name; }
};

class RunToolTest : public SimulatedTest, public ::testing::WithParamInterface<RunToolCase> {};

TEST_P(RunToolTest, GivesTheStartTheExitCodeAndTheLinesItLogged) {
    const auto& c = GetParam();
    windows.tools = [&](const sim::ProcessStart&) { return sim::Tool(c.chunks, c.exitCode); };
    if (c.failingCall) {
        sim::Windows clean;
        clean.tools = windows.tools;
        RunTool(sim::Windows::Session, nullptr, Command, WaitUntilEnded);
        for (std::size_t i = 0; i < clean.journal.size() && windows.failCallNumber == 0; ++i)
            if (clean.journal[i].function == c.failingCall) windows.failCallNumber = i + 1;
        ASSERT_NE(windows.failCallNumber, 0u);
    }
    const ToolRun run = RunTool(sim::Windows::Session, nullptr, Command, WaitUntilEnded);
    EXPECT_EQ(run.startError, c.startError);
    EXPECT_EQ(run.exitKnown, c.exitKnown);
    EXPECT_EQ(run.exitCode, c.knownExitCode);
    EXPECT_EQ(run.output, c.output);
    // Every line it kept is one the log shows under the tool's name.
    std::vector<sim::Text> logged;
    for (const auto& line : LogLines())
        if (line.rfind(u"cacls: ", 0) == 0) logged.push_back(line.substr(7));
    EXPECT_EQ(logged, c.output);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, RunToolTest,
    ::testing::Values(
        RunToolCase{"Succeeded", {"done\r\n"}, 0, nullptr, 0, true, 0, {u"done"}},
        RunToolCase{"Failed", {"No mapping between account names\r\n", "and security IDs was done.\r\n"}, 1332, nullptr,
                    0, true, 1332, {u"No mapping between account names", u"and security IDs was done."}},
        RunToolCase{"Silent", {}, 5, nullptr, 0, true, 5, {}},
        RunToolCase{"HighBit", {}, 0xC0000005u, nullptr, 0, true, 0xC0000005u, {}},
        RunToolCase{"StillActive", {"x\r\n"}, win::StillActive, nullptr, 0, false, 0, {u"x"}},
        RunToolCase{"ExitCodeUnreadable", {"x\r\n"}, 1, "GetExitCodeProcess", 0, false, 0, {u"x"}},
        RunToolCase{"NotStarted", {"x\r\n"}, 0, "CreateProcessW", win::ErrorFileNotFound, false, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimulatedTest, RunToolWithoutTheWaitKnowsNoExitCode) {
    windows.tools = [](const sim::ProcessStart&) { return sim::Tool({"x\r\n"}, 0); };
    const ToolRun run = RunTool(sim::Windows::Session, nullptr, Command, 0);
    EXPECT_EQ(run.startError, 0u);
    EXPECT_FALSE(run.exitKnown);
    EXPECT_TRUE(run.output.empty());
}

TEST_F(SimulatedTest, RunCommandLineGivesRunToolsStartError) {
    windows.startResult = [](const sim::ProcessStart&) { return 193u; };
    EXPECT_EQ(ca::RunCommandLine(sim::Windows::Session, nullptr, Command, WaitUntilEnded), 193u);
    windows.startResult = nullptr;
    windows.tools = [](const sim::ProcessStart&) { return sim::Tool({}, 1332); };
    EXPECT_EQ(ca::RunCommandLine(sim::Windows::Session, nullptr, Command, WaitUntilEnded), 0u);
}

}  // namespace
