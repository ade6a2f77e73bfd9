#pragma once

// The ODBC declarations, reached only through this header: on Windows the driver manager's
// headers need the Win32 types declared first. The plain names are used throughout (never the
// "A" ones), and UNICODE stays undefined here so that they keep their byte-text signatures.
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include <sql.h>
#include <sqlext.h>
