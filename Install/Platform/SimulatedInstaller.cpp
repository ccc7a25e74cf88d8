// The installer of the simulated Windows: sessions and their properties,
// records, messages and product queries.
#include "SimulatedInternals.h"

#include <algorithm>
#include <string>

namespace sim {
namespace {

// Copies `value` into an installer-style buffer: ERROR_MORE_DATA with the
// length when it does not fit, the length without terminator otherwise.
std::uint32_t CopyOut(const Text& value, char16_t* buffer, std::uint32_t* capacity) {
    if (capacity == nullptr) return buffer ? win::ErrorInvalidParameter : win::ErrorSuccess;
    const std::uint32_t length = static_cast<std::uint32_t>(value.size());
    if (buffer == nullptr) {
        *capacity = length;
        return win::ErrorSuccess;
    }
    if (length >= *capacity) {
        if (*capacity > 0) {
            std::copy_n(value.begin(), *capacity - 1, buffer);
            buffer[*capacity - 1] = u'\0';
        }
        *capacity = length;
        return win::ErrorMoreData;
    }
    std::copy(value.begin(), value.end(), buffer);
    buffer[length] = u'\0';
    *capacity = length;
    return win::ErrorSuccess;
}

bool IsProductCode(const Text& code) {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    if (code.size() != 38 || code.front() != u'{' || code.back() != u'}') return false;
    for (std::size_t i = 1; i < 37; ++i) {
        const char16_t c = code[i];
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
        if (dash ? c != u'-' : !hex) return false;
    }
    return true;
}


// What an action can read in each run mode.
bool ReadableIn(RunMode mode, const Text& name) {
    if (mode == RunMode::Immediate) return true;
    return name == u"CustomActionData" || name == u"UserSID" ||
           (name == u"ProductCode" && mode != RunMode::Commit);
}

}  // namespace

Text Windows::FormatTemplate(const Text& field0) const {
    Text shown;
    for (std::size_t i = 0; i < field0.size(); ++i) {
        if (field0[i] != u'[') {
            shown.push_back(field0[i]);
            continue;
        }
        if (i + 3 < field0.size() && field0[i + 1] == u'\\' && field0[i + 3] == u']') {
            shown.push_back(field0[i + 2]);  // [\x] is the literal x
            i += 3;
            continue;
        }
        const std::size_t close = field0.find(u']', i + 1);
        if (close == Text::npos) {
            shown.append(field0, i, Text::npos);
            break;
        }
        const Text name = field0.substr(i + 1, close - i - 1);
        const auto property = properties.find(name);
        if (property != properties.end()) shown += property->second;
        i = close;
    }
    return shown;
}

std::uint32_t RunScript(Windows& w, const std::vector<ScriptAction>& script) {
    const auto run = [&w](const ScriptAction& step) {
        w.runMode = step.mode;
        w.properties[u"CustomActionData"] = step.customActionData;
        return step.action(Windows::Session);
    };
    std::vector<const ScriptAction*> rollback;
    for (const ScriptAction& step : script) {
        if (step.mode == RunMode::Rollback) rollback.push_back(&step);
        if (step.mode != RunMode::Deferred) continue;
        const std::uint32_t result = run(step);
        if (result == win::ErrorSuccess) continue;
        for (auto undo = rollback.rbegin(); undo != rollback.rend(); ++undo) run(**undo);
        return result == win::ErrorInstallUserExit ? result : win::ErrorInstallFailure;
    }
    for (const ScriptAction& step : script)
        if (step.mode == RunMode::Commit) run(step);
    return win::ErrorSuccess;
}

}  // namespace sim

namespace win {

using sim::Active;
using sim::Text;

std::uint32_t MsiGetPropertyW(MsiHandle install, const char16_t* name, char16_t* value,
                              std::uint32_t* valueChars) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    const Text key = name ? Text(name) : Text();
    if (w.Enter("MsiGetPropertyW", key)) {
        // 234 comes as Windows gives it: the value no longer fits the buffer, and
        // the capacity tells its new length (as if it had grown by a character).
        if (w.injectedError == ErrorMoreData && valueChars != nullptr) {
            const auto found = w.properties.find(key);
            *valueChars = static_cast<std::uint32_t>(found != w.properties.end() ? found->second.size() + 1 : 1);
        }
        return w.injectedError ? w.injectedError : ErrorInvalidHandle;
    }
    if (install != sim::Windows::Session) return ErrorInvalidHandle;
    if (name == nullptr) return ErrorInvalidParameter;
    if (const auto failing = w.failingPropertyReads.find(key); failing != w.failingPropertyReads.end())
        return failing->second;
    Text current;
    if (!sim::ReadableIn(w.runMode, key)) return sim::CopyOut(current, value, valueChars);
    if (const auto found = w.properties.find(key); found != w.properties.end()) current = found->second;
    if (const auto growing = w.growingProperties.find(key); growing != w.growingProperties.end()) {
        if (w.propertyReadCounts[key]++ >= growing->second) {
            current.push_back(u'+');
            w.properties[key] = current;
        }
    }
    return sim::CopyOut(current, value, valueChars);
}

