/*
 * Holds either a value or an error in one object, with macros that pass an error up to the caller.
 * fail() wraps an error in Unexpected, which converts to any Result whose error type can be built
 * from it, so a function returns a plain value or fail(...) alike. The macros unwrap an error and
 * wrap it again in the same way, so the enclosing function's value type may differ.
 */
#pragma once
// Errors are values: a fallible function returns its value or a complete message.
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vorpa {

template <class E>
struct Unexpected {
    E error;
};

// fail("message") or fail(os_error): the error side of a Result.
template <class E>
Unexpected<std::decay_t<E>> fail(E&& error) {
    return Unexpected<std::decay_t<E>>{std::forward<E>(error)};
}
// A string literal matches both overloads equally well and the non-template one wins, so the
// message is stored as a std::string rather than a pointer.
inline Unexpected<std::string> fail(const char* message) { return Unexpected<std::string>{message}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    // The alternatives are picked by index, not by type, because T and E can be the same, as in
    // Result<std::string>.
    template <class U = T, std::enable_if_t<std::is_constructible_v<T, U&&>, int> = 0>
    Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
    template <class G, std::enable_if_t<std::is_constructible_v<E, G&&>, int> = 0>
    Result(Unexpected<G> error) : state_(std::in_place_index<1>, E(std::move(error.error))) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Check ok() first: std::get throws std::bad_variant_access when the Result holds an error.
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const E& error() const& { return std::get<1>(state_); }
    E&& error() && { return std::get<1>(std::move(state_)); }

    template <class U>
    T value_or(U&& other) const& { return ok() ? value() : T(std::forward<U>(other)); }

private:
    std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Result() = default;
    template <class G, std::enable_if_t<std::is_constructible_v<E, G&&>, int> = 0>
    Result(Unexpected<G> error) : error_(E(std::move(error.error))) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    // Call only when ok() is false; unlike std::get, dereferencing an empty optional is undefined
    // behaviour.
    const E& error() const& { return *error_; }
    E&& error() && { return std::move(*error_); }

private:
    // Empty means success, so a default-constructed Result<void> is ok.
    std::optional<E> error_;
};

using Status = Result<void>;

}  // namespace vorpa

// The extra level lets __LINE__ expand to its number before ## pastes it into a name.
#define VORPA_CONCAT_INNER(a, b) a##b
#define VORPA_CONCAT(a, b) VORPA_CONCAT_INNER(a, b)

// Returns the error of a Result<void>-like expression from the enclosing function.
#define VORPA_TRY(expr)                                               \
    do {                                                              \
        auto&& vorpa_try_result_ = (expr);                            \
        if (!vorpa_try_result_.ok())                                  \
            return ::vorpa::fail(std::move(vorpa_try_result_).error()); \
    } while (0)

// VORPA_ASSIGN_OR_RETURN(auto x, f()); assigns the value or returns the error.
#define VORPA_ASSIGN_OR_RETURN(lhs, expr) \
    VORPA_ASSIGN_OR_RETURN_IMPL(VORPA_CONCAT(vorpa_result_, __LINE__), lhs, expr)
// Expands to three statements without a block, so that a variable declared in lhs stays in scope;
// under an if it needs braces.
#define VORPA_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr) \
    auto tmp = (expr);                              \
    if (!tmp.ok()) return ::vorpa::fail(std::move(tmp).error()); \
    lhs = std::move(tmp).value()
