// The package's tool-failure policy (BRENNOWICK_TOOL_FAILURES, a field of
// CustomActionData): with "log" (or none) a failed tool only shows in the log,
// with "fail" the action reports it, stops before the next command and fails;
// any other value is refused before a tool starts. StartRequiredServices asks
// the service manager whether the service runs and logs what it says.
#include "Actions.h"
#include "SimulatedTest.h"

#include <optional>

namespace {

using Lines = std::vector<sim::Text>;
using sim::Text;

constexpr std::uint32_t ErrorWithIcon = win::InstallMessageError | win::MbIconError;
constexpr std::uint32_t WarningWithIcon = win::InstallMessageWarning | win::MbIconError;
constexpr const char16_t* Service = u"Quorvane Authentication Service 9";
constexpr const char16_t* Stops = u". BRENNOWICK_TOOL_FAILURES is \"fail\": the installation stops here.";

// How a tool ends in a case.
enum class Ends { WithCode, NotStarted, Unknown };

// A tool that ends as `ends` says, the others with 0.
void MakeTool(sim::Windows& w, const Text& failing, Ends ends, std::uint32_t code) {
    w.tools = [=](const sim::ProcessStart& start) {
        const bool fails = !failing.empty() && start.commandLine.find(failing) != Text::npos;
        // A tool still running when the wait ended: its exit code is not known.
        const std::uint32_t exitCode = !fails ? 0 : ends == Ends::Unknown ? win::StillActive : code;
        return sim::Tool({"said\r\n"}, exitCode);
    };
    w.startResult = [=](const sim::ProcessStart& start) -> std::uint32_t {
        const bool fails = !failing.empty() && start.commandLine.find(failing) != Text::npos;
        return fails && ends == Ends::NotStarted ? code : 0;
    };
}

Text WithPolicy(const Text& fields, const char16_t* policy) {
    if (policy == nullptr) return fields;
    // ConfigureSecurity's cacls route carries every field of the include:
    // the policy goes into its place.
    constexpr std::u16string_view place = u"|BRENNOWICK_TOOL_FAILURES=|";
    if (const std::size_t at = fields.find(place); at != Text::npos)
        return fields.substr(0, at + place.size() - 1) + policy + fields.substr(at + place.size() - 1);
    const Text field = u"BRENNOWICK_TOOL_FAILURES=" + Text(policy);
    return fields.empty() ? field : fields + u"|" + field;
}

// The first line of each configuration action: the policy in effect ("log"
// for none, empty or "log"; the value trimmed).
Text PolicyLine(const char16_t* action, const char16_t* policy) {
    const bool fails = policy != nullptr && Text(policy).find(u"fail") != Text::npos;
    return Text(action) + u" runs its tools with BRENNOWICK_TOOL_FAILURES \"" + (fails ? u"fail" : u"log") +
           u"\" and no time limit";
}

std::vector<sim::Message> Errors(const sim::Windows& w) {
    std::vector<sim::Message> errors;
    for (const auto& m : w.messages)
        if (m.type == ErrorWithIcon) errors.push_back(m);
    return errors;
}

// --- ConfigureSecurity ---

const Text Targets[] = {
    u"C:\\App",
    u"C:\\App\\web.config",
    u"C:\\App\\Web Files",
    u"C:\\App\\Web Files\\Config",
    u"C:\\App\\Web Files\\Config\\ServiceConfig.xml",
    u"C:\\Windows\\Microsoft.NET\\Framework64\\v4.0.30319\\Temporary ASP.NET Files",
};

// Every target there: under "fail" a missing one is skipped, not run.
void MakeTargets(sim::Windows& w) {
    for (const Text& folder : {Text(u"C:\\Windows"), Text(u"C:\\Windows\\Microsoft.NET"),
                               Text(u"C:\\Windows\\Microsoft.NET\\Framework64"),
                               Text(u"C:\\Windows\\Microsoft.NET\\Framework64\\v4.0.30319")})
        if (!w.Exists(folder)) w.AddFolder(folder);
    for (int i = 0; i < 6; ++i) {
        if (i == 1 || i == 4)
            w.AddFile(Targets[i]);
        else
            w.AddFolder(Targets[i]);
    }
}

struct CaclsCase {
    const char* name;
    const char16_t* policy;  // the field's value; nullptr: no field
    int failing;             // 1 to 6: that command's tool fails; 0: none
    Ends ends;
    std::uint32_t code;      // exit code, or the error of the refused start
    std::size_t starts;      // the commands started
    std::uint32_t result;
    const char16_t* error;   // the error shown, without the policy's sentence; nullptr: none
    friend void PrintTo(const CaclsCase& c, std::ostream* out) { *out << c.name; }
};

class CaclsPolicyTest : public SimulatedTest, public ::testing::WithParamInterface<CaclsCase> {};

TEST_P(CaclsPolicyTest, StopsAtTheFailedToolOnlyUnderFail) {
    const auto& c = GetParam();
    windows.properties[u"CustomActionData"] = WithPolicy(u"C:\\App|C:\\Windows|BRENNOWICK_TOOL_FAILURES=|BRENNOWICK_TOOL_TIMEOUT=|BRENNOWICK_GRANTS_WITH_CACLS=1", c.policy);
    windows.properties[u"IS_OS_64BIT"] = u"1";
    windows.properties[u"USERS"] = u"Users";
    windows.properties[u"NETWORKSERVICE"] = u"NETWORK SERVICE";
    MakeTargets(windows);
    // The failing target's quoted path, with the blank or quotation mark that ends it.
    MakeTool(windows, c.failing ? u"\"" + Targets[c.failing - 1] + u"\" " : Text(), c.ends, c.code);

    EXPECT_EQ(ConfigureSecurity(sim::Windows::Session), c.result);
    EXPECT_EQ(AttemptedCommandLines().size(), c.starts);
    const auto errors = Errors(windows);
    if (c.error) {
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].shown, Text(c.error) + Stops);
        EXPECT_EQ(windows.messages.back().type, ErrorWithIcon) << "nothing after the error";
    } else {
        EXPECT_TRUE(errors.empty());
    }
    // The policy's line first; the one line of today comes once command 2
    // has ended, also when it failed.
    const bool webConfigRan = c.starts >= 2;
    ASSERT_FALSE(ActionLines().empty());
    EXPECT_EQ(ActionLines()[0], PolicyLine(u"ConfigureSecurity", c.policy));
    // And the cacls route's own warning after it.
    EXPECT_EQ(ActionLines().size(), webConfigRan ? 3u : 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, CaclsPolicyTest,
    ::testing::Values(
        CaclsCase{"NoFieldFailedTool", nullptr, 2, Ends::WithCode, 1332, 6, 0, nullptr},
        CaclsCase{"EmptyFailedTool", u"", 1, Ends::WithCode, 1332, 6, 0, nullptr},
        CaclsCase{"LogFailedTool", u"log", 6, Ends::WithCode, 5, 6, 0, nullptr},
        CaclsCase{"LogNotStarted", u"log", 1, Ends::NotStarted, 2, 6, 0, nullptr},
        CaclsCase{"LogUnknown", u"log", 3, Ends::Unknown, 0, 6, 0, nullptr},
        CaclsCase{"FailAllSucceed", u"fail", 0, Ends::WithCode, 0, 6, 0, nullptr},
        CaclsCase{"FailFirst", u"fail", 1, Ends::WithCode, 1332, 1, 1603,
                  u"ConfigureSecurity failed: cacls exited with code 1332 on \"C:\\App\""},
        CaclsCase{"FailWebConfig", u"fail", 2, Ends::WithCode, 1332, 2, 1603,
                  u"ConfigureSecurity failed: cacls exited with code 1332 on \"C:\\App\\web.config\""},
        CaclsCase{"FailRecursive", u"fail", 3, Ends::WithCode, 5, 3, 1603,
                  u"ConfigureSecurity failed: cacls exited with code 5 on \"C:\\App\\Web Files\""},
        CaclsCase{"FailServiceConfig", u"fail", 5, Ends::WithCode, 2, 5, 1603,
                  u"ConfigureSecurity failed: cacls exited with code 2 on \"C:\\App\\Web Files\\Config\\ServiceConfig.xml\""},
        CaclsCase{"FailLastHighBit", u"fail", 6, Ends::WithCode, 0xC0000005u, 6, 1603,
                  u"ConfigureSecurity failed: cacls exited with code 3221225477 on \"C:\\Windows\\Microsoft.NET\\"
                  u"Framework64\\v4.0.30319\\Temporary ASP.NET Files\""},
        CaclsCase{"FailNotStarted", u"fail", 4, Ends::NotStarted, 2, 4, 1603,
                  u"ConfigureSecurity failed: cacls could not be started on \"C:\\App\\Web Files\\Config\" (error 2)"},
        CaclsCase{"FailUnknown", u"fail", 1, Ends::Unknown, 0, 1, 1603,
                  u"ConfigureSecurity failed: the exit code of cacls on \"C:\\App\" is not known"},
        CaclsCase{"FailTrimmed", u" fail ", 1, Ends::WithCode, 1, 1, 1603,
                  u"ConfigureSecurity failed: cacls exited with code 1 on \"C:\\App\""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The application-pool actions ---

struct PoolCase {
    const char* name;
    const char16_t* policy;
    const char16_t* is64Bit;
    Ends ends;
    std::uint32_t code;  // 0 with WithCode: APPCMD succeeds
    Lines log;           // the action's own lines after its first one
    std::uint32_t result;
    const char16_t* error;  // after the action's name; nullptr: none
    friend void PrintTo(const PoolCase& c, std::ostream* out) { *out << c.name; }
};

class PoolPolicyTest : public SimulatedTest,
                       public ::testing::WithParamInterface<std::tuple<bool, PoolCase>> {};

TEST_P(PoolPolicyTest, FailsOnAFailedAppCmdOnlyUnderFail) {
    const auto& [thirtyTwo, c] = GetParam();
    windows.properties[u"CustomActionData"] = WithPolicy(u"C:\\Windows", c.policy);
    windows.properties[u"IS_OS_64BIT"] = c.is64Bit;
    MakeTool(windows, u"APPCMD", c.ends, c.code);

    const auto action = thirtyTwo ? &ConfigureASPNETOnIIS : &ConfigureASPNETOnIIS64;
    const Text name = thirtyTwo ? u"ConfigureASPNETOnIIS" : u"ConfigureASPNETOnIIS64";
    EXPECT_EQ(action(sim::Windows::Session), c.result);
    Lines lines = ActionLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], PolicyLine(name.c_str(), c.policy));
    lines.erase(lines.begin(), lines.begin() + 2);  // the policy's line, and the action's own first one
    if (thirtyTwo && c.is64Bit == Text(u"1")) lines.erase(lines.begin());  // the command line
    EXPECT_EQ(lines, c.log);
    const auto errors = Errors(windows);
    if (c.error) {
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].shown, name + u" failed: " + c.error + Stops);
    } else {
        EXPECT_TRUE(errors.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, PoolPolicyTest,
    ::testing::Combine(
        ::testing::Bool(),
        ::testing::Values(
            PoolCase{"LogMissingPool", u"log", u"1", Ends::WithCode, 1168, {u"Returned value: 0", u"Completed."}, 0, nullptr},
            PoolCase{"NoFieldMissingPool", nullptr, u"1", Ends::WithCode, 1168, {u"Returned value: 0", u"Completed."}, 0,
                     nullptr},
            PoolCase{"LogNotStarted", u"", u"1", Ends::NotStarted, 3, {u"Returned value: 3", u"Completed."}, 0, nullptr},
            PoolCase{"FailSucceeded", u"fail", u"1", Ends::WithCode, 0, {u"Returned value: 0", u"Completed."}, 0, nullptr},
            PoolCase{"FailMissingPool", u"fail", u"1", Ends::WithCode, 1168, {u"Returned value: 0"}, 1603,
                     u"APPCMD exited with code 1168 on \"BrennowickAppPool\""},
            PoolCase{"FailNotStarted", u"fail", u"1", Ends::NotStarted, 3, {u"Returned value: 3"}, 1603,
                     u"APPCMD could not be started on \"BrennowickAppPool\" (error 3)"},
            PoolCase{"FailUnknown", u"fail", u"1", Ends::Unknown, 0, {u"Returned value: 0"}, 1603,
                     u"the exit code of APPCMD on \"BrennowickAppPool\" is not known"},
            // No tool on 32-bit Windows: nothing can fail.
            PoolCase{"Fail32Bit", u"fail", u"0", Ends::WithCode, 1168, {u"Skipping (not 64-bit)...", u"Completed."}, 0,
                     nullptr})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param) ? "ConfigureASPNETOnIIS_" : "ConfigureASPNETOnIIS64_") +
               std::get<1>(info.param).name;
    });

