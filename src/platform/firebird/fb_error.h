#pragma once
// The error of the Firebird layer.

#include <stdexcept>

/// The Firebird server or client library refused something; what() is the client
/// library's message (its lines joined by " - ").
class FirebirdError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
