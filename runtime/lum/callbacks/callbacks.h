// Typed callbacks: an object and one of its member functions, bound into a
// small fixed-size value that library code calls like a function without
// knowing the object's class.  No heap, no virtual functions.
//
//   lum::callbacks::functor_2<int, bool> cb =
//       lum::callbacks::make((lum::callbacks::functor_2<int, bool>*)nullptr, obj, &T::f);
//   cb(1, true);
//
// A callback is a plain value: it holds copies of the object pointer and
// of the member-function pointer, never a reference to make()'s
// arguments, so storing the result (even sliced to its functor type) is
// safe.  The library keeps only its address; the owner keeps it alive.
#pragma once

#include <cstring>
#include <type_traits>

namespace lum::callbacks {

namespace detail {
// On ABIs where the size of a member-function pointer depends on the inheritance of its class, two
// bases make it larger than the single-base form. generic_member therefore measures a pointer into
// a class with two bases, one of them with a virtual destructor.
struct probe {
    virtual ~probe() = default;
    void member();
};
struct probe2 {};
struct probe_multi : probe, probe2 {};
using generic_member = void (probe_multi::*)();
}  // namespace detail

// Holds the target of a callback with its types erased. object_ decides which member of the union
// is in use: null means the plain function, anything else means the bytes of a member-function
// pointer. The class does not record the erased types, so only the thunk that was stored with it
// can read the target back correctly.
class functor_base {
public:
    // Large enough for any member-function pointer of this ABI.
    static constexpr unsigned target_size = sizeof(detail::generic_member);

    // A null object selects function and ignores member; otherwise member_size bytes are copied
    // from member. A size above target_size copies nothing and leaves the target zeroed, so the
    // translator rules that case out at compile time.
    functor_base(void const* object, void (*function)(), void const* member,
                 unsigned member_size)
        : object_(object) {
        // Clearing comes before either store, so the bytes past a smaller target are zero instead
        // of indeterminate.
        std::memset(target_, 0, sizeof target_);
        if (!object)
            function_ = function;
        else if (member_size <= target_size)
            std::memcpy(target_, member, member_size);
    }

    void const* object() const { return object_; }

