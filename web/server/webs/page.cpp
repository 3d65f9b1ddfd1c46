// Page files: the static handler's and the page processor's open, read,
// seek and stat.
//
// A page that has not changed for a while stays open between requests:
// each request checks it with one stat of its path (a file replaced or
// changed has another inode, size or time, and is opened afresh) and
// reads the shared descriptor at its own position.  A file changed within
// the last seconds is never kept, so a change inside the file times'
// granularity cannot go unseen.  A small kept page is also held in memory,
// so its requests read no file at all.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lum/os/file_stamp.h"
#include "webs/webs.h"

namespace {

constexpr int PAGE_CACHE_SIZE = 32;
constexpr time_t SETTLED_SECONDS = 2;  // unchanged this long: kept open
constexpr off_t CONTENT_LIMIT = 64 * 1024;  // kept pages up to this size are held in memory

struct keptPage {
    char* path;       // none: a free entry
    int fd;
    lum::os::file_stamp stamp;   // what it was when kept
    int readers;      // requests that read it now
    bool replaced;    // closed once its last reader is done
    char* content;    // all of it when small, else none
};

keptPage kept[PAGE_CACHE_SIZE];
int nextVictim;

bool settled(struct stat const& s) { return lum::os::file_stamp(s).age() > SETTLED_SECONDS; }

void release(keptPage& k) {
    close(k.fd);
    bfreeSafe(k.path);
    bfreeSafe(k.content);
    k = keptPage{};
}

// Leaves the entry to its readers: closed when the last one is done.
void retire(int i) {
    if (kept[i].readers > 0)
        kept[i].replaced = true;
    else
        release(kept[i]);
}

int find(const char* path) {
    for (int i = 0; i < PAGE_CACHE_SIZE; ++i)
        if (kept[i].path && !kept[i].replaced && std::strcmp(kept[i].path, path) == 0)
            return i;
    return -1;
}

// An entry for a new page: a free one, else one nobody reads; -1 none.
int freeEntry() {
    for (int i = 0; i < PAGE_CACHE_SIZE; ++i)
        if (!kept[i].path)
            return i;
    for (int n = 0; n < PAGE_CACHE_SIZE; ++n) {
        int i = (nextVictim + n) % PAGE_CACHE_SIZE;
        if (kept[i].readers == 0) {
            nextVictim = (i + 1) % PAGE_CACHE_SIZE;
            release(kept[i]);
            return i;
        }
    }
    return -1;
}

int keep(const char* path, int fd, struct stat const& s) {
    int i = freeEntry();
    char* copy = i >= 0 ? bstrdup(path) : nullptr;
    if (!copy)
        return -1;
    kept[i] = keptPage{copy, fd, lum::os::file_stamp(s), 0, false, nullptr};
    if (s.st_size <= CONTENT_LIMIT) {
        auto* content = static_cast<char*>(balloc(static_cast<int>(s.st_size) + 1));
        if (content && pread(fd, content, static_cast<size_t>(s.st_size), 0) == s.st_size)
            kept[i].content = content;
        else
            bfreeSafe(content);
    }
    return i;
}

int use(webs_t wp, int i) {
    ++kept[i].readers;
    wp->pageKept = i;
    wp->pageFd = kept[i].fd;
    return wp->pageFd;
}

}  // namespace

int websPageOpen(webs_t wp, const char* localPath, const char*, int mode, int perm) {
    websPageClose(wp);
    struct stat s {};
    bool const reading = mode == O_RDONLY;
    if (reading && stat(localPath, &s) != 0 && errno == ENOENT)
        return -1;  // no such page: errno tells
    if (reading && S_ISREG(s.st_mode)) {
        int i = find(localPath);
        if (i >= 0 && kept[i].stamp == lum::os::file_stamp(s))
            return use(wp, i);
        if (i >= 0)
            retire(i);
        if (settled(s)) {
            int fd = open(localPath, O_RDONLY | O_CLOEXEC);
            struct stat opened {};
            if (fd >= 0 && fstat(fd, &opened) == 0 && opened.st_ino == s.st_ino &&
                opened.st_dev == s.st_dev && (i = keep(localPath, fd, opened)) >= 0)
                return use(wp, i);
            wp->pageFd = fd;
            return fd;
        }
    }
    wp->pageFd = open(localPath, mode | O_CLOEXEC, perm);
    return wp->pageFd;
}

void websPageClose(webs_t wp) {
    if (wp->pageKept >= 0) {
        keptPage& k = kept[wp->pageKept];
        if (--k.readers == 0 && k.replaced)
            release(k);
        wp->pageKept = -1;
        wp->pageFd = -1;
        return;
    }
    if (wp->pageFd >= 0) {
        close(wp->pageFd);
        wp->pageFd = -1;
    }
}

void websPageCacheClose() {
    for (int i = 0; i < PAGE_CACHE_SIZE; ++i)
        if (kept[i].path)
            release(kept[i]);
}

int websPageStat(webs_t wp, const char* localPath, const char*, websStatType* info) {
    struct stat s {};
    if (wp->pageKept >= 0) {
        keptPage const& k = kept[wp->pageKept];
        info->size = static_cast<long>(k.stamp.size);
        info->isDir = 0;
        info->mtime = k.stamp.mtime.tv_sec;
        return 0;
    }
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

// The page is read at the request's own position: what it has sent of it
// (a kept descriptor is shared, so its file position means nothing).
int websPageReadData(webs_t wp, char* buf, int len) {
    if (wp->pageKept >= 0 && kept[wp->pageKept].content) {
        keptPage const& k = kept[wp->pageKept];
        long long left = static_cast<long long>(k.stamp.size) - wp->pageSent;
        int n = left <= 0 ? 0 : left < len ? static_cast<int>(left) : len;
        std::memcpy(buf, k.content + wp->pageSent, static_cast<size_t>(n));
        return n;
    }
    for (;;) {
        ssize_t n = pread(wp->pageFd, buf, static_cast<size_t>(len), static_cast<off_t>(wp->pageSent));
        if (n >= 0 || errno != EINTR)
            return static_cast<int>(n);
    }
}

// Reading from the position of what was sent, the part of a piece that
// was not taken is read again by itself.
void websPageSeek(webs_t, long) {}
