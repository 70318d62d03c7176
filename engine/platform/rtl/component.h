// TComponent: a named object that may own other components. An owner frees
// the components it owns when it is destroyed; a component removes itself
// from its owner's list when it is destroyed first.
#pragma once

#include <string>
#include <vector>

#include "platform/rtl/object.h"
#include "qelapi.h"

namespace qel {

class QEL_API TComponent : public TObject {
 public:
  explicit TComponent(TComponent* owner = nullptr);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  const std::string& GetName() const { return name_; }
  // Names are identifiers (letters, digits, "_", not starting with a digit) or
  // empty; two components of one owner may not share a name (case-insensitive).
  // Raises EComponentError otherwise.
  virtual void SetName(const std::string& name);

  TComponent* GetOwner() const { return owner_; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const;
  TComponent* FindComponent(const std::string& name) const;

  // Called on every component of the owner when `component` is inserted
  // (opInsert) or about to be destroyed (opRemove); components that keep
  // references to others clear them here.
  enum class TOperation { opInsert, opRemove };
  virtual void Notification(TComponent* component, TOperation operation);

  // Asks this component to tell `component` of its destruction even though
  // it does not own it.
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

  // True while the destructor runs (csDestroying).
  bool Destroying() const { return destroying_; }

 protected:
  // Subclasses call this first thing in their destructor when they must be
  // seen as destroying by the components they notify.
  void BeginDestroy();

 private:
  void InsertComponent(TComponent* c);
  void RemoveComponent(TComponent* c);

  std::string name_;
  TComponent* owner_ = nullptr;
  std::vector<TComponent*> components_;
  std::vector<TComponent*> free_notifies_;
  bool destroying_ = false;
};

}  // namespace qel
