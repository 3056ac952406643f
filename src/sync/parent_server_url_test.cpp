/*
 * Runs the two URL functions chained, over a table of accepted and refused HOST and PORT pairs,
 * and pins the exact refusal text in a second test. Only strings are compared; no connection is
 * made.
 */
#include "sync/parent_server_url.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

TEST(ParentServerUrl, HostSettingGivesSchemeAndHost) {
  struct Case {
    std::string host;
    std::string port;
    std::string url;  // empty: refused
  };
  const std::vector<Case> cases = {
      {"servidor.exemplo", "8080", "http://servidor.exemplo:8080/q"},
      {"http://servidor.exemplo", "8080", "http://servidor.exemplo:8080/q"},
      {"HTTP://servidor.exemplo/", "8080", "http://servidor.exemplo:8080/q"},
      {"https://servidor.exemplo", "8443", "https://servidor.exemplo:8443/q"},
      {"HttpS://10.0.0.5", " 8443 ", "https://10.0.0.5:8443/q"},
      {"  pai_01.local  ", "80", "http://pai_01.local:80/q"},
      {"https://[::1]", "8443", "https://[::1]:8443/q"},
      {"192.168.0.1", "", "http://192.168.0.1:/q"},
      // Text that would make the host something else, or add a path, user or port.
      {"", "80", ""},
      {"https://", "80", ""},
      {"ftp://servidor", "80", ""},
      {"servidor/outra?x=", "80", ""},
      {"usuario@servidor", "80", ""},
      {"servidor:9999", "80", ""},
      {"servidor#", "80", ""},
      {"serv idor", "80", ""},
      {"[::1", "80", ""},
      {"servidor", "80/x", ""},
      {"servidor", "80@y", ""},
  };
  for (const Case& c : cases) {
    // Names the pair in a failure message, since the rows share the same two assertions.
    SCOPED_TRACE("HOST \"" + c.host + "\" PORT \"" + c.port + "\"");
    if (c.url.empty()) {
      // The throw may come from either call: a bad HOST fails in parsing, "80/x" only when the URL
      // is built.
      EXPECT_THROW(ParentServerUrl(ParseParentServerHost(c.host), c.port, "/q"),
                   std::runtime_error);
    } else {
      EXPECT_EQ(ParentServerUrl(ParseParentServerHost(c.host), c.port, "/q"), c.url);
    }
  }
}

TEST(ParentServerUrl, RefusalNamesTheSetting) {
  try {
    ParseParentServerHost("servidor/x");
    // Reached only when nothing was thrown; without it the test would then pass silently.
    FAIL() << "accepted";
  } catch (const std::runtime_error& e) {
    // The whole text is compared, including the setting quoted as typed.
    EXPECT_EQ(std::string(e.what()),
              "[CONFIG] HOST não é um nome de servidor válido: \"servidor/x\"");
  }
}

}  // namespace
