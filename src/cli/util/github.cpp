#include "cli/util/github.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <span>

#include <nlohmann/json.hpp>

#include "cli/util/console.hpp"
#include "cli/util/curl.hpp"

namespace util {

const LookupTarget& githubTarget() {
    static const LookupTarget target{
        "https://api.github.com/repos/pelmox-framework/pelmox/branches/main",
        "https://github.com/pelmox-framework/pelmox/archive/",
        std::nullopt,
    };
    return target;
}

// --- The exchange --------------------------------------------------------

namespace {

// What the callbacks collect during one transfer. A callback that refuses
// data leaves the reason here; curl only reports that a callback refused.
struct Exchange {
    std::string body;
    std::size_t head_bytes = 0;
    bool in_head = false;
    bool chunked = false;  // the latest head declares a chunked body
    std::optional<Error> refused;
    std::size_t sockets = 0;  // opened for the transfer
    std::optional<Error> socket_error;  // why the last socket could not be opened
};

// Whether a head line is "Transfer-Encoding:" with "chunked" among its
// values, in any letter case.
bool declaresChunked(std::string_view line) {
    std::string lower(line);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    constexpr std::string_view name = "transfer-encoding:";
    return lower.starts_with(name) && lower.find("chunked", name.size()) != std::string::npos;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const std::size_t len = size * count;
    const std::string_view line(data, len);
    // Every answer of the exchange (redirects included) has its own head:
    // it starts with the first line after the empty line that closed the
    // previous one, whatever that line holds.
    if (!exchange->in_head) {
        exchange->head_bytes = 0;
        exchange->in_head = true;
        exchange->chunked = false;
    }
    exchange->head_bytes += len;
    if (exchange->head_bytes > max_response_head_bytes) {
        exchange->refused = Error::HttpHeadersOversize;
        return 0;
    }
    if (line == "\r\n" || line == "\n") exchange->in_head = false;
    if (declaresChunked(line)) exchange->chunked = true;
    return len;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const std::size_t len = size * count;
    if (len > max_response_body_bytes - exchange->body.size()) {
        exchange->refused = Error::StreamTooLong;
        return 0;
    }
    try {
        exchange->body.append(data, len);
    } catch (const std::bad_alloc&) {
        exchange->refused = Error::OutOfMemory;
        return 0;
    }
    return len;
}

// Opens each socket curl connects through, as curl itself would. curl
// reports a socket it could not get as a failed connection and keeps no
// errno; the reason is kept here.
curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* exchange = static_cast<Exchange*>(user);
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0) {
        exchange->socket_error = lastError();
        return CURL_SOCKET_BAD;
    }
    ++exchange->sockets;
    return fd;
}

// What is known of a failed transfer besides curl's result code.
struct Failure {
    long os_errno = 0;      // CURLINFO_OS_ERRNO
    bool at_https = false;  // the address in use at the end is an HTTPS one
    bool chunked = false;   // the latest answer's body is chunked
};

