// The _kavro extension module: multi-phase initialisation, function table in registration order.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "python/functions.hpp"

namespace {

// Registration order is part of the module's interface; functions join as they are built.
PyMethodDef kavro_methods[] = {
    {"extract_netlist", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(kavro::python::extract_netlist)),
     METH_FASTCALL | METH_KEYWORDS, kavro::python::extract_netlist_doc},
    {"extract_ports", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(kavro::python::extract_ports)),
     METH_FASTCALL | METH_KEYWORDS, kavro::python::extract_ports_doc},
    {"lvs", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(kavro::python::lvs)),
     METH_FASTCALL | METH_KEYWORDS, kavro::python::lvs_doc},
    {"lvs_ok", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(kavro::python::lvs_ok)),
     METH_FASTCALL | METH_KEYWORDS, kavro::python::lvs_ok_doc},
    {"convert", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(kavro::python::convert)),
     METH_FASTCALL | METH_KEYWORDS, kavro::python::convert_doc},
    {"simplify", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(kavro::python::simplify)),
     METH_FASTCALL | METH_KEYWORDS, kavro::python::simplify_doc},
    {"load_schematics", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(kavro::python::load_schematics)),
     METH_FASTCALL | METH_KEYWORDS, kavro::python::load_schematics_doc},
    {"include_from_rdb", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(kavro::python::include_from_rdb)),
     METH_FASTCALL | METH_KEYWORDS, kavro::python::include_from_rdb_doc},
    {"exclude_from_rdb", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(kavro::python::exclude_from_rdb)),
     METH_FASTCALL | METH_KEYWORDS, kavro::python::exclude_from_rdb_doc},
    {"filter_rdb", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(kavro::python::filter_rdb)),
     METH_FASTCALL | METH_KEYWORDS, kavro::python::filter_rdb_doc},
    {"cli", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(kavro::python::cli)),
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
  return PyModule_AddIntConstant(module, "DEFAULT_TOLERANCE_NM", 1);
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
