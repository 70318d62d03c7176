// The textual form of components: writing, reading back, defaults, damaged text.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/rtl/component.h"
#include "platform/rtl/component_text.h"

namespace qel {
namespace {

// The EnumProp below maps these values by position to the names "shRed", "shGreen" and "shBlue".
// Value 9 is later used as a value with no name.
enum class TShade { shRed, shGreen, shBlue };

// An item with a nested collection of its own kind.
class TPart : public TCollectionItem {
 public:
  // children_ holds TParts, so a TPart can nest other TParts to any depth, which the nesting test
  // uses.
  TPart() : children_(CollectionItemClass<TPart>()) {}
  const std::string& GetLabel() const { return label_; }
  void SetLabel(const std::string& s) { label_ = s; }
  int GetSize() const { return size_; }
  void SetSize(int v) { size_ = v; }
  double GetRatio() const { return ratio_; }
  void SetRatio(double v) { ratio_ = v; }
  bool GetFlag() const { return flag_; }
  void SetFlag(bool b) { flag_ = b; }
  TCollection& GetChildren() { return children_; }

  static const TPropTable& Props();

 private:
  std::string label_;
  int size_ = 0;
  double ratio_ = 0;
  bool flag_ = false;
  TCollection children_;
};

// The table is a function-local static. Its "Children" entry is given the table itself inside its
// own initializer, so nested items are read and written with the same property list. Properties
// equal to their listed default are left out when writing, which is why an empty Label never
// appears.
const TPropTable& TPart::Props() {
  static const TPropTable table("TPart",
                                {
                                    StringProp<TPart>("Label", &TPart::GetLabel, &TPart::SetLabel, ""),
                                    IntegerProp<TPart>("Size", &TPart::GetSize, &TPart::SetSize, 0),
                                    FloatProp<TPart>("Ratio", &TPart::GetRatio, &TPart::SetRatio, 0.0),
                                    BooleanProp<TPart>("Flag", &TPart::GetFlag, &TPart::SetFlag, false),
                                    CollectionProp<TPart>("Children", &TPart::GetChildren, table),
                                });
  return table;
}

// One property of each kind the text format supports. The field initial values match the table
// defaults, so a fresh TGadget writes only the properties that have no default.
class TGadget : public TComponent {
 public:
  TGadget() : parts_(CollectionItemClass<TPart>()), spares_(CollectionItemClass<TPart>()) {}

  int GetID() const { return id_; }
  void SetID(int v) { id_ = v; }
  int GetCount() const { return count_; }
  void SetCount(int v) { count_ = v; }
  std::uint32_t GetMask() const { return mask_; }
  void SetMask(std::uint32_t v) { mask_ = v; }
  std::int64_t GetBig() const { return big_; }
  void SetBig(std::int64_t v) { big_ = v; }
  bool GetActive() const { return active_; }
  void SetActive(bool b) { active_ = b; }
  TShade GetShade() const { return shade_; }
  void SetShade(TShade s) { shade_ = s; }
  std::uint32_t GetOptions() const { return options_; }
  void SetOptions(std::uint32_t o) { options_ = o; }
  double GetWhen() const { return when_; }
  void SetWhen(double v) { when_ = v; }
  double GetScale() const { return scale_; }
  void SetScale(double v) { scale_ = v; }
  std::string GetTitle() const { return title_; }
  void SetTitle(const std::string& s) { title_ = s; }
  std::string GetNote() const { return note_; }
  void SetNote(const std::string& s) {
    // This throws on purpose. The test checks that a setter's exception reaches the caller of
    // ReadComponentText unchanged, rather than as a parser error.
    if (s == "forbidden") throw EConvertError("Note refused");
    note_ = s;
  }
  TCollection* GetParts() { return &parts_; }
  TCollection& GetSpares() { return spares_; }