// The one table from curl's result codes to the tool's error names.
Error errorFromCurl(CURLcode code, const Failure& failure) {
    switch (code) {
        // curl rejects an answer that does not begin like HTTP (it would be
        // HTTP/0.9) with the code of a scheme it does not speak. Only HTTPS
        // is ever asked for, so at an HTTPS address it was the answer.
        case CURLE_UNSUPPORTED_PROTOCOL:
            return failure.at_https ? Error::HttpHeadersInvalid : Error::UnsupportedUriScheme;
        case CURLE_URL_MALFORMAT: return Error::InvalidUrl;
        case CURLE_NOT_BUILT_IN:
        case CURLE_UNKNOWN_OPTION:
        case CURLE_FUNCTION_NOT_FOUND: return Error::NotSupported;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST: return Error::UnknownHostName;
        case CURLE_COULDNT_CONNECT:
            switch (failure.os_errno) {
                case ENETUNREACH:
                case EHOSTUNREACH: return Error::NetworkUnreachable;
                case ETIMEDOUT: return Error::ConnectionTimedOut;
                default: return Error::ConnectionRefused;
            }
        case CURLE_OPERATION_TIMEDOUT: return Error::ConnectionTimedOut;
        case CURLE_WEIRD_SERVER_REPLY: return Error::HttpHeadersInvalid;
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP3:
        case CURLE_HTTP_RETURNED_ERROR: return Error::HttpProtocolError;
        case CURLE_PARTIAL_FILE: return Error::EndOfStream;
        case CURLE_GOT_NOTHING: return Error::HttpConnectionClosing;
        case CURLE_SEND_ERROR: return Error::ConnectionResetByPeer;
        // A chunk size curl cannot read fails the receiving with no error
        // of the system's.
        case CURLE_RECV_ERROR:
            return failure.chunked && failure.os_errno == 0 ? Error::InvalidChunk : Error::ConnectionResetByPeer;
        // The callbacks name their own refusals, so a write error left over
        // comes from curl's decoders: bytes after the end of a compressed
        // body, for one.
        case CURLE_WRITE_ERROR: return Error::DecompressionFailure;
        case CURLE_OUT_OF_MEMORY: return Error::OutOfMemory;
        case CURLE_TOO_MANY_REDIRECTS: return Error::TooManyHttpRedirects;
        case CURLE_BAD_CONTENT_ENCODING: return Error::DecompressionFailure;
        case CURLE_FILESIZE_EXCEEDED: return Error::StreamTooLong;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER: return Error::TlsInitializationFailed;
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CRL_BADFILE: return Error::CertificateBundleLoadFailure;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS: return Error::TlsCertificateNotVerified;
        case CURLE_SSL_CLIENTCERT: return Error::TlsAlert;
        case CURLE_SSL_SHUTDOWN_FAILED: return Error::TlsFailure;
        case CURLE_AGAIN: return Error::WouldBlock;
        case CURLE_READ_ERROR: return Error::InputOutput;
        default: return Error::Unexpected;
    }
}

struct EasyDeleter {
    const CurlApi* api;
    void operator()(CURL* easy) const { api->easy_cleanup(easy); }
};
struct ListDeleter {
    const CurlApi* api;
    void operator()(curl_slist* list) const { api->slist_free_all(list); }
};

}  // namespace

