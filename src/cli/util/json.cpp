/*
 * A pull-driven state machine: each call of next() consumes enough input for one event, while
 * expect_ records which token may follow and open_ which containers surround it. next() handles
 * the punctuation itself and passes values to value(), which picks string(), literal() or number()
 * by the first byte. Those advance pos_ past the token, and string() leaves its decoded text in
 * text_. Once a value is complete, afterValue() derives the next state from open_. A failure
 * restores neither pos_ nor expect_, so reading cannot resume after one.
 */
#include "cli/util/json.hpp"

#include <cmath>
#include <cstdlib>

namespace util {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for anything but a hex digit, which hex4() must test before it converts the result to
// unsigned.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Puts six bits into each continuation byte and the rest into the lead: U+20AC becomes E2 82 AC.
// Nothing is checked here; escape() has already ruled out surrogates and cannot produce a value
// above 0x10FFFF.
void appendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

Result<JsonEvent> JsonReader::next() {
    if (expect_ == Expect::Start) {
        if (auto bom = byteOrderMark(); !bom) return fail(bom.error());
        expect_ = Expect::Value;
    }
    // Colons and commas yield no event, so they only change the state and go round again; the
    // other paths return.
    for (;;) {
        skipWhitespace();
        if (expect_ == Expect::Done) return JsonEvent::End;
        if (expect_ == Expect::Trailing) {
            if (!atEnd()) return fail(Error::SyntaxError);
            expect_ = Expect::Done;
            return JsonEvent::End;
        }
        // Tested after the white space, so an empty or blank document ends here instead of giving
        // End.
        if (atEnd()) return fail(Error::UnexpectedEndOfInput);
        const char c = in_[pos_];
        switch (expect_) {
            // Set only right after '[', which is why "[]" passes but "[1,]" does not: after a
            // comma the state is Value, and value() refuses ']'.
            case Expect::ValueOrArrayEnd:
                if (c == ']') return close(JsonEvent::ArrayEnd);
                return value();
            case Expect::Value:
                return value();
            case Expect::KeyOrObjectEnd:
                if (c == '}') return close(JsonEvent::ObjectEnd);
                [[fallthrough]];
            case Expect::Key:
                if (c != '"') return fail(Error::SyntaxError);
                if (auto s = string(); !s) return fail(s.error());
                expect_ = Expect::Colon;
                return JsonEvent::Key;
            case Expect::Colon:
                if (c != ':') return fail(Error::SyntaxError);
                ++pos_;
                expect_ = Expect::Value;
                break;
            case Expect::CommaOrEnd: {
                // afterValue() sets CommaOrEnd only while a container is open, so back() has an
                // element to read.
                const bool in_object = open_.back() == '{';
                if (c == ',') {
                    ++pos_;
                    expect_ = in_object ? Expect::Key : Expect::Value;
                    break;
                }
                // The closing byte must match the innermost container; "[1}" fails here.
                if (c == (in_object ? '}' : ']')) return close(in_object ? JsonEvent::ObjectEnd : JsonEvent::ArrayEnd);
                return fail(Error::SyntaxError);
            }
            case Expect::Start:
            case Expect::Trailing:
            case Expect::Done:
                return fail(Error::SyntaxError);  // handled above
        }
    }
}

void JsonReader::skipWhitespace() {
    while (!atEnd()) {
        const char c = in_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
        ++pos_;
    }
}

Result<void> JsonReader::byteOrderMark() {
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    // No JSON value begins with 0xEF, so that byte alone commits to a full mark: a text ending
    // after EF BB is cut short, while EF followed by 'A' is a syntax error.
    if (atEnd() || in_[0] != bom[0]) return {};
    for (const char b : bom) {
        if (atEnd()) return fail(Error::UnexpectedEndOfInput);
        if (in_[pos_] != b) return fail(Error::SyntaxError);
        ++pos_;
    }
    return {};
}

Result<JsonEvent> JsonReader::value() {
    const char c = in_[pos_];
    switch (c) {
        case '{':
            ++pos_;
            open_.push_back('{');
            expect_ = Expect::KeyOrObjectEnd;
            return JsonEvent::ObjectStart;
        case '[':
            ++pos_;
            open_.push_back('[');
            expect_ = Expect::ValueOrArrayEnd;
            return JsonEvent::ArrayStart;
        case '"':
            if (auto s = string(); !s) return fail(s.error());
            afterValue();
            return JsonEvent::String;
        case 't':
        case 'f':
        case 'n':
            // The first letter only selects the word; literal() compares all of it. In "truex" the
            // word is accepted and the 'x' is refused by the following next().
            if (auto l = literal(c == 't' ? "true" : c == 'f' ? "false" : "null"); !l) return fail(l.error());
            afterValue();
            return JsonEvent::Literal;
        default:
            if (c != '-' && !isDigit(c)) return fail(Error::SyntaxError);
            if (auto n = number(); !n) return fail(n.error());
            afterValue();
            return JsonEvent::Number;
    }
}

Result<JsonEvent> JsonReader::close(JsonEvent event) {
    ++pos_;
    // Popped before afterValue() looks at the stack: in "[[1]]" the inner ']' leaves one '[' and
    // gives CommaOrEnd, the outer one leaves none and gives Trailing.
    open_.pop_back();
    afterValue();
    return event;
}

void JsonReader::afterValue() { expect_ = open_.empty() ? Expect::Trailing : Expect::CommaOrEnd; }

// Serves keys and values alike, so it leaves expect_ to the caller.
Result<void> JsonReader::string() {
    ++pos_;  // the opening quote
    text_.clear();
    for (;;) {
        if (atEnd()) return fail(Error::UnexpectedEndOfInput);
        const auto b = static_cast<unsigned char>(in_[pos_]);
        if (b == '"') {
            ++pos_;
            return {};
        }
        if (b == '\\') {
            if (auto e = escape(); !e) return e;
        } else if (b < 0x20) {
            return fail(Error::SyntaxError);  // control characters must be escaped
        } else if (b < 0x80) {
            text_.push_back(static_cast<char>(b));
            ++pos_;
        } else if (auto u = utf8Sequence(); !u) {
            return u;
        }
    }
}

Result<void> JsonReader::escape() {
    ++pos_;  // the backslash
    if (atEnd()) return fail(Error::UnexpectedEndOfInput);
    const char c = in_[pos_++];
    switch (c) {
        case '"': text_.push_back('"'); return {};
        case '\\': text_.push_back('\\'); return {};
        case '/': text_.push_back('/'); return {};
        case 'b': text_.push_back('\b'); return {};
        case 'f': text_.push_back('\f'); return {};
        case 'n': text_.push_back('\n'); return {};
        case 'r': text_.push_back('\r'); return {};
        case 't': text_.push_back('\t'); return {};
        case 'u': break;
        default: return fail(Error::SyntaxError);
    }
    auto unit = hex4();
    if (!unit) return fail(unit.error());
    unsigned cp = *unit;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(Error::SyntaxError);  // a low surrogate alone
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        // A high surrogate must be followed by the escape of a low one.
        for (const char expected : {'\\', 'u'}) {
            if (atEnd()) return fail(Error::UnexpectedEndOfInput);
            if (in_[pos_++] != expected) return fail(Error::SyntaxError);
        }
        auto low = hex4();
        if (!low) return fail(low.error());
        if (*low < 0xDC00 || *low > 0xDFFF) return fail(Error::SyntaxError);
        // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
    }
    appendUtf8(text_, cp);
    return {};
}

