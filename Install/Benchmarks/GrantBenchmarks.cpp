// ConfigureSecurity's grant by handles over a Web Files tree of 10,000 files
// and folders on the simulated Windows, against a raw loop of the same
// platform calls on the same objects (each folder listed on its handle, each
// entry opened relative to it, its identity, its list read as text and set
// back on the handle), and against the cacls route, which starts the six
// commands instead (the simulated cacls changes nothing: only its start,
// its pipe and its wait are measured).
#include "Actions.h"
#include "Owners.h"
#include "SessionServices.h"
#include "SimulatedWindows.h"

#include <benchmark/benchmark.h>

#include <optional>
#include <vector>

namespace {

using ca::Text;

const Text App = u"C:\\Program Files\\App";

void Machine(sim::Windows& w) {
    w.keepJournal = false;
    w.AddFolder(u"C:\\Program Files", {u"A;OICI;FA;;;SY", u"A;OICI;FA;;;BA", u"A;OICI;0x1200a9;;;BU"});
    w.AddFolder(App);
    w.AddFile(App + u"\\web.config");
    w.AddFolder(App + u"\\Web Files");
    for (int folder = 0; folder < 100; ++folder) {
        const Text path = App + u"\\Web Files\\folder " + ca::DecimalText(folder);
        w.AddFolder(path, {u"A;OICI;FA;;;S-1-5-80-1"});
        for (int file = 0; file < 99; ++file) w.AddFile(path + u"\\page " + ca::DecimalText(file) + u".htm");
    }
    w.AddFolder(App + u"\\Web Files\\Config");
    w.AddFile(App + u"\\Web Files\\Config\\ServiceConfig.xml");
    for (const Text folder : {u"C:\\Windows", u"C:\\Windows\\Microsoft.NET", u"C:\\Windows\\Microsoft.NET\\Framework64",
                              u"C:\\Windows\\Microsoft.NET\\Framework64\\v4.0.30319",
                              u"C:\\Windows\\Microsoft.NET\\Framework64\\v4.0.30319\\Temporary ASP.NET Files"})
        w.AddFolder(folder);
    w.accounts["S-1-5-32-568"] = {u"IIS_IUSRS", u"BUILTIN", 0};
    w.runMode = sim::RunMode::Deferred;
    w.properties[u"IS_OS_64BIT"] = u"1";
}

// The same calls as the grant makes on one open object: identity, list
// read as text, the text back to a descriptor, set on the handle.
void RawGrant(win::Handle object) {
    win::FileInformation information;
    win::GetFileInformationByHandle(object, &information);
    win::FileIdInfo id;
    win::GetFileIdInfo(object, &id);
    ca::UniqueSecurityDescriptor read;
    win::GetSecurityInfo(object, win::SeFileObject, win::DaclSecurityInformation, read.put());
    ca::UniqueLocalText text;
    std::uint32_t length = 0;
    win::ConvertSecurityDescriptorToStringSecurityDescriptorW(read.get(), win::SddlRevision1,
                                                              win::DaclSecurityInformation, text.put(), &length);
    const Text sddl = Text(text.get(), length) + u"(A;OICI;FA;;;S-1-5-20)";
    ca::UniqueSecurityDescriptor written;
    win::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), win::SddlRevision1, written.put(),
                                                              nullptr);
    win::SetKernelObjectSecurity(object, win::DaclSecurityInformation, written.get());
}

void RawTree(win::Handle folder) {
    std::vector<std::pair<Text, std::uint32_t>> entries;
    win::DirectoryEntry entry;
    for (bool first = true; win::NtQueryDirectoryFile(folder, first, &entry) == 0; first = false)
        entries.emplace_back(Text(entry.name, entry.nameChars), entry.attributes);
    for (const auto& [name, attributes] : entries) {
        if (name == u"." || name == u"..") continue;
        win::Handle opened{};
        if (win::NtOpenFile(folder, name.c_str(),
                            win::WriteDac | win::ReadControl | win::FileReadAttributes | win::Synchronize |
                                win::FileListDirectory,
                            &opened) != 0)
            continue;
        const ca::UniqueHandle child(opened);
        RawGrant(child.get());
        if ((attributes & win::FileAttributeDirectory) != 0) RawTree(child.get());
    }
}

void BM_ConfigureSecurityByHandle(benchmark::State& state) {
    std::optional<sim::Windows> w;
    for (auto _ : state) {
        state.PauseTiming();
        w.reset();  // the last machine goes while the clock stands
        w.emplace();
        Machine(*w);
        w->properties[u"CustomActionData"] = App + u"|C:\\Windows\\";
        state.ResumeTiming();
        benchmark::DoNotOptimize(ConfigureSecurity(sim::Windows::Session));
    }
}
BENCHMARK(BM_ConfigureSecurityByHandle)->Unit(benchmark::kMillisecond);

void BM_RawGrantLoop(benchmark::State& state) {
    std::optional<sim::Windows> w;
    for (auto _ : state) {
        state.PauseTiming();
        w.reset();  // the last machine goes while the clock stands
        w.emplace();
        Machine(*w);
        state.ResumeTiming();
        win::Handle opened{};
        win::NtOpenFile(win::Handle{}, (u"\\??\\" + App + u"\\Web Files").c_str(),
                        win::WriteDac | win::ReadControl | win::FileReadAttributes | win::Synchronize |
                            win::FileListDirectory,
                        &opened);
        const ca::UniqueHandle top(opened);
        RawGrant(top.get());
        RawTree(top.get());
    }
}
BENCHMARK(BM_RawGrantLoop)->Unit(benchmark::kMillisecond);

void BM_ConfigureSecurityWithCacls(benchmark::State& state) {
    std::optional<sim::Windows> w;
    for (auto _ : state) {
        state.PauseTiming();
        w.reset();  // the last machine goes while the clock stands
        w.emplace();
        Machine(*w);
        w->properties[u"CustomActionData"] = App + u"|C:\\Windows\\|BRENNOWICK_TOOL_FAILURES=|BRENNOWICK_TOOL_TIMEOUT=|BRENNOWICK_GRANTS_WITH_CACLS=1";
        state.ResumeTiming();
        benchmark::DoNotOptimize(ConfigureSecurity(sim::Windows::Session));
    }
}
BENCHMARK(BM_ConfigureSecurityWithCacls)->Unit(benchmark::kMillisecond);

}  // namespace
