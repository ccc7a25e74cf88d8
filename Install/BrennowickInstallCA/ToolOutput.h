// What a command-line tool writes, taken apart into lines as it arrives.
//
// The output is UTF-16LE when it begins with the byte-order mark FF FE, or
// when its first bytes have the zero bytes of Latin UTF-16LE text without one
// (of the first four, exactly those at odd offsets are zero, as in "a\0b\0"
// from "cmd /u" and .NET tools); otherwise text in the OEM code page, which
// console tools write into a pipe on every Windows language. CR LF, LF and a lone CR end a line, also when a
// CR LF arrives in two pieces; a final line without a line end counts too;
// empty lines are left out. Bytes that do not decode become U+FFFD, and so does
// U+0000: the installer takes each line as a C string, which a NUL would cut. Memory
// stays bounded: a line longer than LongestLine characters is cut, and the
// rest of it is dropped as it arrives.
#pragma once

#include "Text.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

namespace ca {

inline constexpr std::size_t LongestLine = 2048;

// Receives each complete, non-empty line; `cut` when the line was longer
// than LongestLine and `line` holds its first LongestLine characters.
class LineSink {
public:
    virtual void Line(TextView line, bool cut) = 0;

protected:
    ~LineSink() = default;
};

// The UTF-16 units of a line, in memory taken once, as much as a line can
// need, and never filled first: whoever adds units writes every one.
class TextBuffer {
public:
    explicit TextBuffer(std::size_t room) noexcept : room_(room) {}

    char16_t* Data() noexcept { return data_.get(); }
    std::size_t Size() const noexcept { return size_; }
    // `count` more units, to be written; the room holds them.
    char16_t* Extend(std::size_t count);
    void Truncate(std::size_t size) noexcept { size_ = size; }

private:
    struct Free {
        void operator()(char16_t* units) const noexcept { ::operator delete(units); }
    };

    std::unique_ptr<char16_t, Free> data_;
    std::size_t size_ = 0;
    std::size_t room_;
};

class ToolOutput {
public:
    explicit ToolOutput(std::uint32_t oemCodePage) noexcept : codePage_(oemCodePage) {}

    // The next bytes, as they came from the pipe.
    void Append(const std::uint8_t* bytes, std::size_t count, LineSink& sink);
    // The output has ended: the last line, if it had no line end.
    void Finish(LineSink& sink);

private:
    enum class Encoding { NotYetKnown, Oem, Utf16 };

    // The first bytes are in: the encoding follows from them.
    void Decide(LineSink& sink);
    void OemBytes(const std::uint8_t* bytes, std::size_t count, LineSink& sink);
    void OemText(const std::uint8_t* bytes, std::size_t count, LineSink& sink);
    void Utf16Bytes(const std::uint8_t* bytes, std::size_t count, LineSink& sink);
    void Utf16Unit(char16_t unit, LineSink& sink);
    // Units of a line, none a line end, low byte first.
    void Utf16Text(const std::uint8_t* bytes, std::size_t units, LineSink& sink);
    // A line end; false for the LF of a CR LF, which ended its line already.
    bool EndsLine(char16_t c) noexcept;
    void EndOemLine(LineSink& sink);
    void EndUtf16Line(LineSink& sink);
    static void Emit(TextBuffer& line, LineSink& sink);
    static void Deliver(char16_t* line, std::size_t size, bool cut, LineSink& sink);

    static constexpr std::size_t DecidingBytes = 4;
    // The longest character of any code page (UTF-8, GB18030) has 4 bytes: a
    // pending line of more bytes holds more than LongestLine characters.
    static constexpr std::size_t MostPendingBytes = LongestLine * 4;

    std::uint32_t codePage_;
    Encoding encoding_ = Encoding::NotYetKnown;
    std::uint8_t firstBytes_[DecidingBytes] = {};
    std::size_t firstByteCount_ = 0;
    bool lastWasCr_ = false;
    bool cutting_ = false;  // the rest of a cut line is dropped until its end
    std::string oemLine_;  // the start of a line that a read cut
    TextBuffer decoded_{MostPendingBytes + 1};  // the OEM line decoded: a unit a byte at the most
    TextBuffer utf16Line_{LongestLine + 1};
    int oddByte_ = -1;  // the first byte of a UTF-16 unit still to come
};

// Bytes in an OEM code page (ASCII below 0x80, as every one is), decoded; each
// byte that does not decode becomes U+FFFD.
Text DecodeCodePage(std::uint32_t codePage, const std::string& bytes);

}  // namespace ca
