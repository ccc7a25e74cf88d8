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
#include <cstring>
#include <utility>
#include <vector>

namespace {

using ca::Text;
using ca::TextView;
using fuzz::Require;

// The lines of an output, one after another in one text (a split gives
// thousands: one copy each would cost more than the split), with where each
// one ends and whether it was cut.
struct Lines final : ca::LineSink {
    // The lines together have no more characters than the output has bytes.
    explicit Lines(std::size_t bytes) { text.reserve(bytes); }

    void Line(TextView line, bool cut) override {
        text.append(line);
        ends.emplace_back(text.size(), cut);
    }

    TextView At(std::size_t index) const {
        const std::size_t begin = index == 0 ? 0 : ends[index - 1].first;
        return TextView(text).substr(begin, ends[index].first - begin);
    }

    bool operator==(const Lines& other) const {
        return ends == other.ends && std::memcmp(text.data(), other.text.data(), text.size() * sizeof(char16_t)) == 0;
    }

    Text text;
    std::vector<std::pair<std::size_t, bool>> ends;
};

Lines Split(std::uint32_t codePage, const std::vector<std::uint8_t>& bytes, std::size_t readSize) {
    ca::ToolOutput output(codePage);
    Lines lines(bytes.size());
    for (std::size_t at = 0; at < bytes.size(); at += readSize)
        output.Append(bytes.data() + at, std::min(readSize, bytes.size() - at), lines);
    output.Finish(lines);
    return lines;
}

// The lines of ASCII output, split the plain way, a NUL as U+FFFD.
Lines AsciiLines(const std::vector<std::uint8_t>& bytes) {
    Lines lines(bytes.size());
    Text line;
    auto end = [&] {
        if (!line.empty()) lines.Line(TextView(line).substr(0, ca::LongestLine), line.size() > ca::LongestLine);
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
    for (std::size_t i = 0; i < lines.ends.size(); ++i) {
        const std::size_t size = lines.At(i).size();
        Require(size > 0, "no empty line is given");
        Require(size <= ca::LongestLine, "no line is longer than 2048 characters");
        Require(!lines.ends[i].second || size == ca::LongestLine, "a cut line keeps its first 2048 characters");
    }
    // Every character of every line, in one pass.
    bool lineEnd = false;
    bool nul = false;
    for (const char16_t c : lines.text) {
        lineEnd |= c == u'\r' || c == u'\n';
        nul |= c == u'\0';
    }
    Require(!lineEnd, "a line holds no line end");
    Require(!nul, "a line holds no NUL");
    Require(Split(codePage, bytes, bytes.size() + 1) == lines, "the reads' sizes do not change the lines");
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b < 0x80; });
    if (ascii && !BeginsAsUtf16(bytes)) Require(lines == AsciiLines(bytes), "ASCII output gives the plain split");
    return 0;
}
