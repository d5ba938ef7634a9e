#pragma once
// Byte-exact JSON output for the files this installer writes (journals, owned-files lists,
// registration snapshots, the stand-in registry): strings with the standard escapes (the short
// forms \b \f \n \r \t, other control characters as \u00xx), everything else, non-ASCII
// included, as UTF-8; byte arrays as numbers; no white space.
#include <string>
#include <string_view>

namespace vorpa::json {

// Invalid UTF-8 in the text is written as U+FFFD.
void append_json_string(std::string& out, std::string_view text);
// [b0,b1,...] with each byte as a number from 0 to 255.
void append_json_bytes(std::string& out, std::string_view bytes);

}  // namespace vorpa::json
