#include "platform/firebird/fb_utf8_scope.h"

#include <initializer_list>

#ifndef _WIN32
#include <langinfo.h>
#include <strings.h>
#endif

namespace fb {

#ifdef _WIN32

// The Windows client takes the names as UTF-8 through the parameter blocks' flags.
Utf8FileNameScope::Utf8FileNameScope() noexcept = default;
Utf8FileNameScope::~Utf8FileNameScope() = default;

#else

namespace {

bool ThreadCodesetIsUtf8() {
  const char* codeset = ::nl_langinfo(CODESET);
  return codeset != nullptr &&
         (::strcasecmp(codeset, "UTF-8") == 0 || ::strcasecmp(codeset, "UTF8") == 0);
}

}  // namespace

Utf8FileNameScope::Utf8FileNameScope() noexcept {
  if (ThreadCodesetIsUtf8()) return;
  // A copy of the thread's locale with only the character type replaced, so that
  // messages and numbers keep their form.
  const locale_t base = ::duplocale(::uselocale(static_cast<locale_t>(0)));
  if (base == static_cast<locale_t>(0)) return;
  for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
    // On success the new locale takes over `base`; on failure `base` stays ours.
    const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, name, base);
    if (utf8 != static_cast<locale_t>(0)) {
      utf8_ = utf8;
      previous_ = ::uselocale(utf8_);
      return;
    }
  }
  ::freelocale(base);
}

Utf8FileNameScope::~Utf8FileNameScope() {
  if (utf8_ == static_cast<locale_t>(0)) return;
  ::uselocale(previous_);
  ::freelocale(utf8_);
}

#endif

}  // namespace fb
