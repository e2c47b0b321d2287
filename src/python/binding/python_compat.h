#pragma once
// The one place that includes Python.h. The module needs CPython 3.12 or
// newer (PyErr_GetRaisedException and PyErr_SetRaisedException among others).
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#if PY_VERSION_HEX < 0x030C0000
#error "qel_ffi needs CPython 3.12 or newer"
#endif
