// What a configuration action does when a tool it started failed, as the
// package chooses with the property BRENNOWICK_TOOL_FAILURES. The value comes
// in the action's CustomActionData, the only property Windows lets a deferred
// action read, as a field "BRENNOWICK_TOOL_FAILURES=<value>" at its place
// (see ActionFields.h); a package without that field gets Log.
#pragma once

#include "Platform.h"
#include "ProcessRunner.h"
#include "Text.h"

#include <optional>

namespace ca {

enum class ToolFailures {
    Log,   // empty or "log": the tool's outcome goes into the log, the action goes on
    Fail,  // "fail": the action reports the failed tool, stops and fails
};

// What the package chose for an action's tools: the failure policy, and the
// time limit of BRENNOWICK_TOOL_TIMEOUT, which comes in the same way as a
// field "BRENNOWICK_TOOL_TIMEOUT=<value>" (no field: no limit).
struct ToolRules {
    ToolFailures failures = ToolFailures::Log;
    std::uint32_t limitSeconds = 0;  // 0: a tool is waited for until it ends
};

// The rules that the values of the fields BRENNOWICK_TOOL_FAILURES and
// BRENNOWICK_TOOL_TIMEOUT name. A value that names nothing is shown as an
// error naming `action` and gives nothing: the action then fails before any
// tool runs. Rules taken are logged at once, in the action's first line
// (ToolPolicyLine).
std::optional<ToolRules> ReadToolRules(win::MsiHandle install, const char16_t* action, const Text& failures,
                                       const Text& timeout);

// The value of the first field of `fields` that begins with `name` and "=",
// trimmed; empty when there is none.
Text FieldValue(Text fields, TextView name);

// The policy a value names: empty or "log", and "fail" (no white space
// around it); none for any other value.
std::optional<ToolFailures> ToolFailuresNamed(TextView value) noexcept;

// The time limit a value names: empty is none (0), a whole number from 1 to
// 86400 that many seconds; nothing for any other value.
std::optional<std::uint32_t> ToolTimeoutNamed(TextView value) noexcept;

// Shows the error for a time limit that names none: "<action>:
// BRENNOWICK_TOOL_TIMEOUT is "<value>"; it must be empty or a whole number of
// seconds from 1 to 86400. <consequence>".
void RefuseToolTimeout(win::MsiHandle install, const char16_t* action, TextView value,
                       const char16_t* consequence);

// Shows the error for a value that names no policy: "<action>:
// BRENNOWICK_TOOL_FAILURES is "<value>"; it must be empty, "log" or "fail".
// <consequence>".
void RefuseToolFailures(win::MsiHandle install, const char16_t* action, TextView value,
                        const char16_t* consequence);

// "<action> runs its tools with BRENNOWICK_TOOL_FAILURES "log" and no time
// limit" (or "... and a time limit of <N> seconds"): what the operator reads
// first of each configuration action.
Text ToolPolicyLine(const char16_t* action, ToolFailures policy, std::uint32_t limitSeconds = 0);

// A tool run failed: it did not start, its exit code is not known, or it is not 0.
bool ToolFailed(const ToolRun& run) noexcept;

// What went wrong with the tool, for the error: "cacls exited with code 1332
// on "C:\App"", "... could not be started on ... (error 2)", "the exit code
// of ... is not known", "... did not end within 30 seconds on ...".
Text ToolFailureText(const ToolRun& run, TextView tool, TextView target);

// Shows the error with which an action under Fail stops: "<action> failed:
// <what>; ...". The action then returns ActionFailed.
void ReportToolFailure(win::MsiHandle install, const char16_t* action, TextView what);

// For the actions that run one kind of tool: under Fail, a tool that failed
// is reported and gives false (stop); otherwise true. A start that only
// pretended (a dry run) is not judged: one line says so, and it goes on.
class ToolFailureGuard {
public:
    ToolFailureGuard(win::MsiHandle install, const char16_t* action, ToolFailures policy) noexcept
        : install_(install), action_(action), policy_(policy) {}
    bool MayGoOn(const ToolRun& run, TextView tool, TextView target) const;
    // A tool that was not run, for `why`, counts as one that failed.
    bool MayGoOnWithout(TextView why) const;

private:
    win::MsiHandle install_;
    const char16_t* action_;
    ToolFailures policy_;
};

}  // namespace ca
