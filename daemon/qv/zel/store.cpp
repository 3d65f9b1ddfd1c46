/*
 * Once sealed, fails with EROFS any open that could write, create or truncate; read-only opens
 * still pass.
 */
#include "qv/zel/store.h"

#include <fcntl.h>

#include <cerrno>

namespace qv::zel {

int store::do_open(char const* path, int flags, unsigned int mode) {
    if (sealed_ && ((flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)))) {
        errno = EROFS;
        return -1;
    }
    return lum::configs::agent::do_open(path, flags, mode);
}

}  // namespace qv::zel
