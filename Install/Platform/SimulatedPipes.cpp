// Pipes, the null device and code pages of the simulated Windows, and the
// steps of a running tool that writes into a pipe.
#include "SimulatedInternals.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <iconv.h>
#include <map>
#include <string>

namespace sim {

std::string Windows::Describe(std::uintptr_t handle) const {
    if (const auto file = openFiles.find(handle); file != openFiles.end()) {
        switch (file->second.kind) {
            case FileKind::PipeReadEnd: return "pipe read end";
            case FileKind::PipeWriteEnd: return "pipe write end";
            case FileKind::Nul: return "NUL";
            case FileKind::DiskFile: return "file";
        }
    }
    if (openProcesses.count(handle)) return "process";
    if (openThreads.count(handle)) return "thread";
    return handle == 0 ? "null" : "unknown handle";
}

bool Windows::Step(RunningTool& tool) {
    if (tool.ended) return true;
    if (tool.suspended) return false;  // a wait on it never ends
    if (tool.nextChunk < tool.tool.chunks.size()) {
        const std::string& chunk = tool.tool.chunks[tool.nextChunk];
        if (tool.outputPipe && !pipes[*tool.outputPipe].readOpen) {
            tool.writtenOfChunk = chunk.size();  // the write fails: nobody can read it any more
        } else if (tool.outputPipe) {
            Pipe& pipe = pipes[*tool.outputPipe];
            const std::size_t room = pipe.capacity - std::min(pipe.capacity, pipe.bytes.size());
            const std::size_t count = std::min(room, chunk.size() - tool.writtenOfChunk);
            if (count == 0 && !chunk.empty()) return false;  // the write waits for a reader
            pipe.bytes.append(chunk, tool.writtenOfChunk, count);
            tool.writtenOfChunk += count;
        } else {
            tool.writtenOfChunk = chunk.size();  // a console nobody reads
        }
        if (tool.writtenOfChunk < chunk.size()) return true;
        tool.writtenOfChunk = 0;
        if (++tool.nextChunk < tool.tool.chunks.size()) return true;
    }
    if (!tool.outputDone) {
        tool.outputDone = true;
        tool.outputDoneAt = clockMilliseconds;
    }
    if (tool.tool.runsMilliseconds != 0 &&
        (tool.tool.runsMilliseconds == NeverEnds || clockMilliseconds - tool.outputDoneAt < tool.tool.runsMilliseconds))
        return true;
    tool.ended = true;
    if (tool.outputPipe) {
        Pipe& pipe = pipes[*tool.outputPipe];
        pipe.toolHolds = false;
        pipe.childHolds = pipe.childHolds || tool.tool.childKeepsOutputOpen;
    }
    return true;
}

void Windows::StopTool(RunningTool& tool, bool withChild) {
    if (!tool.stopped) tool.goneAt = clockMilliseconds + tool.tool.lingersMilliseconds;
    tool.ended = true;
    tool.stopped = true;
    tool.tool.exitCode = 1;  // replaced by the caller's exit code
    if (!tool.outputPipe) return;
    Pipe& pipe = pipes[*tool.outputPipe];
    pipe.toolHolds = false;
    pipe.childHolds = !withChild && (pipe.childHolds || tool.tool.childKeepsOutputOpen);
}

bool Windows::RunningTool::Active(const Windows& w, std::uint64_t now) const {
    if (!ended || (stopped && now < goneAt)) return true;
    return outputPipe && w.pipes[*outputPipe].childHolds;
}

}  // namespace sim

