// The upgrade dialog: interface operations, handlers, message map and the string lookups.
#include "FWUpgradeDlg.h"

#include "DialogIds.h"
#include "DialogLogic.h"

#include <commdlg.h>

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace nv::ui::win32 {

namespace {

// The library's own module: its template and its default-language strings live there.
HINSTANCE LibraryInstance() { return reinterpret_cast<HINSTANCE>(&__ImageBase); }


constexpr int kCommandButtons[] = {IDCANCEL, IDC_SELECT_IMAGE, IDC_START_UPGRADE, IDC_CHECK_DEVICE};

bool IsCommandButton(int id) {
  for (const int button : kCommandButtons)
    if (id == button) return true;
  return false;
}

// Characters read back from a version field, and the image path handed to the engine.
constexpr int kVersionReadBack = 127;
constexpr int kPathBuffer = 260;
constexpr int kFileTitleBuffer = 256;
constexpr int kStatusReadBack = 1024;

std::optional<std::u16string> StringFromResource(HMODULE module, HRSRC resource, unsigned index) {
  if (resource == nullptr) return std::nullopt;
  const HGLOBAL loaded = LoadResource(module, resource);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (data == nullptr) return std::nullopt;
  return FindStringInBlock(data, SizeofResource(module, resource), index);
}

LANGID UserUiLanguage() {
  // Looked up each time: the export is missing on systems older than the UI-language API.
  using Fn = LANGID(WINAPI*)();
  const HMODULE kernel = GetModuleHandleW(L"kernel32");
  const FARPROC proc = kernel ? GetProcAddress(kernel, "GetUserDefaultUILanguage") : nullptr;
  if (proc == nullptr) return GetSystemDefaultLangID();
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc))();
}

}  // namespace

CFWUpgradeDlg::~CFWUpgradeDlg() {
  m_hModule = nullptr;
  m_pEngine = nullptr;
}

int CFWUpgradeDlg::ShowDialog() {
  const HWND hWnd = Create(LibraryInstance(), IDD_FWUPGRADE_DIALOG, nullptr, 0);
  if (hWnd == nullptr) return 0;
  return ShowWindow(hWnd, SW_SHOWNORMAL);
}

void CFWUpgradeDlg::SetStatus(std::uint32_t code, bool enableControls) {
  RunOnWindowThread([&] {
    ++m_statusSerial;
    SetStatusLine(StatusStringId(code));
    if (enableControls) EnableCommandButtons(true);
  });
}

void CFWUpgradeDlg::SetDeviceVersionText(const char16_t* text) {
  RunOnWindowThread([&] { ShowVersionText(IDC_DEVICE_VERSION, text, IDS_DEVICE_VERSION_LABEL, true); });
}

void CFWUpgradeDlg::SetImageVersionText(const char16_t* text) {
  RunOnWindowThread([&] { ShowVersionText(IDC_IMAGE_VERSION, text, IDS_NO_INFORMATION, false); });
}

void CFWUpgradeDlg::DestroyDialog() {
  // The host calls this after the window is gone; should the window still exist, it goes first,
  // so that no message can reach a freed object.
  const HWND hWnd = Window();
  if (hWnd != nullptr && IsWindow(hWnd)) DestroyWindow(hWnd);
  delete this;
}

void CFWUpgradeDlg::ShowVersionText(int controlId, const char16_t* text, unsigned nullTextId,
                                    bool replaceNoInformation) {
  if (text == nullptr) {
    if (auto loaded = LoadLocalizedString(nullTextId)) SetItemText(controlId, loaded->c_str());
  } else {
    SetItemText(controlId, SkipLeadingSpaces(text));
  }
  if (!replaceNoInformation) return;
  wchar_t shown[kVersionReadBack + 1] = {};
  GetDlgItemTextW(Window(), controlId, shown, kVersionReadBack + 1);
  if (IsNoInformationText(platform::win32::AsUtf16(shown))) {
    if (auto loaded = LoadLocalizedString(IDS_NO_INFORMATION)) SetItemText(controlId, loaded->c_str());
  }
}

std::optional<std::u16string> CFWUpgradeDlg::LoadLocalizedString(unsigned id) const {
  if (m_hModule == nullptr) return std::nullopt;
  const StringSlot slot = StringSlotOf(id);
  if (slot.block > 0xFFFF) return std::nullopt;
  const LANGID language = MapUiLanguage(UserUiLanguage());
  const HRSRC resource = FindResourceExW(m_hModule, RT_STRING, MAKEINTRESOURCEW(slot.block), language);
  return StringFromResource(m_hModule, resource, slot.index);
}

std::optional<std::u16string> CFWUpgradeDlg::LoadDefaultString(unsigned id) const {
  const StringSlot slot = StringSlotOf(id);
  if (slot.block > 0xFFFF) return std::nullopt;
  const HMODULE module = LibraryInstance();
  return StringFromResource(module, FindResourceW(module, MAKEINTRESOURCEW(slot.block), RT_STRING), slot.index);
}

void CFWUpgradeDlg::SetCaptionText(unsigned id) {
  auto text = LoadLocalizedString(id);
  if (!text) text = LoadDefaultString(id);
  SetWindowTextW(Window(), text ? platform::win32::AsWide(text->c_str()) : L"");
}

void CFWUpgradeDlg::SetControlText(int controlId, unsigned id) {
  auto text = LoadLocalizedString(id);
  if (!text) text = LoadDefaultString(id);
  SetItemText(controlId, text ? text->c_str() : u"");
}

