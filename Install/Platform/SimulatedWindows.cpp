// The core of the simulated Windows: the active instance, the journal of
// platform calls, fault injection and the count of open handles. Each part of
// Windows has its own source beside this one.
#include "SimulatedInternals.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace sim {
namespace {

Windows* active = nullptr;
int platformDepth = 0;

char16_t LowerChar(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

}  // namespace

Text Lower(const Text& text) {
    Text lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), LowerChar);
    return lower;
}

std::string Narrow(const Text& text) {
    std::string narrow;
    for (const char16_t c : text) {
        if (c >= 0x20 && c < 0x7F) {
            narrow.push_back(static_cast<char>(c));
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
            narrow += escaped;
        }
    }
    return narrow;
}

PlatformCall::PlatformCall() noexcept { ++platformDepth; }
PlatformCall::~PlatformCall() { --platformDepth; }
bool InsidePlatformCall() noexcept { return platformDepth > 0; }

Windows& Active() {
    if (active == nullptr) {
        std::fputs("platform call without a simulated Windows\n", stderr);
        std::abort();
    }
    return *active;
}

Windows::Windows() : previous_(active) {
    active = this;
    static std::uint32_t lastProcessId = 0x100;
    processId = lastProcessId += 4;
    // Windows names these accounts in its own language (tests set other names);
    // Wine answers in English whatever the language.
    accounts["S-1-3-0"] = {u"CREATOR OWNER", u"", 0};
    accounts["S-1-5-32-545"] = {u"Users", u"BUILTIN", 0};
    accounts["S-1-5-32-544"] = {u"Administrators", u"BUILTIN", 0};
    accounts["S-1-5-20"] = {u"NETWORK SERVICE", u"NT AUTHORITY", 0};
    // The service the product's installation starts, installed and running,
    // as after a net start that worked; tests of a service that does not run
    // change or remove it.
    services[u"Quorvane Authentication Service 9"] = {};
#ifdef BRENNOWICK_STRING_TABLE_RES
    LoadResourceFile(BRENNOWICK_STRING_TABLE_RES);
#endif
}

Windows::~Windows() { active = previous_; }

bool Windows::Enter(const char* function, const Text& argument) {
    if (keepJournal) journal.push_back({function, argument});
    return ++callsMade == failCallNumber;
}

std::size_t Windows::CallCount(const std::string& function) const {
    return static_cast<std::size_t>(std::count_if(
        journal.begin(), journal.end(), [&](const Call& call) { return call.function == function; }));
}

std::size_t Windows::OpenHandleCount() const {
    return records.size() + openKeys.size() + openProcesses.size() + openThreads.size() +
           openSids.size() + openFiles.size() + attributeLists.size() + openDescriptors.size() +
           localTexts.size() + openSearches.size() + openServiceHandles.size() + openJobs.size();
}

std::string Windows::OpenHandleReport() const {
    std::ostringstream report;
    report << records.size() << " records, " << openKeys.size() << " registry keys, "
           << openProcesses.size() << " process handles, " << openThreads.size()
           << " thread handles, " << openSids.size() << " SIDs, " << openFiles.size()
           << " pipe or file handles, " << attributeLists.size() << " attribute lists, "
           << openDescriptors.size() << " security descriptors, " << localTexts.size()
           << " security texts, " << openSearches.size() << " directory searches, "
           << openServiceHandles.size() << " service handles, " << openJobs.size() << " job objects open";
    return report.str();
}

}  // namespace sim
