// Drives the real NorvaneUI.dll as a user would, in a real window under Wine, in this run's UI language.
#include "DialogHarness.h"

#include <commdlg.h>
#include <dlgs.h>

#include <cstring>
#include <cwchar>

namespace nv::tests {
namespace {

// Checks the dialog's texts, button states, engine calls and closing against fixed expectations.
// The fixture loads the library, opens a dialog joined to a FakeEngine, and reads results from the
// window's controls and the engine's call list. Actions go in as window messages, after which the
// pump serves whatever they posted. The engine answers through the pointer in engine_.dialog, so
// that pointer must be set before the dialog is shown. Separate helpers decode the raw dialog
// template and operate the file picker from inside its modal loop.
constexpr int kCommandButtons[] = {IDCANCEL, IDC_SELECT_IMAGE, IDC_START_UPGRADE, IDC_CHECK_DEVICE};

std::wstring ExeFolder() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path);
  return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

// Returns at most 1023 characters, and an empty string for a null or dead handle because the
// buffer starts zeroed. From another thread the read is a message to the window's own thread,
// which must be pumping.
std::wstring WindowText(HWND hWnd) {
  wchar_t buffer[1024] = {};
  GetWindowTextW(hWnd, buffer, 1024);
  return buffer;
}

std::wstring ClassName(HWND hWnd) {
  wchar_t buffer[64] = {};
  GetClassNameW(hWnd, buffer, 64);
  return buffer;
}

// A folder of the test's own under the temporary folder, removed with everything in it.
class TestFolder {
 public:
  TestFolder() {
    wchar_t base[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, base);
    // The process id keeps parallel test processes apart. Tests within one process share this
    // path, so a folder object has to be gone before the next one is made.
    path_ = std::wstring(base) + L"norvane-ui-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~TestFolder() {
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileW((path_ + L"*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        // Skipping directories also skips the "." and ".." entries. Only files directly in the
        // folder are deleted, which is enough as long as tests create no subfolders.
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((path_ + found.cFileName).c_str());
      } while (FindNextFileW(find, &found));
      // The search handle goes first because an open one can keep the folder from being removed,
      // and RemoveDirectoryW succeeds only on an empty folder.
      FindClose(find);
    }
    RemoveDirectoryW(path_.c_str());
  }
  const std::wstring& Path() const { return path_; }

 private:
  std::wstring path_;
};

// Holds one loaded library and at most one open dialog per test. Tests may reopen the dialog or
// load another copy of the library, as the helpers release the previous one first.
class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Load(ExeFolder() + L"NorvaneUI.dll");
    // Needs the loaded library: for zh-CN the expected texts are read from its own string tables.
    language_ = RunLanguage(library_);
    engine_.deviceVersion.reset();
  }

  void TearDown() override {
    // The dialog's code lives in the library, so the object must be destroyed before the library
    // is unloaded.
    CloseDialog();
    if (library_) FreeLibrary(library_);
  }

  void Load(const std::wstring& path) {
    if (library_) FreeLibrary(library_);
    library_ = LoadLibraryW(path.c_str());
    ASSERT_NE(library_, nullptr) << "cannot load the dialog library";
    // The detour through a plain void function pointer avoids the compiler's warning about casting
    // between unrelated function types.
    create_ = reinterpret_cast<CreateUIDlgObjFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(library_, CreateUIDlgObjName)));
    ASSERT_NE(create_, nullptr) << "no export under the plain name";
  }

  // Creates the dialog object for `engine` (may be null) and shows it, as the host does.
  void OpenDialog(FakeEngine* engine) {
    // Lets a test open the dialog again, row after row, without leaking the previous object or
    // finding its window by mistake.
    CloseDialog();
    ASSERT_TRUE(create_(engine, &dialog_));
    ASSERT_NE(dialog_, nullptr);
    // Must come before ShowDialog, which already makes the first device check. The engine answers
    // through this pointer, and with it still null the status and version fields would stay empty.
    if (engine) engine->dialog = dialog_;
    dialog_->ShowDialog();
    window_ = FindDialogWindow();
    ASSERT_NE(window_, nullptr) << "no dialog window after ShowDialog";
  }
  void OpenDialog() { OpenDialog(&engine_); }

  // Does nothing harmful when no dialog is open, so OpenDialog and TearDown can call it freely.
  // The engine's pointer is cleared along with the object it refers to, and draining keeps
  // leftover messages from reaching the next dialog.
  void CloseDialog() {
    if (dialog_) {
      dialog_->DestroyDialog();
      dialog_ = nullptr;
    }
    engine_.dialog = nullptr;
    pump_.Drain();
    window_ = nullptr;
  }

  // Finds the first visible window of this thread with the system's dialog class, or null. The
  // callback captures nothing, so the result travels through its LPARAM; returning FALSE ends the
  // search.
  static HWND FindDialogWindow() {
    HWND found = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND hWnd, LPARAM out) -> BOOL {
          if (ClassName(hWnd) == L"#32770" && IsWindowVisible(hWnd)) {
            *reinterpret_cast<HWND*>(out) = hWnd;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
  }

  std::wstring Text(int controlId) const { return WindowText(GetDlgItem(window_, controlId)); }
  // The bounds-checked access turns a wrong string id into a test failure instead of a stray read;
  // valid ids are 0 to 23.
  const std::wstring& S(int stringId) const { return language_.texts.at(stringId); }
  bool Enabled(int controlId) const { return IsWindowEnabled(GetDlgItem(window_, controlId)) != FALSE; }
  // Gives the states in the order of kCommandButtons, so one comparison covers the four buttons.
  std::vector<bool> ButtonStates() const {
    std::vector<bool> states;
    for (const int id : kCommandButtons) states.push_back(Enabled(id));
    return states;
  }
  // The sent message runs the button's handler before returning, including a modal picker if one
  // opens. Draining afterwards serves what the handler posted, such as the quit message.
  void Click(int controlId) {
    SendMessageW(GetDlgItem(window_, controlId), BM_CLICK, 0, 0);
    pump_.Drain();
  }
  // Sends the command straight to the dialog without going through the button. It therefore
  // arrives even when the button is disabled, and can carry notifications other than a click.
  void Command(int controlId, int notification) {
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(controlId, notification),
                 reinterpret_cast<LPARAM>(GetDlgItem(window_, controlId)));
    pump_.Drain();
  }

  HMODULE library_ = nullptr;
  CreateUIDlgObjFn create_ = nullptr;
  CFWUpgradeDlgBase* dialog_ = nullptr;
  // Keeps its value after the user closes the window, so tests can ask IsWindow about the old
  // handle; CloseDialog resets it.
  HWND window_ = nullptr;
  FakeEngine engine_;
  // quitSeen is never reset within a test, so it tells that a quit came at some point since the
  // test began.
  Pump pump_;
  Language language_;
};

