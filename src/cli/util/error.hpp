// The one error enumeration of the tool. Every fallible function returns
// Result<T>; errors travel up unchanged and are reported by name once, at the
// top (see cli::main).
#pragma once

#include <expected>
#include <string_view>

// X-list: each entry becomes an enumerator and its printed name.
#define PELMOX_ERRORS(X)            \
    X(PelmoxCommandError)           \
    X(InvalidArguments)             \
    X(NoExecutableName)             \
    X(NotABooleanValue)             \
    X(InvalidEnumeration)           \
    X(OutOfMemory)                  \
    X(FileNotFound)                 \
    X(NotDir)                       \
    X(IsDir)                        \
    X(AccessDenied)                 \
    X(PermissionDenied)             \
    X(PathAlreadyExists)            \
    X(NoSpaceLeft)                  \
    X(DiskQuota)                    \
    X(BrokenPipe)                   \
    X(NotOpenForWriting)            \
    X(NotOpenForReading)            \
    X(NameTooLong)                  \
    X(BadPathName)                  \
    X(SymLinkLoop)                  \
    X(FileTooBig)                   \
    X(ReadOnlyFileSystem)           \
    X(FileBusy)                     \
    X(DirNotEmpty)                  \
    X(NotSameFileSystem)            \
    X(ProcessFdQuotaExceeded)       \
    X(SystemFdQuotaExceeded)        \
    X(SystemResources)              \
    X(InputOutput)                  \
    X(InvalidExe)                   \
    X(WouldBlock)                   \
    X(ConnectionResetByPeer)        \
    X(DeviceBusy)                   \
    X(NoDevice)                     \
    X(InvalidArgument)              \
    X(NotSupported)                 \
    X(Interrupted)                  \
    X(AlreadyTerminated)            \
    X(StdoutStreamTooLong)          \
    X(StderrStreamTooLong)          \
    X(StreamTooLong)                \
    X(EndOfStream)                  \
    X(InvalidPadding)               \
    X(InvalidCharacter)             \
    X(DuplicateField)               \
    X(MissingField)                 \
    X(UnexpectedToken)              \
    X(SyntaxError)                  \
    X(UnexpectedEndOfInput)         \
    X(UnknownHostName)              \
    X(ConnectionRefused)            \
    X(NetworkUnreachable)           \
    X(ConnectionTimedOut)           \
    X(TlsInitializationFailed)      \
    X(CertificateBundleLoadFailure) \
    X(TlsCertificateNotVerified)    \
    X(TlsFailure)                   \
    X(TlsAlert)                     \
    X(UnsupportedUriScheme)         \
    X(InvalidUrl)                   \
    X(TooManyHttpRedirects)         \
    X(HttpHeadersOversize)          \
    X(HttpHeadersInvalid)           \
    X(HttpConnectionClosing)        \
    X(HttpProtocolError)            \
    X(InvalidChunk)                 \
    X(DecompressionFailure)         \
    X(Unexpected)

enum class Error {
#define PELMOX_ERROR_ENUM(name) name,
    PELMOX_ERRORS(PELMOX_ERROR_ENUM)
#undef PELMOX_ERROR_ENUM
};

template <class T = void>
using Result = std::expected<T, Error>;

namespace util {

// The printed name of an error, e.g. "FileNotFound".
std::string_view errorName(Error e);

// The one errno table of the tool.
Error errorFromErrno(int err);

// errorFromErrno(errno), for the line right after a failed system call.
Error lastError();

// The same table for a failed read: a descriptor that is not open for
// reading (EBADF) is named as such.
Error errorFromReadErrno(int err);

// The same table for a failed fork: EAGAIN there is the process limit
// reached, not an operation to retry.
Error errorFromForkErrno(int err);

inline std::unexpected<Error> fail(Error e) { return std::unexpected(e); }
inline std::unexpected<Error> failErrno() { return std::unexpected(lastError()); }

}  // namespace util
