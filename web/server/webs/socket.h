// The core's socket layer: a table of listening and accepted sockets with
// input and output buffers and a line buffer, and the event loop over
// them (poll underneath, so any descriptor number works).
//
// Nothing the web thread calls waits for a peer.  Output that a socket
// cannot take now waits in its output queue (and in the files queued
// behind it) and leaves as the socket becomes writable; a socket closed
// with output still waiting stays open until it is sent, or until the
// peer took nothing for the idle time given.  Reads answer what has
// arrived.  A transport (the HTTPS glue's TLS) may stand between the
// queues and the descriptor.
//
// Accepted connections are bounded: in all, and from one peer address;
// one beyond either is closed at once.  A listener that cannot accept
// (no descriptor left) rests for a second, or until a socket closes.
//
// Blocking mode (SOCKET_FLAG_BLOCK) never blocks without a bound: a
// receive or send that would block is retried in 10 ms steps for at most
// 20 s, a waiting write gives up after 120 idle seconds and a wait for an
// event after 720 s, all measured on the core's clock (webs/emf.h).
#pragma once

#include "webs/emf.h"

enum {
    SOCKET_EVENT_READABLE = 0x2,
    SOCKET_EVENT_WRITABLE = 0x4,
    SOCKET_EVENT_EXCEPTION = 0x8,
};

enum {
    SOCKET_FLAG_EOF = 0x1,          // end of input seen
    SOCKET_FLAG_BROADCAST = 0x4,
    SOCKET_FLAG_FLUSHING = 0x10,    // a background flush is in progress
    SOCKET_FLAG_DATAGRAM = 0x20,
    SOCKET_FLAG_BLOCK = 0x80,       // blocking mode
    SOCKET_FLAG_LISTENING = 0x100,
    SOCKET_FLAG_CONNRESET = 0x400,  // the peer reset the connection
    SOCKET_FLAG_CLOSING = 0x800,    // closed by its owner, sending what waits
    SOCKET_FLAG_RESTING = 0x1000,   // a listener that could not accept
    SOCKET_FLAG_LAST_OUTPUT = 0x2000,  // what waits is the last: its end follows it
    SOCKET_FLAG_READ_TO_END = 0x4000,  // the peer's end was read: nothing is left to drain
};

enum {
    SOCKET_BUFSIZ = 1024,           // input queue (2047 usable bytes)
    SOCKET_OUTBUFSIZ = 1025,        // output queue's first size (2047 usable bytes)
    SOCKET_OUTPUT_WINDOW = 8191,    // what socketWrite fills the output queue to (a
                                    // small answer leaves in one send)
    SOCKET_OUTPUT_LIMIT = 1 << 20,  // what a socket's output queue may grow to
    SOCKET_LINE_INIT = 1024,        // line queue's first size
    SOCKET_LINE_MAX = 8192,         // longest line socketGets returns
    SOCKET_BACKLOG = 128,
    SOCKET_HOST_SIZE = 64,
};

// Bytes waiting in every output queue together, at most.
constexpr long long SOCKET_OUTPUT_BUDGET = 16LL << 20;

// socketGets: a line longer than SOCKET_LINE_MAX (the line is dropped).
enum { SOCKET_LINE_TOO_LONG = -2 };

enum {
    SOCKET_STEP_MS = 10,                // retry step of blocking calls
    SOCKET_BLOCK_LIMIT_MS = 20000,      // a blocked receive or send
    SOCKET_WRITE_IDLE_LIMIT_MS = 120000, // a waiting write without progress
    SOCKET_WAIT_LIMIT_MS = 720000,      // socketWaitForEvent
    SOCKET_WAIT_STEP_MS = 1000,         // one poll of socketWaitForEvent
    SOCKET_DRAIN_BYTES = 256,           // read and dropped before close
    SOCKET_REST_MS = 1000,              // a listener's rest after a failed accept
    SOCKET_LOG_INTERVAL_MS = 10000,     // one line of a kind per interval, at most
};

// Accepted connections: in all (also bounded by a quarter of the
// descriptor limit) and from one address.
enum {
    SOCKET_CONNECTIONS_MAX = 256,
    SOCKET_CONNECTIONS_PER_ADDRESS = 128,
};

typedef void (*socketHandler_t)(int sid, int mask, void* data);
typedef int (*socketAccept_t)(int sid, char* ipaddr, int port, int listenSid);

// What stands between a socket's queues and its descriptor.  send and
// recv answer the bytes taken or read (> 0), recv 0 at the end of input,
// or -1 with *errCode EWOULDBLOCK (not now), ECONNRESET or another code.
// A send that could not go on must be repeated with the same bytes.
// release says the last word (a close alert) and frees the context.
struct socketTransport {
    int (*send)(void* context, const char* buf, int len, int* errCode);
    int (*recv)(void* context, char* buf, int len, int* errCode);
    void (*release)(void* context);
};

