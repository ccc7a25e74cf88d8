// What the operator sees of the configuration actions' tools and how they end
// them: action data naming each target, a progress message while a tool runs,
// Cancel answered to either, and the package's time limit.
#include "Actions.h"
#include "SimulatedTest.h"

#include <algorithm>
#include <map>

namespace {

using sim::Text;
using Lines = std::vector<Text>;

constexpr std::int32_t IdCancel = 2;
constexpr const char16_t* Service = u"Quorvane Authentication Service 9";
const Text App = u"C:\\App";
const Text AspNet = u"C:\\Windows\\Microsoft.NET\\Framework64\\v4.0.30319\\Temporary ASP.NET Files";
// ConfigureSecurity's targets, in the order of its commands.
const Lines Targets = {App, App + u"\\web.config", App + u"\\Web Files", App + u"\\Web Files\\Config",
                       App + u"\\Web Files\\Config\\ServiceConfig.xml", AspNet};

using Action = std::uint32_t (*)(win::MsiHandle);

class ToolWatchTest : public SimulatedTest {
protected:
    void SetUp() override {
        for (const Text folder : {u"C:\\App", u"C:\\App\\Web Files", u"C:\\App\\Web Files\\Config", u"C:\\Windows",
                                  u"C:\\Windows\\Microsoft.NET", u"C:\\Windows\\Microsoft.NET\\Framework64",
                                  u"C:\\Windows\\Microsoft.NET\\Framework64\\v4.0.30319"})
            windows.AddFolder(folder);
        windows.AddFolder(AspNet);
        windows.AddFile(App + u"\\web.config");
        windows.AddFile(App + u"\\Web Files\\Config\\ServiceConfig.xml");
        windows.properties[u"IS_OS_64BIT"] = u"1";
        windows.properties[u"USERS"] = u"Users";
        windows.properties[u"NETWORKSERVICE"] = u"NETWORK SERVICE";
        windows.services[Service].state = win::ServiceStopped;
        // Where StartRequiredServices leaves word of a start.
        windows.AddFolder(u"C:\\Windows\\Installer");
        windows.properties[u"ProductCode"] = u"{6F1C2B3A-1111-4222-8333-944455556666}";
    }

    // The CustomActionData the include gives `action`, with the two rules.
    static Text Data(Action action, const Text& policy, const Text& timeout) {
        const Text failures = u"BRENNOWICK_TOOL_FAILURES=" + policy;
        const Text limit = u"BRENNOWICK_TOOL_TIMEOUT=" + timeout;
        // ConfigureSecurity on its cacls route, whose tools the watch concerns.
        if (action == &ConfigureSecurity)
            return App + u"|C:\\Windows\\|" + failures + u"|" + limit + u"|BRENNOWICK_GRANTS_WITH_CACLS=1";
        if (action == &StartRequiredServices) return failures + u"|C:\\Windows\\|" + limit;
        if (action == &SaveMachineState) return App + u"|C:\\Windows\\||" + limit;
        return u"C:\\Windows\\|" + failures + u"|" + limit;
    }

    // The start numbered `slow` (from 0) prints a line, then runs for
    // `runs` milliseconds (NeverEnds: until stopped); every other tool ends
    // at once. net start starts the service.
    void Tools(std::size_t slow, std::uint64_t runs, bool stoppable = true, bool child = false) {
        windows.tools = [=, this](const sim::ProcessStart& start) {
            sim::SimulatedTool tool = sim::Tool({"processed\r\n"}, 0);
            if (start.commandLine.rfind(u"net start", 0) == 0) windows.services[Service].state = win::ServiceRunning;
            if (windows.starts.size() == slow) {
                tool.runsMilliseconds = runs;
                tool.stoppable = stoppable;
                tool.childKeepsOutputOpen = child;
            }
            return tool;
        };
    }

    // The installer answers Cancel to the `nth` (from 1) message of `type`,
    // and notes the time of that answer.
    void CancelAt(std::uint32_t type, std::size_t nth) {
        windows.progressAnswer = [=, this, seen = std::size_t{0}](const sim::Message& message) mutable {
            if (message.type != type || ++seen != nth) return 1;
            cancelledAt_ = windows.clockMilliseconds;
            return IdCancel;
        };
    }

