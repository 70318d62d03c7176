// qeldesk: the database utility program.
//
// Usage: qeldesk [--exclusive | --read-only] [--open-table NAME] [--screenshot PNG] [DATABASE]
//        qeldesk --make-example DATABASE
//   DATABASE           opened at start (shared and writable unless told)
//   --open-table NAME  opens table NAME of DATABASE in a data window
//   --screenshot PNG   once the window is shown, saves a picture of it to PNG
//                      and exits (0 when saved)
//   --make-example     creates the example database DATABASE and exits
#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <string_view>

#include "deskexample.h"
#include "maineditorunit.h"
#include "qelgui_install.h"
#include "qelgui_prompter.h"

namespace {

// Exceptions never leave an event handler: one that escapes a handler is
// shown like any other error and the program goes on.
class TDeskApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (...) {
      qel::gui::GetPrompter().ShowError(qel::gui::ReportOf(std::current_exception()));
      return false;
    }
  }
};

int MakeExample(const char* path) {
  try {
    qel::desk::CreateExampleDatabase(path);
  } catch (...) {
    const qel::gui::TErrorReport report = qel::gui::ReportOf(std::current_exception());
    std::fprintf(stderr, "qeldesk: error %d: %s\n", report.code, report.message.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Needs no display.
  if (argc == 3 && std::string_view(argv[1]) == "--make-example") return MakeExample(argv[2]);
  TDeskApplication app(argc, argv);
  QApplication::setApplicationName("qeldesk");
  QCommandLineParser parser;
  parser.setApplicationDescription(qel::desk::kDeskCaption);
  parser.addHelpOption();
  QCommandLineOption exclusive("exclusive", "Open the database exclusive.");
  QCommandLineOption readOnly("read-only", "Open the database read only.");
  QCommandLineOption screenshot("screenshot", "Save a picture of the window to <png> and exit.", "png");
  QCommandLineOption makeExample("make-example", "Create the example database <file> and exit.", "file");
  QCommandLineOption openTable("open-table", "Open table <name> of the database in a data window.", "name");
  parser.addOptions({exclusive, readOnly, screenshot, makeExample, openTable});
  parser.addPositionalArgument("database", "The database file to open.");
  parser.process(app);

  if (parser.isSet(makeExample)) return MakeExample(qPrintable(parser.value(makeExample)));

  qel::gui::InstallLoginService();
  qel::desk::TMainEditorForm window;
  window.show();
  const QStringList files = parser.positionalArguments();
  if (!files.isEmpty())
    window.RunAction([&] {
      window.OpenDatabaseFile(files.first().toStdString(), parser.isSet(exclusive), parser.isSet(readOnly));
      if (parser.isSet(openTable)) window.OpenTableWindow(parser.value(openTable).toStdString());
    });

  if (parser.isSet(screenshot)) {
    const QString png = parser.value(screenshot);
    int result = 1;
    QTimer::singleShot(500, &window, [&] {
      result = window.grab().save(png, "PNG") ? 0 : 1;
      if (result != 0) std::fprintf(stderr, "qeldesk: cannot save %s\n", qPrintable(png));
      QApplication::quit();
    });
    app.exec();
    return result;
  }
  return app.exec();
}
