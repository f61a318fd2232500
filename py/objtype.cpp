// The `type` type, user classes and their instances. A user class is a heap type
// record whose slots are the generic instance functions below: each looks its
// special method up along the class's bases (depth first, left to right, no
// linearisation) and calls it, or hands the operation to the native part when a
// native base implements it. Also super, and the isinstance/issubclass tests.

#include "py/objtype.h"

#include <cstddef>

#include "py/objboundmeth.h"
#include "py/objdict.h"
#include "py/objlist.h"
#include "py/objproperty.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/runtime.h"

// --- the native-base placeholder ------------------------------------------------

// Stands in the native part of an instance until the native object exists.
// Fetched through super().__init__ it is bound to the instance; calling it
// constructs the native part from the call's arguments, keywords included.
static vd_obj_t native_part(vd_obj_t self_in);
// Declared ahead because the constant type record below needs its address, while the body relies
// on instance helpers defined further down.
static vd_obj_t native_base_init_call(vd_obj_t fun, size_t n_args, size_t n_kw, const vd_obj_t *args);

// Slot indices count from 1 and 0 means the slot is absent, so index 1 here selects slots[0], the
// call function. With no other slot filled, the placeholder can be called but offers no printing,
// buffer or subscript operation of its own.
static constexpr vd_obj_type_t native_base_init_type = {
    .base = {&vd_type_type},
    .flags = 0,
    .name = VD_QSTR___init__,
    .slot_index_call = 1,
    .slots = {{.call = native_base_init_call}},
};
static_assert(vd_type_slot_indices_are_dense(native_base_init_type));

// One constant object serves all instances and is recognised by its address. It holds no state, so
// the instance to complete has to arrive as the first call argument.
static const vd_obj_base_t native_base_init_obj = {&native_base_init_type};
#define NATIVE_BASE_PLACEHOLDER (VD_OBJ_FROM_PTR(&native_base_init_obj))

// --- base graph ------------------------------------------------------------------

static bool is_user_class(const vd_obj_type_t *type) {
    // Tells heap records made by vd_obj_new_type, which sets this flag, from native type records.
    // Much below depends on the split: only instances of user classes have the vd_obj_instance_t
    // layout with a member map and a possible native part.
    return (type->flags & VD_TYPE_FLAG_USER_CLASS) != 0;
}

// Accepts null and values that are not object pointers, so callers can test an argument before
// reading its type field.
static bool is_instance(vd_const_obj_t o) {
    return o != VD_OBJ_NULL && vd_obj_is_obj(o) && is_user_class(((const vd_obj_base_t *)o)->type);
}

// Compares the exact type and tolerates null, so the result of a failed lookup can be passed
// straight in.
static bool is_property(vd_const_obj_t o) {
    return o != VD_OBJ_NULL && vd_obj_is_obj(o) && ((const vd_obj_base_t *)o)->type == &vd_type_property;
}

// The bases of a type as an array: none, one parent, or a tuple's items.
static size_t type_bases(const vd_obj_type_t *type, const vd_obj_t **bases, vd_obj_t *single) {
    // A result of 0 leaves *bases unset; callers must look at the count before touching the array.
    if (!VD_TYPE_HAS_SLOT(type, parent)) {
        return 0;
    }
    // The parent slot holds either a single type or a tuple of types. Both begin with an object
    // header, so reading it as vd_obj_base_t is valid before the kind is known.
    const void *parent = VD_TYPE_GET_SLOT(type, parent);
    if (((const vd_obj_base_t *)parent)->type == &vd_type_tuple) {
        const vd_obj_tuple_t *tuple = (const vd_obj_tuple_t *)parent;
        *bases = tuple->items;
        // The array belongs to the tuple here, but in the single-parent case it points at the
        // caller's `single` variable, so the result must not outlive that variable.
        return tuple->len;
    }
    *single = (vd_obj_t)parent;
    *bases = single;
    return 1;
}

// Counts the distinct native bases reachable through user classes: `object`
// counts nothing, a native type counts once (one derived from another found
// native base is the same lay-out, and the more derived one is kept).
static size_t count_native_bases(const vd_obj_type_t *type, const vd_obj_type_t **found) {
    // Every class may share `object`, so it must not take the place of a real native base in
    // *found or count as a conflict.
    if (type == &vd_type_object) {
        return 0;
    }
    // The walk stops at the first native type on a path and does not climb into its own parents.
    // Example: with unrelated native types X and Y, bases (X, Y) set *found to X, then Y is
    // related in neither direction and adds 1. If Y derives from X, *found moves on to Y and the
    // sum stays 0.
    if (!is_user_class(type)) {
        if (*found == nullptr || vd_obj_is_subclass_fast(type, *found)) {
            *found = type;
            return 0;
        }
        // A type that the kept one already derives from adds nothing; an unrelated one is a
        // conflict, because an instance has room for a single native part.
        return vd_obj_is_subclass_fast(*found, type) ? 0 : 1;
    }
    vd_obj_t single;
    const vd_obj_t *bases;
    size_t n = type_bases(type, &bases, &single);
    size_t conflicts = 0;
    for (size_t i = 0; i < n; i++) {
        // The same `found` is handed to each branch, which is how natives reached through
        // different bases are compared with each other.
        conflicts += count_native_bases((const vd_obj_type_t *)VD_OBJ_TO_PTR(bases[i]).ptr, found);
    }
    return conflicts;
}

// The native base of a user class, or null.
static const vd_obj_type_t *native_base_of(const vd_obj_type_t *cls) {
    // The conflict count can be dropped here, since vd_obj_new_type refuses to finish a class
    // whose count is above 0.
    const vd_obj_type_t *found = nullptr;
    count_native_bases(cls, &found);
    return found;
}

// --- lookup along the bases --------------------------------------------------------

// The entry of an interned name in a member map or class dictionary, or null.
// Small tables whose keys are all interned are scanned slot by slot: keys are
// unique and compare by identity, so a full scan is as exact as probing and
// spares hashing the name on every attribute access.
static constexpr size_t SCAN_TABLE_MAX = 16;

static vd_map_elem_t *find_name(vd_map_t *map, qstr attr) {
    vd_obj_t key = VD_OBJ_NEW_QSTR(attr);
    // Both conditions matter: comparing key words by identity is exact only while the keys are all
    // interned, and the size limit keeps the linear scan short. Other tables go through the hashed
    // lookup.
    if (map->all_keys_are_qstrs && map->alloc <= SCAN_TABLE_MAX) {
        vd_map_elem_t *elem = map->table;
        // An ordered map keeps its entries in the first `used` positions, while a hashed one may
        // place them anywhere up to `alloc`. An empty map gives top == elem and the loop ends at
        // once.
        vd_map_elem_t *top = elem + (map->is_ordered ? (size_t)map->used : map->alloc);
        for (; elem < top; elem++) {
            if (elem->key == key) {
                return elem;
            }
        }
        return nullptr;
    }
    return vd_map_lookup(map, key, VD_MAP_LOOKUP);
}

// The fixed part of one search, shared by the recursive calls of class_lookup. The caller must
// null dest[0] first, because a non-null value there is what tells the recursion that a branch has
// found something.
struct class_lookup_data {
    vd_obj_t obj;        // the instance, or the class for a lookup on a class
    qstr attr;
    size_t slot_offset;  // offset of the slot index a native base may answer with, or 0
    vd_obj_t *dest;
    bool is_type;
};

// Names a slot by the byte offset of its index field in the type record, so one search routine can
// test for whichever slot its caller wants. Offset 0 is free to mean "no slot", as the object
// header sits there.
#define SLOT_OFFSET(f) offsetof(vd_obj_type_t, slot_index_##f)

static bool native_type_has_slot(const vd_obj_type_t *type, size_t slot_offset) {
    // Reads the one-byte slot index at that offset; nonzero means the slot is filled.
    if (((const uint8_t *)type)[slot_offset] != 0) {
        return true;
    }
    // Iteration can also be announced by type flags, so those count as having the iter slot.
    return slot_offset == SLOT_OFFSET(iter) && (type->flags & (VD_TYPE_FLAG_ITER_NEXT | VD_TYPE_FLAG_ITER_CUSTOM));
}

