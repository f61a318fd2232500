// The stream protocol's generic operations.

#include "py/obj.h"

// Line iteration over a stream; no stream types exist yet, so every stream is empty.
vd_obj_t vd_stream_unbuffered_iter(vd_obj_t self) {
    (void)self;
    return VD_OBJ_STOP_ITERATION;
}
