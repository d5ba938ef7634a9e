/*
 * Carries scripted responses and received requests over the control connection as JSON. Each
 * to_json has a reader that looks for the same keys, so a key added or renamed in one must change
 * in the other too. The readers fetch with at(), which throws when a key is missing; the four
 * optional sizes are the exception, as their absence means "not set". Texts that need not be valid
 * UTF-8 pass through to_hex and from_hex, because dump() throws on a string that is not UTF-8.
 */
#pragma once
// The control protocol between a Windows test program and the test server host, a Linux program
// that runs the scripted loopback servers for it (the Windows build has no TLS server library):
// one JSON object per line each way, a request {"op": ..., ...} and its answer, which carries
// "error" when the request failed. Binary texts (bodies, certificates) travel as hexadecimal.
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

#include "support/test_server.h"

namespace vorpa::test::remote {

// The environment variable that gives the host's control port to the test program.
inline constexpr const char* kPortVariable = "VORPA_TEST_SERVER_HOST_PORT";

inline std::string to_hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // The unsigned type keeps c >> 4 within 0 to 15, where a negative char would index before the
    // table. The byte 0xE9 gives digits 14 and 9, so "e9".
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

inline std::string from_hex(std::string_view hex) {
    // Takes lower-case digits only, as to_hex writes them: "E9" throws.
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        throw std::runtime_error("bad hexadecimal text");
    };
    // An even length keeps hex[2 * i + 1] below in range; an empty text gives an empty result.
    if (hex.size() % 2) throw std::runtime_error("bad hexadecimal text");
    std::string out(hex.size() / 2, '\0');
    // Two digits make a byte: "4a" gives 4 << 4 | 10, which is 74, the letter J.
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(digit(hex[2 * i]) << 4 | digit(hex[2 * i + 1]));
    return out;
}

inline nlohmann::json to_json(const ScriptedResponse& r) {
    nlohmann::json headers = nlohmann::json::array();
    // A header is a two-element array, not an object member, so order and repeated names survive.
    // Its value goes as plain text here, unlike in a request.
    for (const auto& [name, value] : r.headers) headers.push_back({name, value});
    nlohmann::json j{{"status", r.status},
                     {"headers", headers},
                     {"body", to_hex(r.body)},
                     {"framing", static_cast<int>(r.framing)},
                     {"never_respond", r.never_respond},
                     {"reset_instead_of_response", r.reset_instead_of_response},
                     {"delay_before_head_ms", r.delay_before_head.count()},
                     {"write_size", r.write_size}};
    if (r.generated_body_size) j["generated_body_size"] = *r.generated_body_size;
    if (r.declared_length) j["declared_length"] = *r.declared_length;
    if (r.stall_after_bytes) j["stall_after_bytes"] = *r.stall_after_bytes;
    if (r.reset_after_bytes) j["reset_after_bytes"] = *r.reset_after_bytes;
    return j;
}

inline ScriptedResponse response_from_json(const nlohmann::json& j) {
    ScriptedResponse r;
    r.status = j.at("status").get<int>();
    for (const auto& header : j.at("headers"))
        r.headers.emplace_back(header.at(0).get<std::string>(), header.at(1).get<std::string>());
    r.body = from_hex(j.at("body").get<std::string>());
    // The framing travels as the enumerator's number, so both programs must be built with the same
    // numbering.
    r.framing = static_cast<ScriptedResponse::Framing>(j.at("framing").get<int>());
    r.never_respond = j.at("never_respond").get<bool>();
    r.reset_instead_of_response = j.at("reset_instead_of_response").get<bool>();
    r.delay_before_head = std::chrono::milliseconds(j.at("delay_before_head_ms").get<long long>());
    r.write_size = j.at("write_size").get<std::size_t>();
    // Leaves the field unset when the key is absent, which keeps "not set" apart from a set value
    // of 0.
    auto optional = [&](const char* name, std::optional<std::uint64_t>& field) {
        if (j.contains(name)) field = j.at(name).get<std::uint64_t>();
    };
    optional("generated_body_size", r.generated_body_size);
    optional("declared_length", r.declared_length);
    optional("stall_after_bytes", r.stall_after_bytes);
    optional("reset_after_bytes", r.reset_after_bytes);
    return r;
}

inline nlohmann::json to_json(const ReceivedRequest& r) {
    nlohmann::json headers = nlohmann::json::array();
    // Names stay readable while values are hexadecimal; request_from_json decodes the same parts.
    for (const auto& [name, value] : r.headers) headers.push_back({name, to_hex(value)});
    return {{"method", r.method}, {"target", to_hex(r.target)}, {"headers", headers}};
}

inline ReceivedRequest request_from_json(const nlohmann::json& j) {
    ReceivedRequest r;
    r.method = j.at("method").get<std::string>();
    r.target = from_hex(j.at("target").get<std::string>());
    for (const auto& header : j.at("headers"))
        r.headers.emplace_back(header.at(0).get<std::string>(), from_hex(header.at(1).get<std::string>()));
    return r;
}

}  // namespace vorpa::test::remote
