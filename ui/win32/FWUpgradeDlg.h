// The upgrade dialog object: our modeless-dialog base first, the dialog interface second.
#pragma once

#include "ModelessDialog.h"
#include "UpgradeInterfaces.h"

#include <cstdint>
#include <optional>
#include <string>

namespace nv::ui::win32 {

class CFWUpgradeDlg : public CModelessDialog, public CFWUpgradeDlgBase {
 public:
  explicit CFWUpgradeDlg(CZKPMDFWUpgradeBase* engine) : m_pEngine(engine) {}
  ~CFWUpgradeDlg() override;

  // CFWUpgradeDlgBase
  int ShowDialog() override;
  void SetStatus(std::uint32_t code, bool enableControls) override;
  void SetDeviceVersionText(const char16_t* text) override;
  void SetImageVersionText(const char16_t* text) override;
  void DestroyDialog() override;

  // Strings: the user's UI language exactly, else the system's choice among the library's tables.
  std::optional<std::u16string> LoadLocalizedString(unsigned id) const;
  std::optional<std::u16string> LoadDefaultString(unsigned id) const;
  void SetCaptionText(unsigned id);
  void SetControlText(int controlId, unsigned id);
  void SetStatusLine(unsigned id);

 protected:
  bool ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

 private:
  LRESULT OnInitDialog();
  void OnSelectImage();
  void OnStartUpgrade();
  void OnCheckDevice();
  void OnClose();

  void EnableCommandButtons(bool enable);
  void SetItemText(int controlId, const char16_t* text);
  void ShowVersionText(int controlId, const char16_t* text, unsigned nullTextId, bool replaceNoInformation);

  CZKPMDFWUpgradeBase* m_pEngine = nullptr;
  HMODULE m_hModule = nullptr;
  unsigned m_statusSerial = 0;  // statuses shown so far; the window's thread only
};

}  // namespace nv::ui::win32
