// TComponent: ownership of components and notification when one goes away.
#include "platform/rtl/component.h"

#include <algorithm>

#include "platform/rtl/sysutils.h"

namespace qel {

namespace {
bool IsIdent(const std::string& s) {
  if (s.empty()) return true;
  // An empty name is valid, which lets a name be cleared. Only ASCII letters, digits and '_' are
  // accepted.
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!alpha(s[0])) return false;
  return std::all_of(s.begin(), s.end(), [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); });
}
}  // namespace

TComponent::TComponent(TComponent* owner) {
  // The owner's other components get opInsert here, before any derived constructor has run.
  if (owner) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  destroying_ = true;
  // Tell everyone who asked, and the owner's other components.
  auto notifies = free_notifies_;
  for (TComponent* c : notifies) {
    // The other side drops its link first, so it never notifies this object after it is gone.
    c->RemoveFreeNotification(this);
    c->Notification(this, TOperation::opRemove);
  }
  free_notifies_.clear();
  // Free owned components, newest first.
  while (!components_.empty()) {
    TComponent* c = components_.back();
    components_.pop_back();
    // owner_ is cleared so that the child's destructor does not call RemoveComponent on this
    // object while the loop pops components_.
    c->owner_ = nullptr;
    delete c;
  }
  // The owner tells the remaining siblings with opRemove, unless the owner is destroying too, and
  // then drops this component.
  if (owner_) owner_->RemoveComponent(this);
}

void TComponent::BeginDestroy() {
  destroying_ = true;
}

void TComponent::SetName(const std::string& name) {
  if (name == name_) return;
  if (!IsIdent(name)) throw Exception("Component name \"" + name + "\" is not a valid identifier");
  // Uniqueness is checked only among one owner's components, case-insensitively. A component
  // without an owner may take any valid name.
  if (owner_ && !name.empty()) {
    TComponent* other = owner_->FindComponent(name);
    if (other && other != this) throw Exception("A component named " + name + " already exists");
  }
  name_ = name;
}

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return components_[static_cast<size_t>(index)];
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  // An unnamed component can never be found. Otherwise the first case-insensitive match is
  // returned.
  if (name.empty()) return nullptr;
  for (TComponent* c : components_)
    if (SameText(c->name_, name)) return c;
  return nullptr;
}

void TComponent::Notification(TComponent* component, TOperation operation) {
  if (operation == TOperation::opRemove) {
    free_notifies_.erase(std::remove(free_notifies_.begin(), free_notifies_.end(), component),
                         free_notifies_.end());
  }
}

void TComponent::FreeNotification(TComponent* component) {
  // The link is stored on both sides, so whichever component is destroyed first tells the other. A
  // repeated request adds nothing.
  if (!component || component == this) return;
  if (std::find(free_notifies_.begin(), free_notifies_.end(), component) == free_notifies_.end())
    free_notifies_.push_back(component);
  auto& theirs = component->free_notifies_;
  if (std::find(theirs.begin(), theirs.end(), this) == theirs.end()) theirs.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  // Only this side's entry goes; the other component keeps its own.
  free_notifies_.erase(std::remove(free_notifies_.begin(), free_notifies_.end(), component),
                       free_notifies_.end());
}

void TComponent::InsertComponent(TComponent* c) {
  // When a component moves from another owner, that owner first sends opRemove to its other
  // components.
  if (c->owner_) c->owner_->RemoveComponent(c);
  components_.push_back(c);
  c->owner_ = this;
  for (TComponent* other : components_)
    if (other != c) other->Notification(c, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* c) {
  if (!destroying_)
    for (TComponent* other : components_)
      if (other != c) other->Notification(c, TOperation::opRemove);
  // The erase removes every entry of `c`.
  components_.erase(std::remove(components_.begin(), components_.end(), c), components_.end());
  c->owner_ = nullptr;
}

}  // namespace qel
