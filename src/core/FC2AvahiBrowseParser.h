#pragma once
// Reading Focusrite Control 2's announcement from the parseable output of Avahi's browse tool
// ("avahi-browse -p -r -t _ocaws._tcp"), for Linux machines where the DNS-SD tool is missing.
// Resolved services are lines of ';'-separated fields:
//   =;lo;IPv4;Focusrite\032Control\0322;_ocaws._tcp;local;studio.local;127.0.0.1;58322;"securePort=58323"
//   "publicKey=..."
// The first resolved line of the service type that carries a port, a secure port above 0 and a
// 32-byte key gives the endpoint; every other output gives nullopt, as for the DNS-SD tool.

#include "core/FC2Endpoint.h"

#include <optional>
#include <string_view>

namespace dialgrove::FC2AvahiBrowseParser {

inline constexpr std::string_view serviceType = "_ocaws._tcp";

std::optional<FC2Endpoint> endpoint(std::string_view output);

} // namespace dialgrove::FC2AvahiBrowseParser
