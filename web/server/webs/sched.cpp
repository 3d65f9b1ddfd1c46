// The core's clock and its timed callbacks.  Due times are whole seconds
// of the monotonic clock, so setting the time of day never moves a
// request time-out.
#include <ctime>
#include <unistd.h>

#include "webs/emf.h"

namespace {

long long systemNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int systemWait(int ms) { return ms; }

emfClockNow clockNow = systemNow;
emfClockWait clockWait = systemWait;

struct sched_t {
    emfSchedProc routine;
    void* arg;
    long due;   // whole seconds of the core's clock
    int id;
};
B_CHECK_ALIGNMENT(sched_t);

void** schedList;
int schedMax;

constexpr long MS_PER_SECOND = 1000;

long dueIn(long delayMs) { return emfNowSeconds() + (delayMs + MS_PER_SECOND / 2) / MS_PER_SECOND; }

sched_t* record(int id) {
    if (id < 0 || id >= schedMax || !schedList)
        return nullptr;
    return static_cast<sched_t*>(schedList[id]);
}

}  // namespace

void emfSetClock(emfClockNow now, emfClockWait wait) {
    clockNow = now ? now : systemNow;
    clockWait = wait ? wait : systemWait;
}

long long emfNowMs() { return clockNow(); }

long emfNowSeconds() { return static_cast<long>(clockNow() / MS_PER_SECOND); }

int emfWaitMs(int ms) { return ms <= 0 ? 0 : clockWait(ms); }

void emfSleepMs(int ms) {
    int real = emfWaitMs(ms);
    if (real > 0)
        usleep(static_cast<useconds_t>(real) * 1000);
}

int websSchedCallBack(long delayMs, emfSchedProc proc, void* arg) {
    int id = hAllocEntry(&schedList, &schedMax, sizeof(sched_t));
    if (id < 0)
        return -1;
    sched_t* s = record(id);
    s->routine = proc;
    s->arg = arg;
    s->due = dueIn(delayMs);
    s->id = id;
    return id;
}

void websReschedCallBack(int id, long delayMs) {
    if (sched_t* s = record(id))
        s->due = dueIn(delayMs);
}

void websUnschedCallBack(int id) {
    sched_t* s = record(id);
    if (!s)
        return;
    bfree(s);
    schedMax = hFree(&schedList, id);
}

// Runs every callback that is due now.  A routine may reschedule or
// unschedule its own id, and may schedule others (the table can move).
void emfSchedProcess() {
    long now = emfNowSeconds();
    for (int id = 0; id < schedMax; ++id) {
        sched_t* s = record(id);
        if (s && s->due <= now)
            s->routine(s->arg, id);
    }
}
