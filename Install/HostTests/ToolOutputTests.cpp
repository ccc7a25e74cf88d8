// A tool's output taken apart into lines: the encodings, the line ends, the
// pieces in which the bytes arrive, and lines too long to keep.
#include "SimulatedTest.h"
#include "ToolOutput.h"

#include <string>
#include <utility>
#include <vector>

namespace {

using sim::Text;

struct Lines final : ca::LineSink {
    void Line(ca::TextView line, bool cut) override { got.emplace_back(Text(line), cut); }
    std::vector<std::pair<Text, bool>> got;
};

using Expected = std::vector<std::pair<Text, bool>>;

struct OutputCase {
    const char* name;
    std::uint32_t codePage;
    std::vector<std::string> pieces;  // as the reads deliver them
    Expected lines;
    friend void PrintTo(const OutputCase& c, std::ostream* out) { *out << c.name; }
};

class ToolOutputTest : public SimulatedTest, public ::testing::WithParamInterface<OutputCase> {};

std::vector<std::string> OneByteEach(const std::string& bytes) {
    std::vector<std::string> pieces;
    for (const char byte : bytes) pieces.emplace_back(1, byte);
    return pieces;
}

TEST_P(ToolOutputTest, GivesEachNonEmptyLineOnceWhateverThePieces) {
    const auto& c = GetParam();
    std::string whole;
    for (const auto& piece : c.pieces) whole += piece;
    // As the pieces came, all at once, and one byte at a time: the same lines.
    for (const auto& pieces : {c.pieces, std::vector<std::string>{whole}, OneByteEach(whole)}) {
        ca::ToolOutput output(c.codePage);
        Lines sink;
        for (const auto& piece : pieces)
            output.Append(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size(), sink);
        output.Finish(sink);
        EXPECT_EQ(sink.got, c.lines) << pieces.size() << " pieces";
    }
}

const std::string Long5000(5000, 'x');

INSTANTIATE_TEST_SUITE_P(
    Outputs, ToolOutputTest,
    ::testing::Values(
        OutputCase{"Empty", 437, {}, {}},
        OutputCase{"OnlyLineEnds", 437, {"\r\n\r\n\n\r\r"}, {}},
        OutputCase{"CrLf", 437, {"processed file: C:\\App\\web.config\r\n"},
                   {{u"processed file: C:\\App\\web.config", false}}},
        OutputCase{"LfAndLoneCr", 437, {"one\ntwo\rthree\r\n"}, {{u"one", false}, {u"two", false}, {u"three", false}}},
        OutputCase{"FinalLineWithoutEnd", 437, {"one\r\ntwo"}, {{u"one", false}, {u"two", false}}},
        OutputCase{"CrLfSplitAcrossReads", 437, {"one\r", "\ntwo\r", "\n"}, {{u"one", false}, {u"two", false}}},
        OutputCase{"BlanksAreText", 437, {"  \r\n"}, {{u"  ", false}}},
        OutputCase{"FrenchInCp850", 850, {"Acc\x8As refus\x82.\r\n"}, {{u"Acc\u00E8s refus\u00E9.", false}}},
        OutputCase{"SameByteOtherCodePage", 437, {"\xD5\r\n"}, {{u"\u2552", false}}},
        OutputCase{"Cp850DottlessI", 850, {"\xD5\r\n"}, {{u"\u0131", false}}},
        // Shift-JIS: a trail byte may be a backslash, never CR or LF.
        OutputCase{"DoubleByteCp932", 932, {"\x83\x41\x83\x4E\x83\x5A\x83\x58 \x83\x5C\r\n"},
                   {{u"\u30A2\u30AF\u30BB\u30B9 \u30BD", false}}},
        OutputCase{"DoubleByteSplitAcrossReads", 932, {"\x83", "\x41\n"}, {{u"\u30A2", false}}},
        OutputCase{"LeadByteWithoutTrail", 932, {"a\x83\r\nb"}, {{u"a\uFFFD", false}, {u"b", false}}},
        OutputCase{"InvalidUtf8", 65001, {"a\xC3(b\xE2\x82\r\n\xE2\x82\xAC"},
                   {{u"a\uFFFD(b\uFFFD\uFFFD", false}, {u"\u20AC", false}}},
        OutputCase{"Utf16WithFinalLineEnd", 437, {std::string("\xFF\xFE" "a\0\xE8\0\r\0\n\0b\0\r\0\n\0", 16)},
                   {{u"a\u00E8", false}, {u"b", false}}},
        OutputCase{"Utf16WithoutFinalLineEnd", 437, {std::string("\xFF\xFE" "a\0\n\0b\0", 8)},
                   {{u"a", false}, {u"b", false}}},
        OutputCase{"Utf16OddByteCount", 437, {std::string("\xFF\xFE" "a\0b", 5)}, {{u"a\uFFFD", false}}},
        OutputCase{"Utf16CrLfSplitInsideAUnit", 437, {std::string("\xFF\xFE" "a\0\r", 5), std::string("\0\n\0b\0", 5)},
                   {{u"a", false}, {u"b", false}}},
        OutputCase{"Utf16ByteOrderMarkSplit", 437, {"\xFF", std::string("\xFE" "a\0", 3)}, {{u"a", false}}},
        OutputCase{"Utf16LineEndsOnly", 437, {std::string("\xFF\xFE\r\0\n\0\n\0", 8)}, {}},
        // UTF-16 without a byte-order mark ("cmd /u", .NET tools), told by its zero bytes.
        OutputCase{"Utf16WithoutMark", 437, {std::string("a\0b\0\r\0\n\0c\0", 10)}, {{u"ab", false}, {u"c", false}}},
        OutputCase{"Utf16WithoutMarkOneCharacter", 437, {std::string("a\0", 2)}, {{u"a", false}}},
        OutputCase{"Utf16WithoutMarkLineEndFirst", 437, {std::string("\r\0\n\0x\0", 6)}, {{u"x", false}}},
        // A NUL would cut the line where the installer takes it as a C string.
        OutputCase{"NulInOemText", 437, {std::string("a\0b\r\nc\0\0d", 9)}, {{u"a\uFFFDb", false}, {u"c\uFFFD\uFFFDd", false}}},
        OutputCase{"NulFirstIsOem", 437, {std::string("\0abc\r\n", 6)}, {{u"\uFFFDabc", false}}},
        OutputCase{"NulInUtf16Text", 437, {std::string("\xFF\xFE" "a\0\0\0b\0", 8)}, {{u"a\uFFFDb", false}}},
        OutputCase{"NulInACutLine", 437, {std::string(3000, '\0') + "\n"}, {{Text(2048, u'\uFFFD'), true}}},
        OutputCase{"LoneFFIsOem", 437, {"\xFF"}, {{u"\u00A0", false}}},
        OutputCase{"FFWithoutFEIsOem", 437, {"\xFFx\r\n"}, {{u"\u00A0x", false}}},
        OutputCase{"ByteOrderMarkLaterIsText", 1252, {"x\xFF\xFE\r\n"}, {{u"x\u00FF\u00FE", false}}},
        OutputCase{"Exactly2048", 437, {std::string(2048, 'x') + "\r\n"}, {{Text(2048, u'x'), false}}},
        OutputCase{"Just2049", 437, {std::string(2049, 'x') + "\r\n"}, {{Text(2048, u'x'), true}}},
        OutputCase{"VeryLongLineThenMore", 437, {Long5000 + "\r\nnext"}, {{Text(2048, u'x'), true}, {u"next", false}}},
        OutputCase{"LongerThanThePendingBytes", 437, {std::string(20000, 'y') + "\nnext\n"},
                   {{Text(2048, u'y'), true}, {u"next", false}}},
        OutputCase{"LongFinalLine", 437, {std::string(9000, 'z')}, {{Text(2048, u'z'), true}}},
        OutputCase{"Utf16LongLine", 437,
                   {std::string("\xFF\xFE", 2) + [] {
                        std::string units;
                        for (int i = 0; i < 3000; ++i) units += std::string("y\0", 2);
                        return units + std::string("\n\0z\0", 4);
                    }()},
                   {{Text(2048, u'y'), true}, {u"z", false}}}));

TEST_F(SimulatedTest, AnEmptyReadWithoutABufferChangesNothing) {
    for (const std::uint32_t codePage : {437u, 65001u}) {
        ca::ToolOutput output(codePage);
        Lines sink;
        output.Append(nullptr, 0, sink);
        output.Append(reinterpret_cast<const std::uint8_t*>("one\r"), 4, sink);
        output.Append(nullptr, 0, sink);
        output.Append(reinterpret_cast<const std::uint8_t*>("\ntwo"), 4, sink);
        output.Append(nullptr, 0, sink);
        output.Finish(sink);
        EXPECT_EQ(sink.got, (Expected{{u"one", false}, {u"two", false}})) << codePage;
    }
}

TEST_F(SimulatedTest, DecodingTakesTheShortestSequenceThatDecodesAndReplacesTheRest) {
    EXPECT_EQ(ca::DecodeCodePage(932, "\x83\x41\xFFz"), u"\u30A2\uFFFDz");
    EXPECT_EQ(ca::DecodeCodePage(437, ""), u"");
    // Runs of other bytes between ASCII ones that decode as a whole, and one that does not.
    EXPECT_EQ(ca::DecodeCodePage(65001, "\xC3\xA9\xC3\xA8 x\xE2\x82\xAC\xFF\xC3\xA9"), u"\u00E9\u00E8 x\u20AC\uFFFD\u00E9");
    EXPECT_EQ(ca::DecodeCodePage(932, "\x83\x41\x83\x4E\x80"), u"\u30A2\u30AF\uFFFD");
    // Long runs around bytes that do not decode, and such bytes in a row.
    std::string bytes;
    Text expected;
    for (const auto& [piece, decoded] : std::vector<std::pair<std::string, Text>>{
             {"\xC3\xA9", u"\u00E9"}, {"\xFF", u"\uFFFD"}, {"\xE2\x82\xAC", u"\u20AC"}, {"\x80\xBF", u"\uFFFD\uFFFD"}}) {
        for (int i = 0; i < 20; ++i) {
            bytes += piece;
            expected += decoded;
        }
    }
    EXPECT_EQ(ca::DecodeCodePage(65001, bytes), expected);
    // A code page Windows does not know: ASCII stays (every OEM code page has
    // it), every other byte is replaced.
    EXPECT_EQ(ca::DecodeCodePage(12345, "a\x80\xFE" "b"), u"a\uFFFD\uFFFDb");
}

}  // namespace
