// The newest revision of the framework repository: one HTTPS request for
// the record of its branch "main", and the address of that revision's
// source archive, which init and update hand to `zig fetch`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/util/error.hpp"

namespace util {

// Where a lookup goes. The tool itself only ever uses githubTarget(); other
// targets exist so the exchange can be exercised against a local server.
struct LookupTarget {
    std::string branch_url;      // the branch record, in full
    std::string archive_prefix;  // ends in "/"; the revision and ".tar.gz" follow
    // A CA bundle to trust instead of the system's roots.
    std::optional<std::string> ca_file;
};

const LookupTarget& githubTarget();

// Limits of the exchange.
inline constexpr std::size_t max_response_head_bytes = 16 * 1024;
inline constexpr std::size_t max_response_body_bytes = 2 * 1024 * 1024;
inline constexpr long max_redirects = 3;

struct HttpResponse {
    long status = 0;
    std::string body;  // after content decoding
};

// One GET of target.branch_url with the lookup's headers and limits. Every
// transport failure is returned by name; the status is not looked at.
Result<HttpResponse> fetchBranchRecord(const LookupTarget& target);

// commit.sha of a branch record. Members other than those two are skipped
// whatever their value.
Result<std::string> parseBranchSha(std::string_view json);

// Every byte outside A-Z a-z 0-9 - . _ ~ as %XX, so a text from outside
// stays one path segment.
std::string percentEncode(std::string_view text);

// The archive address of the newest revision. A status other than 200 is
// printed and gives PelmoxCommandError; everything else fails unprinted.
Result<std::string> githubUrl(const LookupTarget& target = githubTarget());

}  // namespace util