void CFWUpgradeDlg::SetStatusLine(unsigned id) { SetControlText(IDC_STATUS, id); }

void CFWUpgradeDlg::SetItemText(int controlId, const char16_t* text) {
  SetDlgItemTextW(Window(), controlId, platform::win32::AsWide(text));
}

void CFWUpgradeDlg::EnableCommandButtons(bool enable) {
  for (const int id : kCommandButtons) EnableWindow(GetDlgItem(Window(), id), enable ? TRUE : FALSE);
}

bool CFWUpgradeDlg::ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (message == WM_INITDIALOG) {
    result = OnInitDialog();
    return true;
  }
  if (message == WM_CLOSE) {
    // The close box and the system menu's Close reach OnClose as command 2 through the default
    // handling, which on Windows does so only while button 2 is enabled; Wine posts the command
    // regardless, so the rule is kept here: no close while an upgrade runs.
    if (IsWindowEnabled(GetDlgItem(hWnd, IDCANCEL))) return false;
    result = 0;
    return true;
  }
  if (message != WM_COMMAND) return false;
  const int id = LOWORD(wParam);
  const int notification = HIWORD(wParam);
  result = 0;
  // A disabled button sends no command; one that comes all the same (another process's, or
  // Escape while Close is disabled) is not the user's press and changes nothing.
  if (IsCommandButton(id) && !IsWindowEnabled(GetDlgItem(hWnd, id))) return true;
  if (id == IDCANCEL) {
    OnClose();
    return true;
  }
  if (notification != BN_CLICKED) return false;
  switch (id) {
    case IDC_SELECT_IMAGE: OnSelectImage(); return true;
    case IDC_START_UPGRADE: OnStartUpgrade(); return true;
    case IDC_CHECK_DEVICE: OnCheckDevice(); return true;
    default: return false;
  }
}

LRESULT CFWUpgradeDlg::OnInitDialog() {
  m_hModule = GetModuleHandleW(L"NorvaneUI.dll");
  SetCaptionText(IDS_CAPTION);
  SetControlText(IDC_SELECT_IMAGE, IDS_SELECT_IMAGE);
  SetControlText(IDC_START_UPGRADE, IDS_START_UPGRADE);
  SetControlText(IDCANCEL, IDS_CLOSE);
  if (m_pEngine != nullptr) m_pEngine->CheckDevice(u"");
  SetControlText(IDC_IMAGE_VERSION_LABEL, IDS_IMAGE_VERSION_LABEL);
  SetControlText(IDC_DEVICE_VERSION_LABEL, IDS_DEVICE_VERSION_LABEL);
  SetControlText(IDC_CHECK_DEVICE, IDS_CHECK_DEVICE);

  const HWND hWnd = Window();
  RECT rect{};
  GetWindowRect(hWnd, &rect);
  const Point origin = CentredOrigin(rect.left, rect.top, rect.right, rect.bottom,
                                     GetSystemMetrics(SM_CXFULLSCREEN), GetSystemMetrics(SM_CYFULLSCREEN));
  MoveWindow(hWnd, origin.x, origin.y, rect.right - rect.left, rect.bottom - rect.top, TRUE);
  // TRUE: the window system focuses the first tab stop, the Close button.
  return TRUE;
}

void CFWUpgradeDlg::OnSelectImage() {
  wchar_t file[kPathBuffer] = {};
  wchar_t fileTitle[kFileTitleBuffer] = {};
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = Window();
  ofn.lpstrFilter = L"Firmware Image (*.mi4)\0*.mi4\0";
  ofn.nFilterIndex = 0;
  ofn.lpstrFile = file;
  ofn.nMaxFile = kPathBuffer;
  ofn.lpstrFileTitle = fileTitle;
  ofn.nMaxFileTitle = kFileTitleBuffer;
  ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
  if (GetOpenFileNameW(&ofn)) {
    SetDlgItemTextW(Window(), IDC_IMAGE_PATH, file);
  } else {
    // A failed picker may leave a needed size in the buffer's first units: that is no path.
    file[0] = L'\0';
  }
  if (m_pEngine != nullptr) m_pEngine->CheckNewImage(platform::win32::AsUtf16(file));
}

void CFWUpgradeDlg::OnStartUpgrade() {
  EnableCommandButtons(false);
  wchar_t path[kPathBuffer] = {};
  GetDlgItemTextW(Window(), IDC_IMAGE_PATH, path, kPathBuffer);
  if (m_pEngine == nullptr) return;
  wchar_t shown[kStatusReadBack] = {};
  GetDlgItemTextW(Window(), IDC_STATUS, shown, kStatusReadBack);
  const unsigned serial = m_statusSerial;
  SetStatusLine(IDS_UPGRADE_STARTED);
  // A start the engine refuses without a status (it is still busy) would leave the buttons
  // disabled for good and claim a start that never happened: the dialog is given back as it was.
  if (!m_pEngine->StartUpgrade(platform::win32::AsUtf16(path)) && serial == m_statusSerial) {
    SetDlgItemTextW(Window(), IDC_STATUS, shown);
    EnableCommandButtons(true);
  }
}

void CFWUpgradeDlg::OnCheckDevice() {
  if (m_pEngine != nullptr) m_pEngine->CheckDevice(u"");
}

void CFWUpgradeDlg::OnClose() {
  if (m_pEngine != nullptr) m_pEngine->Quit();
  DestroyWindow(Window());
  PostQuitMessage(0);
}

}  // namespace nv::ui::win32