// The length must equal the number of entries in kCommandButtons, or comparisons with ButtonStates
// fail whatever the states are.
const std::vector<bool> kAllEnabled(4, true);
const std::vector<bool> kAllDisabled(4, false);

// A macro rather than a function, so that a failure is reported at the line of the test that used
// it.
#define EXPECT_ITEM_TEXT(controlId, expected) EXPECT_EQ(Text(controlId), (expected)) << "control " << (controlId)

// Checks the premise of the language-dependent expectations: with the run named "fr", for example,
// the user's UI language must be 0x040C. If this fails, text mismatches elsewhere point to the
// environment first.
TEST_F(DialogTest, RunsInTheExpectedUiLanguage) {
  EXPECT_EQ(GetUserDefaultUILanguage(), language_.uiLanguage) << "run " << language_.name;
}

// ---- The template, read back from the library's resources ----

struct TemplateReader {
  // Start of the template, kept unchanged because alignment is counted from here; the other
  // pointer moves forward with each read.
  const BYTE* base;
  const BYTE* at;
  WORD Word() {
    WORD v;
    // Copied rather than read through a cast pointer, as a field need not lie at an address
    // aligned for its type.
    std::memcpy(&v, at, 2);
    at += 2;
    return v;
  }
  DWORD Dword() {
    DWORD v;
    std::memcpy(&v, at, 4);
    at += 4;
    return v;
  }
  std::wstring String() {
    std::wstring s;
    // The terminating zero is consumed too, which leaves the cursor on the field that follows.
    for (WORD c; (c = Word()) != 0;) s += static_cast<wchar_t>(c);
    return s;
  }
  // A name or ordinal field: ordinals come back as "#n".
  std::wstring NameOrOrdinal() {
    WORD first;
    // Looks at the first word without moving. 0xFFFF announces an ordinal in the next word, so
    // FFFF 0080 gives "#128". Anything else is already the first character, or the end of an empty
    // string, and String must read it again.
    std::memcpy(&first, at, 2);
    if (first == 0xFFFF) {
      at += 2;
      return L"#" + std::to_wstring(Word());
    }
    return String();
  }
  // Rounds the offset up to a multiple of four: offset 26 becomes 29 & ~3 = 28, while 28 becomes
  // 31 & ~3 = 28 and stays.
  void AlignDword() { at = base + ((at - base + 3) & ~std::ptrdiff_t{3}); }
};

// Class as an ordinal or by name: both create the same control.
bool SameClass(const std::wstring& actual, int ordinal, const wchar_t* name) {
  // Ordinals compare in NameOrOrdinal's form, so 0x80 is matched as "#128"; names compare without
  // regard to case.
  return actual == L"#" + std::to_wstring(ordinal) || _wcsicmp(actual.c_str(), name) == 0;
}

