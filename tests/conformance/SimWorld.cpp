// The conformance tables' world natively: a simulated PC with its drive C: on a fresh host folder.
#include <memory>
#include <string>

#include "ConformanceWorld.h"
#include "SimPC.h"
#include "SimRegistry.h"
#include "TestFolder.h"

namespace nv::tests::conformance {

namespace {

class SimWorld final : public World {
 public:
  SimWorld() {
    pc_.AddFixedDrive(u'C', root_.path());
    pc_.core().SetModuleFileName(u"C:\\Program Files\\Norvane\\Norvane.exe");
  }

  WorldKind kind() const override { return WorldKind::Simulated; }
  platform::Platform& platform() override { return platform_; }

  void NewFolder() override {
    const std::string name = "case" + std::to_string(++cases_);
    host_ = root_.path() / name;
    std::filesystem::create_directories(host_);
    folder_ = u"C:\\" + std::u16string(name.begin(), name.end());
  }
  std::filesystem::path hostFolder() const override { return host_; }
  std::u16string folder() const override { return folder_; }

  void AddRegistryKey(const std::u16string& key) override { pc_.registry().AddKey(key); }
  void SetRegistryValue(const std::u16string& key, const std::u16string& name, std::uint32_t type,
                        const std::vector<std::uint8_t>& data) override {
    pc_.registry().SetValue(key, name, type, data);
  }
  void ClearRegistry() override { pc_.registry().RemoveKey(kRegistryRoot); }

  bool HonoursReadOnly() const override { return true; }

 private:
  TestFolder root_;
  sim::SimPC pc_;
  platform::Platform platform_ = pc_.platform();
  int cases_ = 0;
  std::filesystem::path host_;
  std::u16string folder_;
};

}  // namespace

std::unique_ptr<World> MakeWorld() { return std::make_unique<SimWorld>(); }

}  // namespace nv::tests::conformance
