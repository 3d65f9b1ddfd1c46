// The state of the last web enrolment: read and written as a pair.
#pragma once

#include <string>
#include <utility>

#include "lum/os/mutex.h"

namespace qv::zel::scep {

class SCEPStatus {
public:
    static constexpr int None = 0, InProgress = 1, Succeeded = 2, Failed = 3;

    void GetStatus(int& status, std::string& message) const {
        lum::os::mutex_guard g(lock_);
        status = status_;
        message = message_;
    }
    void SetStatus(int status, std::string message) {
        lum::os::mutex_guard g(lock_);
        status_ = status;
        message_ = std::move(message);
    }

private:
    int status_ = None;
    std::string message_;
    mutable lum::os::mutex lock_;
};

}  // namespace qv::zel::scep
