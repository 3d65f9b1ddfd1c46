// Ring queues: bytes in a circular buffer that grows in steps up to its
// limit.  One byte always stays free, so an empty queue has readPos ==
// writePos and a string put can keep a zero behind its text.
#include <cstring>

#include "webs/emf.h"

namespace {

// Also the shift that classSize starts from, so no class is smaller than 1 << 4 = 16 bytes.
constexpr int RINGQ_MIN_SHIFT = 4;

// The smallest power of two above `size`, at least 16.
int classSize(int size) {
    int q = 0;
    for (unsigned rest = static_cast<unsigned>(size) >> RINGQ_MIN_SHIFT; rest; rest >>= 1)
        ++q;
    return 1 << (q + RINGQ_MIN_SHIFT);
}

int room(ringq_t* rq) { return rq->bufSize - 1 - ringqLen(rq); }

// Grows the buffer by one step; false when the limit forbids it.
bool grow(ringq_t* rq) {
    // A negative limit means none. The size before the step is what counts: a queue opened with
    // size and limit 100 gets 128 bytes and never grows.
    if (rq->sizeLimit >= 0 && rq->bufSize >= rq->sizeLimit)
        return false;
    // Taken before the copy, since ringqGetBlk moves readPos and leaves the old queue empty.
    int len = ringqLen(rq);
    int newSize = rq->bufSize + rq->growStep;
    auto* fresh = static_cast<unsigned char*>(balloc(newSize));
    if (!fresh)
        return false;
    // Unwraps the content: a wrapped queue comes out in two pieces and lies in one run from the
    // start of the new buffer.
    ringqGetBlk(rq, fresh, len);
    bfree(rq->bufStart);
    rq->bufStart = fresh;
    rq->bufSize = newSize;
    rq->bufEnd = fresh + newSize;
    rq->readPos = fresh;
    rq->writePos = fresh + len;
    *rq->writePos = '\0';
    // The step is a power of two and classSize goes strictly above its double, so it quadruples:
    // sizes run 16, 32, 96, 352.
    rq->growStep = classSize(rq->growStep * 2);
    return true;
}

void advance(ringq_t* rq, unsigned char*& pos) {
    if (++pos >= rq->bufEnd)
        pos = rq->bufStart;
}

}  // namespace

int ringqOpen(ringq_t* rq, int initSize, int sizeLimit) {
    int size = classSize(initSize < 0 ? 0 : initSize);
    rq->bufStart = static_cast<unsigned char*>(balloc(size));
    if (!rq->bufStart) {
        // With a null bufStart and a limit of 0, later puts fail and grow refuses.
        std::memset(rq, 0, sizeof *rq);
        return -1;
    }
    rq->bufSize = size;
    rq->sizeLimit = sizeLimit;
    rq->growStep = size;
    rq->bufEnd = rq->bufStart + size;
    ringqFlush(rq);
    return 0;
}

void ringqClose(ringq_t* rq) {
    if (!rq)
        return;
    bfreeSafe(rq->bufStart);
    std::memset(rq, 0, sizeof *rq);
}

int ringqLen(ringq_t* rq) {
    if (!rq->bufStart)
        return 0;
    if (rq->readPos <= rq->writePos)
        return static_cast<int>(rq->writePos - rq->readPos);
    // Wrapped: with 16 bytes, reading at 12 and writing at 3, it is 4 + 3 = 7.
    return static_cast<int>((rq->bufEnd - rq->readPos) + (rq->writePos - rq->bufStart));
}

int ringqGetc(ringq_t* rq) {
    if (!rq->bufStart || rq->readPos == rq->writePos)
        return -1;
    // The buffer holds unsigned bytes, so 0xFF comes back as 255 and not as the -1 of an empty
    // queue.
    int c = *rq->readPos;
    advance(rq, rq->readPos);
    return c;
}

int ringqPutc(ringq_t* rq, char c) {
    if (!rq->bufStart || (room(rq) < 1 && !grow(rq)))
        return -1;
    *rq->writePos = static_cast<unsigned char>(c);
    advance(rq, rq->writePos);
    return 0;
}

