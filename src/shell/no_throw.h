#pragma once
// Handlers and closures that run inside the UI toolkit's event loop: nothing may be thrown
// through it, so whatever escapes a handler ends there and leaves the window as it is.
#include <type_traits>
#include <utility>

namespace vorpa::shell {

template <class F>
auto no_throw(F f) {
    return [f = std::move(f)](auto&&... args) mutable {
        try {
            return f(std::forward<decltype(args)>(args)...);
        } catch (...) {
            using R = decltype(f(std::forward<decltype(args)>(args)...));
            if constexpr (!std::is_void_v<R>) return R{};
        }
    };
}

}  // namespace vorpa::shell
