#pragma once
// Text from outside (names from a manifest, a marker or a package, system error texts) shown or
// logged on one line: its control characters escaped, so that it cannot start a line of its own
// or turn the rest of the line around.
#include <string>
#include <string_view>

namespace vorpa {

// The UTF-8 text with every control character written as an escape: \n, \r and \t, the other C0
// controls, DEL and the C1 controls (NEL among them) as \uXXXX, the line and paragraph
// separators U+2028 and U+2029 (which a text layout breaks at) as \u2028 and \u2029, and the
// invisible direction formats that reorder the text shown around them (U+061C, U+200E, U+200F,
// U+202A to U+202E, U+2066 to U+2069) as \uXXXX. Everything else, invalid sequences included,
// stays as it is.
std::string escape_control_characters(std::string_view text);

}  // namespace vorpa