// --- StartRequiredServices ---

struct ServiceCase {
    const char* name;
    const char16_t* policy;
    Ends ends;
    std::uint32_t code;                    // net's exit code, or the error of its refused start
    std::optional<std::uint32_t> state;    // the service's state afterwards; none: not installed
    std::uint32_t queryFails;              // QueryServiceStatus fails with this when not 0
    Lines log;                             // the action's own lines
    bool warning;                          // net could not be started: the warning of today
    std::uint32_t result;
    const char16_t* error;                 // after "StartRequiredServices failed: "; nullptr: none
    friend void PrintTo(const ServiceCase& c, std::ostream* out) { *out << c.name; }
};

constexpr const char16_t* Launched = u"Launch Quorvane Authentication Service 9 was successful";
Text NotLaunched(const Text& why) { return u"Launch Quorvane Authentication Service 9 did not succeed: " + why; }

class ServicePolicyTest : public SimulatedTest, public ::testing::WithParamInterface<ServiceCase> {};

TEST_P(ServicePolicyTest, TellsWhetherTheServiceRunsAndFailsOnlyUnderFail) {
    const auto& c = GetParam();
    if (c.policy) windows.properties[u"CustomActionData"] = WithPolicy(u"", c.policy);
    windows.services.clear();
    MakeTool(windows, u"net start", c.ends, c.code);
    // net leaves the service in the case's state.
    const auto tool = windows.tools;
    windows.tools = [&, tool](const sim::ProcessStart& start) {
        if (c.state) windows.services[Service] = {*c.state, c.queryFails};
        return tool(start);
    };
    if (c.ends == Ends::NotStarted && c.state) windows.services[Service] = {*c.state, c.queryFails};

    EXPECT_EQ(StartRequiredServices(sim::Windows::Session), c.result);
    Lines expected = {PolicyLine(u"StartRequiredServices", c.policy)};
    expected.insert(expected.end(), c.log.begin(), c.log.end());
    EXPECT_EQ(ActionLines(), expected);
    std::size_t warnings = 0;
    for (const auto& m : windows.messages) warnings += m.type == WarningWithIcon;
    EXPECT_EQ(warnings, c.warning ? 1u : 0u);
    const auto errors = Errors(windows);
    if (c.error) {
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].shown, u"StartRequiredServices failed: " + Text(c.error) + Stops);
    } else {
        EXPECT_TRUE(errors.empty());
    }
}

