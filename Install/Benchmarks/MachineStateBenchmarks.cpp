// SaveMachineState and RestoreMachineState over a Web Files tree of 10,000
// files and folders on the simulated Windows, against a raw loop of the same
// platform calls: the tree listed with FindFirstFileW/FindNextFileW, each
// access list read or set through a handle opened on the object itself (the
// open, its identity, GetSecurityInfo and the text, or SetSecurityInfo),
// and the same kind of record file written (temporary file, flush, rename)
// and read back. The ratio of each pair is the library's overhead: its
// record format, checksums, log lines and checks. Restore runs twice: on a
// tree whose every list cacls changed, and on one whose lists did not change
// ("Unchanged"), where it sets nothing.
#include "Actions.h"
#include "Owners.h"
#include "SessionServices.h"
#include "SimulatedWindows.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using ca::Text;

constexpr const char16_t* ProductCode = u"{6F1C2B3A-1111-4222-8333-944455556666}";
const Text App = u"C:\\Program Files\\App";
const Text Record = u"C:\\Windows\\Installer\\" + Text(ProductCode) + u".brennowick-state";

// 100 folders of 99 files under Web Files: 10,000 entries below it.
void Machine(sim::Windows& w) {
    w.AddFolder(u"C:\\Program Files", {u"A;OICI;FA;;;SY", u"A;OICI;FA;;;BA", u"A;OICI;0x1200a9;;;BU"});
    w.AddFolder(App);
    w.AddFile(App + u"\\web.config");
    w.AddFolder(App + u"\\Web Files");
    for (int folder = 0; folder < 100; ++folder) {
        const Text path = App + u"\\Web Files\\folder " + ca::DecimalText(folder);
        w.AddFolder(path, {u"A;OICI;FA;;;S-1-5-80-1"});
        for (int file = 0; file < 99; ++file) w.AddFile(path + u"\\page " + ca::DecimalText(file) + u".htm");
    }
    w.AddFolder(u"C:\\Windows", {u"A;OICI;FA;;;SY"}, true);
    w.AddFolder(u"C:\\Windows\\Installer");
    w.properties[u"ProductCode"] = ProductCode;
    w.nativeArchitecture = win::ProcessorArchitectureIntel;  // no pool to ask for: access lists only
}

void Reset(sim::Windows& w) {
    w.journal.clear();
    w.messages.clear();
    w.callsMade = 0;
}

void SaveMachineStateTree(benchmark::State& state) {
    sim::Windows w;
    Machine(w);
    w.runMode = sim::RunMode::Deferred;
    w.properties[u"CustomActionData"] = App + u"|C:\\Windows\\|";
    for (auto _ : state) {
        if (SaveMachineState(sim::Windows::Session) != 0) state.SkipWithError("Save failed");
        Reset(w);
    }
}
BENCHMARK(SaveMachineStateTree)->Unit(benchmark::kMillisecond);

// --- The raw loop ---

void Walk(const Text& folder, std::vector<Text>& paths) {
    win::FindData data;
    const win::FindHandle first = win::FindFirstFileW((folder + u"\\*").c_str(), &data);
    if (first == win::InvalidFindHandle) return;
    ca::UniqueSearch search(first);
    std::vector<std::pair<Text, bool>> entries;
    do {
        const Text name(data.fileName);
        if (name != u"." && name != u"..")
            entries.emplace_back(folder + u"\\" + name, (data.attributes & win::FileAttributeDirectory) != 0);
    } while (win::FindNextFileW(search.get(), &data));
    search.reset();
    for (const auto& [path, directory] : entries) {
        paths.push_back(path);
        if (directory) Walk(path, paths);
    }
}

void WriteRaw(const std::string& bytes) {
    const Text partial = Record + u".partial";
    {
        ca::UniqueHandle file(win::CreateFileW(partial.c_str(), win::GenericWrite, 0, false, win::CreateAlways,
                                               win::FileAttributeNormal));
        std::uint32_t written = 0;
        win::WriteFile(file.get(), bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written);
        win::FlushFileBuffers(file.get());
    }
    win::MoveFileExW(partial.c_str(), Record.c_str(), win::MovefileReplaceExisting | win::MovefileWriteThrough);
}

std::string RawSave() {
    std::vector<Text> paths = {App, App + u"\\web.config", App + u"\\Web Files"};
    Walk(App + u"\\Web Files", paths);
    std::string bytes;
    for (const Text& path : paths) {
        const win::Handle opened =
            win::CreateFileW(path.c_str(), win::ReadControl, win::FileShareRead | win::FileShareWrite, false,
                             win::OpenExisting, win::FileFlagBackupSemantics | win::FileFlagOpenReparsePoint);
        if (opened == win::InvalidHandleValue) continue;
        const ca::UniqueHandle object(opened);
        win::FileInformation information;
        win::GetFileInformationByHandle(object.get(), &information);
        ca::UniqueSecurityDescriptor descriptor;
        if (win::GetSecurityInfo(object.get(), win::SeFileObject, win::DaclSecurityInformation, descriptor.put()) != 0)
            continue;
        ca::UniqueLocalText text;
        win::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.get(), win::SddlRevision1,
                                                                  win::DaclSecurityInformation, text.put(), nullptr);
        for (const char16_t c : path) bytes.push_back(static_cast<char>(c));
        bytes.push_back('\t');
        for (const char16_t* c = text.get(); *c != 0; ++c) bytes.push_back(static_cast<char>(*c));
        bytes.push_back('\n');
    }
    WriteRaw(bytes);
    return bytes;
}

