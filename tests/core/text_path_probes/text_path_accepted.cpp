// Compiled with the flags of each of the installer's targets by NoTextPaths.EveryTargetOfTheBuildRefusesTextPaths:
// the ways the installer builds paths must compile there, so that the other probe fails for its
// text alone.
#include <filesystem>
#include <utility>

std::filesystem::path program_folder(const std::filesystem::path& base, std::filesystem::path::string_type name) {
    return base / "Programs" / std::filesystem::path(std::move(name));
}
