// The textual form of an object with its collections, written and read through
// hand-written property tables (no general reflection). Used to persist table
// definitions; any object can take part by describing its properties.
//
// Text layout (what WriteComponentText produces; indentation 2 per level, "\n"
// line ends):
//   object TableDef1: TTableDef          "object TTableDef" when unnamed
//     TableID = 5                        integer, decimal
//     Encrypted = True                   boolean: True / False
//     SortOrder = soASCII                enumeration: its identifier
//     Options = [ixPrimary, ixUnique]    set: identifiers of the members
//     CreationDate = 45678.5             float: shortest exact form, "." always;
//                                        INF, -INF, NAN for the non-finite
//     TableName = 'O''Neil'#9'x'         string: see below
//     InternalFields = <                 collection: its items, in order
//       item
//         FieldName = 'ID'
//       end
//       item
//       end>
//   end
// Properties are written in table order. A property equal to its default is
// not written (an empty collection neither); a float equals its default only
// bit for bit (so -0.0 is written when the default is 0.0).
//
// Strings: a sequence of segments without blanks between them. A quoted
// segment '…' holds bytes as they are, a quote doubled; a segment #n (n
// decimal, 0..255) is the single byte n. The writer puts printable ASCII and
// valid UTF-8 sequences in quotes and writes control bytes, DEL and bytes of
// invalid UTF-8 as #n, so any byte string survives and the text is UTF-8.
//
// Reading (grammar; tokens may be separated by any blanks, tabs and line ends;
// keywords and identifiers are case-insensitive):
//   text       = "object" [name ":"] class props "end"
//   props      = { ident "=" value }
//   value      = integer | float | string | ident | set | collection
//   set        = "[" [ident {"," ident}] "]"
//   collection = "<" { "item" props "end" } ">"
// Before the properties of an object (the root, or a new collection item) are
// read, every property with a default is set to it and every collection is
// cleared: a property absent from the text gets exactly the default the writer
// left out. A property without a default keeps its value when absent.
// The reader is bounded: it never reads past the text, nests collections at
// most kMaxNesting deep, and raises EParserError "<reason> on line <n>" for any
// malformed, truncated or unknown input (unknown property or identifier, value
// of the wrong kind, integer out of the property's range, text after the final
// end). Exceptions raised by a property's setter pass through unchanged. After
// a failure the object is partly read: read into a fresh object.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "platform/rtl/collection.h"
#include "platform/rtl/object.h"
#include "platform/rtl/sysutils.h"
#include "qelapi.h"

namespace qel {

class QEL_API EParserError : public Exception {
 public:
  using Exception::Exception;
};

class TPropTable;

enum class TPropKind { pkInteger, pkBoolean, pkEnum, pkSet, pkFloat, pkString, pkCollection };

// One property: its name, kind, default and accessors. Build it with the
// helpers below (IntegerProp, BooleanProp, …) rather than by hand.
struct QEL_API TPropInfo {
  std::string Name;
  TPropKind Kind = TPropKind::pkInteger;
  bool HasDefault = false;
  std::int64_t DefaultOrd = 0;  // integer, boolean (0/1), enumeration ordinal, set bit mask
  double DefaultFloat = 0;
  std::string DefaultString;
  std::int64_t MinValue = 0;  // integer: the range the reader accepts
  std::int64_t MaxValue = 0;
  std::vector<std::string> Identifiers;   // enumeration / set members, by ordinal (bit)
  const TPropTable* ItemTable = nullptr;  // collection: the items' properties

  std::function<std::int64_t(const TObject&)> GetOrd;
  std::function<void(TObject&, std::int64_t)> SetOrd;
  std::function<double(const TObject&)> GetFloat;
  std::function<void(TObject&, double)> SetFloat;
  std::function<std::string(const TObject&)> GetString;
  std::function<void(TObject&, const std::string&)> SetString;
  // The collection of the object (the writer only reads it).
  std::function<TCollection&(const TObject&)> GetCollection;
};

// The properties of one class, in the order they are written. Checked when
// built (QEL_ASSERT): names unique (case-insensitive) and identifiers,
// enumerations and sets with 1..64 identifiers, collections with an item table,
// every accessor of the kind present.
class QEL_API TPropTable {
 public:
  TPropTable(std::string className, std::vector<TPropInfo> props);
  const std::string& ClassName() const { return class_name_; }
  const std::vector<TPropInfo>& Props() const { return props_; }
  const TPropInfo* Find(std::string_view name) const;  // case-insensitive; nullptr if absent

