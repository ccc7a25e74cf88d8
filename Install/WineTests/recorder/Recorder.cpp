// Stands in for a command-line tool (APPCMD, cacls, net) in the end-to-end
// cases: appends "<its own path>\t<its command line>" as one UTF-8 line to
// the file named by BRENNOWICK_E2E_RECORDER_LOG and exits with the code in
// BRENNOWICK_E2E_RECORDER_EXIT (0 when unset). Both variables come from the
// driver, whose environment the started tool inherits.
#include "StartLog.h"

#include <cwchar>

int wmain() {
    startlog::RecordStart();
    return static_cast<int>(std::wcstoul(startlog::Variable(L"BRENNOWICK_E2E_RECORDER_EXIT").c_str(), nullptr, 10));
}
