/*
 * Sorts the errno values of a failed accept into two groups without overlap; a value outside both,
 * such as EBADF or EINTR, gets false from each function.
 */
#include "lum/tcpip/accept_errors.h"

#include <cerrno>

namespace lum::tcpip {

bool accept_connection_failed(int error_number) {
    switch (error_number) {
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EPERM:
        return true;
    default:
        return false;
    }
}

bool accept_shortage(int error_number) {
    return error_number == EMFILE || error_number == ENFILE || error_number == ENOBUFS ||
           error_number == ENOMEM;
}

}  // namespace lum::tcpip
