// TPrompter: the one way the programs ask a person something. Every message,
// question, input box, file dialog and login goes through the current
// prompter (GetPrompter), so that tests replace it with a scripted one.
//
// Ownership: SetPrompter does not take ownership; the caller keeps the
// prompter alive while it is current. Without a prompter set, the process's
// TQtPrompter is current.
//
// Engine errors never cross the Qt event loop: every slot that reaches the
// engine runs inside RunGuarded, which turns any exception into ShowError.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace qel::gui {

// The kind of a message box: its icon and default caption.
enum class TMsgKind { mkInformation, mkWarning, mkError, mkConfirmation };
// The buttons a question offers, and the button that answered.
enum class TMsgButtons { mbOK, mbOKCancel, mbYesNo, mbYesNoCancel };
enum class TMsgAnswer { maOK, maCancel, maYes, maNo };

// An error as shown to a person: the engine's code (0 when the error was not
// an engine error), its context text and the full message.
struct TErrorReport {
  int code = 0;
  std::string context;
  std::string message;
};

// Credentials asked by the login dialog. `mode`: bit 0 asks the database
// password (master key), bit 1 the user name and user password.
struct TLoginRequest {
  std::string fileName;
  int mode = 0;
};

class TPrompter {
 public:
  virtual ~TPrompter() = default;

  // An information message with an OK button.
  virtual void ShowMessage(const std::string& text) = 0;
  // A question; returns the button pressed (closing the box answers Cancel,
  // or No when there is no Cancel button).
  virtual TMsgAnswer Ask(TMsgKind kind, const std::string& text, TMsgButtons buttons) = 0;
  // An error message; the code is part of what the person sees.
  virtual void ShowError(const TErrorReport& error) = 0;
  // An input box; nullopt when cancelled.
  virtual std::optional<std::string> InputBox(const std::string& caption, const std::string& prompt,
                                              const std::string& initial) = 0;
  // File dialogs. `filter` has the form "Text (*.ext)|*.ext|Text2|*.e2" (pairs of a
  // description and a pattern separated by "|"); nullopt when cancelled.
  virtual std::optional<std::string> OpenFileName(const std::string& caption, const std::string& directory,
                                                  const std::string& filter) = 0;
  virtual std::optional<std::string> SaveFileName(const std::string& caption, const std::string& directory,
                                                  const std::string& filter,
                                                  const std::string& defaultName) = 0;
  // The login dialog: true on OK, with the three values replaced; false on
  // Cancel, with the three values unchanged.
  virtual bool Login(const TLoginRequest& request, std::string& masterKey, std::string& userName,
                     std::string& password) = 0;
};

// The prompter in use (never null).
TPrompter& GetPrompter();
// Makes `prompter` current (nullptr: back to the Qt prompter). Not owned.
void SetPrompter(TPrompter* prompter);

// Makes `prompter` current for the guard's lifetime.
class TPrompterScope {
 public:
  explicit TPrompterScope(TPrompter* prompter);
  ~TPrompterScope();
  TPrompterScope(const TPrompterScope&) = delete;
  TPrompterScope& operator=(const TPrompterScope&) = delete;

 private:
  TPrompter* saved_;
};

// What an exception says to a person: an EQelDatabaseError gives its code and
// context; any other exception code 0 and its what(); an unknown one a fixed text.
TErrorReport ReportOf(std::exception_ptr error);

// Runs `action`; any exception it raises is shown through the current prompter
// and swallowed, except EAbort (the silent exception), which is swallowed
// without a message. Returns true when `action` completed.
bool RunGuarded(const std::function<void()>& action) noexcept;

// Turns a "Text (*.ext)|*.ext|..." filter into Qt's "Text (*.ext);;..." form.
// A pair whose text does not hold its pattern gets the pattern appended in
// parentheses, so that Qt filters by it.
std::string QtFilterOf(const std::string& filter);

}  // namespace qel::gui
