// User classes and their instances: class creation, the lookup along the bases,
// the instance slots that dispatch to special methods, native base parts, super,
// and the subclass tests behind isinstance and issubclass. The `type` type itself
// is declared in obj.h.
#pragma once

#include "py/map.h"
#include "py/obj.h"
#include "py/objfun.h"

// An instance of a user class. A class with a native base (list, an exception
// type, a native module's type) holds the native object in subobj[0]; until it
// is constructed that word holds the native-base initialiser placeholder.
struct vd_obj_instance_t {
    vd_obj_base_t base;
    vd_map_t members;  // instance attributes; starts with no slots
    vd_obj_t subobj[];
};

struct vd_obj_super_t {
    vd_obj_base_t base;
    vd_obj_t type;  // the class whose bases are searched
    vd_obj_t obj;   // the instance (or class) the found members bind to
};

extern const vd_obj_type_t vd_type_super;

// A new user class: name, a tuple of bases and the class dictionary (a dict or
// OrderedDict, kept as the class's locals dictionary). What type(name, bases,
// dict) and the class statement call.
vd_obj_t vd_obj_new_type(qstr name, vd_obj_t bases_tuple, vd_obj_t locals_dict);

// An uninitialised instance of a user class; *native_base receives the class's
// native base (null when it has none), whose part then holds the placeholder.
vd_obj_instance_t *vd_obj_new_instance(const vd_obj_type_t *cls, const vd_obj_type_t **native_base);

// The user-instance slots that the runtime or other rooms compare against.
vd_obj_t vd_obj_instance_make_new(const vd_obj_type_t *cls, size_t n_args, size_t n_kw, const vd_obj_t *args);
vd_obj_t vd_obj_instance_call(vd_obj_t self_in, size_t n_args, size_t n_kw, const vd_obj_t *args);
void vd_obj_instance_attr(vd_obj_t self_in, qstr attr, vd_obj_t *dest);
vd_obj_t vd_obj_instance_getiter(vd_obj_t self_in, vd_obj_iter_buf_t *iter_buf);

// An ordering (<, >, <=, >=) asked of a user instance on the right in its
// mirrored form (3 < x asks x.__gt__(3)), for a left operand that is not a user
// instance (whose own slot asks the right one itself). Null when rhs is no user
// instance, op is no ordering or the method does not answer.
vd_obj_t vd_obj_instance_ordering_reflected(vd_binary_op_t op, vd_obj_t lhs, vd_obj_t rhs);

// Whether the instance's class (or its native part) defines __call__.
bool vd_obj_instance_is_callable(vd_obj_t self_in);

// The object itself when its type is exactly native_type, the native part of a
// user instance whose class derives from native_type, otherwise null.
vd_obj_t vd_obj_cast_to_native_base(vd_obj_t self_in, const vd_obj_type_t *native_type);
// NotImplementedError while a native part is still the placeholder, i.e. before
// super().__init__() constructed it.
void vd_obj_assert_native_inited(vd_obj_t native_obj);

// issubclass(object, classinfo): object must be a type, classinfo a type or a
// tuple of types (TypeError otherwise); `object` is a superclass of every type.
bool vd_obj_is_subclass(vd_obj_t object, vd_obj_t classinfo);
vd_obj_t vd_builtin_isinstance(vd_obj_t object, vd_obj_t classinfo);
vd_obj_t vd_builtin_issubclass(vd_obj_t object, vd_obj_t classinfo);
extern const vd_obj_fun_builtin_fixed_t vd_builtin_isinstance_obj;
extern const vd_obj_fun_builtin_fixed_t vd_builtin_issubclass_obj;

// A method call on super(): dest holds the class and the object on entry and the
// method (and self) on return, as vd_load_method leaves them. AttributeError
// when nothing is found.
void vd_load_super_method(qstr attr, vd_obj_t *dest);
