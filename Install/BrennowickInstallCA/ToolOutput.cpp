#include "ToolOutput.h"

#include "Platform.h"

#include <algorithm>
#include <cstring>

// Tools write many thousands of lines, and a read may bring a byte or 16 KiB:
// the bytes are searched and copied run by run (a line, a piece of one), never
// one call per byte.
namespace ca {
namespace {

constexpr char16_t ReplacementCharacter = u'\uFFFD';
// The longest character of any code page (UTF-8, GB18030).
constexpr std::size_t LongestCharacterBytes = 4;

bool IsAscii(char byte) noexcept { return static_cast<unsigned char>(byte) < 0x80; }

int Decode(std::uint32_t codePage, const char* bytes, std::size_t count, char16_t* out, int room) {
    return win::MultiByteToWideChar(codePage, win::MbErrInvalidChars, bytes, static_cast<int>(count), out, room);
}

// Decodes into `decoded`, which has room for a unit a byte: no code page
// gives more UTF-16 units than it has bytes (four bytes at most give two).
void DecodeInto(std::uint32_t codePage, const char* bytes, std::size_t count, TextBuffer& decoded) {
    decoded.Truncate(0);
    if (count == 0) return;
    // Every OEM code page has ASCII in its bytes below 0x80, and in none of
    // them does such a byte begin a longer character: ASCII text, what tools
    // print most, needs no call.
    char16_t* const widened = decoded.Extend(count);
    unsigned char high = 0;  // the bits of all bytes: below 0x80 for ASCII
    for (std::size_t i = 0; i < count; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        high |= byte;
        widened[i] = byte;
    }
    if (IsAscii(static_cast<char>(high))) return;
    const int length = Decode(codePage, bytes, count, widened, static_cast<int>(count));
    if (length > 0) {
        decoded.Truncate(static_cast<std::size_t>(length));
        return;
    }
    // Something does not decode. ASCII bytes stand for themselves. Of the
    // other bytes, a piece that decodes as a whole ends with a complete
    // character and decodes as its characters one by one would (no
    // character of a code page begins with a shorter one): each run up to
    // the next ASCII byte is tried whole, then in halves, and where a piece
    // of a few bytes still fails, one character at a time, the shortest
    // sequence that decodes, else one byte as U+FFFD. After a piece that
    // decoded the next one is twice as long: where one byte does not decode,
    // its neighbours often do not either, and each try is a call.
    decoded.Truncate(0);
    for (std::size_t at = 0; at < count;) {
        if (IsAscii(bytes[at])) {
            *decoded.Extend(1) = static_cast<unsigned char>(bytes[at++]);
            continue;
        }
        const std::size_t runEnd = static_cast<std::size_t>(std::find_if(bytes + at, bytes + count, IsAscii) - bytes);
        std::size_t piece = runEnd - at;
        while (at < runEnd) {  // a character may end past the run: a trail byte can be ASCII
            piece = std::min(piece, runEnd - at);
            if (piece > LongestCharacterBytes || piece == runEnd - at) {
                const std::size_t before = decoded.Size();
                const int units = Decode(codePage, bytes + at, piece, decoded.Extend(piece), static_cast<int>(piece));
                decoded.Truncate(before + (units > 0 ? static_cast<std::size_t>(units) : 0));
                if (units > 0) {
                    at += piece;
                    piece *= 2;
                    continue;
                }
                if (piece > LongestCharacterBytes) {
                    piece /= 2;
                    continue;
                }
            }
            char16_t character[4];
            std::size_t taken = 0;
            for (std::size_t size = 1; size <= LongestCharacterBytes && at + size <= count; ++size) {
                const int got = Decode(codePage, bytes + at, size, character, static_cast<int>(size));
                if (got > 0) {
                    std::copy_n(character, got, decoded.Extend(static_cast<std::size_t>(got)));
                    taken = size;
                    break;
                }
            }
            // Past a character the next piece is short; past a byte that
            // does not decode, the next byte goes one character at a time.
            piece = 2 * LongestCharacterBytes;
            if (taken == 0) {
                *decoded.Extend(1) = ReplacementCharacter;
                taken = 1;
                piece = LongestCharacterBytes;
            }
            at += taken;
        }
    }
}

// The line ends of one read, as the positions of its next CR and next LF,
// each looked for again only once passed: libc's search goes over every byte
// once, however the two kinds mix. With `unitBytes` 2 the read is UTF-16LE
// and a line end a whole unit: a 0D or 0A byte elsewhere is part of another
// character.
class LineEnds {
public:
    LineEnds(const std::uint8_t* begin, const std::uint8_t* end, std::size_t unitBytes) noexcept
        : begin_(begin), end_(end), unitBytes_(unitBytes), cr_(Find(begin, '\r')), lf_(Find(begin, '\n')) {}

