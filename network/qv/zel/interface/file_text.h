// Whole small files of the registry, read and written in one go.
#pragma once

#include <sys/types.h>

#include <string>

namespace qv::zel::interface {

// The file's text; false when it cannot be opened or read.
bool read_text(char const* path, std::string& text);
// Creates or truncates the file with the mode (an existing file gets the
// mode too) and writes the text; false when it cannot be opened or written.
bool write_text(char const* path, std::string const& text, mode_t mode);
// For files in world-writable folders: whatever is at the name goes first,
// then the file is made afresh (exclusively, never through a link) with
// the mode and written; false when it cannot be made or written.
bool write_new_text(char const* path, std::string const& text, mode_t mode);

}  // namespace qv::zel::interface
