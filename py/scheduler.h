// The pending exception: other contexts (the interrupt character, the reload
// request) deliver a preallocated exception to the Python thread through one
// word, which the virtual machine checks at its check points.
#pragma once

#include "py/obj.h"

enum vd_handle_pending_behaviour_t {
    VD_HANDLE_PENDING_CALLBACKS_ONLY = 0,
    VD_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS = 1,        // raise a pending exception
    VD_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS = 2,  // drop it
};

// Any context. Makes `exc`, one of the preallocated exceptions in the state,
// the pending exception and wakes a sleeping main thread. Only word stores: it
// clears the exception's traceback and context, then sets the pending word.
void vd_sched_exception(vd_obj_t exc);
// vd_sched_exception of the preallocated KeyboardInterrupt.
void vd_sched_keyboard_interrupt(void);
// Main thread. Takes the pending exception, if any, and raises or drops it.
void vd_handle_pending_internal(vd_handle_pending_behaviour_t behaviour);
