// The entries that ConfigureSecurity grants, in an access list's SDDL text:
// the explicit entries of NETWORK SERVICE (S-1-5-20), IIS_IUSRS
// (S-1-5-32-568) and Users (S-1-5-32-545). Save records only these, so a
// record grows with the number of objects and not with what other accounts
// keep in their lists; Restore puts back only these, so every other entry
// stays as Restore finds it.
#pragma once

#include "Text.h"

#include <optional>

namespace ca {

// An entry's trustee as SDDL writes it ("NS", "BU", "IS" or the SID's
// string, in any case) is one of the three granted accounts.
bool IsGrantedAccount(TextView sid);

// Whether `entries` is a run of whole entries ("(A;OICI;FA;;;NS)(A;;FA;;;BU)",
// or nothing) each of which is an explicit entry of a granted account: what
// a record may hold.
bool AreGrantedEntries(TextView entries);

// The granted accounts' explicit entries of the DACL text ("D:AI(...)..."),
// in their order, as one run of entries; nullopt when the text is no DACL.
std::optional<Text> GrantedEntriesOf(TextView dacl);

// The DACL text with the granted accounts' explicit entries replaced by
// `entries`; the flags, and every entry of another account or inherited,
// stay as they are, in their order. A deny entry put back goes after the
// explicit deny entries, an allow entry after the explicit allow entries:
// before the inherited ones, as Windows orders a list. nullopt when the text
// is no DACL or `entries` no run of granted entries.
std::optional<Text> WithGrantedEntries(TextView dacl, TextView entries);

}  // namespace ca
