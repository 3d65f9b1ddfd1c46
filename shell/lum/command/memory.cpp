/*
 * Parses the arguments of the dm, sm, fm and pm commands and moves memory items of one, two or
 * four bytes between an address and the terminal. Reads go through a one-page cache that lives for
 * a single command, and writes go straight to the kernel. sm and fm share one argument parser,
 * whose guarantee that start is not above end is what their stepping loop relies on. dm instead
 * keeps its address, length and unit in the shell's environment, so that a later dm without
 * arguments carries on. Number output switches the stream to zero-filled hex, which has to be
 * undone on every way out.
 */
#include "lum/command/memory.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <memory>

#include "lum/command/item.h"
#include "lum/command/shell.h"

namespace lum::command {

namespace {

// Must be a power of two for the mask in reader::read. Linux maps memory in pages of this size or
// a multiple of it, so an aligned block is readable as a whole or not at all.
constexpr std::size_t page = 4096;

// Base 0 lets the prefix choose: "0x10" is 16, "010" is 8 and "10" is 10. Text without digits
// gives 0, with no error.
unsigned long number(char const* text) { return std::strtoul(text, nullptr, 0); }

// 1, 2 or 4 for the unit letters b, w, l; 0 for anything else.
unsigned long unit_of(char const* word) {
    // Only the first letter counts, so "long" is 4 as well, and a hex address typed without 0x,
    // such as b000, is taken for a unit.
    switch (word[0]) {
    case 'b': return 1;
    case 'w': return 2;
    case 'l': return 4;
    default: return 0;
    }
}

// A page of memory read at once, so that walking a range costs one
// system call per page instead of one per item.
class reader {
public:
    // The item at `address` (zero-extended); false at a fault.
    bool item(unsigned long address, unsigned long unit, std::uint32_t& value) {
        // Large enough for the largest unit; read fills just the first `unit` bytes.
        unsigned char bytes[4];
        if (!read(address, bytes, unit))
            return false;
        if (unit == 1)
            value = bytes[0];
        else if (unit == 2)
            value = static_cast<std::uint32_t>(bytes[0] | (bytes[1] << 8));   // low byte first
        else
            std::memcpy(&value, bytes, 4);   // the processor's byte order
        return true;
    }

private:
    bool read(unsigned long address, unsigned char* out, std::size_t n) {
        // Clears the low 12 bits: 0x1ffe has base 0x1000 and offset 0xffe. Four bytes from there
        // would end at offset 0x1002, beyond the page, so that item is read directly and the cache
        // stays as it was.
        unsigned long base = address & ~static_cast<unsigned long>(page - 1);
        if (address - base + n > page)   // crosses into the next page
            return memory_read(address, out, n);
        // After a failed read cached_ is false, so the buffer is never used and the next item
        // tries the kernel again.
        if (!cached_ || base != base_) {
            cached_ = memory_read(base, data_, page);
            base_ = base;
            if (!cached_)
                return false;
        }
        std::memcpy(out, data_ + (address - base), n);
        return true;
    }

    bool cached_ = false;
    unsigned long base_ = 0;
    // Holds meaningful bytes only while cached_ is true; it is a snapshot, so later changes to
    // that page don't show.
    unsigned char data_[page];
};

// Keeps just the low bytes of value that fit the unit: 0x1234 written as a byte stores 0x34.
bool write_item(unsigned long address, unsigned long unit, unsigned long value) {
    if (unit == 1) {
        auto b = static_cast<unsigned char>(value);
        return memory_write(address, &b, 1);
    }
    if (unit == 2) {
        // two single bytes, low byte at the lower address: no alignment needed
        unsigned char b[2] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)};
        return memory_write(address, b, 2);
    }
    // Copied in the processor's byte order, the same way reader::item reads a longword, so a value
    // written here reads back unchanged.
    auto l = static_cast<std::uint32_t>(value);
    return memory_write(address, &l, 4);
}

// The item's bytes in the order its digits show them.
void add_characters(std::string& column, std::uint32_t value, unsigned long unit) {
    // Starts at the highest byte: the word 0x4142 adds "AB", matching its printed digits, although
    // the byte at the lower address is 0x42.
    for (int shift = static_cast<int>(unit - 1) * 8; shift >= 0; shift -= 8) {
        int c = static_cast<int>((value >> shift) & 0xff);
        column += (c >= 32 && c <= 127) ? static_cast<char>(c) : '.';
    }
}

// The arguments common to sm and fm: unit, start, inclusive end, data.
struct range_args {
    unsigned long unit, start, end, data;
};

