/*
 * Maps system error numbers to the tool's error values and those values to printable names. The
 * read and fork variants override a single number each and pass the rest to the common table.
 */
#include "cli/util/error.hpp"

#include <cerrno>

namespace util {

std::string_view errorName(Error e) {
    switch (e) {
#define PELMOX_ERROR_NAME(name) \
    case Error::name:           \
        return #name;
        // Expands to one case per entry of PELMOX_ERRORS, so a new entry gets its name without an
        // edit here. The return after the switch serves values outside the enumeration.
        PELMOX_ERRORS(PELMOX_ERROR_NAME)
#undef PELMOX_ERROR_NAME
    }
    return "Unexpected";
}

// Several numbers may share one error: ENOMEM, ENOBUFS and E2BIG all give SystemResources. The
// original number is lost, and unlisted ones become Unexpected.
Error errorFromErrno(int err) {
    switch (err) {
        case ENOENT: return Error::FileNotFound;
        case ENOTDIR: return Error::NotDir;
        case EISDIR: return Error::IsDir;
        case EACCES: return Error::AccessDenied;
        case EPERM: return Error::PermissionDenied;
        case EEXIST: return Error::PathAlreadyExists;
        case ENOSPC: return Error::NoSpaceLeft;
        case EDQUOT: return Error::DiskQuota;
        case EPIPE: return Error::BrokenPipe;
        // Assumes a write; failed reads need errorFromReadErrno to get NotOpenForReading.
        case EBADF: return Error::NotOpenForWriting;
        case ENAMETOOLONG: return Error::NameTooLong;
        case ELOOP: return Error::SymLinkLoop;
        case EFBIG: return Error::FileTooBig;
        case EROFS: return Error::ReadOnlyFileSystem;
        case ETXTBSY: return Error::FileBusy;
        case ENOTEMPTY: return Error::DirNotEmpty;
        case EXDEV: return Error::NotSameFileSystem;
        case EMFILE: return Error::ProcessFdQuotaExceeded;
        case ENFILE: return Error::SystemFdQuotaExceeded;
        case ENOMEM: return Error::SystemResources;
        case EAGAIN: return Error::WouldBlock;
        case ENOBUFS: return Error::SystemResources;
        case E2BIG: return Error::SystemResources;
        case EIO: return Error::InputOutput;
        case ENOEXEC: return Error::InvalidExe;
        case ECONNRESET: return Error::ConnectionResetByPeer;
        case EBUSY: return Error::DeviceBusy;
        case ENODEV: return Error::NoDevice;
        case ENXIO: return Error::NoDevice;
        case EINVAL: return Error::InvalidArgument;
        case EOPNOTSUPP: return Error::NotSupported;
        case EINTR: return Error::Interrupted;
        case ESRCH: return Error::AlreadyTerminated;
        default: return Error::Unexpected;
    }
}

// Call it before anything else that may change errno, cleanup calls included.
Error lastError() { return errorFromErrno(errno); }

Error errorFromReadErrno(int err) { return err == EBADF ? Error::NotOpenForReading : errorFromErrno(err); }

Error errorFromForkErrno(int err) { return err == EAGAIN ? Error::SystemResources : errorFromErrno(err); }

}  // namespace util
