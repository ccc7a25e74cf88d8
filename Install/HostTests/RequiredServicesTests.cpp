// StartRequiredServices: the net start command, the warning when net cannot
// be started, the outcome line, and what happens without its strings.
#include "Actions.h"
#include "SimulatedTest.h"

#include <functional>
#include <optional>

namespace {

using Lines = std::vector<sim::Text>;
// The action's first line: the policy it runs its tools with.
const sim::Text Policy = u"StartRequiredServices runs its tools with BRENNOWICK_TOOL_FAILURES \"log\" and no time limit";

constexpr std::uint32_t WarningWithIcon = 0x02000010;
constexpr std::uint16_t French = 0x040C, ChineseSimplified = 0x0804, English = 0x0409;
constexpr const char16_t* NetStart = u"net start \"Quorvane Authentication Service 9\"";
constexpr const char16_t* Started = u"Launch Quorvane Authentication Service 9 was successful";
constexpr const char16_t* NotFoundWarning =
    u"Quorvane Authentication Service 9 has failed to start with the following error number returned: 2.";
constexpr const char16_t* NotFoundOutcome = u"Launch Quorvane Authentication Service 9 returned value: 2";

struct ServiceCase {
    const char* name;
    std::uint16_t uiLanguage;
    std::function<void(sim::Windows&)> prepare;  // strings taken away
    std::uint32_t startError;
    std::int32_t answer;
    const char16_t* commandLine;
    std::optional<sim::Text> warning;  // none: no message
    Lines log;
    std::uint32_t result;
    friend void PrintTo(const ServiceCase& c, std::ostream* out) { *out << c.name; }
};

class RequiredServicesTest : public SimulatedTest, public ::testing::WithParamInterface<ServiceCase> {};

TEST_P(RequiredServicesTest, StartsTheServiceAndWarnsOnlyWhenNetCannotStart) {
    const auto& c = GetParam();
    windows.uiLanguage = c.uiLanguage;
    c.prepare(windows);
    windows.startResult = [&](const sim::ProcessStart&) { return c.startError; };
    windows.answer = [&](const sim::Message& message) {
        return message.type == win::InstallMessageInfo ? 1 : c.answer;
    };
    windows.properties[u"MESSAGE"] = u"before";

    EXPECT_EQ(StartRequiredServices(sim::Windows::Session), c.result);
    EXPECT_EQ(AttemptedCommandLines(), Lines{c.commandLine});
    for (const auto& start : windows.starts) EXPECT_TRUE(start.waited);
    std::vector<sim::Message> warnings;
    for (const auto& message : windows.messages)
        if (message.type != win::InstallMessageInfo) warnings.push_back(message);
    if (c.warning) {
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].type, WarningWithIcon);
        EXPECT_EQ(warnings[0].shown, *c.warning);
        EXPECT_EQ(Property(u"MESSAGE"), c.answer == 0 ? *c.warning : u"before");
    } else {
        EXPECT_TRUE(warnings.empty());
        EXPECT_EQ(Property(u"MESSAGE"), u"before");
    }
    Lines expected = {Policy};
    expected.insert(expected.end(), c.log.begin(), c.log.end());
    EXPECT_EQ(ActionLines(), expected);
}

// net's refusal and its exit code come before the outcome line, which says
// what it said before: net could be started.
TEST_F(SimulatedTest, NetsOwnRefusalAndExitCodeGoIntoTheLog) {
    windows.tools = [](const sim::ProcessStart&) {
        return sim::Tool({"The requested service has already been started.\r\n\r\n",
                          "More help is available by typing NET HELPMSG 2182.\r\n\r\n"},
                         2);
    };
    EXPECT_EQ(StartRequiredServices(sim::Windows::Session), 0u);
    EXPECT_EQ(LogLines(), (Lines{Policy, u"Starting: net start \"Quorvane Authentication Service 9\"",
                                 u"net: The requested service has already been started.",
                                 u"net: More help is available by typing NET HELPMSG 2182.", u"net exited with code 2",
                                 Started}));
    EXPECT_EQ(windows.messages.size(), 6u) << "no warning";
}

void KeepAll(sim::Windows&) {}
void NoStrings(sim::Windows& w) { w.stringBlocks.clear(); }
void NoWarningText(sim::Windows& w) { w.stringBlocks.erase(4031 / 16 + 1); }

