// Block allocator: power-of-two size classes carved from one arena, a free
// list per class, the system allocator for large blocks and, in fallback
// mode, when the arena is used up.
#include <cstdlib>
#include <cstring>

#include "lum/address_sanitizer.h"
#include "webs/emf.h"

// Arena blocks are ours, not the sanitizer's: mark what lies beyond the
// bytes asked for, and whole free blocks, so overruns still show.
#define B_POISON(p, n) LUM_POISON(p, n)
#define B_UNPOISON(p, n) LUM_UNPOISON(p, n)

namespace {

// Hands out blocks behind an 8-byte header that records usable size and origin, so bfree and
// brealloc need only the pointer. balloc rounds a request up to a class, then tries that class's
// free list, the untouched arena and last the system. bfree pushes arena blocks back on their
// list, the link kept in the block's own first bytes, and gives system blocks back to the system.
// All state is file-wide and used without locking, so calls must not overlap across threads.
struct bType {
    uint32_t size;   // usable bytes behind the header
    uint32_t flags;  // marker (bits 12-27), class (bits 0-3), system bit
};
static_assert(sizeof(bType) == B_HEADER_SIZE, "block header is 8 bytes");

constexpr uint32_t B_MARKER = 0x8124000;
constexpr uint32_t B_MARKER_MASK = 0x0FFFF000;
constexpr uint32_t B_CLASS_MASK = 0xF;
constexpr uint32_t B_MALLOCED = 0x80000000u;
constexpr uint32_t B_FREED = 0x77777777;  // "wwww"
constexpr int B_SHIFT = 4;                // class 0 serves 16 bytes

char* arenaStart;
char* arenaNext;
int arenaLeft;
int openCount;
int allocMode;
void* freeLists[B_MAX_CLASS];

// Counts the shifts that bring size - 1 to zero: 16 gives class 0, 17 gives class 1 (32 bytes), 33
// gives class 2 (64 bytes). Zero would wrap to a huge unsigned value, which is why balloc handles
// it apart.
int classOf(int size) {
    int q = 0;
    for (unsigned rest = static_cast<unsigned>(size - 1) >> B_SHIFT; rest; rest >>= 1)
        ++q;
    return q;
}

void* finish(bType* bp, int usable, uint32_t flags, int asked) {
    bp->size = static_cast<uint32_t>(usable);
    bp->flags = flags;
    char* user = reinterpret_cast<char*>(bp + 1);
    B_UNPOISON(user, asked);
    B_POISON(user + asked, usable - asked);
    return user;
}

void* fromSystem(int size, int q) {
    if (!(allocMode & B_USE_MALLOC)) {
        traceRaw("B: malloc failed\n");
        return nullptr;
    }
    auto* bp = static_cast<bType*>(std::malloc(sizeof(bType) + static_cast<size_t>(size)));
    if (!bp) {
        traceRaw("B: malloc failed\n");
        return nullptr;
    }
    return finish(bp, size, B_MARKER | B_MALLOCED | static_cast<uint32_t>(q), size);
}

bType* header(void* ptr) { return static_cast<bType*>(ptr) - 1; }

}  // namespace

int bopen(void* buf, int size, int mode) {
    allocMode = mode;
    if (++openCount > 1)
        return 0;
    if (!buf) {
        if (size == 0)
            size = B_DEFAULT_ARENA;
        buf = std::malloc(static_cast<size_t>(size));
        if (!buf) {
            --openCount;
            return -1;
        }
    } else {
        allocMode |= B_USER_BUF;
    }
    arenaStart = arenaNext = static_cast<char*>(buf);
    arenaLeft = size;
    B_POISON(arenaStart, size);
    std::memset(freeLists, 0, sizeof freeLists);
    return 0;
}

void bclose() {
    if (openCount <= 0 || --openCount > 0)
        return;
    // Carved part plus remainder is the arena's original length, so the whole range is unmarked
    // before it is given up.
    B_UNPOISON(arenaStart, static_cast<int>(arenaNext - arenaStart) + arenaLeft);
    if (!(allocMode & B_USER_BUF))
        std::free(arenaStart);
    arenaStart = arenaNext = nullptr;
    arenaLeft = 0;
    std::memset(freeLists, 0, sizeof freeLists);
}

void* balloc(int size) {
    if (openCount == 0 && bopen(nullptr, B_DEFAULT_ARENA, 0) < 0)
        return nullptr;
    if (size < 0)
        return nullptr;
    int q = size == 0 ? 0 : classOf(size);
    if (q >= B_MAX_CLASS)
        return fromSystem(size, B_CLASS_MASK);
    int usable = 1 << (q + B_SHIFT);
    int block = usable + static_cast<int>(sizeof(bType));
    if (void* head = freeLists[q]) {
        // The link to the next free block lies in the poisoned user bytes and must be unmarked
        // before it is read.
        B_UNPOISON(head, static_cast<int>(sizeof(void*)));
        std::memcpy(&freeLists[q], head, sizeof(void*));
        return finish(header(head), usable, B_MARKER | static_cast<uint32_t>(q), size);
    }
    // A block that would use up the arena exactly does not count as fitting: with 24 bytes left, a
    // 16-byte request (24 with its header) goes to the system.
    if (arenaLeft > block) {
        auto* bp = reinterpret_cast<bType*>(arenaNext);
        B_UNPOISON(bp, static_cast<int>(sizeof(bType)));
        arenaNext += block;
        arenaLeft -= block;
        return finish(bp, usable, B_MARKER | static_cast<uint32_t>(q), size);
    }
    return fromSystem(usable, q);
}

void bfree(void* ptr) {
    bType* bp = header(ptr);
    if ((bp->flags & B_MARKER_MASK) != B_MARKER)
        return;
    if (bp->flags & B_MALLOCED) {
        std::free(bp);
        return;
    }
    uint32_t q = bp->flags & B_CLASS_MASK;
    // Overwriting the marker makes a second bfree of a block still on the list return early; the
    // class must be read first.
    bp->flags = B_FREED;
    B_UNPOISON(ptr, static_cast<int>(sizeof(void*)));
    std::memcpy(ptr, &freeLists[q], sizeof(void*));
    freeLists[q] = ptr;
    B_POISON(static_cast<char*>(ptr), static_cast<int>(bp->size));
}

void bfreeSafe(void* ptr) {
    if (ptr)
        bfree(ptr);
}

void* brealloc(void* ptr, int size) {
    if (!ptr)
        return balloc(size);
    bType* bp = header(ptr);
    if (size >= 0 && bp->size >= static_cast<uint32_t>(size)) {
        B_UNPOISON(ptr, size);
        return ptr;
    }
    // The old block stays valid when no larger one can be had.
    void* fresh = balloc(size);
    if (!fresh)
        return nullptr;
    // The whole old block is copied, including bytes beyond those last asked for, hence the
    // unmarking first.
    B_UNPOISON(ptr, static_cast<int>(bp->size));
    std::memcpy(fresh, ptr, bp->size);
    bfree(ptr);
    return fresh;
}

char* bstrdup(const char* text) {
    if (!text)
        text = "";
    size_t len = std::strlen(text);
    char* copy = static_cast<char*>(balloc(static_cast<int>(len + 1)));
    if (copy)
        std::memcpy(copy, text, len + 1);
    return copy;
}

void bstats(int, void (*)(int, const char*, ...)) {}
