#pragma once
// Loopback helpers shared by the integration tests: a port nobody listens on, and
// the control endpoints of the parent-server stand-in (tests/fixtures/parent_server.py),
// reached with one plain HTTP/1.1 exchange each.

#include <string>

/// A loopback port that nothing listens on: bound, read, released.
int ClosedPort();

/// The stand-in's reply to a control call.
struct ParentControlReply {
  int status = 0;
  std::string body;
};

/// Sets what the stand-in answers to the next queries ("{}": back to the default).
ParentControlReply PostParentControl(int port, const std::string& json);

/// The number of queries the stand-in has received (its GET /_stats).
int ParentQueryCount(int port);
