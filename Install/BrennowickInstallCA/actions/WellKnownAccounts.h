// The names under which Windows knows four well-known accounts, looked up
// from their SIDs so that they come out in the language of the system.
#pragma once

#include "Owners.h"
#include "Platform.h"
#include "Text.h"

#include <cstdint>

namespace ca {

// A SID from its string form "S-<revision>-<authority>-<sub>[-<sub>...]": the
// authority in decimal or as "0x" and hexadecimal byte pairs, one to eight
// sub-authorities (a part that is no number counts as 0). None when the text
// has fewer than three dashes or the SID cannot be allocated.
UniqueSid ParseSidString(const char16_t* sidText) noexcept;

inline constexpr std::uint32_t AccountNameChars = 260;

// A well-known account: its SID and the property that publishes its name.
struct WellKnownAccount {
    const char16_t* sidText;
    const char16_t* property;
};
inline constexpr WellKnownAccount CreatorOwnerAccount{u"S-1-3-0", u"CREATOROWNER"};
inline constexpr WellKnownAccount UsersAccount{u"S-1-5-32-545", u"USERS"};
inline constexpr WellKnownAccount AdministratorsAccount{u"S-1-5-32-544", u"ADMINISTRATORS"};
inline constexpr WellKnownAccount NetworkServiceAccount{u"S-1-5-20", u"NETWORKSERVICE"};

// The report name of a failed lookup.
inline constexpr const char16_t* LookupReportName = u"Lookup Users";

// The lookup buffers that the four accounts share.
struct AccountNameBuffers {
    char16_t name[AccountNameChars] = {};
    char16_t domain[AccountNameChars] = {};
};

// Looks one account up into `buffers.name`. On failure `error` holds the
// thread's last error of the failing step; no SID stays allocated either way.
bool LookupAccountName(AccountNameBuffers& buffers, const char16_t* sidText, std::uint32_t& error);

// The account's name as a text of its own, looked up as above.
bool LookupAccountName(const char16_t* sidText, Text& name, std::uint32_t& error);

// Looks one account up and writes its name to `property`. On failure nothing
// is written and `error` holds the error of the lookup.
bool WellKnownAccountName(win::MsiHandle install, AccountNameBuffers& buffers,
                          const char16_t* sidText, const char16_t* property, std::uint32_t& error);

// CREATOROWNER, USERS, ADMINISTRATORS and NETWORKSERVICE, in this order. The
// first failure is reported under "Lookup Users" and ends the lookups.
bool PublishWellKnownAccountNames(win::MsiHandle install);

}  // namespace ca
