/*
 * Maps errno values to negative toolkit codes through a switch, and codes to texts through a
 * table. The two are separate lists kept in step by hand: a code returned by the switch needs a
 * row in the table, or its text falls back to the generic form. Callers usually chain them,
 * reading errno through lastSocketError and passing the result to errorText. Values unknown to the
 * switch go through unchanged, so they still show up as numbers in messages.
 */
#include "toolkit/Network/SocketError.h"

#include <cerrno>
#include <cstdio>

namespace toolkit {

namespace {

// One row of the table; the text is a string literal, so pointers to it stay valid for the whole
// run.
struct CodeText {
    int code;
    const char *text;
};

// Every code the toolkit knows, with its text.
constexpr CodeText kCodeTexts[] = {
    {-4095, "end of file"},
    {-4094, "unknown error"},
    {-4093, "argument list too long"},
    {-4092, "permission denied"},
    {-4091, "address already in use"},
    {-4090, "address not available"},
    {-4089, "address family not supported"},
    {-4088, "resource temporarily unavailable"},
    {-4084, "connection already in progress"},
    {-4083, "bad file descriptor"},
    {-4082, "resource busy or locked"},
    {-4081, "operation canceled"},
    {-4080, "invalid Unicode character"},
    {-4079, "software caused connection abort"},
    {-4078, "connection refused"},
    {-4077, "connection reset by peer"},
    {-4076, "destination address required"},
    {-4075, "file already exists"},
    {-4074, "bad address in system call argument"},
    {-4073, "host is unreachable"},
    {-4072, "interrupted system call"},
    {-4071, "invalid argument"},
    {-4070, "i/o error"},
    {-4069, "socket is already connected"},
    {-4068, "illegal operation on a directory"},
    {-4067, "too many symbolic links encountered"},
    {-4066, "too many open files"},
    {-4065, "message too long"},
    {-4064, "name too long"},
    {-4063, "network is down"},
    {-4062, "network is unreachable"},
    {-4061, "file table overflow"},
    {-4060, "no buffer space available"},
    {-4059, "no such device"},
    {-4058, "no such file or directory"},
    {-4057, "not enough memory"},
    {-4056, "machine is not on the network"},
    {-4055, "no space left on device"},
    {-4054, "function not implemented"},
    {-4053, "socket is not connected"},
    {-4052, "not a directory"},
    {-4051, "directory not empty"},
    {-4050, "socket operation on non-socket"},
    {-4049, "operation not supported on socket"},
    {-4048, "operation not permitted"},
    {-4047, "broken pipe"},
    {-4046, "protocol error"},
    {-4045, "protocol not supported"},
    {-4044, "protocol wrong type for socket"},
    {-4043, "read-only file system"},
    {-4042, "cannot send after transport endpoint shutdown"},
    {-4041, "invalid seek"},
    {-4040, "no such process"},
    {-4039, "connection timed out"},
    {-4038, "text file is busy"},
    {-4037, "cross-device link not permitted"},
    {-4036, "file too large"},
    {-4035, "protocol not available"},
    {-4034, "result too large"},
    {-4033, "no such device or address"},
    {-4032, "too many links"},
    {-4031, "host is down"},
    {-4030, "remote I/O error"},
    {-3000, "address family not supported"},
    {-3001, "temporary failure"},
    {-3002, "bad ai_flags value"},
    {-3003, "request canceled"},
    {-3004, "permanent failure"},
    {-3005, "ai_family not supported"},
    {-3006, "out of memory"},
    {-3007, "no address"},
    {-3008, "unknown node or service"},
    {-3009, "argument buffer overflow"},
    {-3010, "service not available for socket type"},
    {-3011, "socket type not supported"},
    {-3013, "invalid value for hints"},
    {-3014, "resolved protocol is unknown"},
};

// Room for "Unknown system error " (21 bytes), any int (up to 11) and the
// terminating zero.
constexpr std::size_t kUnknownTextBytes = 48;

} // namespace

// The cases are errno values, which are positive, while the codes are negative. Translating a code
// a second time therefore leaves it alone: -4088 matches no case and comes back as -4088.
int translateError(int errnum) {
    switch (errnum) {
    case E2BIG: return -4093;
    case EACCES: return -4092;
    case EADDRINUSE: return -4091;
    case EADDRNOTAVAIL: return -4090;
    case EAFNOSUPPORT: return -4089;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Compiled in only where the two constants differ; where they are equal, as on Linux, a second
    // label with the same value would not compile.
    case EWOULDBLOCK:
#endif
    // A non-blocking connect that has started: the same "try again later" as
    // a would-block, so that the asynchronous connect path accepts it.
    case EINPROGRESS: return kErrorWouldBlock;
    // Kept apart from EINPROGRESS: this reports an earlier connect still under way on the socket,
    // and it does not pass a test for kErrorWouldBlock.
    case EALREADY: return -4084;
    case EBADF: return -4083;
    case EBUSY: return -4082;
    case ECANCELED: return -4081;
    case EILSEQ: return -4080;
    case ECONNABORTED: return -4079;
    // The codes with a named constant are returned by that name, so the switch and the callers
    // that compare against it cannot drift apart.
    case ECONNREFUSED: return kErrorConnectionRefused;
    case ECONNRESET: return -4077;
    case EDESTADDRREQ: return -4076;
    case EEXIST: return -4075;
    case EFAULT: return -4074;
    case EHOSTUNREACH: return -4073;
    // Retry loops compare with this code to repeat a call that a signal cut short, as WakePipe's
    // read and write do.
    case EINTR: return kErrorInterrupted;
    case EINVAL: return -4071;
    case EIO: return -4070;
    case EISCONN: return -4069;
    case EISDIR: return -4068;
    case ELOOP: return -4067;
    case EMFILE: return -4066;
    case EMSGSIZE: return -4065;
    case ENAMETOOLONG: return -4064;
    case ENETDOWN: return -4063;
    case ENETUNREACH: return -4062;
    case ENFILE: return -4061;
    case ENOBUFS: return -4060;
    case ENODEV: return -4059;
    case ENOENT: return -4058;
    case ENOMEM: return -4057;
    case ENONET: return -4056;
    case ENOSPC: return -4055;
    case ENOSYS: return -4054;
    case ENOTCONN: return -4053;
    case ENOTDIR: return -4052;
    case ENOTEMPTY: return -4051;
    case ENOTSOCK: return -4050;
    case EOPNOTSUPP:
#if ENOTSUP != EOPNOTSUPP
    // Same guard as for EWOULDBLOCK: both names lead to one code, and the label exists only where
    // the values differ.
    case ENOTSUP:
#endif
        return -4049;
    case EPERM: return -4048;
    case EPIPE: return -4047;
    case EPROTO: return -4046;
    case EPROTONOSUPPORT: return -4045;
    case EPROTOTYPE: return -4044;
    case EROFS: return -4043;
    case ESHUTDOWN: return -4042;
    case ESPIPE: return -4041;
    case ESRCH: return -4040;
    case ETIMEDOUT: return -4039;
    case ETXTBSY: return -4038;
    case EXDEV: return -4037;
    case EFBIG: return -4036;
    case ENOPROTOOPT: return -4035;
    case ERANGE: return -4034;
    case ENXIO: return -4033;
    case EMLINK: return -4032;
    case EHOSTDOWN: return -4031;
    case EREMOTEIO: return -4030;
    // Covers 0 and errno values without a case. On Linux, EDEADLK is 35 and stays 35, which
    // errorText then shows as "Unknown system error 35".
    default: return errnum;
    }
}

int lastSocketError(bool network) {
    (void)network; // sockets and the rest of the system report through errno alike
    // errno is read at the moment of the call, so call this straight after the failure, before
    // logging, closing or another system call can change it.
    return translateError(errno);
}

const char *errorText(int code) {
    // A linear scan, because the rows are not in one numeric order: they rise from -4095 to -4030
    // and then fall from -3000 to -3014. Some rows, such as those from -3000 down, match no result
    // of the switch in translateError.
    for (const CodeText &known : kCodeTexts) {
        if (known.code == code) {
            return known.text;
        }
    }
    // Per thread, so that concurrent callers never see each other's text.
    thread_local char unknown[kUnknownTextBytes];
    // The next unknown code on the same thread overwrites this text. Copy the first one before
    // asking for a second, for example when putting two codes into one message.
    std::snprintf(unknown, sizeof unknown, "Unknown system error %d", code);
    return unknown;
}

} // namespace toolkit
