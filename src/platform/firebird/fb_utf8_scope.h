#pragma once
// The client library reads a file name in the character set of the calling
// thread's locale, and fixes that choice for the life of the process at its
// first conversion. This program's file names are UTF-8 bytes; in the "C" locale
// (a program that never sets its locale, a service started without one) a name
// with accents fails with "Cannot transliterate character between character
// sets". The Firebird layer holds this scope around each client call that takes
// a file name.

#ifndef _WIN32
#include <locale.h>
#endif

namespace fb {

/// While it lives, the calling thread's character type is UTF-8 (the other
/// categories stay as they were). Nothing changes when it already is UTF-8 or
/// when the system has no UTF-8 locale. Never throws.
class Utf8FileNameScope {
 public:
  Utf8FileNameScope() noexcept;
  ~Utf8FileNameScope();
  Utf8FileNameScope(const Utf8FileNameScope&) = delete;
  Utf8FileNameScope& operator=(const Utf8FileNameScope&) = delete;

 private:
#ifndef _WIN32
  locale_t utf8_ = static_cast<locale_t>(0);      // owned; zero when nothing changed
  locale_t previous_ = static_cast<locale_t>(0);  // the thread's locale before
#endif
};

}  // namespace fb
