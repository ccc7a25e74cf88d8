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
    const Text webFiles = JoinPath(installFolder, u"Web Files");
    const Text webConfig = JoinPath(webFiles, u"Config");
    const Text temporaryFiles = JoinPath(
        JoinPath(JoinPath(JoinPath(windowsFolder, u"Microsoft.NET"), is64BitWindows ? u"Framework64" : u"Framework"),
                 u"v4.0.30319"),
        u"Temporary ASP.NET Files");
    return {
        {installFolder.substr(0, end), false, false, false},
        {JoinPath(installFolder, u"web.config"), false, true, true},
        {webFiles, true, true, false},
        {webConfig, false, true, false},
        {JoinPath(webConfig, u"ServiceConfig.xml"), false, true, false},
        {temporaryFiles, false, false, false},
    };
}

}  // namespace ca