// dest[0] receives the member (dest[1] self when it was bound), VD_OBJ_SENTINEL
// when a native base implements the sought slot, or stays null.
static void class_lookup(class_lookup_data *lookup, const vd_obj_type_t *type) {
    // The last base is followed by looping and only the earlier ones by recursion, so a chain of
    // single inheritance uses no extra stack however long it is.
    vd_obj_t *dest = lookup->dest;
    for (;;) {
        // `object` ends the search without a result. Callers rely on this to notice that no class
        // overrides a method and to apply their own default; super_attr and type_load_attr look
        // into `object` separately.
        if (type == &vd_type_object) {
            return;
        }
        // Tested before the dictionary of the native type, so an operation with a native slot goes
        // directly to that slot even if a method of the same name is stored there too. A user
        // class nearer the start of the search has already had its chance to override it.
        if (lookup->slot_offset != 0 && !is_user_class(type) && native_type_has_slot(type, lookup->slot_offset)) {
            dest[0] = VD_OBJ_SENTINEL;
            return;
        }
        if (VD_TYPE_HAS_SLOT(type, locals_dict)) {
            vd_map_t *map = (vd_map_t *)&VD_TYPE_GET_SLOT(type, locals_dict)->map;
            vd_map_elem_t *elem = find_name(map, lookup->attr);
            if (elem != nullptr) {
                // For a lookup on a class, the conversion gets the class the search started from
                // rather than the base that holds the member. A member that binds to its class
                // therefore sees the derived one.
                if (lookup->is_type) {
                    vd_convert_member_lookup(VD_OBJ_NULL, (const vd_obj_type_t *)VD_OBJ_TO_PTR(lookup->obj).ptr,
                                             elem->value, dest);
                } else if (is_property(elem->value)) {
                    // The caller decides between getter, setter and deleter.
                    dest[0] = elem->value;
                } else if (!is_user_class(type) && lookup->obj != VD_OBJ_NULL) {
                    // A method of a native base works on the instance's native part,
                    // never on the instance record itself.
                    vd_obj_t native = native_part(lookup->obj);
                    // The native part may still be the placeholder, for instance when __init__
                    // uses an inherited method before calling super().__init__(). Raising here
                    // keeps a native method from being bound to the placeholder.
                    vd_obj_assert_native_inited(native);
                    vd_convert_member_lookup(native, type, elem->value, dest);
                } else {
                    // Covers members of user classes, which bind to the instance itself, and
                    // searches without an instance, where a null self leaves plain members
                    // unbound.
                    vd_convert_member_lookup(lookup->obj, type, elem->value, dest);
                }
                return;
            }
        }
        // Lookups on a class and the __new__ search, which passes a null obj, have no instance
        // record to read and must skip this step.
        if (lookup->obj != VD_OBJ_NULL && !lookup->is_type && !is_user_class(type)) {
            // A native base answers through its part, e.g. an exception's `args`.
            const vd_obj_instance_t *self = VD_OBJ_TO_PTR(lookup->obj);
            // Until the native object exists there is nothing to ask, and the placeholder's own
            // attributes must not appear as attributes of the instance.
            if (self->subobj[0] != NATIVE_BASE_PLACEHOLDER) {
                vd_load_method_maybe(self->subobj[0], lookup->attr, dest);
                if (dest[0] != VD_OBJ_NULL) {
                    return;
                }
            }
        }
        // Reached when this type did not answer, so its bases are next. `single` is fresh in each
        // pass and is not used after the pass that filled it.
        vd_obj_t single;
        const vd_obj_t *bases;
        size_t n = type_bases(type, &bases, &single);
        if (n == 0) {
            return;
        }
        for (size_t i = 0; i + 1 < n; i++) {
            // An early `object` among several bases must not end the search, since the bases after
            // it still have to be visited.
            if (bases[i] == VD_OBJ_FROM_PTR(&vd_type_object)) {
                continue;
            }
            class_lookup(lookup, (const vd_obj_type_t *)VD_OBJ_TO_PTR(bases[i]).ptr);
            // Depth first: the first base with an answer wins together with everything above it,
            // and later bases are not visited. The sentinel counts as an answer too.
            if (dest[0] != VD_OBJ_NULL) {
                return;
            }
        }
        type = (const vd_obj_type_t *)VD_OBJ_TO_PTR(bases[n - 1]).ptr;
    }
}

// A special method of a user instance, sought along its class.
static void instance_lookup(vd_obj_t self, qstr attr, size_t slot_offset, vd_obj_t *dest) {
    // Both words are cleared because callers read dest[1] to learn whether the member was bound,
    // and reuse the same array for a second search.
    dest[0] = VD_OBJ_NULL;
    dest[1] = VD_OBJ_NULL;
    class_lookup_data lookup = {
        .obj = self, .attr = attr, .slot_offset = slot_offset, .dest = dest, .is_type = false};
    class_lookup(&lookup, vd_obj_get_type(self));
}

// Calls a found special method with self in front of the arguments. A member
// that came back unbound (a native function stored in the class) gets self too.
static vd_obj_t call_special(const vd_obj_t *dest, vd_obj_t self, size_t n_args, const vd_obj_t *args) {
    // Dest may hold a bound pair or a lone function. Either way the method receives self first and
    // then n_args further arguments, so callers never count self. A sentinel must be handled
    // before coming here.
    vd_obj_t bound_self = dest[1] != VD_OBJ_NULL ? dest[1] : self;
    return vd_call_method_self_n_kw(dest[0], bound_self, n_args, 0, args);
}

static vd_obj_t native_part(vd_obj_t self_in) {
    const vd_obj_instance_t *self = VD_OBJ_TO_PTR(self_in);
    // Valid only for an instance whose class has a native base; others are allocated without this
    // element. The result can be the placeholder.
    return self->subobj[0];
}

// A method of any object that user code may have given it (descriptor protocol):
// for user instances along the class, for others by the ordinary lookup.
static bool lookup_any_method(vd_obj_t o, qstr attr, vd_obj_t *dest) {
    // User instances are searched along the class directly, bypassing their member map and
    // __getattr__, so a catch-all __getattr__ cannot pretend to be a descriptor method.
    if (is_instance(o)) {
        instance_lookup(o, attr, 0, dest);
        // An unbound result gets the object as self, so a caller can make the call from dest[0]
        // and dest[1].
        if (dest[0] != VD_OBJ_NULL && dest[1] == VD_OBJ_NULL) {
            dest[1] = o;
        }
    } else {
        vd_load_method_maybe(o, attr, dest);
    }
    return dest[0] != VD_OBJ_NULL;
}

// --- instances -------------------------------------------------------------------

vd_obj_instance_t *vd_obj_new_instance(const vd_obj_type_t *cls, const vd_obj_type_t **native_base) {
    *native_base = native_base_of(cls);
    // Reserves one more word for the native part only when the class has a native base, which is
    // why subobj[0] must not be read for other classes.
    size_t extra = *native_base != nullptr ? 1 : 0;
    vd_obj_instance_t *o = (vd_obj_instance_t *)vd_obj_malloc_helper(
        sizeof(vd_obj_instance_t) + extra * sizeof(vd_obj_t), cls);
    vd_map_init(&o->members, 0);
    // The placeholder marks the native part as still to be built; vd_obj_instance_make_new later
    // tests for it to decide whether the constructor has run.
    if (extra != 0) {
        o->subobj[0] = NATIVE_BASE_PLACEHOLDER;
    }
    return o;
}

// Makes the bare record without running __init__. With a native base, the native part stays the
// placeholder until something constructs it.
vd_obj_t vd_obj_new_instance_of(const vd_obj_type_t *cls) {
    const vd_obj_type_t *native_base;
    return VD_OBJ_FROM_PTR(vd_obj_new_instance(cls, &native_base));
}

// Returns the live map rather than a copy, so changes made through it are changes to the instance.
// The argument must be a user instance, as the type is not checked.
vd_map_t *vd_obj_instance_members(vd_obj_t o) {
    vd_obj_instance_t *self = VD_OBJ_TO_PTR(o);
    return &self->members;
}

static vd_obj_t native_base_init_call(vd_obj_t fun, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    (void)fun;
    // args[0] is the instance that super_attr bound, or one passed explicitly by the caller. It is
    // checked before its record is read.
    if (n_args == 0 || !is_instance(args[0])) {
        vd_raise_TypeError(nullptr);
    }
    // Recomputed from the instance's class, since the shared placeholder cannot carry it. A class
    // without a native base has no subobj element, so the write below would go past the record.
    const vd_obj_type_t *native_base = native_base_of(vd_obj_get_type(args[0]));
    if (native_base == nullptr) {
        vd_raise_TypeError(nullptr);
    }
    vd_obj_instance_t *self = VD_OBJ_TO_PTR(args[0]);
    // Drops self from the argument count and array. For super().__init__("x"), n_args is 2 and the
    // native constructor receives 1 argument, "x"; n_kw is unchanged because keyword pairs follow
    // the positional arguments.
    self->subobj[0] = VD_TYPE_GET_SLOT(native_base, make_new)(native_base, n_args - 1, n_kw, args + 1);
    return vd_const_none;
}

