// `pelmox generate secret`: a random value for PELMOX_SECRET.
#include "cli/commands/generate/secret.hpp"

#include "cli/util/console.hpp"
#include "cli/util/random.hpp"

namespace commands::generate::secret {

const std::string_view help_text =
    "Generate a secure random secret suitable for use as the `PELMOX_SECRET` environment variable.\n";

std::optional<std::uint8_t> indexFromByte(std::uint8_t byte, std::uint8_t bound) {
    const unsigned product = static_cast<unsigned>(byte) * bound;
    const unsigned low = product & 0xffU;
    // 256 mod bound: the low parts below it belong to the remainder.
    const unsigned threshold = (256U - bound) % bound;
    if (low < threshold) return std::nullopt;
    return static_cast<std::uint8_t>(product >> 8);
}

Result<std::array<char, secret_length>> makeSecret(const ByteSource& source) {
    static_assert(alphabet.size() == 62);
    std::array<char, secret_length> out{};
    // Rejection discards 8 of 256 values, so one batch nearly always
    // suffices; the loop refills as needed.
    std::array<std::uint8_t, secret_length + 32> bytes{};
    std::size_t used = bytes.size();
    for (char& c : out) {
        for (;;) {
            if (used == bytes.size()) {
                if (auto filled = source(bytes); !filled) return util::fail(filled.error());
                used = 0;
            }
            const auto index = indexFromByte(bytes[used++], static_cast<std::uint8_t>(alphabet.size()));
            if (index) {
                c = alphabet[*index];
                break;
            }
        }
    }
    return out;
}

Result<void> run(bool help) {
    if (help) {
        util::printRaw(help_text);
        return {};
    }
    auto secret = makeSecret(util::secureRandomBytes);
    // Without the operating system's source there is no secret to print;
    // a made-up one would be worse than none.
    if (!secret) return util::fail(secret.error());
    std::array<char, secret_length + 1> line{};
    std::copy(secret->begin(), secret->end(), line.begin());
    line.back() = '\n';
    util::printRaw(std::string_view(line.data(), line.size()));
    return {};
}

}  // namespace commands::generate::secret
