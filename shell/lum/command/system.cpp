/*
 * Runs the shell's commands for passwords, stopping, restarting and directory listings. Each cmd
 * takes its words from argv and answers on the output it is given, except cexit, which writes to
 * std::cout. passwd and reboot ask through the session's input with user_yes_no and user_string; a
 * question that fails counts as no or ends the command before anything is changed. The insert
 * functions at the end create the command objects and hand them to the command tree.
 */
#include "lum/command/system.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <iomanip>
#include <memory>
#include <iostream>

#include "lum/acl/users.h"
#include "lum/command/item.h"
#include "lum/command/shell.h"
#include "lum/os/delay.h"

namespace lum::command {

namespace {

constexpr unsigned long second = 1000000;             // microseconds
// Counted anew for each key, so a slow but steady answer does not run out of time.
constexpr unsigned long question_timeout = 15 * second;
constexpr unsigned long password_timeout = 30 * second;
constexpr int password_limit = 16;                    // characters


// Adds the keys to text, which therefore has to come in empty, and shows none of them. Silence,
// the end of the input or a seventeenth character makes it fail.
bool read_password(std::ostream& out, shell& sh, char const* prompt, std::string& text) {
    out << prompt << std::flush;
    if (!user_string(out, sh, password_timeout, text, false, password_limit)) {
        out << std::endl << "error: Invalid password." << std::endl;
        return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------- passwd


void passwd::cmd(std::ostream& out, shell& sh, int argc, char** argv) {
    // "passwd -l bob" has the name at argv[2], "passwd bob" at argv[1]; when next is past the last
    // word the own account is meant.
    int next = 1;
    bool const lock = argc > 1 && std::string(argv[1]) == "-l";
    if (lock)
        ++next;
    lum::acl::context& ctx = sh.context();
    // The own account is the session's uid: the context's name is the
    // user's description, not the name a lookup would need.
    unsigned uid = next < argc ? lum::acl::find_username(argv[next]) : ctx.uid;
    // Giving one's own name counts as own too, so the lock is refused and the current password
    // asked for there as well.
    bool const own = next >= argc || uid == ctx.uid;
    if (uid == lum::acl::no_id) {
        out << "error: unknown user." << std::endl;
        return;
    }
    std::string name;
    lum::acl::get_username(uid, name);

    if (lock) {
        if (own) {
            out << "Cannot lock your self" << std::endl;
            return;
        }
        out << "confirm locking account " << name << "? (y/N)?" << std::endl;
        bool yes = false;
        if (!user_yes_no(out, sh, question_timeout, yes)) {
            out << "No response.";
            // A y typed before the time-out has already set yes, so it is taken back here: only a
            // line end confirms.
            yes = false;
        }
        if (!yes) {
            out << "Locking " << name << " aborted." << std::endl;
            return;
        }
        if (lum::acl::invalidate_password(uid, &ctx))
            out << "User " << name << " locked. Please remember to save your changes." << std::endl;
        else
            out << "Locking " << name << " failed." << std::endl;
        return;
    }

    out << "Changing password for " << name << "." << std::endl;
    std::string current, fresh, again;
    if (own) {
        if (!read_password(out, sh, "Enter current password: ", current))
            return;
        // A separate context takes the result of the check, so the session's own context is not
        // the one passed in.
        lum::acl::context check;
        if (lum::acl::check_password("password change", "", name, current, check, true) !=
            lum::acl::accepted) {
            out << "error: Password incorrect." << std::endl;
            return;
        }
    }
    if (!read_password(out, sh, "Enter new password: ", fresh))
        return;
    // Together with the limit of 16 this leaves 4 to 16 characters.
    if (fresh.size() <= 3) {
        out << "error: Password too short." << std::endl;
        return;
    }
    if (!read_password(out, sh, "Retype password: ", again))
        return;
    if (fresh != again) {
        out << "error: Passwords don't match." << std::endl;
        return;
    }
    if (lum::acl::set_password(uid, fresh, ctx))
        out << "Password changed. Please remember to save your changes." << std::endl;
    else
        out << "error: Password change failed." << std::endl;
}

// ---------------------------------------------------------------- kill


void cexit::cmd(std::ostream&, shell&, int, char**) {
    std::cout << std::endl;
    if (pid <= 0) {
        // -1: no process to signal, the daemon ends itself.  kill() with
        // 0 or a negative id would signal whole process groups.
        std::cout << std::flush;
        std::exit(exit_status);
    }
    ::kill(pid, SIGTERM);
}

// ---------------------------------------------------------------- reboot


void reboot::cmd(std::ostream& out, shell& sh, int argc, char** argv) {
    bool forced = false;
    for (int i = 1; i < argc; ++i) {
        // An empty word fails the first test, so its second character is never looked at.
        if (argv[i][0] != '-' || argv[i][1] != 'f') {
            out << "error: unknown option." << std::endl;
            return;
        }
        forced = true;
    }
    if (!forced) {
        out << "Are you sure you want to REBOOT (y/N) ? " << std::flush;
        bool yes = false;
        if (!user_yes_no(out, sh, question_timeout, yes)) {
            out << "No response. ";
            yes = false;
        }
        if (!yes) {
            out << "Reboot not performed." << std::endl;
            return;
        }
    }
    out << "Rebooting, please wait ......." << std::flush;
    // With the default pause the message stands for 2,000,000 microseconds, or 2 seconds, before
    // the restart.
    lum::os::delay(pause);
    if (reboot_function)
        reboot_function();
    // Still here: the restart did not happen.
    out << std::endl << "Reboot failed." << std::endl;
}

// ---------------------------------------------------------------- dir


void dir::cmd(std::ostream& out, shell&, int argc, char** argv) {
    if (argc < 2) {
        out << "error: need to supply a path." << std::endl;
        return;
    }
    std::string const path = argv[1];
    DIR* d = ::opendir(path.c_str());
    if (!d) {
        out << "error: cannot read: " << path << std::endl;
        return;
    }
    // The first pass counts the entries, "." and ".." included, and finds the longest name; the
    // second prints the names in a column one wider, so a longest name of 11 gives 12.
    std::size_t count = 0, longest = 0;
    while (dirent* e = ::readdir(d)) {
        ++count;
        longest = std::max(longest, std::string(e->d_name).size());
    }
    ::rewinddir(d);
    out << path << ": total " << count << std::endl;
    out << std::setfill(' ');
    while (dirent* e = ::readdir(d)) {
        out << std::left << std::setw(static_cast<int>(longest + 1)) << e->d_name << std::right;
        struct stat st {};
        // The name alone would be looked up in the working directory, hence the path in front. An
        // entry that stat cannot follow, such as a dangling link, gets dashes instead of a size.
        if (::stat((path + "/" + e->d_name).c_str(), &st) == 0)
            out << std::setw(10) << st.st_size;
        else
            out << "   ------";
        out << std::endl;
    }
    ::closedir(d);
}

// ---------------------------------------------------------------- registration

bool insert_passwd(shell& sh, std::string const& path) {
    return sh.insert_command(std::make_unique<passwd>(), path.c_str());
}
bool insert_cexit(shell& sh, std::string const& path, int pid) {
    return sh.insert_command(std::make_unique<cexit>(pid), path.c_str());
}
bool insert_reboot(shell& sh, std::string const& path, reboot::function f) {
    // f may be null: the command then pauses and reports the failure.
    return sh.insert_command(std::make_unique<reboot>(f), path.c_str());
}
bool insert_dir(shell& sh, std::string const& path) {
    return sh.insert_command(std::make_unique<dir>(), path.c_str());
}

}  // namespace lum::command