    // The first line end at or after `from`, or the end of the read.
    const std::uint8_t* Next(const std::uint8_t* from) noexcept {
        if (cr_ < from) cr_ = Find(from, '\r');
        if (lf_ < from) lf_ = Find(from, '\n');
        return std::min(cr_, lf_);
    }

private:
    const std::uint8_t* Find(const std::uint8_t* from, std::uint8_t lineEnd) const noexcept {
        for (;;) {
            const void* found = std::memchr(from, lineEnd, static_cast<std::size_t>(end_ - from));
            if (found == nullptr) return end_;
            const auto* byte = static_cast<const std::uint8_t*>(found);
            if (unitBytes_ == 1 || ((byte - begin_) % 2 == 0 && byte[1] == 0)) return byte;
            from = byte + 1;
        }
    }

    const std::uint8_t* begin_;
    const std::uint8_t* end_;
    std::size_t unitBytes_;
    const std::uint8_t* cr_;
    const std::uint8_t* lf_;
};

}  // namespace

char16_t* TextBuffer::Extend(std::size_t count) {
    if (!data_) data_.reset(static_cast<char16_t*>(::operator new(room_ * sizeof(char16_t))));
    char16_t* const added = data_.get() + size_;
    size_ += count;
    return added;
}

Text DecodeCodePage(std::uint32_t codePage, const std::string& bytes) {
    TextBuffer decoded(bytes.size());
    DecodeInto(codePage, bytes.data(), bytes.size(), decoded);
    return Text(decoded.Data(), decoded.Size());
}

void ToolOutput::Append(const std::uint8_t* bytes, std::size_t count, LineSink& sink) {
    std::size_t i = 0;
    for (; i < count && encoding_ == Encoding::NotYetKnown; ++i) {
        firstBytes_[firstByteCount_++] = bytes[i];
        if (firstByteCount_ == 2 && firstBytes_[0] == 0xFF && firstBytes_[1] == 0xFE) {
            encoding_ = Encoding::Utf16;  // the byte-order mark: not part of the text
            firstByteCount_ = 0;
        } else if (firstByteCount_ == DecidingBytes) {
            Decide(sink);
        }
    }
    if (i == count) return;  // nothing more, perhaps not even a buffer
    if (encoding_ == Encoding::Oem)
        OemBytes(bytes + i, count - i, sink);
    else
        Utf16Bytes(bytes + i, count - i, sink);
}

void ToolOutput::Decide(LineSink& sink) {
    // Latin text in UTF-16LE: each character's second byte zero, its first not.
    bool utf16 = firstByteCount_ >= 2;
    for (std::size_t i = 0; i < firstByteCount_; ++i)
        utf16 = utf16 && (firstBytes_[i] == 0) == (i % 2 == 1);
    encoding_ = utf16 ? Encoding::Utf16 : Encoding::Oem;
    const std::size_t count = firstByteCount_;
    firstByteCount_ = 0;
    if (utf16)
        Utf16Bytes(firstBytes_, count, sink);
    else
        OemBytes(firstBytes_, count, sink);
}

void ToolOutput::Finish(LineSink& sink) {
    if (encoding_ == Encoding::NotYetKnown && firstByteCount_ > 0) Decide(sink);
    if (encoding_ == Encoding::Oem) {
        EndOemLine(sink);
    } else if (encoding_ == Encoding::Utf16) {
        if (oddByte_ >= 0) Utf16Unit(ReplacementCharacter, sink);  // half a character
        oddByte_ = -1;
        EndUtf16Line(sink);
    }
    lastWasCr_ = false;
}

bool ToolOutput::EndsLine(char16_t c) noexcept {
    const bool lfOfCrLf = c == u'\n' && lastWasCr_;
    lastWasCr_ = c == u'\r';
    return !lfOfCrLf;
}

// CR and LF are never trail bytes of a double-byte character, so the lines
// can be split on bytes before they are decoded.
void ToolOutput::OemBytes(const std::uint8_t* bytes, std::size_t count, LineSink& sink) {
    const std::uint8_t* const end = bytes + count;
    LineEnds lineEnds(bytes, end, 1);
    for (const std::uint8_t* at = bytes; at < end;) {
        const std::uint8_t* const lineEnd = lineEnds.Next(at);
        const auto length = static_cast<std::size_t>(lineEnd - at);
        if (lineEnd != end && length > 0 && length <= MostPendingBytes && oemLine_.empty() && !cutting_) {
            // A whole line in the read: decoded where it is, not copied first.
            lastWasCr_ = false;
            DecodeInto(codePage_, reinterpret_cast<const char*>(at), length, decoded_);
            Emit(decoded_, sink);
        } else if (length > 0) {
            OemText(at, length, sink);
        }
        if (lineEnd == end) return;
        if (EndsLine(*lineEnd)) EndOemLine(sink);
        at = lineEnd + 1;
    }
}

// Bytes of a line, none a line end, kept until the line ends.
void ToolOutput::OemText(const std::uint8_t* bytes, std::size_t count, LineSink& sink) {
    lastWasCr_ = false;
    if (cutting_) return;
    const std::size_t room = MostPendingBytes + 1 - oemLine_.size();
    oemLine_.append(reinterpret_cast<const char*>(bytes), count < room ? count : room);
    if (oemLine_.size() > MostPendingBytes) {
        // More characters than a line may have: log its start, drop the rest.
        DecodeInto(codePage_, oemLine_.data(), oemLine_.size(), decoded_);
        oemLine_.clear();
        oemLine_.shrink_to_fit();
        cutting_ = true;
        Deliver(decoded_.Data(), std::min(decoded_.Size(), LongestLine), true, sink);
    }
}

void ToolOutput::Utf16Bytes(const std::uint8_t* bytes, std::size_t count, LineSink& sink) {
    if (count == 0) return;
    if (oddByte_ >= 0) {
        const auto unit = static_cast<char16_t>(oddByte_ | (bytes[0] << 8));
        oddByte_ = -1;
        Utf16Unit(unit, sink);
        ++bytes;
        --count;
    }
    const std::uint8_t* const end = bytes + count / 2 * 2;
    if (count % 2 == 1) oddByte_ = *end;
    LineEnds lineEnds(bytes, end, 2);
    for (const std::uint8_t* at = bytes; at < end;) {
        const std::uint8_t* const lineEnd = lineEnds.Next(at);
        if (lineEnd != at) Utf16Text(at, static_cast<std::size_t>(lineEnd - at) / 2, sink);
        if (lineEnd == end) return;
        if (EndsLine(*lineEnd)) EndUtf16Line(sink);
        at = lineEnd + 2;
    }
}

void ToolOutput::Utf16Unit(char16_t unit, LineSink& sink) {
    if (unit == u'\r' || unit == u'\n') {
        if (EndsLine(unit)) EndUtf16Line(sink);
        return;
    }
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(unit & 0xFF), static_cast<std::uint8_t>(unit >> 8)};
    Utf16Text(bytes, 1, sink);
}