vd_obj_t vd_obj_instance_make_new(const vd_obj_type_t *cls, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    // Construction runs in three steps: obtain the object through __new__ or plain allocation, run
    // __init__, then fill a native part that is still missing. The order lets __init__ choose the
    // arguments of the native constructor.
    vd_obj_t cls_obj = VD_OBJ_FROM_PTR(cls);
    vd_obj_t init_fn[2] = {VD_OBJ_NULL, VD_OBJ_NULL};
    class_lookup_data lookup = {
        .obj = VD_OBJ_NULL, .attr = VD_QSTR___new__, .slot_offset = SLOT_OFFSET(make_new), .dest = init_fn,
        .is_type = false};
    // Searches with a null obj because no instance exists yet. The sentinel means that a native
    // base with a constructor was reached before any __new__ of a user class, which is treated
    // like finding none.
    class_lookup(&lookup, cls);

    vd_obj_t o;
    const vd_obj_type_t *native_base = native_base_of(cls);
    if (init_fn[0] == VD_OBJ_NULL || init_fn[0] == VD_OBJ_SENTINEL) {
        o = VD_OBJ_FROM_PTR(vd_obj_new_instance(cls, &native_base));
    } else {
        // __new__ is a static method: the class goes in front explicitly.
        o = vd_call_method_self_n_kw(init_fn[0], cls_obj, n_args, n_kw, args);
        // When __new__ returns an object of another type, it is the final result: neither __init__
        // nor the native construction below is applied to it.
        if (vd_obj_get_type(o) != cls) {
            return o;
        }
    }

    // A sentinel here means that the native constructor plays the part of __init__; it is not
    // called now but through the placeholder test below.
    instance_lookup(o, VD_QSTR___init__, SLOT_OFFSET(make_new), init_fn);
    if (init_fn[0] != VD_OBJ_NULL && init_fn[0] != VD_OBJ_SENTINEL) {
        vd_obj_t self = init_fn[1] != VD_OBJ_NULL ? init_fn[1] : o;
        vd_obj_t ret = vd_call_method_self_n_kw(init_fn[0], self, n_args, n_kw, args);
        // The result must be None itself; returning anything else, even an empty or false value,
        // raises.
        if (ret != vd_const_none) {
            vd_raise_TypeError_varg(VD_ERROR_TEXT("__init__() should return None, not '%s'"),
                                    vd_obj_get_type_str(ret));
        }
    }

    if (native_base != nullptr) {
        // No super().__init__(): the native part is built from the original arguments.
        vd_obj_instance_t *self = VD_OBJ_TO_PTR(o);
        // If __init__ went through super().__init__(), the part is already real and stays as it
        // is; building it again would discard that object. With class E(Exception) and no
        // __init__, E("x") arrives here with the placeholder and passes "x" on.
        if (self->subobj[0] == NATIVE_BASE_PLACEHOLDER) {
            self->subobj[0] = VD_TYPE_GET_SLOT(native_base, make_new)(native_base, n_args, n_kw, args);
        }
    }
    return o;
}

static void instance_print(const vd_print_t *print, vd_obj_t self_in, vd_print_kind_t kind) {
    vd_obj_t dest[2];
    qstr meth = (kind == PRINT_STR) ? (qstr)VD_QSTR___str__ : (qstr)VD_QSTR___repr__;
    // The print slot is accepted as an answer to both names, so a native base that can print ends
    // the search with the sentinel.
    instance_lookup(self_in, meth, SLOT_OFFSET(print), dest);
    // A class with only __repr__ uses it for str() as well. The reverse does not hold: a missing
    // __repr__ does not fall back to __str__.
    if (dest[0] == VD_OBJ_NULL && meth == VD_QSTR___str__) {
        instance_lookup(self_in, VD_QSTR___repr__, SLOT_OFFSET(print), dest);
    }
    if (dest[0] == VD_OBJ_SENTINEL) {
        vd_obj_t native = native_part(self_in);
        if (vd_obj_is_native_exception_instance(native) && kind == PRINT_STR) {
            // str() of a user exception is its message, as for a built-in one,
            // so `print(e)` in a handler shows the text the program raised.
            vd_obj_print_helper(print, native, PRINT_STR);
        } else if (vd_obj_is_native_exception_instance(native)) {
            // The exception prints its part on behalf of the subclass.
            vd_printf(print, "%q", vd_obj_get_type_qstr(self_in));
            // Calls the slot directly rather than the general print helper so that the extra flag
            // reaches the exception's printer, after the name of the user class has been written.
            VD_TYPE_GET_SLOT(vd_obj_get_type(native), print)(print, native,
                                                             (vd_print_kind_t)(kind | PRINT_EXC_SUBCLASS));
        } else {
            vd_obj_print_helper(print, native, kind);
        }
        return;
    }
    if (dest[0] != VD_OBJ_NULL) {
        // The string the method returned is printed as it stands; printing it with the repr kind
        // would add quotes around the text.
        vd_obj_print_helper(print, call_special(dest, self_in, 0, nullptr), PRINT_STR);
        return;
    }
    // Default when neither a user method nor a native printer was found: the class name and the
    // address of the record.
    vd_printf(print, "<%q object at %p>", vd_obj_get_type_qstr(self_in), VD_OBJ_TO_PTR(self_in).ptr);
}

vd_obj_t vd_obj_instance_call(vd_obj_t self_in, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    vd_obj_t dest[2];
    // The sentinel stands for a native base with a call slot, which then runs on the native part
    // with the arguments unchanged.
    instance_lookup(self_in, VD_QSTR___call__, SLOT_OFFSET(call), dest);
    if (dest[0] == VD_OBJ_NULL) {
        vd_raise_TypeError_varg(VD_ERROR_TEXT("'%q' object isn't callable"), vd_obj_get_type_qstr(self_in));
    }
    if (dest[0] == VD_OBJ_SENTINEL) {
        vd_obj_t native = native_part(self_in);
        return VD_TYPE_GET_SLOT(vd_obj_get_type(native), call)(native, n_args, n_kw, args);
    }
    vd_obj_t self = dest[1] != VD_OBJ_NULL ? dest[1] : self_in;
    return vd_call_method_self_n_kw(dest[0], self, n_args, n_kw, args);
}

bool vd_obj_instance_is_callable(vd_obj_t self_in) {
    vd_obj_t dest[2];
    instance_lookup(self_in, VD_QSTR___call__, SLOT_OFFSET(call), dest);
    // The sentinel counts as well, which matches vd_obj_instance_call: both run the same search,
    // so what is reported callable here is what the call accepts.
    return dest[0] != VD_OBJ_NULL;
}

bool vd_obj_is_user_instance_callable(vd_obj_t o) {
    return vd_obj_instance_is_callable(o);
}

static vd_obj_t instance_unary_op(vd_unary_op_t op, vd_obj_t self_in) {
    // The table gives the method name for the operation. An operation without a name yields null,
    // the answer for "not supported".
    qstr name = vd_unary_op_method_name[op];
    if (name == VD_QSTR_NULL) {
        return VD_OBJ_NULL;
    }
    vd_obj_t dest[2];
    instance_lookup(self_in, name, SLOT_OFFSET(unary_op), dest);
    if (dest[0] == VD_OBJ_SENTINEL) {
        vd_obj_t native = native_part(self_in);
        return VD_TYPE_GET_SLOT(vd_obj_get_type(native), unary_op)(op, native);
    }
    // A user method takes precedence over the defaults further down, and its result is adjusted
    // where the operation needs an integer.
    if (dest[0] != VD_OBJ_NULL) {
        vd_obj_t result = call_special(dest, self_in, 0, nullptr);
        switch (op) {
            case VD_UNARY_OP_HASH:
                // Whatever integer __hash__ returns is reduced to a machine word, so a big integer
                // does not reach the caller as a hash.
                return VD_OBJ_NEW_SMALL_INT(vd_obj_get_int_truncated(result));
            case VD_UNARY_OP_INT_MAYBE:
                // Accepts integers in either representation, small or heap-allocated; any other
                // result type raises.
                if (!vd_obj_is_small_int(result) && vd_obj_get_type(result) != &vd_type_int) {
                    vd_raise_TypeError(nullptr);
                }
                return result;
            default:
                return result;
        }
    }
    if (op == VD_UNARY_OP_HASH) {
        // A class that defines equality without a hash is unhashable.
        instance_lookup(self_in, VD_QSTR___eq__, 0, dest);
        if (dest[0] != VD_OBJ_NULL) {
            return VD_OBJ_NULL;
        }
        // Without __eq__ two instances are equal only by identity, so the object word itself
        // serves as the hash and stays the same when members change.
        return VD_OBJ_NEW_SMALL_INT((vd_int_t)vd_obj_word(self_in));
    }
    return VD_OBJ_NULL;
}

