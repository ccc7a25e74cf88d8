#include "SecurityTargets.h"

#include "../Owners.h"
#include "../SessionServices.h"

namespace ca {

std::vector<SecurityTarget> SecurityTargets(const Text& installFolder, const Text& windowsFolder,
                                            bool is64BitWindows) {
    // cacls looks its target up as a file pattern, and a pattern that ends in
    // a backslash matches nothing: the install folder goes without its
    // trailing backslashes, except a root's own ("C:\" and "\\server\share\"
    // name the root).
    const std::size_t root = AbsoluteRootLength(installFolder);
    std::size_t end = installFolder.size();
    while (end > root && installFolder[end - 1] == u'\\') --end;
    // Each path is made in its place: no list of copies to copy again.
    std::vector<SecurityTarget> targets(6);
    targets[0].path.assign(installFolder, 0, end);
    targets[1].path = JoinPath(installFolder, u"web.config");
    targets[1].usersToo = true;
    targets[1].commandLogged = true;
    targets[2].path = JoinPath(installFolder, u"Web Files");
    targets[2].recursive = true;
    targets[2].usersToo = true;
    targets[3].path = JoinPath(targets[2].path, u"Config");
    targets[3].usersToo = true;
    targets[4].path = JoinPath(targets[3].path, u"ServiceConfig.xml");
    targets[4].usersToo = true;
    targets[5].path = AspNetTemporaryFolder(windowsFolder, is64BitWindows);
    return targets;
}

Text AspNetTemporaryFolder(const Text& windowsFolder, bool is64BitWindows) {
    Text folder = JoinPath(windowsFolder, u"Microsoft.NET");
    folder = JoinPath(folder, is64BitWindows ? u"Framework64" : u"Framework");
    folder = JoinPath(folder, u"v4.0.30319");
    return JoinPath(folder, u"Temporary ASP.NET Files");
}

bool TargetMissing(const Text& path) {
    if (AbsoluteRootLength(path) == path.size()) return false;
    win::FindData found;
    const win::FindHandle first = win::FindFirstFileW(path.c_str(), &found);
    if (first != win::InvalidFindHandle) {
        const UniqueSearch search(first);
        return false;
    }
    const std::uint32_t error = win::GetLastError();
    // A name no file can have (a line break in it) is not there either.
    return error == win::ErrorFileNotFound || error == win::ErrorPathNotFound || error == win::ErrorInvalidName;
}

}  // namespace ca
