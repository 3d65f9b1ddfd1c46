// Memory debug commands: dm (dump), sm (search), fm (fill), pm (patch) on
// the daemon's own address space, in bytes, 16-bit words or 32-bit
// longwords.  Every access goes through the kernel (process_vm_readv and
// process_vm_writev on this process), so an address that is not mapped,
// or not writable, is reported as a machine check instead of faulting.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

#include "lum/command/item.h"

namespace lum::command {

class shell;

// Guarded access to this process's memory; false when the kernel refuses
// (not mapped, or not writable).
bool memory_read(unsigned long address, void* data, std::size_t size);
bool memory_write(unsigned long address, void const* data, std::size_t size);

// "warning: machine check at address 0x........; operation terminated".
void machine_check(std::ostream& out, unsigned long address);

// The kept settings N_ADDRESS, N_LENGTH and N_FORMAT of a shell.
void read_config(shell& sh, std::string name, unsigned long& address, unsigned long& length,
                 unsigned long& unit);
void write_config(shell& sh, std::string name, unsigned long address, unsigned long length,
                  unsigned long unit);

class dump {
public:
    dump() = default;
    virtual ~dump() = default;
    dump(dump const&) = delete;
    dump& operator=(dump const&) = delete;
    void cmd(std::ostream& out, shell& sh, int argc, char** argv);
    item_handler<dump> item{"dm", *this, &dump::cmd, nullptr};
};

class search {
public:
    search() = default;
    virtual ~search() = default;
    search(search const&) = delete;
    search& operator=(search const&) = delete;
    void cmd(std::ostream& out, shell& sh, int argc, char** argv);
    item_handler<search> item{"sm", *this, &search::cmd, nullptr};
};

class fill {
public:
    fill() = default;
    virtual ~fill() = default;
    fill(fill const&) = delete;
    fill& operator=(fill const&) = delete;
    void cmd(std::ostream& out, shell& sh, int argc, char** argv);
    item_handler<fill> item{"fm", *this, &fill::cmd, nullptr};
};

class patch {
public:
    patch() = default;
    virtual ~patch() = default;
    patch(patch const&) = delete;
    patch& operator=(patch const&) = delete;
    void cmd(std::ostream& out, shell& sh, int argc, char** argv);
    item_handler<patch> item{"pm", *this, &patch::cmd, nullptr};
};

bool insert_dump(shell& sh, std::string const& path);
bool insert_search(shell& sh, std::string const& path);
bool insert_fill(shell& sh, std::string const& path);
bool insert_patch(shell& sh, std::string const& path);
// dm, pm, fm, sm in that order; false at the first that fails.
bool insert_memory_cmds(shell& sh, std::string const& path);

}  // namespace lum::command
