/*
 * Stores a shell link as a small text file and reads it back: a header line, then one name=value
 * line per field in a fixed order. Saving goes through encode, which escapes backslashes and line
 * breaks so that each value stays on its own line. Loading goes through decode, which accepts
 * exactly that form and nothing looser. Content that does not fit comes back as one EINVAL error,
 * while other failures to open or read keep their own code.
 */
#include "platform/shell_link.h"
#include "core/path_text.h"

#include <cerrno>
#include <optional>
#include <string_view>

namespace vorpa::platform {
namespace {

constexpr std::string_view kHeader = "[VorpaShortcut]";
// The order is part of the format: encode pairs these names with its values by index, and decode
// fills ShellLink by the same index.
constexpr std::string_view kFields[] = {"Target", "Arguments", "WorkingDirectory", "Icon"};
// Far beyond any link this installer writes; a larger file is not one of ours to parse.
constexpr std::uint64_t kMaxLinkBytes = 1024 * 1024;

// The backslash is escaped too, so that unescape can tell a line feed (written as \n) from a
// backslash followed by the letter n (written as \\n).
void append_escaped(std::string& out, std::string_view value) {
    for (char c : value) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
}

// Reverses append_escaped and gives none for text it cannot have written: a raw carriage return,
// an unknown escape or a lone backslash at the end.
std::optional<std::string> unescape(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '\r') return std::nullopt;
        if (c != '\\') {
            out += c;
            continue;
        }
        // Steps onto the escaped character; the check must come before value[i] is read, since a
        // final backslash has nothing after it.
        if (++i == value.size()) return std::nullopt;
        switch (value[i]) {
            case '\\': out += '\\'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            default: return std::nullopt;
        }
    }
    return out;
}

OsError not_a_link_error() {
    OsError error = os_error_from_code(EINVAL);
    error.detail = "The file is not a shell link.";
    return error;
}

std::string encode(const ShellLink& link) {
    std::string out(kHeader);
    out += '\n';
    const std::string_view values[] = {link.target.native(), link.arguments, link.working_directory.native(),
                                       link.icon.native()};
    for (std::size_t i = 0; i < std::size(kFields); ++i) {
        out += kFields[i];
        out += '=';
        append_escaped(out, values[i]);
        out += '\n';
    }
    return out;
}

std::optional<ShellLink> decode(std::string_view text) {
    std::string values[std::size(kFields)];
    auto next_line = [&text]() -> std::optional<std::string_view> {
        std::size_t end = text.find('\n');
        // A line counts only with its line feed, so a file cut off inside its last value is
        // refused instead of giving a shortened value.
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        return line;
    };
    auto header = next_line();
    if (!header || *header != kHeader) return std::nullopt;
    for (std::size_t i = 0; i < std::size(kFields); ++i) {
        auto line = next_line();
        // starts_with runs first, so substr never starts beyond the end of the line. "Icon" alone
        // yields an empty piece and is refused, "Icon=" is a valid empty value.
        if (!line || !line->starts_with(kFields[i]) || line->substr(kFields[i].size(), 1) != "=") return std::nullopt;
        auto value = unescape(line->substr(kFields[i].size() + 1));
        if (!value) return std::nullopt;
        values[i] = std::move(*value);
    }
    // Anything after the last field, even an empty line, makes the file invalid.
    if (!text.empty()) return std::nullopt;
    return ShellLink{path_from_utf8(values[0]), values[1], path_from_utf8(values[2]), path_from_utf8(values[3])};
}

}  // namespace

OsResult<void> save_shell_link(const std::filesystem::path& file, const ShellLink& link) {
    auto out = File::open(file, {.access = kAccessWrite, .share = kShareNone, .disposition = Disposition::CreateAlways});
    if (!out) return fail(out.error());
    VORPA_TRY(out->write_all(encode(link)));
    // The result of closing is passed on, so a failure that shows only then is not taken for a
    // saved link.
    return out->close();
}

OsResult<ShellLink> load_shell_link(const std::filesystem::path& file) {
    auto in = File::open(file, {.access = kAccessRead, .share = kShareRead | kShareWrite, .follow_links = true});
    if (!in) return fail(in.error());
    auto text = in->read_all(kMaxLinkBytes);
    if (!text) {
        if (text.error().code == EFBIG) return fail(not_a_link_error());
        return fail(text.error());
    }
    auto link = decode(*text);
    if (!link) return fail(not_a_link_error());
    return std::move(*link);
}

}  // namespace vorpa::platform
