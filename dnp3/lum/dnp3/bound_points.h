// Points bound to a variable of the application, which must outlive the
// point.  The variable belongs to its owner, who writes it on its own
// thread; the point reads it with a relaxed atomic load whenever it
// encodes it or raises an event, so each variable must be one word the
// owner stores whole.  T may be the plain word or a std::atomic of it.
#pragma once

#include <atomic>
#include <type_traits>

#include "lum/dnp3/point_bases.h"

namespace lum::dnp3 {

namespace detail {

template <typename T>
struct bound_word {
    static_assert(std::is_integral_v<T>, "a point binds a bool or an integer word");
    static T load(T const& word) { return __atomic_load_n(&word, __ATOMIC_RELAXED); }
};

template <typename T>
struct bound_word<std::atomic<T>> {
    static_assert(std::is_integral_v<T>, "a point binds a bool or an integer word");
    static T load(std::atomic<T> const& word) { return word.load(std::memory_order_relaxed); }
};

template <typename T>
auto load_bound(T const& word) {
    return bound_word<T>::load(word);
}

}  // namespace detail

// 1 when the variable is not 0 (true), else 0.
template <typename T>
class binary_input_point : public binary_input_point_base {
public:
    binary_input_point(outstation& owner, T& variable)
        : binary_input_point_base(owner), variable_(variable) {}
    int get() override { return detail::load_bound(variable_) ? 1 : 0; }

private:
    T& variable_;
};

// The variable's value.
template <typename T>
class analog_input_point : public analog_input_point_base {
public:
    analog_input_point(outstation& owner, T& variable)
        : analog_input_point_base(owner), variable_(variable) {}
    int get() override { return static_cast<int>(detail::load_bound(variable_)); }

private:
    T& variable_;
};

// 1 when the variable is true, else 0.
template <typename T>
class binary_output_point : public binary_output_point_base {
public:
    binary_output_point(outstation& owner, T& variable)
        : binary_output_point_base(owner), variable_(variable) {}
    int get() override { return detail::load_bound(variable_) ? 1 : 0; }

private:
    T& variable_;
};

}  // namespace lum::dnp3
