// The one way into the Windows headers for the win32 side: version and trimming set first, and the one text conversion.
//
// The generic-text macros whose names are also the seam's operation names are removed here, so
// that a declaration such as IFiles::CreateFile means the same in every file; win32 code calls the
// W functions by their full names.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601  // Windows 7
#endif
#ifndef WINVER
#define WINVER _WIN32_WINNT
#endif
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif

#include <windows.h>

#include <cfgmgr32.h>
#include <dbt.h>
#include <setupapi.h>
#include <winioctl.h>

#include <usbioctl.h>

#undef GetModuleFileName
#undef LoadString
#undef CreateEvent
#undef PostThreadMessage
#undef GetMessage
#undef DispatchMessage
#undef CreateFile
#undef CreateFileMapping
#undef GetPrivateProfileString
#undef SetupDiGetClassDevs
#undef SetupDiGetDeviceRegistryProperty
#undef CM_Get_Device_ID
#undef GetDriveType
#undef GetDiskFreeSpaceEx
#undef CopyFile
#undef DeleteFile
#undef RegQueryValueEx

namespace nv::platform::win32 {

// The seam's UTF-16 texts as the W functions take them, and back: the same 16-bit units under
// mingw-w64, only the type differs.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t holds UTF-16 code units");
inline const wchar_t* AsWide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
inline wchar_t* AsWide(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }
inline const char16_t* AsUtf16(const wchar_t* text) { return reinterpret_cast<const char16_t*>(text); }
inline char16_t* AsUtf16(wchar_t* text) { return reinterpret_cast<char16_t*>(text); }

}  // namespace nv::platform::win32
