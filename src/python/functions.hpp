/*
 * Declares each module-level function of the extension next to its docstring, so that the module's
 * function table can pair them under one name. Every function takes the fast-call argument layout
 * that METH_FASTCALL | METH_KEYWORDS entries receive, and returns a new reference, or nullptr with
 * an exception set. The table wraps each one in a guard that turns any escaping C++ exception into
 * MemoryError or KeyboardInterrupt.
 */
#pragma once
// The module-level functions, one file each (py_<name>.cpp), with their docstrings.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace kavro::python {

// extract_netlist (py_extract_netlist.cpp).
extern const char extract_netlist_doc[];
// The first parameter is the module object, which goes unused. args holds the nargs positional
// values, followed by one value for each name in the kwnames tuple (nullptr when no keywords were
// passed).
PyObject* extract_netlist(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// extract_ports (py_extract_ports.cpp).
extern const char extract_ports_doc[];
PyObject* extract_ports(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// LVS functions (py_lvs.cpp).
extern const char lvs_doc[];
PyObject* lvs(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
extern const char lvs_ok_doc[];
// Unlike lvs, which returns the report text, lvs_ok returns a Python bool built from the core's
// pass or fail result.
PyObject* lvs_ok(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// Netlist functions (py_convert.cpp, py_simplify.cpp, py_load_schematics.cpp).
extern const char convert_doc[];
PyObject* convert(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
extern const char simplify_doc[];
PyObject* simplify(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
extern const char load_schematics_doc[];
PyObject* load_schematics(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// Report-database filters (py_rdb.cpp).
extern const char include_from_rdb_doc[];
PyObject* include_from_rdb(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
extern const char exclude_from_rdb_doc[];
PyObject* exclude_from_rdb(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
extern const char filter_rdb_doc[];
PyObject* filter_rdb(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// The command line (py_cli.cpp).
extern const char cli_doc[];
PyObject* cli(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace kavro::python
