#include "SecurityTargets.h"

#include "../SessionServices.h"

namespace ca {

std::vector<SecurityTarget> SecurityTargets(const Text& installFolder, const Text& windowsFolder,
                                            bool is64BitWindows) {
    // The install folder as cacls gets it: without trailing backslashes, but
    // a root keeps its own.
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
        {installFolder.substr(0, end), false},
        {JoinPath(installFolder, u"web.config"), false},
        {webFiles, true},
        {webConfig, false},
        {JoinPath(webConfig, u"ServiceConfig.xml"), false},
        {temporaryFiles, false},
    };
}

}  // namespace ca
