#pragma once
// Waiting for a started program to end, for tests whose programs end by themselves. The limit is
// a guard against a hang, never a time under test.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace vorpa::test {

// The process's exit code once it has ended; none when its state cannot be read or it still
// runs after the limit.
inline std::optional<std::uint32_t> exit_code_when_ended(platform::Process& process,
                                                         std::chrono::milliseconds limit = std::chrono::minutes(2)) {
    constexpr std::chrono::milliseconds kPoll(10);
    for (std::chrono::milliseconds waited(0); waited < limit; waited += kPoll) {
        auto status = process.try_wait();
        if (!status) return std::nullopt;
        if (*status) return **status;
        std::this_thread::sleep_for(kPoll);
    }
    return std::nullopt;
}

// Starts the program with the arguments and waits for its end: its exit code, or none when it
// cannot start, its state cannot be read, or it does not end.
inline std::optional<std::uint32_t> run_to_end(const std::filesystem::path& program,
                                               std::vector<std::string> arguments = {},
                                               const std::optional<std::filesystem::path>& working_directory = {}) {
    auto process = platform::start_process(program, {.arguments = std::move(arguments), .working_directory = working_directory});
    if (!process) return std::nullopt;
    return exit_code_when_ended(*process);
}

}  // namespace vorpa::test