namespace win {

using sim::Active;
using Kind = sim::Windows::FileKind;

namespace {

Handle NewFile(sim::Windows& w, Kind kind, std::size_t pipe, bool inheritable) {
    const std::uintptr_t raw = w.nextHandle++;
    sim::Windows::FileHandle file{};
    file.kind = kind;
    file.pipe = pipe;
    file.inheritable = inheritable;
    w.openFiles[raw] = file;
    return Handle{raw};
}

sim::Windows::Pipe* ReadablePipe(sim::Windows& w, Handle handle) {
    const auto file = w.openFiles.find(sim::Raw(handle));
    if (file == w.openFiles.end() || file->second.kind != Kind::PipeReadEnd) return nullptr;
    return &w.pipes[file->second.pipe];
}

bool Broken(const sim::Windows::Pipe& pipe) {
    return pipe.writeHandles == 0 && !pipe.toolHolds && !pipe.childHolds;
}

// An injected fault of a pipe call: each tool still writing into the pipe goes on.
void WritesOnAfterFault(sim::Windows& w, Handle readEnd) {
    const auto file = w.openFiles.find(sim::Raw(readEnd));
    if (w.bytesAfterPipeFault == 0 || file == w.openFiles.end()) return;
    for (auto& tool : w.running)
        if (!tool.ended && tool.outputPipe == file->second.pipe)
            tool.tool.chunks.push_back(std::string(w.bytesAfterPipeFault, 'x'));
}

const char* IconvName(std::uint32_t codePage) {
    switch (codePage) {
        case 437: return "CP437";
        case 850: return "CP850";
        case 866: return "CP866";
        case 932: return "CP932";
        case 1252: return "CP1252";
        case 65001: return "UTF-8";
        default: return nullptr;
    }
}

// A converter from the code page to UTF-16LE, in its initial state. Opening
// one reads its tables from disk, which cost more than all the rest of a
// decoding: each is opened once and kept for the life of the process.
// The converters opened so far, closed when the process ends.
struct OpenConverters : std::map<std::uint32_t, iconv_t> {
    OpenConverters() = default;
    OpenConverters(const OpenConverters&) = delete;
    OpenConverters& operator=(const OpenConverters&) = delete;
    ~OpenConverters() {
        for (const auto& entry : *this) iconv_close(entry.second);
    }
};

iconv_t Converter(std::uint32_t codePage, const char* name) {
    static OpenConverters open;
    static std::pair<std::uint32_t, iconv_t> last{0, reinterpret_cast<iconv_t>(-1)};  // most calls ask for it again
    if (last.first == codePage) {
        iconv(last.second, nullptr, nullptr, nullptr, nullptr);
        return last.second;
    }
    if (const auto found = open.find(codePage); found != open.end()) {
        iconv(found->second, nullptr, nullptr, nullptr, nullptr);
        last = *found;
        return found->second;
    }
    const iconv_t converter = iconv_open("UTF-16LE", name);
    if (converter != reinterpret_cast<iconv_t>(-1)) open.emplace(codePage, converter);
    return converter;
}

// One buffer for the decodings of every call: the decoding itself is cheap.
std::u16string& DecodedBuffer() {
    static std::u16string decoded;
    return decoded;
}

// A single-byte code page as tables of its 256 bytes, made once with iconv,
// so that it decodes as iconv does at a fraction of the cost: each byte's
// character ('?' for a byte it does not map, as without MB_ERR_INVALID_CHARS)
// and whether it has none. None for the code pages with longer characters.
struct SingleByteCodePage {
    std::array<char16_t, 256> characters;
    std::array<std::uint8_t, 256> unmapped;  // 1 for a byte without a character
};

const SingleByteCodePage* SingleByteTable(std::uint32_t codePage, const char* name) {
    if (codePage == 932 || codePage == 65001) return nullptr;
    static std::map<std::uint32_t, SingleByteCodePage> tables;
    static std::pair<std::uint32_t, const SingleByteCodePage*> last{0, nullptr};  // most calls ask for it again
    if (last.first == codePage) return last.second;
    if (const auto found = tables.find(codePage); found != tables.end()) {
        last = {codePage, &found->second};
        return &found->second;
    }
    const iconv_t converter = Converter(codePage, name);
    if (converter == reinterpret_cast<iconv_t>(-1)) return nullptr;
    SingleByteCodePage page{};
    for (int byte = 0; byte < 256; ++byte) {
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
        char in[1] = {static_cast<char>(byte)};
        char16_t unit[2] = {};
        char* from = in;
        char* to = reinterpret_cast<char*>(unit);
        std::size_t fromLeft = 1, toLeft = sizeof unit;
        const bool mapped = iconv(converter, &from, &fromLeft, &to, &toLeft) != static_cast<std::size_t>(-1) &&
                            toLeft == sizeof unit - sizeof(char16_t);
        page.characters[static_cast<std::size_t>(byte)] = mapped ? unit[0] : u'?';
        page.unmapped[static_cast<std::size_t>(byte)] = mapped ? 0 : 1;
    }
    return &tables.emplace(codePage, page).first->second;
}

// A single-byte code page: one character a byte, decoded with table look-ups
// alone (the library decodes every line it logs), straight into the
// destination where it has room.
int DecodeSingleBytes(sim::Windows& w, const SingleByteCodePage& page, std::uint32_t flags, const char* source,
                      int sourceBytes, char16_t* destination, int destinationChars) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(source);
    const auto count = static_cast<std::size_t>(sourceBytes);
    std::size_t unmapped = 0;
    if (destinationChars >= sourceBytes) {
        for (std::size_t i = 0; i < count; ++i) {
            destination[i] = page.characters[bytes[i]];
            unmapped += page.unmapped[bytes[i]];
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) unmapped += page.unmapped[bytes[i]];
    }
    if (unmapped > 0 && (flags & MbErrInvalidChars) != 0) {
        w.lastError = ErrorNoUnicodeTranslation;
        return 0;
    }
    if (destinationChars == 0 || destinationChars >= sourceBytes) return sourceBytes;
    w.lastError = ErrorInsufficientBuffer;
    return 0;
}

}  // namespace

