/*
 * Table test for how SplitAtLastSeparator divides a path into folder and name at the last of the
 * separator characters the caller supplies.
 */
#include "common/path_parts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SplitAtLastSeparator, CutsAtTheLastOfTheGivenSeparators) {
  struct Case {
    std::string path;
    std::string separators;
    std::string folder;
    std::string name;
    bool hasFolder;
  };
  // hasFolder tells "/c.zip" from "c.zip": both give an empty folder, but only the first holds a
  // separator. The separator itself lands in neither part.
  const std::vector<Case> cases = {
      {"a/b/c.zip", "/", "a/b", "c.zip", true},
      {"c.zip", "/", "", "c.zip", false},
      {"/c.zip", "/", "", "c.zip", true},
      {"a/b/", "/", "a/b", "", true},
      {"", "/", "", "", false},
      {"a\\b/c\\d.zip", "/", "a\\b", "c\\d.zip", true},  // "\" is a name character here
      {"a\\b/c\\d.zip", "/\\", "a\\b/c", "d.zip", true},
      {"C:d.zip", "\\/:", "C", "d.zip", true},
  };
  for (const Case& c : cases) {
    const PathParts parts = SplitAtLastSeparator(c.path, c.separators);
    EXPECT_EQ(parts.folder, c.folder) << c.path;
    EXPECT_EQ(parts.name, c.name) << c.path;
    EXPECT_EQ(parts.hasFolder, c.hasFolder) << c.path;
  }
}

}  // namespace
