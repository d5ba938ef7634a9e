#pragma once
// Put in front of every source file of the installer and its window by the build (-include, see
// cmake/vorpa_area.cmake): a std::filesystem::path made from narrow text no longer compiles,
// whether written out (path(text), path p = text, p = text, p / text, p /= text, p += text,
// p.assign(text)) or implicit (text handed to a parameter of type const path&), and whether the
// text is a std::string, a std::string_view, a char pointer (s.c_str(), s.data(), a QByteArray's
// constData()) or a range of char iterators (path(s.begin(), s.end())). mingw's libstdc++ reads
// such text in the ANSI code page, so a Chinese user folder typed in the window became another
// folder; text becomes a path only through path_from_utf8 (core/path_text.h), which builds the
// path from the system's own string type.
//
// libstdc++ accepts a type as a path's source when __is_path_src holds for it, and an iterator
// as a range's when __is_path_iter_src holds for its iterator_traits; declaring them false for the
// narrow text types takes those constructors and operators out of overload resolution. A string
// literal stays accepted (ASCII names such as "Programs"): a path's source is taken by reference,
// so a literal arrives as an array of char, which is told apart from a pointer here.
//
// What each build refuses:
// - Windows (mingw): all of the above. This build proves every place that is compiled for
//   Windows.
// - Linux with g++: construction, conversion, / and /= from a std::string lvalue; / and /= from a
//   char pointer; every range of char iterators. <filesystem> there has already asked about
//   std::string_view by the time any code of ours can speak, and std::string is the native
//   string type, whose own overloads (path(string_type&&), = string_type&&, += string_type,
//   += const char*) stay and take a char pointer too.
// - Linux with clang (the fuzz build): nothing; its <filesystem> has asked about them already.
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#if !defined(__GLIBCXX__)
#error "no_text_paths.h knows how to refuse text as a path only with libstdc++"
#endif

#if defined(_WIN32) || !defined(__clang__)
template <>
inline constexpr bool std::filesystem::__detail::__is_path_src<std::string> = false;

// Char iterators: pointers (which a char pointer source is asked about as), the iterators of the
// standard's char containers and of a stream.
template <>
struct std::filesystem::__detail::__is_path_iter_src<std::iterator_traits<char*>, void> : std::false_type {};
template <>
struct std::filesystem::__detail::__is_path_iter_src<std::iterator_traits<const char*>, void> : std::false_type {};
template <>
struct std::filesystem::__detail::__is_path_iter_src<std::iterator_traits<std::string::iterator>, void>
    : std::false_type {};
template <>
struct std::filesystem::__detail::__is_path_iter_src<std::iterator_traits<std::string::const_iterator>, void>
    : std::false_type {};
template <>
struct std::filesystem::__detail::__is_path_iter_src<std::iterator_traits<std::vector<char>::iterator>, void>
    : std::false_type {};
template <>
struct std::filesystem::__detail::__is_path_iter_src<std::iterator_traits<std::vector<char>::const_iterator>, void>
    : std::false_type {};
template <>
struct std::filesystem::__detail::__is_path_iter_src<std::iterator_traits<std::istreambuf_iterator<char>>, void>
    : std::false_type {};
// A literal: an array of char, whose pointer is refused above.
template <std::size_t N>
inline constexpr bool std::filesystem::__detail::__is_path_src<char[N]> = true;

// A newer libstdc++ that no longer asks these stops the build here rather than letting text
// through silently.
static_assert(!std::is_constructible_v<std::filesystem::path, const std::string&>,
              "std::filesystem::path is still constructible from std::string: update no_text_paths.h");
static_assert(!std::is_convertible_v<const std::string&, std::filesystem::path>,
              "std::string still converts to std::filesystem::path: update no_text_paths.h");
static_assert(!std::is_constructible_v<std::filesystem::path, std::string::const_iterator, std::string::const_iterator>,
              "std::filesystem::path is still constructible from a range of char: update no_text_paths.h");
static_assert(!std::is_convertible_v<const char*, std::filesystem::path>,
              "a char pointer still converts to std::filesystem::path: update no_text_paths.h");
#endif
#if defined(_WIN32)
template <>
inline constexpr bool std::filesystem::__detail::__is_path_src<std::string_view> = false;
static_assert(!std::is_constructible_v<std::filesystem::path, std::string_view>,
              "std::filesystem::path is still constructible from std::string_view: update no_text_paths.h");
static_assert(!std::is_constructible_v<std::filesystem::path, std::string&&>,
              "std::filesystem::path is still constructible from a std::string rvalue: update no_text_paths.h");
static_assert(!std::is_constructible_v<std::filesystem::path, const char*>,
              "std::filesystem::path is still constructible from a char pointer: update no_text_paths.h");
#endif
static_assert(std::is_constructible_v<std::filesystem::path, const char (&)[9]>,
              "std::filesystem::path no longer takes a string literal: update no_text_paths.h");
