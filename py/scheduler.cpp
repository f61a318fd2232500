// The pending exception. Other contexts only store words into the state and
// into the preallocated exception; the Python thread takes the word with
// interrupts masked, so a store from an interrupt cannot be lost between the
// read and the clear.

#include "py/scheduler.h"

#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/vdstate.h"
#include "ports/zephyr-tw/kernel/kernel.h"

void vd_sched_exception(vd_obj_t exc) {
    if (exc == VD_OBJ_NULL) {
        // Between runs there is no interpreter to interrupt.
        return;
    }
    vd_obj_exception_t *self = VD_OBJ_TO_PTR(exc);
    self->traceback = (vd_obj_traceback_t *)&vd_const_empty_traceback_obj;
    self->context = VD_OBJ_NULL;
    // The record must be clean before the Python thread can see the word.
    __atomic_thread_fence(__ATOMIC_RELEASE);
    VD_STATE_THREAD(vd_pending_exception) = exc;
    k_wake_post();
}

void vd_sched_keyboard_interrupt(void) {
    vd_sched_exception(VD_STATE_VM(vd_kbd_exception));
}

void vd_handle_pending_internal(vd_handle_pending_behaviour_t behaviour) {
    // No callbacks are scheduled from Python in this build; background
    // callbacks have their own queue.
    if (behaviour == VD_HANDLE_PENDING_CALLBACKS_ONLY) {
        return;
    }
    unsigned key = k_irq_lock();
    vd_obj_t exc = VD_STATE_THREAD(vd_pending_exception);
    VD_STATE_THREAD(vd_pending_exception) = VD_OBJ_NULL;
    k_irq_unlock(key);
    if (exc == VD_OBJ_NULL) {
        return;
    }
    // The Python thread may have been appending to this record's traceback
    // when the other context cleared it; clear it again now that it is ours.
    vd_obj_exception_t *self = vd_obj_exception_get_native(exc);
    self->traceback = (vd_obj_traceback_t *)&vd_const_empty_traceback_obj;
    if (behaviour == VD_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS) {
        nlr_raise(exc);
    }
}