    // M must be the very type whose bytes the constructor copied, because nothing here can check
    // it. The translator meets this by using the same M for storing and reading.
    template <typename M>
    M member() const {
        static_assert(sizeof(M) <= target_size, "member-function pointer does not fit");
        M m;
        // The target is kept as raw bytes, so it is copied out into a real M instead of being read
        // through a cast pointer.
        std::memcpy(static_cast<void*>(&m), target_, sizeof m);
        return m;
    }
    // Meaningful only while object() is null; with an object the same bytes hold a member-function
    // pointer.
    void (*function() const)() { return function_; }

private:
    // Both kinds of target share this storage, aligned for the member-function pointer that is
    // copied into it.
    union {
        alignas(detail::generic_member) unsigned char target_[target_size];
        void (*function_)();
    };
    void const* object_;
};

// ---- functors: the callable shapes libraries take

#define LUM_CALLBACK_FUNCTOR(NAME, RESULT, TEMPLATE, PARAMS, ARGS, TYPES)                    \
    TEMPLATE class NAME : public functor_base {                                              \
    public:                                                                                  \
        using thunk_type = RESULT (*)(functor_base const& TYPES);                            \
        NAME(thunk_type thunk, void const* object, void (*function)(), void const* member,   \
             unsigned member_size)                                                           \
            : functor_base(object, function, member, member_size), thunk_(thunk) {}          \
        RESULT operator() PARAMS const { return thunk_(*this ARGS); }                        \
                                                                                             \
    private:                                                                                 \
        thunk_type thunk_;                                                                   \
    };

// A bare comma outside parentheses would split a macro argument in two. This name is replaced only
// after the arguments have been separated, so template parameter lists and argument lists arrive
// whole.
#define LUM_COMMA ,
// ARGS and TYPES bring their own leading comma, which lets them be empty here: the call becomes
// thunk_(*this). For functor_2<int, bool> it becomes thunk_(*this, a1, a2), and thunk_type is void
// (*)(functor_base const&, int, bool).
LUM_CALLBACK_FUNCTOR(functor_0, void, , (), , )
LUM_CALLBACK_FUNCTOR(functor_1, void, template <typename A1>, (A1 a1), LUM_COMMA a1,
                     LUM_COMMA A1)
LUM_CALLBACK_FUNCTOR(functor_2, void, template <typename A1 LUM_COMMA typename A2>,
                     (A1 a1, A2 a2), LUM_COMMA a1 LUM_COMMA a2, LUM_COMMA A1 LUM_COMMA A2)
LUM_CALLBACK_FUNCTOR(functor_3, void,
                     template <typename A1 LUM_COMMA typename A2 LUM_COMMA typename A3>,
                     (A1 a1, A2 a2, A3 a3), LUM_COMMA a1 LUM_COMMA a2 LUM_COMMA a3,
                     LUM_COMMA A1 LUM_COMMA A2 LUM_COMMA A3)
LUM_CALLBACK_FUNCTOR(
    functor_4, void,
    template <typename A1 LUM_COMMA typename A2 LUM_COMMA typename A3 LUM_COMMA typename A4>,
    (A1 a1, A2 a2, A3 a3, A4 a4), LUM_COMMA a1 LUM_COMMA a2 LUM_COMMA a3 LUM_COMMA a4,
    LUM_COMMA A1 LUM_COMMA A2 LUM_COMMA A3 LUM_COMMA A4)
LUM_CALLBACK_FUNCTOR(functor_0_w_ret, R, template <typename R>, (), , )
LUM_CALLBACK_FUNCTOR(functor_1_w_ret, R, template <typename A1 LUM_COMMA typename R>, (A1 a1),
                     LUM_COMMA a1, LUM_COMMA A1)
LUM_CALLBACK_FUNCTOR(functor_2_w_ret, R,
                     template <typename A1 LUM_COMMA typename A2 LUM_COMMA typename R>,
                     (A1 a1, A2 a2), LUM_COMMA a1 LUM_COMMA a2, LUM_COMMA A1 LUM_COMMA A2)
LUM_CALLBACK_FUNCTOR(
    functor_3_w_ret, R,
    template <typename A1 LUM_COMMA typename A2 LUM_COMMA typename A3 LUM_COMMA typename R>,
    (A1 a1, A2 a2, A3 a3), LUM_COMMA a1 LUM_COMMA a2 LUM_COMMA a3,
    LUM_COMMA A1 LUM_COMMA A2 LUM_COMMA A3)
LUM_CALLBACK_FUNCTOR(functor_4_w_ret, R,
                     template <typename A1 LUM_COMMA typename A2 LUM_COMMA typename A3
                                   LUM_COMMA typename A4 LUM_COMMA typename R>,
                     (A1 a1, A2 a2, A3 a3, A4 a4),
                     LUM_COMMA a1 LUM_COMMA a2 LUM_COMMA a3 LUM_COMMA a4,
                     LUM_COMMA A1 LUM_COMMA A2 LUM_COMMA A3 LUM_COMMA A4)
#undef LUM_CALLBACK_FUNCTOR

// ---- member translators: bind an object and a member function

namespace detail {

// F is the functor, R its result, Args its argument types.
template <typename F, typename T, typename M, typename R, typename... Args>
class translator : public F {
public:
    // Without this check a plain function pointer or a data member would fail only inside thunk,
    // with a far less readable message.
    static_assert(std::is_member_function_pointer_v<M>, "needs a member function");
    // The constructor of functor_base skips an oversized pointer without a word, so the size has
    // to be refused here, at compile time.
    static_assert(sizeof(M) <= functor_base::target_size, "member-function pointer does not fit");

    // The address of object is never null, so functor_base takes its member branch and the null
    // function is not used. The class adds no data members of its own, which is why slicing it to
    // F loses nothing.
    translator(T& object, M const& member)
        : F(&thunk, &object, nullptr, &member, sizeof(M)) {}