struct socketFilePart;  // a file sent after a point of the output queue

struct socketRec {
    char host[SOCKET_HOST_SIZE];  // address the socket was opened for
    ringq_t inputQueue;           // received, not yet read
    ringq_t outputQueue;          // written, not yet sent
    ringq_t lineQueue;            // the partial line of socketGets
    socketAccept_t acceptFn;      // accept callback of a listener
    socketHandler_t eventFn;      // event handler
    void* eventData;              // passed to eventFn
    int interestMask;             // events the socket waits for
    int socketId;                 // index in socketList
    int port;                     // port the socket was opened on
    int flags;
    int fd;
    int readyEvents;              // events found by the last poll
    int savedInterest;            // interest kept during a flush, -1 none
    unsigned peer;                // an accepted socket's peer (network order)
    const socketTransport* transport;  // none: the descriptor itself
    void* transportContext;       // owned: released with the socket
    socketFilePart* files;        // queued files, in order
    long long queuedBytes;        // bytes ever put into the output queue
    long long sentBytes;          // ... and sent from it
    long long lastProgressMs;     // last output sent, on the core's clock
    int idleLimitMs;              // a closing socket without progress for this goes
    int timerId;                  // a closing or resting socket's timer, -1 none
};

extern socketRec** socketList;
extern int socketMax;
extern int socketHighestFd;

int socketOpen();
void socketClose();
int socketOpenConnection(const char* host, int port, socketAccept_t accept, int flags);
void socketCloseConnection(int sid);
void socketCreateHandler(int sid, int mask, socketHandler_t handler, void* data);
void socketDeleteHandler(int sid);
void socketRegisterInterest(socketRec* sp, int mask);
int socketReady(int sid);
// Like socketReady, but from what the last poll found only (no poll):
// 1 when a socket has events waiting to be processed.
int socketHasEvents(int sid);
int socketSelect(int sid, int timeoutMs);
void socketProcess(int sid);
int socketRead(int sid, char* buf, int len);
int socketGets(int sid, char** line);
// The completed line kept in the socket's line queue, as socketGets
// answers it (the length, and a new copy unless it is empty); the queue
// is emptied.
int socketTakeLine(socketRec* sp, char** line);
int socketWrite(int sid, const char* buf, int len, int wait);
int socketWriteString(int sid, const char* text);
int socketFlush(int sid);
int socketWaitForEvent(socketRec* sp, int mask, int* errCode);
int socketSetBlock(int sid, int on);
int socketGetBlock(int sid);
int socketEof(int sid);
int socketGetPort(int sid);
socketRec* socketPtr(int sid);
int socketGetError();
int socketGetInput(int sid, char* buf, int len, int* errCode);
int socketSetMode(int sid, int mode);
int socketGetMode(int sid);
int socketGetHandle(int sid);
int socketCanWrite(int sid);
int socketSetBufferSize(int sid, int in, int line, int out);
int socketAlloc(const char* host, int port, socketAccept_t accept, int flags);
void socketFree(int sid);

// ---------------------------------------------------------------- without waiting

// Puts every byte into the output queue (which grows for them) and sends
// what the socket takes once the queue holds a window's worth; the rest
// leaves as the socket becomes writable.  len, or -1 when the queue or
// the budget of all queues cannot hold them, or the socket failed.
int socketQueue(int sid, const char* buf, int len);
// Queues `length` bytes of the open file `fd` (from where it stands)
// after what the output queue holds now; the socket owns fd from here
// on, whatever the answer.  0, or -1.
int socketQueueFile(int sid, int fd, long long length);
// Bytes waiting to be sent: in the output queue and the queued files.
long long socketPending(int sid);
// Closes the socket once what waits is sent; it goes at once when
// nothing waits, when sending fails, or when the peer takes nothing for
// idleLimitMs.  Its handler is gone from here on.
void socketCloseWhenSent(int sid, int idleLimitMs);
// Sends and receives through `transport` from here on; the socket owns
// the context.
void socketSetTransport(int sid, const socketTransport* transport, void* context);

// A descriptor (an eventfd or a pipe's reading end) that the loop's wait
// over every socket watches too: another thread writes to it to end the
// wait early; the loop empties it.  -1: none.
void socketSetWakeFd(int fd);

// The bounds on accepted connections (see above); what is asked is cut
// to a quarter of the descriptor limit, and the share to half of that.
void socketSetLimits(int connections, int perAddress);
int socketConnectionLimit();
int socketAddressShare();