void ToolOutput::Utf16Text(const std::uint8_t* bytes, std::size_t units, LineSink& sink) {
    lastWasCr_ = false;
    if (cutting_) return;
    const std::size_t room = LongestLine + 1 - utf16Line_.Size();
    const std::size_t taken = units < room ? units : room;
    char16_t* const line = utf16Line_.Extend(taken);
    for (std::size_t i = 0; i < taken; ++i)
        line[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    if (utf16Line_.Size() > LongestLine) {
        cutting_ = true;
        Deliver(utf16Line_.Data(), LongestLine, true, sink);
        utf16Line_.Truncate(0);
    }
}

void ToolOutput::EndOemLine(LineSink& sink) {
    if (!cutting_ && !oemLine_.empty()) {
        DecodeInto(codePage_, oemLine_.data(), oemLine_.size(), decoded_);
        Emit(decoded_, sink);
    }
    oemLine_.clear();
    cutting_ = false;
}

void ToolOutput::EndUtf16Line(LineSink& sink) {
    if (!cutting_ && utf16Line_.Size() > 0) Emit(utf16Line_, sink);
    utf16Line_.Truncate(0);
    cutting_ = false;
}

void ToolOutput::Emit(TextBuffer& line, LineSink& sink) {
    if (line.Size() > LongestLine)
        Deliver(line.Data(), LongestLine, true, sink);
    else
        Deliver(line.Data(), line.Size(), false, sink);
}

// Each U+0000 becomes U+FFFD where the line lies: it is not used again.
void ToolOutput::Deliver(char16_t* line, std::size_t size, bool cut, LineSink& sink) {
    for (std::size_t i = 0; i < size; ++i) line[i] = line[i] == u'\0' ? ReplacementCharacter : line[i];
    sink.Line(TextView(line, size), cut);
}

}  // namespace ca
