#include <gtest/gtest.h>

#include "cli/util/github.hpp"

namespace {

struct RecordCase {
    std::string_view json;
    Result<std::string> expected;
};

TEST(BranchRecord, ReadsCommitShaAndSkipsEverythingElse) {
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

TEST(PercentEncode, KeepsUnreservedBytesAndEscapesTheRest) {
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