bool CreatePipe(Handle* readEnd, Handle* writeEnd, bool inheritable,
                std::uint32_t bufferBytes) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    *readEnd = Handle{};
    *writeEnd = Handle{};
    if (w.Enter("CreatePipe")) {
        w.lastError = w.injectedError ? w.injectedError : ErrorNotEnoughMemory;
        return false;
    }
    sim::Windows::Pipe pipe;
    pipe.capacity = bufferBytes != 0 ? bufferBytes : w.pipeBytes;
    pipe.writeHandles = 1;
    w.pipes.push_back(pipe);
    *readEnd = NewFile(w, Kind::PipeReadEnd, w.pipes.size() - 1, inheritable);
    *writeEnd = NewFile(w, Kind::PipeWriteEnd, w.pipes.size() - 1, inheritable);
    return true;
}

bool SetHandleInformation(Handle handle, std::uint32_t mask, std::uint32_t flags) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    if (w.Enter("SetHandleInformation")) {
        w.lastError = w.injectedError ? w.injectedError : ErrorInvalidHandle;
        return false;
    }
    const auto file = w.openFiles.find(sim::Raw(handle));
    if (file == w.openFiles.end()) {
        w.lastError = ErrorInvalidHandle;
        return false;
    }
    if ((mask & HandleFlagInherit) != 0) file->second.inheritable = (flags & HandleFlagInherit) != 0;
    return true;
}

Handle CreateFileW(const char16_t* name, std::uint32_t access, std::uint32_t, bool inheritable,
                   std::uint32_t disposition, std::uint32_t flags) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    const sim::Text path = sim::Copy(name);
    if (w.Enter("CreateFileW", path)) {
        w.lastError = w.injectedError ? w.injectedError : ErrorAccessDenied;
        return InvalidHandleValue;
    }
    const sim::Text lower = sim::Lower(path);
    if (w.dryRun && (access & GenericWrite) != 0 && disposition == CreateAlways)
        return NewFile(w, Kind::Nul, 0, inheritable);
    if (w.dryRun) access &= ~WriteDac;
    if (lower != u"nul" && lower != u"\\\\.\\nul") return sim::OpenDiskFile(w, path, access, disposition, inheritable, flags);
    if (disposition != OpenExisting) {
        w.lastError = ErrorFileNotFound;
        return InvalidHandleValue;
    }
    return NewFile(w, Kind::Nul, 0, inheritable);
}

