#pragma once
// The address of the parent server's entity query, made from the HOST and PORT
// settings of [CONFIG].

#include <string>

/// The parent server's address as the HOST setting names it.
struct ParentServerAddress {
  bool https = false;  // HOST began with "https://"
  std::string host;    // the host alone, without scheme
};

/// Reads HOST: "https://name" asks for HTTPS, "http://name" or "name" for plain
/// HTTP (the scheme's letter case ignored, blanks around the text and one "/" at
/// its end dropped). The name must be a host name, an IPv4 address or an IPv6
/// address in brackets: anything that could change the address's path, port or
/// user (e.g. "/", "?", "#", "@", ":" outside brackets, blanks) throws
/// std::runtime_error naming the setting.
ParentServerAddress ParseParentServerHost(const std::string& hostSetting);

/// "<scheme>://<host>:<port><path>" for the parsed HOST, the PORT setting and
/// `path` (which starts with "/"). PORT may hold only digits (blanks around them
/// dropped; empty: the scheme's default port); anything else throws
/// std::runtime_error naming the setting.
std::string ParentServerUrl(const ParentServerAddress& address, const std::string& port,
                            const std::string& path);
