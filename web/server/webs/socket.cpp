// The socket table and its event loop.  poll() stands where the loop
// would use select(): a descriptor set cannot hold descriptors beyond
// FD_SETSIZE, and poll keeps the same readable/writable/exception events.
#include "webs/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include "webs/webs.h"

socketRec** socketList;
int socketMax;
int socketHighestFd = -1;

// A file queued behind the output queue: it is sent once `mark` bytes of
// the queue have been.
struct socketFilePart {
    int fd;
    long long offset;       // next byte to send
    long long end;          // one past the last
    long long mark;         // queuedBytes when it was queued
    socketFilePart* next;
};

namespace {

B_CHECK_ALIGNMENT(socketRec);
B_CHECK_ALIGNMENT(socketFilePart);

int openCount;

// The poll set, kept between calls and grown as the table grows.
pollfd* pollSet;
int* pollSids;
int pollCapacity;
int wakeFd = -1;

constexpr int SOCKET_ACCEPT_BATCH = 32;   // connections taken per readable event
constexpr int FILE_PIECE = 65536;         // bytes of a file sent at a time
constexpr int ENCODED_FILE_PIECE = 16384; // ... through a transport, read first
constexpr int LIMIT_SHARE_OF_DESCRIPTORS = 4;
constexpr long long NOT_STARTED = -1;     // a bounded wait's start, not read yet

int connectionLimit = SOCKET_CONNECTIONS_MAX;
int addressShare = SOCKET_CONNECTIONS_PER_ADDRESS;
long long outputHeld;   // bytes in every output queue together

void*** table() { return reinterpret_cast<void***>(&socketList); }

// Records of closed connections, kept with their queue buffers for the
// next ones (unless a queue grew past what a page needs): a closing
// connection's accept and close then allocate nothing.
constexpr int SPARE_RECORDS = 16;
constexpr int RINGQ_SMALLEST = 16;
constexpr int SPARE_OUTPUT_SIZE = 4 * SOCKET_OUTPUT_WINDOW;
socketRec* spares[SPARE_RECORDS];
int spareCount;

// Whether the queue still has the size ringqOpen gave it for initSize
// (the smallest power of two above it, at least 16).
bool atFirstSize(ringq_t const& q, int initSize) {
    int size = RINGQ_SMALLEST;
    while (size <= initSize)
        size <<= 1;
    return q.bufStart && q.bufSize == size;
}

bool keepSpare(socketRec* sp) {
    // an output queue grown for one window of a page is kept as it is
    if (spareCount >= SPARE_RECORDS || !atFirstSize(sp->inputQueue, SOCKET_BUFSIZ) ||
        !sp->outputQueue.bufStart || sp->outputQueue.bufSize > SPARE_OUTPUT_SIZE ||
        !atFirstSize(sp->lineQueue, SOCKET_LINE_INIT))
        return false;
    ringqFlush(&sp->inputQueue);
    ringqFlush(&sp->outputQueue);
    ringqFlush(&sp->lineQueue);
    spares[spareCount++] = sp;
    return true;
}

// A kept record, emptied, with its queues; none when none is kept.
socketRec* takeSpare() {
    if (spareCount == 0)
        return nullptr;
    socketRec* sp = spares[--spareCount];
    ringq_t input = sp->inputQueue, output = sp->outputQueue, line = sp->lineQueue;
    std::memset(sp, 0, sizeof *sp);
    sp->inputQueue = input;
    sp->outputQueue = output;
    sp->lineQueue = line;
    return sp;
}

void dropSpares() {
    while (spareCount > 0) {
        socketRec* sp = spares[--spareCount];
        ringqClose(&sp->inputQueue);
        ringqClose(&sp->outputQueue);
        ringqClose(&sp->lineQueue);
        bfree(sp);
    }
}

// The layer's descriptors carry no other status flag than O_NONBLOCK.
void setDescriptorBlocking(int fd, bool blocking) { fcntl(fd, F_SETFL, blocking ? 0 : O_NONBLOCK); }

void recomputeHighest() {
    socketHighestFd = -1;
    for (int i = 0; i < socketMax; ++i)
        if (socketList && socketList[i] && socketList[i]->fd > socketHighestFd)
            socketHighestFd = socketList[i]->fd;
}

bool growPollSet(int needed) {
    if (needed <= pollCapacity)
        return true;
    int capacity = needed + 16;
    auto* set = static_cast<pollfd*>(brealloc(pollSet, static_cast<int>(sizeof(pollfd)) * capacity));
    if (!set)
        return false;
    pollSet = set;
    auto* sids = static_cast<int*>(brealloc(pollSids, static_cast<int>(sizeof(int)) * capacity));
    if (!sids)
        return false;
    pollSids = sids;
    pollCapacity = capacity;
    return true;
}

short pollEvents(int mask) {
    short events = 0;
    if (mask & SOCKET_EVENT_READABLE)
        events |= POLLIN;
    if (mask & SOCKET_EVENT_WRITABLE)
        events |= POLLOUT;
    if (mask & SOCKET_EVENT_EXCEPTION)
        events |= POLLPRI;
    return events;
}

// What select() would have reported for the poll result.
int readyMask(short revents, int interest) {
    int mask = 0;
    if (revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))
        mask |= SOCKET_EVENT_READABLE;
    if (revents & (POLLOUT | POLLHUP | POLLERR | POLLNVAL))
        mask |= SOCKET_EVENT_WRITABLE;
    if (revents & (POLLPRI | POLLNVAL))
        mask |= SOCKET_EVENT_EXCEPTION;
    return mask & interest;
}

bool pending(socketRec* sp) { return (sp->readyEvents & sp->interestMask) != 0; }