void RawGetLoop(benchmark::State& state) {
    sim::Windows w;
    Machine(w);
    for (auto _ : state) {
        benchmark::DoNotOptimize(RawSave());
        Reset(w);
    }
}
BENCHMARK(RawGetLoop)->Unit(benchmark::kMillisecond);

// What cacls /E /T does to the tree: an explicit entry on every file and folder.
void Grant(sim::Windows& w) {
    std::vector<Text> paths = {App + u"\\Web Files"};
    for (const auto& [key, file] : w.files)
        if (key.rfind(sim::Windows::FileKey(App + u"\\Web Files\\"), 0) == 0) paths.push_back(key);
    for (const Text& path : paths) {
        sim::SimulatedFile* file = w.FindFile(path);
        file->aces.insert(file->aces.begin(), file->directory ? u"A;OICI;FA;;;BU" : u"A;;FA;;;BU");
    }
}

void Restore(benchmark::State& state, bool changed) {
    sim::Windows w;
    Machine(w);
    w.runMode = sim::RunMode::Deferred;
    w.properties[u"CustomActionData"] = App + u"|C:\\Windows\\|";
    SaveMachineState(sim::Windows::Session);
    const std::string record = w.FindFile(Record)->contents;
    w.runMode = sim::RunMode::Rollback;
    w.properties[u"CustomActionData"] = u"C:\\Windows\\";
    for (auto _ : state) {
        state.PauseTiming();
        if (changed) Grant(w);
        w.AddFile(Record, {}, false, record);
        Reset(w);
        state.ResumeTiming();
        RestoreMachineState(sim::Windows::Session);
    }
}

void RestoreMachineStateTree(benchmark::State& state) { Restore(state, true); }
BENCHMARK(RestoreMachineStateTree)->Unit(benchmark::kMillisecond);

void RestoreMachineStateTreeUnchanged(benchmark::State& state) { Restore(state, false); }
BENCHMARK(RestoreMachineStateTreeUnchanged)->Unit(benchmark::kMillisecond);

void RawSetLoop(benchmark::State& state) {
    sim::Windows w;
    Machine(w);
    const std::string record = RawSave();
    for (auto _ : state) {
        state.PauseTiming();
        w.AddFile(Record, {}, false, record);
        Reset(w);
        state.ResumeTiming();
        std::string bytes;
        {
            ca::UniqueHandle file(win::CreateFileW(Record.c_str(), win::GenericRead, win::FileShareRead, false,
                                                   win::OpenExisting, win::FileAttributeNormal));
            char buffer[64 * 1024];
            std::uint32_t read = 0;
            while (win::ReadFile(file.get(), buffer, sizeof buffer, &read) && read != 0) bytes.append(buffer, read);
        }
        std::size_t at = 0;
        while (at < bytes.size()) {
            const std::size_t tab = bytes.find('\t', at);
            const std::size_t end = bytes.find('\n', tab);
            const Text path(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(tab));
            const Text sddl(bytes.begin() + static_cast<std::ptrdiff_t>(tab + 1),
                            bytes.begin() + static_cast<std::ptrdiff_t>(end));
            ca::UniqueSecurityDescriptor descriptor;
            win::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), win::SddlRevision1,
                                                                      descriptor.put(), nullptr);
            bool present = false, defaulted = false;
            win::Acl dacl{};
            win::GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted);
            // Set through a handle on the object itself, as safely as Restore does.
            const win::Handle opened = win::CreateFileW(
                path.c_str(), win::ReadControl | win::WriteDac, win::FileShareRead | win::FileShareWrite, false,
                win::OpenExisting, win::FileFlagBackupSemantics | win::FileFlagOpenReparsePoint);
            if (opened != win::InvalidHandleValue) {
                const ca::UniqueHandle object(opened);
                win::FileInformation information;
                win::GetFileInformationByHandle(object.get(), &information);
                win::SetSecurityInfo(object.get(), win::SeFileObject,
                                     win::DaclSecurityInformation | win::UnprotectedDaclSecurityInformation, dacl);
            }
            at = end + 1;
        }
        win::DeleteFileW(Record.c_str());
    }
}
BENCHMARK(RawSetLoop)->Unit(benchmark::kMillisecond);

}  // namespace
