#include "frmtabledata.h"

#include <QCloseEvent>
#include <QTableView>
#include <QVBoxLayout>

#include "qelgui_datamodel.h"
#include "qelgui_navigator.h"
#include "qelgui_prompter.h"

namespace qel::desk {

TTableDataForm::TTableDataForm(const std::string& caption, std::unique_ptr<TDataSet> dataset, QWidget* parent)
    : QWidget(parent),
      caption_(caption),
      dataset_(std::move(dataset)),
      source_(std::make_unique<TDataSource>()) {
  setWindowTitle(QString::fromStdString(caption_));
  if (!dataset_->GetActive()) dataset_->Open();
  source_->SetDataSet(dataset_.get());
  navigator_ = new gui::TQelNavigator(this);
  model_ = new gui::TQelDataSetModel(this);
  grid_ = new QTableView(this);
  grid_->setModel(model_);
  navigator_->SetDataSource(source_.get());
  model_->SetDataSource(source_.get());
  gui::BindView(grid_, model_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->addWidget(navigator_);
  layout->addWidget(grid_);
  resize(560, 320);
}

TTableDataForm::~TTableDataForm() {
  // The widgets go before the source and the dataset they follow.
  navigator_->SetDataSource(nullptr);
  model_->SetDataSource(nullptr);
  gui::RunGuarded([this] { CloseDataSet(); });
}

void TTableDataForm::CloseDataSet() {
  if (!dataset_ || !dataset_->GetActive()) return;
  if (dataset_->GetState() == dsEdit || dataset_->GetState() == dsInsert) dataset_->Cancel();
  dataset_->Close();
}

void TTableDataForm::closeEvent(QCloseEvent* event) {
  // A pending edit is posted; when that fails the error is shown and the
  // window stays open with the edit, so that nothing typed is lost unseen.
  if (dataset_ && dataset_->GetActive() && !gui::RunGuarded([this] { dataset_->CheckBrowseMode(); })) {
    event->ignore();
    return;
  }
  gui::RunGuarded([this] { CloseDataSet(); });
  event->accept();
}

}  // namespace qel::desk