  // ID and Note have no default (std::nullopt). They are always written, and a reader leaves them
  // alone when the text omits them. Mask reads into an unsigned 32-bit field, so -1 is out of
  // range. Big is 64-bit. Parts is reached through a pointer getter and Spares through a
  // reference, so both getter forms are used.
  static const TPropTable& Props() {
    static const TPropTable table(
        "TGadget",
        {
            IntegerProp<TGadget>("ID", &TGadget::GetID, &TGadget::SetID, std::nullopt),  // always written
            IntegerProp<TGadget>("Count", &TGadget::GetCount, &TGadget::SetCount, 7),
            IntegerProp<TGadget>("Mask", &TGadget::GetMask, &TGadget::SetMask, 0u),
            IntegerProp<TGadget>("Big", &TGadget::GetBig, &TGadget::SetBig, 0),
            BooleanProp<TGadget>("Active", &TGadget::GetActive, &TGadget::SetActive, true),
            EnumProp<TGadget>("Shade", &TGadget::GetShade, &TGadget::SetShade, {"shRed", "shGreen", "shBlue"},
                              TShade::shGreen),
            SetProp<TGadget>("Options", &TGadget::GetOptions, &TGadget::SetOptions, {"opA", "opB", "opC"},
                             0u),
            FloatProp<TGadget>("When", &TGadget::GetWhen, &TGadget::SetWhen, 0.0),
            FloatProp<TGadget>("Scale", &TGadget::GetScale, &TGadget::SetScale, 1.0),
            StringProp<TGadget>("Title", &TGadget::GetTitle, &TGadget::SetTitle, ""),
            StringProp<TGadget>("Note", &TGadget::GetNote, &TGadget::SetNote, std::nullopt),
            CollectionProp<TGadget>("Parts", &TGadget::GetParts, TPart::Props()),
            CollectionProp<TGadget>("Spares", &TGadget::GetSpares, TPart::Props()),
        });
    return table;
  }

