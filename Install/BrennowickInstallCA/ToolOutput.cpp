#include "ToolOutput.h"

#include "Platform.h"

#include <algorithm>

namespace ca {
namespace {

constexpr char16_t ReplacementCharacter = u'\uFFFD';
// The longest character of any code page (UTF-8, GB18030): 4 bytes. A pending
// line of more bytes than this holds more than LongestLine characters.
constexpr std::size_t LongestCharacterBytes = 4;
constexpr std::size_t MostPendingBytes = LongestLine * LongestCharacterBytes;

bool IsLineEnd(std::uint8_t byte) noexcept { return byte == '\r' || byte == '\n'; }

bool IsAscii(char byte) noexcept { return static_cast<unsigned char>(byte) < 0x80; }

int Decode(std::uint32_t codePage, const char* bytes, std::size_t count, char16_t* out, int room) {
    return win::MultiByteToWideChar(codePage, win::MbErrInvalidChars, bytes, static_cast<int>(count), out, room);
}

// Decodes into `decoded`, whose memory is kept from line to line.
void DecodeInto(std::uint32_t codePage, const char* bytes, std::size_t count, Text& decoded) {
    decoded.clear();
    if (count == 0) return;
    // Every OEM code page has ASCII in its bytes below 0x80, and in none of
    // them does such a byte begin a longer character: ASCII text, what tools
    // print most, needs no call.
    // No code page gives more UTF-16 units than it has bytes (four bytes at
    // most give two units): one call decodes into room enough.
    decoded.resize(count);
    std::size_t ascii = 0;
    for (; ascii < count && IsAscii(bytes[ascii]); ++ascii) decoded[ascii] = static_cast<unsigned char>(bytes[ascii]);
    if (ascii == count) return;
    const int length = Decode(codePage, bytes, count, decoded.data(), static_cast<int>(count));
    if (length > 0) {
        decoded.resize(static_cast<std::size_t>(length));
        return;
    }
    // Something does not decode. ASCII bytes stand for themselves. Of the
    // other bytes, a piece that decodes as a whole ends with a complete
    // character and decodes as its characters one by one would (no
    // character of a code page begins with a shorter one): each run up to
    // the next ASCII byte is tried whole, then in halves, and where a piece
    // of a few bytes still fails, one character at a time, the shortest
    // sequence that decodes, else one byte as U+FFFD.
    decoded.clear();
    for (std::size_t at = 0; at < count;) {
        if (IsAscii(bytes[at])) {
            decoded.push_back(static_cast<unsigned char>(bytes[at++]));
            continue;
        }
        const std::size_t runEnd = static_cast<std::size_t>(std::find_if(bytes + at, bytes + count, IsAscii) - bytes);
        std::size_t piece = runEnd - at;
        while (at < runEnd) {  // a character may end past the run: a trail byte can be ASCII
            piece = std::min(piece, runEnd - at);
            if (piece > LongestCharacterBytes || piece == runEnd - at) {
                const std::size_t before = decoded.size();
                decoded.resize(before + piece);
                const int units = Decode(codePage, bytes + at, piece, decoded.data() + before, static_cast<int>(piece));
                decoded.resize(before + (units > 0 ? static_cast<std::size_t>(units) : 0));
                if (units > 0) {
                    at += piece;
                    piece = runEnd - at;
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
                const int got = Decode(codePage, bytes + at, size, character, 4);
                if (got > 0) {
                    decoded.append(character, static_cast<std::size_t>(got));
                    taken = size;
                    break;
                }
            }
            if (taken == 0) {
                decoded.push_back(ReplacementCharacter);
                taken = 1;
            }
            at += taken;
            piece = runEnd > at ? runEnd - at : 0;
        }
    }
}

}  // namespace

Text DecodeCodePage(std::uint32_t codePage, const std::string& bytes) {
    Text decoded;
    DecodeInto(codePage, bytes.data(), bytes.size(), decoded);
    return decoded;
}

void ToolOutput::Append(const std::uint8_t* bytes, std::size_t count, LineSink& sink) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t byte = bytes[i];
        switch (encoding_) {
            case Encoding::NotYetKnown:
                firstBytes_[firstByteCount_++] = byte;
                if (firstByteCount_ == 2 && firstBytes_[0] == 0xFF && firstBytes_[1] == 0xFE) {
                    encoding_ = Encoding::Utf16;  // the byte-order mark: not part of the text
                    firstByteCount_ = 0;
                } else if (firstByteCount_ == DecidingBytes) {
                    Decide(sink);
                }
                break;
            case Encoding::Oem: {
                // The bytes up to the next line end go in one piece.
                const std::uint8_t* const end = std::find_if(bytes + i, bytes + count, IsLineEnd);
                if (end == bytes + i) {
                    OemByte(byte, sink);
                } else {
                    OemText(bytes + i, static_cast<std::size_t>(end - (bytes + i)), sink);
                    i = static_cast<std::size_t>(end - bytes) - 1;
                }
                break;
            }
            case Encoding::Utf16:
                Utf16Byte(byte, sink);
                break;
        }
    }
}

