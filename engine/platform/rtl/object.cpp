// TObject, the root of the engine's class tree.
#include "platform/rtl/object.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

namespace qel {

std::string TObject::ClassName() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled) ? demangled : mangled;
  std::free(demangled);
  // Drop namespaces and template arguments' qualification: keep the last name.
  const auto lt = name.find('<');
  const auto cut = name.rfind("::", lt == std::string::npos ? std::string::npos : lt);
  if (cut != std::string::npos) name = name.substr(cut + 2);
  return name;
}

}  // namespace qel
