// TQelDataSetModel: a Qt table model over any dataset of the engine.
//
// Rows are the dataset's records in cursor order; columns its visible fields.
// The model never copies the table. It reads records on demand through the
// dataset and keeps at most kMaxBlocks blocks of kBlockRows rows of display
// text (an LRU cache), so memory stays small for any table size.
//
// Row numbering:
//   1. A sequenced dataset (IsSequenced: exact, cheap RecNo and RecordCount):
//      rowCount = RecordCount, row r is RecNo r + 1; a block is read by
//      SetRecNo and Next.
//   2. Any other dataset (filtered): rows are discovered from the first record
//      on by fetchMore (canFetchMore until EOF); the model keeps one bookmark
//      per discovered row and reads a block from its first row's bookmark.
// Reading a block moves the dataset's cursor with controls disabled and puts
// it back on the record it was on (by bookmark): the active record never
// changes because a row was painted. While the dataset edits or inserts, rows
// not in the cache are not read (moving would post): they show as empty until
// the edit ends.
//
// The active record is row ActiveRow(); its values are always read live from
// the dataset, so a pending edit shows. The model follows the dataset through
// a data link: a scroll emits activeRowChanged; a change of the data (post,
// delete, refresh, reopen) drops the cache and, when the number of rows
// changed, resets the model; opening, closing and layout changes reset it.
// A non-sequenced dataset keeps its discovered rows over a change (a change
// and a move send the same event); Reload() discovers them again, and a row
// whose record has gone makes the model reload by itself.
//
// Nulls: DisplayRole "(null)" in grey italics, EditRole an invalid QVariant,
// kNullRole true. Large values show as "(BLOB)" / "(MEMO)" and are not
// editable here.
//
// Editing: setData moves the dataset to the row (posting a pending edit),
// calls Edit, assigns the text (an invalid QVariant clears to null) and, with
// AutoPost (default), Posts. A failure is shown through the prompter; the edit
// this call began is cancelled, so nothing is left half-done.
#pragma once

#include <QAbstractTableModel>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "platform/db/dataset.h"
#include "platform/db/datasource.h"

class QTableView;

namespace qel::gui {

class TQelDataSetModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  static constexpr int kNullRole = Qt::UserRole + 1;
  static constexpr int kBlockRows = 64;
  static constexpr int kMaxBlocks = 8;

  explicit TQelDataSetModel(QObject* parent = nullptr);
  ~TQelDataSetModel() override;

  // The source whose dataset the model shows (not owned; nullptr detaches).
  void SetDataSource(TDataSource* source);
  TDataSource* GetDataSource() const;
  TDataSet* GetDataSet() const;
  bool GetAutoPost() const { return autoPost_; }
  void SetAutoPost(bool value) { autoPost_ = value; }
  // The field shown in `column`, nullptr when out of range.
  TField* FieldAt(int column) const;

  // The row of the active record; -1 when there is none or it is unknown (a
  // record being inserted, or a row of a non-sequenced dataset not yet discovered).
  int ActiveRow() const;
  // Makes `row` the active record; errors go to the prompter. True on success.
  bool SetActiveRow(int row);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

  // Forgets every row and cached value and reads the dataset again.
  void Reload();

  // Number of blocks read since the model was attached (for tests and tuning).
  int BlocksRead() const { return blocksRead_; }

 signals:
  void activeRowChanged(int row);

 private:
  class TModelLink;
  friend class TModelLink;
  struct TCell {
    QString text;
    bool null = true;
  };
  using TRow = std::vector<TCell>;
  struct TBlock {
    std::vector<TRow> rows;
    std::list<int>::iterator lru;
  };

  void Rebuild();
  void DataChanged();
  void Scrolled();
  void RecordChanged();
  TCell CellOf(TField* field) const;
  // The block holding `row`, read when needed; nullptr when it cannot be read now.
  const TBlock* BlockOf(int row) const;
  void ReadBlock(int first, std::vector<TRow>& rows) const;
  void DropCache() const;
  bool Sequenced() const { return sequenced_; }
  void EmitRowChanged(int row);

  std::unique_ptr<TModelLink> link_;
  std::vector<TField*> fields_;
  bool sequenced_ = true;
  bool autoPost_ = true;
  int rowCount_ = 0;
  int lastActiveRow_ = -1;
  // Non-sequenced datasets: bookmarks of the rows discovered so far.
  std::vector<TBookmark> bookmarks_;
  std::map<TBookmark, int> rowOfBookmark_;
  bool atEnd_ = true;
  // The cache (mutable: data() is const in Qt's interface).
  mutable std::map<int, TBlock> blocks_;
  mutable std::list<int> lru_;
  mutable bool reading_ = false;
  mutable int blocksRead_ = 0;
};

// Keeps `view`'s current row and the model's active row together: selecting a
// row moves the dataset; moving the dataset selects the row.
void BindView(QTableView* view, TQelDataSetModel* model);

}  // namespace qel::gui
