// TFilterMgr: the filter of one table component. Opening it parses the
// Filter text (expression-only, field names validated against the table),
// lets the filter optimizer answer what the indexes can answer, evaluates the
// rest once over the records the dataset can see, and keeps the result: the
// addresses of the records that pass, in the current index's order.
// Navigation, record counts and positioning then use that list; only the
// OnFilterRecord handler runs per visited record.
//
// Lists (rebuilt by every Evaluate):
//   master  every record the dataset sees (range respected), in current-index
//           order, with its 1-based position in the index
//   result  the master entries that pass the expression, same order, with
//           their positions
// When the optimizer's candidates carry their positions in the current index
// (checked entry by entry against the index), the result is built from them
// alone and the master list waits until a look-up of a record outside the
// result needs it; otherwise (olNone, inverted lists, candidates from another
// index) the master list is walked first, as the evaluation needs it anyway.
// Levels: olFull takes the optimizer's list as the passing records and reads
// no record; olPartial evaluates the expression on the optimizer's
// candidates only; olNone evaluates it on every master entry.
//
// States: closed --OpenFilter (success)--> open --CloseFilter--> closed;
// ResetFilter re-evaluates an open filter in place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "expressions/qelexprevaluator.h"
#include "expressions/qelexprparser.h"
#include "expressions/qelparserutils_preparser.h"
#include "platform/db/dbtypes.h"
#include "tables/qelfilteroptimizer.h"

namespace qel {

class TQelBaseTable;

inline constexpr int kErrInvalidFilter = 10051;

// Field values of one record of the table for the evaluator: MoveToRecord
// reads the stored record into a scratch image; memo fields are read as text.
class TQelExprDBDataProvider : public TQelExprDataProvider {
 public:
  explicit TQelExprDBDataProvider(TQelBaseTable* table);
  void Initialize();
  void GetDataAsVariant(int32_t fieldIndex, TVariant& value) override;
  bool IsFieldNull(int32_t fieldIndex) override;
  bool MoveToRecord(uint32_t address) override;
  bool PassFilterEvent(uint32_t address) override;
  // Records read to evaluate the expression since construction.
  uint64_t GetRecordsRead() const { return records_read_; }

 private:
  TQelBaseTable* table_;  // not owned
  std::vector<uint8_t> scratch_;
  uint64_t records_read_ = 0;
};

class TFilterMgr {
 public:
  // `table` (not owned) outlives the manager.
  explicit TFilterMgr(TQelBaseTable* table);
  ~TFilterMgr();

  void SetFilterText(const std::string& text) { text_ = text; }
  const std::string& GetFilterText() const { return text_; }
  void SetFilterOptions(TFilterOptions o) { options_ = o; }
  TFilterOptions GetFilterOptions() const { return options_; }
  bool IsOpen() const { return open_; }
  const std::string& GetErrorText() const { return error_; }

  // Parses, optimizes and evaluates; false (with GetErrorText) when the text
  // does not parse. REQUIRES: the table is open.
  bool OpenFilter();
  void CloseFilter();
  // Re-evaluates an open filter (after a change of the table or the range).
  void ResetFilter();
  // The table header's change mark at the last evaluation.
  uint32_t GetEvaluatedMark() const { return evaluated_mark_; }

  // Navigation over the result list; 0 = none.
  uint32_t MoveToEnd(bool first);
  uint32_t MoveBy(uint32_t address, int n);
  // The nearest result entry to `address` in master-list order (stEQ, stLE,
  // stLT, stGE, stGT, stLEG); 0 when none or when the address is unknown.
  uint32_t InternalFindNearestRecAddr(uint32_t address, TIndexSearchType type);
  bool CheckRecordInFilter(uint32_t address);
  // Whether the dataset could see the record at the last evaluation.
  bool InMaster(uint32_t address);
  // The record's position in the current index (0 when not seen).
  int32_t GetRecNo(uint32_t address);
  int32_t GetFilterRecordCount();
  int32_t GetBaseRecNo() const { return base_rec_no_; }

  TQelFilterOptimisationLevel GetLevel() const { return level_; }
  const std::vector<uint32_t>& GetResultList() const { return result_; }
  uint64_t GetRecordsRead() const { return provider_ ? provider_->GetRecordsRead() : 0; }

 private:
  bool Parse();
  // 10624 unless the logged-on user may read every field the parsed filter
  // names. REQUIRES: Parse succeeded.
  void CheckReadAccess();
  // forceMaster: walk the master list even when the candidates are located.
  void Evaluate(bool forceMaster = false);
  // Walks the current index over the visible positions into the master list.
  void BuildMaster();
  // Builds the master list when it was left out: under the table read lock,
  // and by a full re-evaluation when the table changed since the last one.
  void EnsureMaster();
  // Fills `out` with (position, address) of the candidates in `list`, in
  // index order, without duplicates and inside the visible positions; false
  // when an entry's position does not hold its address in the current index.
  bool LocateCandidates(const TCompoundList& list, std::vector<std::pair<int32_t, uint32_t>>& out);
  bool Accepts(uint32_t address);

  TQelBaseTable* table_;
  std::string text_;
  TFilterOptions options_;
  bool open_ = false;
  std::string error_;
  TQelFilterOptimisationLevel level_ = olNone;
  uint32_t evaluated_mark_ = 0;
  int32_t base_rec_no_ = 0;
  int32_t visible_last_ = 0;  // last visible position at the last evaluation
  bool master_built_ = false;

  std::unique_ptr<TQelExprDBDataProvider> provider_;
  TTableList tables_;
  std::unique_ptr<TQelPreParser> preparser_;
  std::unique_ptr<TQelExprParser> parser_;
  std::unique_ptr<TIndexQueryMgr> index_query_;
  std::unique_ptr<TFilterOptimizer> optimizer_;

  std::vector<uint32_t> master_;
  std::vector<int32_t> master_rec_no_;
  std::unordered_map<uint32_t, int32_t> master_pos_;  // address -> index in master_
  std::vector<uint32_t> result_;
  std::vector<int32_t> result_rec_no_;
  std::unordered_map<uint32_t, int32_t> result_pos_;  // address -> index in result_
};

}  // namespace qel