// Reads the resource strictly front to back. A field cannot be skipped or reordered here without
// shifting the ones after it, so even uninteresting fields are read and checked.
TEST_F(DialogTest, TemplateAsDescribed) {
  ASSERT_EQ(FindResourceExW(library_, RT_DIALOG, MAKEINTRESOURCEW(IDD_FWUPGRADE_DIALOG), 0x0409 + 0) != nullptr, true);
  // There is no French or Taiwanese template. Those languages use the English one, and the dialog
  // replaces its texts when shown.
  EXPECT_EQ(FindResourceExW(library_, RT_DIALOG, MAKEINTRESOURCEW(IDD_FWUPGRADE_DIALOG), 0x040C), nullptr);
  EXPECT_EQ(FindResourceExW(library_, RT_DIALOG, MAKEINTRESOURCEW(IDD_FWUPGRADE_DIALOG), 0x0404), nullptr);
  const HRSRC resource = FindResourceExW(library_, RT_DIALOG, MAKEINTRESOURCEW(IDD_FWUPGRADE_DIALOG), 0x0409);
  const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(library_, resource)));
  ASSERT_NE(bytes, nullptr);
  TemplateReader r{bytes, bytes};

  EXPECT_EQ(r.Word(), 1) << "extended template version";
  EXPECT_EQ(r.Word(), 0xFFFF) << "extended template signature";
  EXPECT_EQ(r.Dword(), 0u) << "help id";
  EXPECT_EQ(r.Dword(), 0u) << "extended style";
  EXPECT_EQ(r.Dword(), DWORD(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT)) << "style";
  // Kept for later, since the number of controls comes before the rest of the header, which has to
  // be read first.
  const WORD count = r.Word();
  // Declarators are initialised from left to right, so the four reads happen in template order.
  // Storing into short lets coordinates be negative.
  const short x = r.Word(), y = r.Word(), cx = r.Word(), cy = r.Word();
  EXPECT_EQ(std::vector<short>({x, y, cx, cy}), std::vector<short>({0, 0, 357, 135}));
  EXPECT_EQ(r.NameOrOrdinal(), L"") << "menu";
  EXPECT_EQ(r.NameOrOrdinal(), L"") << "class";
  EXPECT_EQ(r.String(), L"Dialog") << "caption";
  // The font fields from here to the face name exist only because the style includes DS_SETFONT.
  EXPECT_EQ(r.Word(), 8) << "point size";
  EXPECT_EQ(r.Word(), 0) << "weight";
  EXPECT_EQ(r.Word(), 0) << "italic and character set";
  EXPECT_EQ(r.String(), L"MS Sans Serif");

  // Rows stand in template order, which is also the creation and tab order. The styles omit
  // WS_CHILD and WS_VISIBLE, which are added in the comparison because all the controls share
  // them.
  const struct {
    int id;
    int classOrdinal;
    const wchar_t* className;
    const wchar_t* text;
    DWORD style;
    DWORD exStyle;
    short rect[4];
  } controls[] = {
      {IDCANCEL, 0x80, L"Button", L"Cancel", BS_PUSHBUTTON | WS_TABSTOP, 0, {279, 63, 74, 14}},
      {IDC_IMAGE_PATH, 0x81, L"Edit", L"", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0, {4, 9, 262, 14}},
      {IDC_SELECT_IMAGE, 0x80, L"Button", L"Select FW Image", BS_PUSHBUTTON | WS_TABSTOP, 0, {278, 10, 75, 14}},
      {IDC_START_UPGRADE, 0x80, L"Button", L"Start FW Upgrade", BS_PUSHBUTTON | WS_TABSTOP, 0, {279, 27, 74, 14}},
      {IDC_STATUS, 0x82, L"Static", L"", SS_LEFT | WS_BORDER | WS_GROUP, WS_EX_CLIENTEDGE, {4, 109, 349, 21}},
      {IDC_PICTURE, 0x82, L"Static", L"", SS_BITMAP, 0, {4, 3, 15, 13}},
      {IDC_DEVICE_VERSION_LABEL, 0x82, L"Static", L"PMD Image Version", SS_LEFT | WS_GROUP, 0, {4, 31, 77, 8}},
      {IDC_DEVICE_VERSION, 0x82, L"Static", L"", SS_LEFT | WS_GROUP, 0, {86, 27, 180, 41}},
      {IDC_IMAGE_VERSION_LABEL, 0x82, L"Static", L"New Image Version", SS_LEFT | WS_GROUP, 0, {4, 70, 69, 10}},
      {IDC_IMAGE_VERSION, 0x82, L"Static", L"", SS_LEFT | WS_GROUP, 0, {86, 72, 180, 31}},
      {IDC_CHECK_DEVICE, 0x80, L"Button", L"Check PMD", BS_PUSHBUTTON | WS_TABSTOP, 0, {279, 45, 74, 14}},
  };
  // Fatal on a mismatch: the loop trusts this count, and with too few controls it would read past
  // the template's end.
  ASSERT_EQ(count, std::size(controls));
  for (const auto& c : controls) {
    SCOPED_TRACE("control " + std::to_string(c.id));
    // The preceding strings can end on any word boundary, but each control's entry starts on a
    // four-byte one.
    r.AlignDword();
    EXPECT_EQ(r.Dword(), 0u) << "help id";
    EXPECT_EQ(r.Dword(), c.exStyle) << "extended style";
    EXPECT_EQ(r.Dword(), DWORD(WS_CHILD | WS_VISIBLE) | c.style) << "style";
    const short rx = r.Word(), ry = r.Word(), rcx = r.Word(), rcy = r.Word();
    EXPECT_EQ(std::vector<short>({rx, ry, rcx, rcy}), std::vector<short>(c.rect, c.rect + 4));
    EXPECT_EQ(r.Dword(), DWORD(c.id)) << "id";
    const std::wstring cls = r.NameOrOrdinal();
    EXPECT_TRUE(SameClass(cls, c.classOrdinal, c.className)) << "class " << std::string(cls.begin(), cls.end());
    EXPECT_EQ(r.NameOrOrdinal(), c.text);
    // The right side of a compound assignment is evaluated first, so the cursor has already passed
    // the size word when the size is added. A size of zero leaves it just behind that word.
    r.at += r.Word();  // creation data
  }
}

TEST_F(DialogTest, ResourcesHoldOnlyTemplateStringsAndEmptyManifest) {
  std::vector<std::wstring> types;
  EnumResourceTypesW(
      library_,
      [](HMODULE, LPWSTR type, LONG_PTR out) -> BOOL {
        auto* list = reinterpret_cast<std::vector<std::wstring>*>(out);
        // Numeric types are not pointers to text, so they are turned into "#n" before being
        // stored.
        list->push_back(IS_INTRESOURCE(type) ? L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(type)) : type);
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&types));
  // The order can be compared as well, because a resource directory lists its numeric ids in
  // ascending order.
  EXPECT_EQ(types, (std::vector<std::wstring>{L"#5", L"#6", L"#16", L"#24"})) << "dialog, string, version, manifest";
  const HRSRC manifest = FindResourceW(library_, MAKEINTRESOURCEW(2), RT_MANIFEST);
  ASSERT_NE(manifest, nullptr);
  // Resource data has no terminating zero, so the length must come from SizeofResource.
  const std::string text(static_cast<const char*>(LockResource(LoadResource(library_, manifest))),
                         SizeofResource(library_, manifest));
  EXPECT_NE(text.find("<assembly"), std::string::npos);
  // Without such a dependency the manifest does not ask for the themed common controls.
  EXPECT_EQ(text.find("dependency"), std::string::npos) << "no common-controls version requested";
}

// ---- The object ----

TEST_F(DialogTest, InterfacePointerIsInsideTheObjectAndWorksWithoutWindow) {
  // The object is never shown in this test, so TearDown also exercises DestroyDialog on a dialog
  // that has no window.
  ASSERT_TRUE(create_(&engine_, &dialog_));
  // The most-derived object starts before its interface part.
  EXPECT_NE(dynamic_cast<void*>(dialog_), static_cast<void*>(dialog_));
  engine_.dialog = dialog_;
  // No window yet: nothing to change, nothing to fail.
  dialog_->SetStatus(DeviceNotFound, true);
  dialog_->SetDeviceVersionText(u"1.0");
  dialog_->SetImageVersionText(nullptr);
  EXPECT_EQ(FindDialogWindow(), nullptr);
  EXPECT_FALSE(create_(&engine_, nullptr)) << "no place for the result";
}

