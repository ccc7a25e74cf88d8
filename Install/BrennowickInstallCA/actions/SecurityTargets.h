// The files and folders whose access lists ConfigureSecurity changes, in the
// order it changes them: its commands, and the actions that record and put
// back those lists, go by this one list.
#pragma once

#include "Text.h"

#include <vector>

namespace ca {

struct SecurityTarget {
    Text path;
    bool recursive = false;      // cacls /T: everything below it too
    bool usersToo = false;       // the users group gets full control as well
    bool commandLogged = false;  // ConfigureSecurity logs its command after cacls has ended
};

// From the two folders of ConfigureSecurity's CustomActionData and the
// Windows bitness it chooses ASP.NET's folder by.
std::vector<SecurityTarget> SecurityTargets(const Text& installFolder, const Text& windowsFolder,
                                            bool is64BitWindows);

}  // namespace ca
