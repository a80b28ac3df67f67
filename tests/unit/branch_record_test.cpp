/*
 * Pins down how util::parseBranchSha takes the string at commit.sha out of a JSON text, and which
 * Error it gives when there is none or the text is not JSON. Tables run from well-formed records
 * through wrong shapes and stray NUL bytes to texts cut off in the middle, and the whole Result is
 * compared, so the kind of error matters as much as the failure. Where a text has more than one
 * thing wrong, the first in reading order is expected. The last test covers util::percentEncode on
 * its own, with pairs of plain and encoded text.
 */
#include <gtest/gtest.h>

#include "cli/util/github.hpp"

namespace {

struct RecordCase {
    std::string_view json;
    Result<std::string> expected;
};

TEST(BranchRecord, ReadsCommitShaAndSkipsEverythingElse) {
    // Only a `sha` directly inside the top-level `commit` counts. In the large case the ones in
    // `o`, `tree` and `parents` are passed over, and the `commit` nested in `o` is not taken for a
    // duplicate. An empty `sha` is a value, not a missing field.
    const RecordCase cases[] = {
        {R"({"commit":{"sha":"abc"}})", std::string("abc")},
        {R"({"commit":{"sha":""}})", std::string()},
        {R"( {"commit" : {"sha" : "abc"}} )" "\n", std::string("abc")},
        {R"({"commit":{"sha":"a\"b\\c\u00e9\n"}})", std::string("a\"b\\c\xc3\xa9\n")},
        // Members of every kind before, after and inside `commit`.
        {R"({"name":"main","n":1,"f":-2.5e3,"t":true,"z":null,"a":[1,[2,{"commit":{}}],{}],)"
         R"("o":{"sha":"wrong","commit":{"sha":"wrong"}},)"
         R"("commit":{"url":"u","tree":{"sha":"tree"},"sha":"abc","parents":[{"sha":"p"}],"x":null,"y":[]},)"
         R"("protected":false,"links":{"self":"s"}})",
         std::string("abc")},
        // Unknown members may repeat; only the record's own may not.
        {R"({"x":1,"x":2,"commit":{"y":1,"y":2,"sha":"abc"}})", std::string("abc")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(util::parseBranchSha(c.json), c.expected) << c.json;
    }
}