// One operand's own method for op: the result, or null when it has none, its
// native part does not answer, or the method returns NotImplemented.
static vd_obj_t instance_binary_op_one(vd_binary_op_t op, vd_obj_t lhs_in, vd_obj_t rhs_in) {
    // Operations without a method name cannot be overridden by a class and are reported as
    // unsupported.
    qstr name = vd_binary_op_method_name[op];
    if (name == VD_QSTR_NULL) {
        return VD_OBJ_NULL;
    }
    vd_obj_t dest[2];
    instance_lookup(lhs_in, name, SLOT_OFFSET(binary_op), dest);
    if (dest[0] == VD_OBJ_SENTINEL) {
        vd_obj_t native = native_part(lhs_in);
        // Only the left operand is replaced by its native part; the right one is passed as
        // received.
        return VD_TYPE_GET_SLOT(vd_obj_get_type(native), binary_op)(op, native, rhs_in);
    }
    if (dest[0] == VD_OBJ_NULL) {
        return VD_OBJ_NULL;
    }
    vd_obj_t result = call_special(dest, lhs_in, 1, &rhs_in);
    // NotImplemented becomes null, so callers have a single "no answer" value to test before
    // trying the other operand.
    return result == vd_const_notimplemented ? VD_OBJ_NULL : result;
}

// The ordering an operand answers when it stands on the other side: a > b is
// b < a. Every other operation has none (the runtime reflects arithmetic).
static vd_binary_op_t reflected_ordering(vd_binary_op_t op) {
    // The swap exchanges strict with strict and inclusive with inclusive: LESS pairs with MORE,
    // LESS_EQUAL with MORE_EQUAL. Applying it twice gives back the original operation.
    switch (op) {
        case VD_BINARY_OP_LESS:
            return VD_BINARY_OP_MORE;
        case VD_BINARY_OP_MORE:
            return VD_BINARY_OP_LESS;
        case VD_BINARY_OP_LESS_EQUAL:
            return VD_BINARY_OP_MORE_EQUAL;
        case VD_BINARY_OP_MORE_EQUAL:
            return VD_BINARY_OP_LESS_EQUAL;
        default:
            return op;
    }
}

static vd_obj_t ordering_mirrored(vd_binary_op_t op, vd_obj_t lhs_in, vd_obj_t rhs_in) {
    vd_binary_op_t mirrored = reflected_ordering(op);
    // An unchanged operation means there is no mirror form. Example: for 3 < b with b a user
    // instance, op is LESS, mirrored is MORE, and b's method for MORE is called with 3.
    if (mirrored == op || !is_instance(rhs_in)) {
        return VD_OBJ_NULL;
    }
    return instance_binary_op_one(mirrored, rhs_in, lhs_in);
}

vd_obj_t vd_obj_instance_ordering_reflected(vd_binary_op_t op, vd_obj_t lhs, vd_obj_t rhs) {
    // For a user instance on the left, instance_binary_op has already asked the right operand.
    // Answering null here keeps the right operand's method from running twice for one comparison.
    if (is_instance(lhs)) {
        return VD_OBJ_NULL;
    }
    return ordering_mirrored(op, lhs, rhs);
}

static vd_obj_t instance_binary_op(vd_binary_op_t op, vd_obj_t lhs_in, vd_obj_t rhs_in) {
    vd_obj_t result = instance_binary_op_one(op, lhs_in, rhs_in);
    if (result == VD_OBJ_NULL) {
        // An ordering the left operand does not answer is asked of a user
        // instance on the right.
        return ordering_mirrored(op, lhs_in, rhs_in);
    }
    // __contains__ may return an arbitrary object, so its truth value is taken and a real bool is
    // returned.
    if (op == VD_BINARY_OP_CONTAINS) {
        return vd_obj_new_bool(vd_obj_is_true(result));
    }
    return result;
}

static vd_obj_t instance_subscr(vd_obj_t self_in, vd_obj_t index, vd_obj_t value) {
    // One slot serves three operations, told apart by `value`: the sentinel means load, null means
    // delete, anything else is the value to store.
    qstr name = value == VD_OBJ_SENTINEL ? (qstr)VD_QSTR___getitem__
                : value == VD_OBJ_NULL   ? (qstr)VD_QSTR___delitem__
                                         : (qstr)VD_QSTR___setitem__;
    vd_obj_t dest[2];
    instance_lookup(self_in, name, SLOT_OFFSET(subscr), dest);
    if (dest[0] == VD_OBJ_SENTINEL) {
        // The native slot works on the native part, never on the instance record.
        vd_obj_t native = native_part(self_in);
        vd_obj_assert_native_inited(native);
        return VD_TYPE_GET_SLOT(vd_obj_get_type(native), subscr)(native, index, value);
    }
    // Null tells the caller that the class does not support this form of subscripting; a class may
    // define __getitem__ and still lack the other two.
    if (dest[0] == VD_OBJ_NULL) {
        return VD_OBJ_NULL;
    }
    vd_obj_t args[2] = {index, value};
    // The second argument is passed only for a store. For x[1] = 5 the method gets 1 and 5; for
    // x[1] or del x[1] it gets only 1.
    vd_obj_t result = call_special(dest, self_in, value == VD_OBJ_SENTINEL || value == VD_OBJ_NULL ? 1 : 2, args);
    // Stores and deletes return None whatever the method returned, because a null result would be
    // read as unsupported.
    return value == VD_OBJ_SENTINEL ? result : vd_const_none;
}

vd_obj_t vd_obj_instance_getiter(vd_obj_t self_in, vd_obj_iter_buf_t *iter_buf) {
    vd_obj_t dest[2];
    instance_lookup(self_in, VD_QSTR___iter__, SLOT_OFFSET(iter), dest);
    if (dest[0] == VD_OBJ_NULL) {
        return VD_OBJ_NULL;
    }
    if (dest[0] == VD_OBJ_SENTINEL) {
        vd_obj_t native = native_part(self_in);
        const vd_obj_type_t *type = vd_obj_get_type(native);
        // A native object with this flag is its own iterator, so no separate iterator has to be
        // made.
        if (type->flags & VD_TYPE_FLAG_ITER_NEXT) {
            return native;
        }
        // The native iterator may be built inside the buffer. If the caller supplies none, one is
        // taken from the heap so that the iterator can outlive this call.
        if (iter_buf == nullptr) {
            iter_buf = m_new_obj(vd_obj_iter_buf_t);
        }
        // With the custom flag, the iter slot points to a record that contains the getiter
        // function; otherwise the slot is the function itself.
        vd_getiter_fun_t getiter = (type->flags & VD_TYPE_FLAG_ITER_CUSTOM) ? VD_TYPE_SLOT(type, iter).iter_custom->getiter
                                                                           : VD_TYPE_SLOT(type, iter).getiter;
        return getiter(native, iter_buf);
    }
    return call_special(dest, self_in, 0, nullptr);
}

static int instance_get_buffer(vd_obj_t self_in, vd_buffer_info_t *bufinfo, unsigned flags) {
    // Must come first: without a native base the instance has no subobj element to read. A return
    // of 1 reports that no buffer is available.
    if (native_base_of(vd_obj_get_type(self_in)) == nullptr) {
        return 1;
    }
    vd_obj_t native = native_part(self_in);
    const vd_obj_type_t *type = vd_obj_get_type(native);
    // This also turns away an instance whose native part is still the placeholder, as the
    // placeholder's type has no buffer slot.
    if (!VD_TYPE_HAS_SLOT(type, buffer)) {
        return 1;
    }
    return VD_TYPE_GET_SLOT(type, buffer)(native, bufinfo, flags);
}

// --- instance attributes ---------------------------------------------------------

// A read-only snapshot of the member map.
static vd_obj_t members_snapshot(const vd_map_t *members) {
    // The map's used count sizes the new dictionary, while the loop runs to `alloc` because live
    // entries may lie between free and deleted ones.
    vd_obj_t dict = vd_obj_new_dict(members->used);
    for (size_t i = 0; i < members->alloc; i++) {
        const vd_map_elem_t *elem = &members->table[i];
        // A null key is a position without an entry and a sentinel key one whose entry was
        // removed; neither may be copied.
        if (elem->key != VD_OBJ_NULL && elem->key != VD_OBJ_SENTINEL) {
            vd_obj_dict_store(dict, elem->key, elem->value);
        }
    }
    ((vd_obj_dict_t *)VD_OBJ_TO_PTR(dict).ptr)->map.is_fixed = 1;
    return dict;
}

