// RunAction's decision whether a run may go on: Wine runs every program
// elevated, so the refusal of an unelevated real run shows only here.
#include "RunPermission.h"

#include <gtest/gtest.h>

#include <string>

namespace runaction {
namespace {

struct PermissionCase {
    const char* name;
    bool dryRun;
    Elevation elevation;
    unsigned long error;
    const wchar_t* refusalHolds;  // null: the run goes on
    friend void PrintTo(const PermissionCase& c, std::ostream* out) { *out << c.name; }
};

const PermissionCase permissionCases[] = {
    {"an elevated real run goes on", false, Elevation::Elevated, 0, nullptr},
    {"an unelevated real run is refused", false, Elevation::NotElevated, 0,
     L"needs an elevated administrator, and this process is not elevated"},
    {"a real run whose token cannot be read is refused, with the error", false, Elevation::Unknown, 5,
     L"cannot tell whether this process is elevated (error 5)"},
    {"an elevated dry run goes on", true, Elevation::Elevated, 0, nullptr},
    {"an unelevated dry run goes on", true, Elevation::NotElevated, 0, nullptr},
    {"a dry run whose token cannot be read goes on", true, Elevation::Unknown, 5, nullptr},
};

class RunPermission : public testing::TestWithParam<PermissionCase> {};

TEST_P(RunPermission, RefusesOnlyRealRunsWithoutElevation) {
    const PermissionCase& c = GetParam();
    const std::wstring refusal = RunRefusal(c.dryRun, ElevationReading{c.elevation, c.error});
    if (c.refusalHolds == nullptr) {
        EXPECT_TRUE(refusal.empty());
        return;
    }
    EXPECT_NE(refusal.find(c.refusalHolds), std::wstring::npos);
    // The refusal tells the operator both ways on.
    EXPECT_NE(refusal.find(L"\"Run as administrator\""), std::wstring::npos);
    EXPECT_NE(refusal.find(L"--dry-run, which changes nothing"), std::wstring::npos);
    EXPECT_EQ(refusal.find(L'\n'), std::wstring::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunPermission, testing::ValuesIn(permissionCases));

}  // namespace
}  // namespace runaction
