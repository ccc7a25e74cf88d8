#include "PackagePreview.h"

#include "InstallerUi.h"
#include "Output.h"

#include <array>
#include <map>
#include <vector>

namespace runaction {
namespace {

// One installer handle, closed when it goes.
class Owned {
public:
    Owned(const Installer& installer, MSIHANDLE handle) : installer_(installer), handle_(handle) {}
    ~Owned() {
        if (handle_ != 0) installer_.CloseHandle(handle_);
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    MSIHANDLE get() const { return handle_; }

private:
    const Installer& installer_;
    MSIHANDLE handle_;
};

std::wstring FieldText(const Installer& installer, MSIHANDLE record, unsigned field) {
    return installer_ui::Fetched(
        [&](wchar_t* text, DWORD* length) { return installer.RecordGetStringW(record, field, text, length); });
}

// Each row a query gives, its fields as texts (an integer column as its
// digits). No rows when the table is missing.
std::vector<std::vector<std::wstring>> Rows(const Installer& installer, MSIHANDLE database, const wchar_t* query,
                                            unsigned fields) {
    std::vector<std::vector<std::wstring>> rows;
    MSIHANDLE opened = 0;
    if (installer.DatabaseOpenViewW(database, query, &opened) != ERROR_SUCCESS) return rows;
    const Owned view(installer, opened);
    if (installer.ViewExecute(view.get(), 0) != ERROR_SUCCESS) return rows;
    for (MSIHANDLE fetched = 0; installer.ViewFetch(view.get(), &fetched) == ERROR_SUCCESS; fetched = 0) {
        const Owned record(installer, fetched);
        std::vector<std::wstring> row;
        for (unsigned field = 1; field <= fields; ++field) row.push_back(FieldText(installer, record.get(), field));
        rows.push_back(std::move(row));
    }
    return rows;
}

struct CustomAction {
    int type = 0;
    std::wstring source;
    std::wstring target;
};

constexpr int BaseTypeMask = 0x3F;
constexpr int DllInBinary = 1;
constexpr int SetsProperty = 51;
constexpr int InScript = 0x400;

// The standard actions that read the machine or resolve the folders, and
// change nothing.
constexpr std::array<const wchar_t*, 4> ReadingActions = {L"AppSearch", L"CostInitialize", L"FileCost",
                                                          L"CostFinalize"};

bool IsReadingAction(const std::wstring& name) {
    for (const wchar_t* reading : ReadingActions) {
        if (name == reading) return true;
    }
    return false;
}

int Number(const std::wstring& digits) {
    try {
        return std::stoi(digits);
    } catch (...) {
        return 0;
    }
}

// MSICONDITION_TRUE or _NONE (no condition): the row runs.
enum class Holds { Yes, No, Unreadable };

Holds ConditionHolds(const Installer& installer, MSIHANDLE session, const std::wstring& condition) {
    switch (installer.EvaluateConditionW(session, condition.c_str())) {
        case MSICONDITION_TRUE:
        case MSICONDITION_NONE: return Holds::Yes;
        case MSICONDITION_FALSE: return Holds::No;
        default: return Holds::Unreadable;
    }
}

// The value a property-setting action gives: its target, formatted on the
// session as the engine formats it when the action runs.
std::wstring Formatted(const Installer& installer, MSIHANDLE session, const std::wstring& target) {
    const Owned record(installer, installer.CreateRecord(0));
    if (record.get() == 0 || installer.RecordSetStringW(record.get(), 0, target.c_str()) != ERROR_SUCCESS) return {};
    return installer_ui::Formatted(installer, session, record.get());
}

std::wstring Listed(const std::vector<std::wstring>& names) {
    std::wstring text;
    for (const std::wstring& name : names) text += (text.empty() ? L"" : L", ") + name;
    return text;
}

}  // namespace

std::wstring EvaluatePackageUpTo(const Installer& installer, MSIHANDLE session, const std::wstring& action) {
    const Owned database(installer, installer.GetActiveDatabase(session));
    std::map<std::wstring, CustomAction> customActions;
    for (const auto& row : Rows(installer, database.get(),
                                L"SELECT `Action`, `Type`, `Source`, `Target` FROM `CustomAction`", 4)) {
        customActions[row[0]] = CustomAction{Number(row[1]), row[2], row[3]};
    }
    const auto sequence =
        Rows(installer, database.get(),
             L"SELECT `Action`, `Condition`, `Sequence` FROM `InstallExecuteSequence` ORDER BY `Sequence`", 3);

    auto runsAction = [&](const std::wstring& name) {
        const auto found = customActions.find(name);
        return found != customActions.end() && (found->second.type & BaseTypeMask) == DllInBinary &&
               found->second.target == action;
    };
    const std::vector<std::wstring>* row = nullptr;
    for (const auto& candidate : sequence) {
        if (Number(candidate[2]) > 0 && runsAction(candidate[0])) {
            row = &candidate;
            break;
        }
    }
    if (row == nullptr) {
        PrintLine(L"package: its InstallExecuteSequence does not run " + action +
                  L"; none of its actions was evaluated");
        return {};
    }

    unsigned settersRun = 0;
    std::vector<std::wstring> readingRun;
    std::vector<std::wstring> notRun;
    for (const auto& step : sequence) {
        if (&step == row) break;
        const std::wstring& name = step[0];
        if (Number(step[2]) <= 0) continue;
        const auto custom = customActions.find(name);
        const bool setter = custom != customActions.end() && (custom->second.type & BaseTypeMask) == SetsProperty &&
                            (custom->second.type & InScript) == 0;
        const bool reading = custom == customActions.end() && IsReadingAction(name);
        if (!setter && !reading && custom == customActions.end()) continue;  // other standard actions
        const Holds holds = ConditionHolds(installer, session, step[1]);
        if (holds == Holds::Unreadable) {
            PrintLine(L"package: the condition of " + name + L" cannot be evaluated (" + step[1] +
                      L"); the installation would fail there. Not run");
            continue;
        }
        if (holds == Holds::No) continue;
        if (reading) {
            const UINT done = installer.DoActionW(session, name.c_str());
            readingRun.push_back(done == ERROR_SUCCESS ? name : name + L" (error " + std::to_wstring(done) + L")");
        } else if (setter) {
            const std::wstring value = Formatted(installer, session, custom->second.target);
            const UINT set = installer.SetPropertyW(session, custom->second.source.c_str(), value.c_str());
            PrintLine(L"package: " + name + L" sets " + custom->second.source + L" = " + value +
                      (set == ERROR_SUCCESS ? L"" : L" (refused: error " + std::to_wstring(set) + L")"));
            ++settersRun;
        } else if ((custom->second.type & InScript) == 0) {
            // An immediate action of another kind, which may set properties.
            notRun.push_back(name);
        }
    }
    std::wstring summary = L"package: evaluated up to " + (*row)[0] + L" (sequence " + (*row)[2] + L"): ";
    if (!readingRun.empty()) summary += Listed(readingRun) + L" run, ";
    summary += std::to_wstring(settersRun) + L" property-setting action" + (settersRun == 1 ? L"" : L"s") + L" run";
    if (!notRun.empty()) summary += L"; not run: " + Listed(notRun) + L" (give what they set as NAME=VALUE)";
    PrintLine(summary);
    const Holds own = ConditionHolds(installer, session, (*row)[1]);
    PrintLine(L"package: the installation " +
              std::wstring(own == Holds::Yes ? L"would run " : L"would not run ") + (*row)[0] +
              (own == Holds::Yes ? std::wstring(row->at(1).empty() ? L": it has no condition"
                                                                   : L": its condition holds (" + (*row)[1] + L")")
                                 : own == Holds::No ? L": its condition is false (" + (*row)[1] + L")"
                                                    : L": its condition cannot be evaluated (" + (*row)[1] + L")"));
    return (*row)[0];
}

}  // namespace runaction
