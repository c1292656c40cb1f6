// The registrar's registry calls, made with the Win32 registry functions.
#pragma once

#include "Registrar.h"

namespace nv::host::app {

// Stateless implementation of the registrar's writer interface on the real registry. Each method
// stands alone and returns the Win32 status as it came, leaving it to ApplyRegistrarPlan to decide
// which codes count as failures.
class Win32RegistryWriter final : public IRegistryWriter {
 public:
  std::int32_t CreateKey(RegistryRoot root, const std::u16string& path) override;
  std::int32_t SetString(RegistryRoot root, const std::u16string& path, const std::u16string& valueName,
                         const std::u16string& text) override;
  std::int32_t DeleteValue(RegistryRoot root, const std::u16string& path, const std::u16string& valueName) override;
  std::int32_t DeleteTree(RegistryRoot root, const std::u16string& path) override;
};

}  // namespace nv::host::app