Result<unsigned> JsonReader::hex4() {
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
        if (atEnd()) return fail(Error::UnexpectedEndOfInput);
        const int digit = hexValue(in_[pos_++]);
        if (digit < 0) return fail(Error::SyntaxError);
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
}

// One multi-byte UTF-8 sequence as RFC 3629 allows it: no overlong forms,
// no surrogates, nothing above U+10FFFF.
Result<void> JsonReader::utf8Sequence() {
    const auto lead = static_cast<unsigned char>(in_[pos_]);
    std::size_t extra = 0;
    unsigned char low = 0x80;  // bounds of the first continuation byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
    } else if (lead == 0xE0) {
        extra = 2;
        // Below A0 the sequence would be overlong: E0 9F BF would spell U+07FF, which fits in two
        // bytes.
        low = 0xA0;
    } else if (lead == 0xED) {
        extra = 2;
        // ED A0 80 would be U+D800, the first surrogate.
        high = 0x9F;
    } else if (lead >= 0xE1 && lead <= 0xEF) {
        extra = 2;
    } else if (lead == 0xF0) {
        extra = 3;
        // F0 8F BF BF would spell U+FFFF, which fits in three bytes.
        low = 0x90;
    } else if (lead == 0xF4) {
        extra = 3;
        // F4 90 80 80 would be U+110000.
        high = 0x8F;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        extra = 3;
    } else {
        // Stray continuation bytes, C0 and C1 (overlong leads), and F5 upwards.
        return fail(Error::SyntaxError);
    }
    for (std::size_t i = 1; i <= extra; ++i) {
        // Checked byte by byte, so a wrong byte before the end is reported as a syntax error and
        // not as a short text. pos_ moves only once the whole sequence has passed.
        if (pos_ + i == in_.size()) return fail(Error::UnexpectedEndOfInput);
        const auto b = static_cast<unsigned char>(in_[pos_ + i]);
        if (b < low || b > high) return fail(Error::SyntaxError);
        // The narrowed bounds apply to the first continuation byte alone.
        low = 0x80;
        high = 0xBF;
    }
    text_.append(in_.substr(pos_, extra + 1));
    pos_ += extra + 1;
    return {};
}

Result<void> JsonReader::literal(std::string_view word) {
    for (const char c : word) {
        if (atEnd()) return fail(Error::UnexpectedEndOfInput);
        if (in_[pos_] != c) return fail(Error::SyntaxError);
        ++pos_;
    }
    return {};
}

Result<void> JsonReader::number() {
    const std::size_t start = pos_;
    if (in_[pos_] == '-') ++pos_;
    if (atEnd()) return fail(Error::UnexpectedEndOfInput);
    if (in_[pos_] == '0') {
        ++pos_;  // no further digits: a digit after a leading zero starts the next token
    } else if (auto d = digits(); !d) {
        return d;
    }
    if (!atEnd() && in_[pos_] == '.') {
        ++pos_;
        // At least one digit must follow the point: "1." is cut short, "1.x" is a syntax error.
        if (auto d = digits(); !d) return d;
    }
    if (!atEnd() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
        ++pos_;
        if (!atEnd() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
        if (auto d = digits(); !d) return d;
    }
    // The grammar is checked, so strtod sees nothing but a JSON number; the
    // tool never leaves the C locale, whose decimal point is '.'.
    const std::string token(in_.substr(start, pos_ - start));
    // "1e999" overflows to infinity and is refused; "1e-999" merely underflows and passes.
    if (std::isinf(std::strtod(token.c_str(), nullptr))) return fail(Error::SyntaxError);
    return {};
}

// One or more decimal digits.
Result<void> JsonReader::digits() {
    if (atEnd()) return fail(Error::UnexpectedEndOfInput);
    if (!isDigit(in_[pos_])) return fail(Error::SyntaxError);
    while (!atEnd() && isDigit(in_[pos_])) ++pos_;
    return {};
}

}  // namespace util
