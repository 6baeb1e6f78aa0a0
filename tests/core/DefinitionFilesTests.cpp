/*
 * Pins how definition and ini files are read and written: which spellings count as numbers, what
 * falls back to the caller's default, and which entry wins when something is written twice. Most
 * tests parse a text in memory and read it back with defaults that differ from the expected
 * values, so a default taken by mistake shows up. The others go through a file in the temporary
 * folder, which they remove at the end.
 */
#include "zelka/core/DefinitionFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

using namespace zelka;

namespace {

TDefinitionFile FromText(const std::string& text) { return TDefinitionFile(TIniFile::FromText(text)); }

// A file name of this process alone: two test programs at once must not share it.
std::filesystem::path TempFile(const std::string& name) {
  return std::filesystem::temp_directory_path() / ("zelka_" + std::to_string(::getpid()) + "_" + name);
}

// Section and key names match in any letter case, both in the file and in the call. Blanks before
// the key and around the value are dropped, while the value keeps its own spelling: "12.5" comes
// back as text unchanged.
TEST(DefinitionFile, NamesIgnoreCaseAndBlanksAreTrimmed) {
  const auto f = FromText("[Robot]\n  Length  =  12.5  \n[ROBOT.Sensor.0]\npos.X=3\n");
  EXPECT_DOUBLE_EQ(f.ReadFloat("robot", "LENGTH", 40.0), 12.5);
  EXPECT_EQ(f.ReadInteger("robot.sensor.0", "pos.x", 0), 3);
  EXPECT_EQ(f.ReadString("ROBOT", "length", ""), "12.5");
}

TEST(DefinitionFile, IntegerBooleanAndRealParsing) {
  // One text is read in three ways, and a reader that cannot use it returns its default.
  // Hexadecimal is for integers alone, so "0x1F" gives 31 but the real stays 9.5. "$FFFFFFFF"
  // fills all 32 bits and reads as -1, whereas decimal 2147483648 does not wrap and yields the
  // default. A boolean follows the integer reading: nonzero is true, and words such as "true" or
  // "yes" leave the default.
  struct Case {
    const char* value;
    std::int32_t asInt;  // default 7
    bool asBool;         // default false
    double asReal;       // default 9.5
  };
  const Case cases[] = {
      {"42", 42, true, 42.0},
      {"-17", -17, true, -17.0},
      {"+5", 5, true, 5.0},
      {"0x1F", 31, true, 9.5},
      {"0X1f", 31, true, 9.5},
      {"$FF", 255, true, 9.5},
      {"$FFFFFFFF", -1, true, 9.5},
      {"0", 0, false, 0.0},
      {"60.5", 7, false, 60.5},
      {"true", 7, false, 9.5},
      {"yes", 7, false, 9.5},
      {"0,01", 7, false, 9.5},
      {"1.5e2", 7, false, 150.0},
      {"-2.5E-1", 7, false, -0.25},
      {".5", 7, false, 0.5},
      {"1e", 7, false, 9.5},
      {"2147483647", 2147483647, true, 2147483647.0},
      {"2147483648", 7, false, 2147483648.0},
      {"-2147483648", INT32_MIN, true, -2147483648.0},
      {"12abc", 7, false, 9.5},
      {"", 7, false, 9.5},
      {"inf", 7, false, 9.5},
      {"nan", 7, false, 9.5},
  };
  for (const Case& c : cases) {
    const auto f = FromText(std::string("[s]\nk=") + c.value + "\n");
    EXPECT_EQ(f.ReadInteger("s", "k", 7), c.asInt) << c.value;
    EXPECT_EQ(f.ReadBool("s", "k", false), c.asBool) << c.value;
    EXPECT_DOUBLE_EQ(f.ReadFloat("s", "k", 9.5), c.asReal) << c.value;
  }
}

TEST(DefinitionFile, PresenceTests) {
  // A header without keys does not count as a section. A key with an empty value does exist, but
  // reading it gives the default, so presence and value have to be asked separately.
  const auto f = FromText("[empty]\n[withkey]\nblank=\n");
  EXPECT_FALSE(f.SectionExists("empty"));
  EXPECT_FALSE(f.SectionExists("missing"));
  EXPECT_TRUE(f.SectionExists("WithKey"));
  EXPECT_TRUE(f.ValueExists("withkey", "blank"));
  EXPECT_EQ(f.ReadString("withkey", "blank", "dflt"), "dflt");
  EXPECT_EQ(f.ReadInteger("withkey", "blank", 3), 3);
  EXPECT_FALSE(f.ValueExists("withkey", "other"));
}

TEST(DefinitionFile, DialectDetails) {
  // Combines a UTF-8 byte order mark, both comment signs, Windows line ends and a last line
  // without a line end. The mark stands directly before a comment, which must still be seen as
  // one.
  const std::string text = "\xEF\xBB\xBF; comment\r\n# another\r\n[a]\r\nk=first\r\nk=second\r\n"
                           "[A]\r\nk2=later\r\n[b]\r\nq=\"quoted value\"\r\nlast=1";
  const auto f = FromText(text);
  EXPECT_EQ(f.ReadString("a", "k", ""), "first");
  // A section written twice: the first occurrence is the section.
  EXPECT_FALSE(f.ValueExists("a", "k2"));
  EXPECT_EQ(f.ReadString("b", "q", ""), "quoted value");
  EXPECT_EQ(f.ReadInteger("b", "last", 0), 1);
  EXPECT_FALSE(f.ValueExists("a", "; comment"));
}

TEST(DefinitionFile, SectionsOfFewAndManyKeysReadAlike) {
  // The counts lie closely around 16 and far beyond it, because lookup must give the same answers
  // whatever the size of a section.
  for (const int count : {1, 15, 16, 17, 40, 5000}) {
    SCOPED_TRACE(count);
    std::string text = "[s]\n";
    for (int i = 0; i < count; ++i) text += "Key" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    // Written again in other letter case: the first one stays.
    text += "KEY0=again\nkey" + std::to_string(count - 1) + "=again\n";
    auto f = FromText(text);
    for (int i = 0; i < count; ++i) EXPECT_EQ(f.ReadInteger("S", "kEy" + std::to_string(i), -1), i);
    EXPECT_FALSE(f.ValueExists("s", "key" + std::to_string(count)));

    // Writing finds an existing key in any letter case and replaces its value, so "new" and "NEW"
    // are one key that ends up as 8.
    f.WriteInteger("s", "KEY0", 100);
    f.WriteInteger("s", "new", 7);
    f.WriteInteger("s", "NEW", 8);
    EXPECT_EQ(f.ReadInteger("s", "key0", -1), 100);
    EXPECT_EQ(f.ReadInteger("s", "New", -1), 8);
    // With a single key the last one is key0, which was just set to 100, so the check for an
    // untouched value holds only from two keys on.
    if (count > 1) {
      EXPECT_EQ(f.ReadInteger("s", "key" + std::to_string(count - 1), -1), count - 1);
    }
  }
}

TEST(DefinitionFile, LongValuesAreCut) {
  // Far longer than the limit, to show that the value is cut to exactly MaxIniValueLength and that
  // the rest of its line is skipped, so the next key still reads as 4.
  const std::string longValue(5'000'000, 'x');
  const auto f = FromText("[s]\nk=" + longValue + "\nn=4\n");
  EXPECT_EQ(f.ReadString("s", "k", "").size(), MaxIniValueLength);
  EXPECT_EQ(f.ReadInteger("s", "n", 0), 4);
}

TEST(DefinitionFile, GarbageReadsAsDefaults) {
  std::string garbage;
  // 7919 is odd, so any 256 consecutive steps produce each byte value once, including zero bytes,
  // line ends and brackets. The sequence is the same in every run, and the product stays within
  // int at 100000 steps.
  for (int i = 0; i < 100000; ++i) garbage += static_cast<char>((i * 7919 + 13) % 256);
  // The length is given because a string built from the bare literal would end at the first zero
  // byte. The zero byte is part of the section's name, so "robot" must not match it.
  const std::string withNul = std::string("[robot\0x]\nk\0=1\n", 16);
  for (const std::string& text : {garbage, withNul, std::string("no sections at all\nk=1\n")}) {
    const auto f = FromText(text);
    EXPECT_FALSE(f.SectionExists("robot"));
    EXPECT_EQ(f.ReadInteger("simulation", "timetolive", 0), 0);
  }
}

TEST(DefinitionFile, ReadsFromDiskAndMissingFileIsEmpty) {
  const auto path = TempFile("deffile_test.sdf");
  {
    // The inner block closes the stream, so the text is on disk before the file is read.
    std::ofstream out(path, std::ios::binary);
    out << "[robot]\nwidth=30\n";
  }
  TDefinitionFile f(path.string());
  EXPECT_EQ(f.FileName(), path.string());
  EXPECT_DOUBLE_EQ(f.ReadFloat("robot", "width", 40.0), 30.0);
  std::filesystem::remove(path);
  TDefinitionFile missing(path.string());
  EXPECT_FALSE(missing.SectionExists("robot"));
}

TEST(IniFile, WritesAndReadsBack) {
  const auto path = TempFile("ini_write.ini").string();
  {
    TIniFile ini(path);
    ini.WriteInteger("mainform", "Left", -12);
    ini.WriteBool("display", "fast", true);
    ini.WriteFloat("display", "mult", 0.25);
    ini.WriteString("trackrecording", "file", "tracks/run.xml");
    // The same key in other letter case replaces -12, and 20 is what the file must hold.
    ini.WriteInteger("MAINFORM", "left", 20);
    ASSERT_TRUE(ini.UpdateFile());
  }
  TIniFile back(path);
  EXPECT_EQ(back.ReadInteger("mainform", "Left", 0), 20);
  EXPECT_TRUE(back.ReadBool("display", "fast", false));
  EXPECT_DOUBLE_EQ(back.ReadFloat("display", "mult", 1.0), 0.25);
  EXPECT_EQ(back.ReadString("trackrecording", "file", ""), "tracks/run.xml");
  std::filesystem::remove(path);
}

TEST(IniFile, NumbersIgnoreTheProcessLocale) {
  // A locale whose decimal separator is "," must not change how reals are read or written.
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // Copied because later setlocale calls may overwrite the text the pointer refers to.
  const std::string saved = previous ? previous : "C";
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "fr_FR.UTF-8"))
    GTEST_SKIP() << "no locale with a decimal comma installed";
  TIniFile ini = TIniFile::FromText("[s]\nr=0.01\nc=0,01\n");
  ini.WriteFloat("s", "w", 1.5);
  // The results are kept in variables so the old locale is back before anything is compared.
  // "0,01" must not become a number even where the comma is the decimal sign, so it gives the
  // default 0.005.
  const double r = ini.ReadFloat("s", "r", 0.005);
  const double c = ini.ReadFloat("s", "c", 0.005);
  const std::string w = ini.ReadString("s", "w", "");
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_DOUBLE_EQ(r, 0.01);
  EXPECT_DOUBLE_EQ(c, 0.005);
  EXPECT_EQ(w, "1.5");
}

} // namespace
