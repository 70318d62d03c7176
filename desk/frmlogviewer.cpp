/*
 * Builds the log window. The given lines are joined into one read-only text box when the window is
 * constructed, so later log entries do not appear in it. The Close button accepts the dialog.
 */
#include "frmlogviewer.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qel::desk {

TLogViewerForm::TLogViewerForm(const std::vector<std::string>& lines, QWidget* parent) : QDialog(parent) {
  setWindowTitle("Log");
  resize(640, 400);
  memo_ = new QPlainTextEdit(this);
  memo_->setReadOnly(true);
  memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QStringList text;
  for (const std::string& line : lines) text << QString::fromStdString(line);
  // Joining with '\n' adds no trailing newline, and an empty vector gives an empty box.
  memo_->setPlainText(text.join('\n'));
  close_ = new QPushButton("Close", this);
  connect(close_, &QPushButton::clicked, this, &QDialog::accept);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(close_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(memo_);
  layout->addLayout(buttons);
}

}  // namespace qel::desk
