// Page files: the static handler's open, read, seek and stat.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "webs/webs.h"

int websPageOpen(webs_t wp, const char* localPath, const char*, int mode, int perm) {
    wp->pageFd = open(localPath, mode | O_CLOEXEC, perm);
    return wp->pageFd;
}

void websPageClose(webs_t wp) {
    if (wp->pageFd >= 0) {
        close(wp->pageFd);
        wp->pageFd = -1;
    }
}

int websPageStat(webs_t wp, const char* localPath, const char*, websStatType* info) {
    struct stat s {};
    int rc = wp->pageFd >= 0 ? fstat(wp->pageFd, &s) : stat(localPath, &s);
    if (rc < 0)
        return -1;
    info->size = static_cast<long>(s.st_size);
    info->isDir = S_ISDIR(s.st_mode) ? 1 : 0;
    info->mtime = s.st_mtime;
    return 0;
}

int websPageIsDirectory(const char* localPath) {
    struct stat s {};
    return stat(localPath, &s) == 0 && S_ISDIR(s.st_mode) ? 1 : 0;
}

int websPageReadData(webs_t wp, char* buf, int len) {
    for (;;) {
        ssize_t n = read(wp->pageFd, buf, static_cast<size_t>(len));
        if (n >= 0 || errno != EINTR)
            return static_cast<int>(n);
    }
}

void websPageSeek(webs_t wp, long offset) { lseek(wp->pageFd, offset, SEEK_CUR); }
