#pragma once
// Reading Focusrite Control 2's DNS-SD announcement from the text the DNS-SD tool prints: the
// instance name from a browse ("-B _ocaws._tcp local.") and the endpoint from a resolve ("-L
// <instance> _ocaws._tcp local."). Pure functions; running the tool is done elsewhere. Every
// incomplete or malformed output gives nullopt, which callers read as FC2 not running.

#include "core/FC2Endpoint.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dialgrove::FC2DiscoveryParser {

// The service type as the tool prints it in browse lines.
inline constexpr std::string_view serviceTypeField = "_ocaws._tcp.";

// The tool's output as text; nullopt when it is not valid UTF-8.
std::optional<std::string> toolOutputText(std::span<const std::uint8_t> output);

// The instance name of the first service added in a browse output: the words after the service
// type on the first line holding both the type and " Add ", joined by single spaces.
std::optional<std::string> instanceName(std::string_view browseOutput);

// The endpoint in a resolve output: the port after the first ".:", the "securePort=" and
// "publicKey=" entries. nullopt unless all three are present, the key is exactly 32 bytes and both
// ports are from 1 to 65,535.
std::optional<FC2Endpoint> endpoint(std::string_view resolveOutput);

// Both steps: the resolve output is taken to be the answer for the browse output's instance.
std::optional<FC2Endpoint> endpoint(std::string_view browseOutput, std::string_view resolveOutput);

} // namespace dialgrove::FC2DiscoveryParser
