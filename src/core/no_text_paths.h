#pragma once
// Put in front of every source file of the installer by the build (-include, see
// cmake/vorpa_area.cmake): a std::filesystem::path made from a std::string or std::string_view
// no longer compiles, whether written out (path(text), path p = text, p / text, p /= text,
// p += text, p.assign(text)) or implicit (text handed to a parameter of type const path&).
// mingw's libstdc++ reads such text in the ANSI code page, so a Chinese user folder typed in the
// window became another folder; text becomes a path only through path_from_utf8
// (core/path_text.h), which builds the path from the system's own string type.
//
// libstdc++ accepts a type as a path's source when __is_path_src holds for it; declaring it false
// for the narrow text types takes those constructors and operators out of overload resolution.
// A string literal stays accepted (ASCII names such as "Programs").
//
// What each build refuses:
// - Windows (mingw): std::string and std::string_view, lvalue or rvalue. This build proves every
//   place that is compiled for Windows.
// - Linux with g++: construction, conversion, / and /= from a std::string lvalue. <filesystem>
//   there has already asked about std::string_view by the time any code of ours can speak, and
//   std::string is the native string type, whose own overloads (path(string_type&&),
//   += string_type) stay.
// - Linux with clang (the fuzz build): nothing; its <filesystem> has asked about both already.
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>

#if !defined(__GLIBCXX__)
#error "no_text_paths.h knows how to refuse text as a path only with libstdc++"
#endif

#if defined(_WIN32) || !defined(__clang__)
template <>
inline constexpr bool std::filesystem::__detail::__is_path_src<std::string> = false;
// A newer libstdc++ that no longer asks __is_path_src stops the build here rather than letting
// text through silently.
static_assert(!std::is_constructible_v<std::filesystem::path, const std::string&>,
              "std::filesystem::path is still constructible from std::string: update no_text_paths.h");
static_assert(!std::is_convertible_v<const std::string&, std::filesystem::path>,
              "std::string still converts to std::filesystem::path: update no_text_paths.h");
#endif
#if defined(_WIN32)
template <>
inline constexpr bool std::filesystem::__detail::__is_path_src<std::string_view> = false;
static_assert(!std::is_constructible_v<std::filesystem::path, std::string_view>,
              "std::filesystem::path is still constructible from std::string_view: update no_text_paths.h");
static_assert(!std::is_constructible_v<std::filesystem::path, std::string&&>,
              "std::filesystem::path is still constructible from a std::string rvalue: update no_text_paths.h");
#endif
static_assert(std::is_constructible_v<std::filesystem::path, const char (&)[9]>,
              "std::filesystem::path no longer takes a string literal: update no_text_paths.h");
