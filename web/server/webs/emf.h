// The web server core's small runtime: block allocator, ring queues,
// handle and symbol tables, values, the formatter, timed callbacks, the
// error and trace hooks and string helpers.
//
// Procedural and single-threaded: only the web thread calls into the
// core, and the module state lives in each module's file.  Answers are 0
// or a count for success, -1 for failure, none (nullptr) when an
// allocation fails.  Texts are single-byte and allocated with balloc.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------- allocator

enum {
    B_USE_MALLOC = 0x1,  // fall back to the system allocator
    B_USER_BUF = 0x2,    // the arena was supplied by the caller
};

enum {
    B_MAX_CLASS = 13,                 // size classes 0 to 12
    B_MAX_BLOCK = 65536,              // what the largest class serves
    B_DEFAULT_ARENA = 65536,          // arena of an allocation before bopen
    B_HEADER_SIZE = 8,                // header before every block
    B_ALIGNMENT = B_HEADER_SIZE,      // alignment of the bytes handed out
};

int bopen(void* buf, int size, int mode);
void bclose();
void* balloc(int size);
void bfree(void* ptr);
void bfreeSafe(void* ptr);
void* brealloc(void* ptr, int size);
char* bstrdup(const char* text);
void bstats(int handle, void (*writefn)(int handle, const char* fmt, ...));