    // Being static, it has an ordinary function address that fits thunk_type, while its
    // instantiation still knows T and M. A call runs from F::operator() through thunk_ to here,
    // and from here to the member function.
    static R thunk(functor_base const& f, Args... args) {
        // The base stores the pointer as void const*. The cast goes back through T const* and then
        // restores T's own constness, so a T that is const stays const.
        T* object = const_cast<T*>(static_cast<T const*>(f.object()));
        M m = f.template member<M>();
        // The cast to the declared type keeps reference arguments as references and hands a value
        // argument on as a copy. With R void, returning the void expression is allowed, so one
        // body serves both kinds of functor.
        return (object->*m)(static_cast<Args>(args)...);
    }
};

// Left undefined on purpose of selection: a functor type without a specialization below does not
// compile in member_translator.
template <typename F>
struct shape;
template <>
struct shape<functor_0> { template <typename F, typename T, typename M> using type = translator<F, T, M, void>; };
template <typename A1>
struct shape<functor_1<A1>> { template <typename F, typename T, typename M> using type = translator<F, T, M, void, A1>; };
template <typename A1, typename A2>
struct shape<functor_2<A1, A2>> { template <typename F, typename T, typename M> using type = translator<F, T, M, void, A1, A2>; };
template <typename A1, typename A2, typename A3>
struct shape<functor_3<A1, A2, A3>> { template <typename F, typename T, typename M> using type = translator<F, T, M, void, A1, A2, A3>; };
template <typename A1, typename A2, typename A3, typename A4>
struct shape<functor_4<A1, A2, A3, A4>> { template <typename F, typename T, typename M> using type = translator<F, T, M, void, A1, A2, A3, A4>; };
// The functors with a result name R last, whereas translator expects it before the arguments. For
// example functor_2_w_ret<int, long, bool> leads to translator<F, T, M, bool, int, long>.
template <typename R>
struct shape<functor_0_w_ret<R>> { template <typename F, typename T, typename M> using type = translator<F, T, M, R>; };
template <typename A1, typename R>
struct shape<functor_1_w_ret<A1, R>> { template <typename F, typename T, typename M> using type = translator<F, T, M, R, A1>; };
template <typename A1, typename A2, typename R>
struct shape<functor_2_w_ret<A1, A2, R>> { template <typename F, typename T, typename M> using type = translator<F, T, M, R, A1, A2>; };
template <typename A1, typename A2, typename A3, typename R>
struct shape<functor_3_w_ret<A1, A2, A3, R>> { template <typename F, typename T, typename M> using type = translator<F, T, M, R, A1, A2, A3>; };
template <typename A1, typename A2, typename A3, typename A4, typename R>
struct shape<functor_4_w_ret<A1, A2, A3, A4, R>> { template <typename F, typename T, typename M> using type = translator<F, T, M, R, A1, A2, A3, A4>; };

}  // namespace detail

// The member translator of functor shape F for class T and member type M.
template <typename F, typename T, typename M>
using member_translator = typename detail::shape<F>::template type<F, T, M>;

// These aliases spell out the type that make returns for a given shape, for code that has to name
// it, such as a class with a callback member.
template <typename T, typename M>
using member_translator_0 = member_translator<functor_0, T, M>;
template <typename A1, typename T, typename M>
using member_translator_1 = member_translator<functor_1<A1>, T, M>;
template <typename A1, typename A2, typename T, typename M>
using member_translator_2 = member_translator<functor_2<A1, A2>, T, M>;
template <typename A1, typename A2, typename A3, typename T, typename M>
using member_translator_3 = member_translator<functor_3<A1, A2, A3>, T, M>;
template <typename A1, typename A2, typename A3, typename A4, typename T, typename M>
using member_translator_4 = member_translator<functor_4<A1, A2, A3, A4>, T, M>;
template <typename A1, typename R, typename T, typename M>
using member_translator_1_w_ret = member_translator<functor_1_w_ret<A1, R>, T, M>;
template <typename A1, typename A2, typename A3, typename R, typename T, typename M>
using member_translator_3_w_ret = member_translator<functor_3_w_ret<A1, A2, A3, R>, T, M>;

// Builds a callback of shape F; the first argument only selects F.
template <typename F, typename T, typename M>
member_translator<F, T, M> make(F*, T& object, M member) {
    // T is deduced from object, so a const object gives a const T, and then only a const member
    // function compiles in the thunk.
    return member_translator<F, T, M>(object, member);
}

}  // namespace lum::callbacks
