#pragma once
// What ChildProcess asks of each system: its pipe ends and process handle are kept as numbers
// (descriptors here, handles on Windows; -1 for none). Defined in child_process_posix.cpp and
// child_process_win32.cpp.
#include <cstdint>
#include <string_view>

namespace vorpa::test::child_ends {

// Closes the end, if any, and leaves -1.
void close(std::intptr_t& end);
// One byte; false at end of file or on an error.
bool read_byte(std::intptr_t end, char& byte);
// One write of the text; failures are ignored.
void write(std::intptr_t end, std::string_view text);
// In the child: the end whose number the parent passed in the variable; -1 when it is unset.
std::intptr_t from_environment(const char* name);

}  // namespace vorpa::test::child_ends