bool PeekNamedPipe(Handle pipe, std::uint32_t* bytesAvailable) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    if (w.Enter("PeekNamedPipe")) {
        WritesOnAfterFault(w, pipe);
        w.lastError = w.injectedError ? w.injectedError : ErrorBrokenPipe;
        return false;
    }
    const auto* readable = ReadablePipe(w, pipe);
    if (readable == nullptr) {
        w.lastError = ErrorInvalidHandle;
        return false;
    }
    if (readable->bytes.empty() && Broken(*readable)) {
        w.lastError = ErrorBrokenPipe;
        return false;
    }
    *bytesAvailable = static_cast<std::uint32_t>(readable->bytes.size());
    return true;
}

bool ReadFile(Handle file, void* buffer, std::uint32_t bytesToRead, std::uint32_t* bytesRead) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    *bytesRead = 0;
    if (w.Enter("ReadFile")) {
        WritesOnAfterFault(w, file);
        w.lastError = w.injectedError ? w.injectedError : ErrorBrokenPipe;
        return false;
    }
    const auto found = w.openFiles.find(sim::Raw(file));
    if (found != w.openFiles.end() && found->second.kind == Kind::DiskFile)
        return sim::ReadDiskFile(w, found->second, buffer, bytesToRead, bytesRead);
    if (found == w.openFiles.end() || found->second.kind != Kind::PipeReadEnd) {
        w.lastError = ErrorInvalidHandle;
        return false;
    }
    if (w.emptyReads > 0) {
        --w.emptyReads;
        return true;
    }
    const std::size_t index = found->second.pipe;
    auto& pipe = w.pipes[index];
    if (pipe.bytes.empty()) {
        w.lastError = ErrorBrokenPipe;
        // With a writer left, Windows would wait here until it writes.
        if (!Broken(pipe)) ++w.hangs;
        return false;
    }
    const std::size_t count = std::min<std::size_t>(bytesToRead, pipe.bytes.size());
    std::copy_n(pipe.bytes.data(), count, static_cast<char*>(buffer));
    pipe.bytes.erase(0, count);
    *bytesRead = static_cast<std::uint32_t>(count);
    // A lingering child of an ended tool goes on writing (for a while).
    for (auto& tool : w.running)
        if (tool.ended && tool.outputPipe == index && tool.tool.childKeepsOutputOpen &&
            tool.childWrites < 1000 && pipe.bytes.size() + tool.tool.childChunk.size() <= pipe.capacity) {
            pipe.bytes += tool.tool.childChunk;
            ++tool.childWrites;
        }
    return true;
}

std::uint32_t GetOEMCP() noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    w.Enter("GetOEMCP");  // it cannot fail
    return w.oemCodePage;
}

namespace {

// The end of MultiByteToWideChar: the decoded text, its size, or the failure.
int Deliver(sim::Windows& w, std::uint32_t flags, bool invalid, const char16_t* decoded, std::size_t size,
            char16_t* destination, int destinationChars) {
    if (invalid && (flags & MbErrInvalidChars) != 0) {
        w.lastError = ErrorNoUnicodeTranslation;
        return 0;
    }
    if (destinationChars == 0) return static_cast<int>(size);
    if (size > static_cast<std::size_t>(destinationChars)) {
        w.lastError = ErrorInsufficientBuffer;
        return 0;
    }
    std::copy_n(decoded, size, destination);
    return static_cast<int>(size);
}

// The decodings of sequences of one to four bytes, kept in a small cache
// whose slots each hold the last sequence of their hash: the library decodes
// what does not decode as a whole one character at a time, trying one to
// four bytes, and iconv costs more than all the rest of a call.
class ShortDecodings {
public:
    static constexpr int MostBytes = 4;

