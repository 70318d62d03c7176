// TQelNavigator: a bar of ten buttons bound to a dataset through a data source.
//
// Buttons and when each is enabled (dataset open; "modifiable" = the dataset's
// CanModify and the navigator not read-only):
//   nbFirst, nbPrior   not at BOF
//   nbNext, nbLast     not at EOF
//   nbInsert           modifiable
//   nbDelete           modifiable, not empty
//   nbEdit             modifiable, not editing
//   nbPost, nbCancel   editing (dsEdit, dsInsert)
//   nbRefresh          not editing
// Every button is disabled while the dataset is closed or detached. The states
// follow the dataset through a data link. A click runs inside RunGuarded: an
// error is shown through the prompter. Delete first asks "Delete record?".
#pragma once

#include <QWidget>
#include <array>
#include <memory>

#include "platform/db/datasource.h"

class QToolButton;

namespace qel::gui {

enum TNavigateBtn {
  nbFirst,
  nbPrior,
  nbNext,
  nbLast,
  nbInsert,
  nbDelete,
  nbEdit,
  nbPost,
  nbCancel,
  nbRefresh
};
inline constexpr int kNavigateButtons = 10;

class TQelNavigator : public QWidget {
 public:
  explicit TQelNavigator(QWidget* parent = nullptr);
  ~TQelNavigator() override;

  void SetDataSource(TDataSource* source);  // not owned
  TDataSource* GetDataSource() const;
  void SetReadOnly(bool value);
  bool GetConfirmDelete() const { return confirmDelete_; }
  void SetConfirmDelete(bool value) { confirmDelete_ = value; }

  QToolButton* Button(TNavigateBtn button) const { return buttons_[static_cast<size_t>(button)]; }
  // Does what a click on `button` does.
  void BtnClick(TNavigateBtn button);
  // Recomputes the enabled states.
  void UpdateButtons();

 private:
  class TNavLink;
  std::unique_ptr<TNavLink> link_;
  std::array<QToolButton*, kNavigateButtons> buttons_{};
  bool readOnly_ = false;
  bool confirmDelete_ = true;
};

}  // namespace qel::gui