// The table slots a socket id names: every one for a negative id.
struct slots {
    int first, last;
};
slots slotsOf(int sid) { return sid < 0 ? slots{0, socketMax} : slots{sid, sid + 1}; }

socketRec* slotAt(int i) { return socketList && i < socketMax ? socketList[i] : nullptr; }

// A socket the peer reset is closed at once (true).
bool closedAfterReset(int i, socketRec* sp) {
    if (!(sp->flags & SOCKET_FLAG_CONNRESET))
        return false;
    socketCloseConnection(i);
    return true;
}

// ---------------------------------------------------------------- log lines

// One line of a kind per interval: a repeat within it is counted and
// told with the next line.
struct limitedLine {
    long long lastMs = -1;
    int unsaid = 0;
};

void logLimited(limitedLine& kind, const char* text) {
    long long now = emfNowMs();
    if (kind.lastMs >= 0 && now - kind.lastMs < SOCKET_LOG_INTERVAL_MS) {
        ++kind.unsaid;
        return;
    }
    kind.lastMs = now;
    if (kind.unsaid == 0) {
        zel_log(text);
        return;
    }
    char line[256];
    std::snprintf(line, sizeof line, "%s (and %d more since the last such line)", text,
                  kind.unsaid);
    kind.unsaid = 0;
    zel_log(line);
}

limitedLine acceptFailed;
limitedLine refused;
int failedAccepts;  // in a row, of the listeners together

// ---------------------------------------------------------------- the bounds

int descriptorLimit() {
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY)
        return SOCKET_CONNECTIONS_MAX * LIMIT_SHARE_OF_DESCRIPTORS;
    return static_cast<int>(r.rlim_cur > INT32_MAX ? INT32_MAX : r.rlim_cur);
}

bool accepted(socketRec* sp) {
    return sp && sp->fd >= 0 && !(sp->flags & (SOCKET_FLAG_LISTENING | SOCKET_FLAG_DATAGRAM |
                                                SOCKET_FLAG_BROADCAST));
}

// Why a connection from `peer` may not be taken now: none when it may.
const char* overLimit(unsigned peer) {
    int all = 0, fromPeer = 0;
    for (int i = 0; i < socketMax; ++i) {
        socketRec* sp = socketList[i];
        if (!accepted(sp))
            continue;
        ++all;
        if (sp->peer == peer)
            ++fromPeer;
    }
    if (fromPeer >= addressShare)
        return "its address has its share";
    if (all >= connectionLimit)
        return "the server has all it takes";
    return nullptr;
}

// A connection that may not be taken: closed as a finished one would be.
void refuse(int fd, unsigned peer, const char* why) {
    if (shutdown(fd, SHUT_WR) == 0) {
        char drain[SOCKET_DRAIN_BYTES];
        (void)!recv(fd, drain, sizeof drain, MSG_DONTWAIT);
    }
    close(fd);
    char addr[INET_ADDRSTRLEN] = "";
    in_addr a{};
    a.s_addr = peer;
    inet_ntop(AF_INET, &a, addr, sizeof addr);
    char line[160];
    std::snprintf(line, sizeof line, "webserver: a connection from %s refused: %s", addr, why);
    logLimited(refused, line);
}

// ---------------------------------------------------------------- accepting

void restEnded(void* data, int id);

// A listener that cannot accept rests: it is not polled until its timer
// or until a socket closes.
void rest(int sid) {
    socketRec* lp = socketList[sid];
    if (lp->flags & SOCKET_FLAG_RESTING)
        return;
    lp->flags |= SOCKET_FLAG_RESTING;
    lp->savedInterest = lp->interestMask;
    lp->interestMask = 0;
    lp->timerId = websSchedCallBack(SOCKET_REST_MS, restEnded,
                                    reinterpret_cast<void*>(static_cast<intptr_t>(sid)));
}

void wake(socketRec* lp) {
    if (!(lp->flags & SOCKET_FLAG_RESTING))
        return;
    lp->flags &= ~SOCKET_FLAG_RESTING;
    lp->interestMask = lp->savedInterest;
    lp->savedInterest = -1;
    if (lp->timerId >= 0)
        websUnschedCallBack(lp->timerId);
    lp->timerId = -1;
}

void restEnded(void* data, int id) {
    int sid = static_cast<int>(reinterpret_cast<intptr_t>(data));
    socketRec* lp = socketPtr(sid);
    if (!lp || lp->timerId != id) {
        websUnschedCallBack(id);
        return;
    }
    wake(lp);
}

// A descriptor was given back: the resting listeners try again.
void wakeListeners() {
    for (int i = 0; i < socketMax; ++i)
        if (socketRec* sp = socketList[i]; sp && (sp->flags & SOCKET_FLAG_RESTING))
            wake(sp);
}

void acceptWorked() {
    if (failedAccepts == 0)
        return;
    char line[128];
    std::snprintf(line, sizeof line, "webserver socketAccept: accepting again after %d failed accepts",
                  failedAccepts);
    failedAccepts = 0;
    acceptFailed.lastMs = -1;
    acceptFailed.unsaid = 0;
    zel_log(line);
}

