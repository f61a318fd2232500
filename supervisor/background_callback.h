// Background callbacks: static records that any context may queue and that the
// main thread runs between bytecodes and while it waits.
#pragma once

#include <cstdint>

struct background_callback_t;
typedef void (*background_callback_fun)(void *data);

struct background_callback_t {
    background_callback_fun fun;
    void *data;
    background_callback_t *next;
    background_callback_t *prev;
};

// Queues `cb` (once: a queued record is not queued again). Any context.
void background_callback_add_core(background_callback_t *cb);
void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data);
// Runs every queued callback; main thread only.
void background_callback_run_all(void);
// Drops every queued callback (between runs).
void background_callback_reset(void);
// Marks the data word of every queued callback (called by the collector).
void background_callback_gc_collect(void);
