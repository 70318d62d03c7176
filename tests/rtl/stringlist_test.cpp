// String lists: sorting, names and values, comma text, files.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/rtl/lists.h"
#include "platform/rtl/streams.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

using Items = std::vector<std::string>;

// Copies the items through Count and operator[] so whole lists can be compared with one EXPECT_EQ.
Items ItemsOf(const TStrings& s) {
  Items v;
  for (int i = 0; i < s.Count(); ++i) v.push_back(s[i]);
  return v;
}

// Clears first, so a reused list holds exactly the given items.
void SetItems(TStrings& s, const Items& items) {
  s.Clear();
  for (const auto& i : items) s.Add(i);
}

TEST(TStringList, CommaTextWritesAndReadsBack) {
  struct Case {
    Items items;
    std::string text;
  };
  // The table expects quoting for items holding a comma, quote, blank, tab or line break, with
  // inner quotes doubled. An empty item is quoted only when it is the sole item, since plain ""
  // reads back as an empty list. Elsewhere an empty item is written as nothing between commas.
  const std::vector<Case> cases = {
      {{"a", "b"}, "a,b"},
      {{"host name", "user"}, "\"host name\",user"},
      {{"x,y"}, "\"x,y\""},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
      {{""}, "\"\""},
      {{"a", "", "b"}, "a,,b"},
      {{"a", ""}, "a,"},
      {{"", ""}, ","},
      {{"tab\there", "line\r\nbreak"}, "\"tab\there\",\"line\r\nbreak\""},
      {{"Zoë", "日本"}, "Zoë,日本"},
      {{" lead", "trail "}, "\" lead\",\"trail \""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    TStringList list;
    SetItems(list, c.items);
    EXPECT_EQ(list.GetCommaText(), c.text);
    TStringList back;
    back.SetCommaText(c.text);
    EXPECT_EQ(ItemsOf(back), c.items) << "reading " << c.text;
  }
}

// Each row starts from a list holding "old", so SetCommaText must replace the items rather than
// append to them.
TEST(TStringList, CommaTextSplitsAtBlanksAndCommasOutsideQuotes) {
  struct Case {
    std::string text;
    Items items;
  };
  // Outside quotes, a blank splits like a comma, and blanks around delimiters are dropped. Text
  // right after a closing quote starts a new item, and an unterminated quote runs to the end. A
  // doubled quote inside quotes gives one quote. A trailing comma adds one empty item, but a comma
  // followed only by blanks adds none, and blanks alone give an empty list.
  const std::vector<Case> cases = {
      {"a b", {"a", "b"}},
      {"  a ,  b  ", {"a", "b"}},
      {"\"a b\"c", {"a b", "c"}},
      {"\"unterminated, text", {"unterminated, text"}},
      {"\"x\"\"y\"", {"x\"y"}},
      {",a", {"", "a"}},
      {"a,", {"a", ""}},
      {"a, ", {"a"}},  // a delimiter followed by blanks only adds nothing
      {"\"\"", {""}},
      {"   ", {}},
  };
  for (const auto& c : cases) {
    TStringList list;
    list.Add("old");
    list.SetCommaText(c.text);
    EXPECT_EQ(ItemsOf(list), c.items) << "reading [" << c.text << "]";
  }
}

TEST(TStringList, DelimitedTextUsesItsOwnDelimiterAndQuote) {
  TStringList list;
  list.SetDelimiter(';');
  list.SetQuoteChar('\'');
  SetItems(list, {"a;b", "c", "it's"});
  // "a;b" is quoted with the list's own quote because it holds the delimiter ";", and the quote in
  // "it's" is doubled.
  EXPECT_EQ(list.GetDelimitedText(), "'a;b';c;'it''s'");
  // GetCommaText keeps using the comma and double quote, so neither "a;b" nor "it's" needs quoting
  // there.
  EXPECT_EQ(list.GetCommaText(), "a;b,c,it's");
  TStringList back;
  back.SetDelimiter(';');
  back.SetQuoteChar('\'');
  back.SetDelimitedText(list.GetDelimitedText());
  EXPECT_EQ(ItemsOf(back), ItemsOf(list));
}

TEST(TStringList, TextJoinsWithCrLfAndSplitsAtAnyLineBreak) {
  TStringList list;
  SetItems(list, {"a", "", "b"});
  // Every item, the last included, is followed by a line break, and an empty item gives an empty
  // line.
  EXPECT_EQ(list.GetText(), "a\r\n\r\nb\r\n");
  struct Case {
    std::string text;
    Items items;
  };
  // SetText splits at CR LF, at LF alone or at CR alone. A final break adds no empty item, but LF
  // followed by CR counts as two breaks, with an empty item between them.
  const std::vector<Case> cases = {
      {"a\r\nb", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\n\rb", {"a", "", "b"}},
      {"", {}},
      {"\r\n", {""}},
      {"x", {"x"}},
  };
  for (const auto& c : cases) {
    list.SetText(c.text);
    EXPECT_EQ(ItemsOf(list), c.items);
  }
  // The line break is the list's own setting and is used when joining.
  list.SetLineBreak("\n");
  SetItems(list, {"a", "b"});
  EXPECT_EQ(list.GetText(), "a\nb\n");
}

TEST(TStringList, SortedListsAndDuplicates) {
  struct Case {
    TDuplicates dup;
    bool raises;
    Items after;
  };
  // Comparison ignores case by default, so "banana" duplicates "Banana". dupIgnore leaves the list
  // as it was, dupAccept inserts the new string before the existing one at index 1, and dupError
  // raises without changing the list.
  const std::vector<Case> cases = {
      {TDuplicates::dupIgnore, false, {"apple", "Banana", "cherry"}},
      {TDuplicates::dupAccept, false, {"apple", "banana", "Banana", "cherry"}},
      {TDuplicates::dupError, true, {"apple", "Banana", "cherry"}},
  };
  for (const auto& c : cases) {
    TStringList list;
    list.SetDuplicates(c.dup);
    list.SetSorted(true);
    for (const char* s : {"cherry", "Banana", "apple"}) list.Add(s);
    if (c.raises) {
      EXPECT_THROW(list.Add("banana"), EStringListError);
    } else {
      const int at = list.Add("banana");
      // Add returns index 1 in both cases that do not raise.
      EXPECT_EQ(at, 1);
    }
    EXPECT_EQ(ItemsOf(list), c.after);
    int index = -1;
    EXPECT_TRUE(list.Find("BANANA", index));
    EXPECT_EQ(index, 1);
    EXPECT_FALSE(list.Find("blueberry", index));
    // When Find fails, index is where the string would be inserted: before "cherry", which is the
    // last item in every row.
    EXPECT_EQ(index, static_cast<int>(c.after.size()) - 1);  // before "cherry"
    EXPECT_EQ(list.IndexOf("CHERRY"), static_cast<int>(c.after.size()) - 1);
  }
}

TEST(TStringList, SortedListRefusesPlacement) {
  TStringList list;
  list.SetSorted(true);
  list.Add("b");
  list.Add("a");
  // Insert and SetStrings place an item by position and would break the order, so a sorted list
  // raises and keeps "a", "b".
  EXPECT_THROW(list.Insert(0, "z"), EStringListError);
  EXPECT_THROW(list.SetStrings(0, "z"), EStringListError);
  try {
    list.Insert(0, "z");
  } catch (const EStringListError& e) {
    EXPECT_EQ(e.Message(), "Operation not allowed on sorted list");
  }
  EXPECT_EQ(ItemsOf(list), (Items{"a", "b"}));
}

TEST(TStringList, CaseSensitivity) {
  TStringList list;
  SetItems(list, {"b", "B", "a"});
  EXPECT_EQ(list.IndexOf("B"), 0);  // case-insensitive by default
  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOf("B"), 1);
  list.SetSorted(true);
  // Case-sensitive sorting follows byte order, where capital letters come first.
  EXPECT_EQ(ItemsOf(list), (Items{"B", "a", "b"}));  // byte order
  // Turning case sensitivity off on a sorted list re-sorts it, which moves "a" to the front.
  list.SetCaseSensitive(false);                      // re-sorts
  int index = -1;
  EXPECT_TRUE(list.Find("A", index));
  EXPECT_EQ(index, 0);
  EXPECT_EQ(list[0], "a");
}

TEST(TStringList, NamesAndValues) {
  TStringList list;
  SetItems(list, {"Host=alpha", "Port=5", "plain", "Empty=", "eq=a=b"});
  // The name is the text before the first "=", so an item without "=" has an empty name and an
  // empty value. Lookups by name ignore case, and the value keeps any later "=": "eq=a=b" gives
  // "a=b".
  EXPECT_EQ(list.GetNames(0), "Host");
  EXPECT_EQ(list.GetNames(2), "");
  EXPECT_EQ(list.GetValues("host"), "alpha");
  EXPECT_EQ(list.GetValues("eq"), "a=b");
  EXPECT_EQ(list.GetValues("missing"), "");
  EXPECT_EQ(list.GetValueFromIndex(2), "");
  EXPECT_EQ(list.IndexOfName("EMPTY"), 3);
  EXPECT_EQ(list.IndexOfName("plain"), -1);

  // SetValues replaces an existing name in place, appends an unknown one at the end, and deletes
  // the item when given an empty value. After "Host" at index 0 is deleted, "Port" moves up to
  // index 0.
  list.SetValues("Port", "6");  // replaced in place
  EXPECT_EQ(list[1], "Port=6");
  list.SetValues("User", "bob");  // added
  EXPECT_EQ(list[5], "User=bob");
  list.SetValues("Host", "");  // deleted
  EXPECT_EQ(list.IndexOfName("Host"), -1);
  list.SetValueFromIndex(0, "7");
  EXPECT_EQ(list[0], "Port=7");

  TStringList sorted;
  sorted.SetSorted(true);
  sorted.SetValues("b", "1");
  sorted.SetValues("a", "2");
  // In the sorted list, the existing "b" entry is still updated and the order kept.
  sorted.SetValues("b", "3");  // a sorted list cannot replace in place: still works
  EXPECT_EQ(ItemsOf(sorted), (Items{"a=2", "b=3"}));
}

TEST(TStringList, ObjectsTravelWithTheirStrings) {
  TObject one, two;
  TStringList list;
  list.AddObject("one", &one);
  list.AddObject("two", &two);
  // Exchange and Move carry each item's object pointer along with its string. [one, two] becomes
  // [two, one], then [one, two] again.
  list.Exchange(0, 1);
  EXPECT_EQ(list.GetObjects(0), &two);
  list.Move(0, 1);
  EXPECT_EQ(list.GetObjects(1), &two);
  EXPECT_EQ(list.IndexOfObject(&one), 0);
  TStringList copy;
  // Assign copies the object pointers as well as the strings. AddStrings then appends, doubling
  // the count to 4.
  copy.Assign(list);
  EXPECT_EQ(ItemsOf(copy), ItemsOf(list));
  EXPECT_EQ(copy.GetObjects(0), &one);
  EXPECT_TRUE(copy.Equals(list));
  copy.AddStrings(list);
  EXPECT_EQ(copy.Count(), 4);
  // Indexes outside the list raise EListError.
  EXPECT_THROW(list.GetObjects(2), EListError);
  EXPECT_THROW(list.Delete(-1), EListError);
}

TEST(TStringList, ChangeEventsFollowTheUpdateBracket) {
  TStringList list;
  int changing = 0, changed = 0;
  // OnChanging receives the list itself as sender.
  list.OnChanging = [&](TObject* sender) {
    EXPECT_EQ(sender, &list);
    ++changing;
  };
  list.OnChange = [&](TObject*) { ++changed; };
  list.Add("a");
  // Outside an update bracket, each Add fires one change.
  EXPECT_EQ(changed, 1);
  list.BeginUpdate();
  list.BeginUpdate();
  list.Add("b");
  list.SetText("x\ny\nz");
  list.EndUpdate();
  EXPECT_EQ(changed, 1);
  // Brackets nest, and only the outermost EndUpdate fires. The Add and SetText inside therefore
  // count as one changing and one change in total.
  list.EndUpdate();
  EXPECT_EQ(changed, 2);
  EXPECT_EQ(changing, 2);
  // SetCommaText brackets its own work, so replacing all items fires a single change.
  list.SetCommaText("p,q");  // one bracket of its own
  EXPECT_EQ(changed, 3);
}

TEST(TStringList, FilesAndStreams) {
  testing::TempDir dir;
  const std::string path = dir.File("lines.txt");
  TStringList list;
  SetItems(list, {"first", "Zoë", "", "last"});
  list.SaveToFile(path);
  std::ifstream in(path, std::ios::binary);
  std::stringstream raw;
  raw << in.rdbuf();
  // SaveToFile ends every line, the last too, with CR LF and writes the UTF-8 bytes unchanged.
  EXPECT_EQ(raw.str(), "first\r\nZoë\r\n\r\nlast\r\n");

  TStringList back;
  back.LoadFromFile(path);
  EXPECT_EQ(ItemsOf(back), ItemsOf(list));

  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Starts the file with a UTF-8 byte-order mark and leaves the last line without a break.
    out << "\xEF\xBB\xBFwith bom\nx";
  }
  back.LoadFromFile(path);
  // The mark is dropped from the first item, and the unterminated last line is still read.
  EXPECT_EQ(ItemsOf(back), (Items{"with bom", "x"}));
  EXPECT_THROW(back.LoadFromFile(dir.File("missing.txt")), EFOpenError);

  TStringStream stream("skip\nme");
  stream.SetPosition(5);
  // LoadFromStream reads from the stream's current position, here just after "skip\n".
  back.LoadFromStream(stream);
  EXPECT_EQ(ItemsOf(back), (Items{"me"}));
}

}  // namespace
}  // namespace qel
