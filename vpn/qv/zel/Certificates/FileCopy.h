// File copies of the certificate stores.
#pragma once

#include <string>

namespace qv::zel::Certificates {

// Copies source to target, made or truncated with the given mode, in
// blocks of 1024 bytes; false when either cannot be opened or a write
// fails.
bool CopyFile(std::string const& source, std::string const& target, unsigned mode);
// The file's whole text; empty when it cannot be read.
std::string ReadWholeFile(std::string const& path);

}  // namespace qv::zel::Certificates
