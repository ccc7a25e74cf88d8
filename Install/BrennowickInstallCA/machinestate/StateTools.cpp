#include "StateTools.h"

#include "../Owners.h"
#include "../SessionServices.h"
#include "../StringResources.h"
#include "../security/AccessLists.h"

namespace ca {

namespace {
constexpr const char16_t* PoolTool = u"system32\\inetsrv\\APPCMD";
constexpr const char16_t* PoolQuery = u"list apppool \"BrennowickAppPool\" /text:enable32BitAppOnWin64";
}  // namespace

Text ErrorWithText(std::uint32_t error) {
    const Text text = SystemErrorText(error);
    return text.empty() ? FormatText("error %s", {UnsignedDecimalText(error)})
                        : FormatText("error %s (%s)", {UnsignedDecimalText(error), text});
}

Text ToolOutcome(const ToolRun& run, TextView tool) {
    if (run.startError != 0) return FormatText("%s could not be started (%s)", {tool, ErrorWithText(run.startError)});
    if (run.timedOutAfter != 0)
        return FormatText("%s did not end within %s seconds", {tool, UnsignedDecimalText(run.timedOutAfter)});
    if (!run.exitKnown) return FormatText("%s's exit code is not known", {tool});
    return FormatText("%s exited with code %s", {tool, UnsignedDecimalText(run.exitCode)});
}

// Two lines are enough to tell an answer of one line from any other.
PoolReading ReadPool(win::MsiHandle install, const Text& windowsFolder, ToolWatch& watch) {
    const Text tool = JoinPath(windowsFolder, PoolTool);
    const ToolRun run = RunTool(install, tool.c_str(), PoolQuery, WaitUntilEnded, &watch, 2);
    PoolReading reading;
    reading.cancelled = run.cancelled;
    reading.pretended = run.pretended;
    if (run.cancelled || run.pretended) return reading;
    if (run.startError != 0 || !run.exitKnown || run.exitCode != 0) {
        if (run.startError == 0 && run.exitKnown && run.exitCode == win::ErrorNotFound)
            reading.value = u"absent";
        else
            reading.why = ToolOutcome(run, u"APPCMD");
    } else if (run.output.size() == 1) {
        const Text answer = TrimWhiteSpace(run.output[0]);
        if (answer == u"true" || answer == u"false") reading.value = answer;
    }
    if (reading.value.empty() && reading.why.empty()) reading.why = u"APPCMD answered neither true nor false";
    return reading;
}

ToolRun SetPool(win::MsiHandle install, const Text& windowsFolder, const Text& value, ToolWatch& watch) {
    const Text tool = JoinPath(windowsFolder, PoolTool);
    const Text arguments = FormatText("set apppool \"BrennowickAppPool\" /enable32BitAppOnWin64:%s", {value});
    return RunTool(install, tool.c_str(), arguments.c_str(), WaitUntilEnded, &watch, 0);
}

Text ServiceName() {
    Text name;
    LoadResourceString(name, ServiceNameString);
    return name;
}

const char16_t* StateWord(ServiceRunState state) {
    switch (state) {
        case ServiceRunState::Missing: return u"missing";
        case ServiceRunState::Stopped: return u"stopped";
        case ServiceRunState::Running: return u"running";
        case ServiceRunState::Pending: return u"pending";
        case ServiceRunState::Unknown: break;
    }
    return u"unknown";
}

std::uint32_t FileThere(const Text& path) {
    const win::Handle opened = OpenAsItself(path, win::FileReadAttributes);
    if (opened == win::InvalidHandleValue) return win::GetLastError();
    const UniqueHandle file(opened);
    return win::ErrorSuccess;
}

bool DeleteStateFile(const Text& path, std::uint32_t& error) {
    error = win::DeleteFileW(path.c_str()) ? 0 : win::GetLastError();
    return error == 0 || error == win::ErrorFileNotFound;
}

}  // namespace ca
