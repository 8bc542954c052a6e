#pragma once
// The module-level functions, one file each (py_<name>.cpp), with their docstrings.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace kavro::python {

using FastFunction = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

}  // namespace kavro::python
