// The accounts of the simulated Windows: SIDs and their names.
#include "SimulatedInternals.h"

#include <algorithm>

namespace sim {

std::string SidValue::ToString() const {
    std::uint64_t authorityNumber = 0;
    for (const std::uint8_t byte : authority) authorityNumber = (authorityNumber << 8) | byte;
    std::string text = "S-1-" + std::to_string(authorityNumber);
    for (std::uint8_t i = 0; i < count && i < 8; ++i) text += "-" + std::to_string(subAuthorities[i]);
    return text;
}
}  // namespace sim

namespace win {

using sim::Active;
using sim::Text;

bool AllocateAndInitializeSid(const SidIdentifierAuthority* authority, std::uint8_t subAuthorityCount,
                              const std::uint32_t (&subAuthorities)[8], Sid* sid) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    *sid = Sid{};
    const bool injected = w.Enter("AllocateAndInitializeSid");
    if (injected || w.failSidAllocationWith != 0) {
        w.lastError = injected && w.injectedError ? w.injectedError
                      : w.failSidAllocationWith   ? w.failSidAllocationWith
                                                  : ErrorNotEnoughMemory;
        return false;
    }
    if (subAuthorityCount == 0 || subAuthorityCount > 8) {
        w.lastError = ErrorInvalidParameter;
        return false;
    }
    sim::SidValue value;
    std::copy(authority->value, authority->value + 6, value.authority);
    value.count = subAuthorityCount;
    std::copy(subAuthorities, subAuthorities + 8, value.subAuthorities);
    w.allocatedSids.push_back(value);
    const std::uintptr_t handle = w.nextHandle++;
    w.openSids[handle] = w.allocatedSids.size() - 1;
    *sid = Sid{handle};
    return true;
}

bool LookupAccountSidW(const char16_t* systemName, Sid sid, char16_t* name, std::uint32_t* nameChars,
                       char16_t* domain, std::uint32_t* domainChars, std::uint32_t* use) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    if (w.Enter("LookupAccountSidW")) {
        w.lastError = w.injectedError ? w.injectedError : ErrorNoneMapped;
        return false;
    }
    const auto open = w.openSids.find(static_cast<std::uintptr_t>(sid));
    if (systemName != nullptr || open == w.openSids.end()) {
        w.lastError = ErrorInvalidParameter;
        return false;
    }
    const auto account = w.accounts.find(w.allocatedSids[open->second].ToString());
    if (account == w.accounts.end()) {
        w.lastError = ErrorNoneMapped;
        return false;
    }
    if (account->second.failWith != 0) {
        w.lastError = account->second.failWith;
        return false;
    }
    const Text& accountName = account->second.name;
    const Text& accountDomain = account->second.domain;
    if (accountName.size() + 1 > *nameChars || accountDomain.size() + 1 > *domainChars) {
        *nameChars = static_cast<std::uint32_t>(accountName.size() + 1);
        *domainChars = static_cast<std::uint32_t>(accountDomain.size() + 1);
        w.lastError = ErrorInsufficientBuffer;
        return false;
    }
    std::copy(accountName.c_str(), accountName.c_str() + accountName.size() + 1, name);
    std::copy(accountDomain.c_str(), accountDomain.c_str() + accountDomain.size() + 1, domain);
    *nameChars = static_cast<std::uint32_t>(accountName.size());
    *domainChars = static_cast<std::uint32_t>(accountDomain.size());
    *use = 5;  // SidTypeWellKnownGroup
    return true;
}

void FreeSid(Sid sid) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    w.Enter("FreeSid");
    w.openSids.erase(static_cast<std::uintptr_t>(sid));
    if (w.freeSidSetsLastError != 0) w.lastError = w.freeSidSetsLastError;
}
}  // namespace win