static void instance_load_attr(vd_obj_t self_in, qstr attr, vd_obj_t *dest) {
    vd_obj_instance_t *self = VD_OBJ_TO_PTR(self_in);
    // The instance's own members come first, so the common case needs no class search. Values
    // found here are returned as stored, without binding self or running a descriptor.
    vd_map_elem_t *elem = find_name(&self->members, attr);
    if (elem != nullptr) {
        dest[0] = elem->value;
        return;
    }
    // Tested after the members, and a new snapshot is made for each read. Later stores to the
    // instance do not show in a dictionary obtained earlier.
    if (attr == VD_QSTR___dict__) {
        dest[0] = members_snapshot(&self->members);
        return;
    }
    const vd_obj_type_t *type = self->base.type;
    class_lookup_data lookup = {.obj = self_in, .attr = attr, .slot_offset = 0, .dest = dest, .is_type = false};
    class_lookup(&lookup, type);
    vd_obj_t member = dest[0];
    if (member != VD_OBJ_NULL) {
        // The result is final if the class has no special accessors, if the member is already
        // bound to self, or if it is not a heap object and so cannot be a property or descriptor.
        if (!(type->flags & VD_TYPE_FLAG_SPECIAL_ACCESSORS) || dest[1] != VD_OBJ_NULL || !vd_obj_is_obj(member)) {
            return;
        }
        if (is_property(member)) {
            size_t n_proxy;
            const vd_obj_t *proxy = vd_obj_property_get(member, &n_proxy);
            // The first of the property's functions is the getter; None there means the attribute
            // cannot be read.
            if (proxy[0] == vd_const_none) {
                vd_raise_AttributeError(VD_ERROR_TEXT("unreadable attribute"));
            }
            dest[0] = vd_call_function_1(proxy[0], self_in);
            return;
        }
        vd_obj_t get[2];
        if (lookup_any_method(member, VD_QSTR___get__, get)) {
            // A descriptor's __get__ receives the instance and its class, and its result replaces
            // the member.
            vd_obj_t args[2] = {self_in, VD_OBJ_FROM_PTR(type)};
            dest[0] = vd_call_method_self_n_kw(get[0], get[1] != VD_OBJ_NULL ? get[1] : member, 2, 0, args);
        }
        return;
    }
    // These names are probed on arbitrary objects, for example by needs_special_accessors when a
    // class is made. A catch-all __getattr__ must not answer them, or ordinary instances would
    // pass for descriptors.
    switch (attr) {
        case VD_QSTR___getattr__:
        case VD_QSTR___delete__:
        case VD_QSTR___get__:
        case VD_QSTR___set__:
        case VD_QSTR___delattr__:
        case VD_QSTR___set_name__:
        case VD_QSTR___setattr__:
            return;
        default:
            break;
    }
    vd_obj_t getattr[2];
    // Last resort, after members, __dict__ and the class. The search goes along the class, so a
    // __getattr__ stored on the instance itself has no effect.
    instance_lookup(self_in, VD_QSTR___getattr__, 0, getattr);
    if (getattr[0] != VD_OBJ_NULL) {
        vd_obj_t name = VD_OBJ_NEW_QSTR(attr);
        dest[0] = call_special(getattr, self_in, 1, &name);
    }
}

