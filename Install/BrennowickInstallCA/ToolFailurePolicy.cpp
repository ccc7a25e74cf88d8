#include "ToolFailurePolicy.h"

#include "SessionServices.h"

namespace ca {
namespace {

constexpr TextView FieldName = u"BRENNOWICK_TOOL_FAILURES=";

}  // namespace

std::optional<ToolFailures> ReadToolFailures(win::MsiHandle install, const char16_t* action, Text fields) {
    while (!fields.empty()) {
        const Text field = PopToken(fields);
        if (field.compare(0, FieldName.size(), FieldName) != 0) continue;
        const Text value = TrimWhiteSpace(TextView(field).substr(FieldName.size()));
        if (value.empty() || value == u"log") return ToolFailures::Log;
        if (value == u"fail") return ToolFailures::Fail;
        ShowInstallerMessage(install,
                             FormatText(u"%s: BRENNOWICK_TOOL_FAILURES is \"%s\"; it must be empty, \"log\" or "
                                        u"\"fail\". No tool was started.",
                                        {action, value}),
                             win::InstallMessageError | win::MbIconError);
        return std::nullopt;
    }
    return ToolFailures::Log;
}

bool ToolFailed(const ToolRun& run) noexcept {
    return run.startError != win::ErrorSuccess || !run.exitKnown || run.exitCode != 0;
}

Text ToolFailureText(const ToolRun& run, TextView tool, TextView target) {
    if (run.startError != win::ErrorSuccess)
        return FormatText(u"%s could not be started on \"%s\" (error %d)", {tool, target, run.startError});
    if (!run.exitKnown) return FormatText(u"the exit code of %s on \"%s\" is not known", {tool, target});
    return FormatText(u"%s exited with code %s on \"%s\"", {tool, UnsignedDecimalText(run.exitCode), target});
}

void ReportToolFailure(win::MsiHandle install, const char16_t* action, TextView what) {
    ShowInstallerMessage(install,
                         FormatText(u"%s failed: %s. BRENNOWICK_TOOL_FAILURES is \"fail\": the installation "
                                    u"stops here.",
                                    {action, what}),
                         win::InstallMessageError | win::MbIconError);
}

bool ToolFailureGuard::MayGoOn(const ToolRun& run, TextView tool, TextView target) const {
    if (policy_ != ToolFailures::Fail || !ToolFailed(run)) return true;
    ReportToolFailure(install_, action_, ToolFailureText(run, tool, target));
    return false;
}

bool ToolFailureGuard::MayGoOnWithout(TextView why) const {
    if (policy_ != ToolFailures::Fail) return true;
    ReportToolFailure(install_, action_, why);
    return false;
}

}  // namespace ca
