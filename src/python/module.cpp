// The _kavro extension module: multi-phase initialisation, function table in registration order.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <new>
#include <stdexcept>

#include "base/interrupt.hpp"
#include "base/tolerance.hpp"
#include "python/binder.hpp"
#include "python/functions.hpp"

namespace {

using Function = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// Every function behind one guard: no C++ exception reaches the interpreter. Memory running out
// (or a size no container can hold) is a MemoryError the caller can handle; an interrupted run has
// its KeyboardInterrupt already set by the poll that stopped it.
template <Function F>
PyObject* guarded(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The C++ runtime keeps a thread's exception state in thread-local storage that the loader
  // allocates on first use. Touch it now, while memory is there: were a bad_alloc the first
  // exception of this thread, the loader would need memory to throw it and, finding none, glibc
  // ends the process instead of letting it become a MemoryError. (Read into a volatile: the
  // accessor is declared pure, so a call whose result is unused would be left out.)
  [[maybe_unused]] volatile int pending = std::uncaught_exceptions();
  try {
    return F(self, args, nargs, kwnames);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  } catch (const kavro::Interrupted&) {
    if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
    return nullptr;
  }
  PyErr_Clear();
  PyErr_SetString(PyExc_MemoryError, kavro::python::kOutOfMemoryMessage);
  return nullptr;
}

template <Function F>
PyCFunction entry() {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guarded<F>));
}

// Registration order is part of the module's interface; functions join as they are built.
PyMethodDef kavro_methods[] = {
    {"extract_netlist", entry<kavro::python::extract_netlist>(),
     METH_FASTCALL | METH_KEYWORDS, kavro::python::extract_netlist_doc},
    {"extract_ports", entry<kavro::python::extract_ports>(),
     METH_FASTCALL | METH_KEYWORDS, kavro::python::extract_ports_doc},
    {"lvs", entry<kavro::python::lvs>(),
     METH_FASTCALL | METH_KEYWORDS, kavro::python::lvs_doc},
    {"lvs_ok", entry<kavro::python::lvs_ok>(),
     METH_FASTCALL | METH_KEYWORDS, kavro::python::lvs_ok_doc},
    {"convert", entry<kavro::python::convert>(),
     METH_FASTCALL | METH_KEYWORDS, kavro::python::convert_doc},
    {"simplify", entry<kavro::python::simplify>(),
     METH_FASTCALL | METH_KEYWORDS, kavro::python::simplify_doc},
    {"load_schematics", entry<kavro::python::load_schematics>(),
     METH_FASTCALL | METH_KEYWORDS, kavro::python::load_schematics_doc},
    {"include_from_rdb", entry<kavro::python::include_from_rdb>(),
     METH_FASTCALL | METH_KEYWORDS, kavro::python::include_from_rdb_doc},
    {"exclude_from_rdb", entry<kavro::python::exclude_from_rdb>(),
     METH_FASTCALL | METH_KEYWORDS, kavro::python::exclude_from_rdb_doc},
    {"filter_rdb", entry<kavro::python::filter_rdb>(),
     METH_FASTCALL | METH_KEYWORDS, kavro::python::filter_rdb_doc},
    {"cli", entry<kavro::python::cli>(),
     METH_FASTCALL | METH_KEYWORDS, kavro::python::cli_doc},
    {nullptr, nullptr, 0, nullptr},
};

int kavro_exec(PyObject* module) {
  PyObject* module_name = PyModule_GetNameObject(module);
  if (!module_name) return -1;
  for (PyMethodDef* def = kavro_methods; def->ml_name; ++def) {
    PyObject* function = PyCFunction_NewEx(def, nullptr, module_name);
    const int added = function ? PyModule_AddObjectRef(module, def->ml_name, function) : -1;
    Py_XDECREF(function);
    if (added < 0) {
      Py_DECREF(module_name);
      return -1;
    }
  }
  Py_DECREF(module_name);
  if (kavro::python::add_error_classes(module) < 0) return -1;
  return PyModule_AddIntConstant(module, "DEFAULT_TOLERANCE_NM", kavro::kDefaultToleranceNm);
}

PyModuleDef_Slot kavro_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(kavro_exec)},
#ifdef Py_mod_gil
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

PyModuleDef kavro_module = {
    PyModuleDef_HEAD_INIT, "_kavro", "", 0, nullptr, kavro_slots, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__kavro(void) { return PyModuleDef_Init(&kavro_module); }
