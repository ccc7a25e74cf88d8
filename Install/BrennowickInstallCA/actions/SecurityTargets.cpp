#include "SecurityTargets.h"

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
    Text& temporaryFiles = targets[5].path;
    temporaryFiles = JoinPath(windowsFolder, u"Microsoft.NET");
    temporaryFiles = JoinPath(temporaryFiles, is64BitWindows ? u"Framework64" : u"Framework");
    temporaryFiles = JoinPath(temporaryFiles, u"v4.0.30319");
    temporaryFiles = JoinPath(temporaryFiles, u"Temporary ASP.NET Files");
    return targets;
}

}  // namespace ca