INSTANTIATE_TEST_SUITE_P(
    Outcomes, RequiredServicesTest,
    ::testing::Values(
        ServiceCase{"Started", English, KeepAll, 0, 1, NetStart, std::nullopt, {Started}, 0},
        ServiceCase{"NetMissingAnswered", English, KeepAll, 2, 1, NetStart, NotFoundWarning,
                    {NotFoundOutcome}, 0},
        ServiceCase{"NetMissingNoAnswer", English, KeepAll, 2, 0, NetStart, NotFoundWarning,
                    {NotFoundOutcome}, 0},
        ServiceCase{"NetMissingCancelled", English, KeepAll, 2, -1, NetStart, NotFoundWarning,
                    {NotFoundOutcome}, 0},
        ServiceCase{"LargeErrorSigned", English, KeepAll, 0x80070005u, 1, NetStart,
                    u"Quorvane Authentication Service 9 has failed to start with the following error "
                    u"number returned: -2147024891.",
                    {u"Launch Quorvane Authentication Service 9 returned value: -2147024891"}, 0},
        ServiceCase{"FrenchStarted", French, KeepAll, 0, 1, NetStart, std::nullopt, {Started}, 0},
        // The warning has no translation: the English text stands in for it.
        ServiceCase{"FrenchNetMissing", French, KeepAll, 2, 0, NetStart, NotFoundWarning,
                    {NotFoundOutcome}, 0},
        ServiceCase{"ChineseNetMissing", ChineseSimplified, KeepAll, 2, 1, NetStart, NotFoundWarning,
                    {NotFoundOutcome}, 0},
        ServiceCase{"NoStringsStarted", English, NoStrings, 0, 1, u"net start \"\"", std::nullopt,
                    {u"Launch  did not succeed: net exited with code 0 and the service is not installed"}, 0},
        // A warning that cannot be built ends the action quietly.
        ServiceCase{"NoStringsNetMissing", English, NoStrings, 2, 1, u"net start \"\"", std::nullopt, {},
                    1603},
        ServiceCase{"NoWarningTextStarted", English, NoWarningText, 0, 1, NetStart, std::nullopt,
                    {Started}, 0},
        ServiceCase{"NoWarningTextNetMissing", English, NoWarningText, 5, 0, NetStart, std::nullopt, {},
                    1603}));

// A service that reports START_PENDING when net returns is waited for, as
// long as its wait hint says after each step of progress it reports (its
// check point), never more than 30 seconds in all, and one that gives no
// hint is looked at once more, before the start is judged; under "fail" a
// start that comes up a moment later passes.
TEST_F(SimulatedTest, AStartStillPendingIsWaitedForWithinItsWaitHint) {
    struct Case {
        const char* name;
        std::uint32_t waitHint;
        std::optional<std::uint64_t> runningAfter;  // none: it stays starting
        std::uint32_t result;
        std::uint64_t longestWait;  // what the library may sleep in all
    };
    const std::vector<Case> cases = {
        {"up after 2 s of a 5 s hint", 5000, 2000, 0, 5000},
        {"up after 25 s of a 60 s hint", 60000, 25000, 0, 30000},
        {"never up, 60 s hint", 60000, std::nullopt, win::ErrorInstallFailure, 30000},
        {"never up, no hint: looked at once more", 0, std::nullopt, win::ErrorInstallFailure, 100},
        {"up after 400 ms, no hint", 0, 400, win::ErrorInstallFailure, 100},
        // Its check point grows every 4 s: each step of progress gives it its hint again, within 30 s in all.
        {"up after 12 s of a 5 s hint, progressing", 5000, 12000, 0, 30000},
        {"never up, 5 s hint, progressing", 5000, std::nullopt, win::ErrorInstallFailure, 30000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        windows.messages.clear();
        windows.sleptMilliseconds = 0;
        auto& service = windows.services[u"Quorvane Authentication Service 9"];
        service = {win::ServiceStopped, 0};
        service.waitHint = c.waitHint;
        service.runningAfterSleeping = c.runningAfter;
        service.checkPointEvery = std::string_view(c.name).find("progressing") != std::string_view::npos ? 4000 : 0;
        windows.tools = [this](const sim::ProcessStart&) {
            windows.services[u"Quorvane Authentication Service 9"].state = win::ServiceStartPending;
            return sim::Tool({}, 0);
        };
        windows.runMode = sim::RunMode::Deferred;
        windows.properties[u"CustomActionData"] = u"BRENNOWICK_TOOL_FAILURES=fail";
        EXPECT_EQ(StartRequiredServices(sim::Windows::Session), c.result);
        EXPECT_LE(windows.sleptMilliseconds, c.longestWait);
        if (c.runningAfter && c.result == 0) {
            EXPECT_GE(windows.sleptMilliseconds, *c.runningAfter);
        }
        if (c.result != 0) {
            EXPECT_NE(windows.messages.back().shown.find(u"the service is starting or stopping"), sim::Text::npos);
        }
    }
}

}  // namespace