// ---- Showing ----

TEST_F(DialogTest, TextsRightAfterShowIncludeTheFirstDeviceCheck) {
  // The fake engine reports first the status and then the version. Without a device it passes its
  // "no information" marker, which becomes string 23 if the language has its own table and
  // otherwise stays as the engine wrote it.
  const struct {
    const char* name;
    std::optional<std::u16string> device;
    std::wstring versionShown;
    int statusId;
  } rows[] = {
      {"no device", std::nullopt, language_.hasOwnTable ? S(23) : L"No Information", 9},
      {"device present", u"   1.2.3 build 45", L"1.2.3 build 45", 21},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Cleared before opening, because showing the dialog makes the very call that is checked
    // below.
    engine_.calls.clear();
    engine_.deviceVersion = row.device;
    OpenDialog();
    EXPECT_EQ(WindowText(window_), S(2)) << "caption";
    EXPECT_ITEM_TEXT(IDC_SELECT_IMAGE, S(3));
    EXPECT_ITEM_TEXT(IDC_START_UPGRADE, S(4));
    EXPECT_ITEM_TEXT(IDCANCEL, S(5));
    EXPECT_ITEM_TEXT(IDC_DEVICE_VERSION_LABEL, S(18));
    EXPECT_ITEM_TEXT(IDC_IMAGE_VERSION_LABEL, S(19));
    EXPECT_ITEM_TEXT(IDC_CHECK_DEVICE, S(20));
    EXPECT_ITEM_TEXT(IDC_DEVICE_VERSION, row.versionShown);
    EXPECT_ITEM_TEXT(IDC_STATUS, S(row.statusId));
    EXPECT_ITEM_TEXT(IDC_IMAGE_VERSION, L"");
    EXPECT_ITEM_TEXT(IDC_IMAGE_PATH, L"");
    // Empty parentheses mean the dialog passed an empty path; a null one would be recorded as
    // "(null)".
    EXPECT_EQ(engine_.calls, std::vector<std::wstring>{L"CheckDevice()"});
    EXPECT_EQ(ButtonStates(), kAllEnabled);
    CloseDialog();
  }
}

TEST_F(DialogTest, WindowIsCentredVisibleInTemplateOrderWithCloseFocused) {
  OpenDialog();
  EXPECT_TRUE(IsWindowVisible(window_));
  RECT rect{};
  GetWindowRect(window_, &rect);
  // With a full-screen width of 1024 and a window 544 wide, for example, the left edge must be at
  // (1024 - 544) / 2 = 240.
  EXPECT_EQ(rect.left, (GetSystemMetrics(SM_CXFULLSCREEN) - (rect.right - rect.left)) / 2);
  EXPECT_EQ(rect.top, (GetSystemMetrics(SM_CYFULLSCREEN) - (rect.bottom - rect.top)) / 2);
  std::vector<int> order;
  // Children are walked in z-order, which for a fresh dialog is the order in which the template
  // created them.
  for (HWND child = GetWindow(window_, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    order.push_back(GetDlgCtrlID(child));
  }
  EXPECT_EQ(order, (std::vector<int>{IDCANCEL, IDC_IMAGE_PATH, IDC_SELECT_IMAGE, IDC_START_UPGRADE, IDC_STATUS,
                                     IDC_PICTURE, IDC_DEVICE_VERSION_LABEL, IDC_DEVICE_VERSION,
                                     IDC_IMAGE_VERSION_LABEL, IDC_IMAGE_VERSION, IDC_CHECK_DEVICE}));
  // Close is the first control in the template with a tab stop, so the dialog manager's default
  // focus lands on it.
  EXPECT_EQ(GetFocus(), GetDlgItem(window_, IDCANCEL));
  // The template's rectangles in dialog units, as the window system placed them.
  RECT status = {4, 109, 4 + 349, 109 + 21};
  // The pixel size of a dialog unit depends on the font in use, so the expected rectangle is
  // converted by the system and not written in pixels.
  MapDialogRect(window_, &status);
  RECT placed{};
  GetWindowRect(GetDlgItem(window_, IDC_STATUS), &placed);
  // A RECT is treated as two points here, turning screen coordinates into the dialog's client
  // coordinates.
  MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&placed), 2);
  EXPECT_EQ(std::vector<LONG>({placed.left, placed.top, placed.right, placed.bottom}),
            std::vector<LONG>({status.left, status.top, status.right, status.bottom}));
}

// ---- Status line and buttons ----

TEST_F(DialogTest, EveryStatusCodeShowsItsText) {
  OpenDialog();
  // Codes 0 to 10 show string code + 7, and codes 11 and 12 show code + 10. Codes beyond these,
  // tested with 13 and the largest value, fall back to the general failure, string 8.
  const struct {
    std::uint32_t code;
    int id;
  } rows[] = {{0, 7},   {1, 8},   {2, 9},   {3, 10},  {4, 11},  {5, 12},  {6, 13},        {7, 14},
              {8, 15},  {9, 16},  {10, 17}, {11, 21}, {12, 22}, {13, 8},  {0xFFFFFFFF, 8}};
  for (const auto& row : rows) {
    dialog_->SetStatus(row.code, false);
    EXPECT_ITEM_TEXT(IDC_STATUS, S(row.id)) << " after code " << row.code;
  }
}

