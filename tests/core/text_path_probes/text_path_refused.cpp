// Compiled with the flags of each of the installer's targets by NoTextPaths.EveryTargetOfTheBuildRefusesTextPaths:
// the build must refuse it.
#include <filesystem>
#include <string>

std::filesystem::path folder_of_text(const std::string& text) { return std::filesystem::path(text); }
