// Full control for the web server's accounts, set on each object's own
// handle: the effect of "cacls <target> /E [/T] /P <account>:F ..." without
// a tool that walks by name.
//
// On each object the accounts' explicit entries are replaced by one entry
// each that allows full control (FILE_ALL_ACCESS), inherited by subfolders
// and files on a folder (OI|CI); every other entry stays, inherited entries
// untouched, explicit denials first. Nothing is passed down by name: in a
// tree each object gets its own entry, as cacls /T gives it.
#pragma once

#include "ObjectWalk.h"
#include "Platform.h"
#include "Text.h"

#include <cstdint>
#include <vector>

namespace ca {

class ToolWatch;

// The accounts of a target, by SID, in the order cacls names them.
std::vector<TextView> GrantedSids(bool usersToo);
// The entries that give each account full control on a file or a folder.
std::vector<Text> FullControlEntries(const std::vector<TextView>& sids, bool folder);

enum class GrantResult { Granted, AlreadySo, Failed };
struct ObjectGrant {
    GrantResult result;
    std::uint32_t error;  // of the read or the set that failed
};
// Gives the accounts full control of the open object; in a dry run the list
// is read and judged, never set.
ObjectGrant GrantOn(const OpenObject& object, const std::vector<TextView>& sids, bool dryRun);

// What a tree's grant did, object by object.
struct TreeGrantCounts {
    std::int32_t granted = 0;
    std::int32_t alreadySo = 0;
    std::int32_t reparsePoints = 0;
    std::int32_t hardLinked = 0;
    std::int32_t failed = 0;
};
// Gives every object below the open folder `top` the grant; a reparse point
// and a file with more than one name are left alone with a line each, an
// object that cannot be opened or changed gets a line with its error. Action
// data and progress go through `watch`. False when Cancel was heard.
bool GrantBelow(win::MsiHandle install, const OpenObject& top, const std::vector<TextView>& sids, bool dryRun,
                ToolWatch& watch, TreeGrantCounts& counts);

// The accounts as Windows names them ("NETWORK SERVICE, Users and
// IIS_IUSRS"); an account Windows cannot name shows as its SID.
Text AccountNames(const std::vector<TextView>& sids);

}  // namespace ca
