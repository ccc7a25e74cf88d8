#include "ToolFailurePolicy.h"

#include "SessionServices.h"

namespace ca {
namespace {

constexpr std::uint32_t LongestLimit = 86400;  // a day

}  // namespace

Text FieldValue(Text fields, TextView name) {
    while (!fields.empty()) {
        const Text field = PopToken(fields);
        if (field.size() > name.size() && field.compare(0, name.size(), name) == 0 && field[name.size()] == u'=')
            return TrimWhiteSpace(TextView(field).substr(name.size() + 1));
    }
    return Text();
}

std::optional<std::uint32_t> ToolTimeoutNamed(TextView value) noexcept {
    if (value.empty()) return 0u;
    std::uint32_t seconds = 0;
    for (const char16_t c : value) {
        if (c < u'0' || c > u'9') return std::nullopt;
        seconds = seconds * 10 + static_cast<std::uint32_t>(c - u'0');
        if (seconds > LongestLimit) return std::nullopt;
    }
    if (seconds == 0) return std::nullopt;
    return seconds;
}

namespace {

// "<action>: <property> is "<value>"; it must be <rule>. <consequence>" as an error.
void RefuseValue(win::MsiHandle install, const char16_t* action, const char16_t* property, TextView value,
                 const char16_t* rule, const char16_t* consequence) {
    ShowInstallerMessage(install, FormatText("%s: %s is \"%s\"; it must be %s. %s", {action, property, value, rule, consequence}),
                         win::InstallMessageError | win::MbIconError);
}

}  // namespace

void RefuseToolTimeout(win::MsiHandle install, const char16_t* action, TextView value,
                       const char16_t* consequence) {
    RefuseValue(install, action, u"BRENNOWICK_TOOL_TIMEOUT", value,
                u"empty or a whole number of seconds from 1 to 86400", consequence);
}

std::optional<ToolFailures> ToolFailuresNamed(TextView value) noexcept {
    if (value.empty() || value == u"log") return ToolFailures::Log;
    if (value == u"fail") return ToolFailures::Fail;
    return std::nullopt;
}

void RefuseToolFailures(win::MsiHandle install, const char16_t* action, TextView value,
                        const char16_t* consequence) {
    RefuseValue(install, action, u"BRENNOWICK_TOOL_FAILURES", value, u"empty, \"log\" or \"fail\"", consequence);
}

std::optional<ToolRules> ReadToolRules(win::MsiHandle install, const char16_t* action, const Text& failures,
                                       const Text& timeout) {
    constexpr const char16_t* Consequence = u"No tool was started.";
    const std::optional<ToolFailures> policy = ToolFailuresNamed(failures);
    if (!policy) {
        RefuseToolFailures(install, action, failures, Consequence);
        return std::nullopt;
    }
    const std::optional<std::uint32_t> limit = ToolTimeoutNamed(timeout);
    if (!limit) {
        RefuseToolTimeout(install, action, timeout, Consequence);
        return std::nullopt;
    }
    LogInfo(install, ToolPolicyLine(action, *policy, *limit));
    return ToolRules{*policy, *limit};
}

Text ToolPolicyLine(const char16_t* action, ToolFailures policy, std::uint32_t limitSeconds) {
    const Text limit = limitSeconds == 0 ? Text(u"no time limit")
                                         : FormatText("a time limit of %s seconds", {UnsignedDecimalText(limitSeconds)});
    return FormatText("%s runs its tools with BRENNOWICK_TOOL_FAILURES \"%s\" and %s",
                      {action, policy == ToolFailures::Fail ? u"fail" : u"log", limit});
}

bool ToolFailed(const ToolRun& run) noexcept {
    return run.startError != win::ErrorSuccess || !run.exitKnown || run.exitCode != 0;
}

Text ToolFailureText(const ToolRun& run, TextView tool, TextView target) {
    if (run.startError != win::ErrorSuccess)
        return FormatText("%s could not be started on \"%s\" (error %d)", {tool, target, run.startError});
    if (run.timedOutAfter != 0)
        return FormatText("%s did not end within %s seconds on \"%s\"", {tool, UnsignedDecimalText(run.timedOutAfter), target});
    if (!run.exitKnown) return FormatText("the exit code of %s on \"%s\" is not known", {tool, target});
    return FormatText("%s exited with code %s on \"%s\"", {tool, UnsignedDecimalText(run.exitCode), target});
}

void ReportToolFailure(win::MsiHandle install, const char16_t* action, TextView what) {
    ShowInstallerMessage(install,
                         FormatText("%s failed: %s. BRENNOWICK_TOOL_FAILURES is \"fail\": the installation "
                                    "stops here.",
                                    {action, what}),
                         win::InstallMessageError | win::MbIconError);
}

bool ToolFailureGuard::MayGoOn(const ToolRun& run, TextView tool, TextView target) const {
    if (policy_ != ToolFailures::Fail) return true;
    if (run.pretended) {
        LogInfo(install_, "%s on \"%s\": not judged: dry run", {tool, target});
        return true;
    }
    if (!ToolFailed(run)) return true;
    ReportToolFailure(install_, action_, ToolFailureText(run, tool, target));
    return false;
}

bool ToolFailureGuard::MayGoOnWithout(TextView why) const {
    if (policy_ != ToolFailures::Fail) return true;
    ReportToolFailure(install_, action_, why);
    return false;
}

}  // namespace ca
