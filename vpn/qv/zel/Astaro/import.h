// The upload of an exported client profile, start to end: the profile
// read, its certificates moved to the upload folder and taken into a new
// store, and the SSL VPN set from it and restarted.
#pragma once

#include <string>

namespace qv::zel {
class arena;
}

namespace qv::zel::Astaro {

// The outcomes the upload page shows.
enum import_codes : int {
    imported = 1,
    not_imported = -1,    // the certificate stores refused the certificates
    not_relocated = -2,   // the certificates could not be moved
    not_parsed = -3,      // the profile could not be read
};

// Runs the chain on the uploaded file, printing the step that failed;
// whatever the outcome, the reader's outputs are gone afterwards.
int import_profile(arena& a, std::string const& path);

}  // namespace qv::zel::Astaro
