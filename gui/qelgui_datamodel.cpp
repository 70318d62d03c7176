// The dataset model (contract in qelgui_datamodel.h).
#include "qelgui_datamodel.h"

#include <QBrush>
#include <QFont>
#include <QItemSelectionModel>
#include <QTableView>
#include <QTimer>

#include "platform/db/fields.h"
#include "qelgui_prompter.h"

namespace qel::gui {

// Forwards data-link notifications to the model. Each one is dropped while reading_ is set,
// because ReadBlock and fetchMore move the dataset cursor themselves and would otherwise set off a
// rebuild or repaint in the middle of their own read.
class TQelDataSetModel::TModelLink : public TDataLink {
 public:
  explicit TModelLink(TQelDataSetModel* model) : model_(model) {}

 protected:
  void ActiveChanged() override {
    if (!model_->reading_) model_->Rebuild();
  }
  void LayoutChanged() override {
    if (!model_->reading_) model_->Rebuild();
  }
  void DataSetChanged() override {
    if (!model_->reading_) model_->DataChanged();
  }
  void DataSetScrolled(int) override {
    if (!model_->reading_) model_->Scrolled();
  }
  void RecordChanged(TField*) override {
    if (!model_->reading_) model_->RecordChanged();
  }
  void EditingChanged() override {
    if (!model_->reading_) model_->RecordChanged();
  }

 private:
  TQelDataSetModel* model_;
};

TQelDataSetModel::TQelDataSetModel(QObject* parent)
    : QAbstractTableModel(parent), link_(std::make_unique<TModelLink>(this)) {}

// Clears the link's source before link_ is destroyed.
TQelDataSetModel::~TQelDataSetModel() {
  link_->SetDataSource(nullptr);
}

void TQelDataSetModel::SetDataSource(TDataSource* source) {
  link_->SetDataSource(source);
  Rebuild();
}

TDataSource* TQelDataSetModel::GetDataSource() const {
  return link_->GetDataSource();
}

TDataSet* TQelDataSetModel::GetDataSet() const {
  return link_->GetDataSet();
}

TField* TQelDataSetModel::FieldAt(int column) const {
  return column >= 0 && column < static_cast<int>(fields_.size()) ? fields_[static_cast<size_t>(column)]
                                                                  : nullptr;
}

// blocks_ and lru_ are cleared together, so no LRU entry names a block that is gone.
void TQelDataSetModel::DropCache() const {
  blocks_.clear();
  lru_.clear();
}

// The visible fields become the columns. A sequenced dataset gives its row count up front.
// Otherwise rowCount_ starts at 0 and atEnd_ false, so Qt pulls rows in through canFetchMore and
// fetchMore. lastActiveRow_ is set after the reset without emitting anything.
void TQelDataSetModel::Rebuild() {
  beginResetModel();
  DropCache();
  fields_.clear();
  bookmarks_.clear();
  rowOfBookmark_.clear();
  rowCount_ = 0;
  atEnd_ = true;
  TDataSet* ds = GetDataSet();
  if (ds && link_->GetActive()) {
    for (int i = 0; i < ds->FieldCount(); ++i)
      if (ds->Fields()[i]->GetVisible()) fields_.push_back(ds->Fields()[i]);
    sequenced_ = ds->IsSequenced();
    if (sequenced_)
      rowCount_ = ds->GetRecordCount();
    else
      atEnd_ = false;
  }
  endResetModel();
  lastActiveRow_ = ActiveRow();
}

// Called through the zero-delay timer queued by ReadBlock when stored bookmarks no longer match
// the dataset.
void TQelDataSetModel::Reload() {
  const bool wasSequenced = sequenced_;
  Rebuild();
  if (!wasSequenced || !sequenced_) EmitRowChanged(ActiveRow());
}

// The cache is always dropped. If sequencing changed, the model is rebuilt. If a sequenced
// dataset's count changed, the model is reset with the new count and the columns are kept.
// Otherwise every cell is repainted. The active row is refreshed last in every case except
// rebuild-on-inactive.
void TQelDataSetModel::DataChanged() {
  TDataSet* ds = GetDataSet();
  if (!ds || !link_->GetActive()) {
    Rebuild();
    return;
  }
  DropCache();
  if (ds->IsSequenced() != sequenced_) {
    Rebuild();
  } else if (sequenced_ && ds->GetRecordCount() != rowCount_) {
    beginResetModel();
    rowCount_ = ds->GetRecordCount();
    endResetModel();
  } else if (rowCount_ > 0 && !fields_.empty()) {
    emit dataChanged(index(0, 0), index(rowCount_ - 1, static_cast<int>(fields_.size()) - 1));
  }
  EmitRowChanged(ActiveRow());
}

void TQelDataSetModel::Scrolled() {
  EmitRowChanged(ActiveRow());
}

void TQelDataSetModel::RecordChanged() {
  const int row = ActiveRow();
  if (row >= 0 && row < rowCount_ && !fields_.empty())
    emit dataChanged(index(row, 0), index(row, static_cast<int>(fields_.size()) - 1));
}

// Repaints the old and new active rows, each only if it is inside the row range, and emits
// activeRowChanged only when the number differs. Moving from row 3 to row 5 repaints rows 3 and 5
// and emits activeRowChanged(5).
void TQelDataSetModel::EmitRowChanged(int row) {
  const int old = lastActiveRow_;
  lastActiveRow_ = row;
  if (!fields_.empty()) {
    for (int r : {old, row})
      if (r >= 0 && r < rowCount_)
        emit dataChanged(index(r, 0), index(r, static_cast<int>(fields_.size()) - 1));
  }
  if (old != row) emit activeRowChanged(row);
}

// Gives -1 when there is no active dataset, it is empty, or it is inserting. In a sequenced
// dataset RecNo is 1-based, so RecNo 1 is row 0. In an unsequenced dataset the row comes from the
// bookmark map and is -1 until fetchMore has reached it. Any exception also gives -1.
int TQelDataSetModel::ActiveRow() const {
  TDataSet* ds = GetDataSet();
  if (!ds || !link_->GetActive() || ds->IsEmpty() || ds->GetState() == dsInsert) return -1;
  try {
    if (sequenced_) return ds->GetRecNo() - 1;
    const auto it = rowOfBookmark_.find(ds->GetBookmark());
    return it == rowOfBookmark_.end() ? -1 : it->second;
  } catch (...) {
    return -1;
  }
}

// Returns true without moving when the row is already active; otherwise returns RunGuarded's
// result for the move.
bool TQelDataSetModel::SetActiveRow(int row) {
  TDataSet* ds = GetDataSet();
  if (!ds || row < 0 || row >= rowCount_) return false;
  if (row == ActiveRow()) return true;
  return RunGuarded([&] {
    if (sequenced_)
      ds->SetRecNo(row + 1);
    else
      ds->GotoBookmark(bookmarks_[static_cast<size_t>(row)]);
  });
}

int TQelDataSetModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : rowCount_;
}

int TQelDataSetModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(fields_.size());
}

// Blob fields always show a placeholder, even when null. Other null fields keep empty text, and
// the null flag carries the state.
TQelDataSetModel::TCell TQelDataSetModel::CellOf(TField* field) const {
  TCell cell;
  cell.null = field->GetIsNull();
  if (field->IsBlob())
    cell.text = field->GetDataType() == ftMemo || field->GetDataType() == ftFmtMemo ? "(MEMO)" : "(BLOB)";
  else if (!cell.null)
    cell.text = QString::fromStdString(field->GetDisplayText());
  return cell;
}

// Reads up to kBlockRows rows from first into rows, then puts the cursor back at BOF, EOF or the
// saved bookmark. In an unsequenced dataset, a first bookmark that is no longer valid, or a record
// whose bookmark differs from the stored one, stops the read and queues a Reload. On any exception
// the rows are cleared and the saved position restored if it is still valid.
void TQelDataSetModel::ReadBlock(int first, std::vector<TRow>& rows) const {
  TDataSet* ds = GetDataSet();
  const bool atBof = ds->GetBOF();
  const bool atEof = ds->GetEOF();
  const TBookmark saved = ds->GetBookmark();
  reading_ = true;
  ds->DisableControls();
  bool reload = false;
  try {
    bool positioned = true;
    if (sequenced_) {
      ds->SetRecNo(first + 1);
    } else {
      const TBookmark& mark = bookmarks_[static_cast<size_t>(first)];
      if (ds->BookmarkValid(mark))
        ds->GotoBookmark(mark);
      else
        positioned = false, reload = true;
    }
    // The last block can be short: last never passes rowCount_.
    const int last = std::min(rowCount_, first + kBlockRows);
    for (int r = first; positioned && r < last; ++r) {
      if (!sequenced_ && ds->GetBookmark() != bookmarks_[static_cast<size_t>(r)]) {
        reload = true;  // a record in between came or went
        break;
      }
      TRow row;
      row.reserve(fields_.size());
      for (TField* f : fields_) row.push_back(CellOf(f));
      rows.push_back(std::move(row));
      // The cursor moves only between rows, never past the last one read. A MoveBy of 0 means no
      // further record, and the block ends early.
      if (r + 1 < last && ds->MoveBy(1) == 0) break;
    }
    if (atBof)
      ds->First();
    else if (atEof)
      ds->Last();
    else if (!saved.empty())
      ds->GotoBookmark(saved);
  } catch (...) {
    try {
      if (!saved.empty() && ds->BookmarkValid(saved)) ds->GotoBookmark(saved);
    } catch (...) {
    }
    rows.clear();
  }
  ds->EnableControls();
  reading_ = false;
  if (reload) {
    auto* self = const_cast<TQelDataSetModel*>(this);
    // The Reload is deferred to the event loop, so the model is not reset inside the data() call
    // that asked for this block.
    QTimer::singleShot(0, self, [self] { self->Reload(); });
  }
}