TEST_F(DialogTest, StartDisablesButtonsShowsStartTextThenCallsEngine) {
  OpenDialog();
  SetDlgItemTextW(window_, IDC_IMAGE_PATH, L"C:\\fw\\new.mi4");
  std::vector<bool> statesAtStart;
  std::wstring statusAtStart;
  bool editEnabledAtStart = false;
  // Takes the snapshot inside the engine's call. Looking after Click could not tell whether the
  // buttons were disabled and the start text set before the engine was asked.
  engine_.onStartUpgrade = [&] {
    statesAtStart = ButtonStates();
    statusAtStart = Text(IDC_STATUS);
    editEnabledAtStart = Enabled(IDC_IMAGE_PATH);
  };
  engine_.calls.clear();
  Click(IDC_START_UPGRADE);
  EXPECT_EQ(engine_.calls, std::vector<std::wstring>{L"StartUpgrade(C:\\fw\\new.mi4)"});
  EXPECT_EQ(statesAtStart, kAllDisabled);
  EXPECT_EQ(statusAtStart, S(6));
  EXPECT_TRUE(editEnabledAtStart);

  // Busy: a report without the flag changes the text only; any report with it ends Busy.
  dialog_->SetStatus(ImageCopyFailed, false);
  EXPECT_ITEM_TEXT(IDC_STATUS, S(12));
  EXPECT_EQ(ButtonStates(), kAllDisabled);
  // Even a failure that is not about the copy itself ends the busy state, since the flag decides
  // this and not the code.
  dialog_->SetStatus(EjectFailed, true);
  EXPECT_ITEM_TEXT(IDC_STATUS, S(17));
  EXPECT_EQ(ButtonStates(), kAllEnabled);
  // Idle: a report without the flag never disables.
  dialog_->SetStatus(UpgradeSucceeded, false);
  EXPECT_EQ(ButtonStates(), kAllEnabled);
}

TEST_F(DialogTest, StartWithEmptyFieldUsesDefaultOrReportsNoImage) {
  // In both rows the engine receives an empty path. With a default it accepts the start, and the
  // dialog stays busy showing string 6. Without one it reports ImageNotFound with the flag set,
  // which shows string 13 and enables the buttons again.
  const struct {
    const char* name;
    std::u16string defaultImage;
    std::wstring status;
    std::vector<bool> buttons;
  } rows[] = {
      {"default image configured", u"C:\\default.mi4", S(6), kAllDisabled},
      {"nothing configured", u"", S(13), kAllEnabled},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    engine_.defaultImage = row.defaultImage;
    OpenDialog();
    engine_.calls.clear();
    Click(IDC_START_UPGRADE);
    EXPECT_EQ(engine_.calls, std::vector<std::wstring>{L"StartUpgrade()"});
    EXPECT_ITEM_TEXT(IDC_STATUS, row.status);
    EXPECT_EQ(ButtonStates(), row.buttons);
    CloseDialog();
  }
}

TEST_F(DialogTest, ImagePathIsCutTo259Characters) {
  OpenDialog();
  // Lengths on both sides of the limit: 258 and 259 arrive whole, 260 loses one character and 400
  // loses 141.
  for (const size_t length : {258u, 259u, 260u, 400u}) {
    SCOPED_TRACE("path of " + std::to_string(length));
    std::wstring path = L"C:\\";
    // Running through the alphabet makes a shifted or wrongly cut path visible, which a repeated
    // letter would not.
    for (size_t i = 0; path.size() < length; ++i) path += static_cast<wchar_t>(L'a' + i % 26);
    SetDlgItemTextW(window_, IDC_IMAGE_PATH, path.c_str());
    engine_.calls.clear();
    Click(IDC_START_UPGRADE);
    EXPECT_EQ(engine_.calls, std::vector<std::wstring>{L"StartUpgrade(" + path.substr(0, 259) + L")"});
    // Ends the busy state left by the start; otherwise the next round would click a disabled
    // button.
    dialog_->SetStatus(UpgradeSucceeded, true);
  }
}

TEST_F(DialogTest, CheckPmdAsksTheEngineAndLeavesButtons) {
  OpenDialog();
  // Changed after opening, so the new version can reach the field only through the click.
  engine_.deviceVersion = u"2.0.1";
  engine_.calls.clear();
  Click(IDC_CHECK_DEVICE);
  EXPECT_EQ(engine_.calls, std::vector<std::wstring>{L"CheckDevice()"});
  EXPECT_ITEM_TEXT(IDC_DEVICE_VERSION, L"2.0.1");
  EXPECT_ITEM_TEXT(IDC_STATUS, S(21));
  EXPECT_EQ(ButtonStates(), kAllEnabled);
}

TEST_F(DialogTest, OtherNotificationsOfTheButtonsAreNotClicks) {
  OpenDialog();
  engine_.calls.clear();
  for (const int id : {IDC_SELECT_IMAGE, IDC_START_UPGRADE, IDC_CHECK_DEVICE}) {
    Command(id, BN_DOUBLECLICKED);
    Command(id, BN_SETFOCUS);
  }
  EXPECT_TRUE(engine_.calls.empty());
  EXPECT_EQ(ButtonStates(), kAllEnabled);
  // Close takes any notification.
  Command(IDCANCEL, BN_DOUBLECLICKED);
  EXPECT_EQ(engine_.calls, std::vector<std::wstring>{L"Quit"});
  EXPECT_FALSE(IsWindow(window_));
  EXPECT_TRUE(pump_.quitSeen);
}

// ---- Version fields ----

