// The navigator bar (enabled-state rules in qelgui_navigator.h).
#include "qelgui_navigator.h"

#include <QHBoxLayout>
#include <QToolButton>

#include "platform/db/dataset.h"
#include "qelgui_prompter.h"

namespace qel::gui {

// Binds a row of tool buttons to a dataset. The constructor builds one button per TNavigateBtn
// from kButtons, and a click goes through BtnClick to the matching dataset call inside RunGuarded.
// Every path that can change the dataset's state ends in UpdateButtons, which recomputes all the
// enabled states at once: link events, a new source, read-only, a finished click. TNavLink is the
// only bridge from dataset events back to the widget.
class TQelNavigator::TNavLink : public TDataLink {
 public:
  explicit TNavLink(TQelNavigator* nav) : nav_(nav) {}

 protected:
  void ActiveChanged() override { nav_->UpdateButtons(); }
  void DataSetChanged() override { nav_->UpdateButtons(); }
  void DataSetScrolled(int) override { nav_->UpdateButtons(); }
  void EditingChanged() override { nav_->UpdateButtons(); }
  // Button states depend on state, BOF, EOF, emptiness and CanModify, never on field values, so a
  // field change needs no update.
  void RecordChanged(TField*) override {}

 private:
  TQelNavigator* nav_;
};

namespace {

struct TButtonInfo {
  const char* text;
  const char* hint;
};
// Indexed by TNavigateBtn through the constructor's cast, so the entries must stay in enumerator
// order, one per button.
constexpr std::array<TButtonInfo, kNavigateButtons> kButtons{{
    {"|<", "First record"},
    {"<", "Prior record"},
    {">", "Next record"},
    {">|", "Last record"},
    {"+", "Insert record"},
    {"-", "Delete record"},
    {"^", "Edit record"},
    {"\u2713", "Post edit"},
    {"x", "Cancel edit"},
    {"\u21bb", "Refresh data"},
}};

}  // namespace

TQelNavigator::TQelNavigator(QWidget* parent) : QWidget(parent), link_(std::make_unique<TNavLink>(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(1);
  for (int i = 0; i < kNavigateButtons; ++i) {
    auto* button = new QToolButton(this);
    button->setText(QString::fromUtf8(kButtons[static_cast<size_t>(i)].text));
    button->setToolTip(kButtons[static_cast<size_t>(i)].hint);
    const auto which = static_cast<TNavigateBtn>(i);
    // Each lambda captures its own button id by value, so all buttons share the one BtnClick.
    connect(button, &QToolButton::clicked, this, [this, which] { BtnClick(which); });
    layout->addWidget(button);
    buttons_[static_cast<size_t>(i)] = button;
  }
  layout->addStretch();
  // Runs before any source is set, so every button starts disabled.
  UpdateButtons();
}

TQelNavigator::~TQelNavigator() {
  // Detaches first, so the link holds no source while the widget's members are being destroyed.
  link_->SetDataSource(nullptr);
}

void TQelNavigator::SetDataSource(TDataSource* source) {
  link_->SetDataSource(source);
  UpdateButtons();
}

TDataSource* TQelNavigator::GetDataSource() const {
  return link_->GetDataSource();
}

void TQelNavigator::SetReadOnly(bool value) {
  readOnly_ = value;
  UpdateButtons();
}

void TQelNavigator::UpdateButtons() {
  TDataSet* ds = link_->GetDataSet();
  const bool active = ds && link_->GetActive();
  // Value-initialized to all false, so a closed or detached dataset leaves every button disabled.
  std::array<bool, kNavigateButtons> on{};
  if (active) {
    const TDataSetState state = ds->GetState();
    const bool editing = state == dsEdit || state == dsInsert;
    bool modifiable = !readOnly_;
    // An error from GetCanModify is shown through the prompter instead of escaping the update.
    RunGuarded([&] { modifiable = modifiable && ds->GetCanModify(); });
    on[nbFirst] = on[nbPrior] = !ds->GetBOF();
    on[nbNext] = on[nbLast] = !ds->GetEOF();
    on[nbInsert] = modifiable;
    on[nbDelete] = modifiable && !ds->IsEmpty();
    on[nbEdit] = modifiable && !editing;
    on[nbPost] = on[nbCancel] = editing;
    on[nbRefresh] = !editing;
  }
  for (int i = 0; i < kNavigateButtons; ++i)
    buttons_[static_cast<size_t>(i)]->setEnabled(on[static_cast<size_t>(i)]);
}

void TQelNavigator::BtnClick(TNavigateBtn button) {
  TDataSet* ds = link_->GetDataSet();
  if (!ds || !link_->GetActive()) return;
  RunGuarded([&] {
    switch (button) {
      case nbFirst:
        ds->First();
        break;
      case nbPrior:
        ds->Prior();
        break;
      case nbNext:
        ds->Next();
        break;
      case nbLast:
        ds->Last();
        break;
      case nbInsert:
        ds->Insert();
        break;
      case nbDelete:
        // With confirmation on, only an explicit OK deletes; closing the box answers Cancel.
        if (!confirmDelete_ || GetPrompter().Ask(TMsgKind::mkConfirmation, "Delete record?",
                                                 TMsgButtons::mbOKCancel) == TMsgAnswer::maOK)
          ds->Delete();
        break;
      case nbEdit:
        ds->Edit();
        break;
      case nbPost:
        ds->Post();
        break;
      case nbCancel:
        ds->Cancel();
        break;
      case nbRefresh:
        ds->Refresh();
        break;
    }
  });
  // Runs whether or not the action succeeded, since RunGuarded swallows its error.
  UpdateButtons();
}

}  // namespace qel::gui