TEST(BranchRecord, ReportsEachKindOfBadRecord) {
    // Names are matched exactly, so `SHA` and `Commit` are unknown members and the real field is
    // then missing. A value of the wrong type is UnexpectedToken although the JSON is valid, null
    // included; [97,98] is not read as the bytes of "ab". Text after the end of the document is a
    // SyntaxError even if it would be a document itself.
    const RecordCase cases[] = {
        {R"({"commit":{"sha":"a","sha":"b"}})", util::fail(Error::DuplicateField)},
        {R"({"commit":{"sha":"a"},"commit":{"sha":"b"}})", util::fail(Error::DuplicateField)},
        {R"({"commit":{}})", util::fail(Error::MissingField)},
        {R"({"commit":{"SHA":"a"}})", util::fail(Error::MissingField)},
        {R"({})", util::fail(Error::MissingField)},
        {R"({"Commit":{"sha":"a"}})", util::fail(Error::MissingField)},
        {R"({"commit":"x"})", util::fail(Error::UnexpectedToken)},
        {R"({"commit":null})", util::fail(Error::UnexpectedToken)},
        {R"({"commit":[{"sha":"a"}]})", util::fail(Error::UnexpectedToken)},
        {R"({"commit":{"sha":12}})", util::fail(Error::UnexpectedToken)},
        {R"({"commit":{"sha":[97,98]}})", util::fail(Error::UnexpectedToken)},
        {R"({"commit":{"sha":null}})", util::fail(Error::UnexpectedToken)},
        {R"([{"commit":{"sha":"a"}}])", util::fail(Error::UnexpectedToken)},
        {R"("abc")", util::fail(Error::UnexpectedToken)},
        {R"({"commit":{"sha":"a"}} x)", util::fail(Error::SyntaxError)},
        {R"({"commit":{"sha":"a"}}{})", util::fail(Error::SyntaxError)},
        {R"({"commit":{"sha":"a",}})", util::fail(Error::SyntaxError)},
        {R"({'commit':{}})", util::fail(Error::SyntaxError)},
        {"<html>rate limited</html>", util::fail(Error::SyntaxError)},
        {"", util::fail(Error::UnexpectedEndOfInput)},
        {"  ", util::fail(Error::UnexpectedEndOfInput)},
        {R"({"commit":{"sha":"a"})", util::fail(Error::UnexpectedEndOfInput)},
        {R"({"commit":{"sha":"ab)", util::fail(Error::UnexpectedEndOfInput)},
        {R"({"x":tru)", util::fail(Error::UnexpectedEndOfInput)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(util::parseBranchSha(c.json), c.expected) << c.json;
    }
}

// Every byte of the body is part of the document: a NUL byte ends nothing.
TEST(BranchRecord, ReadsTheWholeByteRange) {
    using namespace std::literals;
    // The sv suffix carries the literal's length; a string_view made from a plain literal would
    // end at the first NUL, and the bytes under test would be lost. White space after the document
    // and a UTF-8 byte order mark before it are accepted, but a NUL is neither.
    const RecordCase cases[] = {
        {"{\"commit\":{\"sha\":\"a\"}}\0junk"sv, util::fail(Error::SyntaxError)},
        {"{\"commit\":{\"sha\":\"a\"}}\0"sv, util::fail(Error::SyntaxError)},
        {"{\"commit\":{\"sha\":\"a\"}} \n\0 "sv, util::fail(Error::SyntaxError)},
        {"\0{\"commit\":{\"sha\":\"a\"}}"sv, util::fail(Error::SyntaxError)},
        {"{\"commit\"\0:{\"sha\":\"a\"}}"sv, util::fail(Error::SyntaxError)},
        {"{\"commit\":{\"sha\":\"a\"},\0\"x\":1}"sv, util::fail(Error::SyntaxError)},
        {"{\"x\":1\0,\"commit\":{\"sha\":\"a\"}}"sv, util::fail(Error::SyntaxError)},
        // Inside a string a raw NUL is an unescaped control character; the
        // escaped one is text.
        {"{\"commit\":{\"sha\":\"a\0b\"}}"sv, util::fail(Error::SyntaxError)},
        {R"({"commit":{"sha":"a\u0000b"}})", std::string("a\0b"sv)},
        {"{\"commit\":{\"sha\":\"a\"}}\t\r\n "sv, std::string("a")},
        {"\xEF\xBB\xBF{\"commit\":{\"sha\":\"a\"}}"sv, std::string("a")},
    };
    for (const auto& c : cases) {
        // PrintToString shows NUL and other control bytes as escapes, so the failing case can be
        // recognised.
        EXPECT_EQ(util::parseBranchSha(c.json), c.expected) << testing::PrintToString(std::string(c.json));
    }
}

// UnexpectedEndOfInput only for a text that more text could still make a
// document; a byte no document could have at its place is SyntaxError, also
// when the text ends right after it.
TEST(BranchRecord, TellsABeginningCutShortFromOneThatCannotGoOn) {
    using namespace std::literals;
    const RecordCase cases[] = {
        {R"({"commit":{"sha":"abc"}} t)", util::fail(Error::SyntaxError)},
        {R"({"commit":{"sha":"abc"}} "x)", util::fail(Error::SyntaxError)},
        {R"({"commit":{"sha":"abc"}} 1)", util::fail(Error::SyntaxError)},
        {R"({""")", util::fail(Error::SyntaxError)},
        {R"({"a" "b)", util::fail(Error::SyntaxError)},
        {R"({"a":1"b)", util::fail(Error::SyntaxError)},
        {R"({"a":1,"b)", util::fail(Error::UnexpectedEndOfInput)},
        {R"({"a":[1 2)", util::fail(Error::SyntaxError)},
        {R"({"a":[1,)", util::fail(Error::UnexpectedEndOfInput)},
        {R"({"a":tx)", util::fail(Error::SyntaxError)},
        {R"({"a":nul)", util::fail(Error::UnexpectedEndOfInput)},
        {R"({"a":01)", util::fail(Error::SyntaxError)},
        {R"({"a":-)", util::fail(Error::UnexpectedEndOfInput)},
        {R"({"a":-x)", util::fail(Error::SyntaxError)},
        {R"({"a":1.)", util::fail(Error::UnexpectedEndOfInput)},
        {R"({"a":1.e1)", util::fail(Error::SyntaxError)},
        {R"({"a":1e+)", util::fail(Error::UnexpectedEndOfInput)},
        {R"({"a":1e+,)", util::fail(Error::SyntaxError)},
        {R"({"a":"\)", util::fail(Error::UnexpectedEndOfInput)},
        {R"({"a":"\x)", util::fail(Error::SyntaxError)},
        {R"({"a":"\u12)", util::fail(Error::UnexpectedEndOfInput)},
        {R"({"a":"\u12g)", util::fail(Error::SyntaxError)},
        {R"({"a":"\ud800)", util::fail(Error::UnexpectedEndOfInput)},
        {R"({"a":"\ud800\)", util::fail(Error::UnexpectedEndOfInput)},
        {R"({"a":"\ud800x)", util::fail(Error::SyntaxError)},
        {R"({"a":"\ud800\u0041)", util::fail(Error::SyntaxError)},
        {R"({"a":"\udc00)", util::fail(Error::SyntaxError)},
        {"{\"a\":\"\xE2\x82"sv, util::fail(Error::UnexpectedEndOfInput)},
        {"{\"a\":\"\xE2(\""sv, util::fail(Error::SyntaxError)},
        {"{\"a\":\"\xC0\xAF\""sv, util::fail(Error::SyntaxError)},
        {"{\"a\":\"\xED\xA0\x80\""sv, util::fail(Error::SyntaxError)},
        {"{\"a\":\"\xF4\x90\x80\x80\""sv, util::fail(Error::SyntaxError)},
        {"{\"a\":\"\x01\""sv, util::fail(Error::SyntaxError)},
        {R"({"commit":{"sha":"a"},)", util::fail(Error::UnexpectedEndOfInput)},
        {R"({"commit":{"sha":"a"},})", util::fail(Error::SyntaxError)},
        {"\xEF\xBB"sv, util::fail(Error::UnexpectedEndOfInput)},
        {"\xEF{}"sv, util::fail(Error::SyntaxError)},
        // The record's own checks come in document order, before the end.
        {R"({"commit":{"sha":"a","sha")", util::fail(Error::DuplicateField)},
        {R"({"commit":"x)", util::fail(Error::UnexpectedEndOfInput)},
        {R"({"commit":"x" t)", util::fail(Error::UnexpectedToken)},
        {R"({} t)", util::fail(Error::MissingField)},
    };
    // `{} t` gives MissingField because the record is judged at its closing brace, before the
    // stray t is reached. A string of the wrong type is reported once it is complete: `"x` is
    // still cut short, `"x"` is UnexpectedToken.
    for (const auto& c : cases) {
        EXPECT_EQ(util::parseBranchSha(c.json), c.expected) << testing::PrintToString(std::string(c.json));
    }
}

TEST(BranchRecord, SkipsValuesOfAnyDepthAndDecodesTheRevision) {
    // Deep enough that a parser recursing once per bracket would be likely to exhaust the call
    // stack. The `sha` after the nested value shows that skipping ends at the matching bracket.
    const std::size_t depth = 200000;
    const std::string deep = R"({"x":)" + std::string(depth, '[') + std::string(depth, ']') + R"(,"commit":{"sha":"d"}})";
    EXPECT_EQ(util::parseBranchSha(deep), std::string("d"));
    const RecordCase cases[] = {
        {R"({"commit":{"sha":"\ud83d\ude00\u00e9\/"}})", std::string("\xF0\x9F\x98\x80\xC3\xA9/")},
        {"{\"commit\":{\"sha\":\"\xF0\x9F\x98\x80\x7F\"}}", std::string("\xF0\x9F\x98\x80\x7F")},
        {R"({"c\u006fmmit":{"sha":"escaped name"}})", std::string("escaped name")},
        // Numbers: a value too small for a double is zero; one too large for
        // it cannot be read.
        {R"({"n":[0,-0,1e-400,-12.5E+3,123456789012345678901234567890],"commit":{"sha":"n"}})", std::string("n")},
        {R"({"n":1e400,"commit":{"sha":"n"}})", util::fail(Error::SyntaxError)},
        {R"({"n":-1e400,"commit":{"sha":"n"}})", util::fail(Error::SyntaxError)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(util::parseBranchSha(c.json), c.expected) << c.json;
    }
}

TEST(PercentEncode, KeepsUnreservedBytesAndEscapesTheRest) {
    // The slash is escaped too, so text put into a URL path stays one segment: `../../evil` keeps
    // its dots but brings no separators. Escapes use upper-case hex, and a byte from 0x80 up has
    // to be treated as unsigned for 0xFF to come out as %FF.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"0123456789abcdef0123456789abcdef01234567", "0123456789abcdef0123456789abcdef01234567"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"../../evil", "..%2F..%2Fevil"},
        {"a b?c#d%e", "a%20b%3Fc%23d%25e"},
        {"x\ny", "x%0Ay"},
        {std::string_view("\x00\xff", 2), "%00%FF"},
        {"\xc3\xa9", "%C3%A9"},
    };
    for (const auto& [text, encoded] : cases) {
        EXPECT_EQ(util::percentEncode(text), encoded) << text;
    }
}

}  // namespace