// 1: a connection was taken (or refused), 0: none was waiting, -1: accept
// failed.
int acceptOne(int listenSid) {
    socketRec* lp = socketList[listenSid];
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int flags = SOCK_CLOEXEC | ((lp->flags & SOCKET_FLAG_BLOCK) ? 0 : SOCK_NONBLOCK);
    int fd = accept4(lp->fd, reinterpret_cast<sockaddr*>(&peer), &len, flags);
    if (fd < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    acceptWorked();
    if (const char* why = overLimit(peer.sin_addr.s_addr)) {
        refuse(fd, peer.sin_addr.s_addr, why);
        return 1;
    }
    int nid = socketAlloc(lp->host, lp->port, lp->acceptFn, lp->flags & ~SOCKET_FLAG_LISTENING);
    if (nid < 0) {
        close(fd);
        return 1;
    }
    lp = socketList[listenSid];  // the table may have moved
    socketRec* np = socketList[nid];
    np->fd = fd;
    np->peer = peer.sin_addr.s_addr;
    if (fd > socketHighestFd)
        socketHighestFd = fd;
    char addr[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &peer.sin_addr, addr, sizeof addr);
    if (lp->acceptFn && lp->acceptFn(nid, addr, ntohs(peer.sin_port), listenSid) < 0) {
        socketFree(nid);
        return 1;
    }
    // A fresh connection usually has its first bytes waiting already: its
    // handler looks at once, without another poll (a non-blocking read that
    // finds nothing just waits for the event).  A short answer is out and
    // the connection gone before the next accept, which then most often
    // finds the client's next connection instead of nothing.
    if ((np = socketPtr(nid)) != nullptr && !(np->flags & SOCKET_FLAG_BLOCK)) {
        int mask = np->interestMask & SOCKET_EVENT_READABLE;
        if (mask && np->eventFn) {
            np->readyEvents |= mask;
            np->eventFn(nid, mask, np->eventData);
            if (socketPtr(nid) == np)
                np->readyEvents &= ~mask;
        }
    }
    return 1;
}

// Takes what the listener has waiting, a bounded number at a time.  A
// blocking listener is made non-blocking for the calls.  A failure (no
// descriptor left, most likely) lets the listener rest; its line is said
// once for a run of failures.
void acceptAll(int sid) {
    bool blocking = (socketList[sid]->flags & SOCKET_FLAG_BLOCK) != 0;
    if (blocking)
        setDescriptorBlocking(socketList[sid]->fd, false);
    for (int taken = 0; taken < SOCKET_ACCEPT_BATCH; ++taken) {
        int result = acceptOne(sid);
        if (result > 0)
            continue;
        if (result < 0) {
            ++failedAccepts;
            logLimited(acceptFailed, "webserver socketAccept: accept return -1");
            rest(sid);
        } else if (taken == 0 && blocking) {
            emfSleepMs(SOCKET_STEP_MS);
        }
        break;
    }
    if (blocking && socketPtr(sid))
        setDescriptorBlocking(socketList[sid]->fd, true);
}

// ---------------------------------------------------------------- sending

enum class sent { some, none_now, nothing_left, failed };

// One send of up to len bytes: its count, 0 when it would block, -1 on
// failure.  In blocking mode a send that would block is retried in steps
// for a bounded time.
int sendBytes(socketRec* sp, const char* buf, int len, int more = 0) {
    bool blocking = (sp->flags & SOCKET_FLAG_BLOCK) != 0;
    long long start = NOT_STARTED;  // read only once a send would block
    for (;;) {
        int n;
        int e = 0;
        if (sp->transport) {
            n = sp->transport->send(sp->transportContext, buf, len, &e);
        } else if (sp->flags & (SOCKET_FLAG_DATAGRAM | SOCKET_FLAG_BROADCAST)) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<uint16_t>(sp->port));
            if (sp->flags & SOCKET_FLAG_BROADCAST)
                to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
            else
                inet_pton(AF_INET, sp->host, &to.sin_addr);
            n = static_cast<int>(sendto(sp->fd, buf, static_cast<size_t>(len),
                                        MSG_NOSIGNAL | MSG_DONTWAIT,
                                        reinterpret_cast<sockaddr*>(&to), sizeof to));
            e = errno;
        } else {
            n = static_cast<int>(send(sp->fd, buf, static_cast<size_t>(len),
                                      MSG_NOSIGNAL | MSG_DONTWAIT | more));
            e = errno;
        }
        if (n >= 0)
            return n;
        if (e == EINTR)
            continue;
        if (e != EAGAIN && e != EWOULDBLOCK) {
            errno = e;
            return -1;
        }
        if (!blocking)
            return 0;
        if (start == NOT_STARTED)
            start = emfNowMs();
        if (emfNowMs() - start > SOCKET_BLOCK_LIMIT_MS) {
            zel_log("webserver: breaking blocked send socket");
            errno = ENETDOWN;
            return -1;
        }
        emfSleepMs(SOCKET_STEP_MS);
    }
}

void dropFirstFile(socketRec* sp) {
    socketFilePart* part = sp->files;
    sp->files = part->next;
    close(part->fd);
    bfree(part);
}

// Sends a piece of the first queued file: straight from the file to a
// plain non-blocking socket, else read and handed to the transport.
sent sendFilePiece(socketRec* sp) {
    socketFilePart* part = sp->files;
    long long left = part->end - part->offset;
    if (left <= 0) {
        dropFirstFile(sp);
        return sent::some;
    }
    int n;
    if (!sp->transport && !(sp->flags & SOCKET_FLAG_BLOCK)) {
        off_t offset = static_cast<off_t>(part->offset);
        ssize_t got = sendfile(sp->fd, part->fd, &offset,
                               static_cast<size_t>(left < FILE_PIECE ? left : FILE_PIECE));
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return sent::none_now;
        if (got < 0)
            return sent::failed;
        n = static_cast<int>(got);
    } else {
        // the same bytes again after a send that could not go on
        char piece[ENCODED_FILE_PIECE];
        ssize_t got = pread(part->fd, piece, static_cast<size_t>(left < ENCODED_FILE_PIECE ? left : ENCODED_FILE_PIECE),
                            static_cast<off_t>(part->offset));
        if (got < 0)
            return sent::failed;
        if (got == 0) {
            part->end = part->offset;  // the file is shorter now
            return sent::some;
        }
        n = sendBytes(sp, piece, static_cast<int>(got));
        if (n < 0)
            return sent::failed;
        if (n == 0)
            return sent::none_now;
    }
    if (n == 0) {
        part->end = part->offset;  // the file ended early
        return sent::some;
    }
    part->offset += n;
    return sent::some;
}