 private:
  int id_ = 0;
  int count_ = 7;
  std::uint32_t mask_ = 0;
  std::int64_t big_ = 0;
  bool active_ = true;
  TShade shade_ = TShade::shGreen;
  std::uint32_t options_ = 0;
  double when_ = 0;
  double scale_ = 1.0;
  std::string title_;
  std::string note_;
  TCollection parts_;
  TCollection spares_;
};

TPart* AddPart(TCollection& c, const std::string& label) {
  auto* p = static_cast<TPart*>(c.Add());
  p->SetLabel(label);
  return p;
}

// This compares the bytes rather than using ==. With ==, -0.0 would equal 0.0 and every NaN would
// differ from itself.
bool SameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// With no object name passed, the header is "object TGadget", and the title is the only
// non-default property written.
std::string RoundTripString(const std::string& s) {
  TGadget g;
  g.SetTitle(s);
  TGadget back;
  ReadComponentText(WriteComponentText(g, TGadget::Props()), back, TGadget::Props());
  return back.GetTitle();
}

// Properties are written in table order, indented two spaces per level. Options 0b101 becomes
// [opA, opC], so bit 0 is the first name. The closing '>' follows the last item's "end" on the
// same line. A part with an empty label writes only its Children.
TEST(ComponentText, LayoutAndDefaultsLeftOut) {
  TGadget g;
  g.SetID(5);
  g.SetNote("n");
  g.SetShade(TShade::shBlue);
  g.SetOptions(0b101);
  g.SetActive(false);
  g.SetWhen(45678.5);
  AddPart(g.GetSpares(), "s1")->SetSize(3);
  TPart* p = AddPart(g.GetSpares(), "");
  AddPart(p->GetChildren(), "kid");
  const std::string expected =
      "object Gadget1: TGadget\n"
      "  ID = 5\n"
      "  Active = False\n"
      "  Shade = shBlue\n"
      "  Options = [opA, opC]\n"
      "  When = 45678.5\n"
      "  Note = 'n'\n"
      "  Spares = <\n"
      "    item\n"
      "      Label = 's1'\n"
      "      Size = 3\n"
      "    end\n"
      "    item\n"
      "      Children = <\n"
      "        item\n"
      "          Label = 'kid'\n"
      "        end>\n"
      "    end>\n"
      "end\n";
  EXPECT_EQ(WriteComponentText(g, TGadget::Props(), "Gadget1"), expected);

  TGadget fresh;  // all defaults: only the properties without one are written
  EXPECT_EQ(WriteComponentText(fresh, TGadget::Props()), "object TGadget\n  ID = 0\n  Note = ''\nend\n");
}

// Uses the extremes of each integer width: INT32_MIN, UINT32_MAX and INT64_MIN. Count 0 differs
// from its default 7, so it must be written. The last check requires that writing the read-back
// object gives the identical text.
TEST(ComponentText, RoundTripKeepsEveryValue) {
  TGadget g;
  g.SetID(-2147483647 - 1);
  g.SetCount(0);  // not the default 7
  g.SetMask(4294967295u);
  g.SetBig(std::numeric_limits<std::int64_t>::min());
  g.SetShade(TShade::shRed);
  g.SetOptions(0b111);
  g.SetScale(1.0);  // default
  g.SetTitle("Title");
  g.SetNote("");
  TPart* a = AddPart(*g.GetParts(), "a");
  a->SetRatio(0.1);
  a->SetFlag(true);
  AddPart(a->GetChildren(), "a.1")->SetSize(-1);
  AddPart(*g.GetParts(), "b");

  const std::string text = WriteComponentText(g, TGadget::Props(), "G");
  TGadget back;
  EXPECT_EQ(ReadComponentText(text, back, TGadget::Props()), "G");
  EXPECT_EQ(back.GetID(), g.GetID());
  EXPECT_EQ(back.GetCount(), 0);
  EXPECT_EQ(back.GetMask(), 4294967295u);
  EXPECT_EQ(back.GetBig(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(back.GetShade(), TShade::shRed);
  EXPECT_EQ(back.GetOptions(), 0b111u);
  EXPECT_EQ(back.GetTitle(), "Title");
  ASSERT_EQ(back.GetParts()->Count(), 2);
  auto* ba = static_cast<TPart*>(back.GetParts()->GetItems(0));
  EXPECT_EQ(ba->GetLabel(), "a");
  EXPECT_EQ(ba->GetRatio(), 0.1);
  EXPECT_TRUE(ba->GetFlag());
  ASSERT_EQ(ba->GetChildren().Count(), 1);
  EXPECT_EQ(static_cast<TPart*>(ba->GetChildren()[0])->GetSize(), -1);
  EXPECT_EQ(static_cast<TPart*>(back.GetParts()->GetItems(1))->GetLabel(), "b");
  EXPECT_EQ(WriteComponentText(back, TGadget::Props(), "G"), text);
}

// Each value is tried in When (default 0.0) and in Scale (default 1.0). A value equal to the
// default is left out and must come back from the reader's reset. So -0.0 in When must be written,
// because its bits differ from 0.0. Requiring no comma in the text means the decimal separator is
// never a comma.
TEST(ComponentText, FloatsRoundTripBitForBit) {
  const std::vector<double> values = {
      0.1,
      1.0 / 3.0,
      1e300,
      -0.0,
      0.0,
      5e-324,
      -5e-324,
      2.2250738585072009e-308,
      DBL_MIN,
      DBL_MAX,
      -DBL_MAX,
      45678.999999999993,
      123456789.125,
      1.0,
      -1.5,
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(),
  };
  for (double v : values) {
    for (int which = 0; which < 2; ++which) {  // default 0.0 and default 1.0
      TGadget g;
      which ? g.SetScale(v) : g.SetWhen(v);
      TGadget back;
      // Starting at 99 means an omitted property comes back right only if the reader resets it to
      // its default.
      back.SetWhen(99);
      back.SetScale(99);
      const std::string text = WriteComponentText(g, TGadget::Props());
      ReadComponentText(text, back, TGadget::Props());
      const double got = which ? back.GetScale() : back.GetWhen();
      EXPECT_TRUE(SameBits(got, v)) << v << " came back as " << got << " from\n" << text;
      EXPECT_EQ(text.find(','), std::string::npos);
    }
  }
  // Only NaN-ness is checked for NaN, not its exact bit pattern.
  TGadget g;
  g.SetWhen(std::nan(""));
  TGadget back;
  ReadComponentText(WriteComponentText(g, TGadget::Props()), back, TGadget::Props());
  EXPECT_TRUE(std::isnan(back.GetWhen()));
}

// Covers quotes, control bytes, an embedded NUL and several kinds of invalid UTF-8. The written
// text may hold only newlines and bytes 0x20 and above other than 0x7F. So 0xFF and the overlong
// pair must not appear raw, while valid UTF-8 such as "Zoë" stays readable inside quotes.
TEST(ComponentText, AnyByteStringSurvives) {
  const std::vector<std::string> values = {
      "",
      "O'Neil",
      "''",
      "'",
      "tab\there, line\nbreak\r\n",
      std::string("nul\0inside", 10),
      "Zoë 日本語 🙂",
      "\xFF\xFE",           // not UTF-8
      "\x80 alone",         // continuation byte alone
      "cut \xE6\x97",       // truncated sequence
      "\xC0\xAF overlong",  // overlong "/"
      "\xED\xA0\x80 surr",  // surrogate
      "\xF4\x90\x80\x80",   // above U+10FFFF
      "#35",
      "del\x7F",
      "end",
      " item > < = [ ]",
  };
  for (const std::string& v : values) {
    EXPECT_EQ(RoundTripString(v), v);
    TGadget g;
    g.SetTitle(v);
    const std::string text = WriteComponentText(g, TGadget::Props());
    for (char c : text) {
      const auto b = static_cast<unsigned char>(c);
      EXPECT_TRUE(b == '\n' || (b >= 0x20 && b != 0x7F)) << "raw control byte " << int(b) << " in " << text;
    }
    EXPECT_EQ(text.find('\xFF'), std::string::npos);
    EXPECT_EQ(text.find("\xC0\xAF"), std::string::npos);
  }
  TGadget z;
  z.SetTitle("Zoë");
  EXPECT_NE(WriteComponentText(z, TGadget::Props()).find("'Zoë'"), std::string::npos);
}

// A property with a default that the text omits is reset to that default, and an omitted
// collection is emptied. ID has no default, so it keeps 77.
TEST(ComponentText, ReaderAppliesTheDefaultsTheWriterLeftOut) {
  TGadget target;  // full of non-default values
  target.SetCount(1);
  target.SetMask(9);
  target.SetActive(false);
  target.SetShade(TShade::shBlue);
  target.SetOptions(3);
  target.SetWhen(2.5);
  target.SetScale(-0.0);
  target.SetTitle("old");
  target.SetID(77);
  AddPart(*target.GetParts(), "old part");
  ReadComponentText("object TGadget\n  Note = 'x'\nend\n", target, TGadget::Props());
  TGadget fresh;
  EXPECT_EQ(target.GetCount(), 7);
  EXPECT_EQ(target.GetMask(), 0u);
  EXPECT_TRUE(target.GetActive());
  EXPECT_EQ(target.GetShade(), TShade::shGreen);
  EXPECT_EQ(target.GetOptions(), 0u);
  EXPECT_TRUE(SameBits(target.GetWhen(), 0.0));
  EXPECT_TRUE(SameBits(target.GetScale(), 1.0));
  EXPECT_EQ(target.GetTitle(), "");
  EXPECT_EQ(target.GetParts()->Count(), 0);
  EXPECT_EQ(target.GetID(), 77);  // no default: left as it was
  EXPECT_EQ(target.GetNote(), "x");

  // A new item starts from the defaults too, whatever its constructor did.
  ReadComponentText("object TGadget Parts = < item end > end", target, TGadget::Props());
  // The new part's label is checked as empty, which is the default applied by the reader.
  ASSERT_EQ(target.GetParts()->Count(), 1);
  EXPECT_EQ(static_cast<TPart*>(target.GetParts()->GetItems(0))->GetLabel(), "");
}

// Keywords, class, property, enum and set names are all matched without regard to case, and the
// layout may sit on one line. 'a'#10'b' joins into "a\nb". [OPB,opc] sets bits 1 and 2, giving
// 0b110.
TEST(ComponentText, ReaderIsLenientAboutLayoutAndCase) {
  TGadget g;
  EXPECT_EQ(ReadComponentText("OBJECT x : tgadget active=FALSE shade=SHBLUE options=[OPB,opc] "
                              "title='a'#10'b' parts=<ITEM label='p' END> END",
                              g, TGadget::Props()),
            "x");
  EXPECT_FALSE(g.GetActive());
  EXPECT_EQ(g.GetShade(), TShade::shBlue);
  EXPECT_EQ(g.GetOptions(), 0b110u);
  EXPECT_EQ(g.GetTitle(), "a\nb");
  EXPECT_EQ(g.GetParts()->Count(), 1);
}

TEST(ComponentText, MalformedTextRaisesParserError) {
  const std::string head = "object TGadget\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "Expected object on line 1"},
      {"object", "Expected class name on line 1"},
      {"object TGadget", "Unexpected end of text on line 1"},
      {"object TOther\nend", "Class TOther is not TGadget on line 1"},
      {"object a: \nend", "Class end is not TGadget on line 2"},
      {head + "  Nope = 1\nend", "Property Nope does not exist in TGadget on line 2"},
      {head + "  ID 1\nend", "Expected '=' on line 2"},
      {head + "  ID = 'x'\nend", "Expected an integer for ID on line 2"},
      {head + "  ID = 1.5\nend", "Expected an integer for ID on line 2"},
      {head + "  ID = +5\nend", "Expected an integer for ID on line 2"},
      {head + "  ID = 2147483648\nend", "Integer out of range for ID on line 2"},
      {head + "  Mask = -1\nend", "Integer out of range for Mask on line 2"},
      {head + "  Big = 9223372036854775808\nend", "Expected an integer for Big on line 2"},
      {head + "  Active = Maybe\nend", "Expected True or False for Active on line 2"},
      {head + "  Shade = shPink\nend", "Invalid value shPink for Shade on line 2"},
      {head + "  Shade = 1\nend", "Expected an identifier for Shade on line 2"},
      {head + "  Options = [opA,\nend", "Invalid value end for Options on line 3"},
      {head + "  Options = [opZ]\nend", "Invalid value opZ for Options on line 2"},
      {head + "  Options = [opA opB]\nend", "Expected ',' on line 2"},
      {head + "  Title = 'abc\nend", "Unterminated string on line 2"},
      {head + "  Title = 'abc", "Unterminated string on line 2"},
      {head + "  Title = #256\nend", "Invalid character code in string on line 2"},
      {head + "  Title = #\nend", "Invalid character code in string on line 2"},
      {head + "  Title = 5\nend", "Expected a string for Title on line 2"},
      {head + "  When = 1e999\nend", "Expected a number for When on line 2"},
      {head + "  When = abc\nend", "Expected a number for When on line 2"},
      {head + "  When = 0x10\nend", "Expected a number for When on line 2"},
      {head + "  Parts = < item Label = 'x' >\nend", "Expected property name on line 2"},
      {head + "  Parts = < junk >\nend", "Expected item or '>' in Parts on line 2"},
      {head + "  Parts = <\n", "Expected item or '>' in Parts on line 3"},
      {head + "end\nend\n", "Text after the end of the object on line 3"},
      {head + std::string("  Title = 'a'\0\nend", 18), "Invalid character (code 0) on line 2"},
      {head + "  Title = 'a' ; \nend", "Invalid character (code 59) on line 2"},
  };
  // A text that reads without throwing counts as a failure.
  for (const auto& [text, message] : cases) {
    TGadget g;
    try {
      ReadComponentText(text, g, TGadget::Props());
      ADD_FAILURE() << "accepted: " << text;
    } catch (const EParserError& e) {
      EXPECT_EQ(e.Message(), message) << "for: " << text;
    }
  }
}

// For depth 2 the text is "object TGadget\nParts = < item Children = < item end > end >\nend\n".
// Exactly kMaxNesting levels read, and writing that object back reads again. kMaxNesting+1 and
// 100000 levels must be refused with the nesting message.
TEST(ComponentText, NestingIsBounded) {
  auto nested = [](int depth) {
    std::string text = "object TGadget\nParts = <";
    for (int i = 1; i < depth; ++i) text += " item Children = <";
    text += " item end";
    for (int i = 1; i < depth; ++i) text += " > end";
    return text + " >\nend\n";
  };
  TGadget ok;
  EXPECT_NO_THROW(ReadComponentText(nested(kMaxNesting), ok, TGadget::Props()));
  // The same depth written back reads back.
  EXPECT_NO_THROW(ReadComponentText(WriteComponentText(ok, TGadget::Props()), ok, TGadget::Props()));
  for (int depth : {kMaxNesting + 1, 100000}) {
    TGadget g;
    try {
      ReadComponentText(nested(depth), g, TGadget::Props());
      ADD_FAILURE() << depth;
    } catch (const EParserError& e) {
      EXPECT_NE(e.Message().find("Collections nested too deeply"), std::string::npos);
    }
  }
}

TEST(ComponentText, TruncatedAndDamagedTextNeverCrashes) {
  TGadget g;
  g.SetTitle("It's 日本");
  g.SetWhen(0.1);
  g.SetOptions(2);
  AddPart(AddPart(*g.GetParts(), "a")->GetChildren(), "b")->SetRatio(1e300);
  const std::string text = WriteComponentText(g, TGadget::Props(), "G");
  // Every proper prefix that does not end in the final "end" is refused.
  const size_t last_end = text.rfind("end");
  // n runs up to last_end+2, so even the longest prefix ends in "en" and lacks the final "d".
  for (size_t n = 0; n < last_end + 3; ++n) {
    TGadget r;
    EXPECT_THROW(ReadComponentText(text.substr(0, n), r, TGadget::Props()), EParserError) << n;
  }
  // Every byte replaced by a few hostile values: either read or refused.
  for (size_t i = 0; i < text.size(); ++i) {
    // Either outcome passes here. Only a different exception type or a crash fails the test.
    for (char c : {'\0', '\'', '<', '>', '#', '9', '\xFF', 'x'}) {
      std::string damaged = text;
      damaged[i] = c;
      TGadget r;
      try {
        ReadComponentText(damaged, r, TGadget::Props());
      } catch (const EParserError&) {
      }
    }
  }
}

// Writing refuses an object name containing spaces and an enum value with no name, both with
// EParserError. Writing a component of another class under TGadget's table raises
// EAssertionFailed.
TEST(ComponentText, SetterErrorsPassThroughAndNamesAreChecked) {
  TGadget g;
  EXPECT_THROW(ReadComponentText("object TGadget Note = 'forbidden' end", g, TGadget::Props()),
               EConvertError);
  EXPECT_THROW(WriteComponentText(g, TGadget::Props(), "not a name"), EParserError);
  g.SetShade(static_cast<TShade>(9));
  EXPECT_THROW(WriteComponentText(g, TGadget::Props()), EParserError);
  TComponent other;
  EXPECT_THROW(WriteComponentText(other, TGadget::Props()), EAssertionFailed);
}

// The TPropTable constructor refuses names that differ only in case ("A" and "a"), the keyword
// "end" as a property name, and an enum with no value names.
TEST(ComponentText, PropertyTablesAreChecked) {
  auto get = &TGadget::GetCount;
  auto set = &TGadget::SetCount;
  EXPECT_THROW(
      TPropTable("TX", {IntegerProp<TGadget>("A", get, set, 0), IntegerProp<TGadget>("a", get, set, 0)}),
      EAssertionFailed);
  EXPECT_THROW(TPropTable("TX", {IntegerProp<TGadget>("end", get, set, 0)}), EAssertionFailed);
  EXPECT_THROW(
      TPropTable("TX", {EnumProp<TGadget>("S", &TGadget::GetShade, &TGadget::SetShade, {}, std::nullopt)}),
      EAssertionFailed);
}

}  // namespace
}  // namespace qel