TEST_F(DialogTest, VersionFieldRules) {
  OpenDialog();
  const bool own = language_.hasOwnTable;
  // A recognisable earlier text tells a field that was left alone from one that was emptied.
  const std::wstring prior = L"prior";
  // Only leading spaces are dropped, and the marker must then match the whole remaining text, so a
  // trailing space makes it ordinary text. A null device text shows string 18 and a null image
  // text string 23; without an own table both leave the field unchanged.
  const struct {
    const char* name;
    bool device;
    const char16_t* text;
    std::wstring shown;
  } rows[] = {
      {"device: leading spaces dropped", true, u"   1.2.3", L"1.2.3"},
      {"device: tab and trailing spaces kept", true, u" \t1.0  ", L"\t1.0  "},
      {"device: empty", true, u"", L""},
      {"device: spaces only", true, u"   ", L""},
      {"device: marker any case after spaces", true, u"  nO iNFORMATION", own ? S(23) : L"nO iNFORMATION"},
      {"device: marker", true, NoInformationText, own ? S(23) : L"No Information"},
      {"device: marker and a space", true, u"No Information ", L"No Information "},
      {"device: null", true, nullptr, own ? S(18) : prior},
      {"device: two lines", true, u"1.2\r\nbuild 3", L"1.2\r\nbuild 3"},
      {"image: leading spaces dropped", false, u"  4.5", L"4.5"},
      {"image: marker as given", false, NoInformationText, L"No Information"},
      {"image: null", false, nullptr, own ? S(23) : prior},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const int control = row.device ? IDC_DEVICE_VERSION : IDC_IMAGE_VERSION;
    SetDlgItemTextW(window_, control, prior.c_str());
    if (row.device) {
      dialog_->SetDeviceVersionText(row.text);
    } else {
      dialog_->SetImageVersionText(row.text);
    }
    EXPECT_ITEM_TEXT(control, row.shown);
  }
}

// ---- Closing ----

TEST_F(DialogTest, CloseQuitsEngineDestroysWindowAndEndsTheLoop) {
  OpenDialog();
  bool windowAliveAtQuit = false;
  // Records whether the window still exists during Quit, which fixes the order: engine first,
  // window second.
  engine_.onQuit = [&] { windowAliveAtQuit = IsWindow(window_) != FALSE; };
  engine_.calls.clear();
  Click(IDCANCEL);
  EXPECT_EQ(engine_.calls, std::vector<std::wstring>{L"Quit"});
  EXPECT_TRUE(windowAliveAtQuit);
  EXPECT_FALSE(IsWindow(window_));
  EXPECT_TRUE(pump_.quitSeen);
  // The pump's initial code is all ones, so zero here must come from a received quit message.
  EXPECT_EQ(pump_.quitCode, 0u);

  // Reports after the window is gone: no effect, no failure, from this thread and another.
  dialog_->SetStatus(UpgradeSucceeded, true);
  dialog_->SetDeviceVersionText(u"1.0");
  dialog_->SetImageVersionText(nullptr);
  CFWUpgradeDlgBase* dialog = dialog_;
  const HANDLE worker = StartThread([dialog] {
    dialog->SetStatus(EjectFailed, true);
    dialog->SetDeviceVersionText(NoInformationText);
    dialog->SetImageVersionText(u"2.0");
  });
  // This thread waits without pumping, so a report that tried to send a message to it would never
  // return and the wait would time out.
  EXPECT_EQ(WaitForSingleObject(worker, kHangGuardMs), WAIT_OBJECT_0) << "a report to a closed dialog hung";
  CloseHandle(worker);
}

TEST_F(DialogTest, CaptionCloseReachesCloseOnlyWhileCloseIsEnabled) {
  OpenDialog();
  SetDlgItemTextW(window_, IDC_IMAGE_PATH, L"C:\\x.mi4");
  Click(IDC_START_UPGRADE);
  // Drops the recorded StartUpgrade, so that an empty list below means the close box reached
  // nothing.
  engine_.calls.clear();
  SendMessageW(window_, WM_CLOSE, 0, 0);
  pump_.Drain();
  EXPECT_TRUE(IsWindow(window_)) << "busy: the close box does nothing";
  EXPECT_TRUE(engine_.calls.empty());
  dialog_->SetStatus(UpgradeSucceeded, true);
  SendMessageW(window_, WM_CLOSE, 0, 0);
  // Closing may go through a posted command, so the queue is served before the result is checked.
  pump_.Drain();
  EXPECT_EQ(engine_.calls, std::vector<std::wstring>{L"Quit"});
  EXPECT_FALSE(IsWindow(window_));
  EXPECT_TRUE(pump_.quitSeen);
}

// A disabled button sends no command: one that comes all the same (another process's, or the
// dialog manager's for Escape while Close is disabled) presses nothing.
TEST_F(DialogTest, CommandsOfDisabledButtonsPressNothing) {
  OpenDialog();
  SetDlgItemTextW(window_, IDC_IMAGE_PATH, L"C:\\x.mi4");
  Click(IDC_START_UPGRADE);
  ASSERT_EQ(ButtonStates(), kAllDisabled);
  engine_.calls.clear();
  for (const int id : kCommandButtons) Command(id, BN_CLICKED);
  // From here on messages pass through the host's dialog translation first; without it Escape and
  // Return would be plain key messages and never become commands.
  pump_.asHost = true;
  for (const UINT key : {UINT{VK_ESCAPE}, UINT{VK_RETURN}}) {
    // Posted once to the edit field and once to the dialog itself, as the keys must have no effect
    // wherever they arrive.
    PostMessageW(GetDlgItem(window_, IDC_IMAGE_PATH), WM_KEYDOWN, key, 1);
    PostMessageW(window_, WM_KEYDOWN, key, 1);
  }
  pump_.Drain();
  EXPECT_TRUE(engine_.calls.empty());
  EXPECT_TRUE(IsWindow(window_));
  EXPECT_FALSE(pump_.quitSeen);
  EXPECT_EQ(ButtonStates(), kAllDisabled);
  EXPECT_ITEM_TEXT(IDC_STATUS, S(6));

  // Idle again, the same commands are presses; Escape is Close.
  dialog_->SetStatus(UpgradeSucceeded, true);
  Command(IDC_CHECK_DEVICE, BN_CLICKED);
  EXPECT_EQ(engine_.calls, std::vector<std::wstring>{L"CheckDevice()"});
  PostMessageW(GetDlgItem(window_, IDC_IMAGE_PATH), WM_KEYDOWN, VK_ESCAPE, 1);
  pump_.Drain();
  EXPECT_FALSE(IsWindow(window_));
  EXPECT_TRUE(pump_.quitSeen);
}

