#include "ToolFailurePolicy.h"

#include "SessionServices.h"

namespace ca {
namespace {

constexpr TextView FieldName = u"BRENNOWICK_TOOL_FAILURES=";

}  // namespace

std::optional<ToolFailures> ToolFailuresNamed(TextView value) noexcept {
    if (value.empty() || value == u"log") return ToolFailures::Log;
    if (value == u"fail") return ToolFailures::Fail;
    return std::nullopt;
}

void RefuseToolFailures(win::MsiHandle install, const char16_t* action, TextView value,
                        const char16_t* consequence) {
    ShowInstallerMessage(install,
                         FormatText("%s: BRENNOWICK_TOOL_FAILURES is \"%s\"; it must be empty, \"log\" or "
                                    "\"fail\". %s",
                                    {action, value, consequence}),
                         win::InstallMessageError | win::MbIconError);
}

std::optional<ToolFailures> ReadToolFailures(win::MsiHandle install, const char16_t* action, Text fields) {
    Text value;
    while (!fields.empty()) {
        const Text field = PopToken(fields);
        if (field.compare(0, FieldName.size(), FieldName) != 0) continue;
        value = TrimWhiteSpace(TextView(field).substr(FieldName.size()));
        break;
    }
    const std::optional<ToolFailures> policy = ToolFailuresNamed(value);
    if (!policy) {
        RefuseToolFailures(install, action, value, u"No tool was started.");
        return std::nullopt;
    }
    LogInfo(install, ToolPolicyLine(action, *policy));
    return policy;
}

Text ToolPolicyLine(const char16_t* action, ToolFailures policy) {
    return FormatText("%s runs its tools with BRENNOWICK_TOOL_FAILURES \"%s\" and no time limit",
                      {action, policy == ToolFailures::Fail ? u"fail" : u"log"});
}

bool ToolFailed(const ToolRun& run) noexcept {
    return run.startError != win::ErrorSuccess || !run.exitKnown || run.exitCode != 0;
}

Text ToolFailureText(const ToolRun& run, TextView tool, TextView target) {
    if (run.startError != win::ErrorSuccess)
        return FormatText("%s could not be started on \"%s\" (error %d)", {tool, target, run.startError});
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
