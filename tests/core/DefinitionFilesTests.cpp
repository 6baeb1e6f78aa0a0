#include "DefinitionFiles.h"

#include <gtest/gtest.h>

using namespace zelka;

TEST(DefinitionFile, SectionsAndKeysIgnoreCase) {
  const auto f = TDefinitionFile(TIniFile::FromText("[Robot]\nLength = 12.5 \n"));
  EXPECT_DOUBLE_EQ(f.ReadFloat("robot", "length", 40.0), 12.5);
}
