// Engine errors: the error table look-up, the message forms and the log line
// written before every EQelDatabaseError is raised.
#include "storage/qelcommon_errors.h"

#include "platform/rtl/component.h"
#include "storage/qelcommon_logger.h"
#include "storage/qelconsts.h"

namespace qel {

namespace {
// Each form takes its arguments in the order its catalogue text expects: context, code and custom
// with a custom message, and code then context without one.
std::string BuildMessage(int code, const std::string& context, const std::string& custom) {
  if (!custom.empty()) return Format(SqelErrorAnonCustomMsg, {context, code, custom});
  return Format(SqelErrorAnonBaseMsg, {code, context});
}
}  // namespace

const QelErr& QelFindError(int code) {
  // Only the low 16 bits are compared, so 74049 (0x12101) becomes 8449 and finds row 1. A code of
  // -1 becomes 65535, which the scan skips, so it gets row 0 as the default.
  const uint16_t key = static_cast<uint16_t>(code);
  // The scan is linear from row 1, so the out-of-order rows at the end of the table are still
  // found.
  for (int i = 1; i < QEL_ERROR_ROWS; ++i)
    if (C_QELERRORS[i].Code == key) return C_QELERRORS[i];
  return C_QELERRORS[0];
}

EQelDatabaseError::EQelDatabaseError(int errCode, std::string errContext, std::string customMsg,
                                     TObject* sender)
    : EDatabaseError(BuildMessage(errCode, errContext, customMsg)),
      error_code_(errCode),
      error_context_(std::move(errContext)),
      custom_msg_(std::move(customMsg)),
      sender_(sender) {}

std::string QelSenderText(const TObject* sender) {
  if (!sender) return {};
  if (auto* c = dynamic_cast<const TComponent*>(sender); c && !c->GetName().empty()) return c->GetName();
  return sender->ClassName();
}

void QelDatabaseError(int errCode, std::string_view place, std::string_view customMsg, TObject* sender) {
  const QelErr& row = QelFindError(errCode);
  // Any exception from logging is swallowed, so the EQelDatabaseError below is always raised.
  try {
    GDBLogger().LogItem(std::string(place),
                        Format("Exception:  Caller %20s ErrCode %5d [ErrContext %s]. CustomMsg %s",
                               {QelSenderText(sender), static_cast<int>(row.Code), row.Text, customMsg}));
  } catch (...) {
    // Logging never stands in the way of the error itself.
  }
  // The table text becomes the context, so an unknown code carries "Error code unknown" while the
  // message still shows errCode.
  throw EQelDatabaseError(errCode, row.Text, std::string(customMsg), sender);
}

void QelDatabaseErrorFmt(int errCode, std::string_view place, std::string_view fmt, TObject* sender,
                         std::initializer_list<FormatArg> args) {
  QelDatabaseError(errCode, place, Format(fmt, args), sender);
}

}  // namespace qel
