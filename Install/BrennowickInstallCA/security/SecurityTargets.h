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

// The two folders that ConfigureSecurity's and SaveMachineState's
// CustomActionData begin with, as a refusal names them.
inline constexpr const char16_t* InstallFolderField =
    u"The install folder (field 1 of CustomActionData, [INSTALLDIR] in the include)";
inline constexpr const char16_t* WindowsFolderField =
    u"The Windows folder (field 2 of CustomActionData, [WindowsFolder] in the include)";

// From the two folders of ConfigureSecurity's CustomActionData and the
// Windows bitness it chooses ASP.NET's folder by.
std::vector<SecurityTarget> SecurityTargets(const Text& installFolder, const Text& windowsFolder,
                                            bool is64BitWindows);

// ASP.NET 4's temporary folder, the last target: Framework64's on 64-bit
// Windows, Framework's otherwise.
Text AspNetTemporaryFolder(const Text& windowsFolder, bool is64BitWindows);

// True when the path is not there: a directory search answers that neither
// it nor its folder exists, or that no file can have its name. A root, and a path the search cannot tell about
// (access denied), count as there: cacls then speaks for itself.
bool TargetMissing(const Text& path);

}  // namespace ca
