// The service-state query: each state the service manager gives, a missing
// service, and each of its calls failing, with no handle left open.
#include "ServiceState.h"
#include "SimulatedTest.h"

#include <optional>

namespace {

using ca::QueryServiceRunState;
using ca::ServiceRunState;

constexpr const char16_t* Name = u"Quorvane Authentication Service 9";

struct StateCase {
    const char* name;
    std::optional<std::uint32_t> installed;  // the service's dwCurrentState; none: no such service
    ServiceRunState state;
    const char16_t* logName;
    friend void PrintTo(const StateCase& c, std::ostream* out) { *out << c.name; }
};

class ServiceStateTest : public SimulatedTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(ServiceStateTest, IsWhatTheServiceManagerSays) {
    const auto& c = GetParam();
    if (c.installed) windows.services[Name].state = *c.installed;
    const auto report = QueryServiceRunState(Name);
    EXPECT_EQ(report.state, c.state);
    EXPECT_EQ(report.error, c.installed ? 0u : win::ErrorServiceDoesNotExist);
    EXPECT_EQ(sim::Text(ca::ServiceRunStateName(report.state)), c.logName);
}

INSTANTIATE_TEST_SUITE_P(
    States, ServiceStateTest,
    ::testing::Values(StateCase{"Running", win::ServiceRunning, ServiceRunState::Running, u"running"},
                      StateCase{"Stopped", win::ServiceStopped, ServiceRunState::Stopped, u"stopped"},
                      StateCase{"StartPending", win::ServiceStartPending, ServiceRunState::Pending, u"starting or stopping"},
                      StateCase{"StopPending", win::ServiceStopPending, ServiceRunState::Pending, u"starting or stopping"},
                      StateCase{"ContinuePending", win::ServiceContinuePending, ServiceRunState::Pending, u"starting or stopping"},
                      StateCase{"PausePending", win::ServicePausePending, ServiceRunState::Pending, u"starting or stopping"},
                      StateCase{"Paused", win::ServicePaused, ServiceRunState::Unknown, u"unknown"},
                      StateCase{"OutOfRange", 99, ServiceRunState::Unknown, u"unknown"},
                      StateCase{"Missing", std::nullopt, ServiceRunState::Missing, u"not installed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimulatedTest, ServiceNamesCompareWithoutCase) {
    windows.services[u"quorvane authentication SERVICE 9"].state = win::ServiceStopped;
    EXPECT_EQ(QueryServiceRunState(Name).state, ServiceRunState::Stopped);
}

TEST_F(SimulatedTest, ServiceQueryAsksForLookingOnly) {
    windows.services[Name] = {};
    // The simulated manager refuses any other rights than connecting and querying.
    EXPECT_EQ(QueryServiceRunState(Name).state, ServiceRunState::Running);
    EXPECT_EQ(windows.journal.size(), 5u);
    EXPECT_EQ(windows.CallCount("OpenSCManagerW"), 1u);
    EXPECT_EQ(windows.CallCount("QueryServiceStatus"), 1u);
    EXPECT_EQ(windows.CallCount("CloseServiceHandle"), 2u);
}

TEST_F(SimulatedTest, AnEmptyOrInvalidNameIsAMissingService) {
    for (const char16_t* name : {u"", u"a\\b", u"a/b"}) {
        const auto report = QueryServiceRunState(name);
        EXPECT_EQ(report.state, ServiceRunState::Missing) << sim::Narrow(name);
        EXPECT_EQ(report.error, win::ErrorInvalidName);
    }
}

struct QueryFault {
    const char* function;
    std::uint32_t error;  // 0: the function's usual one
    ServiceRunState state;
    std::uint32_t reported;
    friend void PrintTo(const QueryFault& c, std::ostream* out) { *out << c.function << c.error; }
};

class ServiceQueryFaultTest : public SimulatedTest, public ::testing::WithParamInterface<QueryFault> {};

// Each call of a clean query fails in turn: the state is unknown with the
// call's error, or missing where the service manager says so, and every
// handle opened before is closed.
TEST_P(ServiceQueryFaultTest, GivesTheErrorAndClosesWhatWasOpened) {
    const auto& c = GetParam();
    windows.services[Name] = {};
    {
        sim::Windows clean;
        clean.services[Name] = {};
        QueryServiceRunState(Name);
        for (std::size_t i = 0; i < clean.journal.size() && windows.failCallNumber == 0; ++i)
            if (clean.journal[i].function == c.function) windows.failCallNumber = i + 1;
    }
    ASSERT_NE(windows.failCallNumber, 0u);
    windows.injectedError = c.error;
    const auto report = QueryServiceRunState(Name);
    EXPECT_EQ(report.state, c.state);
    EXPECT_EQ(report.error, c.reported);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ServiceQueryFaultTest,
    ::testing::Values(QueryFault{"OpenSCManagerW", 0, ServiceRunState::Unknown, win::ErrorAccessDenied},
                      QueryFault{"OpenSCManagerW", 1115, ServiceRunState::Unknown, 1115},  // shutting down
                      QueryFault{"OpenServiceW", 0, ServiceRunState::Unknown, win::ErrorAccessDenied},
                      QueryFault{"OpenServiceW", win::ErrorServiceDoesNotExist, ServiceRunState::Missing,
                                 win::ErrorServiceDoesNotExist},
                      QueryFault{"QueryServiceStatus", 0, ServiceRunState::Unknown, win::ErrorAccessDenied},
                      // The release's own failure changes nothing.
                      QueryFault{"CloseServiceHandle", 0, ServiceRunState::Running, 0}),
    [](const auto& info) {
        return std::string(info.param.function) + std::to_string(info.param.error);
    });

TEST_F(SimulatedTest, AStatusTheServiceCannotGiveIsUnknown) {
    windows.services[Name].queryFailsWith = 1053;
    const auto report = QueryServiceRunState(Name);
    EXPECT_EQ(report.state, ServiceRunState::Unknown);
    EXPECT_EQ(report.error, 1053u);
}

TEST_F(SimulatedTest, AServiceManagerThatCannotBeOpenedGivesItsError) {
    windows.openManagerFailsWith = win::ErrorAccessDenied;
    const auto report = QueryServiceRunState(Name);
    EXPECT_EQ(report.state, ServiceRunState::Unknown);
    EXPECT_EQ(report.error, win::ErrorAccessDenied);
    EXPECT_EQ(windows.CallCount("OpenServiceW"), 0u);
}

}  // namespace
