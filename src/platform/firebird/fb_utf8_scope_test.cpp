#include "platform/firebird/fb_utf8_scope.h"

#include <gtest/gtest.h>
#include <langinfo.h>

#include <clocale>
#include <string>

namespace {

std::string Codeset() { return ::nl_langinfo(CODESET); }

// The scope changes the character type of the calling thread only while it
// lives, and leaves a thread that already reads UTF-8 alone.
TEST(Utf8FileNameScope, Utf8InsideTheThreadsOwnLocaleAfter) {
  for (const char* global : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(global);
    ASSERT_NE(std::setlocale(LC_ALL, global), nullptr);
    const std::string before = Codeset();
    {
      const fb::Utf8FileNameScope scope;
      EXPECT_EQ(Codeset(), "UTF-8");
      // Only the calling thread's locale changed.
      EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), global);
    }
    EXPECT_EQ(Codeset(), before);
    EXPECT_EQ(::uselocale(static_cast<locale_t>(0)), LC_GLOBAL_LOCALE);
  }
  std::setlocale(LC_ALL, "C");
}

}  // namespace