// Every row of a block maps to the same key, the block's first row. A hit moves the block to the
// front of lru_. No read is started while another read runs or while the dataset is not browsing.
// An empty read is not cached. Least recently used blocks are dropped from the back of lru_ until
// there is room.
const TQelDataSetModel::TBlock* TQelDataSetModel::BlockOf(int row) const {
  const int first = row - row % kBlockRows;
  auto it = blocks_.find(first);
  if (it != blocks_.end()) {
    lru_.splice(lru_.begin(), lru_, it->second.lru);
    return &it->second;
  }
  TDataSet* ds = GetDataSet();
  if (reading_ || !ds || ds->GetState() != dsBrowse) return nullptr;
  std::vector<TRow> rows;
  ReadBlock(first, rows);
  ++blocksRead_;
  if (rows.empty()) return nullptr;
  while (static_cast<int>(blocks_.size()) >= kMaxBlocks) {
    blocks_.erase(lru_.back());
    lru_.pop_back();
  }
  lru_.push_front(first);
  TBlock& block = blocks_[first];
  block.rows = std::move(rows);
  block.lru = lru_.begin();
  return &block;
}

// Only the current record has the cursor on it, so it is read directly and shows unposted edits.
// Every other row comes from the block cache. The reading_ check keeps a read from seeing a record
// that ReadBlock has moved to.
QVariant TQelDataSetModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount_ || index.column() >= static_cast<int>(fields_.size()))
    return {};
  TField* field = fields_[static_cast<size_t>(index.column())];
  if (role == Qt::TextAlignmentRole) {
    switch (field->GetDataType()) {
      case ftSmallint:
      case ftInteger:
      case ftWord:
      case ftFloat:
      case ftCurrency:
      case ftAutoInc:
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
      default:
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    }
  }
  if (role != Qt::DisplayRole && role != Qt::EditRole && role != kNullRole && role != Qt::ForegroundRole &&
      role != Qt::FontRole)
    return {};
  TCell cell;
  if (index.row() == ActiveRow() && !reading_) {
    try {
      cell = CellOf(field);
    } catch (...) {
      return {};
    }
  } else {
    const TBlock* block = BlockOf(index.row());
    const size_t offset = static_cast<size_t>(index.row() % kBlockRows);
    if (!block || offset >= block->rows.size()) return {};
    cell = block->rows[offset][static_cast<size_t>(index.column())];
  }
  // For a null cell, the edit role gives an invalid value so the editor starts empty, and display
  // shows "(null)" in gray italics. Blob fields show their placeholder instead.
  switch (role) {
    case kNullRole:
      return cell.null;
    case Qt::EditRole:
      return cell.null ? QVariant() : QVariant(cell.text);
    case Qt::ForegroundRole:
      return cell.null ? QVariant(QBrush(Qt::gray)) : QVariant();
    case Qt::FontRole: {
      if (!cell.null) return {};
      QFont font;
      font.setItalic(true);
      return font;
    }
    default:
      return cell.null && !field->IsBlob() ? QVariant(QStringLiteral("(null)")) : QVariant(cell.text);
  }
}

QVariant TQelDataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  // Row headers are 1-based row numbers.
  if (orientation == Qt::Vertical) return section + 1;
  TField* field = FieldAt(section);
  return field ? QVariant(QString::fromStdString(field->GetDisplayName())) : QVariant();
}

Qt::ItemFlags TQelDataSetModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  TField* field = FieldAt(index.column());
  TDataSet* ds = GetDataSet();
  // A cell is editable only when the field is not a blob, the link is not read-only, and both the
  // dataset and the field allow changes.
  if (field && ds && !field->IsBlob() && !link_->GetReadOnly() && ds->GetCanModify() && field->GetCanModify())
    result |= Qt::ItemIsEditable;
  return result;
}

