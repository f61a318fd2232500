// The single interpreter state record. Every root pointer of the collector lives
// in it: the thread part from `dict_locals` to `warnings_action` and the VM part
// from `last_pool` to `vfs_mount_table` are scanned; the words after that range
// are plain data.
#pragma once

#include "py/obj.h"
#include "py/map.h"

struct nlr_buf_t;
struct nlr_jump_callback_node_t;

constexpr size_t VD_GC_MARK_STACK_LEN = 64;
constexpr size_t VD_READLINE_HIST_SIZE = 8;

// One contiguous region of the collected heap.
struct vd_state_mem_area_t {
    vd_state_mem_area_t *next;
    uint8_t *gc_alloc_table_start;
    size_t gc_alloc_table_byte_len;  // the area has 4 x this many blocks
    uint8_t *gc_finaliser_table_start;
    uint8_t *gc_collect_table_start;
    uint8_t *gc_pool_start;
    uint8_t *gc_pool_end;
    size_t gc_last_free_atb_index;  // no free block lies before this ATB byte
    size_t gc_last_used_block;      // sweeping and finalising stop here
};

struct vd_state_mem_t {
    vd_state_mem_area_t area;
    int gc_stack_overflow;
    size_t gc_block_stack[VD_GC_MARK_STACK_LEN];
    vd_state_mem_area_t *gc_area_stack[VD_GC_MARK_STACK_LEN];
    uint16_t gc_auto_collect_enabled;
    vd_state_mem_area_t *gc_last_free_area;
};

struct vd_state_thread_t {
    char *stack_top;
    size_t stack_limit;
    uint8_t *pystack_start;
    uint8_t *pystack_end;
    uint8_t *pystack_cur;
    uint16_t gc_lock_depth;  // bit 0: collecting; any higher bit: locked by a caller

    // Roots from here to warnings_action.
    vd_obj_dict_t *dict_locals;
    vd_obj_dict_t *dict_globals;
    nlr_buf_t *nlr_top;
    nlr_jump_callback_node_t *nlr_jump_callback_top;
    volatile vd_obj_t vd_pending_exception;
    vd_obj_t stop_iteration_arg;
    uintptr_t warnings_action;
};

enum {
    WARNINGS_DEFAULT = 0,
    WARNINGS_ERROR = 1,
    WARNINGS_IGNORE = 2,
    WARNINGS_ALWAYS = 3,
    WARNINGS_MODULE = 4,
    WARNINGS_ONCE = 5,
};

struct vd_tracked_node_t {
    vd_tracked_node_t *prev;
    vd_tracked_node_t *next;
};

struct vd_state_vm_t {
    // Roots from here to vfs_mount_table.
    qstr_pool_t *last_pool;
    vd_tracked_node_t *m_tracked_head;
    vd_obj_t vd_emergency_traceback_obj;
    vd_obj_t vd_emergency_exception_obj;
    vd_obj_t vd_kbd_exception;
    vd_obj_t vd_reload_exception;
    vd_obj_dict_t vd_loaded_modules_dict;
    vd_obj_dict_t dict_main;
    vd_obj_dict_t *vd_module_builtins_override_dict;
    vd_obj_t cwd_path;
    const char *readline_hist[VD_READLINE_HIST_SIZE];
    vd_obj_list_t vd_sys_argv_obj;
    vd_obj_t sys_mutable;
    void *vfs_cur;
    void *vfs_mount_table;

    // Not scanned.
    char *qstr_last_chunk;
    size_t qstr_last_alloc;
    size_t qstr_last_used;
    uintptr_t vd_optimise_value;
};

struct vd_state_ctx_t {
    vd_state_thread_t thread;
    vd_state_vm_t vm;
    vd_state_mem_t mem;
};

extern vd_state_ctx_t vd_state_ctx;

#define VD_STATE_VM(x) (vd_state_ctx.vm.x)
#define VD_STATE_MEM(x) (vd_state_ctx.mem.x)
#define VD_STATE_THREAD(x) (vd_state_ctx.thread.x)