// Returns true only with all of r set and start <= end. The unit is checked before the argument
// count, so a wrong unit is named even when the rest of the line is absent.
bool parse_range(std::ostream& out, int argc, char** argv, char const* usage, range_args& r) {
    if (argc < 2) {
        out << usage << std::endl;
        return false;
    }
    r.unit = unit_of(argv[1]);
    if (r.unit == 0) {
        out << "error: looking for size, and found '" << argv[1] << "'" << std::endl
            << usage << std::endl;
        return false;
    }
    if (argc < 5) {
        out << usage << std::endl;
        return false;
    }
    r.start = number(argv[2]);
    if (argv[3][0] == '+') {
        unsigned long n = number(argv[3] + 1);
        // The end is inclusive: 0x1000 with +16 gives 0x100f.
        r.end = r.start + n - 1;
        // The test for n == 0 is needed by itself: with start 0 the subtraction wraps to the
        // highest address, which is not below start and would select all of memory.
        if (n == 0 || r.end < r.start) {   // empty, or past the top of memory
            out << "error: end address must be greater than start address." << std::endl
                << usage << std::endl;
            return false;
        }
    } else {
        r.end = number(argv[3]);
    }
    // Equal addresses pass and select one item.
    if (r.start > r.end) {
        out << "error: end address must be greater than start address." << std::endl
            << usage << std::endl;
        return false;
    }
    r.data = number(argv[4]);
    if (argc > 5)
        out << "warning: extra parameters ignored." << std::endl;
    return true;
}

// Steps a over [start, end] by unit without wrapping past the top.
bool step(unsigned long& a, unsigned long unit, unsigned long end) {
    // Needs a <= end, or the subtraction wraps. Comparing the distance avoids computing a + unit,
    // which could overflow. For longwords from 0x1000 to 0x1007 the distance is 7, so a moves to
    // 0x1004; there it is 3 and the walk ends.
    if (end - a < unit)
        return false;
    a += unit;
    return true;
}

// Passes the new object to the shell in a unique_ptr, so nothing here keeps or deletes it.
template <typename T>
bool insert_command(shell& sh, std::string const& path) {
    return sh.insert_command(std::make_unique<T>(), path.c_str());
}

}  // namespace