 private:
  std::string class_name_;
  std::vector<TPropInfo> props_;
};

constexpr int kMaxNesting = 32;

// Writes `obj` described by `table`. `name` must be empty or an identifier.
QEL_API std::string WriteComponentText(const TObject& obj, const TPropTable& table,
                                       std::string_view name = {});

// Reads `text` into `obj`; the class on the first line must be `table`'s.
// Returns the object name of the first line (empty when none).
QEL_API std::string ReadComponentText(std::string_view text, TObject& obj, const TPropTable& table);

// ------------------------------------------------------------------ helpers
// Each helper adapts a getter and a setter of class T (member function
// pointers or callables taking T&) to a TPropInfo. `def` is the default, or
// std::nullopt for a property that is always written.

namespace component_text_detail {
[[noreturn]] QEL_API void WrongClass(const TObject& obj, const char* expected);
template <class T>
const T& Target(const TObject& obj) {
  const T* t = dynamic_cast<const T*>(&obj);
  if (!t) WrongClass(obj, typeid(T).name());
  return *t;
}
template <class T>
T& Target(TObject& obj) {
  T* t = dynamic_cast<T*>(&obj);
  if (!t) WrongClass(obj, typeid(T).name());
  return *t;
}
template <class T, class Get>
using Value = std::remove_cvref_t<std::invoke_result_t<Get, const T&>>;
inline TCollection& Deref(TCollection& c) {
  return c;
}
inline TCollection& Deref(TCollection* c) {
  QEL_ASSERT(c != nullptr, "Collection property has no collection");
  return *c;
}
template <class T, class Get, class Set>
TPropInfo OrdinalProp(std::string name, TPropKind kind, Get get, Set set) {
  using V = Value<T, Get>;
  TPropInfo p;
  p.Name = std::move(name);
  p.Kind = kind;
  p.GetOrd = [get](const TObject& o) { return static_cast<std::int64_t>(std::invoke(get, Target<T>(o))); };
  p.SetOrd = [set](TObject& o, std::int64_t v) { std::invoke(set, Target<T>(o), static_cast<V>(v)); };
  return p;
}
}  // namespace component_text_detail

// An integer property; the reader accepts the range of the getter's type.
template <class T, class Get, class Set>
TPropInfo IntegerProp(std::string name, Get get, Set set,
                      std::optional<component_text_detail::Value<T, Get>> def) {
  using V = component_text_detail::Value<T, Get>;
  static_assert(std::is_integral_v<V> && !std::is_same_v<V, bool>, "IntegerProp needs an integer getter");
  TPropInfo p = component_text_detail::OrdinalProp<T>(std::move(name), TPropKind::pkInteger, get, set);
  p.MinValue = static_cast<std::int64_t>(std::numeric_limits<V>::min());
  if constexpr (std::is_unsigned_v<V> && sizeof(V) >= sizeof(std::int64_t))
    p.MaxValue = std::numeric_limits<std::int64_t>::max();
  else
    p.MaxValue = static_cast<std::int64_t>(std::numeric_limits<V>::max());
  p.HasDefault = def.has_value();
  if (def) p.DefaultOrd = static_cast<std::int64_t>(*def);
  return p;
}

template <class T, class Get, class Set>
TPropInfo BooleanProp(std::string name, Get get, Set set, std::optional<bool> def) {
  TPropInfo p = component_text_detail::OrdinalProp<T>(std::move(name), TPropKind::pkBoolean, get, set);
  p.HasDefault = def.has_value();
  p.DefaultOrd = def.value_or(false) ? 1 : 0;
  return p;
}

// An enumeration whose ordinal i is written as identifiers[i].
template <class T, class Get, class Set>
TPropInfo EnumProp(std::string name, Get get, Set set, std::vector<std::string> identifiers,
                   std::optional<component_text_detail::Value<T, Get>> def) {
  TPropInfo p = component_text_detail::OrdinalProp<T>(std::move(name), TPropKind::pkEnum, get, set);
  p.Identifiers = std::move(identifiers);
  p.HasDefault = def.has_value();
  if (def) p.DefaultOrd = static_cast<std::int64_t>(*def);
  return p;
}

// A set held as a bit mask: bit i set means identifiers[i] is a member.
template <class T, class Get, class Set>
TPropInfo SetProp(std::string name, Get get, Set set, std::vector<std::string> identifiers,
                  std::optional<component_text_detail::Value<T, Get>> def) {
  TPropInfo p = component_text_detail::OrdinalProp<T>(std::move(name), TPropKind::pkSet, get, set);
  p.Identifiers = std::move(identifiers);
  p.HasDefault = def.has_value();
  if (def) p.DefaultOrd = static_cast<std::int64_t>(*def);
  return p;
}

template <class T, class Get, class Set>
TPropInfo FloatProp(std::string name, Get get, Set set, std::optional<double> def) {
  TPropInfo p;
  p.Name = std::move(name);
  p.Kind = TPropKind::pkFloat;
  p.HasDefault = def.has_value();
  p.DefaultFloat = def.value_or(0.0);
  p.GetFloat = [get](const TObject& o) {
    return static_cast<double>(std::invoke(get, component_text_detail::Target<T>(o)));
  };
  p.SetFloat = [set](TObject& o, double v) { std::invoke(set, component_text_detail::Target<T>(o), v); };
  return p;
}

template <class T, class Get, class Set>
TPropInfo StringProp(std::string name, Get get, Set set, std::optional<std::string> def) {
  TPropInfo p;
  p.Name = std::move(name);
  p.Kind = TPropKind::pkString;
  p.HasDefault = def.has_value();
  p.DefaultString = def.value_or(std::string());
  p.GetString = [get](const TObject& o) {
    return std::string(std::invoke(get, component_text_detail::Target<T>(o)));
  };
  p.SetString = [set](TObject& o, const std::string& v) {
    std::invoke(set, component_text_detail::Target<T>(o), v);
  };
  return p;
}

// A collection; `get` returns the collection (reference or pointer). Its
// items are described by `itemTable`, which must outlive this property.
template <class T, class Get>
TPropInfo CollectionProp(std::string name, Get get, const TPropTable& itemTable) {
  TPropInfo p;
  p.Name = std::move(name);
  p.Kind = TPropKind::pkCollection;
  p.HasDefault = true;
  p.ItemTable = &itemTable;
  p.GetCollection = [get](const TObject& o) -> TCollection& {
    // The object is only read by the writer; the reader owns it mutably.
    T& target = const_cast<T&>(component_text_detail::Target<T>(o));
    return component_text_detail::Deref(std::invoke(get, target));
  };
  return p;
}

}  // namespace qel
