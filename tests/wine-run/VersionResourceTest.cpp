// Every shipped Windows binary carries the project's version, product name and description, read back with the system's version calls.
#include "WindowsGate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProgramRun.h"

namespace nv::tests {
namespace {

// Reads the version resource of each listed binary from the build and compares it with the
// NORVANE_VERSION macros. The numeric block is checked first, then the translation table, whose
// first entry gives the name of the string block that StringValue looks in. Pointers from
// VerQueryValueW lead into the info buffer, so it must outlive them. A failed ASSERT ends the
// whole test, leaving later binaries unchecked.
std::wstring Widen(const char* text) { return std::wstring(text, text + std::char_traits<char>::length(text)); }

std::wstring StringValue(const std::vector<unsigned char>& info, const wchar_t* block, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring path = std::wstring(L"\\StringFileInfo\\") + block + L"\\" + name;
  if (!::VerQueryValueW(info.data(), path.c_str(), &value, &length) || length == 0) return L"<none>";
  return std::wstring(static_cast<const wchar_t*>(value));
}

struct Binary {
  const char* path;
  const wchar_t* fileName;
  DWORD fileType;
};

TEST(VersionResource, EveryShippedBinaryCarriesTheProjectVersion) {
  const Binary binaries[] = {
      {NORVANE_EXE, L"Norvane.exe", VFT_APP},
      {NORVANE_UI_DLL, L"NorvaneUI.dll", VFT_DLL},
      {NORVANE_RUN_EXE, L"NorvaneRun.exe", VFT_APP},
      {MI4TOOL_EXE, L"mi4tool.exe", VFT_APP},
      {NORVANE_TRACE_EXE, L"NorvaneTrace.exe", VFT_APP},
  };
  // Two 16-bit parts share each DWORD: version 1.2.3 gives 0x00010002 here and 0x00030000 below,
  // so the fourth part has to be 0.
  const DWORD versionMs = (NORVANE_VERSION_MAJOR << 16) | NORVANE_VERSION_MINOR;
  const DWORD versionLs = static_cast<DWORD>(NORVANE_VERSION_PATCH) << 16;
  for (const auto& b : binaries) {
    SCOPED_TRACE(b.path);
    const std::wstring path = FromBuild(b.path);
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version resource: " << ::GetLastError();
    std::vector<unsigned char> info(size);
    ASSERT_TRUE(::GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, versionMs);
    EXPECT_EQ(fixed->dwFileVersionLS, versionLs);
    EXPECT_EQ(fixed->dwProductVersionMS, versionMs);
    EXPECT_EQ(fixed->dwProductVersionLS, versionLs);
    EXPECT_EQ(fixed->dwFileType, b.fileType);

    // The string block the translation table names.
    struct Translation {
      WORD language;
      WORD codePage;
    }* translation = nullptr;
    ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                                 &length));
    // The table may list several pairs; one is enough, and only the first is used.
    ASSERT_GE(length, sizeof(Translation));
    // Eight hex digits and the terminating null. The zero padding matters: 0x0409 and 0x04b0 must
    // give "040904b0", not "4094b0".
    wchar_t block[9];
    swprintf(block, 9, L"%04x%04x", translation->language, translation->codePage);
    EXPECT_EQ(std::wstring(block), L"040904b0");

    EXPECT_EQ(StringValue(info, block, L"ProductName"), L"Norvane");
    EXPECT_EQ(StringValue(info, block, L"FileVersion"), Widen(NORVANE_VERSION));
    EXPECT_EQ(StringValue(info, block, L"ProductVersion"), Widen(NORVANE_VERSION));
    EXPECT_EQ(StringValue(info, block, L"OriginalFilename"), b.fileName);
    const std::wstring description = StringValue(info, block, L"FileDescription");
    EXPECT_NE(description, L"<none>");
    EXPECT_EQ(description.rfind(L"Norvane ", 0), 0u);
  }
}

}  // namespace
}  // namespace nv::tests
