// The current prompter, the error guard and the filter conversion.
#include "qelgui_prompter.h"

#include "platform/db/dbtypes.h"
#include "qelgui_qtprompter.h"
#include "storage/qelcommon_errors.h"

namespace qel::gui {
namespace {

// Holds the process's current prompter and the helpers around it. GetPrompter falls back to a
// lazily built TQtPrompter whenever no prompter is set, and TPrompterScope swaps the global for
// one scope. RunGuarded turns exceptions into ShowError calls with reports built by ReportOf.
TPrompter* g_prompter = nullptr;

TQtPrompter& QtPrompter() {
  static TQtPrompter prompter;
  return prompter;
}

}  // namespace

TPrompter& GetPrompter() {
  return g_prompter ? *g_prompter : QtPrompter();
}

void SetPrompter(TPrompter* prompter) {
  g_prompter = prompter;
}

// Saves the previous pointer so nested scopes restore in reverse order.
TPrompterScope::TPrompterScope(TPrompter* prompter) : saved_(g_prompter) {
  g_prompter = prompter;
}

TPrompterScope::~TPrompterScope() {
  g_prompter = saved_;
}

TErrorReport ReportOf(std::exception_ptr error) {
  TErrorReport report;
  try {
    std::rethrow_exception(error);
  } catch (const EQelDatabaseError& e) {
    report.code = e.GetErrorCode();
    report.context = e.GetErrorContext();
    report.message = e.Message();
  } catch (const std::exception& e) {
    report.message = e.what();
  } catch (...) {
    report.message = "Unknown error";
  }
  return report;
}

bool RunGuarded(const std::function<void()>& action) noexcept {
  try {
    action();
    return true;
  } catch (const EAbort&) {
    return false;
  } catch (...) {
    const TErrorReport report = ReportOf(std::current_exception());
    try {
      GetPrompter().ShowError(report);
    } catch (...) {
      // Showing the error failed (out of memory): the error stays swallowed,
      // an exception must not reach the event loop.
    }
    return false;
  }
}

std::string QtFilterOf(const std::string& filter) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (true) {
    const auto bar = filter.find('|', start);
    parts.push_back(filter.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  std::string result;
  // Stepping by pairs drops an odd trailing part, and an empty filter gives an empty result.
  // Example: "Text (*.ext)|*.ext|Text2|*.e2" gives "Text (*.ext);;Text2 (*.e2)", because the first
  // text already holds its pattern.
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    std::string text = parts[i];
    std::string pattern = parts[i + 1];
    // Semicolon lists become Qt's space-separated form: "*.a;*.b" turns into "*.a *.b".
    for (char& c : pattern)
      if (c == ';') c = ' ';
    if (text.find("(" + pattern + ")") == std::string::npos) text += " (" + pattern + ")";
    if (!result.empty()) result += ";;";
    result += text;
  }
  return result;
}

}  // namespace qel::gui