Result<HttpResponse> fetchBranchRecord(const LookupTarget& target) {
    auto api = loadCurl();
    if (!api) return fail(api.error());
    const CurlApi& curl = **api;

    std::unique_ptr<CURL, EasyDeleter> easy(curl.easy_init(), EasyDeleter{&curl});
    if (!easy) return fail(Error::TlsInitializationFailed);
    // Host, user agent and accepted encodings come from the options below.
    // curl adds "Accept: */*" of its own unless a header of that name
    // without a value removes it.
    std::unique_ptr<curl_slist, ListDeleter> headers(nullptr, ListDeleter{&curl});
    for (const char* line : {"Connection: keep-alive", "X-GitHub-Api-Version: 2022-11-28", "Accept:"}) {
        curl_slist* longer = curl.slist_append(headers.get(), line);
        if (longer == nullptr) return fail(Error::OutOfMemory);
        (void)headers.release();
        headers.reset(longer);
    }

    Exchange exchange;
    CURL* h = easy.get();
    // setopt is variadic: numeric options must be passed as long.
    constexpr long on = 1;
    CURLcode set = CURLE_OK;
    const auto opt = [&](CURLoption option, auto value) {
        if (set == CURLE_OK) set = curl.easy_setopt(h, option, value);
    };
    opt(CURLOPT_URL, target.branch_url.c_str());
    opt(CURLOPT_HTTPGET, on);
    opt(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Only HTTPS, for the first request and for every redirect.
    opt(CURLOPT_PROTOCOLS_STR, "https");
    opt(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    opt(CURLOPT_SSL_VERIFYPEER, on);
    opt(CURLOPT_SSL_VERIFYHOST, 2L);
    if (target.ca_file) {
        opt(CURLOPT_CAINFO, target.ca_file->c_str());
        opt(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    // An empty proxy disables proxies even when the environment names one.
    opt(CURLOPT_PROXY, "");
    opt(CURLOPT_NOPROXY, "*");
    opt(CURLOPT_FOLLOWLOCATION, on);
    opt(CURLOPT_MAXREDIRS, max_redirects);
    // Headers given here go with every request, redirected ones to other
    // hosts included.
    opt(CURLOPT_HTTPHEADER, headers.get());
    opt(CURLOPT_USERAGENT, "pelmox");
    opt(CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    opt(CURLOPT_NOSIGNAL, on);
    opt(CURLOPT_HEADERFUNCTION, &onHeader);
    opt(CURLOPT_HEADERDATA, static_cast<void*>(&exchange));
    opt(CURLOPT_WRITEFUNCTION, &onBody);
    opt(CURLOPT_WRITEDATA, static_cast<void*>(&exchange));
    opt(CURLOPT_OPENSOCKETFUNCTION, &onOpenSocket);
    opt(CURLOPT_OPENSOCKETDATA, static_cast<void*>(&exchange));
    if (set != CURLE_OK) return fail(errorFromCurl(set, {}));

    const CURLcode done = curl.easy_perform(h);
    if (done != CURLE_OK) {
        if (exchange.refused) return fail(*exchange.refused);
        if (done == CURLE_COULDNT_CONNECT && exchange.sockets == 0 && exchange.socket_error) {
            return fail(*exchange.socket_error);
        }
        Failure failure;
        curl.easy_getinfo(h, CURLINFO_OS_ERRNO, &failure.os_errno);
        const char* url = nullptr;
        curl.easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &url);
        failure.at_https = url != nullptr && std::string_view(url).starts_with("https://");
        failure.chunked = exchange.chunked;
        return fail(errorFromCurl(done, failure));
    }
    HttpResponse response;
    curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(exchange.body);
    return response;
}

// --- The branch record ---------------------------------------------------

namespace {

using json = nlohmann::json;

// A SAX handler that keeps commit.sha and nothing else. Values of other
// members are skipped whatever they hold; the first problem stops the parse
// and is kept in `error`. It also keeps the closing brackets of the values
// that are open, for telling a text cut short from a broken one.
class BranchRecordReader {
public:
    std::optional<Error> error;
    // Set when the lexer read past the last byte: the text ended before the
    // document did, or in the middle of a token.
    bool ran_out = false;
    std::string sha;
    std::string closers;

    bool null() { return value(Kind::Scalar); }
    bool boolean(bool) { return value(Kind::Scalar); }
    bool number_integer(json::number_integer_t) { return value(Kind::Scalar); }
    bool number_unsigned(json::number_unsigned_t) { return value(Kind::Scalar); }
    bool number_float(json::number_float_t, const std::string&) { return value(Kind::Scalar); }
    bool binary(json::binary_t&) { return value(Kind::Scalar); }
    bool string(std::string& text) {
        if (state_ == State::ShaValue) {
            sha = std::move(text);
            state_ = State::CommitMembers;
            return true;
        }
        return value(Kind::Scalar);
    }
    bool start_object(std::size_t) {
        closers.push_back('}');
        return value(Kind::Object);
    }
    bool start_array(std::size_t) {
        closers.push_back(']');
        return value(Kind::Array);
    }

    bool key(std::string& name) {
        switch (state_) {
            case State::TopMembers:
                if (name == "commit") return member(have_commit_, State::CommitValue);
                return skip(State::TopMembers);
            case State::CommitMembers:
                if (name == "sha") return member(have_sha_, State::ShaValue);
                return skip(State::CommitMembers);
            default:
                return true;  // a key inside a skipped value
        }
    }

    bool end_object() {
        closers.pop_back();
        switch (state_) {
            case State::CommitMembers:
                if (!have_sha_) return stop(Error::MissingField);
                state_ = State::TopMembers;
                return true;
            case State::TopMembers:
                if (!have_commit_) return stop(Error::MissingField);
                state_ = State::Done;
                return true;
            default:
                return leaveSkipped();
        }
    }
    bool end_array() {
        closers.pop_back();
        return leaveSkipped();
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
        // The lexer counts the end of the text as one more byte read.
        ran_out = position > size_;
        error = Error::SyntaxError;
        return false;
    }

    explicit BranchRecordReader(std::size_t size) : size_(size) {}

private:
    enum class State { TopValue, TopMembers, CommitValue, CommitMembers, ShaValue, SkipValue, Skipping, Done };
    enum class Kind { Scalar, Object, Array };

    bool value(Kind kind) {
        switch (state_) {
            case State::TopValue:
            case State::CommitValue:
                if (kind != Kind::Object) return stop(Error::UnexpectedToken);
                state_ = state_ == State::TopValue ? State::TopMembers : State::CommitMembers;
                return true;
            case State::ShaValue:
                return stop(Error::UnexpectedToken);
            case State::SkipValue:
                if (kind == Kind::Scalar) {
                    state_ = resume_;
                } else {
                    depth_ = 1;
                    state_ = State::Skipping;
                }
                return true;
            case State::Skipping:
                if (kind != Kind::Scalar) ++depth_;
                return true;
            default:
                return stop(Error::SyntaxError);
        }
    }

    bool member(bool& seen, State next) {
        if (seen) return stop(Error::DuplicateField);
        seen = true;
        state_ = next;
        return true;
    }

    bool skip(State resume) {
        resume_ = resume;
        state_ = State::SkipValue;
        return true;
    }

    bool leaveSkipped() {
        if (state_ != State::Skipping) return stop(Error::SyntaxError);
        if (--depth_ == 0) state_ = resume_;
        return true;
    }

    bool stop(Error e) {
        error = e;
        return false;
    }

    std::size_t size_;
    State state_ = State::TopValue;
    State resume_ = State::TopMembers;
    int depth_ = 0;
    bool have_commit_ = false;
    bool have_sha_ = false;
};

// Whether the text, every byte of which the lexer took, ends inside a
// string: only string delimiters and escapes need telling apart for that.
bool endsInsideString(std::string_view text) {
    bool inside = false;
    bool escaped = false;
    for (const char c : text) {
        if (!inside) {
            inside = c == '"';
        } else if (escaped) {
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == '"') {
            inside = false;
        }
    }
    return inside;
}

// Ends for a token the text stops in. Outside a string: none, a number's
// digit, or the rest of a literal. Inside one: the closing quote after an
// escape, a \u unit (completing a surrogate pair where one is begun) or a
// UTF-8 sequence has been finished.
constexpr std::string_view outside_string_ends[] = {"", "0", "rue", "ue", "e", "alse", "lse", "se", "ull", "ll", "l"};
constexpr std::string_view inside_string_ends[] = {
    "\"", "n\"", "0000\"", "000\"", "00\"", "0\"", "000\\uDC00\"", "00\\uDC00\"", "0\\uDC00\"", "\\uDC00\"",
    "uDC00\"", "DC00\"", "C00\"", "\x80\"", "\x80\x80\"", "\x80\x80\x80\"", "\xA0\x80\"", "\x90\x80\x80\""};
// What may follow the token before the open values are closed: nothing, a
// value after a member's name or its colon, or a member after a comma.
constexpr std::string_view structure_ends[] = {"", ":0", "0", "\"\":0"};

// Whether more text could still make the text a document. The lexer took
// every byte of it, so the text ends in a token or between two; trying the
// few ways to finish that token and the values still open decides it, and
// any ending the reader accepts shows that the text was a true beginning.
bool isCutShort(std::string_view text, std::string_view closers) {
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    if (!text.empty() && text.size() < bom.size() && bom.starts_with(text)) return true;
    const std::string closing(closers.rbegin(), closers.rend());
    const auto token_ends = endsInsideString(text) ? std::span<const std::string_view>(inside_string_ends)
                                                   : std::span<const std::string_view>(outside_string_ends);
    std::string candidate;
    for (const std::string_view token_end : token_ends) {
        for (const std::string_view structure_end : structure_ends) {
            candidate.assign(text);
            candidate += token_end;
            candidate += structure_end;
            candidate += closing;
            if (json::accept(candidate.begin(), candidate.end())) return true;
        }
    }
    return false;
}

}  // namespace

Result<std::string> parseBranchSha(std::string_view text) {
    BranchRecordReader reader(text.size());
    const bool ok = json::sax_parse(text.begin(), text.end(), &reader);
    if (ok && !reader.error) {
        // The lexer takes a NUL byte for the end of the text; a document
        // read whole before one has bytes after it that are no JSON.
        if (text.find('\0') != std::string_view::npos) return fail(Error::SyntaxError);
        return std::move(reader.sha);
    }
    const Error error = reader.error.value_or(Error::SyntaxError);
    if (reader.ran_out && isCutShort(text, reader.closers)) return fail(Error::UnexpectedEndOfInput);
    return fail(error);
}

// --- The archive address -------------------------------------------------

std::string percentEncode(std::string_view text) {
    constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                                b == '-' || b == '.' || b == '_' || b == '~';
        if (unreserved) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 0xF]);
        }
    }
    return out;
}

Result<std::string> githubUrl(const LookupTarget& target) {
    auto response = fetchBranchRecord(target);
    if (!response) return fail(response.error());
    if (response->status != 200) {
        print("Error fetching from GitHub: {}\n", target.branch_url);
        return fail(Error::PelmoxCommandError);
    }
    auto sha = parseBranchSha(response->body);
    if (!sha) return fail(sha.error());
    return target.archive_prefix + percentEncode(*sha) + ".tar.gz";
}

}  // namespace util
