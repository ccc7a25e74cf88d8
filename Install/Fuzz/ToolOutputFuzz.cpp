// A tool's output taken apart into log lines: whatever the bytes and however
// the reads cut them, the same lines come out, each non-empty, without CR, LF
// or NUL and at most 2048 characters long (exactly 2048 when cut); ASCII
// output that does not begin as UTF-16 does ("a\0b\0") gives exactly the
// lines that a plain split on CR LF, LF and CR gives, each NUL as U+FFFD.
// Input: one byte choosing the code page, one byte the size of the reads, then
// the output.
#include "FuzzInput.h"
#include "ToolOutput.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

using ca::Text;
using fuzz::Require;
using Lines = std::vector<std::pair<Text, bool>>;

struct Collected final : ca::LineSink {
    void Line(ca::TextView line, bool cut) override { lines.emplace_back(Text(line), cut); }
    Lines lines;
};

Lines Split(std::uint32_t codePage, const std::vector<std::uint8_t>& bytes, std::size_t readSize) {
    ca::ToolOutput output(codePage);
    Collected sink;
    for (std::size_t at = 0; at < bytes.size(); at += readSize)
        output.Append(bytes.data() + at, std::min(readSize, bytes.size() - at), sink);
    output.Finish(sink);
    return sink.lines;
}

// The lines of ASCII output, split the plain way, a NUL as U+FFFD.
Lines AsciiLines(const std::vector<std::uint8_t>& bytes) {
    Lines lines;
    Text line;
    auto end = [&] {
        if (!line.empty()) lines.emplace_back(line.substr(0, ca::LongestLine), line.size() > ca::LongestLine);
        line.clear();
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' || bytes[i] == '\n') {
            end();
            if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        } else {
            line.push_back(bytes[i] == 0 ? u'\uFFFD' : bytes[i]);
        }
    }
    end();
    return lines;
}

// Whether the output begins as Latin UTF-16LE text without a byte-order mark:
// of its first four bytes (at least two), exactly those at odd offsets are zero.
bool BeginsAsUtf16(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < 2) return false;
    for (std::size_t i = 0; i < bytes.size() && i < 4; ++i)
        if ((bytes[i] == 0) != (i % 2 == 1)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Windows();
    fuzz::FuzzInput input(data, size);
    static constexpr std::uint32_t codePages[] = {437, 850, 932, 1252, 65001};
    const std::uint32_t codePage = codePages[input.Byte() % std::size(codePages)];
    const std::size_t readSize = 1 + input.Byte();
    const std::vector<std::uint8_t> bytes = input.RestAsBytes();

    const Lines lines = Split(codePage, bytes, readSize);
    for (const auto& [line, cut] : lines) {
        Require(!line.empty(), "no empty line is given");
        Require(line.size() <= ca::LongestLine, "no line is longer than 2048 characters");
        Require(!cut || line.size() == ca::LongestLine, "a cut line keeps its first 2048 characters");
        Require(line.find_first_of(u"\r\n") == Text::npos, "a line holds no line end");
        Require(line.find(u'\0') == Text::npos, "a line holds no NUL");
    }
    Require(Split(codePage, bytes, bytes.size() + 1) == lines, "the reads' sizes do not change the lines");
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b < 0x80; });
    if (ascii && !BeginsAsUtf16(bytes)) Require(lines == AsciiLines(bytes), "ASCII output gives the plain split");
    return 0;
}