void ToolOutput::Decide(LineSink& sink) {
    // Latin text in UTF-16LE: each character's second byte zero, its first not.
    bool utf16 = firstByteCount_ >= 2;
    for (std::size_t i = 0; i < firstByteCount_; ++i)
        utf16 = utf16 && (firstBytes_[i] == 0) == (i % 2 == 1);
    encoding_ = utf16 ? Encoding::Utf16 : Encoding::Oem;
    const std::size_t count = firstByteCount_;
    firstByteCount_ = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (encoding_ == Encoding::Utf16)
            Utf16Byte(firstBytes_[i], sink);
        else
            OemByte(firstBytes_[i], sink);
    }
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
void ToolOutput::OemByte(std::uint8_t byte, LineSink& sink) {
    if (IsLineEnd(byte)) {
        if (EndsLine(byte)) EndOemLine(sink);
        return;
    }
    OemText(&byte, 1, sink);
}

// Bytes of a line, none a line end: as OemByte for each, in one piece.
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
        Deliver(TextView(decoded_).substr(0, LongestLine), true, sink);
    }
}

void ToolOutput::Utf16Byte(std::uint8_t byte, LineSink& sink) {
    if (oddByte_ < 0) {
        oddByte_ = byte;
        return;
    }
    const auto unit = static_cast<char16_t>(oddByte_ | (byte << 8));
    oddByte_ = -1;
    Utf16Unit(unit, sink);
}

void ToolOutput::Utf16Unit(char16_t unit, LineSink& sink) {
    if (unit == u'\r' || unit == u'\n') {
        if (EndsLine(unit)) EndUtf16Line(sink);
        return;
    }
    lastWasCr_ = false;
    if (cutting_) return;
    utf16Line_.push_back(unit);
    if (utf16Line_.size() > LongestLine) {
        utf16Line_.resize(LongestLine);
        cutting_ = true;
        Deliver(utf16Line_, true, sink);
        utf16Line_.clear();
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
    if (!cutting_ && !utf16Line_.empty()) Emit(utf16Line_, sink);
    utf16Line_.clear();
    cutting_ = false;
}

void ToolOutput::Emit(TextView line, LineSink& sink) {
    if (line.size() > LongestLine)
        Deliver(line.substr(0, LongestLine), true, sink);
    else
        Deliver(line, false, sink);
}

void ToolOutput::Deliver(TextView line, bool cut, LineSink& sink) {
    if (line.find(u'\0') == TextView::npos) {
        sink.Line(line, cut);
        return;
    }
    Text clean(line);
    for (char16_t& c : clean)
        if (c == u'\0') c = ReplacementCharacter;
    sink.Line(clean, cut);
}

}  // namespace ca
