// The wall clock the certificate stores judge validity and renewals by;
// tests put their own in its place.
#pragma once

#include <ctime>
#include <functional>

namespace qv::zel::Certificates {

std::time_t WallClockNow();
// An empty function gives the system's clock back.
void SetWallClock(std::function<std::time_t()> clock);

}  // namespace qv::zel::Certificates
