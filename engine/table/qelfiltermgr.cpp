// TFilterMgr and its data provider: parse, optimize, evaluate, navigate.
#include "table/qelfiltermgr.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <unordered_set>

#include "expressions/qelparserutils_values.h"
#include "storage/qelcommon_errorcodes.h"
#include "storage/qelcommon_errors.h"
#include "table/qelbasetable.h"
#include "tables/qeldataunit_record.h"
#include "tables/qelindexunit_tablestore.h"
#include "tables/qeltablemgrunit_tabledef.h"

namespace qel {

// ---- TQelExprDBDataProvider ----

TQelExprDBDataProvider::TQelExprDBDataProvider(TQelBaseTable* table) : table_(table) {}

// Builds the evaluator's field list from the table's non-hidden fields only, so a hidden field
// cannot be named in a filter. The scratch image is sized to the table's working buffer, so any
// record image read later fits in it.
void TQelExprDBDataProvider::Initialize() {
  if (!table_)
    QelDatabaseError(kErrInternal, "qelDatabase", "ExprDBDataProvider - source table is not assigned");
  provider_fields_.Clear();
  for (int i = 0; i < table_->GetInternalFieldCount(); ++i) {
    const TInternalFieldItem& f = table_->FieldAt(i);
    if (f.GetHidden()) continue;
    // String fields are stored one byte longer than declared (SetTableDef stores declared size +
    // 1), so the provider reports the declared size: a field declared as 20 is stored as 21 and
    // reported here as 20.
    const int32_t size = f.GetDataType() == ftString ? f.GetFieldSize() - 1 : f.GetFieldSize();
    provider_fields_.Add({f.GetFieldName(), f.GetDataType(), size, f.GetFieldIndex()});
  }
  SetDBStringCompare(table_->TableDef().StringCompare());
  // The evaluator is only told to call PassFilterEvent when an OnFilterRecord handler is assigned.
  SetHasPassFilterEvent(static_cast<bool>(table_->GetOnFilterRecord()));
  scratch_.assign(static_cast<size_t>(table_->GetWorkingBufferSize()), 0);
}

// Counts each record read and loads its stored image into the scratch buffer. IsFieldNull and
// GetDataAsVariant read from that image, so they see whichever record was moved to last. It
// reports success unconditionally.
bool TQelExprDBDataProvider::MoveToRecord(uint32_t address) {
  ++records_read_;
  table_->ReadRecordBuffer(address, scratch_.data());
  return true;
}

bool TQelExprDBDataProvider::IsFieldNull(int32_t fieldIndex) {
  return table_->GetIsFieldNullFromRecBuf(scratch_.data(), fieldIndex);
}

// Starts from null, so an index outside the table's fields, a blob that is not a memo, or a null
// memo each return null. A memo is read from the scratch image through a temporary stream and
// handed over as text.
void TQelExprDBDataProvider::GetDataAsVariant(int32_t fieldIndex, TVariant& value) {
  value = TVariant::Null();
  if (fieldIndex < 0 || fieldIndex >= table_->GetInternalFieldCount()) return;
  const TInternalFieldItem& f = table_->FieldAt(fieldIndex);
  if (TQelDataSet::IsFieldBlob(f)) {
    if (f.GetDataType() != ftMemo && f.GetDataType() != ftFmtMemo) return;
    TMemoryStream s;
    bool isNull = false;
    table_->ReadBlobFromImage(fieldIndex, scratch_.data(), isNull, s);
    if (isNull) return;
    value =
        VarFromString(std::string(static_cast<const char*>(s.Memory()), static_cast<size_t>(s.GetSize())));
    return;
  }
  value = table_->DataSetGetFieldDataFromRecBufAsVariant(scratch_.data(), fieldIndex);
}

// Reads into its own image rather than the scratch buffer, so running the handler does not replace
// the record the evaluator is currently reading fields from.
bool TQelExprDBDataProvider::PassFilterEvent(uint32_t address) {
  std::vector<uint8_t> image(scratch_.size(), 0);
  table_->ReadRecordBuffer(address, image.data());
  return table_->RecordProcFilter(image.data());
}

// ---- TFilterMgr ----

TFilterMgr::TFilterMgr(TQelBaseTable* table) : table_(table) {}

TFilterMgr::~TFilterMgr() = default;

// Drops the parse trees, optimizer and both lists and marks the filter closed. The text, options,
// last error and data provider are kept, so GetRecordsRead still answers after closing.
void TFilterMgr::CloseFilter() {
  open_ = false;
  optimizer_.reset();
  index_query_.reset();
  parser_.reset();
  preparser_.reset();
  master_.clear();
  master_rec_no_.clear();
  master_pos_.clear();
  master_built_ = false;
  result_.clear();
  result_rec_no_.clear();
  result_pos_.clear();
  level_ = olNone;
}

// A fresh preparser and parser are made on every call, and the table list is rebuilt with this
// table as its only entry. Blank text returns success with no parse tree, which Evaluate treats as
// every visible record passing.
bool TFilterMgr::Parse() {
  preparser_ = std::make_unique<TQelPreParser>();
  parser_ = std::make_unique<TQelExprParser>();
  tables_ = TTableList();
  TTableNameItem* item = tables_.Add();
  item->TableName = table_->GetTableName();
  item->TableFields = provider_->GetProviderFields();
  if (text_.find_first_not_of(" \t\r\n") == std::string::npos) return true;
  preparser_->SetParseAsExprOnly(true);
  preparser_->SetText(text_);
  preparser_->PreParseTokens();
  parser_->SetTableList(&tables_);
  parser_->SetValidateFields(true);
  parser_->SetCaseInsensitiveMatch(options_.Contains(foCaseInsensitive));
  parser_->SetPartialStringComparison(!options_.Contains(foNoPartialCompare));
  // Success needs both a clean parse of the WHERE section and a root node; a parse that yields no
  // tree also fails, and falls back to a generic message when the parser gives none.
  const bool ok =
      parser_->Execute(qpoExtSyntax, preparser_->GetSection(qstWhere, nullptr)) && parser_->GetRoot();
  if (!ok) {
    error_ = parser_->GetErrorMsg();
    if (error_.empty()) error_ = "Invalid filter/filter expression";
    return false;
  }
  return true;
}

// Every field node the parser resolved is a read of that field; literals,
// whatever they spell, are not. Nodes a rewrite left out of the tree are still
// in the expression's node list and count as reads too.
void TFilterMgr::CheckReadAccess() {
  const TQelExpr* expr = parser_ ? parser_->GetExpr() : nullptr;
  if (!expr) return;
  const TQelExprFields& fields = provider_->GetProviderFields();
  // Walks the expression's full node list rather than the tree, so a field a rewrite dropped from
  // the tree is still checked.
  for (const TQelExprNode* n = expr->FirstNode(); n; n = n->Next) {
    // Only field nodes carrying a name are looked up; a name the provider does not know is skipped
    // without error.
    if (n->Kind != enkField || !VarIsStringValue(n->Data)) continue;
    const TQelExprFieldDef* f = fields.FindField(VarToText(n->Data));
    if (f) table_->CheckFieldRead(f->FieldIndex, "TFilterMgr.OpenFilter");
  }
}

// Any earlier state is discarded first, and a new provider is built so field definitions and the
// handler flag reflect the table now. A parse failure returns false with GetErrorText set. An
// exception during the access check or evaluation closes the filter again before propagating, so
// the manager is never left half open.
bool TFilterMgr::OpenFilter() {
  CloseFilter();
  error_.clear();
  provider_ = std::make_unique<TQelExprDBDataProvider>(table_);
  provider_->Initialize();
  if (!Parse()) {
    CloseFilter();
    return false;
  }
  open_ = true;
  try {
    CheckReadAccess();
    Evaluate();
  } catch (...) {
    CloseFilter();
    throw;
  }
  return true;
}

// Does nothing on a closed filter. Re-runs the whole OpenFilter, so the text is parsed again; a
// parse failure becomes a kErrInvalidFilter error carrying the parser's message.
void TFilterMgr::ResetFilter() {
  if (!open_) return;
  const uint64_t reads = provider_ ? provider_->GetRecordsRead() : 0;
  (void)reads;
  if (!OpenFilter()) QelDatabaseError(kErrInvalidFilter, "TFilterMgr.ResetFilter", error_);
}

// Walks the current index from position base_rec_no_ up to visible_last_, stopping early if
// NextKey reports no more keys. For example, first 3 and last 5 give three entries with positions
// 3, 4 and 5. An empty visible span or a failed first positioning leaves the list empty, but still
// marked built.
void TFilterMgr::BuildMaster() {
  master_.clear();
  master_rec_no_.clear();
  master_pos_.clear();
  master_built_ = true;
  TIndexItem* idx = table_->CurrentIndex();
  const int32_t first = base_rec_no_, last = visible_last_;
  if (last < first || idx->SetRecordNo(first) == 0) return;
  const size_t n = static_cast<size_t>(last - first + 1);
  master_.reserve(n);
  master_rec_no_.reserve(n);
  master_pos_.reserve(n);
  int32_t no = first;
  do {
    // The map entry is written before the push, so it holds the index the new entry is about to
    // get.
    master_pos_[idx->GetRecordAddress()] = static_cast<int32_t>(master_.size());
    master_.push_back(idx->GetRecordAddress());
    master_rec_no_.push_back(no);
    ++no;
  } while (no <= last && idx->NextKey());
}

// Only acts on an open filter whose master list was skipped. The read lock is taken only when the
// table holds neither lock, and released on both the normal and the exception path.
void TFilterMgr::EnsureMaster() {
  if (master_built_ || !open_) return;
  const bool took = !table_->GetReadLocked() && !table_->GetWriteLocked();
  if (took) table_->InternalSetReadLock();
  try {
    // If the table header's change mark moved since the last evaluation, the result list may be
    // stale, so everything is re-evaluated with the master list forced; otherwise only the master
    // list is walked.
    if (table_->TableDef().GetTableHeader()->GetModifiedFlag() != evaluated_mark_)
      Evaluate(true);
    else
      BuildMaster();
  } catch (...) {
    if (took) table_->InternalReleaseLock();
    throw;
  }
  if (took) table_->InternalReleaseLock();
}

// List1 holds addresses and List2 the matching positions. Mismatched lengths, a position that is
// not positive or does not fit in 32 bits, or an address that is not positive or does not fit in
// 32 bits reject the whole list. Sorting orders by position, then address, and unique drops exact
// duplicate pairs.
bool TFilterMgr::LocateCandidates(const TCompoundList& list, std::vector<std::pair<int32_t, uint32_t>>& out) {
  out.clear();
  const std::vector<std::intptr_t>& addrs = list.List1();
  const std::vector<std::intptr_t>& nos = list.List2();
  if (addrs.size() != nos.size()) return false;
  out.reserve(addrs.size());
  for (size_t i = 0; i < addrs.size(); ++i) {
    if (nos[i] <= 0 || nos[i] > INT32_MAX || addrs[i] <= 0 ||
        addrs[i] > static_cast<std::intptr_t>(UINT32_MAX))
      return false;
    out.emplace_back(static_cast<int32_t>(nos[i]), static_cast<uint32_t>(addrs[i]));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  // Every entry must name the record at its position in the current index;
  // consecutive positions are checked by stepping, others by a look-up.
  TIndexItem* idx = table_->CurrentIndex();
  // at starts at 0, which no valid position equals, so the first entry always takes the look-up
  // branch.
  int32_t at = 0;
  for (const auto& [no, address] : out) {
    uint32_t found = 0;
    // After sorting, two different addresses claiming one position sit side by side and are caught
    // here.
    if (no == at) return false;  // two records named at one position
    // Consecutive positions advance the index by one key instead of a full look-up. For positions
    // 4, 5 and 9, position 4 is looked up, 5 is reached by NextKey, and 9 is looked up again.
    if (at != 0 && no == at + 1)
      found = idx->NextKey() ? idx->GetRecordAddress() : 0;
    else
      found = idx->SetRecordNo(no) != 0 ? idx->GetRecordAddress() : 0;
    if (found != address) return false;
    at = no;
  }
  // Entries outside the visible span are removed only after verification, so they must still match
  // the index.
  const int32_t first = base_rec_no_, last = visible_last_;
  out.erase(std::remove_if(
                out.begin(), out.end(),
                [&](const std::pair<int32_t, uint32_t>& e) { return e.first < first || e.first > last; }),
            out.end());
  return true;
}

void TFilterMgr::Evaluate(bool forceMaster) {
  if (!provider_) QelDatabaseError(kErrInternal, "qelFilterUnit", "The Data provider is not assigned");
  const bool took = !table_->GetReadLocked() && !table_->GetWriteLocked();
  if (took) table_->InternalSetReadLock();
  try {
    master_.clear();
    master_rec_no_.clear();
    master_pos_.clear();
    master_built_ = false;
    result_.clear();
    result_rec_no_.clear();
    result_pos_.clear();
    // The visible positions: the whole current index, or the range's first
    // record to its last.
    int32_t first = 1, last = table_->CurrentIndex()->GetRecordCount(true);
    // An active range whose bounds are not valid yields first 1 and last 0, an empty visible span.
    if (table_->GetRangeActive()) {
      if (!table_->GetRangeValid()) {
        first = 1;
        last = 0;
      } else {
        first = table_->GetRangeEndRecNo(rmRangeStart);
        last = table_->GetRangeEndRecNo(rmRangeEnd);
        // If either end position is not positive, last becomes first - 1, so the span is empty.
        // For example, first 7 and end 0 give last 6.
        if (first <= 0 || last <= 0) last = first - 1;
      }
    }
    base_rec_no_ = first;
    visible_last_ = last;
    // A forced master walk makes master_built_ true, which disables the location path further
    // down.
    if (forceMaster) BuildMaster();
    TQelExprNode* root = parser_ ? parser_->GetRoot() : nullptr;
    level_ = olNone;
    std::vector<uint32_t> candidates;
    std::vector<std::pair<int32_t, uint32_t>> located;
    bool isLocated = false;
    if (root) {
      index_query_ = std::make_unique<TIndexQueryMgr>();
      index_query_->AddIndexes(table_->Store().Indexes());
      optimizer_ = std::make_unique<TFilterOptimizer>(index_query_.get());
      optimizer_->SetExprRoot(root);
      optimizer_->AnalyzeExpr();
      level_ = optimizer_->GetBaseOptimisationLevel();
      // At olNone the optimizer has nothing the indexes can answer, so no candidate list is built.
      if (level_ != olNone) {
        optimizer_->PrepareResultLists();
        // Inverted lists are complemented against the full visible set, so every master entry is
        // passed as an address and position pair.
        if (optimizer_->HasInvertedLists()) {
          if (!master_built_) BuildMaster();
          TCompoundList all;
          for (size_t i = 0; i < master_.size(); ++i) all.Add(master_[i], master_rec_no_[i]);
          optimizer_->ResetInvertedLists(all);
        }
        optimizer_->CombineResultLists();
        const TCompoundList& list = optimizer_->GetResultSetList();
        // Locating is only tried while no master list exists; a failed check falls back to plain
        // candidate addresses.
        if (!master_built_) isLocated = LocateCandidates(list, located);
        if (!isLocated)
          for (std::intptr_t e : list.List1()) candidates.push_back(static_cast<uint32_t>(e));
      }
    }
    if (isLocated) {
      // The located candidates are visible and in index order.
      std::vector<uint32_t> passing;
      // At olPartial the located addresses are evaluated in address order, and the passing list is
      // sorted so each located entry can be tested by binary search while the result keeps index
      // order.
      if (level_ != olFull) {
        std::vector<uint32_t> visible;
        visible.reserve(located.size());
        for (const auto& e : located) visible.push_back(e.second);
        std::sort(visible.begin(), visible.end());
        TExprResultListGenerator().CreateResultList(provider_.get(), root, visible, passing, false);
        std::sort(passing.begin(), passing.end());
      }
      result_.reserve(level_ == olFull ? located.size() : passing.size());
      for (const auto& [no, address] : located) {
        if (level_ != olFull && !std::binary_search(passing.begin(), passing.end(), address)) continue;
        result_pos_[address] = static_cast<int32_t>(result_.size());
        result_.push_back(address);
        result_rec_no_.push_back(no);
      }
    } else {
      // The fallback path needs the master list both to limit evaluation to visible records and to
      // order the result.
      if (!master_built_) BuildMaster();
      std::vector<uint32_t> passing;
      // No parse tree, which happens with blank filter text, means every master record passes.
      if (!root) {
        passing = master_;
      } else {
        // At olNone every visible record is a candidate.
        if (level_ == olNone) candidates = master_;
        std::sort(candidates.begin(), candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
        if (level_ == olFull) {
          passing = std::move(candidates);
        } else {
          // Only records the dataset can see are evaluated.
          std::vector<uint32_t> visible;
          // Candidates the master map does not know, such as records outside the range, are never
          // read.
          for (uint32_t a : candidates)
            if (master_pos_.count(a)) visible.push_back(a);
          TExprResultListGenerator().CreateResultList(provider_.get(), root, visible, passing, false);
        }
      }
      // The result is built by walking the master list, so it follows index order whatever order
      // the passing list had; an olFull candidate that is not visible is dropped here.
      std::unordered_set<uint32_t> pass(passing.begin(), passing.end());
      for (size_t i = 0; i < master_.size(); ++i) {
        const uint32_t a = master_[i];
        if (!pass.count(a)) continue;
        result_pos_[a] = static_cast<int32_t>(result_.size());
        result_.push_back(a);
        result_rec_no_.push_back(master_rec_no_[i]);
      }
    }
    // Stored so EnsureMaster can tell whether the table changed since this evaluation.
    evaluated_mark_ = table_->TableDef().GetTableHeader()->GetModifiedFlag();
  } catch (...) {
    if (took) table_->InternalReleaseLock();
    throw;
  }
  if (took) table_->InternalReleaseLock();
}

// Without an OnFilterRecord handler every result entry is accepted.
bool TFilterMgr::Accepts(uint32_t address) {
  if (!table_->GetOnFilterRecord()) return true;
  return provider_->PassFilterEvent(address);
}

// Returns the first or last result entry the handler accepts, or 0 when the filter is closed, the
// result is empty or no entry is accepted.
uint32_t TFilterMgr::MoveToEnd(bool first) {
  if (!open_ || result_.empty()) return 0;
  if (first) {
    for (uint32_t a : result_)
      if (Accepts(a)) return a;
  } else {
    for (auto it = result_.rbegin(); it != result_.rend(); ++it)
      if (Accepts(*it)) return *it;
  }
  return 0;
}

// Without a handler this is plain index arithmetic over the result list. With a handler it steps
// one entry at a time and counts only accepted entries: for result a, b, c, d with c rejected,
// MoveBy(b, 1) gives d and MoveBy(b, 2) gives 0. An address not in the result gives 0, and n = 0
// returns the address itself.
uint32_t TFilterMgr::MoveBy(uint32_t address, int n) {
  auto it = result_pos_.find(address);
  if (it == result_pos_.end()) return 0;
  int64_t pos = it->second;
  if (!table_->GetOnFilterRecord()) {
    pos += n;
    if (pos < 0 || pos >= static_cast<int64_t>(result_.size())) return 0;
    return result_[static_cast<size_t>(pos)];
  }
  const int step = n < 0 ? -1 : 1;
  int count = 0;
  const int want = n < 0 ? -n : n;
  while (count < want) {
    pos += step;
    if (pos < 0 || pos >= static_cast<int64_t>(result_.size())) return 0;
    if (Accepts(result_[static_cast<size_t>(pos)])) ++count;
  }
  return result_[static_cast<size_t>(pos)];
}

// A record is in the filter only if the filter is open, it is in the result list, and the handler
// accepts it.
bool TFilterMgr::CheckRecordInFilter(uint32_t address) {
  return open_ && result_pos_.count(address) && Accepts(address);
}

// May build the master list, or re-evaluate the filter, before answering.
bool TFilterMgr::InMaster(uint32_t address) {
  if (!open_) return false;
  EnsureMaster();
  return master_pos_.count(address) != 0;
}

// Positions are taken in master order, so the nearest passing record is found among all visible
// records, not just among result entries. An address the master list lacks gives 0.
uint32_t TFilterMgr::InternalFindNearestRecAddr(uint32_t address, TIndexSearchType type) {
  EnsureMaster();
  auto it = master_pos_.find(address);
  if (it == master_pos_.end()) return 0;
  const int64_t at = it->second;
  auto passes = [&](int64_t i) {
    const uint32_t a = master_[static_cast<size_t>(i)];
    return result_pos_.count(a) && Accepts(a);
  };
  auto before = [&](int64_t from) -> uint32_t {
    for (int64_t i = from; i >= 0; --i)
      if (passes(i)) return master_[static_cast<size_t>(i)];
    return 0;
  };
  auto after = [&](int64_t from) -> uint32_t {
    for (int64_t i = from; i < static_cast<int64_t>(master_.size()); ++i)
      if (passes(i)) return master_[static_cast<size_t>(i)];
    return 0;
  };
  switch (type) {
    case stEQ:
      return passes(at) ? address : 0;
    case stLE:
      return before(at);
    // Starting from the entry before or after the address can step off either end; the loops then
    // do not run and the answer is 0.
    case stLT:
      return before(at - 1);
    case stGT:
      return after(at + 1);
    case stGE:
      return after(at);
    // stLEG prefers the first passing entry at or after the address and otherwise takes the last
    // one before it.
    case stLEG: {
      const uint32_t a = after(at);
      return a ? a : before(at);
    }
  }
  return 0;
}

// Result entries are answered without touching the master list, so a record that passes never
// forces it to be built.
int32_t TFilterMgr::GetRecNo(uint32_t address) {
  if (auto r = result_pos_.find(address); r != result_pos_.end())
    return result_rec_no_[static_cast<size_t>(r->second)];
  EnsureMaster();
  auto it = master_pos_.find(address);
  return it == master_pos_.end() ? 0 : master_rec_no_[static_cast<size_t>(it->second)];
}

// Without a handler this is the result size; with one, every result entry goes through the
// handler, which reads each record.
int32_t TFilterMgr::GetFilterRecordCount() {
  if (!open_) return 0;
  if (!table_->GetOnFilterRecord()) return static_cast<int32_t>(result_.size());
  int32_t n = 0;
  for (uint32_t a : result_)
    if (Accepts(a)) ++n;
  return n;
}

}  // namespace qel
