// The socket table and its event loop.  poll() stands where the loop
// would use select(): a descriptor set cannot hold descriptors beyond
// FD_SETSIZE, and poll keeps the same readable/writable/exception events.
#include "webs/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "webs/webs.h"

socketRec** socketList;
int socketMax;
int socketHighestFd = -1;

namespace {

B_CHECK_ALIGNMENT(socketRec);

int openCount;

// The poll set, kept between calls and grown as the table grows.
pollfd* pollSet;
int* pollSids;
int pollCapacity;

constexpr int SOCKET_ACCEPT_BATCH = 32;  // connections taken per readable event

void*** table() { return reinterpret_cast<void***>(&socketList); }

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

// 1: a connection was taken, 0: none was waiting, -1: accept failed.
int acceptOne(int listenSid) {
    socketRec* lp = socketList[listenSid];
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int flags = SOCK_CLOEXEC | ((lp->flags & SOCKET_FLAG_BLOCK) ? 0 : SOCK_NONBLOCK);
    int fd = accept4(lp->fd, reinterpret_cast<sockaddr*>(&peer), &len, flags);
    if (fd < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    int nid = socketAlloc(lp->host, lp->port, lp->acceptFn, lp->flags & ~SOCKET_FLAG_LISTENING);
    if (nid < 0) {
        close(fd);
        return 1;
    }
    lp = socketList[listenSid];  // the table may have moved
    socketRec* np = socketList[nid];
    np->fd = fd;
    if (fd > socketHighestFd)
        socketHighestFd = fd;
    char addr[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &peer.sin_addr, addr, sizeof addr);
    if (lp->acceptFn && lp->acceptFn(nid, addr, ntohs(peer.sin_port), listenSid) < 0) {
        socketFree(nid);
        return 1;
    }
    // A fresh connection usually has its first bytes waiting already: let
    // its handler look without another poll (a non-blocking read that
    // finds nothing just waits for the event).
    if ((np = socketPtr(nid)) != nullptr && !(np->flags & SOCKET_FLAG_BLOCK))
        np->readyEvents |= np->interestMask & SOCKET_EVENT_READABLE;
    return 1;
}

// Takes what the listener has waiting, a bounded number at a time.  A
// blocking listener is made non-blocking for the calls.
void acceptAll(int sid) {
    bool blocking = (socketList[sid]->flags & SOCKET_FLAG_BLOCK) != 0;
    if (blocking)
        setDescriptorBlocking(socketList[sid]->fd, false);
    for (int taken = 0; taken < SOCKET_ACCEPT_BATCH; ++taken) {
        int result = acceptOne(sid);
        if (result > 0)
            continue;
        if (taken == 0 || result < 0) {
            zel_log("webserver socketAccept: accept return -1");
            if (blocking && result == 0)
                emfSleepMs(SOCKET_STEP_MS);
        }
        break;
    }
    if (blocking)
        setDescriptorBlocking(socketList[sid]->fd, true);
}

}  // namespace

int socketOpen() {
    if (openCount++ > 0)
        return 0;
    socketList = nullptr;
    socketMax = 0;
    socketHighestFd = -1;
    return 0;
}

void socketClose() {
    if (openCount <= 0 || --openCount > 0)
        return;
    for (int i = socketMax - 1; i >= 0; --i)
        if (socketList && socketList[i])
            socketFree(i);
    bfreeSafe(pollSet);
    bfreeSafe(pollSids);
    pollSet = nullptr;
    pollSids = nullptr;
    pollCapacity = 0;
    socketHighestFd = -1;
}

int socketAlloc(const char* host, int port, socketAccept_t accept, int flags) {
    int sid = hAllocEntry(table(), &socketMax, sizeof(socketRec));
    if (sid < 0)
        return -1;
    socketRec* sp = socketList[sid];
    if (host)
        fmtStatic(sp->host, sizeof sp->host, "%s", host);
    sp->port = port;
    sp->acceptFn = accept;
    sp->socketId = sid;
    sp->fd = -1;
    sp->savedInterest = -1;
    sp->flags = flags & (SOCKET_FLAG_BROADCAST | SOCKET_FLAG_DATAGRAM | SOCKET_FLAG_BLOCK |
                         SOCKET_FLAG_LISTENING);
    if (ringqOpen(&sp->inputQueue, SOCKET_BUFSIZ, SOCKET_BUFSIZ) < 0 ||
        ringqOpen(&sp->outputQueue, SOCKET_OUTBUFSIZ, SOCKET_OUTBUFSIZ) < 0 ||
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
    if (sp->fd >= 0) {
        if (shutdown(sp->fd, SHUT_WR) == 0) {
            char drain[SOCKET_DRAIN_BYTES];
            (void)!recv(sp->fd, drain, sizeof drain, MSG_DONTWAIT);
        }
        close(sp->fd);
    }
    ringqClose(&sp->inputQueue);
    ringqClose(&sp->outputQueue);
    ringqClose(&sp->lineQueue);
    bfree(sp);
    socketMax = hFree(table(), sid);
    recomputeHighest();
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
    if (!growPollSet(range.last - range.first))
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
    // with nothing to watch this still waits the time, as select would
    int found = poll(pollSet, static_cast<nfds_t>(n), emfWaitMs(timeoutMs));
    if (found <= 0)
        return found;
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
            socketList[i]->readyEvents = 0;
            continue;
        }
        if ((sp->readyEvents & SOCKET_EVENT_WRITABLE) && (sp->flags & SOCKET_FLAG_FLUSHING)) {
            socketFlush(i);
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
    long long start = emfNowMs();
    int got;
    for (;;) {
        if (sp->flags & SOCKET_FLAG_DATAGRAM) {
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            got = static_cast<int>(recvfrom(sp->fd, buf, static_cast<size_t>(len), MSG_DONTWAIT,
                                            reinterpret_cast<sockaddr*>(&from), &fromLen));
        } else {
            got = static_cast<int>(recv(sp->fd, buf, static_cast<size_t>(len), MSG_DONTWAIT));
        }
        if (got >= 0)
            break;
        int e = errno;
        if (e == EINTR)
            continue;
        if (e == EAGAIN || e == EWOULDBLOCK) {
            if (!blocking) {
                *errCode = EWOULDBLOCK;
                break;
            }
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

int socketGets(int sid, char** line) {
    *line = nullptr;
    socketRec* sp = socketPtr(sid);
    if (!sp)
        return -1;
    ringq_t* lq = &sp->lineQueue;
    for (;;) {
        int c = ringqGetc(&sp->inputQueue);
        if (c < 0) {
            char ch;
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
    long long lastProgress = emfNowMs();
    while (len > 0) {
        int n = ringqPutBlk(&sp->outputQueue, reinterpret_cast<const unsigned char*>(buf), len);
        buf += n;
        len -= n;
        written += n;
        if (len == 0)
            break;
        if (socketFlush(sid) < 0)
            return -1;
        sp = socketPtr(sid);
        if (!sp)
            return -1;
        if (ringqPutBlkMax(&sp->outputQueue) > 0) {
            lastProgress = emfNowMs();
            continue;
        }
        if (!wait) {
            if (sp->flags & SOCKET_FLAG_BLOCK)
                continue;
            return written;
        }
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
    int len;
    while ((len = ringqGetBlkMax(&sp->outputQueue)) > 0) {
        long long start = emfNowMs();
        int sent;
        for (;;) {
            if (sp->flags & (SOCKET_FLAG_DATAGRAM | SOCKET_FLAG_BROADCAST)) {
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_port = htons(static_cast<uint16_t>(sp->port));
                if (sp->flags & SOCKET_FLAG_BROADCAST)
                    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
                else
                    inet_pton(AF_INET, sp->host, &to.sin_addr);
                sent = static_cast<int>(sendto(sp->fd, sp->outputQueue.readPos,
                                               static_cast<size_t>(len), MSG_NOSIGNAL | MSG_DONTWAIT,
                                               reinterpret_cast<sockaddr*>(&to), sizeof to));
            } else {
                sent = static_cast<int>(
                    send(sp->fd, sp->outputQueue.readPos, static_cast<size_t>(len),
                         MSG_NOSIGNAL | MSG_DONTWAIT));
            }
            if (sent >= 0)
                break;
            int e = errno;
            if (e == EINTR)
                continue;
            if ((e == EAGAIN || e == EWOULDBLOCK) && blocking) {
                if (emfNowMs() - start > SOCKET_BLOCK_LIMIT_MS) {
                    zel_log("webserver: breaking blocked send socket");
                    errno = ENETDOWN;
                    return -1;
                }
                emfSleepMs(SOCKET_STEP_MS);
                continue;
            }
            break;
        }
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        if (sent <= 0) {
            if (sp->savedInterest < 0)
                sp->savedInterest = sp->interestMask;
            socketRegisterInterest(sp, sp->interestMask | SOCKET_EVENT_WRITABLE);
            return 0;
        }
        ringqGetBlkAdj(&sp->outputQueue, sent);
    }
    ringqFlush(&sp->outputQueue);
    if (!blocking && sp->savedInterest >= 0)
        socketRegisterInterest(sp, sp->savedInterest);
    sp->flags &= ~SOCKET_FLAG_FLUSHING;
    sp->savedInterest = -1;
    return 0;
}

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
    return sp ? sp->outputQueue.bufSize - 1 - ringqLen(&sp->outputQueue) : -1;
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
        ringqClose(&sp->outputQueue);
        if (ringqOpen(&sp->outputQueue, out + 1, out + 1) < 0)
            return -1;
    }
    return 0;
}