// A start the engine refuses without a status (it is still busy) gives the dialog back as it was:
// the buttons enabled, the status line as before, not the start text of a start that never was.
TEST_F(DialogTest, AStartRefusedWithoutAStatusGivesTheDialogBack) {
  // With a device present the opening status is string 21, which differs from the start text,
  // string 6, so restoring it can be observed.
  engine_.deviceVersion = u"2.0.1";
  OpenDialog();
  SetDlgItemTextW(window_, IDC_IMAGE_PATH, L"C:\\x.mi4");
  ASSERT_EQ(Text(IDC_STATUS), S(21));
  // The fake then returns false before it looks at the path and reports nothing, leaving the
  // return value as the dialog's only sign of the refusal.
  engine_.refuseStart = true;
  engine_.calls.clear();
  Click(IDC_START_UPGRADE);
  EXPECT_EQ(engine_.calls, std::vector<std::wstring>{L"StartUpgrade(C:\\x.mi4)"});
  EXPECT_EQ(ButtonStates(), kAllEnabled);
  EXPECT_ITEM_TEXT(IDC_STATUS, S(21));
  Click(IDCANCEL);
  EXPECT_FALSE(IsWindow(window_));
}

// ---- Reports from the engine's worker thread ----

TEST_F(DialogTest, ReportsFromAnotherThreadArriveInOrderWhileTheMainThreadPumps) {
  OpenDialog();
  SetDlgItemTextW(window_, IDC_IMAGE_PATH, L"C:\\x.mi4");
  Click(IDC_START_UPGRADE);
  ASSERT_EQ(ButtonStates(), kAllDisabled);
  CFWUpgradeDlgBase* dialog = dialog_;
  const HWND statusLine = GetDlgItem(window_, IDC_STATUS);
  std::vector<std::wstring> seenByWorker;
  const HANDLE worker = StartThread([dialog, statusLine, &seenByWorker] {
    // These codes show strings 14, 16, 12 and 17. The worker reads the line after each report,
    // which proves that a report has taken effect by the time SetStatus returns.
    for (const std::uint32_t code : {7u, 9u, 5u, 10u}) {
      dialog->SetStatus(code, false);
      seenByWorker.push_back(WindowText(statusLine));
    }
    dialog->SetDeviceVersionText(u"  3.0.0");
    dialog->SetImageVersionText(u"3.0.1");
    dialog->SetStatus(UpgradeSucceeded, true);
  });
  // A plain wait would deadlock, because the worker's reports and text reads need this thread to
  // serve its messages. The list filled by the worker is read only after it has ended.
  ASSERT_TRUE(pump_.Until(worker)) << "the worker's reports were not served";
  CloseHandle(worker);
  EXPECT_EQ(seenByWorker, (std::vector<std::wstring>{S(14), S(16), S(12), S(17)}));
  EXPECT_ITEM_TEXT(IDC_STATUS, S(7));
  EXPECT_ITEM_TEXT(IDC_DEVICE_VERSION, L"3.0.0");
  EXPECT_ITEM_TEXT(IDC_IMAGE_VERSION, L"3.0.1");
  EXPECT_EQ(ButtonStates(), kAllEnabled);
}

// ---- The file picker ----

// Acts on the picker once it is up: its activation posts a note to a helper window, which the
// picker's own modal loop delivers after the picker's set-up. No timer, no polling.
struct PickerScript {
  // The hook acts only on a window owned by this one, which picks the file picker out from other
  // windows being activated.
  HWND owner = nullptr;
  std::wstring choose;  // empty: cancel
  // Set at the first activation so that the script runs once, even if the picker is activated
  // again.
  bool seen = false;
  std::wstring filterShown;
  HWND helper = nullptr;
  // Neither a hook procedure nor a window procedure receives a pointer of the caller's, so both
  // find the running script here.
  static PickerScript* current;

  static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE && current && !current->seen) {
      const HWND picker = reinterpret_cast<HWND>(wParam);
      if (GetWindow(picker, GW_OWNER) == current->owner) {
        current->seen = true;
        PostMessageW(current->helper, WM_APP, reinterpret_cast<WPARAM>(picker), 0);
      }
    }
    // Passing the result on, rather than a nonzero value of its own, lets the activation go ahead.
    return CallNextHookEx(nullptr, code, wParam, lParam);
  }
  static LRESULT CALLBACK HelperProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_APP && current) current->Act(reinterpret_cast<HWND>(wParam));
    return DefWindowProcW(hWnd, message, wParam, lParam);
  }
  void Act(HWND picker) {
    wchar_t filter[128] = {};
    SendDlgItemMessageW(picker, cmb1, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(filter));
    filterShown = filter;
    if (choose.empty()) {
      // Posted rather than sent, so that Act returns to the picker's loop before the picker starts
      // closing.
      PostMessageW(picker, WM_COMMAND, IDCANCEL, 0);
      return;
    }
    // The file-name box is a ComboBoxEx; its edit takes the typed name.
    const HWND nameBox = GetDlgItem(picker, cmb13);
    // The edit field sits two levels down, inside the combo box within the name box. If a level is
    // missing, the next outer window is used instead.
    const HWND combo = FindWindowExW(nameBox, nullptr, L"ComboBox", nullptr);
    const HWND edit = FindWindowExW(combo ? combo : nameBox, nullptr, L"Edit", nullptr);
    SetWindowTextW(edit ? edit : nameBox, choose.c_str());
    PostMessageW(picker, WM_COMMAND, IDOK, 0);
  }
};
PickerScript* PickerScript::current = nullptr;

