/*
 * Checks that functors made by cb::make from an object and a member-function pointer reach the
 * right method with arguments and results intact. Each test binds a method of a small local class,
 * calls the functor, and looks at the object, a reference argument or the result. The null pointer
 * given first to cb::make only conveys the wanted functor type.
 */
#include <gtest/gtest.h>

#include <string>

#include "lum/callbacks/callbacks.h"

namespace cb = lum::callbacks;

namespace {

struct params { int value = 0; };

struct base {
    virtual ~base() = default;
    virtual void hit(int v) { last = "base " + std::to_string(v); }
    std::string last;
};

struct derived : base {
    void hit(int v) override { last = "derived " + std::to_string(v); }
};

// As the first base of endpoint it shifts the base part, and its value 7 lets control notice a
// wrongly adjusted object.
struct second { int pad = 7; };

// Multiple inheritance makes the member-function pointer adjust `this`.
struct endpoint : second, base {
    bool control(bool select, int index, params& p) {
        // Written before select is looked at, so p changes even when the answer is false.
        p.value = index * 10;
        return select && pad == 7;
    }
    void four(int a, bool b, std::string& c, std::string const& d) {
        c = d + std::to_string(a) + (b ? "t" : "f");
    }
    int counted() const { return 42; }
};

}  // namespace

TEST(Callbacks, VirtualMemberDispatchesOnTheDynamicType) {
    derived d;
    base& b = d;
    auto f = cb::make((cb::functor_1<int>*)nullptr, b, &base::hit);
    f(3);
    EXPECT_EQ(d.last, "derived 3");
}

TEST(Callbacks, ResultAndReferenceArgumentsReachTheCaller) {
    endpoint e;
    params p;
    cb::functor_3_w_ret<bool, int, params&, bool> f =
        cb::make((cb::functor_3_w_ret<bool, int, params&, bool>*)nullptr, e, &endpoint::control);
    EXPECT_TRUE(f(true, 4, p));
    EXPECT_EQ(p.value, 40);
    EXPECT_FALSE(f(false, 1, p));
    EXPECT_EQ(p.value, 10);
}

TEST(Callbacks, StoredCopyOutlivesTheTemporaryItCameFrom) {
    endpoint e;
    // sliced to the functor type and kept, as a registering object does
    cb::functor_4<int, bool, std::string&, std::string const&> stored =
        cb::make((cb::functor_4<int, bool, std::string&, std::string const&>*)nullptr, e,
                 &endpoint::four);
    std::string scratch(64, 'x');   // reuse the stack where the temporary was
    std::string out;
    stored(5, true, out, "n=");
    EXPECT_EQ(out, "n=5t");
    auto copy = stored;
    copy(6, false, out, "m=");
    EXPECT_EQ(out, "m=6f");
}

TEST(Callbacks, ConstMemberAndNoArguments) {
    endpoint e;
    auto f = cb::make((cb::functor_0_w_ret<int>*)nullptr, e, &endpoint::counted);
    EXPECT_EQ(f(), 42);
    // A functor must have room for the largest member pointer used here, that of a class with
    // multiple inheritance.
    static_assert(sizeof(&endpoint::control) <= cb::functor_base::target_size);
}