    Lines ActionData() const {
        Lines texts;
        for (const auto& message : windows.progress)
            if (message.type == win::InstallMessageActionData) texts.push_back(message.shown);
        return texts;
    }
    std::size_t Beats() const {
        return static_cast<std::size_t>(std::count_if(windows.progress.begin(), windows.progress.end(), [](const auto& m) {
            return m.type == win::InstallMessageProgress;
        }));
    }
    std::vector<sim::Message> Errors() const {
        std::vector<sim::Message> errors;
        for (const auto& message : windows.messages)
            if (message.type != win::InstallMessageInfo) errors.push_back(message);
        return errors;
    }
    bool Logged(const Text& line) const {
        const Lines lines = LogLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    std::uint64_t cancelledAt_ = 0;
};

// --- Action data and the progress message ---

TEST_F(ToolWatchTest, EachToolIsAnnouncedByItsTargetAndARunningToolSendsProgressThatMovesNoTicks) {
    Tools(2, 3000);
    windows.properties[u"CustomActionData"] = Data(&ConfigureSecurity, u"", u"");
    EXPECT_EQ(ConfigureSecurity(sim::Windows::Session), 0u);
    EXPECT_EQ(ActionData(), Targets);
    // 3 s of one tool: a message at least every 0.5 s, each "increment by 0 ticks".
    EXPECT_GE(Beats(), 6u);
    for (const auto& message : windows.progress)
        if (message.type == win::InstallMessageProgress) { EXPECT_EQ(message.shown, u"2 0"); }
    // Neither goes into the log.
    for (const Text& line : LogLines()) EXPECT_EQ(line.find(u"2 0"), Text::npos);

    windows.progress.clear();
    windows.properties[u"CustomActionData"] = Data(&StartRequiredServices, u"", u"");
    EXPECT_EQ(StartRequiredServices(sim::Windows::Session), 0u);
    EXPECT_EQ(ActionData(), Lines{Service});

    windows.progress.clear();
    windows.properties[u"CustomActionData"] = Data(&ConfigureASPNETOnIIS64, u"", u"");
    EXPECT_EQ(ConfigureASPNETOnIIS64(sim::Windows::Session), 0u);
    EXPECT_EQ(ActionData(), Lines{u"BrennowickAppPool"});
}

TEST_F(ToolWatchTest, WithoutALimitASlowToolIsWaitedForToItsEnd) {
    Tools(0, 10 * 60 * 1000);
    windows.properties[u"CustomActionData"] = Data(&ConfigureSecurity, u"fail", u"");
    EXPECT_EQ(ConfigureSecurity(sim::Windows::Session), 0u);
    EXPECT_GE(windows.clockMilliseconds, 10u * 60 * 1000);
    EXPECT_EQ(StartedCommandLines().size(), 6u);
    EXPECT_EQ(ActionLines()[0],
              u"ConfigureSecurity runs its tools with BRENNOWICK_TOOL_FAILURES \"fail\" and no time limit");
    EXPECT_FALSE(windows.running[0].stopped);
    EXPECT_GE(Beats(), 1200u);
}

// --- Cancel ---

struct CancelCase {
    const char* name;
    Action action;
    std::uint32_t messageType;  // the message the installer answers with Cancel
    std::size_t nth;            // which one of that type, from 1
    std::size_t slow;           // the start that runs long
    std::size_t starts;         // the tools started
    Text line;                  // the line that names the tool and the target
    friend void PrintTo(const CancelCase& c, std::ostream* out) { *out << c.name; }
};

class CancelTest : public ToolWatchTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelTest, StopsTheToolStartsNoFurtherCommandAndEndsWith1602) {
    const CancelCase& c = GetParam();
    for (const Text policy : {u"log", u"fail"}) {
        SCOPED_TRACE(sim::Narrow(policy));
        windows.starts.clear();
        windows.running.clear();
        windows.messages.clear();
        windows.progress.clear();
        windows.services[Service].state = win::ServiceStopped;
        Tools(c.slow, sim::NeverEnds);
        CancelAt(c.messageType, c.nth);
        windows.properties[u"CustomActionData"] = Data(c.action, policy, u"");
        EXPECT_EQ(c.action(sim::Windows::Session), win::ErrorInstallUserExit);
        EXPECT_EQ(StartedCommandLines().size(), c.starts) << "no further command";
        EXPECT_EQ(LogLines().back(), c.line);
        const Lines lines = LogLines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const Text& line) { return line.rfind(u"Cancelled:", 0) == 0; }),
                  1)
            << "one line says what was cancelled";
        if (c.starts > c.slow) { EXPECT_TRUE(windows.running[c.slow].stopped) << "the tool that ran was stopped"; }
        EXPECT_LE(windows.clockMilliseconds - cancelledAt_, 1000u) << "Cancel answered within a second";
        EXPECT_TRUE(Errors().empty()) << "Cancel is no error";
    }
}

