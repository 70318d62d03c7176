// TTableDataForm: a data window over one dataset: a navigator bar above a
// grid (TQelDataSetModel). It works on any TDataSet, so that any component
// that is a dataset (a table, a query result) is shown the same way.
//
// Ownership: the form owns the dataset it is given and its data source. It
// opens the dataset when it is not active. Closing the window posts a
// pending edit (a failing post is shown and keeps the window open) and closes
// the dataset before the window goes, so that a later disconnect finds
// nothing open here. Destroying the form without closing it cancels the edit.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "platform/db/dataset.h"
#include "platform/db/datasource.h"

class QTableView;

namespace qel::gui {
class TQelDataSetModel;
class TQelNavigator;
}  // namespace qel::gui

namespace qel::desk {

class TTableDataForm : public QWidget {
 public:
  // Raises what opening the dataset raises (the form is then not usable).
  TTableDataForm(const std::string& caption, std::unique_ptr<TDataSet> dataset, QWidget* parent = nullptr);
  ~TTableDataForm() override;

  const std::string& Caption() const { return caption_; }
  TDataSet* DataSet() const { return dataset_.get(); }
  gui::TQelDataSetModel* Model() const { return model_; }
  gui::TQelNavigator* Navigator() const { return navigator_; }
  QTableView* Grid() const { return grid_; }

  // Cancels a pending edit and closes the dataset.
  void CloseDataSet();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  std::string caption_;
  std::unique_ptr<TDataSet> dataset_;
  std::unique_ptr<TDataSource> source_;
  gui::TQelDataSetModel* model_;
  gui::TQelNavigator* navigator_;
  QTableView* grid_;
};

}  // namespace qel::desk