// Records the core keeps in its blocks must not need more than the
// header's alignment.
#define B_CHECK_ALIGNMENT(type)                                               \
    static_assert(alignof(type) <= B_ALIGNMENT,                               \
                  #type " needs more alignment than the allocator gives")

// ---------------------------------------------------------------- ring queues

struct ringq_t {
    unsigned char* bufStart;  // start of the buffer
    unsigned char* readPos;   // next byte to read
    unsigned char* writePos;  // next byte to write
    unsigned char* bufEnd;    // one past the end of the buffer
    int bufSize;              // buffer size in bytes (capacity + 1)
    int sizeLimit;            // growth limit in bytes, -1 for none
    int growStep;             // bytes added by the next growth
};

int ringqOpen(ringq_t* rq, int initSize, int sizeLimit);
void ringqClose(ringq_t* rq);
int ringqLen(ringq_t* rq);
int ringqGetc(ringq_t* rq);
int ringqPutc(ringq_t* rq, char c);
int ringqInsertc(ringq_t* rq, char c);
int ringqPutStr(ringq_t* rq, const char* text);
void ringqAddNull(ringq_t* rq);
int ringqPutBlk(ringq_t* rq, const unsigned char* buf, int size);
int ringqPutBlkMax(ringq_t* rq);
void ringqPutBlkAdj(ringq_t* rq, int size);
int ringqGetBlk(ringq_t* rq, unsigned char* buf, int size);
int ringqGetBlkMax(ringq_t* rq);
void ringqGetBlkAdj(ringq_t* rq, int size);
void ringqFlush(ringq_t* rq);

// ---------------------------------------------------------------- handle tables

// `*table` points to the first slot; two hidden words before it hold the
// capacity and the number of used slots.
int hAlloc(void*** table);
int hFree(void*** table, int index);
int hAllocEntry(void*** table, int* max, int size);

// ---------------------------------------------------------------- values

struct websRec;  // a request (webs.h)

// An ASP function: (engine, request, argc, argv, user word) answers 0 or
// a negative number, which fails the statement that called it.
typedef int (*ejFunction)(int eid, websRec* wp, int argc, char** argv, intptr_t arg);
// A form's routine: (request, form name, query, user word).
typedef void (*websFormProc)(websRec* wp, char* name, char* query, void* arg);

enum {
    VALUE_INTEGER = 3,
    VALUE_STRING = 10,
    VALUE_FUNCTION = 11,   // the ASP function table's entries
    VALUE_FORM = 12,       // the form table's entries
};

enum { VALUE_ALLOCATE = 0x1 };  // valueString: keep an own copy

struct value_t {
    union {
        long integer;
        char* string;
        ejFunction function;
        websFormProc form;
    } value;
    unsigned char type;
    unsigned char valid;
    unsigned char allocated;  // the text is owned and freed with the value
};

value_t valueInteger(long n);
value_t valueString(const char* text, int flags);
value_t valueFunction(ejFunction fn);
value_t valueForm(websFormProc routine);
void valueFree(value_t* v);

// ---------------------------------------------------------------- symbol tables

typedef int sym_fd_t;

struct sym_t {
    sym_t* next;
    value_t name;     // an own copy of the name
    value_t content;
    intptr_t arg;     // the owner's word
};

void symSubOpen();
void symSubClose();
sym_fd_t symOpen(int size);
void symClose(sym_fd_t sd);
sym_t* symEnter(sym_fd_t sd, const char* name, value_t v, intptr_t arg);
sym_t* symLookup(sym_fd_t sd, const char* name);
int symDelete(sym_fd_t sd, const char* name);
sym_t* symFirst(sym_fd_t sd);
sym_t* symNext(sym_fd_t sd);
int symBuckets(sym_fd_t sd);

// ---------------------------------------------------------------- formatter

// printf-style without floating point.  The output grows in 64-byte steps
// up to `max`; what does not fit is cut.  "%n" stores the count so far,
// so a text from outside is never a format: pass it through "%s".
int fmtAlloc(char** out, int max, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
int fmtValloc(char** out, int max, const char* fmt, va_list args)
    __attribute__((format(printf, 3, 0)));
int fmtStatic(char* buf, int size, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
int fmtRealloc(char** out, int max, int offset, const char* fmt, va_list args)
    __attribute__((format(printf, 4, 0)));

// ---------------------------------------------------------------- clock and timed callbacks

// Every time the core measures (request time-outs, bounded waits, timed
// callbacks) comes from one monotonic clock, which tests replace.
// `now` answers milliseconds; `wait(ms)` answers how long the caller
// should really sleep or poll for a wait of `ms` milliseconds.
typedef long long (*emfClockNow)();
typedef int (*emfClockWait)(int ms);
void emfSetClock(emfClockNow now, emfClockWait wait);  // none: the system's
long long emfNowMs();
long emfNowSeconds();
int emfWaitMs(int ms);
void emfSleepMs(int ms);

typedef void (*emfSchedProc)(void* data, int id);

int websSchedCallBack(long delayMs, emfSchedProc proc, void* arg);
void websReschedCallBack(int id, long delayMs);
void websUnschedCallBack(int id);
void emfSchedProcess();

// ---------------------------------------------------------------- hooks

enum {
    E_ASSERT = 1,
    E_LOG = 2,
    E_USER = 3,
};

#define E_L __FILE__, __LINE__

typedef void (*emfErrorHandler)(int etype, char* text);
typedef void (*emfTraceHandler)(int level, char* text);

void error(const char* file, int line, int etype, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
void trace(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void traceRaw(const char* text);
emfErrorHandler errorSetHandler(emfErrorHandler routine);
emfTraceHandler traceSetHandler(emfTraceHandler routine);
int errorOpen(const char* name);
void errorClose();

// ---------------------------------------------------------------- strings and numbers

int strcmpci(const char* a, const char* b);
char* strlower(char* text);
char* strupper(char* text);
char* stritoa(int n, char* buf, int size);
unsigned int hextoi(const char* text);
unsigned int gstrtoi(const char* text);
char* ascToUni(char* out, const char* text, int bytes);
char* uniToAsc(char* out, const char* text, int bytes);
char* ballocAscToUni(const char* text, int len);
char* ballocUniToAsc(const char* text, int len);
const char* basicGetAddress();
const char* basicGetProduct();
char* dirname(char* buf, const char* name, int size);
void emfInstSet(void* inst);
void* emfInstGet();