// Sends the next piece of what waits: bytes of the queue up to the next
// file's mark, or that file.
sent sendNext(socketRec* sp) {
    socketFilePart* part = sp->files;
    if (part && sp->sentBytes >= part->mark)
        return sendFilePiece(sp);
    int len = ringqGetBlkMax(&sp->outputQueue);
    if (part && len > part->mark - sp->sentBytes)
        len = static_cast<int>(part->mark - sp->sentBytes);
    if (len <= 0)
        return sent::nothing_left;
    // The last bytes before the end are held back for the shutdown that
    // follows at once: the answer and its FIN leave in one segment, and the
    // client acknowledges both at once.
    bool last = (sp->flags & SOCKET_FLAG_LAST_OUTPUT) && !part && !sp->transport &&
                len == ringqLen(&sp->outputQueue);
    int n = sendBytes(sp, reinterpret_cast<const char*>(sp->outputQueue.readPos), len,
                      last ? MSG_MORE : 0);
    if (n < 0)
        return sent::failed;
    if (n == 0)
        return sent::none_now;
    ringqGetBlkAdj(&sp->outputQueue, n);
    sp->sentBytes += n;
    outputHeld -= n;
    return sent::some;
}

bool putOutput(socketRec* sp, const char* buf, int len) {
    int put = ringqPutBlk(&sp->outputQueue, reinterpret_cast<const unsigned char*>(buf), len);
    sp->queuedBytes += put;
    outputHeld += put;
    return put == len;
}

bool hasOutput(socketRec* sp) { return ringqLen(&sp->outputQueue) > 0 || sp->files; }

// ---------------------------------------------------------------- closing

void closingCheck(void* data, int id) {
    int sid = static_cast<int>(reinterpret_cast<intptr_t>(data));
    socketRec* sp = socketPtr(sid);
    if (!sp || sp->timerId != id || !(sp->flags & SOCKET_FLAG_CLOSING)) {
        websUnschedCallBack(id);
        return;
    }
    long long quiet = emfNowMs() - sp->lastProgressMs;
    if (quiet < sp->idleLimitMs) {
        websReschedCallBack(id, static_cast<long>(sp->idleLimitMs - quiet));
        return;
    }
    socketFree(sid);
}

// A closing socket whose output is out, or whose sending failed, goes.
void finishClosing(int sid, int flushed) {
    socketRec* sp = socketPtr(sid);
    if (sp && (sp->flags & SOCKET_FLAG_CLOSING) && (flushed < 0 || !hasOutput(sp)))
        socketFree(sid);
}

}  // namespace

int socketOpen() {
    if (openCount++ > 0)
        return 0;
    socketList = nullptr;
    socketMax = 0;
    socketHighestFd = -1;
    outputHeld = 0;
    failedAccepts = 0;
    acceptFailed = refused = limitedLine{};
    socketSetLimits(SOCKET_CONNECTIONS_MAX, SOCKET_CONNECTIONS_PER_ADDRESS);
    return 0;
}

void socketClose() {
    if (openCount <= 0 || --openCount > 0)
        return;
    for (int i = socketMax - 1; i >= 0; --i)
        if (socketList && socketList[i])
            socketFree(i);
    dropSpares();
    bfreeSafe(pollSet);
    bfreeSafe(pollSids);
    pollSet = nullptr;
    pollSids = nullptr;
    pollCapacity = 0;
    socketHighestFd = -1;
    wakeFd = -1;
}

int socketAlloc(const char* host, int port, socketAccept_t accept, int flags) {
    socketRec* spare = takeSpare();
    int sid = spare ? hAlloc(table()) : hAllocEntry(table(), &socketMax, sizeof(socketRec));
    if (sid < 0) {
        if (spare)
            spares[spareCount++] = spare;   // just taken: its place is free
        return -1;
    }
    if (spare) {
        socketList[sid] = spare;
        if (sid >= socketMax)
            socketMax = sid + 1;
    }
    socketRec* sp = socketList[sid];
    if (host)
        fmtStatic(sp->host, sizeof sp->host, "%s", host);
    sp->port = port;
    sp->acceptFn = accept;
    sp->socketId = sid;
    sp->fd = -1;
    sp->savedInterest = -1;
    sp->timerId = -1;
    sp->flags = flags & (SOCKET_FLAG_BROADCAST | SOCKET_FLAG_DATAGRAM | SOCKET_FLAG_BLOCK |
                         SOCKET_FLAG_LISTENING);
    if (spare)
        return sid;
    if (ringqOpen(&sp->inputQueue, SOCKET_BUFSIZ, SOCKET_BUFSIZ) < 0 ||
        ringqOpen(&sp->outputQueue, SOCKET_OUTBUFSIZ, SOCKET_OUTPUT_LIMIT) < 0 ||
        ringqOpen(&sp->lineQueue, SOCKET_LINE_INIT, SOCKET_LINE_MAX) < 0) {
        socketFree(sid);
        return -1;
    }
    return sid;
}

