// The pure pieces of the generators: name checks, action words and the
// secret's unbiased draw. Files and messages are tested on the binary.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "cli/commands/generate/secret.hpp"
#include "cli/commands/generate/view.hpp"
#include "cli/util/names.hpp"
#include "cli/util/random.hpp"

namespace {

namespace secret = commands::generate::secret;
namespace view = commands::generate::view;

TEST(IsCamelCase, FirstByteCapitalAndNoUnderscore) {
    const std::pair<std::string, bool> cases[] = {
        {"IguanaBrain", true}, {"I", true},           {"IGUANA", true},       {"Iguana-Brain", true},
        {"Iguana.Brain", true}, {"Z9", true},         {"A/b", true},          {"iguanaBrain", false},
        {"Iguana_Brain", false}, {"9Lives", false},   {"", false},            {"_Iguana", false},
        {"Iguana_", false},     {"\xc3\x89tat", false}, {"@A", false},        {"[A", false},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(util::isCamelCase(name), expected) << name;
}

TEST(ParseAction, ExactWordsOnly) {
    struct Case {
        std::string word;
        std::optional<view::Action> expected;
    };
    using M = view::Method;
    const Case cases[] = {
        {"index", view::Action{M::index, false}},    {"get", view::Action{M::get, false}},
        {"post", view::Action{M::post, false}},      {"put", view::Action{M::put, false}},
        {"patch", view::Action{M::patch, false}},    {"delete", view::Action{M::delete_, false}},
        {"index:static", view::Action{M::index, true}}, {"delete:static", view::Action{M::delete_, true}},
        {"get:static", view::Action{M::get, true}},  {"GET", std::nullopt},
        {"Index", std::nullopt},                      {"get:Static", std::nullopt},
        {"index:static:static", std::nullopt},        {"get ", std::nullopt},
        {"", std::nullopt},                           {":static", std::nullopt},
        {"gets", std::nullopt},                       {"getxstatic", std::nullopt},
        {"ge", std::nullopt},                         {"post:stati", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = view::parseAction(c.word);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.word;
        if (got) {
            EXPECT_EQ(got->method, c.expected->method) << c.word;
            EXPECT_EQ(got->is_static, c.expected->is_static) << c.word;
        }
    }
}

TEST(SecretDraw, EveryIndexEquallyOftenOverAllBytes) {
    // Uniform bytes give uniform indices exactly when each index is reached
    // by the same number of byte values.
    for (unsigned bound = 1; bound <= 255; ++bound) {
        std::vector<int> counts(bound, 0);
        int rejected = 0;
        for (unsigned byte = 0; byte < 256; ++byte) {
            const auto index = secret::indexFromByte(static_cast<std::uint8_t>(byte), static_cast<std::uint8_t>(bound));
            if (!index) {
                ++rejected;
                continue;
            }
            ASSERT_LT(*index, bound);
            ++counts[*index];
        }
        for (unsigned i = 0; i < bound; ++i) ASSERT_EQ(counts[i], 256 / static_cast<int>(bound)) << bound << " " << i;
        ASSERT_EQ(rejected, static_cast<int>(256 % bound)) << bound;
    }
}

TEST(SecretDraw, RejectedBytesAreReplacedByFreshOnes) {
    // For 62 the bytes 0, 33, 66, ... fall in the remainder; a batch of
    // nothing but byte 0 must be discarded whole and another drawn.
    ASSERT_FALSE(secret::indexFromByte(0, 62));
    int calls = 0;
    const auto secretText = secret::makeSecret([&](std::span<std::uint8_t> out) -> Result<void> {
        ++calls;
        std::fill(out.begin(), out.end(), calls == 1 ? 0 : 255);
        return {};
    });
    ASSERT_TRUE(secretText);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(std::string(secretText->begin(), secretText->end()), std::string(128, '9'));
}

TEST(SecretDraw, SourceFailureIsReturned) {
    const auto secretText =
        secret::makeSecret([](std::span<std::uint8_t>) -> Result<void> { return util::fail(Error::SystemResources); });
    ASSERT_FALSE(secretText);
    EXPECT_EQ(secretText.error(), Error::SystemResources);
}

TEST(SecretDraw, UniformOverManyDrawsAtEveryPosition) {
    constexpr int secrets = 4000;
    constexpr std::size_t n = secret::alphabet.size();
    std::vector<std::array<int, 62>> per_position(secret::secret_length, std::array<int, 62>{});
    std::array<long, 62> total{};
    for (int s = 0; s < secrets; ++s) {
        const auto drawn = secret::makeSecret(util::secureRandomBytes);
        ASSERT_TRUE(drawn);
        for (std::size_t pos = 0; pos < drawn->size(); ++pos) {
            const auto index = secret::alphabet.find((*drawn)[pos]);
            ASSERT_NE(index, std::string_view::npos);
            ++per_position[pos][index];
            ++total[index];
        }
    }
    // Pearson's chi-square with 61 degrees of freedom: mean 61, standard
    // deviation 11. 150 lies past eight deviations, so a sound draw fails
    // it with odds far below one in a billion, while "byte % 62" (indices
    // 0 to 7 a quarter more likely) lands in the thousands overall.
    auto chiSquare = [&](auto counts, double samples) {
        const double expected = samples / n;
        double sum = 0;
        for (auto c : counts) sum += (c - expected) * (c - expected) / expected;
        return sum;
    };
    EXPECT_LT(chiSquare(total, double(secrets) * secret::secret_length), 150.0);
    for (std::size_t pos = 0; pos < per_position.size(); ++pos) {
        for (std::size_t i = 0; i < n; ++i) ASSERT_GT(per_position[pos][i], 0) << "position " << pos;
        EXPECT_LT(chiSquare(per_position[pos], secrets), 150.0) << "position " << pos;
    }
}

}  // namespace
