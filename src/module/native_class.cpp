#include "module/native_class.hpp"

#include <string>
#include <vector>

namespace lumenar::module {
namespace {

PyObject* no_constructor(PyTypeObject* type, PyObject*, PyObject*) {
  return guarded([&]() -> PyResult<Ref> {
    Ref name = Ref::steal(PyType_GetName(type));
    if (!name) return fetched();
    return raise(ExcKind::Type, "No constructor defined for " + text_of(name.get()));
  });
}

// Stands in for __module__ while the type is made, so that CPython does not
// warn about a bare type name; replaced by the module's name right after.
PyObject* module_placeholder(PyObject*, void*) { return PyUnicode_FromString(kModuleName); }

// The class's attributes plus the placeholder. CPython keeps the pointer, so
// the table lives as long as the process (one per class, made once).
PyGetSetDef* with_module_placeholder(const PyGetSetDef* getset) {
  auto* table = new std::vector<PyGetSetDef>();
  for (const PyGetSetDef* g = getset; g != nullptr && g->name != nullptr; ++g) table->push_back(*g);
  table->push_back({"__module__", &module_placeholder, nullptr, nullptr, nullptr});
  table->push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
  return table->data();
}

}  // namespace

PyResult<Ref> create_class(const ClassSpec& shape) {
  // "Name(sig)\n--\n\nbody": CPython takes __text_signature__ from the part
  // before the separator. Without a signature the body alone, and an empty
  // body means no docstring at all.
  std::string doc;
  if (shape.text_signature != nullptr) {
    doc = std::string(shape.name) + shape.text_signature + "\n--\n\n" + shape.doc_body;
  } else {
    doc = shape.doc_body;
  }

  std::vector<PyType_Slot> slots;
  slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(shape.dealloc)});
  slots.push_back({Py_tp_new, reinterpret_cast<void*>(shape.constructor != nullptr ? shape.constructor
                                                                                 : &no_constructor)});
  if (!doc.empty()) slots.push_back({Py_tp_doc, const_cast<char*>(doc.c_str())});
  if (shape.methods != nullptr) slots.push_back({Py_tp_methods, shape.methods});
  slots.push_back({Py_tp_getset, with_module_placeholder(shape.getset)});
  slots.push_back({0, nullptr});

  // No Py_TPFLAGS_BASETYPE: the classes cannot be subclassed.
  PyType_Spec type_spec{shape.name, shape.basic_size, 0, Py_TPFLAGS_DEFAULT, slots.data()};
  Ref type = Ref::steal(PyType_FromSpec(&type_spec));  // copies the doc text
  if (!type) return fetched();
  // The type name stays bare; __module__ says where the class lives.
  Ref module_name = LUMENAR_TRY(make_str(kModuleName));
  if (PyObject_SetAttrString(type.get(), "__module__", module_name.get()) != 0) return fetched();
  return type;
}

}  // namespace lumenar::module
