// Symbol tables: hashed tables of named values, kept in a handle table of
// tables.  One iteration cursor serves every table.
#include <cstring>

#include "webs/emf.h"

namespace {

struct symTab_t {
    int hashSize;      // number of buckets (a prime)
    sym_t** buckets;
};
B_CHECK_ALIGNMENT(symTab_t);
B_CHECK_ALIGNMENT(sym_t);

void** tables;
int tableMax;
int subOpenCount;

// Iteration cursor shared by every table.
sym_t* cursorSym;
int cursorBucket;

// Handles from callers are checked here, so the public calls need only test for null.
symTab_t* table(sym_fd_t sd) {
    if (sd < 0 || sd >= tableMax || !tables)
        return nullptr;
    return static_cast<symTab_t*>(tables[sd]);
}

bool isPrime(int n) {
    if (n < 2)
        return false;
    for (int d = 2; d * d <= n; ++d)
        if (n % d == 0)
            return false;
    return true;
}

// A size of 10 gives 7. Sizes below 2 give 1, so hashIndex has no zero divisor.
int largestPrime(int size) {
    for (int n = size; n >= 2; --n)
        if (isPrime(n))
            return n;
    return 1;
}

// The shift runs 0, 7, 14, 21, 4 and so on, staying below 24 so that a byte fits in 32 bits, and
// it makes the order of letters count. "ab" sums to 97 + 98 * 128 = 12641, which in 7 buckets is
// bucket 6.
unsigned hashIndex(symTab_t* tp, const char* name) {
    unsigned sum = 0;
    int shift = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
        sum += static_cast<unsigned>(*p) << shift;
        shift = (shift + 7) % 24;
    }
    return sum % static_cast<unsigned>(tp->hashSize);
}

bool sameName(sym_t* sp, const char* name) {
    const char* own = sp->name.value.string;
    return own && own[0] == name[0] && std::strcmp(own, name) == 0;
}

void freeSymbol(sym_t* sp) {
    valueFree(&sp->name);
    valueFree(&sp->content);
    bfree(sp);
}

// Puts the cursor on the head of the first filled bucket at or after the given one. At the end the
// cursor bucket is hashSize, so a further symNext finds nothing again.
sym_t* walkFrom(symTab_t* tp, int bucket) {
    for (; bucket < tp->hashSize; ++bucket) {
        if (tp->buckets[bucket]) {
            cursorBucket = bucket;
            cursorSym = tp->buckets[bucket];
            return cursorSym;
        }
    }
    cursorSym = nullptr;
    cursorBucket = tp->hashSize;
    return nullptr;
}

}  // namespace

void symSubOpen() {
    // Only the first open resets the handle table; later ones just add to the count that
    // symSubClose takes down.
    if (subOpenCount++ == 0) {
        tables = nullptr;
        tableMax = 0;
    }
}

void symSubClose() {
    if (subOpenCount <= 0 || --subOpenCount > 0)
        return;
    for (int sd = 0; sd < tableMax; ++sd)
        if (table(sd))
            symClose(sd);
}

sym_fd_t symOpen(int size) {
    int sd = hAlloc(&tables);
    if (sd < 0)
        return -1;
    // table() refuses handles at or above tableMax, so the limit must cover the new one.
    if (sd >= tableMax)
        tableMax = sd + 1;
    auto* tp = static_cast<symTab_t*>(balloc(sizeof(symTab_t)));
    if (!tp) {
        tableMax = hFree(&tables, sd);
        return -1;
    }
    tp->hashSize = largestPrime(size);
    tp->buckets = static_cast<sym_t**>(balloc(static_cast<int>(sizeof(sym_t*)) * tp->hashSize));
    if (!tp->buckets) {
        bfree(tp);
        tableMax = hFree(&tables, sd);
        return -1;
    }
    // A null head marks an empty bucket, and the chain walks stop on null.
    std::memset(tp->buckets, 0, sizeof(sym_t*) * static_cast<size_t>(tp->hashSize));
    tables[sd] = tp;
    return sd;
}

void symClose(sym_fd_t sd) {
    symTab_t* tp = table(sd);
    if (!tp)
        return;
    for (int i = 0; i < tp->hashSize; ++i) {
        for (sym_t* sp = tp->buckets[i]; sp;) {
            // The link is read before the symbol that holds it is freed.
            sym_t* next = sp->next;
            freeSymbol(sp);
            sp = next;
        }
    }
    bfree(tp->buckets);
    bfree(tp);
    tableMax = hFree(&tables, sd);
}

// A name already present keeps its sym_t and gets the new content and arg, so pointers to the
// symbol stay good. A null return means that v was not stored.
sym_t* symEnter(sym_fd_t sd, const char* name, value_t v, intptr_t arg) {
    symTab_t* tp = table(sd);
    if (!tp || !name)
        return nullptr;
    // link is the address of the pointer leading to the current symbol. When the walk ends it is
    // the null at the chain's end, where the new symbol is attached.
    sym_t** link = &tp->buckets[hashIndex(tp, name)];
    for (; *link; link = &(*link)->next) {
        sym_t* sp = *link;
        if (sameName(sp, name)) {
            valueFree(&sp->content);
            sp->content = v;
            sp->arg = arg;
            return sp;
        }
    }
    auto* sp = static_cast<sym_t*>(balloc(sizeof(sym_t)));
    if (!sp)
        return nullptr;
    sp->next = nullptr;
    sp->name = valueString(name, VALUE_ALLOCATE);
    // Without a name the symbol could not be found again, so it is given up before it is linked.
    if (!sp->name.value.string) {
        bfree(sp);
        return nullptr;
    }
    sp->content = v;
    sp->arg = arg;
    *link = sp;
    return sp;
}

sym_t* symLookup(sym_fd_t sd, const char* name) {
    symTab_t* tp = table(sd);
    if (!tp || !name)
        return nullptr;
    for (sym_t* sp = tp->buckets[hashIndex(tp, name)]; sp; sp = sp->next)
        if (sameName(sp, name))
            return sp;
    return nullptr;
}

// Unlinking through the address of the incoming pointer treats the head of a chain and its middle
// alike.
int symDelete(sym_fd_t sd, const char* name) {
    symTab_t* tp = table(sd);
    if (!tp || !name)
        return -1;
    for (sym_t** link = &tp->buckets[hashIndex(tp, name)]; *link; link = &(*link)->next) {
        sym_t* sp = *link;
        if (sameName(sp, name)) {
            *link = sp->next;
            // The cursor must not keep pointing at freed memory. With it null, symNext goes on
            // from the following bucket.
            if (cursorSym == sp)
                cursorSym = nullptr;
            freeSymbol(sp);
            return 0;
        }
    }
    return -1;
}

sym_t* symFirst(sym_fd_t sd) {
    symTab_t* tp = table(sd);
    if (!tp)
        return nullptr;
    return walkFrom(tp, 0);
}

sym_t* symNext(sym_fd_t sd) {
    symTab_t* tp = table(sd);
    if (!tp)
        return nullptr;
    // The rest of the current chain comes first, then the next filled bucket.
    if (cursorSym && cursorSym->next) {
        cursorSym = cursorSym->next;
        return cursorSym;
    }
    return walkFrom(tp, cursorBucket + 1);
}

int symBuckets(sym_fd_t sd) {
    symTab_t* tp = table(sd);
    return tp ? tp->hashSize : -1;
}
