// The one way into the Windows headers for the win32 side: version and trimming set first.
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
