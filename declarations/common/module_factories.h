#pragma once
// The module classes and factories of the registrations whose module has a
// class of its own: one class and one factory per registration, told apart
// by the registration's number (1000 × part + ordinal).
#include <cstdint>
#include <new>

#include "host/startup/modules.h"

template <int32_t Id>
class OwnModule final : public ModuleInterface {
 public:
  static constexpr int32_t ModuleId = Id;
};

template <int32_t Id>
ModuleInterface* CreateOwnModule(void* Registrant) {
  (void)Registrant;
  return new (std::nothrow) OwnModule<Id>();
}
