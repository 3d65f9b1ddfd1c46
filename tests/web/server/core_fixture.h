// The server core's allocator and symbol tables opened for a test, with a
// script engine of its own tables, or with a request record whose
// variables the engine shares (as a page's engine does).
#pragma once

#include <gtest/gtest.h>

#include "webs/ej.h"
#include "webs/webs.h"

namespace lum::web::test {

class core_engine : public ::testing::Test {
protected:
    void SetUp() override {
        bopen(nullptr, POOL, B_USE_MALLOC);
        symSubOpen();
        open_records();
        if (HasFatalFailure())
            return;
        eid_ = ejOpenEngine(variables(), -1);
        ASSERT_GE(eid_, 0);
    }
    void TearDown() override {
        if (eid_ >= 0)
            ejCloseEngine(eid_);
        close_records();
        symSubClose();
        bclose();
    }
    virtual void open_records() {}
    virtual void close_records() {}
    virtual sym_fd_t variables() { return -1; }

    static constexpr int POOL = 65536;
    int eid_ = -1;
};

class core_record : public core_engine {
protected:
    void open_records() override {
        wp_ = websAlloc(-1);
        ASSERT_NE(wp_, nullptr);
    }
    void close_records() override {
        if (wp_)
            websFree(wp_);
    }
    sym_fd_t variables() override { return wp_->vars; }

    webs_t wp_ = nullptr;
};

}  // namespace lum::web::test
