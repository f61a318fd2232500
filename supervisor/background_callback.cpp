// The background-callback queue, guarded by the interrupt lock: other contexts
// only link records in; the main thread unlinks and runs them.

#include "supervisor/background_callback.h"

#include "py/gc.h"
#include "ports/zephyr-tw/kernel/kernel.h"

static background_callback_t *callback_head;
static background_callback_t *callback_tail;
static bool in_run_all;

void background_callback_add_core(background_callback_t *cb) {
    unsigned key = k_irq_lock();
    // The record at the head has a null prev even though it is queued, so the prev test alone
    // would let it be linked twice; the comparison with callback_head covers it.
    if (cb->prev != nullptr || callback_head == cb) {
        k_irq_unlock(key);
        return;
    }
    cb->next = nullptr;
    cb->prev = callback_tail;
    if (callback_tail != nullptr) {
        callback_tail->next = cb;
    } else {
        callback_head = cb;
    }
    callback_tail = cb;
    k_irq_unlock(key);
    // Posted after the record is linked, so a thread that wakes up finds it in the queue.
    k_wake_post();
}

void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data) {
    cb->fun = fun;
    cb->data = data;
    background_callback_add_core(cb);
}

void background_callback_run_all(void) {
    // A callback that gets back here returns at once instead of starting a nested run.
    if (callback_head == nullptr || in_run_all) {
        return;
    }
    in_run_all = true;
    unsigned key = k_irq_lock();
    // Only the callbacks queued before this call run now; ones they queue wait.
    background_callback_t *cb = callback_head;
    // With A and B queued, an A that queues itself again lands in this emptied list: B still runs
    // now, A in a later call.
    callback_head = callback_tail = nullptr;
    while (cb != nullptr) {
        // Read before the links are cleared, since fun may queue cb again and rewrite its next.
        background_callback_t *next = cb->next;
        cb->next = cb->prev = nullptr;
        background_callback_fun fun = cb->fun;
        void *data = cb->data;
        k_irq_unlock(key);
        if (fun != nullptr) {
            fun(data);
        }
        key = k_irq_lock();
        cb = next;
    }
    k_irq_unlock(key);
    in_run_all = false;
}

void background_callback_reset(void) {
    unsigned key = k_irq_lock();
    for (background_callback_t *cb = callback_head; cb != nullptr;) {
        background_callback_t *next = cb->next;
        // A stale prev would make background_callback_add_core take the dropped record for a
        // queued one and ignore it.
        cb->next = cb->prev = nullptr;
        cb = next;
    }
    callback_head = callback_tail = nullptr;
    in_run_all = false;
    k_irq_unlock(key);
}

void background_callback_gc_collect(void) {
    for (background_callback_t *cb = callback_head; cb != nullptr; cb = cb->next) {
        gc_collect_ptr(cb->data);
    }
}