TEST_F(DialogTest, SelectImageThroughThePicker) {
  TestFolder folder;
  const std::wstring image = folder.Path() + L"fw.mi4";
  // Creates an empty file for the picker to find and closes it at once so that nothing keeps it
  // locked.
  CloseHandle(CreateFileW(image.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  engine_.imageVersion = u"  5.6.7";
  // Makes the cancelled row readable too: it sends an empty path, for which the fake engine takes
  // this default and still reports a version.
  engine_.defaultImage = u"C:\\default.mi4";
  // Cancelling keeps the field's text but still triggers a check, with an empty path and not with
  // the kept one.
  const struct {
    const char* name;
    std::wstring choose;
    std::wstring fieldAfter;
    std::wstring checkedPath;
  } rows[] = {
      {"cancelled keeps the field", L"", L"C:\\kept.mi4", L""},
      {"chosen file fills the field", image, image, image},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    OpenDialog();
    SetDlgItemTextW(window_, IDC_IMAGE_PATH, L"C:\\kept.mi4");
    PickerScript script;
    script.owner = window_;
    script.choose = row.choose;
    // A message-only window: it is never shown and exists just to receive the hook's note through
    // the picker's loop.
    script.helper = CreateWindowExW(0, L"Static", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    SetWindowLongPtrW(script.helper, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&PickerScript::HelperProc));
    PickerScript::current = &script;
    const HHOOK hook = SetWindowsHookExW(WH_CBT, &PickerScript::Hook, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    // Should the script never act, the watchdog cancels the picker so that the test fails, not hangs.
    const HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const DWORD mainThread = GetCurrentThreadId();
    const HWND owner = window_;
    // The watchdog captures copies, so it does not depend on the locals or the fixture while this
    // thread is inside the picker.
    const HANDLE watchdog = StartThread([done, mainThread, owner] {
      if (WaitForSingleObject(done, kHangGuardMs) == WAIT_OBJECT_0) return;
      EnumThreadWindows(
          mainThread,
          [](HWND hWnd, LPARAM ownerWindow) -> BOOL {
            if (GetWindow(hWnd, GW_OWNER) == reinterpret_cast<HWND>(ownerWindow)) {
              PostMessageW(hWnd, WM_COMMAND, IDCANCEL, 0);
            }
            return TRUE;
          },
          reinterpret_cast<LPARAM>(owner));
    });
    engine_.calls.clear();
    // Does not return until the picker has closed, so the hook, the helper and the script all do
    // their work within this call.
    Click(IDC_SELECT_IMAGE);
    SetEvent(done);
    WaitForSingleObject(watchdog, kHangGuardMs);
    CloseHandle(watchdog);
    CloseHandle(done);
    // The hook is removed before the pointer is cleared and the script goes out of scope, since
    // later activations would otherwise still run it.
    UnhookWindowsHookEx(hook);
    PickerScript::current = nullptr;
    DestroyWindow(script.helper);
    EXPECT_TRUE(script.seen) << "the picker did not open";
    EXPECT_EQ(script.filterShown, L"Firmware Image (*.mi4)");
    EXPECT_ITEM_TEXT(IDC_IMAGE_PATH, row.fieldAfter);
    // The second call comes from the fake engine, whose image check goes on to check the device
    // with the same path.
    EXPECT_EQ(engine_.calls, (std::vector<std::wstring>{L"CheckNewImage(" + row.checkedPath + L")",
                                                        L"CheckDevice(" + row.checkedPath + L")"}));
    EXPECT_ITEM_TEXT(IDC_IMAGE_VERSION, L"5.6.7");
    CloseDialog();
  }
}

// ---- Without its name, without an engine ----

TEST_F(DialogTest, UnderAnotherFileNameTextsComeFromTheSystemsChoice) {
  TestFolder folder;
  const std::wstring copy = folder.Path() + L"NorvaneUI-copy.dll";
  ASSERT_TRUE(CopyFileW((ExeFolder() + L"NorvaneUI.dll").c_str(), copy.c_str(), FALSE));
  Load(copy);
  // Load has released the first copy, so no module of the usual name is left for the dialog's own
  // text lookup to find. The test means nothing without this.
  ASSERT_EQ(GetModuleHandleW(L"NorvaneUI.dll"), nullptr);
  const std::vector<std::wstring> system = SystemChoiceTexts(library_);
  OpenDialog();
  EXPECT_EQ(WindowText(window_), system[2]);
  EXPECT_ITEM_TEXT(IDCANCEL, system[5]);
  EXPECT_ITEM_TEXT(IDC_STATUS, system[9]);
  EXPECT_ITEM_TEXT(IDC_DEVICE_VERSION, L"No Information") << "no localized lookup: the engine's text stays";
  dialog_->SetImageVersionText(u"x");
  // A null text would show string 23 if the lookup worked; here it must leave the "x" in place.
  dialog_->SetImageVersionText(nullptr);
  EXPECT_ITEM_TEXT(IDC_IMAGE_VERSION, L"x");
  CloseDialog();
  // A loaded library cannot be deleted, so it is released before the folder's destructor runs.
  // Clearing the handle stops TearDown from releasing it a second time.
  FreeLibrary(library_);
  library_ = nullptr;
}

TEST_F(DialogTest, WithoutEngineHandlersCallNothingAndStartLeavesButtonsDisabled) {
  OpenDialog(nullptr);
  EXPECT_ITEM_TEXT(IDC_STATUS, L"");
  EXPECT_EQ(WindowText(window_), S(2));
  Click(IDC_CHECK_DEVICE);
  Click(IDC_START_UPGRADE);
  // The start disables the buttons before any engine would be called, and with none present no
  // report arrives to enable them.
  EXPECT_EQ(ButtonStates(), kAllDisabled);
  EXPECT_ITEM_TEXT(IDC_STATUS, L"");
  // Ends the busy state by hand, as Close is disabled until then and the click below would do
  // nothing.
  dialog_->SetStatus(UpgradeSucceeded, true);
  Click(IDCANCEL);
  EXPECT_FALSE(IsWindow(window_));
  EXPECT_TRUE(pump_.quitSeen);
}

}  // namespace
}  // namespace nv::tests
