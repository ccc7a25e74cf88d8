#include "Text.h"

namespace ca {

namespace {

// 32 bits hold every magnitude here (the most negative number's too), and
// their division needs no helper of the runtime on 32-bit Windows.
Text DecimalOf(std::uint32_t magnitude, bool negative) {
    char16_t digits[10];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    Text text;
    text.reserve(count + 1);
    if (negative) text.push_back(u'-');
    while (count > 0) text.push_back(digits[--count]);
    return text;
}

}  // namespace

Text DecimalText(std::int32_t number) {
    // Negated as unsigned, so that the most negative number has a magnitude too.
    const std::uint32_t bits = static_cast<std::uint32_t>(number);
    return DecimalOf(number < 0 ? 0u - bits : bits, number < 0);
}

Text UnsignedDecimalText(std::uint32_t number) { return DecimalOf(number, false); }

void FormatArgument::AppendTo(Text& out) const {
    if (size_ == Number)
        out += DecimalText(number_);
    else if (size_ == Terminated)
        out += text_ ? TextView(text_) : TextView();
    else
        out += TextView(text_, size_);
}

Text FormatText(TextView format, std::initializer_list<FormatArgument> arguments) {
    Text result;
    result.reserve(format.size() + 16);
    auto next = arguments.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char16_t c = format[i];
        if (c != u'%' || i + 1 == format.size()) {
            result.push_back(c);
            continue;
        }
        const char16_t directive = format[i + 1];
        if (directive == u'%') {
            result.push_back(u'%');
            ++i;
        } else if ((directive == u's' || directive == u'd') && next != arguments.end()) {
            (next++)->AppendTo(result);
            ++i;
        } else {
            result.push_back(c);
        }
    }
    return result;
}

}  // namespace ca
