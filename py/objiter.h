// The lazy iterator types behind enumerate, zip, map, filter and reversed, and
// the item iterator the runtime uses for objects that only have __getitem__.
#pragma once

#include "py/obj.h"

extern const vd_obj_type_t vd_type_enumerate;
extern const vd_obj_type_t vd_type_zip;
extern const vd_obj_type_t vd_type_map;
extern const vd_obj_type_t vd_type_filter;
extern const vd_obj_type_t vd_type_reversed;

// args[0] is the __getitem__ function and args[1] the object to bind it to (or
// null), as vd_load_method leaves them. The iterator is built in iter_buf and
// calls it with 0, 1, 2, ... until it raises exactly StopIteration or IndexError.
vd_obj_t vd_obj_new_getitem_iter(const vd_obj_t *args, vd_obj_iter_buf_t *iter_buf);