// Moves to the row if needed and enters edit only from browse. An invalid or null value clears the
// field, and the change is posted when autoPost_ is set. On failure, only an edit this call began
// is cancelled, so an edit already open before the call is left as it was.
bool TQelDataSetModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  TDataSet* ds = GetDataSet();
  TField* field = FieldAt(index.column());
  if (role != Qt::EditRole || !ds || !field || index.row() >= rowCount_) return false;
  bool began = false;
  const bool ok = RunGuarded([&] {
    if (index.row() != ActiveRow()) {
      if (sequenced_)
        ds->SetRecNo(index.row() + 1);
      else
        ds->GotoBookmark(bookmarks_[static_cast<size_t>(index.row())]);
    }
    if (ds->GetState() == dsBrowse) {
      ds->Edit();
      began = true;
    }
    if (!value.isValid() || value.isNull())
      field->Clear();
    else
      field->SetAsString(value.toString().toStdString());
    if (autoPost_) ds->Post();
  });
  if (!ok && began && (ds->GetState() == dsEdit || ds->GetState() == dsInsert))
    RunGuarded([&] { ds->Cancel(); });
  return ok;
}

bool TQelDataSetModel::canFetchMore(const QModelIndex& parent) const {
  // Only unsequenced datasets fetch rows piece by piece; a sequenced one has its full count from
  // Rebuild.
  return !parent.isValid() && !sequenced_ && !atEnd_ && GetDataSet() && link_->GetActive();
}

// Collects up to kBlockRows bookmarks after the last known one, or from First when none are known
// yet, then restores the cursor. A failed walk counts as the end, so Qt stops asking for more.
void TQelDataSetModel::fetchMore(const QModelIndex& parent) {
  if (!canFetchMore(parent)) return;
  TDataSet* ds = GetDataSet();
  if (ds->GetState() != dsBrowse) return;
  std::vector<TBookmark> found;
  const bool atBof = ds->GetBOF();
  const bool atEof = ds->GetEOF();
  const TBookmark saved = ds->GetBookmark();
  reading_ = true;
  ds->DisableControls();
  bool end = false;
  bool ok = RunGuarded([&] {
    if (bookmarks_.empty()) {
      ds->First();
      if (ds->IsEmpty()) end = true;
    } else {
      ds->GotoBookmark(bookmarks_.back());
      if (ds->MoveBy(1) == 0) end = true;
    }
    while (!end && static_cast<int>(found.size()) < kBlockRows) {
      found.push_back(ds->GetBookmark());
      if (ds->MoveBy(1) == 0) end = true;
    }
    if (atBof)
      ds->First();
    else if (atEof)
      ds->Last();
    else if (!saved.empty())
      ds->GotoBookmark(saved);
  });
  ds->EnableControls();
  reading_ = false;
  if (!ok) end = true;
  if (!found.empty()) {
    // With rowCount_ 100 and 20 new bookmarks, rows 100 to 119 are inserted, and each bookmark's
    // row number is recorded in rowOfBookmark_.
    beginInsertRows(QModelIndex(), rowCount_, rowCount_ + static_cast<int>(found.size()) - 1);
    for (auto& mark : found) {
      rowOfBookmark_[mark] = static_cast<int>(bookmarks_.size());
      bookmarks_.push_back(std::move(mark));
    }
    rowCount_ = static_cast<int>(bookmarks_.size());
    endInsertRows();
  }
  atEnd_ = end;
  EmitRowChanged(ActiveRow());
}

// Keeps the view's current row and the dataset's active row in step in both directions. Each
// handler first compares rows, so a change made by one does not echo back through the other. The
// view keeps its current column when the dataset moves.
void BindView(QTableView* view, TQelDataSetModel* model) {
  view->setModel(model);
  if (model->ActiveRow() >= 0 && model->columnCount() > 0)
    view->setCurrentIndex(model->index(model->ActiveRow(), 0));
  QObject::connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, model,
                   [model](const QModelIndex& current, const QModelIndex&) {
                     if (current.isValid() && current.row() != model->ActiveRow())
                       model->SetActiveRow(current.row());
                   });
  QObject::connect(model, &TQelDataSetModel::activeRowChanged, view, [view, model](int row) {
    if (row < 0) return;
    const QModelIndex current = view->currentIndex();
    if (current.isValid() && current.row() == row) return;
    const int column = current.isValid() ? current.column() : 0;
    if (column < model->columnCount()) view->setCurrentIndex(model->index(row, column));
  });
}

}  // namespace qel::gui
