// The root of the engine's class tree. Every engine object that can be named
// as the sender of an error, or placed in a list by reference, derives from
// TObject, so that its class name can be told at run time.
#pragma once

#include <string>

#include "qelapi.h"

namespace qel {

class QEL_API TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = default;
  TObject& operator=(const TObject&) = default;
  virtual ~TObject() = default;

  // The class name without namespace, e.g. "TDiskMgr".
  std::string ClassName() const;
};

// Frees *obj and clears the reference first, so that the object's destructor
// never sees a dangling reference to itself.
template <typename T>
void FreeAndNil(T*& obj) {
  T* tmp = obj;
  obj = nullptr;
  delete tmp;
}

}  // namespace qel
