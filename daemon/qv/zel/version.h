// The firmware release the daemon reports and stores with every save.
#pragma once

namespace qv::zel {

inline constexpr char const* release = "1.5.5.1";
inline constexpr char const* release_date = "Jan 13 2014";

// The digest of the former default guest password (a build setting),
// purged from stores that this firmware never wrote.
extern char const* const former_guest_digest;

}  // namespace qv::zel