void socketFree(int sid) {
    socketRec* sp = socketPtr(sid);
    if (!sp)
        return;
    socketRegisterInterest(sp, 0);
    if (sp->timerId >= 0)
        websUnschedCallBack(sp->timerId);
    while (sp->files)
        dropFirstFile(sp);
    if (sp->transport)
        sp->transport->release(sp->transportContext);
    bool descriptor = sp->fd >= 0;
    if (descriptor) {
        // Unread input would make the close a reset, so what came is
        // drained first, unless the peer's end was read already.
        if (!(sp->flags & SOCKET_FLAG_READ_TO_END) && shutdown(sp->fd, SHUT_WR) == 0) {
            char drain[SOCKET_DRAIN_BYTES];
            (void)!recv(sp->fd, drain, sizeof drain, MSG_DONTWAIT);
        }
        close(sp->fd);
    }
    outputHeld -= ringqLen(&sp->outputQueue);
    if (!keepSpare(sp)) {
        ringqClose(&sp->inputQueue);
        ringqClose(&sp->outputQueue);
        ringqClose(&sp->lineQueue);
        bfree(sp);
    }
    socketMax = hFree(table(), sid);
    recomputeHighest();
    if (descriptor)
        wakeListeners();
}

int socketOpenConnection(const char* host, int port, socketAccept_t accept, int flags) {
    if (port < 0 || port > 65535)
        return -1;
    in_addr address{};
    address.s_addr = htonl(INADDR_ANY);
    if (host && *host && inet_pton(AF_INET, host, &address) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        addrinfo* found = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) {
            errno = ENXIO;
            return -1;
        }
        address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
    }
    int sid = socketAlloc(host, port, accept, flags);
    if (sid < 0)
        return -1;
    socketRec* sp = socketList[sid];
    bool datagram = (flags & (SOCKET_FLAG_BROADCAST | SOCKET_FLAG_DATAGRAM)) != 0;
    sp->fd = socket(AF_INET, (datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    if (sp->fd < 0) {
        socketFree(sid);
        return -1;
    }
    int on = 1;
    setsockopt(sp->fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if ((flags & SOCKET_FLAG_BROADCAST) &&
        setsockopt(sp->fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0) {
        socketFree(sid);
        return -1;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    local.sin_addr = address;
    if (bind(sp->fd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0 ||
        (!datagram && listen(sp->fd, SOCKET_BACKLOG) < 0)) {
        socketFree(sid);
        return -1;
    }
    if (!datagram)
        sp->flags |= SOCKET_FLAG_LISTENING;
    if (sp->fd > socketHighestFd)
        socketHighestFd = sp->fd;
    setDescriptorBlocking(sp->fd, (sp->flags & SOCKET_FLAG_BLOCK) != 0);
    sp->interestMask = SOCKET_EVENT_READABLE;
    return sid;
}

void socketCloseConnection(int sid) {
    if (socketPtr(sid))
        socketFree(sid);
}

void socketCreateHandler(int sid, int mask, socketHandler_t handler, void* data) {
    socketRec* sp = socketPtr(sid);
    if (!sp)
        return;
    sp->eventFn = handler;
    sp->eventData = data;
    socketRegisterInterest(sp, mask);
}

void socketDeleteHandler(int sid) {
    socketRec* sp = socketPtr(sid);
    if (!sp)
        return;
    sp->eventFn = nullptr;
    socketRegisterInterest(sp, 0);
}

void socketRegisterInterest(socketRec* sp, int mask) { sp->interestMask = mask; }

int socketSelect(int sid, int timeoutMs) {
    slots range = slotsOf(sid);
    bool waking = sid < 0 && wakeFd >= 0;
    if (!growPollSet(range.last - range.first + (waking ? 1 : 0)))
        return -1;
    int n = 0;
    for (int i = range.first; i < range.last; ++i) {
        socketRec* sp = slotAt(i);
        if (!sp || sp->fd < 0 || sp->interestMask == 0)
            continue;
        if (sp->fd > socketHighestFd) {
            zel_log("webserver: socketHighestFd wrong");
            socketHighestFd = sp->fd;
            return 0;
        }
        pollSet[n].fd = sp->fd;
        pollSet[n].events = pollEvents(sp->interestMask);
        pollSet[n].revents = 0;
        pollSids[n] = i;
        ++n;
    }
    int watched = n;
    if (waking) {
        pollSet[n].fd = wakeFd;
        pollSet[n].events = POLLIN;
        pollSet[n].revents = 0;
        ++watched;
    }
    // with nothing to watch this still waits the time, as select would
    int found = poll(pollSet, static_cast<nfds_t>(watched), emfWaitMs(timeoutMs));
    if (found <= 0)
        return found;
    if (waking && pollSet[n].revents) {
        uint64_t count;
        (void)!read(wakeFd, &count, sizeof count);
    }
    int ready = 0;
    for (int k = 0; k < n; ++k) {
        if (!pollSet[k].revents)
            continue;
        socketRec* sp = socketList[pollSids[k]];
        int mask = readyMask(pollSet[k].revents, sp->interestMask);
        if (mask) {
            sp->readyEvents |= mask;
            ++ready;
        }
    }
    return ready;
}

int socketHasEvents(int sid) {
    slots range = slotsOf(sid);
    for (int i = range.first; i < range.last; ++i)
        if (socketRec* sp = slotAt(i); sp && ((sp->flags & SOCKET_FLAG_CONNRESET) || pending(sp)))
            return 1;
    return 0;
}

int socketReady(int sid) {
    slots range = slotsOf(sid);
    for (int i = range.first; i < range.last; ++i) {
        socketRec* sp = slotAt(i);
        if (!sp)
            continue;
        if (closedAfterReset(i, sp))
            return 0;
        if (pending(sp))
            return 1;
    }
    // One look at every socket at once instead of one call per socket.
    return socketSelect(sid, 0) > 0 ? 1 : 0;
}

void socketProcess(int sid) {
    slots range = slotsOf(sid);
    for (int i = range.first; i < range.last; ++i) {
        socketRec* sp = slotAt(i);
        if (!sp || closedAfterReset(i, sp) || !pending(sp))
            continue;
        if ((sp->flags & SOCKET_FLAG_LISTENING) && (sp->readyEvents & SOCKET_EVENT_READABLE)) {
            acceptAll(i);
            if ((sp = socketPtr(i)) != nullptr)
                sp->readyEvents = 0;
            continue;
        }
        if ((sp->readyEvents & SOCKET_EVENT_WRITABLE) && (sp->flags & SOCKET_FLAG_FLUSHING)) {
            finishClosing(i, socketFlush(i));
            sp = socketPtr(i);
            if (!sp)
                continue;
        }
        if (sp->eventFn && pending(sp))
            sp->eventFn(i, sp->readyEvents & sp->interestMask, sp->eventData);
        if (socketList && i < socketMax && socketList[i] == sp)
            sp->readyEvents = 0;
    }
}

int socketGetInput(int sid, char* buf, int len, int* errCode) {
    socketRec* sp = socketPtr(sid);
    if (!sp) {
        *errCode = EBADF;
        return -1;
    }
    if (sp->flags & SOCKET_FLAG_EOF)
        return 0;
    // In blocking mode each call is made without waiting (as if the
    // descriptor were non-blocking) and retried in steps, so it is bounded.
    bool blocking = (sp->flags & SOCKET_FLAG_BLOCK) != 0;
    long long start = NOT_STARTED;  // read only once a receive would block
    int got;
    for (;;) {
        int e = 0;
        if (sp->transport) {
            got = sp->transport->recv(sp->transportContext, buf, len, &e);
        } else if (sp->flags & SOCKET_FLAG_DATAGRAM) {
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            got = static_cast<int>(recvfrom(sp->fd, buf, static_cast<size_t>(len), MSG_DONTWAIT,
                                            reinterpret_cast<sockaddr*>(&from), &fromLen));
            e = errno;
        } else {
            got = static_cast<int>(recv(sp->fd, buf, static_cast<size_t>(len), MSG_DONTWAIT));
            e = errno;
            if (got == 0 && len > 0)
                sp->flags |= SOCKET_FLAG_READ_TO_END;
        }
        if (got >= 0)
            break;
        if (e == EINTR)
            continue;
        if (e == EAGAIN || e == EWOULDBLOCK) {
            if (!blocking) {
                *errCode = EWOULDBLOCK;
                break;
            }
            if (start == NOT_STARTED)
                start = emfNowMs();
            if (emfNowMs() - start > SOCKET_BLOCK_LIMIT_MS) {
                zel_log("webserver: breaking blocked receive socket");
                *errCode = ENETDOWN;
                break;
            }
            emfSleepMs(SOCKET_STEP_MS);
            continue;
        }
        if (e == ECONNRESET) {
            sp->flags |= SOCKET_FLAG_CONNRESET;
            got = 0;
            break;
        }
        *errCode = e;
        break;
    }
    return got;
}

int socketRead(int sid, char* buf, int len) {
    socketRec* sp = socketPtr(sid);
    if (!sp)
        return -1;
    if (sp->flags & SOCKET_FLAG_EOF)
        return 0;
    int copied = 0;
    while (copied < len) {
        copied += ringqGetBlk(&sp->inputQueue, reinterpret_cast<unsigned char*>(buf) + copied,
                              len - copied);
        if (copied >= len)
            break;
        if ((sp->flags & SOCKET_FLAG_BLOCK) && copied > 0)
            return copied;
        ringqFlush(&sp->inputQueue);
        int errCode = 0;
        int got = socketGetInput(sid, reinterpret_cast<char*>(sp->inputQueue.writePos),
                                 ringqPutBlkMax(&sp->inputQueue), &errCode);
        if (got < 0) {
            if (errCode == EWOULDBLOCK) {
                if ((sp->flags & SOCKET_FLAG_BLOCK) && copied == 0) {
                    zel_log("webserver: unexpected EWOULDBLOCK");
                    return 0;
                }
                return copied;
            }
            return -1;
        }
        if (got == 0) {
            if (copied == 0)
                sp->flags |= SOCKET_FLAG_EOF;
            return copied;
        }
        ringqPutBlkAdj(&sp->inputQueue, got);
    }
    return copied;
}

namespace {

// A line that lies whole in the input's next contiguous bytes, with no
// carriage return but one before its end, goes across in one copy: what
// the byte loop below would give, without a call per byte.
enum class wholeLine { absent, taken, failed };

wholeLine takeWholeLine(socketRec* sp) {
    ringq_t* in = &sp->inputQueue;
    int avail = ringqGetBlkMax(in);
    if (avail <= 0)
        return wholeLine::absent;
    const unsigned char* start = in->readPos;
    auto* end = static_cast<const unsigned char*>(std::memchr(start, '\n', static_cast<size_t>(avail)));
    if (!end)
        return wholeLine::absent;
    int run = static_cast<int>(end - start);
    int body = run > 0 && start[run - 1] == '\r' ? run - 1 : run;
    if (std::memchr(start, '\r', static_cast<size_t>(body)) ||
        ringqLen(&sp->lineQueue) + body > SOCKET_LINE_MAX)
        return wholeLine::absent;
    if (ringqPutBlk(&sp->lineQueue, start, body) != body)
        return wholeLine::failed;
    ringqGetBlkAdj(in, run + 1);
    return wholeLine::taken;
}

}  // namespace

int socketGets(int sid, char** line) {
    *line = nullptr;
    socketRec* sp = socketPtr(sid);
    if (!sp)
        return -1;
    ringq_t* lq = &sp->lineQueue;
    // at the start and after each read from the socket: once per byte
    // would scan a long partial line again and again
    bool tryWhole = true;
    for (;;) {
        if (tryWhole) {
            tryWhole = false;
            wholeLine whole = takeWholeLine(sp);
            if (whole == wholeLine::taken)
                return socketTakeLine(sp, line);
            if (whole == wholeLine::failed)
                return -1;
        }
        int c = ringqGetc(&sp->inputQueue);
        if (c < 0) {
            char ch;
            tryWhole = true;
            int n = socketRead(sid, &ch, 1);
            if (n < 0)
                return -1;
            if (n == 0) {
                if (ringqLen(lq) == 0 || !(sp->flags & SOCKET_FLAG_EOF))
                    return -1;
                break;  // end of input ends a partial line
            }
            c = static_cast<unsigned char>(ch);
        }
        if (c == '\n')
            break;
        if (c == '\r')
            continue;
        if (ringqLen(lq) >= SOCKET_LINE_MAX) {
            ringqFlush(lq);
            return SOCKET_LINE_TOO_LONG;
        }
        if (ringqPutc(lq, static_cast<char>(c)) < 0)
            return -1;
    }
    return socketTakeLine(sp, line);
}

int socketTakeLine(socketRec* sp, char** line) {
    ringq_t* lq = &sp->lineQueue;
    int len = ringqLen(lq);
    if (len > 0) {
        char* text = static_cast<char*>(balloc(len + 1));
        if (!text) {
            ringqFlush(lq);
            return -1;
        }
        ringqGetBlk(lq, reinterpret_cast<unsigned char*>(text), len);
        text[len] = '\0';
        *line = text;
    }
    ringqFlush(lq);
    return len;
}

int socketWrite(int sid, const char* buf, int len, int wait) {
    socketRec* sp = socketPtr(sid);
    if (!sp)
        return -1;
    int written = 0;
    long long lastProgress = NOT_STARTED;  // read only once the write waits
    while (len > 0) {
        int room = SOCKET_OUTPUT_WINDOW - ringqLen(&sp->outputQueue);
        int n = room < len ? (room > 0 ? room : 0) : len;
        if (n > 0) {
            putOutput(sp, buf, n);
            buf += n;
            len -= n;
            written += n;
        }
        if (len == 0)
            break;
        if (socketFlush(sid) < 0)
            return -1;
        sp = socketPtr(sid);
        if (!sp)
            return -1;
        if (ringqLen(&sp->outputQueue) < SOCKET_OUTPUT_WINDOW) {
            lastProgress = emfNowMs();
            continue;
        }
        if (!wait) {
            if (sp->flags & SOCKET_FLAG_BLOCK)
                continue;
            return written;
        }
        if (lastProgress == NOT_STARTED)
            lastProgress = emfNowMs();
        int errCode = 0;
        int found = socketWaitForEvent(sp, SOCKET_EVENT_WRITABLE, &errCode);
        if (found < 0)
            return -1;
        if (found > 0)
            lastProgress = emfNowMs();
        else if (emfNowMs() - lastProgress >= SOCKET_WRITE_IDLE_LIMIT_MS)
            return -1;
    }
    return written;
}

int socketWriteString(int sid, const char* text) {
    return socketWrite(sid, text, static_cast<int>(std::strlen(text)), 0);
}

int socketFlush(int sid) {
    socketRec* sp = socketPtr(sid);
    if (!sp)
        return -1;
    bool blocking = (sp->flags & SOCKET_FLAG_BLOCK) != 0;
    if (!blocking)
        sp->flags |= SOCKET_FLAG_FLUSHING;
    for (;;) {
        sent result = sendNext(sp);
        if (result == sent::nothing_left)
            break;
        if (result == sent::failed)
            return -1;
        if (result == sent::none_now) {
            if (sp->savedInterest < 0)
                sp->savedInterest = sp->interestMask;
            socketRegisterInterest(sp, sp->interestMask | SOCKET_EVENT_WRITABLE);
            return 0;
        }
        sp->lastProgressMs = emfNowMs();
    }
    ringqFlush(&sp->outputQueue);
    if (!blocking && sp->savedInterest >= 0)
        socketRegisterInterest(sp, sp->savedInterest);
    sp->flags &= ~SOCKET_FLAG_FLUSHING;
    sp->savedInterest = -1;
    return 0;
}

int socketQueue(int sid, const char* buf, int len) {
    socketRec* sp = socketPtr(sid);
    if (!sp || len < 0)
        return -1;
    if (ringqLen(&sp->outputQueue) + len >= SOCKET_OUTPUT_LIMIT ||
        outputHeld + len > SOCKET_OUTPUT_BUDGET || !putOutput(sp, buf, len))
        return -1;
    if (ringqLen(&sp->outputQueue) >= SOCKET_OUTPUT_WINDOW && socketFlush(sid) < 0)
        return -1;
    return len;
}

int socketQueueFile(int sid, int fd, long long length) {
    socketRec* sp = socketPtr(sid);
    auto* part = sp ? static_cast<socketFilePart*>(balloc(sizeof(socketFilePart))) : nullptr;
    off_t at = lseek(fd, 0, SEEK_CUR);
    if (!part || at < 0) {
        bfreeSafe(part);
        close(fd);
        return -1;
    }
    part->fd = fd;
    part->offset = at;
    part->end = at + (length > 0 ? length : 0);
    part->mark = sp->queuedBytes;
    part->next = nullptr;
    socketFilePart** last = &sp->files;
    while (*last)
        last = &(*last)->next;
    *last = part;
    return 0;
}

long long socketPending(int sid) {
    socketRec* sp = socketPtr(sid);
    if (!sp)
        return 0;
    long long waiting = ringqLen(&sp->outputQueue);
    for (socketFilePart* part = sp->files; part; part = part->next)
        waiting += part->end - part->offset;
    return waiting;
}

void socketCloseWhenSent(int sid, int idleLimitMs) {
    socketRec* sp = socketPtr(sid);
    if (!sp)
        return;
    sp->eventFn = nullptr;
    sp->eventData = nullptr;
    if (sp->flags & SOCKET_FLAG_BLOCK)
        socketSetBlock(sid, 0);
    if (!(sp->flags & (SOCKET_FLAG_DATAGRAM | SOCKET_FLAG_BROADCAST)))
        sp->flags |= SOCKET_FLAG_LAST_OUTPUT;
    if (sp->fd < 0 || socketFlush(sid) < 0 || !(sp = socketPtr(sid)) || !hasOutput(sp)) {
        socketFree(sid);
        return;
    }
    sp->flags |= SOCKET_FLAG_CLOSING;
    // nothing but the flush is waited for now
    sp->savedInterest = 0;
    socketRegisterInterest(sp, SOCKET_EVENT_WRITABLE);
    sp->idleLimitMs = idleLimitMs;
    sp->lastProgressMs = emfNowMs();
    sp->timerId = websSchedCallBack(idleLimitMs, closingCheck,
                                    reinterpret_cast<void*>(static_cast<intptr_t>(sid)));
}

void socketSetTransport(int sid, const socketTransport* transport, void* context) {
    socketRec* sp = socketPtr(sid);
    if (!sp) {
        if (transport)
            transport->release(context);
        return;
    }
    sp->transport = transport;
    sp->transportContext = context;
}

void socketSetWakeFd(int fd) { wakeFd = fd; }

void socketSetLimits(int connections, int perAddress) {
    int ceiling = descriptorLimit() / LIMIT_SHARE_OF_DESCRIPTORS;
    connectionLimit = connections < ceiling ? connections : ceiling;
    if (connectionLimit < 1)
        connectionLimit = 1;
    // one address never holds more than half: the rest stays for others
    int const half = connectionLimit / 2;
    addressShare = perAddress < half ? perAddress : half;
    if (addressShare < 1)
        addressShare = 1;
}

int socketConnectionLimit() { return connectionLimit; }
int socketAddressShare() { return addressShare; }

int socketWaitForEvent(socketRec* sp, int mask, int* errCode) {
    int saved = sp->interestMask;
    socketRegisterInterest(sp, saved | mask);
    sp->readyEvents = 0;
    long long start = emfNowMs();
    while (socketSelect(sp->socketId, SOCKET_WAIT_STEP_MS) > 0 &&
           !(sp->readyEvents & (mask | SOCKET_EVENT_EXCEPTION))) {
        if (emfNowMs() - start > SOCKET_WAIT_LIMIT_MS) {
            zel_log("webserver: breaking blocked socketWaitForEvent");
            socketRegisterInterest(sp, saved);
            *errCode = ENETDOWN;
            return -1;
        }
        sp->readyEvents = 0;
    }
    socketRegisterInterest(sp, saved);
    if (sp->readyEvents & SOCKET_EVENT_EXCEPTION)
        return -1;
    if (sp->readyEvents & mask)
        return 1;
    *errCode = EAGAIN;
    return 0;
}

int socketSetBlock(int sid, int on) {
    socketRec* sp = socketPtr(sid);
    if (!sp)
        return 0;
    int previous = sp->flags & SOCKET_FLAG_BLOCK;
    if (on)
        sp->flags |= SOCKET_FLAG_BLOCK;
    else
        sp->flags &= ~SOCKET_FLAG_BLOCK;
    if (sp->fd >= 0)
        setDescriptorBlocking(sp->fd, on != 0);
    return previous;
}

int socketGetBlock(int sid) {
    socketRec* sp = socketPtr(sid);
    return sp ? (sp->flags & SOCKET_FLAG_BLOCK) : 0;
}

int socketEof(int sid) {
    socketRec* sp = socketPtr(sid);
    return sp ? (sp->flags & SOCKET_FLAG_EOF) : -1;
}

int socketGetPort(int sid) {
    socketRec* sp = socketPtr(sid);
    return sp ? sp->port : -1;
}

socketRec* socketPtr(int sid) {
    if (sid < 0 || sid >= socketMax || !socketList || !socketList[sid]) {
        errno = EBADF;
        return nullptr;
    }
    return socketList[sid];
}

int socketGetError() { return errno; }

int socketSetMode(int sid, int mode) {
    socketRec* sp = socketPtr(sid);
    if (!sp)
        return -1;
    sp->flags = mode;
    return 0;
}

int socketGetMode(int sid) {
    socketRec* sp = socketPtr(sid);
    return sp ? sp->flags : 0;
}

int socketGetHandle(int sid) {
    socketRec* sp = socketPtr(sid);
    return sp ? sp->fd : -1;
}

int socketCanWrite(int sid) {
    socketRec* sp = socketPtr(sid);
    if (!sp)
        return -1;
    int room = SOCKET_OUTPUT_WINDOW - ringqLen(&sp->outputQueue);
    return room > 0 ? room : 0;
}

int socketSetBufferSize(int sid, int in, int line, int out) {
    socketRec* sp = socketPtr(sid);
    if (!sp)
        return -1;
    if (in >= 0) {
        ringqClose(&sp->inputQueue);
        if (ringqOpen(&sp->inputQueue, in + 1, in + 1) < 0)
            return -1;
    }
    if (line >= 0) {
        ringqClose(&sp->lineQueue);
        if (ringqOpen(&sp->lineQueue, line + 1, line + 1) < 0)
            return -1;
    }
    if (out >= 0) {
        // what waited is dropped: the queued files follow nothing of it
        outputHeld -= ringqLen(&sp->outputQueue);
        sp->queuedBytes = sp->sentBytes;
        for (socketFilePart* part = sp->files; part; part = part->next)
            part->mark = sp->sentBytes;
        ringqClose(&sp->outputQueue);
        if (ringqOpen(&sp->outputQueue, out + 1, out + 1) < 0)
            return -1;
    }
    return 0;
}
