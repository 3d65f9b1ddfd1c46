// The error and trace hooks.  The object layer supplies the default
// handlers; the core only formats and hands over.
#include "webs/emf.h"
#include "webs/webs.h"

namespace {

constexpr int ERROR_LIMIT = 4096;
constexpr int TRACE_LIMIT = 4048;

// errorHook may become null, which silences errors; traceSetHandler ignores null, so traceHook
// keeps a handler.
emfErrorHandler errorHook = defaultErrorHandler;
emfTraceHandler traceHook = defaultTraceHandler;

}  // namespace

// Formats the caller's message, then wraps it according to etype; an unknown type replaces the
// message altogether. The text is freed once the hook returns, so a hook that wants to keep it
// must copy it.
void error(const char* file, int line, int etype, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char* message = nullptr;
    fmtValloc(&message, ERROR_LIMIT, fmt, args);
    va_end(args);
    char* text = nullptr;
    if (etype == E_ASSERT)
        fmtAlloc(&text, ERROR_LIMIT, "Assertion %s, failed at %s %d\n", message, file, line);
    else if (etype == E_LOG || etype == E_USER)
        fmtAlloc(&text, ERROR_LIMIT, "%s\n", message);
    else
        fmtAlloc(&text, ERROR_LIMIT, "%s", "Unknown error");
    if (errorHook)
        errorHook(etype, text);
    bfreeSafe(text);
    bfreeSafe(message);
}

void trace(int level, const char* fmt, ...) {
    // a line per connection costs its formatting even when nobody prints it
    if (!traceHook || (traceHook == defaultTraceHandler && !defaultTraceShown()))
        return;
    va_list args;
    va_start(args, fmt);
    char* text = nullptr;
    fmtValloc(&text, TRACE_LIMIT, fmt, args);
    va_end(args);
    traceHook(level, text);
    bfreeSafe(text);
}

// The text is not formatted, so percent signs in it pass through unchanged. The cast only fits the
// hook's signature.
void traceRaw(const char* text) {
    if (traceHook)
        traceHook(0, const_cast<char*>(text));
}

// Returns the previous hook so that the caller can put it back later.
emfErrorHandler errorSetHandler(emfErrorHandler routine) {
    emfErrorHandler old = errorHook;
    errorHook = routine;
    return old;
}

// Passing null changes nothing and just tells which handler is current.
emfTraceHandler traceSetHandler(emfTraceHandler routine) {
    emfTraceHandler old = traceHook;
    if (routine)
        traceHook = routine;
    return old;
}

int errorOpen(const char*) { return 0; }

void errorClose() {}