constexpr std::uint32_t Running = win::ServiceRunning, Stopped = win::ServiceStopped;

INSTANTIATE_TEST_SUITE_P(
    States, ServicePolicyTest,
    ::testing::Values(
        ServiceCase{"LogRunning", nullptr, Ends::WithCode, 0, Running, 0, {Launched}, false, 0, nullptr},
        // net start of a service that already runs exits 2 (on Windows; 1 in Wine).
        ServiceCase{"LogAlreadyRunning", u"log", Ends::WithCode, 2, Running, 0, {Launched}, false, 0, nullptr},
        ServiceCase{"LogMissing", nullptr, Ends::WithCode, 2, std::nullopt, 0,
                    {NotLaunched(u"net exited with code 2 and the service is not installed")}, false, 0, nullptr},
        ServiceCase{"LogStopped", u"", Ends::WithCode, 0, Stopped, 0,
                    {NotLaunched(u"net exited with code 0 and the service is stopped")}, false, 0, nullptr},
        ServiceCase{"LogPending", u"log", Ends::Unknown, 0, win::ServiceStartPending, 0,
                    {NotLaunched(u"net's exit code is not known and the service is starting or stopping")}, false, 0,
                    nullptr},
        ServiceCase{"LogQueryFails", u"log", Ends::WithCode, 0, Running, 5,
                    {NotLaunched(u"net exited with code 0 and the service is in an unknown state (error 5)")}, false, 0,
                    nullptr},
        // A net that cannot be started: today's warning and line, and no question.
        ServiceCase{"LogNotStarted", u"log", Ends::NotStarted, 2, std::nullopt, 0,
                    {u"Launch Quorvane Authentication Service 9 returned value: 2"}, true, 0, nullptr},
        ServiceCase{"FailRunning", u"fail", Ends::WithCode, 0, Running, 0, {Launched}, false, 0, nullptr},
        ServiceCase{"FailAlreadyRunning", u"fail", Ends::WithCode, 2, Running, 0, {Launched}, false, 0, nullptr},
        ServiceCase{"FailMissing", u"fail", Ends::WithCode, 2, std::nullopt, 0,
                    {NotLaunched(u"net exited with code 2 and the service is not installed")}, false, 1603,
                    u"\"Quorvane Authentication Service 9\" is not running after net start: net exited with code 2 "
                    u"and the service is not installed"},
        ServiceCase{"FailStoppedNetSaysZero", u"fail", Ends::WithCode, 0, Stopped, 0,
                    {NotLaunched(u"net exited with code 0 and the service is stopped")}, false, 1603,
                    u"\"Quorvane Authentication Service 9\" is not running after net start: net exited with code 0 "
                    u"and the service is stopped"},
        ServiceCase{"FailQueryFails", u"fail", Ends::WithCode, 0, Running, 5,
                    {NotLaunched(u"net exited with code 0 and the service is in an unknown state (error 5)")}, false,
                    1603,
                    u"\"Quorvane Authentication Service 9\" is not running after net start: net exited with code 0 "
                    u"and the service is in an unknown state (error 5)"},
        ServiceCase{"FailNotStartedButRunning", u"fail", Ends::NotStarted, 2, Running, 0,
                    {u"Launch Quorvane Authentication Service 9 returned value: 2"}, true, 0, nullptr},
        ServiceCase{"FailNotStartedNotRunning", u"fail", Ends::NotStarted, 2, Stopped, 0,
                    {u"Launch Quorvane Authentication Service 9 returned value: 2"}, true, 1603,
                    u"\"Quorvane Authentication Service 9\" is not running after net start: net could not be started "
                    u"(error 2) and the service is stopped"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimulatedTest, StartRequiredServicesAsksAfterNetHasEnded) {
    StartRequiredServices(sim::Windows::Session);
    std::vector<std::string> order;
    for (const auto& call : windows.journal)
        if (call.function == "CreateProcessW" || call.function == "GetExitCodeProcess" ||
            call.function == "QueryServiceStatus")
            order.push_back(call.function);
    EXPECT_EQ(order, (std::vector<std::string>{"CreateProcessW", "GetExitCodeProcess", "QueryServiceStatus"}));
    for (const auto& call : windows.journal) {
        if (call.function == "OpenServiceW") {
            EXPECT_EQ(call.argument, Service);
        }
    }
}

// --- The value itself ---

using Action = std::uint32_t (*)(win::MsiHandle);
struct PolicyAction {
    const char* name;
    Action action;
    const char16_t* fields;  // the fields the action takes
};
const PolicyAction Actions[] = {
    // On its cacls route, whose tools the policy concerns.
    {"ConfigureSecurity", &ConfigureSecurity,
     u"C:\\App|C:\\Windows|BRENNOWICK_TOOL_FAILURES=|BRENNOWICK_TOOL_TIMEOUT=|BRENNOWICK_GRANTS_WITH_CACLS=1"},
    {"ConfigureASPNETOnIIS", &ConfigureASPNETOnIIS, u"C:\\Windows"},
    {"ConfigureASPNETOnIIS64", &ConfigureASPNETOnIIS64, u"C:\\Windows"},
    {"StartRequiredServices", &StartRequiredServices, u""},
};

class PolicyValueTest : public SimulatedTest,
                        public ::testing::WithParamInterface<std::tuple<PolicyAction, const char16_t*>> {};

TEST_P(PolicyValueTest, AnyOtherValueIsRefusedBeforeAToolStarts) {
    const auto& [a, value] = GetParam();
    windows.properties[u"CustomActionData"] = WithPolicy(a.fields, value);
    windows.properties[u"IS_OS_64BIT"] = u"1";
    EXPECT_EQ(a.action(sim::Windows::Session), win::ErrorInstallFailure);
    EXPECT_TRUE(AttemptedCommandLines().empty());
    ASSERT_EQ(windows.messages.size(), 1u);
    EXPECT_EQ(windows.messages[0].type, ErrorWithIcon);
    const Text shown = windows.messages[0].shown;
    EXPECT_EQ(shown, Text(a.name, a.name + std::string(a.name).size()) + u": BRENNOWICK_TOOL_FAILURES is \"" +
                         Text(value) + u"\"; it must be empty, \"log\" or \"fail\". No tool was started.");
}

INSTANTIATE_TEST_SUITE_P(
    Refused, PolicyValueTest,
    ::testing::Combine(::testing::ValuesIn(Actions),
                       ::testing::Values(u"FAIL", u"Fail", u"stop", u"ignore", u"1", u"fail,log", u"f\u00E4il")),
    [](const auto& info) {
        static int n = 0;
        return std::string(std::get<0>(info.param).name) + "_" + std::to_string(n++);
    });

struct AcceptedCase {
    const char* name;
    std::function<Text(const Text& fields)> data;
    bool fails;  // the policy read is "fail"
    friend void PrintTo(const AcceptedCase& c, std::ostream* out) { *out << c.name; }
};

class AcceptedPolicyTest : public SimulatedTest,
                           public ::testing::WithParamInterface<std::tuple<PolicyAction, AcceptedCase>> {};

// Every tool fails (net leaves the service missing): the result tells the policy.
TEST_P(AcceptedPolicyTest, GivesThePolicyItNames) {
    const auto& [a, c] = GetParam();
    windows.properties[u"CustomActionData"] = c.data(a.fields);
    windows.properties[u"IS_OS_64BIT"] = u"1";
    windows.services.clear();
    MakeTargets(windows);
    windows.tools = [](const sim::ProcessStart&) { return sim::Tool({}, 1); };
    EXPECT_EQ(a.action(sim::Windows::Session), c.fails ? win::ErrorInstallFailure : win::ErrorSuccess);
    EXPECT_EQ(AttemptedCommandLines().empty(), false);
}

INSTANTIATE_TEST_SUITE_P(
    Accepted, AcceptedPolicyTest,
    ::testing::Combine(
        ::testing::ValuesIn(Actions),
        ::testing::Values(
            AcceptedCase{"NoField", [](const Text& f) { return f; }, false},
            AcceptedCase{"Empty", [](const Text& f) { return WithPolicy(f, u""); }, false},
            AcceptedCase{"Log", [](const Text& f) { return WithPolicy(f, u"log"); }, false},
            AcceptedCase{"Fail", [](const Text& f) { return WithPolicy(f, u"fail"); }, true})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// The policy is read at its place only: other fields before it, a bare
// value there, or the field twice are no text the include writes, and the
// action refuses it before any tool runs.
class PolicyOutOfPlaceTest : public SimulatedTest,
                             public ::testing::WithParamInterface<std::tuple<PolicyAction, AcceptedCase>> {};

TEST_P(PolicyOutOfPlaceTest, IsRefusedBeforeAToolStarts) {
    const auto& [a, c] = GetParam();
    windows.properties[u"CustomActionData"] = c.data(a.fields);
    windows.properties[u"IS_OS_64BIT"] = u"1";
    MakeTargets(windows);
    EXPECT_EQ(a.action(sim::Windows::Session), win::ErrorInstallFailure);
    EXPECT_TRUE(AttemptedCommandLines().empty());
    ASSERT_EQ(Errors(windows).size(), 1u);
    const Text shown = Errors(windows)[0].shown;
    EXPECT_EQ(shown.rfind(Text(a.name, a.name + std::string(a.name).size()) + u": ", 0), 0u) << sim::Narrow(shown);
    EXPECT_NE(shown.find(u"Nothing was changed."), Text::npos) << sim::Narrow(shown);
}

INSTANTIATE_TEST_SUITE_P(
    OutOfPlace, PolicyOutOfPlaceTest,
    ::testing::Combine(
        ::testing::ValuesIn(Actions),
        ::testing::Values(
            AcceptedCase{"OtherFieldsBefore", [](const Text& f) { return WithPolicy(f + u"|x|y", u"fail"); }, true},
            AcceptedCase{"OnlyOtherFields", [](const Text& f) { return f + u"|fail|BRENNOWICK_TOOL_FAILURES"; }, false},
            AcceptedCase{"Repeated",
                         [](const Text& f) { return WithPolicy(WithPolicy(WithPolicy(f, u"log"), u"fail"), u"log"); },
                         false})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// The actions read the policy from CustomActionData alone: Windows hides
// every other property from a deferred action, so the property itself (set
// here, as Wine would show it) does nothing.
TEST_F(SimulatedTest, ThePropertyItselfIsNeverRead) {
    for (const PolicyAction& a : Actions) {
        sim::Windows w;
        w.properties[u"BRENNOWICK_TOOL_FAILURES"] = u"fail";
        w.properties[u"CustomActionData"] = a.fields;
        w.properties[u"IS_OS_64BIT"] = u"1";
        w.services.clear();
        w.tools = [](const sim::ProcessStart&) { return sim::Tool({}, 1332); };
        EXPECT_EQ(a.action(sim::Windows::Session), 0u) << a.name;
        for (const auto& call : w.journal)
            EXPECT_NE(call.argument, u"BRENNOWICK_TOOL_FAILURES") << a.name;
    }
}

// In a deferred run the field arrives as Windows gives it.
TEST_F(SimulatedTest, TheFieldWorksInADeferredRun) {
    windows.runMode = sim::RunMode::Deferred;
    windows.properties[u"CustomActionData"] = u"C:\\App|C:\\Windows|BRENNOWICK_TOOL_FAILURES=fail|BRENNOWICK_TOOL_TIMEOUT=|BRENNOWICK_GRANTS_WITH_CACLS=1";
    MakeTargets(windows);
    windows.tools = [](const sim::ProcessStart&) { return sim::Tool({}, 1332); };
    EXPECT_EQ(ConfigureSecurity(sim::Windows::Session), win::ErrorInstallFailure);
    EXPECT_EQ(AttemptedCommandLines().size(), 1u);
}

// A dry run's net never ran. What the service manager alone decides gives
// the real run's result, with one line naming it: a service that is not
// installed (under "fail" the action fails, as the real run would), one that
// runs already; what turns on net itself is not judged.
struct DryRunServiceCase {
    const char* name;
    const char16_t* policy;
    std::optional<std::uint32_t> state;  // none: not installed
    Text line;
    std::uint32_t result;
    Text error;  // empty: none
    friend void PrintTo(const DryRunServiceCase& c, std::ostream* out) { *out << c.name; }
};

class DryRunServiceTest : public SimulatedTest, public ::testing::WithParamInterface<DryRunServiceCase> {};

TEST_P(DryRunServiceTest, JudgesWhatTheServiceManagerAloneDecides) {
    const auto& c = GetParam();
    windows.properties[u"CustomActionData"] = WithPolicy(u"", c.policy);
    windows.services.clear();
    if (c.state) windows.services[Service] = {*c.state, 0};
    windows.pretendedStarts = true;
    EXPECT_EQ(StartRequiredServices(sim::Windows::Session), c.result);
    EXPECT_EQ(ActionLines(), (Lines{PolicyLine(u"StartRequiredServices", c.policy), c.line}));
    const auto errors = Errors(windows);
    if (c.error.empty()) {
        EXPECT_TRUE(errors.empty());
    } else {
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].shown, u"StartRequiredServices failed: " + c.error + Stops);
    }
}

const Text WouldNotSucceed =
    u"Launch Quorvane Authentication Service 9 would not succeed: the service is not installed (net was not run: dry "
    u"run)";
const Text NotInstalled =
    u"\"Quorvane Authentication Service 9\" would not be running after net start: the service is not installed";
const Text NotJudgedStopped = u"net on \"Quorvane Authentication Service 9\": not judged: dry run (the service is stopped)";
const Text WouldSucceed =
    u"Launch Quorvane Authentication Service 9 would succeed: the service is running already (net was not run: dry run)";

INSTANTIATE_TEST_SUITE_P(
    DryRuns, DryRunServiceTest,
    ::testing::Values(DryRunServiceCase{"FailMissing", u"fail", std::nullopt, WouldNotSucceed, 1603, NotInstalled},
                      DryRunServiceCase{"LogMissing", u"log", std::nullopt, WouldNotSucceed, 0, u""},
                      DryRunServiceCase{"FailStopped", u"fail", win::ServiceStopped, NotJudgedStopped, 0, u""},
                      DryRunServiceCase{"LogStopped", u"log", win::ServiceStopped, NotJudgedStopped, 0, u""},
                      DryRunServiceCase{"FailRunning", u"fail", win::ServiceRunning, WouldSucceed, 0, u""}),
    [](const auto& info) { return std::string(info.param.name); });

// The pool actions under "fail" in a dry run: APPCMD's pretended 0 is not judged.
TEST_F(SimulatedTest, APoolActionInADryRunJudgesNoAppCmd) {
    windows.properties[u"CustomActionData"] = WithPolicy(u"C:\\Windows", u"fail");
    windows.properties[u"IS_OS_64BIT"] = u"1";
    windows.pretendedStarts = true;
    EXPECT_EQ(ConfigureASPNETOnIIS64(sim::Windows::Session), 0u);
    EXPECT_EQ(ActionLines(),
              (Lines{PolicyLine(u"ConfigureASPNETOnIIS64", u"fail"), u"Setting IIS process to 64-bit...",
                     u"Returned value: 0", u"APPCMD on \"BrennowickAppPool\": not judged: dry run", u"Completed."}));
}

}  // namespace
