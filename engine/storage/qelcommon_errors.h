// Engine errors. Every failure the engine reports to a caller is an
// EQelDatabaseError raised through QelDatabaseError, which first writes one
// line to the engine log (qelcommon_logger.h):
//
//   <time>; <place, right-aligned in 30> : Exception:  Caller <sender, 20> ErrCode <code, 5>
//                                          [ErrContext <table text>]. CustomMsg <message>
//
// `place` names the raiser, by convention "TClass.Method". The message never
// holds a password, a key or a field value: callers pass names, not values.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/rtl/object.h"
#include "platform/rtl/sysutils.h"
#include "qelapi.h"

namespace qel {

// One row of the error table: a 16-bit code and its context text.
struct QEL_API QelErr {
  uint16_t Code;
  const char* Text;
};

inline constexpr int QEL_ERROR_ROWS = 317;
// Row 0 is the default row (65535, "Error code unknown"); rows 1..316 are the
// known codes.
extern QEL_API const QelErr C_QELERRORS[QEL_ERROR_ROWS];

// The row matching `code` compared as a 16-bit value, or row 0.
QEL_API const QelErr& QelFindError(int code);

class QEL_API EQelDatabaseError : public EDatabaseError {
 public:
  // The message is built from the catalogue's anonymous-message texts:
  // with a custom message "…\r\n <context> (error code #<code>) - <custom>",
  // without one "…\r\n (error code #<code>). <context>". The code shown is
  // always `errCode`, also when the table does not know it.
  EQelDatabaseError(int errCode, std::string errContext, std::string customMsg, TObject* sender);

  int GetErrorCode() const { return error_code_; }
  const std::string& GetErrorContext() const { return error_context_; }
  const std::string& GetCustomMsg() const { return custom_msg_; }
  // Not owned; may dangle once the sender is gone.
  TObject* GetSender() const { return sender_; }

 private:
  int error_code_;
  std::string error_context_;
  std::string custom_msg_;
  TObject* sender_;
};

// Logs the error and raises EQelDatabaseError. Never returns.
[[noreturn]] QEL_API void QelDatabaseError(int errCode, std::string_view place,
                                           std::string_view customMsg = {}, TObject* sender = nullptr);

// Formats `fmt` with `args` (Format rules) and raises it as the custom message.
[[noreturn]] QEL_API void QelDatabaseErrorFmt(int errCode, std::string_view place, std::string_view fmt,
                                              TObject* sender, std::initializer_list<FormatArg> args);

// The text the log uses for a sender: a component's non-empty name, else the
// class name, else empty.
QEL_API std::string QelSenderText(const TObject* sender);

}  // namespace qel
