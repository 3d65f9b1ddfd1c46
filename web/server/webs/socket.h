// The core's socket layer: a table of listening and accepted sockets with
// fixed input and output buffers and a line buffer, and the event loop
// over them (poll underneath, so any descriptor number works).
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
};

enum {
    SOCKET_BUFSIZ = 1024,           // input queue (2047 usable bytes)
    SOCKET_OUTBUFSIZ = 1025,        // output queue (2047 usable bytes)
    SOCKET_LINE_INIT = 1024,        // line queue's first size
    SOCKET_LINE_MAX = 8192,         // longest line socketGets returns
    SOCKET_BACKLOG = 128,
    SOCKET_HOST_SIZE = 64,
};

// socketGets: a line longer than SOCKET_LINE_MAX (the line is dropped).
enum { SOCKET_LINE_TOO_LONG = -2 };

enum {
    SOCKET_STEP_MS = 10,                // retry step of blocking calls
    SOCKET_BLOCK_LIMIT_MS = 20000,      // a blocked receive or send
    SOCKET_WRITE_IDLE_LIMIT_MS = 120000, // a waiting write without progress
    SOCKET_WAIT_LIMIT_MS = 720000,      // socketWaitForEvent
    SOCKET_WAIT_STEP_MS = 1000,         // one poll of socketWaitForEvent
    SOCKET_DRAIN_BYTES = 256,           // read and dropped before close
};

typedef void (*socketHandler_t)(int sid, int mask, void* data);
typedef int (*socketAccept_t)(int sid, char* ipaddr, int port, int listenSid);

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