// The kernel checks the remote address and returns an error where a plain load would raise a
// signal. Both -1 and a short count differ from size, so a partial transfer is a failure too.
bool memory_read(unsigned long address, void* data, std::size_t size) {
    iovec local{data, size};
    iovec remote{reinterpret_cast<void*>(address), size};
    return ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

bool memory_write(unsigned long address, void const* data, std::size_t size) {
    // iovec has no const form; for a write the kernel only reads from the local side.
    iovec local{const_cast<void*>(data), size};
    iovec remote{reinterpret_cast<void*>(address), size};
    return ::process_vm_writev(::getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

void machine_check(std::ostream& out, unsigned long address) {
    out << "warning: machine check at address 0x" << std::hex << std::setfill('0') << std::setw(8)
        << address << "; operation terminated" << std::endl;
    // Callers arrive with the stream in zero-filled hex and may return right after this call, so
    // the defaults are put back here.
    out << std::dec << std::setfill(' ');
}

// Unset variables give address 0, length 32 and bytes; a format other than "word" or "longword"
// also means bytes.
void read_config(shell& sh, std::string name, unsigned long& address, unsigned long& length,
                 unsigned long& unit) {
    std::string const& a = sh.environ_get(name + "_ADDRESS");
    address = a.empty() ? 0 : number(a.c_str());
    std::string const& l = sh.environ_get(name + "_LENGTH");
    length = l.empty() ? 32 : number(l.c_str());
    std::string const& f = sh.environ_get(name + "_FORMAT");
    unit = f == "word" ? 2 : f == "longword" ? 4 : 1;
}

void write_config(shell& sh, std::string name, unsigned long address, unsigned long length,
                  unsigned long unit) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%08lx", address);
    sh.environ_set(name + "_ADDRESS", text);
    // A length above the signed range is written as a negative number; strtoul negates it back to
    // the same unsigned value on reading.
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(length));
    sh.environ_set(name + "_LENGTH", text);
    sh.environ_set(name + "_FORMAT", unit == 1 ? "byte" : unit == 2 ? "word" : "longword");
}

// ---------------------------------------------------------------- dm


void dump::cmd(std::ostream& out, shell& sh, int argc, char** argv) {
    // The kept settings are the starting point and each argument overrides its own part, so "dm w"
    // changes the unit but keeps address and length.
    unsigned long address, length, unit;
    read_config(sh, "DUMP", address, length, unit);
    bool raw = false;
    for (int i = 1; i < argc; ++i) {
        char const* a = argv[i];
        bool have_address = false;
        if (a[0] == '-') {
            if (a[1] != 'r') {
                out << "error: unknown option" << std::endl;
                return;
            }
            raw = true;
            continue;
        }
        // Tried before the address, which must therefore begin with a digit.
        if (unsigned long u = unit_of(a)) {
            unit = u;
            if (i + 1 < argc) {
                address = number(argv[++i]);
                have_address = true;
            }
        } else if (std::isdigit(static_cast<unsigned char>(a[0]))) {
            address = number(a);
            have_address = true;
        } else {
            out << "error: unknown size '" << a << "'" << std::endl;
            return;
        }
        // The range is optional; without one the kept length applies.
        if (have_address && i + 1 < argc) {
            char const* r = argv[i + 1];
            if (r[0] == '+') {
                length = number(r + 1);
            } else {
                // Unlike in sm and fm the end is exclusive here: 0x1000 0x1010 gives a length of
                // 16.
                unsigned long end = number(r);
                if (end <= address) {
                    out << "error: end address must be greater than start address." << std::endl;
                    return;
                }
                length = end - address;
            }
        }
        if (have_address)
            break;   // further arguments are ignored
    }

    reader memory;
    out << std::hex << std::setfill('0');
    std::string column;
    bool faulted = false;
    if (raw) {
        // Raw output stops at the length and breaks lines after 16 items, not 16 bytes, with
        // neither addresses nor characters.
        for (unsigned long off = 0; off < length; off += unit) {
            std::uint32_t v;
            if (!memory.item(address + off, unit, v)) {
                out << std::endl;
                machine_check(out, address + off);
                faulted = true;
                break;
            }
            if (off && (off / unit) % 16 == 0)
                out << "\n";
            out << " " << std::setw(static_cast<int>(unit * 2)) << v;
            // With a length close to the largest unsigned long, off would wrap to 0 and the loop
            // would start over.
            if (off + unit < off)
                break;
        }
    } else {
        // The length is tested only at row starts, so whole rows are shown: length 20 prints 32
        // bytes, and length 0 still prints one row. Each unit divides 16, so off meets every row
        // start.
        for (unsigned long off = 0;; off += unit) {
            if (off % 16 == 0) {
                if (off) {
                    // The characters of a row are complete only once the next row is due.
                    out << ":" << column;
                    if (off >= length)
                        break;
                    out << "\n";
                }
                column.clear();
                out << std::setw(8) << address + off;
            }
            std::uint32_t v;
            if (!memory.item(address + off, unit, v)) {
                out << std::endl;
                machine_check(out, address + off);
                faulted = true;
                break;
            }
            out << (off % 16 == 8 ? "-" : " ") << std::setw(static_cast<int>(unit * 2)) << v;
            add_characters(column, v, unit);
        }
    }
    out << std::dec << std::setfill(' ');
    // The kept settings stay untouched after a fault.
    if (faulted)
        return;
    out << std::endl;
    // Moves the kept address on by the length: after "dm b 0x1000 +32" a plain dm starts at
    // 0x1020.
    write_config(sh, "DUMP", address + length, length, unit);
}

// ---------------------------------------------------------------- sm


void search::cmd(std::ostream& out, shell&, int argc, char** argv) {
    static char const usage[] = "usage: sm b/w/l saddr <<+>eaddr> data";
    range_args r;
    if (!parse_range(out, argc, argv, usage, r))
        return;
    reader memory;
    int matches = 0;
    out << std::hex << std::setfill('0');
    unsigned long a = r.start;
    // start <= end holds, so the first item can be tested before any step.
    do {
        std::uint32_t v;
        if (!memory.item(a, r.unit, v)) {
            out << std::endl;
            machine_check(out, a);
            return;
        }
        if (v == r.data) {
            if (matches && matches % 8 == 0)
                out << "\n";
            out << " " << std::setw(8) << a;
            ++matches;
        }
    } while (step(a, r.unit, r.end));
    out << std::dec << std::setfill(' ') << std::endl;
}

// ---------------------------------------------------------------- fm


void fill::cmd(std::ostream& out, shell&, int argc, char** argv) {
    static char const usage[] = "usage: fm b/w/l saddr <+>eaddr data";
    range_args r;
    if (!parse_range(out, argc, argv, usage, r))
        return;
    unsigned long a = r.start;
    // Items written before a fault keep their new value; nothing is rolled back.
    do {
        if (!write_item(a, r.unit, r.data)) {
            machine_check(out, a);
            return;
        }
    } while (step(a, r.unit, r.end));
}

// ---------------------------------------------------------------- pm


void patch::cmd(std::ostream& out, shell&, int argc, char** argv) {
    static char const usage[] = "usage: pm b/w/l address value";
    // Command name, unit, address and value make four; anything after them is ignored.
    if (argc < 4) {
        out << usage << std::endl;
        return;
    }
    unsigned long unit = unit_of(argv[1]);
    if (unit == 0) {
        out << "error: looking for size, and found '" << argv[1] << "'" << std::endl
            << usage << std::endl;
        return;
    }
    unsigned long address = number(argv[2]);
    if (!write_item(address, unit, number(argv[3])))
        machine_check(out, address);
}

// ---------------------------------------------------------------- registration

bool insert_dump(shell& sh, std::string const& path) { return insert_command<dump>(sh, path); }
bool insert_search(shell& sh, std::string const& path) { return insert_command<search>(sh, path); }
bool insert_fill(shell& sh, std::string const& path) { return insert_command<fill>(sh, path); }
bool insert_patch(shell& sh, std::string const& path) { return insert_command<patch>(sh, path); }

// Commands inserted before a failure stay in the shell.
bool insert_memory_cmds(shell& sh, std::string const& path) {
    return insert_dump(sh, path) && insert_patch(sh, path) && insert_fill(sh, path) &&
           insert_search(sh, path);
}

}  // namespace lum::command
