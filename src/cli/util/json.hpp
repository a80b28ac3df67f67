// A JSON reader (RFC 8259) that hands a document over as a stream of events
// in document order, so a caller can keep the few members it needs and skip
// the rest without building a tree.
//
// Every byte of the given range belongs to the document: after the top
// value only white space may follow, and a NUL byte is a byte like any
// other, never an end. A failure is one of two names:
// - UnexpectedEndOfInput: the text ends, and everything before the end is
//   the valid beginning of a document;
// - SyntaxError: a byte that no document could hold at that place (so no
//   text added at the end could make it valid), or a number whose value
//   lies beyond the range of a double.
// Strings must be UTF-8; their escapes are decoded, surrogate pairs
// included. A byte order mark before the document is skipped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cli/util/error.hpp"

namespace util {

enum class JsonEvent {
    ObjectStart,
    ObjectEnd,
    ArrayStart,
    ArrayEnd,
    Key,      // a member's name; its text is in text()
    String,   // a string value; its text is in text()
    Number,   // the value itself is not kept
    Literal,  // true, false or null
    End,      // the document and the white space after it are read
};

class JsonReader {
public:
    explicit JsonReader(std::string_view input) : in_(input) {}

    // The next event. After End, End again; after a failure the reader must
    // not be asked further.
    Result<JsonEvent> next();

    // The decoded text of the last Key or String; the caller may move it out.
    std::string& text() { return text_; }

private:
    enum class Expect { Start, Value, ValueOrArrayEnd, KeyOrObjectEnd, Key, Colon, CommaOrEnd, Trailing, Done };

    bool atEnd() const { return pos_ == in_.size(); }
    void skipWhitespace();
    Result<void> byteOrderMark();
    Result<JsonEvent> value();
    Result<JsonEvent> close(JsonEvent event);
    void afterValue();
    Result<void> string();
    Result<void> escape();
    Result<unsigned> hex4();
    Result<void> utf8Sequence();
    Result<void> literal(std::string_view word);
    Result<void> number();
    Result<void> digits();

    std::string_view in_;
    std::size_t pos_ = 0;
    Expect expect_ = Expect::Start;
    // '{' or '[' for each container that is open, innermost last. A heap
    // stack, not recursion: the depth is bounded only by the input.
    std::vector<char> open_;
    std::string text_;
};

}  // namespace util