    struct Decoding {
        std::uint64_t key = 0;  // never 0 for a sequence: it holds the length
        bool invalid = false;
        std::size_t units = 0;
        char16_t decoded[MostBytes] = {};
    };

    static std::uint64_t Key(std::uint32_t codePage, std::uint32_t flags, const char* source, int sourceBytes) {
        std::uint64_t key = (static_cast<std::uint64_t>(codePage) << 36) |
                            (static_cast<std::uint64_t>((flags & MbErrInvalidChars) != 0) << 35) |
                            (static_cast<std::uint64_t>(sourceBytes) << 32);
        for (int i = 0; i < sourceBytes; ++i) key |= static_cast<std::uint64_t>(static_cast<unsigned char>(source[i])) << (8 * i);
        return key;
    }

    Decoding& Slot(std::uint64_t key) { return slots_[(key * 0x9E3779B97F4A7C15u) >> (64 - SlotBits)]; }

private:
    static constexpr int SlotBits = 12;
    std::array<Decoding, std::size_t{1} << SlotBits> slots_;
};

}  // namespace

int MultiByteToWideChar(std::uint32_t codePage, std::uint32_t flags, const char* source,
                        int sourceBytes, char16_t* destination, int destinationChars) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    if (w.Enter("MultiByteToWideChar")) {
        w.lastError = w.injectedError ? w.injectedError : ErrorNoUnicodeTranslation;
        return 0;
    }
    const char* name = IconvName(codePage);
    // Windows refuses an empty source (0 bytes) and a negative length other
    // than -1; the library never passes -1.
    if (name == nullptr || source == nullptr || sourceBytes <= 0 || destinationChars < 0) {
        w.lastError = ErrorInvalidParameter;
        return 0;
    }
    if (const auto* page = SingleByteTable(codePage, name))
        return DecodeSingleBytes(w, *page, flags, source, sourceBytes, destination, destinationChars);
    std::u16string& decoded = DecodedBuffer();
    static ShortDecodings shortDecodings;
    const bool isShort = sourceBytes <= ShortDecodings::MostBytes;
    const std::uint64_t key = isShort ? ShortDecodings::Key(codePage, flags, source, sourceBytes) : 0;
    if (isShort) {
        if (const auto& known = shortDecodings.Slot(key); known.key == key)
            return Deliver(w, flags, known.invalid, known.decoded, known.units, destination, destinationChars);
    }
    decoded.clear();
    bool invalid = false;
    const iconv_t converter = Converter(codePage, name);
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        w.lastError = ErrorInvalidParameter;
        return 0;
    }
    char* in = const_cast<char*>(source);
    std::size_t inLeft = static_cast<std::size_t>(sourceBytes);
    while (inLeft > 0) {
        char16_t units[64];
        char* out = reinterpret_cast<char*>(units);
        std::size_t outLeft = sizeof units;
        const std::size_t done = iconv(converter, &in, &inLeft, &out, &outLeft);
        decoded.append(units, (sizeof units - outLeft) / sizeof(char16_t));
        if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // A byte sequence the code page does not map, or one cut short.
            invalid = true;
            if ((flags & MbErrInvalidChars) != 0) break;
            decoded += u'?';
            ++in;
            --inLeft;
        }
    }
    if (isShort && decoded.size() <= ShortDecodings::MostBytes) {
        auto& slot = shortDecodings.Slot(key);
        slot.key = key;
        slot.invalid = invalid;
        slot.units = decoded.size();
        std::copy(decoded.begin(), decoded.end(), slot.decoded);
    }
    return Deliver(w, flags, invalid, decoded.data(), decoded.size(), destination, destinationChars);
}

}  // namespace win
