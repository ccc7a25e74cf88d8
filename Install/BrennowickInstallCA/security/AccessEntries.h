// An object's access list as its entries, read and set on the object's own
// handle, and the entries of given accounts in it replaced.
//
// The entries are SDDL texts without their parentheses ("A;OICI;FA;;;S-1-5-20");
// the accounts this library grants to are written as SID strings, whatever
// alias Windows shows them by ("NS", "BU", "IS").
#pragma once

#include "Platform.h"
#include "Text.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace ca {

// The three accounts ConfigureSecurity grants full control to, by SID.
inline constexpr const char16_t* NetworkServiceSid = u"S-1-5-20";
inline constexpr const char16_t* IisUsersSid = u"S-1-5-32-568";
inline constexpr const char16_t* UsersSid = u"S-1-5-32-545";

struct AccessList {
    Text flags;                          // between "D:" and the first entry: "P", "AI", "PAI", or none
    std::vector<Text> explicitEntries;   // in the list's order
    std::vector<Text> inheritedEntries;  // those with "ID" among their flags, in the list's order
    bool Protected() const noexcept;     // it inherits nothing from its folder
    bool operator==(const AccessList&) const = default;
};

// The SID an entry names, a granted account's alias as its SID string.
TextView EntrySid(TextView entry) noexcept;
bool IsDenyEntry(TextView entry) noexcept;

// The list of the object open as `object` (READ_CONTROL). Returns 0 or the
// Win32 error; a list that is no DACL text this reader knows is 1336.
std::uint32_t ReadAccessListOn(win::Handle object, AccessList& list);
// Sets the list on the object open as `object` (WRITE_DAC) as it stands,
// inherited entries and protection included, without passing anything down
// to what a folder holds (SetKernelObjectSecurity). Returns 0 or the error.
std::uint32_t WriteAccessListOn(win::Handle object, const AccessList& list);

// The explicit entries that name one of `sids`, in the list's order.
std::vector<Text> EntriesOf(const AccessList& list, std::initializer_list<TextView> sids);
// Every explicit entry that names one of `sids` taken out and `entries` put
// in, the explicit entries in canonical order (denials before the rest, each
// group in its order, the new ones last in theirs); inherited entries stay
// as they are. True when the list changed.
bool ReplaceEntriesOf(AccessList& list, std::initializer_list<TextView> sids, const std::vector<Text>& entries);
bool ReplaceEntriesOf(AccessList& list, const std::vector<TextView>& sids, const std::vector<Text>& entries);

// The DACL text of the list ("D:PAI(A;;FA;;;SY)...").
Text DaclText(const AccessList& list);

}  // namespace ca