// Puts the byte in front of the content, so it is the next one ringqGetc returns.
int ringqInsertc(ringq_t* rq, char c) {
    if (!rq->bufStart || (room(rq) < 1 && !grow(rq)))
        return -1;
    if (rq->readPos <= rq->bufStart)
        rq->readPos = rq->bufEnd;
    --rq->readPos;
    *rq->readPos = static_cast<unsigned char>(c);
    return 0;
}

// Returns the bytes stored, fewer than the text's length when the queue cannot grow; what fitted
// stays queued.
int ringqPutStr(ringq_t* rq, const char* text) {
    int len = static_cast<int>(std::strlen(text));
    int put = ringqPutBlk(rq, reinterpret_cast<const unsigned char*>(text), len);
    ringqAddNull(rq);
    return put;
}

// The zero goes into the free byte and writePos stays, so it is not counted and the next put
// overwrites it.
void ringqAddNull(ringq_t* rq) {
    if (rq->bufStart)
        *rq->writePos = '\0';
}

int ringqPutBlk(ringq_t* rq, const unsigned char* buf, int size) {
    int put = 0;
    while (size > 0) {
        int n = ringqPutBlkMax(rq);
        if (n > size)
            n = size;
        // No room left: after a successful grow the loop measures again, because the buffer and
        // writePos have changed.
        if (n <= 0) {
            if (!grow(rq))
                break;
            continue;
        }
        std::memcpy(rq->writePos, buf, static_cast<size_t>(n));
        ringqPutBlkAdj(rq, n);
        buf += n;
        size -= n;
        put += n;
    }
    return put;
}

// The bytes that can be written at writePos in one run. With 16 bytes, reading at 4 and writing at
// 10, 9 are free but only 6 lie before the end.
int ringqPutBlkMax(ringq_t* rq) {
    if (!rq->bufStart)
        return 0;
    int free = room(rq);
    int toEnd = static_cast<int>(rq->bufEnd - rq->writePos);
    return free < toEnd ? free : toEnd;
}

// Commits bytes already written at writePos. The size must stay within ringqPutBlkMax, as only a
// step past bufEnd is noticed, and that empties the queue.
void ringqPutBlkAdj(ringq_t* rq, int size) {
    rq->writePos += size;
    if (rq->writePos > rq->bufEnd) {
        error(E_L, E_LOG, "Bad end pointer");
        ringqFlush(rq);
        return;
    }
    if (rq->writePos == rq->bufEnd)
        rq->writePos = rq->bufStart;
}

int ringqGetBlk(ringq_t* rq, unsigned char* buf, int size) {
    int got = 0;
    while (size > 0) {
        int n = ringqGetBlkMax(rq);
        if (n > size)
            n = size;
        if (n <= 0)
            break;
        std::memcpy(buf, rq->readPos, static_cast<size_t>(n));
        ringqGetBlkAdj(rq, n);
        buf += n;
        size -= n;
        got += n;
    }
    return got;
}

int ringqGetBlkMax(ringq_t* rq) {
    if (!rq->bufStart)
        return 0;
    int len = ringqLen(rq);
    int toEnd = static_cast<int>(rq->bufEnd - rq->readPos);
    return len < toEnd ? len : toEnd;
}

// Also serves to drop bytes that were used in place at readPos, without copying them out.
void ringqGetBlkAdj(ringq_t* rq, int size) {
    rq->readPos += size;
    if (rq->readPos > rq->bufEnd) {
        error(E_L, E_LOG, "Bad serv pointer");
        ringqFlush(rq);
        return;
    }
    if (rq->readPos == rq->bufEnd)
        rq->readPos = rq->bufStart;
}

void ringqFlush(ringq_t* rq) {
    if (!rq->bufStart)
        return;
    // Starting both at the front makes all free space, bufSize - 1 bytes, a single run for
    // ringqPutBlkMax.
    rq->readPos = rq->writePos = rq->bufStart;
    *rq->bufStart = '\0';
}
