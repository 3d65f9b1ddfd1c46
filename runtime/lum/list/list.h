// Intrusive doubly linked list: it links objects that live elsewhere and
// owns none of them.
#pragma once

#include <atomic>
#include <cstddef>

#include "lum/os/interrupts.h"

namespace lum::list {

// The first two words of every listed object; both null while unlisted.
struct node {
    node* next = nullptr;
    node* previous = nullptr;
};

// Every operation runs inside the process-wide interrupt lock.  Code that
// already holds it uses the *_locked forms and pays for one lock only.
// The count alone may be read without the lock: a word of its own, changed
// under the lock, that tells how many were listed a moment ago.
template <typename T>
class list {
public:
    list() = default;
    list(list const&) = delete;
    list& operator=(list const&) = delete;

    void push_front(node& n) { os::interrupts_guard g; push_front_locked(n); }
    void push_back(node& n) { os::interrupts_guard g; push_back_locked(n); }
    T* pop_front() { os::interrupts_guard g; return pop_front_locked(); }
    T* pop_back() { os::interrupts_guard g; return pop_back_locked(); }
    void remove(node& n) { os::interrupts_guard g; remove_locked(n); }
    void remove(node*& n) {
        if (!n)
            return;
        os::interrupts_guard g;
        remove_locked(*n);
    }

    void push_front_locked(node& n) {
        n.previous = nullptr;
        n.next = head_;
        if (head_)
            head_->previous = &n;
        else
            tail_ = &n;
        head_ = &n;
        count_.fetch_add(1, std::memory_order_relaxed);
        ++pushes_;
    }
    void push_back_locked(node& n) {
        n.next = nullptr;
        n.previous = tail_;
        if (tail_)
            tail_->next = &n;
        else
            head_ = &n;
        tail_ = &n;
        count_.fetch_add(1, std::memory_order_relaxed);
        ++pushes_;
    }
    T* pop_front_locked() {
        node* n = head_;
        if (n)
            remove_locked(*n);
        return static_cast<T*>(n);
    }
    T* pop_back_locked() {
        node* n = tail_;
        if (n)
            remove_locked(*n);
        return static_cast<T*>(n);
    }
    void remove_locked(node& n) {
        if (n.previous)
            n.previous->next = n.next;
        else if (head_ == &n)
            head_ = n.next;
        else
            return;   // not in this list
        if (n.next)
            n.next->previous = n.previous;
        else
            tail_ = n.previous;
        n.next = n.previous = nullptr;
        count_.fetch_sub(1, std::memory_order_relaxed);
        ++removes_;
    }

    std::size_t count() const { return count_.load(std::memory_order_relaxed); }
    T* head() const { return static_cast<T*>(head_); }
    T* tail() const { return static_cast<T*>(tail_); }
    static T* next(T const& n) { return static_cast<T*>(n.next); }
    unsigned long pushes() const { return pushes_; }
    unsigned long removes() const { return removes_; }

private:
    std::atomic<std::size_t> count_{0};
    node* head_ = nullptr;
    node* tail_ = nullptr;
    unsigned long pushes_ = 0;
    unsigned long removes_ = 0;
};

}  // namespace lum::list
