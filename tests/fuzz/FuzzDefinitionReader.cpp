// The definition reader: the same bytes read from a file and from text give the same items and
// the same value for every kind of read, and each typed read agrees with the text it reads.
#include "zelka/core/DefinitionFiles.h"
#include "FuzzSupport.h"

#include <cmath>

using namespace zelka;

namespace {

void SameReads(const TIniFile& a, const TIniFile& b, const std::string& section, const std::string& key) {
  if (a.ReadString(section, key, "?") != b.ReadString(section, key, "?")) fuzz::Fail("ReadString " + key);
  if (a.ReadInteger(section, key, -7) != b.ReadInteger(section, key, -7)) fuzz::Fail("ReadInteger " + key);
  if (a.ReadBool(section, key, true) != b.ReadBool(section, key, true)) fuzz::Fail("ReadBool " + key);
  const double x = a.ReadFloat(section, key, 0.5), y = b.ReadFloat(section, key, 0.5);
  if (!(x == y || (std::isnan(x) && std::isnan(y)))) fuzz::Fail("ReadFloat " + key);
  if (a.ValueExists(section, key) != b.ValueExists(section, key)) fuzz::Fail("ValueExists " + key);
  if (a.SectionExists(section) != b.SectionExists(section)) fuzz::Fail("SectionExists " + section);

  // A typed read is the parse of the text read, or the default.
  const std::string text = a.ReadString(section, key, "");
  const std::int32_t integer = a.ReadInteger(section, key, -7);
  if (integer != (text.empty() ? -7 : ParseInteger(text).value_or(-7))) fuzz::Fail("integer of " + text);
  if (a.ReadBool(section, key, true) != ((text.empty() ? 1 : ParseInteger(text).value_or(1)) != 0))
    fuzz::Fail("boolean of " + text);
  const double real = text.empty() ? 0.5 : ParseReal(text).value_or(0.5);
  if (!(x == real || (std::isnan(x) && std::isnan(real)))) fuzz::Fail("real of " + text);
  if (text.size() > MaxIniValueLength) fuzz::Fail("value longer than the longest");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::Text(data, size);
  static const std::string path = fuzz::ScratchFile(".sdf");
  fuzz::WriteFile(path, bytes);
  const TIniFile fromFile(path);
  const TIniFile fromText = TIniFile::FromText(bytes, path);
  if (fromFile.Items().size() != fromText.Items().size()) fuzz::Fail("item count");
  for (std::size_t i = 0; i < fromText.Items().size(); ++i) {
    const TIniItem& a = fromFile.Items()[i];
    const TIniItem& b = fromText.Items()[i];
    if (a.Kind != b.Kind || a.Line != b.Line || a.Section != b.Section || a.Key != b.Key || a.Value != b.Value)
      fuzz::Fail("item " + std::to_string(i));
    if (b.Kind == TIniItem::TKind::ikKey) SameReads(fromFile, fromText, b.Section, b.Key);
  }
  return 0;
}