const Text StoppedLine = u"Cancelled: cacls was stopped while it worked on \"" + Targets[2] +
                         u"\", and no further command runs";

INSTANTIATE_TEST_SUITE_P(
    Messages, CancelTest,
    ::testing::Values(
        CancelCase{"BeforeTheFirstTool", &ConfigureSecurity, win::InstallMessageActionData, 1, 9, 0,
                   u"Cancelled: cacls was not started on \"C:\\App\", and no further command runs"},
        CancelCase{"BetweenTwoCommands", &ConfigureSecurity, win::InstallMessageActionData, 4, 9, 3,
                   u"Cancelled: cacls was not started on \"" + Targets[3] + u"\", and no further command runs"},
        CancelCase{"WhileTheThirdToolRuns", &ConfigureSecurity, win::InstallMessageProgress, 3, 2, 3, StoppedLine},
        CancelCase{"NetStart", &StartRequiredServices, win::InstallMessageProgress, 1, 0, 1,
                   u"Cancelled: net was stopped while it worked on \"" + Text(Service) +
                       u"\", and no further command runs"},
        CancelCase{"BeforeNetStart", &StartRequiredServices, win::InstallMessageActionData, 1, 0, 0,
                   u"Cancelled: net was not started on \"" + Text(Service) + u"\", and no further command runs"},
        CancelCase{"Appcmd", &ConfigureASPNETOnIIS64, win::InstallMessageProgress, 2, 0, 1,
                   u"Cancelled: APPCMD was stopped while it worked on \"BrennowickAppPool\", and no further command runs"},
        CancelCase{"SavesAppcmdList", &SaveMachineState, win::InstallMessageProgress, 1, 0, 1,
                   u"Cancelled: APPCMD was stopped while it worked on \"BrennowickAppPool\", and no further command runs"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToolWatchTest, AnswersToLogLinesAndWarningsAreIgnored) {
    Tools(1, 2000);
    windows.answer = [](const sim::Message&) { return IdCancel; };
    windows.properties[u"CustomActionData"] = Data(&ConfigureSecurity, u"", u"");
    EXPECT_EQ(ConfigureSecurity(sim::Windows::Session), 0u);
    EXPECT_EQ(StartedCommandLines().size(), 6u);
}

// A net start that is stopped (by Cancel or at the time limit) after it has
// asked for the start: the service comes up without it, and the rollback
// must be able to stop it again.
TEST_F(ToolWatchTest, ANetStartStoppedAfterItStartedTheServiceLeavesWordForTheRollback) {
    const Text word = u"C:\\Windows\\Installer\\{6F1C2B3A-1111-4222-8333-944455556666}.brennowick-started";
    const struct {
        const char* how;
        Text policy, timeout;
        bool cancel;
        std::uint32_t result;
    } cases[] = {
        {"Cancel", u"", u"", true, win::ErrorInstallUserExit},
        {"the time limit under fail", u"fail", u"5", false, win::ErrorInstallFailure},
        {"the time limit under log", u"log", u"5", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        windows.Remove(word);
        windows.services[Service].state = win::ServiceStopped;
        windows.starts.clear();
        windows.running.clear();
        windows.progressAnswer = nullptr;
        Tools(0, sim::NeverEnds);
        if (c.cancel) CancelAt(win::InstallMessageProgress, 1);
        windows.properties[u"CustomActionData"] = Data(&StartRequiredServices, c.policy, c.timeout);
        EXPECT_EQ(StartRequiredServices(sim::Windows::Session), c.result);
        EXPECT_TRUE(windows.Exists(word));
    }
    // Stopped before the service came up: no word.
    windows.Remove(word);
    windows.services[Service].state = win::ServiceStopped;
    windows.starts.clear();
    windows.running.clear();
    windows.tools = [](const sim::ProcessStart&) {
        sim::SimulatedTool tool = sim::Tool({}, 0);
        tool.runsMilliseconds = sim::NeverEnds;
        return tool;
    };
    windows.properties[u"CustomActionData"] = Data(&StartRequiredServices, u"fail", u"5");
    EXPECT_EQ(StartRequiredServices(sim::Windows::Session), win::ErrorInstallFailure);
    EXPECT_FALSE(windows.Exists(word));
}

// net has ended, the service is still starting: the wait for it sends the
// progress message too, and Cancel heard there ends it with 1602.
TEST_F(ToolWatchTest, CancelWhileTheServiceIsStillStartingEndsTheWaitWith1602) {
    windows.tools = [this](const sim::ProcessStart&) {
        windows.services[Service].state = win::ServiceStartPending;
        return sim::Tool({}, 0);
    };
    windows.services[Service].waitHint = 20000;
    CancelAt(win::InstallMessageProgress, 3);
    windows.properties[u"CustomActionData"] = Data(&StartRequiredServices, u"fail", u"");
    EXPECT_EQ(StartRequiredServices(sim::Windows::Session), win::ErrorInstallUserExit);
    EXPECT_EQ(LogLines().back(), u"Cancelled: StartRequiredServices stopped waiting for " + Text(Service) +
                                     u" to start, and no further command runs");
    EXPECT_LE(windows.sleptMilliseconds, 1000u) << "Cancel answered within a second";
    EXPECT_TRUE(windows.Exists(u"C:\\Windows\\Installer\\{6F1C2B3A-1111-4222-8333-944455556666}.brennowick-started"))
        << "the start goes on: the rollback may stop it";
    EXPECT_TRUE(Errors().empty()) << "Cancel is no error";
}

// A tool that cannot be stopped (a protected process): Cancel still ends the
// action at once; the tool goes on without it.
TEST_F(ToolWatchTest, AToolThatCannotBeStoppedIsLeftRunningAndTheActionEndsAllTheSame) {
    Tools(1, sim::NeverEnds, false);
    CancelAt(win::InstallMessageProgress, 1);
    windows.properties[u"CustomActionData"] = Data(&ConfigureSecurity, u"", u"");
    EXPECT_EQ(ConfigureSecurity(sim::Windows::Session), win::ErrorInstallUserExit);
    EXPECT_EQ(LogLines().back(), u"Cancelled: cacls could not be stopped (error 5) while it worked on \"" + Targets[1] +
                                     u"\", and no further command runs");
    EXPECT_FALSE(windows.running[1].ended);
    EXPECT_EQ(StartedCommandLines().size(), 2u);

    // Past the limit under "log": the next command runs.
    windows.starts.clear();
    windows.running.clear();
    windows.progressAnswer = nullptr;
    Tools(1, sim::NeverEnds, false);
    windows.properties[u"CustomActionData"] = Data(&ConfigureSecurity, u"log", u"5");
    EXPECT_EQ(ConfigureSecurity(sim::Windows::Session), 0u);
    EXPECT_TRUE(Logged(u"cacls did not end within 5 seconds: it could not be stopped (error 5)"));
    EXPECT_EQ(StartedCommandLines().size(), 6u);
}

// The job object takes the processes a tool started along; where none can
// be had, the tool is stopped alone and the log says why.
struct JobCase {
    const char* name;
    std::uint32_t creationFails;
    bool nests;
    Text line;  // empty: the job stops the tool and its child
    friend void PrintTo(const JobCase& c, std::ostream* out) { *out << c.name; }
};

class JobTest : public ToolWatchTest, public ::testing::WithParamInterface<JobCase> {};

TEST_P(JobTest, StopsTheToolWithWhatItStartedWhereAJobCanBeHad) {
    const JobCase& c = GetParam();
    windows.jobCreationFailsWith = c.creationFails;
    windows.jobsNest = c.nests;
    Tools(0, sim::NeverEnds, true, true);
    CancelAt(win::InstallMessageProgress, 1);
    windows.properties[u"CustomActionData"] = Data(&ConfigureASPNETOnIIS64, u"", u"");
    EXPECT_EQ(ConfigureASPNETOnIIS64(sim::Windows::Session), win::ErrorInstallUserExit);
    EXPECT_TRUE(windows.running[0].stopped);
    const auto& pipe = windows.pipes[*windows.running[0].outputPipe];
    EXPECT_EQ(pipe.childHolds, !c.line.empty()) << "the child is stopped with the tool only through the job";
    if (!c.line.empty()) { EXPECT_TRUE(Logged(c.line)); }
    EXPECT_EQ(LogLines().back(),
              u"Cancelled: APPCMD was stopped while it worked on \"BrennowickAppPool\", and no further command runs");
    // The tool starts suspended and runs only after it has tried to join its
    // job: nothing it starts can be quicker than the job.
    EXPECT_NE(windows.starts[0].creationFlags & win::CreateSuspended, 0u);
    std::vector<std::string> order;
    for (const auto& call : windows.journal)
        if (call.function == "CreateJobObjectW" || call.function == "SetInformationJobObject" ||
            call.function == "AssignProcessToJobObject" || call.function == "ResumeThread")
            order.push_back(call.function);
    if (c.creationFails != 0) {
        EXPECT_EQ(order, (std::vector<std::string>{"CreateJobObjectW", "ResumeThread"}));
    } else {
        EXPECT_EQ(order, (std::vector<std::string>{"CreateJobObjectW", "SetInformationJobObject",
                                                   "AssignProcessToJobObject", "ResumeThread"}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, JobTest,
    ::testing::Values(JobCase{"InItsOwnJob", 0, true, u""},
                      JobCase{"NoJobCanBeMade", 8, true,
                              u"APPCMD is stopped alone, not the processes it started: CreateJobObjectW failed with "
                              u"error 8 (before Windows 8 a process in a job cannot join another)"},
                      JobCase{"BeforeWindows8InAJobAlready", 0, false,
                              u"APPCMD is stopped alone, not the processes it started: AssignProcessToJobObject "
                              u"failed with error 5 (before Windows 8 a process in a job cannot join another)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The job ends whatever is left in it when its last handle closes: the
// library's, when the tool is done, or when the installer's process ends.
// A tool that has ended leaves no process behind; where the limit cannot be
// set, one line says that the tool could outlive the installer's process.
TEST_F(ToolWatchTest, NothingAToolStartedOutlivesItsJob) {
    for (const std::uint32_t limitFails : {0u, 5u}) {
        SCOPED_TRACE(limitFails);
        windows.starts.clear();
        windows.running.clear();
        windows.messages.clear();
        windows.endedByJobClose = 0;
        windows.jobLimitFailsWith = limitFails;
        windows.tools = [](const sim::ProcessStart&) {
            sim::SimulatedTool tool = sim::Tool({"done\r\n"}, 0);
            tool.childKeepsOutputOpen = true;  // a process it started runs on after it
            return tool;
        };
        windows.properties[u"CustomActionData"] = Data(&ConfigureASPNETOnIIS64, u"fail", u"");
        EXPECT_EQ(ConfigureASPNETOnIIS64(sim::Windows::Session), 0u);
        const auto& pipe = windows.pipes[*windows.running[0].outputPipe];
        const Text line = u"APPCMD could outlive this process: SetInformationJobObject failed with error 5, so the "
                          u"end of the installer's process would not end it";
        EXPECT_EQ(pipe.childHolds, limitFails != 0) << "what the tool started ends with its job";
        EXPECT_EQ(windows.endedByJobClose, limitFails != 0 ? 0u : 1u);
        EXPECT_EQ(Logged(line), limitFails != 0);
    }
}

// A stopped tool is gone before the next command starts: the processes of
// its job are waited for until none is left, at most 5 seconds; only the
// tool itself where its job cannot be asked or it has none.
struct GoneCase {
    const char* name;
    std::uint64_t lingers;  // how long the stopped tool takes to be gone
    std::uint32_t queryFails;
    bool nests;  // false: no job
    Text line;   // empty: none
    std::uint64_t waited;  // from the stop to the next start
    friend void PrintTo(const GoneCase& c, std::ostream* out) { *out << c.name; }
};

class GoneTest : public ToolWatchTest, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(GoneTest, AStoppedToolIsWaitedForBeforeTheNextCommand) {
    const GoneCase& c = GetParam();
    windows.jobQueryFailsWith = c.queryFails;
    windows.jobsNest = c.nests;
    std::vector<std::uint64_t> startedAt;
    std::vector<bool> slowActive;
    windows.tools = [&](const sim::ProcessStart&) {
        startedAt.push_back(windows.clockMilliseconds);
        if (windows.running.size() > 1) slowActive.push_back(windows.running[1].Active(windows, windows.clockMilliseconds));
        sim::SimulatedTool tool = sim::Tool({}, 0);
        if (windows.starts.size() == 1) {
            tool.runsMilliseconds = sim::NeverEnds;
            tool.lingersMilliseconds = c.lingers;
        }
        return tool;
    };
    windows.properties[u"CustomActionData"] = Data(&ConfigureSecurity, u"log", u"5");
    EXPECT_EQ(ConfigureSecurity(sim::Windows::Session), 0u);
    ASSERT_EQ(startedAt.size(), 6u);
    const std::uint64_t waited = startedAt[2] - startedAt[1] - 5000;
    EXPECT_GE(waited, c.waited);
    EXPECT_LE(waited, c.waited + 300);
    EXPECT_EQ(slowActive[0], c.lingers > 5000) << "the next command starts once the stopped one is gone";
    const Lines lines = LogLines();
    const auto bound = std::find_if(lines.begin(), lines.end(), [](const Text& line) {
        return line.find(u"seconds later: the action goes on without") != Text::npos ||
               line.rfind(u"Whether the processes of", 0) == 0;
    });
    if (c.line.empty()) {
        EXPECT_EQ(bound, lines.end()) << sim::Narrow(*bound);
    } else {
        EXPECT_TRUE(Logged(c.line)) << sim::Narrow(c.line);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Waits, GoneTest,
    ::testing::Values(
        GoneCase{"GoneAtOnce", 0, 0, true, u"", 0},
        GoneCase{"GoneAfterTwoSeconds", 2000, 0, true, u"", 2000},
        GoneCase{"NotGoneWithinTheBound", 60000, 0, true,
                 u"cacls was stopped, but 1 of the processes in its job were still running 5 seconds later: the "
                 u"action goes on without them",
                 5000},
        GoneCase{"TheJobCannotBeAsked", 2000, 5, true,
                 u"Whether the processes of cacls are gone could not be asked (QueryInformationJobObject failed with "
                 u"error 5): the tool itself is waited for",
                 2000},
        GoneCase{"NoJobGoneAfterTwoSeconds", 2000, 0, false, u"", 2000},
        GoneCase{"NoJobNotGoneWithinTheBound", 60000, 0, false,
                 u"cacls was stopped, but was still running 5 seconds later: the action goes on without it", 5000}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The time limit ---

struct LimitCase {
    const char* name;
    Action action;
    const char16_t* policy;
    std::uint32_t result;
    std::size_t starts;
    Text line;   // the runner's line about the stop
    Text error;  // under "fail": the error shown; empty: none
    friend void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }
};

class TimeLimitTest : public ToolWatchTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(TimeLimitTest, AToolPastTheLimitIsStoppedAndCountsAsFailedUnderFail) {
    const LimitCase& c = GetParam();
    Tools(1 - (c.action != &ConfigureSecurity), sim::NeverEnds);
    windows.properties[u"CustomActionData"] = Data(c.action, c.policy, u"30");
    EXPECT_EQ(c.action(sim::Windows::Session), c.result);
    EXPECT_EQ(StartedCommandLines().size(), c.starts);
    EXPECT_TRUE(Logged(c.line)) << sim::Narrow(c.line);
    EXPECT_GE(windows.clockMilliseconds, 30000u);
    EXPECT_LT(windows.clockMilliseconds, 31000u);
    const auto errors = Errors();
    if (c.error.empty()) {
        EXPECT_TRUE(errors.empty());
    } else {
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].shown, c.error);
    }
}

const Text CaclsLine = u"cacls did not end within 30 seconds: it was stopped";
const Text FailsHere = u". BRENNOWICK_TOOL_FAILURES is \"fail\": the installation stops here.";

INSTANTIATE_TEST_SUITE_P(
    Policies, TimeLimitTest,
    ::testing::Values(
        LimitCase{"SecurityLog", &ConfigureSecurity, u"log", 0, 6, CaclsLine, u""},
        LimitCase{"SecurityFail", &ConfigureSecurity, u"fail", 1603, 2, CaclsLine,
                  u"ConfigureSecurity failed: cacls did not end within 30 seconds on \"" + Targets[1] + u"\"" + FailsHere},
        LimitCase{"PoolLog", &ConfigureASPNETOnIIS64, u"log", 0, 1,
                  u"APPCMD did not end within 30 seconds: it was stopped", u""},
        LimitCase{"PoolFail", &ConfigureASPNETOnIIS64, u"fail", 1603, 1,
                  u"APPCMD did not end within 30 seconds: it was stopped",
                  u"ConfigureASPNETOnIIS64 failed: APPCMD did not end within 30 seconds on \"BrennowickAppPool\"" +
                      FailsHere},
        // net asked for the start before it was stopped: the service runs.
        LimitCase{"NetLog", &StartRequiredServices, u"log", 0, 1, u"net did not end within 30 seconds: it was stopped",
                  u""},
        LimitCase{"NetFail", &StartRequiredServices, u"fail", 1603, 1,
                  u"net did not end within 30 seconds: it was stopped",
                  u"StartRequiredServices failed: net did not end within 30 seconds on \"" + Text(Service) + u"\"" +
                      FailsHere}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToolWatchTest, TheFirstLineSaysTheLimit) {
    windows.properties[u"CustomActionData"] = Data(&ConfigureASPNETOnIIS64, u"fail", u" 600 ");
    EXPECT_EQ(ConfigureASPNETOnIIS64(sim::Windows::Session), 0u);
    EXPECT_EQ(ActionLines()[0],
              u"ConfigureASPNETOnIIS64 runs its tools with BRENNOWICK_TOOL_FAILURES \"fail\" and a time limit of 600 "
              u"seconds");
}

// Any value but empty or 1 to 86400 is refused before any tool starts, by
// every action that starts one and by the check before any file is copied.
struct TimeoutValue {
    const char16_t* value;
    bool taken;
};

TEST_F(ToolWatchTest, ALimitThatIsNoWholeNumberFrom1To86400IsRefusedBeforeAnyTool) {
    const TimeoutValue values[] = {{u"", true},       {u"1", true},     {u"86400", true}, {u"0030", true},
                                   {u"0", false},     {u"86401", false}, {u"-5", false},  {u"+5", false},
                                   {u"1.5", false},   {u"5s", false},    {u"five", false}, {u"4294967297", false}};
    for (const auto& [value, taken] : values) {
        SCOPED_TRACE(sim::Narrow(value));
        for (const Action action : {&ConfigureSecurity, &StartRequiredServices, &ConfigureASPNETOnIIS64}) {
            windows.messages.clear();
            windows.starts.clear();
            windows.properties[u"CustomActionData"] = Data(action, u"", value);
            const std::uint32_t result = action(sim::Windows::Session);
            if (taken) {
                EXPECT_EQ(result, 0u);
                continue;
            }
            EXPECT_EQ(result, 1603u);
            EXPECT_TRUE(windows.starts.empty());
            ASSERT_EQ(Errors().size(), 1u);
            EXPECT_NE(Errors()[0].shown.find(u": BRENNOWICK_TOOL_TIMEOUT is \"" + Text(value) +
                                             u"\"; it must be empty or a whole number of seconds from 1 to 86400. "
                                             u"No tool was started."),
                      Text::npos);
        }
        windows.messages.clear();
        windows.properties.erase(u"CustomActionData");
        windows.properties[u"BRENNOWICK_TOOL_TIMEOUT"] = value;
        EXPECT_EQ(CheckMachineForConfiguration(sim::Windows::Session), taken ? 0u : 1603u);
        if (!taken) {
            EXPECT_EQ(Errors().back().shown,
                      u"CheckMachineForConfiguration: BRENNOWICK_TOOL_TIMEOUT is \"" + Text(value) +
                          u"\"; it must be empty or a whole number of seconds from 1 to 86400. No file has been "
                          u"installed.");
        }
    }
}

}  // namespace
