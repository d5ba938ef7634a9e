#pragma once
// The message of a task whose flow this build does not carry yet.
namespace vorpa::deploy {

inline constexpr const char* kFlowNotAvailableMessage = "此版本尚未提供该操作";

}  // namespace vorpa::deploy