std::uint32_t MsiSetPropertyW(MsiHandle install, const char16_t* name, const char16_t* value) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    if (w.Enter("MsiSetPropertyW", sim::Copy(name))) return w.injectedError ? w.injectedError : ErrorInvalidHandle;
    if (install != sim::Windows::Session) return ErrorInvalidHandle;
    if (name == nullptr) return ErrorInvalidParameter;
    if (w.runMode != sim::RunMode::Immediate) return ErrorSuccess;
    const Text text = sim::Copy(value);
    w.propertyWrites.push_back({name, text});
    if (text.empty())
        w.properties.erase(name);
    else
        w.properties[name] = text;
    return ErrorSuccess;
}

MsiHandle MsiCreateRecord(std::uint32_t fieldCount) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    if (w.Enter("MsiCreateRecord")) return 0;
    if (fieldCount > 65535) return 0;
    const MsiHandle record = static_cast<MsiHandle>(w.nextHandle++);
    w.records[record] = Text();
    return record;
}

std::uint32_t MsiRecordSetStringW(MsiHandle record, std::uint32_t field, const char16_t* value) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    if (w.Enter("MsiRecordSetStringW", sim::Copy(value))) return w.injectedError ? w.injectedError : ErrorInvalidHandle;
    const auto found = w.records.find(record);
    if (found == w.records.end()) return ErrorInvalidHandle;
    if (field != 0)
        w.recordFields[record][field] = sim::Copy(value);
    else
        found->second = sim::Copy(value);
    return ErrorSuccess;
}

std::uint32_t MsiRecordSetInteger(MsiHandle record, std::uint32_t field, std::int32_t value) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    const std::string number = std::to_string(value);
    if (w.Enter("MsiRecordSetInteger", Text(number.begin(), number.end())))
        return w.injectedError ? w.injectedError : ErrorInvalidHandle;
    if (w.records.find(record) == w.records.end()) return ErrorInvalidHandle;
    if (field == 0) return ErrorInvalidParameter;
    w.recordFields[record][field] = Text(number.begin(), number.end());
    return ErrorSuccess;
}

std::int32_t MsiProcessMessage(MsiHandle install, std::uint32_t messageType, MsiHandle record) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    const auto found = w.records.find(record);
    const bool toDialog = messageType == InstallMessageActionData || messageType == InstallMessageProgress;
    if (w.Enter(toDialog ? "MsiProcessMessage/progress" : "MsiProcessMessage",
                found != w.records.end() ? found->second : Text()))
        return w.injectedError ? static_cast<std::int32_t>(w.injectedError) : -1;
    // Windows answers -1 for a handle that is no session or no record; Wine
    // answers 6 (ERROR_INVALID_HANDLE) to a record passed as the session.
    if (install != sim::Windows::Session || found == w.records.end()) return -1;
    sim::Message message{messageType, found->second, w.FormatTemplate(found->second)};
    if (toDialog) {
        // Action data through the template "[1]"; a progress message as its fields.
        if (messageType == InstallMessageActionData) {
            message.shown = w.recordFields[record][1];
        } else {
            for (const auto& [field, value] : w.recordFields[record])
                message.shown += (message.shown.empty() ? u"" : u" ") + value;
        }
        w.progress.push_back(message);
        return w.progressAnswer ? w.progressAnswer(message) : 1;
    }
    w.messages.push_back(message);
    return w.answer ? w.answer(message) : 1;
}

std::uint32_t MsiCloseHandle(MsiHandle any) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    w.Enter("MsiCloseHandle");
    if (any == 0 || any == sim::Windows::Session) return ErrorSuccess;
    w.recordFields.erase(any);
    return w.records.erase(any) ? ErrorSuccess : ErrorInvalidHandle;
}

bool MsiGetMode(MsiHandle install, std::int32_t runMode) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    const std::string mode = std::to_string(runMode);
    if (w.Enter("MsiGetMode", Text(mode.begin(), mode.end())) || install != sim::Windows::Session) return false;
    switch (runMode) {
    case MsiRunModeScheduled: return w.runMode == sim::RunMode::Deferred;
    case MsiRunModeRollback: return w.runMode == sim::RunMode::Rollback;
    case MsiRunModeCommit: return w.runMode == sim::RunMode::Commit;
    default: return false;
    }
}

std::uint32_t MsiGetProductInfoW(const char16_t* product, const char16_t* attribute, char16_t* value,
                                 std::uint32_t* valueChars) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    const Text code = sim::Copy(product);
    if (w.Enter("MsiGetProductInfoW", code)) return w.injectedError ? w.injectedError : ErrorUnknownProduct;
    if (!sim::IsProductCode(code)) return ErrorInvalidParameter;
    const auto found = w.installLocations.find(code);
    if (found == w.installLocations.end()) return ErrorUnknownProduct;
    if (sim::Copy(attribute) != u"InstallLocation") return 1608;  // ERROR_UNKNOWN_PROPERTY
    return sim::CopyOut(found->second, value, valueChars);
}}  // namespace win
