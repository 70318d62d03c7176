// Vocabulary of the dataset framework: states, events, modes and option sets
// shared by datasets, fields, data sources and definitions.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "platform/rtl/sysutils.h"
#include "qelapi.h"

namespace qel {

class TDataSet;
class TField;

// A set of enumerators of one enumeration with at most 32 members.
template <typename E>
class TEnumSet {
 public:
  constexpr TEnumSet() = default;
  constexpr TEnumSet(std::initializer_list<E> items) {
    for (E e : items) bits_ |= Bit(e);
  }
  constexpr bool Contains(E e) const { return (bits_ & Bit(e)) != 0; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr TEnumSet& Include(E e) {
    bits_ |= Bit(e);
    return *this;
  }
  constexpr TEnumSet& Exclude(E e) {
    bits_ &= ~Bit(e);
    return *this;
  }
  friend constexpr bool operator==(TEnumSet a, TEnumSet b) { return a.bits_ == b.bits_; }

 private:
  static constexpr std::uint32_t Bit(E e) { return std::uint32_t{1} << static_cast<unsigned>(e); }
  std::uint32_t bits_ = 0;
};

// What the dataset is doing; see the state diagram in dataset.h.
enum TDataSetState {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsInternalCalc,
};

// Notifications from a dataset to its data sources and their links. The
// `info` argument that travels with an event: deFieldChange, deFocusControl
// and deRecordChange carry a TField* (or 0 for the whole record), deDataSetScroll
// the number of positions the buffer window moved (see TDataSet), the others 0.
enum TDataEvent {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  dePropertyChange,
  deFieldListChange,
  deFocusControl,
};

// What GetRecord must fetch: the record under the cursor, the next or the prior one.
enum TGetMode { gmCurrent, gmNext, gmPrior };
enum TGetResult { grOK, grBOF, grEOF, grError };

// Where a record buffer stands: on a record, on the crack before the first or
// after the last record, or a new record not yet posted.
enum TBookmarkFlag { bfCurrent, bfBOF, bfEOF, bfInserted };

enum TResyncMode { rmExact, rmCenter };
using TResyncModes = TEnumSet<TResyncMode>;

// The answer of an OnPostError / OnEditError / OnDeleteError handler.
enum TDataAction { daFail, daAbort, daRetry };

enum TLocateOption { loCaseInsensitive, loPartialKey };
using TLocateOptions = TEnumSet<TLocateOption>;

enum TFilterOption { foCaseInsensitive, foNoPartialCompare };
using TFilterOptions = TEnumSet<TFilterOption>;

enum TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc };

enum TIndexOption { ixPrimary, ixUnique, ixDescending, ixCaseInsensitive, ixExpression, ixNonMaintained };
using TIndexOptions = TEnumSet<TIndexOption>;

enum TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

// A record buffer: GetRecordSize() bytes or more, allocated by the dataset's
// AllocRecordBuffer; its layout belongs to the descendant.
using TRecordBuffer = std::uint8_t*;

// A bookmark: BookmarkSize bytes copied out of a record buffer; empty = none.
using TBookmark = std::vector<std::uint8_t>;

using TDataSetNotifyEvent = std::function<void(TDataSet* DataSet)>;
using TDataSetErrorEvent = std::function<void(TDataSet* DataSet, EDatabaseError& E, TDataAction& Action)>;
using TFilterRecordEvent = std::function<void(TDataSet* DataSet, bool& Accept)>;
using TFieldNotifyEvent = std::function<void(TField* Sender)>;

// The silent exception: ends an operation without an error to show (raised
// when an error handler answers daAbort).
class QEL_API EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
};

}  // namespace qel
