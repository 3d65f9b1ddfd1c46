// Extracts the regular files and directories of a ustar archive, held in
// memory or in a file, into the current directory or a given one.
//
// Names come from the header's prefix and name fields, or from a GNU
// long-name or pax path record before the entry.  Names that start with
// "/" or hold a ".." component are skipped, and symbolic links met in the
// target tree are never followed.  Other entry types are skipped with
// their data.  Files get mode 0644, directories 0777, reduced by the
// file-creation mask.
#pragma once

#include <ostream>
#include <string>

namespace lum::untar {

// "cannot open tar file", "no memory", "invalid header checksum" or
// "invalid extended header" (a pax record that is not one); entries
// extracted before stay.
class error {
public:
    explicit error(std::string const& message) : message_(message) {}
    std::string const& message() const { return message_; }
    char const* what() const { return message_.c_str(); }

private:
    std::string message_;
};

// The error's own form, as callers print it: "untar: " and the message.
std::ostream& operator<<(std::ostream& out, error const& e);

void from_memory(void const* data, unsigned long size);
void from_file(char const* path);
// With an empty dir as above; otherwise relative to dir (a relative
// archive path too).  A dir that cannot be opened extracts nothing and
// reports nothing.
void from_memory(std::string const& dir, void const* data, unsigned long size);
void from_file(std::string const& dir, char const* path);

}  // namespace lum::untar