// Clears dest[0] on success; leaves it set when the store or delete fails.
static void instance_store_attr(vd_obj_t self_in, qstr attr, vd_obj_t *dest) {
    vd_obj_instance_t *self = VD_OBJ_TO_PTR(self_in);
    // Null in dest[1] requests a delete; any other value is to be stored.
    vd_obj_t value = dest[1];
    // The flag spares ordinary classes a class search on each store. Where it is set the order is
    // property, descriptor, then __setattr__ or __delattr__, and the first that applies ends the
    // operation.
    if (self->base.type->flags & VD_TYPE_FLAG_SPECIAL_ACCESSORS) {
        vd_obj_t member[2];
        instance_lookup(self_in, attr, 0, member);
        if (is_property(member[0])) {
            size_t n_proxy;
            const vd_obj_t *proxy = vd_obj_property_get(member[0], &n_proxy);
            // Entry 1 is the setter and entry 2 the deleter. If the needed one is None, returning
            // with dest[0] still set makes the operation fail instead of placing a member over the
            // property.
            vd_obj_t accessor = proxy[value != VD_OBJ_NULL ? 1 : 2];
            if (accessor == vd_const_none) {
                return;
            }
            if (value != VD_OBJ_NULL) {
                vd_call_function_2(accessor, self_in, value);
            } else {
                vd_call_function_1(accessor, self_in);
            }
            dest[0] = VD_OBJ_NULL;
            return;
        }
        vd_obj_t meth[2];
        // A bound result is a method and cannot be a descriptor. A descriptor that lacks the
        // method for this operation falls through to the steps below.
        if (member[0] != VD_OBJ_NULL && member[1] == VD_OBJ_NULL && vd_obj_is_obj(member[0]) &&
            lookup_any_method(member[0], value != VD_OBJ_NULL ? VD_QSTR___set__ : VD_QSTR___delete__, meth)) {
            vd_obj_t args[2] = {self_in, value};
            vd_call_method_self_n_kw(meth[0], meth[1] != VD_OBJ_NULL ? meth[1] : member[0],
                                     value != VD_OBJ_NULL ? 2 : 1, 0, args);
            dest[0] = VD_OBJ_NULL;
            return;
        }
        instance_lookup(self_in, value != VD_OBJ_NULL ? VD_QSTR___setattr__ : VD_QSTR___delattr__, 0, meth);
        if (meth[0] != VD_OBJ_NULL) {
            vd_obj_t args[2] = {VD_OBJ_NEW_QSTR(attr), value};
            // The hook replaces the default store altogether. To really set the member it has to
            // call object.__setattr__ or similar; a plain assignment to self would come back here.
            call_special(meth, self_in, value != VD_OBJ_NULL ? 2 : 1, args);
            dest[0] = VD_OBJ_NULL;
            return;
        }
    }
    if (value != VD_OBJ_NULL) {
        vd_map_elem_t *elem = find_name(&self->members, attr);
        // Overwriting an existing member goes through the cheap search; the hashed lookup, which
        // can grow the table, is needed only for a new name.
        if (elem == nullptr) {
            elem = vd_map_lookup(&self->members, VD_OBJ_NEW_QSTR(attr), VD_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
        elem->value = value;
        dest[0] = VD_OBJ_NULL;
    } else if (vd_map_lookup(&self->members, VD_OBJ_NEW_QSTR(attr), VD_MAP_LOOKUP_REMOVE_IF_FOUND) != nullptr) {
        dest[0] = VD_OBJ_NULL;
    }
}

void vd_obj_instance_attr(vd_obj_t self_in, qstr attr, vd_obj_t *dest) {
    // dest[0] selects the operation: null on entry is a load, non-null a store or delete. After a
    // load a null means not found, after a store or delete a null means done.
    if (dest[0] == VD_OBJ_NULL) {
        instance_load_attr(self_in, attr, dest);
    } else {
        instance_store_attr(self_in, attr, dest);
    }
}

// --- native parts ----------------------------------------------------------------

vd_obj_t vd_obj_cast_to_native_base(vd_obj_t self_in, const vd_obj_type_t *native_type) {
    const vd_obj_type_t *type = vd_obj_get_type(self_in);
    // Three outcomes: an object of exactly this type is returned as it is, an instance of a user
    // class derived from it gives its native part, and everything else gives null. The native part
    // may still be the placeholder, which vd_obj_assert_native_inited detects.
    if (type == native_type) {
        return self_in;
    }
    if (!is_user_class(type) || !vd_obj_is_subclass_fast(type, native_type)) {
        return VD_OBJ_NULL;
    }
    return native_part(self_in);
}

void vd_obj_assert_native_inited(vd_obj_t native_obj) {
    if (native_obj == NATIVE_BASE_PLACEHOLDER) {
        vd_raise_NotImplementedError(VD_ERROR_TEXT("Call super().__init__() before accessing native object."));
    }
}

// --- creating classes ------------------------------------------------------------

// Slot positions of a user class; every one is filled, parent and protocol
// only when there is something to point to.
enum : uint8_t {
    // Positions start at 1 because a slot index of 0 means absent, so position p is stored in
    // slots[p - 1]. The last one, USER_SLOT_PROTOCOL, comes to 12, which must match the number of
    // slots vd_obj_new_type allocates.
    USER_SLOT_MAKE_NEW = 1,
    USER_SLOT_PRINT,
    USER_SLOT_CALL,
    USER_SLOT_UNARY_OP,
    USER_SLOT_BINARY_OP,
    USER_SLOT_ATTR,
    USER_SLOT_SUBSCR,
    USER_SLOT_ITER,
    USER_SLOT_BUFFER,
    USER_SLOT_LOCALS_DICT,
    USER_SLOT_PARENT,
    USER_SLOT_PROTOCOL,
};

// A dictionary value that makes instance stores consult the class.
static bool needs_special_accessors(vd_obj_t key, vd_obj_t value) {
    // The two hook names count by key alone, whatever their value is; for other names it is the
    // value that decides.
    if (key == VD_OBJ_NEW_QSTR(VD_QSTR___setattr__) || key == VD_OBJ_NEW_QSTR(VD_QSTR___delattr__) ||
        is_property(value)) {
        return true;
    }
    if (!vd_obj_is_obj(value)) {
        return false;
    }
    static const uint16_t accessor_names[] = {VD_QSTR___get__, VD_QSTR___set__, VD_QSTR___delete__};
    for (uint16_t name : accessor_names) {
        vd_obj_t dest[2];
        // Probes the value for descriptor methods with the protected load, since class
        // dictionaries may hold arbitrary objects and most will lack these names.
        vd_load_method_protected(value, name, dest, true);
        if (dest[0] != VD_OBJ_NULL) {
            return true;
        }
    }
    return false;
}

// A function of the language (not a native one): binds self, is not built in.
static bool is_plain_function(vd_obj_t o) {
    if (!vd_obj_is_obj(o)) {
        return false;
    }
    // Both flags are needed: built-in functions may bind self too, and those must be left out.
    uint16_t flags = vd_obj_get_type(o)->flags;
    return (flags & VD_TYPE_FLAG_BINDS_SELF) && !(flags & VD_TYPE_FLAG_BUILTIN_FUNCTION);
}

vd_obj_t vd_obj_new_type(qstr name, vd_obj_t bases_tuple, vd_obj_t locals_dict) {
    // The exact tuple type is required because type_bases later recognises several bases by
    // comparing the parent's type with vd_type_tuple.
    if (vd_obj_get_type(bases_tuple) != &vd_type_tuple || !vd_obj_is_dict_or_ordereddict(locals_dict)) {
        vd_raise_TypeError(nullptr);
    }
    size_t n_bases;
    vd_obj_t *bases;
    vd_obj_tuple_get(bases_tuple, &n_bases, &bases);

    uint16_t flags = VD_TYPE_FLAG_USER_CLASS | VD_TYPE_FLAG_EQ_HAS_NE | VD_TYPE_FLAG_EQ_ANY_TYPE |
                     VD_TYPE_FLAG_EQ_IRREFLEXIVE;
    for (size_t i = 0; i < n_bases; i++) {
        if (!vd_obj_is_type(bases[i])) {
            vd_raise_TypeError(nullptr);
        }
        vd_obj_type_t *base = (vd_obj_type_t *)VD_OBJ_TO_PTR(bases[i]).ptr;
        // A base needs a constructor slot because creating an instance calls make_new on the
        // native base without testing for it.
        if (!VD_TYPE_HAS_SLOT(base, make_new)) {
            vd_raise_TypeError_varg(VD_ERROR_TEXT("type '%q' isn't an acceptable base type"), (qstr)base->name);
        }
        if (is_user_class(base)) {
            // Heap record: from now on no special accessor may be added to it.
            base->flags |= VD_TYPE_FLAG_SUBCLASSED;
        }
        // The flag is inherited because attribute access on an instance looks at the flags of its
        // own class only, not at those of the bases.
        flags |= base->flags & VD_TYPE_FLAG_SPECIAL_ACCESSORS;
    }

    vd_obj_type_t *o = (vd_obj_type_t *)vd_obj_malloc_helper(sizeof(vd_obj_type_t) + 12 * sizeof(vd_type_slot_t),
                                                             &vd_type_type);
    o->name = name;
    o->slot_index_make_new = USER_SLOT_MAKE_NEW;
    o->slot_index_print = USER_SLOT_PRINT;
    o->slot_index_call = USER_SLOT_CALL;
    o->slot_index_unary_op = USER_SLOT_UNARY_OP;
    o->slot_index_binary_op = USER_SLOT_BINARY_OP;
    o->slot_index_attr = USER_SLOT_ATTR;
    o->slot_index_subscr = USER_SLOT_SUBSCR;
    o->slot_index_iter = USER_SLOT_ITER;
    o->slot_index_buffer = USER_SLOT_BUFFER;
    o->slot_index_locals_dict = USER_SLOT_LOCALS_DICT;
    o->slots[USER_SLOT_MAKE_NEW - 1].make_new = vd_obj_instance_make_new;
    o->slots[USER_SLOT_PRINT - 1].print = instance_print;
    o->slots[USER_SLOT_CALL - 1].call = vd_obj_instance_call;
    o->slots[USER_SLOT_UNARY_OP - 1].unary_op = instance_unary_op;
    o->slots[USER_SLOT_BINARY_OP - 1].binary_op = instance_binary_op;
    o->slots[USER_SLOT_ATTR - 1].attr = vd_obj_instance_attr;
    o->slots[USER_SLOT_SUBSCR - 1].subscr = instance_subscr;
    o->slots[USER_SLOT_ITER - 1].getiter = vd_obj_instance_getiter;
    o->slots[USER_SLOT_BUFFER - 1].buffer = instance_get_buffer;
    // The class keeps the caller's dictionary itself, not a copy, so later changes to that
    // dictionary change the class.
    o->slots[USER_SLOT_LOCALS_DICT - 1].locals_dict = (const vd_obj_dict_t *)VD_OBJ_TO_PTR(locals_dict).ptr;
    if (n_bases > 0) {
        // A single base is stored directly and several as the tuple, the two forms type_bases can
        // read. With no bases the parent index is not assigned.
        o->slot_index_parent = USER_SLOT_PARENT;
        o->slots[USER_SLOT_PARENT - 1].parent = n_bases == 1 ? VD_OBJ_TO_PTR(bases[0]).ptr
                                                             : VD_OBJ_TO_PTR(bases_tuple).ptr;
        const vd_obj_type_t *first = (const vd_obj_type_t *)VD_OBJ_TO_PTR(bases[0]).ptr;
        // The protocol is taken from the first base alone; those of further bases are not
        // considered.
        if (VD_TYPE_HAS_SLOT(first, protocol)) {
            o->slot_index_protocol = USER_SLOT_PROTOCOL;
            o->slots[USER_SLOT_PROTOCOL - 1].protocol = VD_TYPE_GET_SLOT(first, protocol);
        }
    }

    // Values that want to know their name, in dictionary order.
    vd_map_t *map = &((vd_obj_dict_t *)VD_OBJ_TO_PTR(locals_dict).ptr)->map;
    // A flat list of pairs, value then name. The hooks run user code, so they wait until the class
    // is complete and this scan of the table is over.
    vd_obj_t set_name_list = vd_obj_new_list(0, nullptr);
    for (size_t i = 0; i < map->alloc; i++) {
        vd_map_elem_t *elem = &map->table[i];
        if (elem->key == VD_OBJ_NULL || elem->key == VD_OBJ_SENTINEL) {
            continue;
        }
        if (needs_special_accessors(elem->key, elem->value)) {
            flags |= VD_TYPE_FLAG_SPECIAL_ACCESSORS;
        }
        if (vd_obj_is_obj(elem->value)) {
            vd_obj_t dest[2];
            vd_load_method_protected(elem->value, VD_QSTR___set_name__, dest, true);
            if (dest[0] != VD_OBJ_NULL) {
                vd_obj_list_append(set_name_list, elem->value);
                vd_obj_list_append(set_name_list, elem->key);
            }
        }
    }
    // Must precede the layout check: count_native_bases reads these flags to see that the new
    // record is a user class, and would otherwise take it for a native type.
    o->flags = flags;

    const vd_obj_type_t *native_base = nullptr;
    if (count_native_bases(o, &native_base) > 0) {
        vd_raise_TypeError(VD_ERROR_TEXT("multiple bases have instance lay-out conflict"));
    }

    vd_map_elem_t *elem = vd_map_lookup(map, VD_OBJ_NEW_QSTR(VD_QSTR___new__), VD_MAP_LOOKUP);
    // A plain __new__ is wrapped as a static method so that lookup does not bind it;
    // vd_obj_instance_make_new passes the class explicitly. One that is already wrapped, or is a
    // native function, stays as it is.
    if (elem != nullptr && is_plain_function(elem->value)) {
        vd_obj_t wrapped = elem->value;
        vd_obj_static_class_method_t *sm = vd_obj_malloc(vd_obj_static_class_method_t, &vd_type_staticmethod);
        sm->fun = wrapped;
        elem->value = VD_OBJ_FROM_PTR(sm);
    }

    size_t n_set_name;
    vd_obj_t *set_name;
    vd_obj_list_get(set_name_list, &n_set_name, &set_name);
    // Walks the pairs two entries at a time. In dest, the first two words are the method and its
    // self, followed by the 2 arguments: the new class and the attribute name.
    for (size_t i = 0; i < n_set_name; i += 2) {
        vd_obj_t dest[4];
        vd_load_method(set_name[i], VD_QSTR___set_name__, dest);
        dest[2] = VD_OBJ_FROM_PTR(o);
        dest[3] = set_name[i + 1];
        vd_call_method_n_kw(2, 0, dest);
    }
    return VD_OBJ_FROM_PTR(o);
}

// --- the `type` type -----------------------------------------------------------------

static void type_print(const vd_print_t *print, vd_obj_t o, vd_print_kind_t kind) {
    (void)kind;
    const vd_obj_type_t *self = VD_OBJ_TO_PTR(o);
    vd_printf(print, "<class '%q'>", (qstr)self->name);
}

// type(x) gives the type of x; type(name, bases, dict) makes a class.
static vd_obj_t type_make_new(const vd_obj_type_t *type_in, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    (void)type_in;
    vd_arg_check_num(n_args, n_kw, 1, 3, false);
    if (n_args == 1) {
        return VD_OBJ_FROM_PTR(vd_obj_get_type(args[0]));
    }
    // The range check above lets 2 arguments through, so that count is refused here.
    if (n_args != 3) {
        vd_raise_TypeError(VD_ERROR_TEXT("type takes 1 or 3 arguments"));
    }
    if (!vd_obj_is_str(args[0])) {
        vd_raise_TypeError(nullptr);
    }
    return vd_obj_new_type(vd_obj_str_get_qstr(args[0]), args[1], args[2]);
}

// Calling a type makes a new instance through its constructor.
static vd_obj_t type_call(vd_obj_t self_in, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    const vd_obj_type_t *self = VD_OBJ_TO_PTR(self_in);
    // Types that exist only for internal use or come from elsewhere may have no constructor;
    // calling them raises instead of reading an empty slot.
    if (!VD_TYPE_HAS_SLOT(self, make_new)) {
        vd_raise_TypeError_varg(VD_ERROR_TEXT("can't create '%q' instances"), (qstr)self->name);
    }
    return VD_TYPE_GET_SLOT(self, make_new)(self, n_args, n_kw, args);
}

static vd_obj_t type_bases_tuple(const vd_obj_type_t *self) {
    // `object` is the one type with no bases. Other types without a parent slot report (object,),
    // although that base is not stored in the record.
    if (self == &vd_type_object) {
        return vd_const_empty_tuple;
    }
    if (!VD_TYPE_HAS_SLOT(self, parent)) {
        vd_obj_t object = VD_OBJ_FROM_PTR(&vd_type_object);
        return vd_obj_new_tuple(1, &object);
    }
    const void *parent = VD_TYPE_GET_SLOT(self, parent);
    if (((const vd_obj_base_t *)parent)->type == &vd_type_tuple) {
        // With several bases the stored tuple is returned itself; a single base needs a new
        // one-item tuple around it.
        return (vd_obj_t)parent;
    }
    vd_obj_t single = (vd_obj_t)parent;
    return vd_obj_new_tuple(1, &single);
}

static void type_load_attr(const vd_obj_type_t *self, qstr attr, vd_obj_t *dest) {
    switch (attr) {
        case VD_QSTR___name__:
            dest[0] = VD_OBJ_NEW_QSTR(self->name);
            return;
        case VD_QSTR___bases__:
            dest[0] = type_bases_tuple(self);
            return;
        case VD_QSTR___dict__:
            if (!VD_TYPE_HAS_SLOT(self, locals_dict)) {
                dest[0] = vd_const_empty_dict;
            } else {
                const vd_obj_dict_t *dict = VD_TYPE_GET_SLOT(self, locals_dict);
                // A fixed dictionary cannot be changed and may be handed out directly. For others
                // a read-only snapshot is returned, so that writes to the class have to pass
                // through type_store_attr and its flag check.
                if (dict->map.is_fixed) {
                    dest[0] = VD_OBJ_FROM_PTR(dict);
                } else {
                    dest[0] = members_snapshot(&dict->map);
                }
            }
            return;
        default:
            break;
    }
    class_lookup_data lookup = {
        .obj = VD_OBJ_FROM_PTR(self), .attr = attr, .slot_offset = 0, .dest = dest, .is_type = true};
    class_lookup(&lookup, self);
    if (dest[0] == VD_OBJ_NULL && self == &vd_type_object) {
        // `object` is never reached along the bases, but its own methods are
        // there for object.__setattr__(self, name, value) and the like.
        vd_obj_t member = vd_type_lookup_local(self, attr);
        if (member != VD_OBJ_NULL) {
            vd_convert_member_lookup(VD_OBJ_NULL, self, member, dest);
        }
    }
}

static void type_store_attr(vd_obj_type_t *self, qstr attr, vd_obj_t *dest) {
    // Returning with dest[0] untouched reports failure. That is how types without a dictionary,
    // and those whose dictionary is fixed, refuse a store.
    if (!VD_TYPE_HAS_SLOT(self, locals_dict)) {
        return;
    }
    vd_obj_dict_t *dict = (vd_obj_dict_t *)VD_TYPE_GET_SLOT(self, locals_dict);
    if (dict->map.is_fixed) {
        return;
    }
    vd_obj_t key = VD_OBJ_NEW_QSTR(attr);
    vd_obj_t value = dest[1];
    if (value == VD_OBJ_NULL) {
        if (vd_map_lookup(&dict->map, key, VD_MAP_LOOKUP_REMOVE_IF_FOUND) != nullptr) {
            dest[0] = VD_OBJ_NULL;
        }
        return;
    }
    // Checked before the dictionary is changed, so a refused store leaves the class as it was. A
    // class that already has the flag may gain more accessors even after subclassing, because its
    // subclasses inherited the flag.
    if (!(self->flags & VD_TYPE_FLAG_SPECIAL_ACCESSORS) && needs_special_accessors(key, value)) {
        if (self->flags & VD_TYPE_FLAG_SUBCLASSED) {
            // The subclasses copied the flag when they were made; they would miss it.
            vd_raise_AttributeError(VD_ERROR_TEXT("can't add special method to already-subclassed class"));
        }
        self->flags |= VD_TYPE_FLAG_SPECIAL_ACCESSORS;
    }
    vd_map_lookup(&dict->map, key, VD_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    dest[0] = VD_OBJ_NULL;
}

static void type_attr(vd_obj_t self_in, qstr attr, vd_obj_t *dest) {
    vd_obj_type_t *self = VD_OBJ_TO_PTR(self_in);
    if (dest[0] == VD_OBJ_NULL) {
        type_load_attr(self, attr, dest);
    } else {
        type_store_attr(self, attr, dest);
    }
}

constexpr vd_obj_type_t vd_type_type = {
    .base = {&vd_type_type},
    .flags = 0,
    .name = VD_QSTR_type,
    .slot_index_make_new = 1,
    .slot_index_print = 2,
    .slot_index_call = 3,
    .slot_index_attr = 4,
    .slots = {{.make_new = type_make_new}, {.print = type_print}, {.call = type_call}, {.attr = type_attr}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_type));

// Compares the header's type exactly. User classes pass as well, since vd_obj_new_type allocates
// them with vd_type_type as their type.
bool vd_obj_is_type(vd_const_obj_t o) {
    return vd_obj_is_obj(o) && ((const vd_obj_base_t *)o)->type == &vd_type_type;
}

// --- super -----------------------------------------------------------------------

static vd_obj_t super_make_new(const vd_obj_type_t *type_in, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    (void)type_in;
    vd_arg_check_num(n_args, n_kw, 2, 2, false);
    if (!vd_obj_is_type(args[0])) {
        vd_raise_TypeError(VD_ERROR_TEXT("first argument to super() must be type"));
    }
    // The second argument may be an instance or a class, the latter for use inside class methods.
    // Either way its class must derive from the first argument.
    const vd_obj_type_t *obj_type =
        vd_obj_is_type(args[1]) ? (const vd_obj_type_t *)VD_OBJ_TO_PTR(args[1]).ptr : vd_obj_get_type(args[1]);
    if (!vd_obj_is_subclass_fast(obj_type, (const vd_obj_type_t *)VD_OBJ_TO_PTR(args[0]).ptr)) {
        vd_raise_TypeError(nullptr);
    }
    vd_obj_super_t *o = vd_obj_malloc(vd_obj_super_t, &vd_type_super);
    o->type = args[0];
    o->obj = args[1];
    return VD_OBJ_FROM_PTR(o);
}

static void super_print(const vd_print_t *print, vd_obj_t self_in, vd_print_kind_t kind) {
    (void)kind;
    const vd_obj_super_t *self = VD_OBJ_TO_PTR(self_in);
    vd_print_str(print, "<super: ");
    vd_obj_print_helper(print, self->type, PRINT_STR);
    vd_print_str(print, ", ");
    vd_obj_print_helper(print, self->obj, PRINT_STR);
    vd_print_str(print, ">");
}

static void super_attr(vd_obj_t self_in, qstr attr, vd_obj_t *dest) {
    if (dest[0] != VD_OBJ_NULL) {
        return;  // loads only
    }
    const vd_obj_super_t *self = VD_OBJ_TO_PTR(self_in);
    const vd_obj_type_t *type = VD_OBJ_TO_PTR(self->type);
    bool obj_is_type = vd_obj_is_type(self->obj);
    class_lookup_data lookup = {
        .obj = self->obj,
        .attr = attr,
        .slot_offset = attr == VD_QSTR___init__ ? SLOT_OFFSET(make_new) : 0,
        .dest = dest,
        .is_type = obj_is_type,
    };
    vd_obj_t single;
    const vd_obj_t *bases;
    size_t n = type_bases(type, &bases, &single);
    // The search starts at the bases of the stored type, not at the type itself, which is what
    // skips the overriding method. For class C(A, B), super(C, c).f tries A with its ancestors and
    // then B, while self stays c.
    for (size_t i = 0; i < n && dest[0] == VD_OBJ_NULL; i++) {
        if (bases[i] != VD_OBJ_FROM_PTR(&vd_type_object)) {
            class_lookup(&lookup, (const vd_obj_type_t *)VD_OBJ_TO_PTR(bases[i]).ptr);
        }
    }
    if (dest[0] == VD_OBJ_NULL) {
        // class_lookup does not look into `object`, so its methods are tried here once every base
        // has failed. This lets an __init__ chain end normally in a class without other bases.
        vd_obj_t member = vd_type_lookup_local(&vd_type_object, attr);
        if (member != VD_OBJ_NULL) {
            if (attr == VD_QSTR___new__) {
                // object.__new__ takes the class explicitly, as a static method.
                dest[0] = member;
            } else {
                vd_convert_member_lookup(self->obj, &vd_type_object, member, dest);
            }
        }
        return;
    }
    if (dest[0] == VD_OBJ_SENTINEL) {
        // A native base's constructor: builds the native part of the object.
        if (obj_is_type || !is_instance(self->obj)) {
            // With a class in place of an instance there is no object whose native part could be
            // built, so the name is reported as not found.
            dest[0] = VD_OBJ_NULL;
            return;
        }
        // The placeholder and the object form a method pair. Calling it reaches
        // native_base_init_call with the object as args[0], which then stores the new native part.
        dest[0] = NATIVE_BASE_PLACEHOLDER;
        dest[1] = self->obj;
        return;
    }
    // A bound method is complete, and a value that is not a heap object can be neither property
    // nor descriptor.
    if (dest[1] != VD_OBJ_NULL || !vd_obj_is_obj(dest[0])) {
        return;
    }
    vd_obj_t member = dest[0];
    if (is_property(member)) {
        // The getter receives the object, so an overriding property can build on
        // the one it overrides.
        size_t n_proxy;
        const vd_obj_t *proxy = vd_obj_property_get(member, &n_proxy);
        if (proxy[0] == vd_const_none) {
            vd_raise_AttributeError(VD_ERROR_TEXT("unreadable attribute"));
        }
        dest[0] = vd_call_function_1(proxy[0], self->obj);
        return;
    }
    vd_obj_t get[2];
    // Without an instance the descriptor is returned unprocessed, since the call passes the object
    // and its class.
    if (!obj_is_type && lookup_any_method(member, VD_QSTR___get__, get)) {
        vd_obj_t args[2] = {self->obj, VD_OBJ_FROM_PTR(vd_obj_get_type(self->obj))};
        dest[0] = vd_call_method_self_n_kw(get[0], get[1] != VD_OBJ_NULL ? get[1] : member, 2, 0, args);
    }
}

constexpr vd_obj_type_t vd_type_super = {
    .base = {&vd_type_type},
    .flags = 0,
    .name = VD_QSTR_super,
    .slot_index_make_new = 1,
    .slot_index_print = 2,
    .slot_index_attr = 3,
    .slots = {{.make_new = super_make_new}, {.print = super_print}, {.attr = super_attr}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_super));

void vd_load_super_method(qstr attr, vd_obj_t *dest) {
    // The super object lives only for this lookup: nothing found keeps it.
    vd_obj_super_t super = {{&vd_type_super}, dest[0], dest[1]};
    // On entry dest holds the type and the object, copied into `super` above. Both words must be
    // cleared before the call, because super_attr takes a non-null dest[0] for a store and would
    // return at once.
    dest[0] = VD_OBJ_NULL;
    dest[1] = VD_OBJ_NULL;
    super_attr(VD_OBJ_FROM_PTR(&super), attr, dest);
    if (dest[0] == VD_OBJ_NULL) {
        vd_raise_msg_varg(&vd_type_AttributeError, VD_ERROR_TEXT("'%s' object has no attribute '%q'"), "super",
                          attr);
    }
}

// --- subclass tests --------------------------------------------------------------

static bool is_subclass_of_any(const vd_obj_type_t *cls, vd_obj_t classinfo) {
    size_t len;
    vd_obj_t *items;
    if (vd_obj_is_type(classinfo)) {
        len = 1;
        // Points at the local parameter, so a single class runs through the same loop as the items
        // of a tuple.
        items = &classinfo;
    } else if (vd_obj_get_type(classinfo) == &vd_type_tuple) {
        vd_obj_tuple_get(classinfo, &len, &items);
    } else {
        vd_raise_TypeError(VD_ERROR_TEXT("issubclass() arg 2 must be a class or a tuple of classes"));
    }
    for (size_t i = 0; i < len; i++) {
        // Items are checked as they are reached, so a match ends the test before later items are
        // looked at: (int, 5) is accepted for an int but raises for a str. An empty tuple gives
        // false, and a tuple nested in the tuple raises.
        if (!vd_obj_is_type(items[i])) {
            vd_raise_TypeError(VD_ERROR_TEXT("issubclass() arg 2 must be a class or a tuple of classes"));
        }
        const vd_obj_type_t *base = VD_OBJ_TO_PTR(items[i]);
        // `object` is matched by hand because a type without a parent slot does not record it as a
        // base.
        if (base == &vd_type_object || vd_obj_is_subclass_fast(cls, base)) {
            return true;
        }
    }
    return false;
}

bool vd_obj_is_subclass(vd_obj_t object, vd_obj_t classinfo) {
    if (!vd_obj_is_type(object)) {
        vd_raise_TypeError(VD_ERROR_TEXT("issubclass() arg 1 must be a class"));
    }
    return is_subclass_of_any((const vd_obj_type_t *)VD_OBJ_TO_PTR(object).ptr, classinfo);
}

vd_obj_t vd_builtin_issubclass(vd_obj_t object, vd_obj_t classinfo) {
    return vd_obj_new_bool(vd_obj_is_subclass(object, classinfo));
}
VD_DEFINE_CONST_FUN_OBJ_2(vd_builtin_issubclass_obj, vd_builtin_issubclass);

vd_obj_t vd_builtin_isinstance(vd_obj_t object, vd_obj_t classinfo) {
    // Uses the type from the object's own record, so the test does not run user code to determine
    // the class.
    return vd_obj_new_bool(is_subclass_of_any(vd_obj_get_type(object), classinfo));
}
VD_DEFINE_CONST_FUN_OBJ_2(vd_builtin_isinstance_obj, vd_builtin_isinstance);
