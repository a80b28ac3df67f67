/*
 * Drives util::base64Decode with tables of text and expected result. An expectation is either the
 * decoded bytes or an error, so one comparison of Results serves both tables, and a mismatch
 * prints the text it came from. The last test decodes a single string that holds the 256 byte
 * values in order.
 */
#include "cli/util/base64.hpp"

#include <gtest/gtest.h>

namespace {

struct DecodeCase {
    std::string_view text;
    Result<std::string> expected;
};

TEST(Base64Decode, DecodesUrlSafeTextWithoutPadding) {
    // Two characters give 12 bits, of which 8 make a byte: Z is 25 and g is 32, so 011001 100000
    // yields 01100110, an f, and the four zero bits left are dropped.
    const DecodeCase cases[] = {
        {"", std::string()},
        {"Zg", std::string("f")},
        {"Zm8", std::string("fo")},
        {"Zm9v", std::string("foo")},
        {"Zm9vYg", std::string("foob")},
        {"Zm9vYmE", std::string("fooba")},
        {"Zm9vYmFy", std::string("foobar")},
        // "-" and "_" stand where the standard alphabet has "+" and "/".
        {"-_8", std::string("\xfb\xff", 2)},
        {"AP8A", std::string("\x00\xff\x00", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(util::base64Decode(c.text), c.expected) << c.text;
    }
}

TEST(Base64Decode, RejectsBadLengthsCharactersAndLeftoverBits) {
    // A single character left over gives 6 bits, too few for a byte. Zh ends in 0001 and Zm9 in 01
    // after their whole bytes, hence InvalidPadding. Zm8= is four long, so it passes the length
    // check and fails on its last character.
    const DecodeCase cases[] = {
        {"Z", util::fail(Error::InvalidPadding)},
        {"Zm9vY", util::fail(Error::InvalidPadding)},
        // Leftover bits after the last whole byte must be zero.
        {"Zh", util::fail(Error::InvalidPadding)},
        {"Zm9", util::fail(Error::InvalidPadding)},
        {"Zm+v", util::fail(Error::InvalidCharacter)},
        {"Zm/v", util::fail(Error::InvalidCharacter)},
        {"Zm8=", util::fail(Error::InvalidCharacter)},
        {"Zm 9", util::fail(Error::InvalidCharacter)},
        {"Zm9\n", util::fail(Error::InvalidCharacter)},
        // The length is checked before any character.
        {"Zm9v\n", util::fail(Error::InvalidPadding)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(util::base64Decode(c.text), c.expected) << c.text;
    }
}

TEST(Base64Decode, RoundTripsEveryByteValue) {
    // The bytes 0..255 as Python's base64.urlsafe_b64encode gives them, with
    // the padding removed.
    const std::string_view encoded =
        "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0-P0BBQkNERUZH"
        "SElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn-AgYKDhIWGh4iJiouMjY6P"
        "kJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq-wsbKztLW2t7i5uru8vb6_wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX"
        "2Nna29zd3t_g4eLj5OXm5-jp6uvs7e7v8PHy8_T19vf4-fr7_P3-_w";
    // 256 bytes are 85 groups of three and one byte more, so the text ends in a two-character
    // group, _w for 0xFF.
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    EXPECT_EQ(util::base64Decode(encoded), bytes);
}

}  // namespace
