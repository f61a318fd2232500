// The bytecode emitter: writes code data for one scope per run of passes and
// simulates the value stack to find the depth the frame needs. Instruction
// encodings and stack effects come from the opcode list in bc0.h.

#include "py/emitbc.h"

#include <climits>
#include <cstring>

#include "py/misc.h"
#include "py/objcomplex.h"
#include "py/objlist.h"
#include "py/runtime.h"
#include "py/vdstate.h"

// Turns the compiler's emit calls for one scope into bytecode plus a code info header, by running
// the same calls through several passes. A caller sets the label count, then brackets each pass
// with vd_emit_bc_start_pass and vd_emit_bc_end_pass: the stack-size pass finds depths and first
// label offsets, the code-size pass fixes the layout and allocates the buffer, and the emit pass
// writes into it and is repeated while end_pass returns false. Every pass must see the same calls
// in the same order, because jumps, children and labels are matched between passes by number. Name
// and constant tables live in the common record and outlast a single scope.
static_assert((int)VD_TOKEN_KW_FALSE + 66 == VD_BC_LOAD_CONST_FALSE &&
              (int)VD_TOKEN_KW_TRUE + 66 == VD_BC_LOAD_CONST_TRUE);
// These assertions pin the opcode order that the emitters below rely on when they add a kind to a
// base opcode. Renumbering the list without keeping these distances would select the wrong
// instruction.
static_assert(VD_BC_LOAD_GLOBAL == VD_BC_LOAD_NAME + VD_EMIT_IDOP_GLOBAL_GLOBAL);
static_assert(VD_BC_STORE_GLOBAL == VD_BC_STORE_NAME + 1 && VD_BC_DELETE_GLOBAL == VD_BC_DELETE_NAME + 1);
static_assert(VD_BC_SETUP_EXCEPT == VD_BC_SETUP_WITH + VD_EMIT_SETUP_BLOCK_EXCEPT);
static_assert(VD_BC_SETUP_FINALLY == VD_BC_SETUP_WITH + VD_EMIT_SETUP_BLOCK_FINALLY);
static_assert(VD_BC_BUILD_SLICE == VD_BC_BUILD_TUPLE + VD_EMIT_BUILD_SLICE);
static_assert(VD_BC_YIELD_FROM == VD_BC_YIELD_VALUE + VD_EMIT_YIELD_FROM);

// Marks a label with no offset yet. Being the largest size_t, it also passes the "moved later"
// test in vd_emit_bc_label_assign, since no offset exceeds it.
constexpr size_t LABEL_OFFSET_UNKNOWN = SIZE_MAX;
constexpr int16_t LABEL_DEPTH_UNKNOWN = INT16_MIN;
constexpr int NO_DEPTH = INT_MIN;
// Ends the chain of open blocks. Labels are stored there in 16 bits, so 0xffff cannot also serve
// as a handler's label number.
constexpr uint16_t NO_BLOCK = 0xffff;
constexpr int NO_EXTRA_BYTE = -1;

// Bits that combine per label and are cleared at the start of each live pass. An open try/finally
// handler, for example, starts as LABEL_HANDLER | LABEL_BLOCK_OPEN | LABEL_FINALLY_TYPE, and gains
// LABEL_RUNNING and LABEL_ASSIGNED when its label is placed.
enum : uint8_t {
    LABEL_HANDLER = 0x01,       // the handler of a setup block: `stack` is its entry depth
    LABEL_FINALLY_TYPE = 0x02,  // ... of a finally or with block
    LABEL_BLOCK_OPEN = 0x04,    // its block has not met its END_FINALLY yet
    LABEL_RUNNING = 0x08,       // its handler code is being emitted
    LABEL_ASSIGNED = 0x10,      // its offset is this pass's
};

// What a pass knows about a label besides its offset.
struct emit_label_t {
    int16_t stack;   // depth on arrival by jump, or the handler's entry depth
    uint8_t flags;
    uint16_t outer;  // for a handler: the next enclosing open block
};

// The state of one emitter, reused from scope to scope. Some fields are reset by
// vd_emit_bc_start_pass, while others (label offsets, jump forms, the layout sizes, n_info,
// n_cell, n_children) deliberately carry a result from one pass into the next.
struct emit_t {
    uint8_t pass;
    bool suppress;  // after an unconditional transfer, until the next label
    bool overflow;  // a jump offset that the long form cannot hold
    vd_emit_limit_t limit;

    int stack_size;              // simulated depth
    int reserve;                 // slots below running finally handlers: their marker's data
    size_t n_protected_finally;  // finally and with blocks whose handler is not yet reached
    uint16_t innermost_block;    // handler label of the innermost open block

    vd_emit_common_t *emit_common;
    scope_t *scope;

    size_t last_source_line_offset;
    size_t last_source_line;

    size_t max_num_labels;
    size_t *label_offsets;  // bytecode offset of each label, from this pass or the one before
    emit_label_t *labels;

    // Long or short form of each written jump, in emission order, as the last
    // pass chose it: a short jump stays short, so code never grows.
    size_t n_jumps;
    // Counted in jumps, that is bits, and kept a multiple of 8; the byte size of jump_short is
    // jump_alloc / 8.
    size_t jump_alloc;
    uint8_t *jump_short;

    // Bytes of code info counted so far in this pass. It runs on even when the bytes go to the
    // dummy, which is how the sizing passes measure.
    size_t code_info_offset;
    size_t code_info_size;  // the layout of code_base: bytecode starts here
    size_t bytecode_offset;
    size_t bytecode_size;
    uint8_t *code_base;
    size_t code_alloc;
    size_t source_info_start;
    size_t n_info;
    size_t n_cell;
    size_t n_children;
    size_t children_alloc;

    uint8_t dummy[VD_BC_SIGNATURE_MAX_BYTES];  // sink for writes that are only counted
};

// --- constant tables ---------------------------------------------------------------

void vd_emit_common_init(vd_emit_common_t *emit_common, qstr source_file) {
    emit_common->pass = 0;
    emit_common->ct_cur_child = 0;
    emit_common->children = nullptr;
    vd_map_init(&emit_common->qstr_map, 0);
    vd_obj_list_init(&emit_common->const_obj_list, 0);
    // Entering the source file into the empty map first gives it index 0 in the module's name
    // table.
    vd_emit_common_use_qstr(emit_common, source_file);
}

// Returns the position of a name in the module table, adding it on first use. Repeated passes get
// the same index back, so the operand keeps its encoded length.
size_t vd_emit_common_use_qstr(vd_emit_common_t *emit_common, qstr qst) {
    vd_map_elem_t *elem = vd_map_lookup(&emit_common->qstr_map, VD_OBJ_NEW_QSTR(qst), VD_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    // A null value means the lookup has just inserted the key. The count already includes it, so
    // the index is used - 1: the first name gets 0, the second 1.
    if (elem->value == VD_OBJ_NULL) {
        elem->value = VD_OBJ_NEW_SMALL_INT((vd_int_t)emit_common->qstr_map.used - 1);
    }
    return (size_t)VD_OBJ_SMALL_INT_VALUE(elem->value);
}

// Decides whether two constants may share a table slot. Ordinary equality is too loose for this,
// because it would merge values that a program can tell apart.
static bool const_objs_strictly_equal(vd_obj_t a, vd_obj_t b) {
    if (a == b) {
        // Float handles are equal exactly when their bits are, and every NaN
        // is the same handle.
        return true;
    }
    const vd_obj_type_t *type = vd_obj_get_type(a);
    // Constants of different types stay separate, so 1, 1.0 and True each keep a slot. Two floats
    // that got past the handle test differ in their bits, as 0.0 and -0.0 do.
    if (type != vd_obj_get_type(b) || type == &vd_type_float) {
        return false;
    }
    // Comparing the bytes keeps 0.0 and -0.0 apart in either part, where a numeric comparison
    // would call them equal.
    if (type == &vd_type_complex) {
        const vd_obj_complex_t *ca = VD_OBJ_TO_PTR(a);
        const vd_obj_complex_t *cb = VD_OBJ_TO_PTR(b);
        return std::memcmp(&ca->real, &cb->real, sizeof(vd_float_t)) == 0 &&
               std::memcmp(&ca->imag, &cb->imag, sizeof(vd_float_t)) == 0;
    }
    // Tuples are compared item by item under the same strict rule, so (1,) and (1.0,) do not
    // merge.
    if (type == &vd_type_tuple) {
        const vd_obj_tuple_t *ta = VD_OBJ_TO_PTR(a);
        const vd_obj_tuple_t *tb = VD_OBJ_TO_PTR(b);
        if (ta->len != tb->len) {
            return false;
        }
        for (size_t i = 0; i < ta->len; i++) {
            if (!const_objs_strictly_equal(ta->items[i], tb->items[i])) {
                return false;
            }
        }
        return true;
    }
    return vd_obj_equal(a, b);
}

// Finds the constant by a linear scan or appends it, and returns its index. Later passes find the
// entry that the first one added, so the table does not grow when a pass is repeated.
size_t vd_emit_common_use_const_obj(vd_emit_common_t *emit_common, vd_obj_t obj) {
    vd_obj_list_t *list = &emit_common->const_obj_list;
    for (size_t i = 0; i < list->len; i++) {
        if (const_objs_strictly_equal(list->items[i], obj)) {
            return i;
        }
    }
    vd_obj_list_append(VD_OBJ_FROM_PTR(list), obj);
    return list->len - 1;
}

// Copies the collected names and constants into the flat tables that the bytecode's indexes refer
// to. It has to run after the emitting is done, since a name or constant added later would be
// missing from the copies.
void vd_emit_common_populate_module_context(vd_emit_common_t *emit_common, vd_module_context_t *context) {
    const vd_map_t *map = &emit_common->qstr_map;
    qstr_short_t *qstr_table = (qstr_short_t *)m_malloc_without_collect(sizeof(qstr_short_t) * map->used);
    // The walk covers the allocated slots, not the used count, because entries are scattered
    // through the hash table. The position in the output comes from the stored index, not from the
    // slot: a name with value 3 goes to qstr_table[3] wherever it lies in the map.
    for (size_t i = 0; i < map->alloc; i++) {
        vd_obj_t key = map->table[i].key;
        if (key != VD_OBJ_NULL && key != VD_OBJ_SENTINEL) {
            qstr qst = VD_OBJ_QSTR_VALUE(key);
            if (qst > 0xffff) {
                vd_fatal_error("qstr beyond the module table's 16 bits");
            }
            qstr_table[VD_OBJ_SMALL_INT_VALUE(map->table[i].value)] = (qstr_short_t)qst;
        }
    }
    const vd_obj_list_t *list = &emit_common->const_obj_list;
    // Without constants the table stays null and nothing is copied.
    vd_obj_t *obj_table = nullptr;
    if (list->len > 0) {
        obj_table = m_new(vd_obj_t, list->len);
        std::memcpy(obj_table, list->items, sizeof(vd_obj_t) * list->len);
    }
    context->constants.qstr_table = qstr_table;
    context->constants.obj_table = obj_table;
}

// --- the emitter's lifetime --------------------------------------------------------

emit_t *vd_emit_bc_new(vd_emit_common_t *emit_common) {
    // Zeroed memory gives null buffers with zero sizes, which the growing code and vd_emit_bc_free
    // take as their starting state.
    emit_t *emit = m_new0(emit_t, 1);
    emit->emit_common = emit_common;
    return emit;
}

// Makes room for a scope's labels; the tables grow but do not shrink. Old contents are discarded,
// so this must be called before the stack-size pass and not between the passes of a scope, which
// need the earlier offsets.
void vd_emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels) {
    if (max_num_labels <= emit->max_num_labels) {
        return;
    }
    m_del(size_t, emit->label_offsets, emit->max_num_labels);
    m_del(emit_label_t, emit->labels, emit->max_num_labels);
    emit->label_offsets = (size_t *)m_malloc_without_collect(sizeof(size_t) * max_num_labels);
    emit->labels = (emit_label_t *)m_malloc_without_collect(sizeof(emit_label_t) * max_num_labels);
    emit->max_num_labels = max_num_labels;
}

// Releases the emitter and its own buffers. The children array is not released here, because
// vd_emit_bc_end_pass hands it to the raw code together with the bytecode.
void vd_emit_bc_free(emit_t *emit) {
    m_del(size_t, emit->label_offsets, emit->max_num_labels);
    m_del(emit_label_t, emit->labels, emit->max_num_labels);
    m_del(uint8_t, emit->jump_short, emit->jump_alloc / 8);
    m_del(uint8_t, emit->code_base, emit->code_alloc);
    m_del(emit_t, emit, 1);
}

vd_emit_limit_t vd_emit_bc_limit_exceeded(const emit_t *emit) {
    return emit->limit;
}

// Maps a recorded limit to the text of the SyntaxError raised by vd_emit_bc_end_pass; null when no
// limit was exceeded.
vd_rom_error_text_t vd_emit_bc_limit_message(vd_emit_limit_t limit) {
    switch (limit) {
        case VD_EMIT_LIMIT_CALL_ARGS:
            return VD_ERROR_TEXT("too many args");
        case VD_EMIT_LIMIT_UNPACK:
            return VD_ERROR_TEXT("too many targets to unpack");
        case VD_EMIT_LIMIT_CLOSED:
            return VD_ERROR_TEXT("too many variables closed over");
        case VD_EMIT_LIMIT_CELL_LOCAL:
            return VD_ERROR_TEXT("too many local variables");
        case VD_EMIT_LIMIT_UNWIND:
            return VD_ERROR_TEXT("too many nested blocks");
        default:
            return nullptr;
    }
}

// Notes that an operand is too large for its field and lets the pass go on. The first limit met
// wins, and it becomes an error once the emit pass has settled.
static void emit_limit(emit_t *emit, vd_emit_limit_t limit) {
    if (emit->limit == VD_EMIT_LIMIT_NONE) {
        emit->limit = limit;
    }
}

// False in passes that come before the stack-size pass. The emitters then return without touching
// depth, offsets or tables.
static bool emit_is_live(const emit_t *emit) {
    return emit->pass >= VD_PASS_STACK_SIZE;
}

// --- writers -----------------------------------------------------------------------

// Code info is written in the emit pass only, and only within the layout of
// the previous pass; a pass that outgrows it is run again.
static uint8_t *code_info_space(emit_t *emit, size_t n) {
    // The offset advances whether or not the bytes are kept, so a sizing pass and an overflowing
    // emit pass both count correctly. Callers may ask for no more bytes than the dummy holds,
    // since that is where the write may land.
    size_t at = emit->code_info_offset;
    emit->code_info_offset += n;
    if (emit->pass == VD_PASS_EMIT && at + n <= emit->code_info_size) {
        return emit->code_base + at;
    }
    return emit->dummy;
}

static void write_code_info_uint(emit_t *emit, vd_uint_t val) {
    // The number is encoded into a local buffer first, because its length must be known before
    // space can be claimed.
    uint8_t buf[VD_ENCODE_UINT_MAX_BYTES];
    size_t n = vd_encode_uint(buf, val);
    std::memcpy(code_info_space(emit, n), buf, n);
}

static void write_code_info_qstr(emit_t *emit, qstr qst) {
    write_code_info_uint(emit, vd_emit_common_use_qstr(emit->emit_common, qst));
}

// Bytecode written while suppressed is dropped without counting.
static uint8_t *bytecode_space(emit_t *emit, size_t n) {
    if (emit->suppress) {
        return emit->dummy;
    }
    size_t at = emit->bytecode_offset;
    emit->bytecode_offset += n;
    // Bytecode lies directly after the code info, placed by the size from the previous layout. If
    // the code info came out at a different size in this pass, the bytes land at the wrong place,
    // and vd_emit_bc_end_pass asks for another pass.
    if (emit->pass == VD_PASS_EMIT && at + n <= emit->bytecode_size) {
        return emit->code_base + emit->code_info_size + at;
    }
    return emit->dummy;
}

static void write_bytecode_uint(emit_t *emit, vd_uint_t val) {
    uint8_t buf[VD_ENCODE_UINT_MAX_BYTES];
    size_t n = vd_encode_uint(buf, val);
    std::memcpy(bytecode_space(emit, n), buf, n);
}

// The real depth inside finally handlers includes the data below their markers.
static void note_depth(emit_t *emit, int extra) {
    // `extra` is for slots the machine uses briefly while executing an instruction. With a
    // simulated depth of 3, one running finally handler and extra 2, the frame needs 6 slots.
    int depth = emit->stack_size + emit->reserve + extra;
    // The scope keeps the maximum, which later passes write into the signature as part of n_state.
    if (depth > emit->scope->stack_size) {
        if (depth > 0xffff) {
            vd_fatal_error("value stack deeper than the format allows");
        }
        emit->scope->stack_size = (uint16_t)depth;
    }
}

// Moves the simulated depth and records a new maximum. It also runs in suppressed code, so that
// the dead instructions up to the next label still balance.
void vd_emit_bc_adjust_stack_size(emit_t *emit, int delta) {
    if (!emit_is_live(emit)) {
        return;
    }
    emit->stack_size += delta;
    note_depth(emit, 0);
}

// The opcode with the stack effect of operand n (suppressed or not).
static void emit_op(emit_t *emit, uint8_t op, size_t n = 0) {
    if (!emit_is_live(emit)) {
        return;
    }
    vd_emit_bc_adjust_stack_size(emit, vd_bc_stack_effect(op, n));
    *bytecode_space(emit, 1) = op;
}

static void emit_op_uint(emit_t *emit, uint8_t op, vd_uint_t arg) {
    if (!emit_is_live(emit)) {
        return;
    }
    // The operand doubles as the count for the stack effect. Emitters that pack two counts into
    // one operand correct the depth afterwards if the packing cut them down.
    emit_op(emit, op, arg);
    write_bytecode_uint(emit, arg);
}

static void emit_op_qstr(emit_t *emit, uint8_t op, qstr qst) {
    if (!emit_is_live(emit)) {
        return;
    }
    emit_op(emit, op);
    // The operand is the name's index in the module table. It is looked up even when the bytes are
    // suppressed, so dead code may still add a name.
    write_bytecode_uint(emit, vd_emit_common_use_qstr(emit->emit_common, qst));
}

static void emit_op_obj(emit_t *emit, uint8_t op, vd_obj_t obj) {
    if (!emit_is_live(emit)) {
        return;
    }
    emit_op(emit, op);
    write_bytecode_uint(emit, vd_emit_common_use_const_obj(emit->emit_common, obj));
}

// Writes the index of a nested function's code and fills its place in the children array. The
// counter also advances in suppressed code, so a child has the same index in every live pass.
static void write_bytecode_child(emit_t *emit, vd_raw_code_t *rc) {
    size_t idx = emit->emit_common->ct_cur_child++;
    // The array is allocated at the start of the code-size pass from the count of the stack-size
    // pass, so during the stack-size pass there is nothing of this scope's to fill.
    if (emit->pass >= VD_PASS_CODE_SIZE && idx < emit->children_alloc) {
        emit->emit_common->children[idx] = rc;
    }
    write_bytecode_uint(emit, idx);
}

static emit_label_t *label_info(emit_t *emit, size_t label) {
    if (label >= emit->max_num_labels) {
        vd_fatal_error("label beyond the scope's label count");
    }
    return &emit->labels[label];
}

static void record_label_depth(emit_t *emit, size_t label, int depth) {
    emit_label_t *lab = label_info(emit, label);
    // The first recorded depth stands, and later jumps to the label do not change it. A handler
    // keeps the entry depth given by vd_emit_bc_setup_block, because the machine resets the stack
    // on the way in.
    if (lab->stack == LABEL_DEPTH_UNKNOWN && !(lab->flags & LABEL_HANDLER)) {
        lab->stack = (int16_t)depth;
    }
}

// A jump to `label`, recording `depth` for it unless NO_DEPTH. The stack-size
// pass writes every offset long; later passes write it short when it fits,
// judged with this pass's offset for a label behind and the previous pass's
// (never smaller) for a label ahead. A jump once short stays short, so no
// offset grows from one pass to the next.
static void emit_op_label(emit_t *emit, uint8_t op, size_t label, int depth, int extra_byte) {
    if (!emit_is_live(emit)) {
        return;
    }
    // The flag for leaving a for loop shares the number with the label and has to go before the
    // number is used as an index.
    label &= ~VD_EMIT_BREAK_FROM_FOR;
    // Depth effects come before the suppression test, so a dead jump still adjusts the depth and
    // can record one for its label, although it writes no bytes.
    vd_emit_bc_adjust_stack_size(emit, vd_bc_stack_effect(op, 0));
    if (depth != NO_DEPTH) {
        record_label_depth(emit, label, depth);
    } else {
        // Called for its range check alone, as the label number indexes the tables below.
        label_info(emit, label);
    }
    if (emit->suppress) {
        return;
    }
    bool is_signed = vd_bc_jump_is_signed(op);
    bool is_short = false;
    vd_int_t offset = 0;
    // Suppressed jumps have already returned and take no number. Suppression falls on the same
    // calls in each pass, so idx names the same jump every time.
    size_t idx = emit->n_jumps++;
    if (emit->pass >= VD_PASS_CODE_SIZE) {
        // The stack-size pass has seen the whole scope by now, so an offset still unknown belongs
        // to a label that was not placed.
        if (emit->label_offsets[label] == LABEL_OFFSET_UNKNOWN) {
            vd_fatal_error("jump to a label that is never assigned");
        }
        // The code-size pass has no earlier choice to respect; its bits were just cleared.
        bool was_short = emit->pass > VD_PASS_CODE_SIZE && idx < emit->jump_alloc &&
                         ((emit->jump_short[idx / 8] >> (idx % 8)) & 1);
        vd_int_t target = (vd_int_t)emit->label_offsets[label];
        vd_int_t here = (vd_int_t)emit->bytecode_offset;
        vd_int_t short_offset, long_offset;
        if (emit->labels[label].flags & LABEL_ASSIGNED) {
            // Offsets count from the end of the offset field: opcode plus one byte in the short
            // form, plus two in the long form. With the label at 10 and the jump at 20, the short
            // offset is 10 - 22 = -12 and the long one -13.
            short_offset = target - (here + 2);
            long_offset = short_offset - 1;
        } else {
            // The distance from the end of the offset to a label ahead does not
            // depend on this jump's own form; measured in the last pass's
            // layout it can only be too large.
            short_offset = long_offset = target - (here + (was_short ? 2 : 3));
        }
        bool fits = is_signed ? (short_offset >= VD_BC_JUMP_SIGNED_MIN_1 && short_offset <= VD_BC_JUMP_SIGNED_MAX_1)
                              : (short_offset >= 0 && (vd_uint_t)short_offset <= VD_BC_JUMP_UNSIGNED_MAX_1);
        is_short = was_short || fits;
        // One bit per jump: number 10 is bit 2 of byte 1.
        if (idx < emit->jump_alloc) {
            if (is_short) {
                emit->jump_short[idx / 8] |= (uint8_t)(1u << (idx % 8));
            } else {
                emit->jump_short[idx / 8] &= (uint8_t) ~(1u << (idx % 8));
            }
        }
        offset = is_short ? short_offset : long_offset;
        // Range is judged in the emit pass alone, because earlier offsets are still provisional.
        // The flag becomes an error only if the sizes also held, see vd_emit_bc_end_pass.
        if (emit->pass == VD_PASS_EMIT) {
            bool in_range;
            if (is_short) {
                // A short jump that no longer fits can only come from stale
                // offsets ahead, which means the sizes changed and this pass
                // is run again.
                in_range = fits;
            } else if (is_signed) {
                in_range = offset >= VD_BC_JUMP_SIGNED_MIN_2 && offset <= VD_BC_JUMP_SIGNED_MAX_2;
            } else {
                in_range = offset >= 0 && (vd_uint_t)offset <= VD_BC_JUMP_UNSIGNED_MAX_2;
            }
            if (!in_range) {
                emit->overflow = true;
            }
        }
    }
    uint8_t *c = bytecode_space(emit, is_short ? 2 : 3);
    c[0] = op;
    vd_encode_jump(c + 1, offset, is_signed, is_short);
    // The extra byte follows the offset field and is not part of the distance computed above.
    if (extra_byte != NO_EXTRA_BYTE) {
        *bytecode_space(emit, 1) = (uint8_t)extra_byte;
    }
}

// --- passes ------------------------------------------------------------------------

void vd_emit_bc_start_pass(emit_t *emit, int pass, scope_t *scope) {
    // Pass and scope are stored even for a pass that emits nothing here, because vd_emit_bc_yield
    // marks the scope in those passes too.
    emit->pass = (uint8_t)pass;
    emit->scope = scope;
    emit->emit_common->pass = (uint8_t)pass;
    if (!emit_is_live(emit)) {
        return;
    }
    emit->suppress = false;
    emit->overflow = false;
    emit->limit = VD_EMIT_LIMIT_NONE;
    emit->stack_size = 0;
    emit->reserve = 0;
    emit->n_protected_finally = 0;
    emit->innermost_block = NO_BLOCK;
    emit->last_source_line_offset = 0;
    emit->last_source_line = 1;
    emit->code_info_offset = 0;
    emit->bytecode_offset = 0;
    emit->emit_common->ct_cur_child = 0;

    // Offsets are forgotten at the start of a scope only. The later passes need the previous
    // pass's values to judge jumps to labels ahead.
    if (pass == VD_PASS_STACK_SIZE) {
        for (size_t i = 0; i < emit->max_num_labels; i++) {
            emit->label_offsets[i] = LABEL_OFFSET_UNKNOWN;
        }
    }
    // Depths and flags belong to one pass. Clearing LABEL_ASSIGNED is what lets emit_op_label tell
    // this pass's offsets from the stale ones.
    for (size_t i = 0; i < emit->max_num_labels; i++) {
        emit->labels[i] = {LABEL_DEPTH_UNKNOWN, 0, NO_BLOCK};
    }

    if (pass == VD_PASS_CODE_SIZE) {
        // n_jumps and n_children still hold the stack-size pass's counts.
        if (emit->n_jumps > emit->jump_alloc) {
            m_del(uint8_t, emit->jump_short, emit->jump_alloc / 8);
            // Rounded up to whole bytes: 10 jumps give 16 bits, which take 2 bytes.
            size_t alloc = (emit->n_jumps + 7) & ~(size_t)7;
            emit->jump_short = (uint8_t *)m_malloc_without_collect(alloc / 8);
            emit->jump_alloc = alloc;
        }
        if (emit->jump_alloc != 0) {
            std::memset(emit->jump_short, 0, emit->jump_alloc / 8);
        }
        // A fresh array for each scope, since the previous one went to that scope's raw code.
        emit->children_alloc = emit->n_children;
        emit->emit_common->children = emit->n_children == 0 ? nullptr : m_new0(vd_raw_code_t *, emit->n_children);
    }
    emit->n_jumps = 0;

    // A cell's local number is written as a single byte at the end of the code info, so a larger
    // one is noted as a limit here.
    for (size_t i = 0; i < scope->id_info_len; i++) {
        const id_info_t *id = &scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL && id->local_num > VD_EMIT_MAX_CELL_LOCAL) {
            emit_limit(emit, VD_EMIT_LIMIT_CELL_LOCAL);
        }
    }

    // A frame holds the locals and the value stack. In the stack-size pass the depth is still
    // being found, so this signature serves for counting and is encoded again in the later passes.
    // An empty frame still asks for one slot.
    size_t n_state = scope->num_locals + scope->stack_size;
    vd_bc_signature_t sig = {
        .n_state = n_state == 0 ? 1 : n_state,
        .n_exc_stack = scope->exc_stack_size,
        .scope_flags = (size_t)(scope->scope_flags & ((1u << VD_SCOPE_FLAG_BITS) - 1)),
        .n_pos_args = scope->num_pos_args,
        .n_kwonly_args = scope->num_kwonly_args,
        .n_def_pos_args = scope->num_def_pos_args,
    };
    uint8_t buf[VD_BC_SIGNATURE_MAX_BYTES];
    size_t n = vd_bc_encode_signature(buf, &sig);
    std::memcpy(code_info_space(emit, n), buf, n);

    // Both sizes come from the previous pass, because they precede the data they measure. The
    // stack-size pass has no values for them yet and leaves the field out.
    if (pass >= VD_PASS_CODE_SIZE) {
        n = vd_bc_encode_size_info(buf, emit->n_info, emit->n_cell);
        std::memcpy(code_info_space(emit, n), buf, n);
    }

    // The measured source info starts after the size field: the scope's name, the argument names,
    // then the line entries added while the body is emitted.
    emit->source_info_start = emit->code_info_offset;
    write_code_info_qstr(emit, scope->simple_name);
    // A slot without a parameter name (the leading cells of a closure) is `*`.
    for (size_t i = 0; i < (size_t)scope->num_pos_args + scope->num_kwonly_args; i++) {
        qstr qst = VD_QSTR__star_;
        for (size_t j = 0; j < scope->id_info_len; j++) {
            const id_info_t *id = &scope->id_info[j];
            if ((id->flags & ID_FLAG_IS_PARAM) && id->local_num == i) {
                qst = id->qst;
                break;
            }
        }
        write_code_info_qstr(emit, qst);
    }
}

// Closes a pass. False means the emit pass changed the layout and has to be run again from
// vd_emit_bc_start_pass; true means the pass is finished, and after an emit pass the raw code has
// received the result.
bool vd_emit_bc_end_pass(emit_t *emit) {
    if (!emit_is_live(emit)) {
        return true;
    }
    if (emit->stack_size != 0) {
        vd_fatal_error("value stack not balanced at the end of a scope");
    }
    // Taken before the cell list is written, so n_info covers names and line entries while the
    // cells are counted separately in n_cell.
    emit->n_info = emit->code_info_offset - emit->source_info_start;
    size_t n_cell = 0;
    for (size_t i = 0; i < emit->scope->id_info_len; i++) {
        const id_info_t *id = &emit->scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL) {
            *code_info_space(emit, 1) = (uint8_t)id->local_num;
            n_cell++;
        }
    }
    emit->n_cell = n_cell;
    emit->n_children = emit->emit_common->ct_cur_child;

    size_t code_info_size = emit->code_info_offset;
    size_t bytecode_size = emit->bytecode_offset;
    // The sizes measured here become the layout that the emit pass writes into. Code info and
    // bytecode share one buffer, which is then given away as a whole.
    if (emit->pass == VD_PASS_CODE_SIZE) {
        emit->code_info_size = code_info_size;
        emit->bytecode_size = bytecode_size;
        m_del(uint8_t, emit->code_base, emit->code_alloc);
        emit->code_alloc = code_info_size + bytecode_size;
        emit->code_base = (uint8_t *)m_malloc_without_collect(emit->code_alloc);
    } else if (emit->pass == VD_PASS_EMIT) {
        // Jumps that turn short in this pass shrink the code, which moves labels and can bring
        // further jumps into short range. Going from 130 to 129 bytes of bytecode, for instance,
        // means that bytes already written rest on old offsets, so the new sizes are kept and the
        // pass is repeated.
        if (code_info_size != emit->code_info_size || bytecode_size != emit->bytecode_size) {
            size_t total = code_info_size + bytecode_size;
            if (total > emit->code_alloc) {
                emit->code_base = m_renew(uint8_t, emit->code_base, emit->code_alloc, total);
                emit->code_alloc = total;
            }
            emit->code_info_size = code_info_size;
            emit->bytecode_size = bytecode_size;
            return false;
        }
        // Tested only once the sizes have held, since before that an out-of-range offset may come
        // from a stale label. For the same reason a recorded limit waits until here.
        if (emit->overflow) {
            vd_raise_RuntimeError(VD_ERROR_TEXT("bytecode overflow"));
        }
        if (emit->limit != VD_EMIT_LIMIT_NONE) {
            vd_raise_msg(&vd_type_SyntaxError, vd_emit_bc_limit_message(emit->limit));
        }
        size_t total = code_info_size + bytecode_size;
        // Gives back the tail left over when repeated passes shrank the code. The result is only
        // tested and code_base is kept, so this relies on the block staying at its address.
        if (total < emit->code_alloc && m_realloc_maybe(emit->code_base, total, false) != nullptr) {
            emit->code_alloc = total;
        }
        vd_emit_glue_assign_bytecode(emit->scope->raw_code, emit->code_base, total, emit->emit_common->children,
                                     emit->n_children, emit->scope->scope_flags);
        // The buffer belongs to the raw code now.
        emit->code_base = nullptr;
        emit->code_alloc = 0;
    }
    return true;
}

void vd_emit_bc_set_source_line(emit_t *emit, size_t line) {
    if (!emit_is_live(emit) || VD_STATE_VM(vd_optimise_value) >= 3) {
        return;
    }
    // Line entries only move forward; an equal or smaller line leaves its code attributed to the
    // line already recorded.
    if (line > emit->last_source_line) {
        size_t bytes = emit->bytecode_offset - emit->last_source_line_offset;
        size_t lines = line - emit->last_source_line;
        while (bytes != 0 || lines != 0) {
            uint8_t buf[VD_BC_LINE_ENTRY_MAX_BYTES];
            size_t n = vd_bc_encode_line_entry(buf, &bytes, &lines);
            std::memcpy(code_info_space(emit, n), buf, n);
        }
        emit->last_source_line_offset = emit->bytecode_offset;
        emit->last_source_line = line;
    }
}

// --- labels and blocks -------------------------------------------------------------

void vd_emit_bc_label_assign(emit_t *emit, size_t label) {
    if (!emit_is_live(emit)) {
        return;
    }
    label &= ~VD_EMIT_BREAK_FROM_FOR;
    emit_label_t *lab = label_info(emit, label);
    if (lab->flags & LABEL_HANDLER) {
        // A handler starts at its entry depth whatever the code before it left behind, because the
        // machine restores that level itself.
        emit->stack_size = lab->stack;
        // On first reaching a finally or with handler, its block stops being protected and its
        // marker's data occupies a slot below the handler's own values. The LABEL_RUNNING test
        // keeps a second assignment of the same label from counting this twice.
        if ((lab->flags & (LABEL_FINALLY_TYPE | LABEL_BLOCK_OPEN | LABEL_RUNNING)) ==
            (LABEL_FINALLY_TYPE | LABEL_BLOCK_OPEN)) {
            emit->n_protected_finally--;
            emit->reserve++;
        }
        lab->flags |= LABEL_RUNNING;
        // The entry depth may exceed what the protected body used, so it is recorded even if the
        // handler pushes nothing.
        note_depth(emit, 0);
    } else if (emit->suppress && lab->stack != LABEL_DEPTH_UNKNOWN) {
        // After a jump, return or raise, nothing falls through, so the depth comes from the jumps
        // that lead here. Reachable code keeps its own depth.
        emit->stack_size = lab->stack;
    }
    emit->suppress = false;
    lab->flags |= LABEL_ASSIGNED;
    // emit_op_label relies on old offsets being no smaller than new ones. A label that moved later
    // would break its choice of short jumps.
    if (emit->pass > VD_PASS_STACK_SIZE && emit->bytecode_offset > emit->label_offsets[label]) {
        vd_fatal_error("label moved later between passes");
    }
    emit->label_offsets[label] = emit->bytecode_offset;
}

// Takes the innermost block off the chain, undoing whichever count it holds: the reserved slot if
// its finally handler is running, or the protected count if the handler was not reached. With no
// open block it does nothing.
static void close_innermost_block(emit_t *emit) {
    if (emit->innermost_block == NO_BLOCK) {
        return;
    }
    emit_label_t *lab = &emit->labels[emit->innermost_block];
    if (lab->flags & LABEL_FINALLY_TYPE) {
        if (lab->flags & LABEL_RUNNING) {
            emit->reserve--;
        } else {
            emit->n_protected_finally--;
        }
    }
    lab->flags &= (uint8_t)~LABEL_BLOCK_OPEN;
    emit->innermost_block = lab->outer;
}

// Emits the setup instruction and opens a block whose handler is `label`. Blocks nest through
// `outer`, and vd_emit_bc_end_finally must close them in reverse order.
void vd_emit_bc_setup_block(emit_t *emit, size_t label, int kind) {
    if (!emit_is_live(emit)) {
        return;
    }
    label &= ~VD_EMIT_BREAK_FROM_FOR;
    int before = emit->stack_size;
    // No depth is passed for the label, as the handler is not entered by an ordinary jump; its
    // entry depth is set below. From a depth of 3 it is 4 for except and finally, and 5 for with.
    emit_op_label(emit, (uint8_t)(VD_BC_SETUP_WITH + kind), label, NO_DEPTH, NO_EXTRA_BYTE);
    emit_label_t *lab = label_info(emit, label);
    // The machine resets the stack to the entry's saved level and pushes the
    // exception or marker: for `with` that level is above __exit__ and the
    // manager.
    lab->stack = (int16_t)(kind == VD_EMIT_SETUP_BLOCK_WITH ? before + 2 : before + 1);
    lab->flags = LABEL_HANDLER | LABEL_BLOCK_OPEN;
    if (kind != VD_EMIT_SETUP_BLOCK_EXCEPT) {
        lab->flags |= LABEL_FINALLY_TYPE;
        emit->n_protected_finally++;
    }
    lab->outer = emit->innermost_block;
    emit->innermost_block = (uint16_t)label;
}

// Normal completion pushes None and runs on into the handler, so the cleanup instruction finds a
// value on top whether or not an exception occurred. Assigning the label also sets the depth to
// the handler's entry depth.
void vd_emit_bc_with_cleanup(emit_t *emit, size_t label) {
    emit_op(emit, VD_BC_LOAD_CONST_NONE);
    vd_emit_bc_label_assign(emit, label);
    emit_op(emit, VD_BC_WITH_CLEANUP);
}

void vd_emit_bc_end_finally(emit_t *emit) {
    if (!emit_is_live(emit)) {
        return;
    }
    emit_op(emit, VD_BC_END_FINALLY);
    // Closing comes after the instruction, so that it still counts as part of the handler, with
    // its reserved slot.
    close_innermost_block(emit);
}

// Nothing to emit or count: assigning the handler's label has already set the depth.
void vd_emit_bc_start_except_handler(emit_t *emit) {
    (void)emit;
}

void vd_emit_bc_end_except_handler(emit_t *emit) {
    (void)emit;
}

// --- jumps -------------------------------------------------------------------------

void vd_emit_bc_jump(emit_t *emit, size_t label) {
    if (!emit_is_live(emit)) {
        return;
    }
    // The label receives the depth at the jump, and vd_emit_bc_label_assign restores it when no
    // code falls through to the label.
    emit_op_label(emit, VD_BC_JUMP, label, emit->stack_size, NO_EXTRA_BYTE);
    emit->suppress = true;
}

void vd_emit_bc_pop_jump_if(emit_t *emit, bool cond, size_t label) {
    if (!emit_is_live(emit)) {
        return;
    }
    // The condition is popped on both paths, so from a depth of 3 the label is reached at 2.
    emit_op_label(emit, cond ? VD_BC_POP_JUMP_IF_TRUE : VD_BC_POP_JUMP_IF_FALSE, label, emit->stack_size - 1,
                  NO_EXTRA_BYTE);
}

void vd_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, size_t label) {
    if (!emit_is_live(emit)) {
        return;
    }
    // The value stays on the stack when the jump is taken, so the label gets the full depth; only
    // the fall-through path pops it.
    emit_op_label(emit, cond ? VD_BC_JUMP_IF_TRUE_OR_POP : VD_BC_JUMP_IF_FALSE_OR_POP, label, emit->stack_size,
                  NO_EXTRA_BYTE);
}

// Emits a break or continue that may leave `except_depth` open handlers. With none to leave, a
// plain jump is enough; otherwise the machine must unwind them on the way.
void vd_emit_bc_unwind_jump(emit_t *emit, size_t label, size_t except_depth) {
    if (!emit_is_live(emit)) {
        return;
    }
    bool from_for = (label & VD_EMIT_BREAK_FROM_FOR) != 0;
    if (except_depth == 0) {
        if (from_for) {
            // The iterator's slots go without changing the count: the code
            // after a break is dead and keeps the loop's depth.
            for (int i = 0; i < 4; i++) {
                *bytecode_space(emit, 1) = VD_BC_POP_TOP;
            }
        }
        // The label's depth allows for the four pops just written: a break at depth 6 arrives at
        // 2, while the simulated depth stays 6.
        emit_op_label(emit, VD_BC_JUMP, label, emit->stack_size - (from_for ? 4 : 0), NO_EXTRA_BYTE);
    } else {
        if (except_depth > VD_EMIT_MAX_UNWIND) {
            emit_limit(emit, VD_EMIT_LIMIT_UNWIND);
        }
        // The machine pushes the destination and the handler count first.
        note_depth(emit, 2);
        // The extra byte holds the handler count in its low 7 bits and the leaving of a for loop
        // in the top bit: 2 handlers with a break from a for loop give 0x82.
        emit_op_label(emit, VD_BC_UNWIND_JUMP, label, NO_DEPTH,
                      (int)((except_depth & 0x7f) | (from_for ? 0x80 : 0)));
    }
    emit->suppress = true;
}

void vd_emit_bc_pop_except_jump(emit_t *emit, size_t label) {
    if (!emit_is_live(emit)) {
        return;
    }
    emit_op_label(emit, VD_BC_POP_EXCEPT_JUMP, label, emit->stack_size, NO_EXTRA_BYTE);
    emit->suppress = true;
}

void vd_emit_bc_get_iter(emit_t *emit, bool use_stack) {
    emit_op(emit, use_stack ? VD_BC_GET_ITER_STACK : VD_BC_GET_ITER);
}

void vd_emit_bc_for_iter(emit_t *emit, size_t label) {
    if (!emit_is_live(emit)) {
        return;
    }
    // The depth is taken before the instruction pushes the next item, so the end label is recorded
    // with the iterator's slots still counted. vd_emit_bc_for_iter_end then removes them.
    emit_op_label(emit, VD_BC_FOR_ITER, label, emit->stack_size, NO_EXTRA_BYTE);
}

void vd_emit_bc_for_iter_end(emit_t *emit) {
    // Adjusts the count alone and writes no instruction for the iterator's four slots.
    vd_emit_bc_adjust_stack_size(emit, -4);
}

// --- loads, stores, deletes ----------------------------------------------------------

void vd_emit_bc_load_const_tok(emit_t *emit, vd_token_kind_t tok) {
    switch (tok) {
        case VD_TOKEN_KW_FALSE:
        case VD_TOKEN_KW_NONE:
        case VD_TOKEN_KW_TRUE:
            // Relies on the token and opcode orders tied together by the assertions at the top.
            emit_op(emit, (uint8_t)((int)tok + 66));
            break;
        case VD_TOKEN_ELLIPSIS:
            vd_emit_bc_load_const_obj(emit, vd_const_ellipsis);
            break;
        default:
            vd_fatal_error("constant token without a load");
    }
}

void vd_emit_bc_load_const_small_int(emit_t *emit, vd_int_t arg) {
    // Small values are folded into the opcode itself and cost one byte. Others follow their opcode
    // in the signed encoding, hence vd_encode_int and not write_bytecode_uint.
    if (arg >= VD_BC_SMALL_INT_MULTI_MIN && arg <= VD_BC_SMALL_INT_MULTI_MAX) {
        emit_op(emit, (uint8_t)(VD_BC_SMALL_INT_MULTI_BIAS + arg));
        return;
    }
    if (!emit_is_live(emit)) {
        return;
    }
    emit_op(emit, VD_BC_LOAD_CONST_SMALL_INT);
    uint8_t buf[VD_ENCODE_UINT_MAX_BYTES];
    size_t n = vd_encode_int(buf, arg);
    std::memcpy(bytecode_space(emit, n), buf, n);
}

void vd_emit_bc_load_const_str(emit_t *emit, qstr qst) {
    emit_op_qstr(emit, VD_BC_LOAD_CONST_STRING, qst);
}

void vd_emit_bc_load_const_obj(emit_t *emit, vd_obj_t obj) {
    emit_op_obj(emit, VD_BC_LOAD_CONST_OBJ, obj);
}

void vd_emit_bc_load_null(emit_t *emit) {
    emit_op(emit, VD_BC_LOAD_NULL);
}

void vd_emit_bc_load_local(emit_t *emit, qstr qst, size_t local_num, int kind) {
    (void)qst;
    // The first fast locals have opcodes of their own and need no operand. Cells and free
    // variables take the number as an operand, even when it is small.
    if (kind == VD_EMIT_IDOP_LOCAL_FAST && local_num < VD_BC_FAST_MULTI_NUM) {
        emit_op(emit, (uint8_t)(VD_BC_LOAD_FAST_MULTI + local_num));
    } else {
        emit_op_uint(emit, kind == VD_EMIT_IDOP_LOCAL_FAST ? VD_BC_LOAD_FAST_N : VD_BC_LOAD_DEREF, local_num);
    }
}

void vd_emit_bc_store_local(emit_t *emit, qstr qst, size_t local_num, int kind) {
    (void)qst;
    if (kind == VD_EMIT_IDOP_LOCAL_FAST && local_num < VD_BC_FAST_MULTI_NUM) {
        emit_op(emit, (uint8_t)(VD_BC_STORE_FAST_MULTI + local_num));
    } else {
        emit_op_uint(emit, kind == VD_EMIT_IDOP_LOCAL_FAST ? VD_BC_STORE_FAST_N : VD_BC_STORE_DEREF, local_num);
    }
}

void vd_emit_bc_delete_local(emit_t *emit, qstr qst, size_t local_num, int kind) {
    (void)qst;
    emit_op_uint(emit, kind == VD_EMIT_IDOP_LOCAL_FAST ? VD_BC_DELETE_FAST : VD_BC_DELETE_DEREF, local_num);
}

void vd_emit_bc_load_global(emit_t *emit, qstr qst, int kind) {
    emit_op_qstr(emit, (uint8_t)(VD_BC_LOAD_NAME + kind), qst);
}

void vd_emit_bc_store_global(emit_t *emit, qstr qst, int kind) {
    emit_op_qstr(emit, (uint8_t)(VD_BC_STORE_NAME + kind), qst);
}

void vd_emit_bc_delete_global(emit_t *emit, qstr qst, int kind) {
    emit_op_qstr(emit, (uint8_t)(VD_BC_DELETE_NAME + kind), qst);
}

// The load, store and delete tables let vd_emit_common_id_op choose between local and global
// access once for all three operations.
const vd_emit_method_table_id_ops_t vd_emit_bc_method_table_load_id_ops = {vd_emit_bc_load_local,
                                                                          vd_emit_bc_load_global};
const vd_emit_method_table_id_ops_t vd_emit_bc_method_table_store_id_ops = {vd_emit_bc_store_local,
                                                                           vd_emit_bc_store_global};
const vd_emit_method_table_id_ops_t vd_emit_bc_method_table_delete_id_ops = {vd_emit_bc_delete_local,
                                                                            vd_emit_bc_delete_global};

void vd_emit_common_id_op(emit_t *emit, const vd_emit_method_table_id_ops_t *table, scope_t *scope, qstr qst) {
    const id_info_t *id = nullptr;
    // Takes the first entry with this name. In a class body, the scope code adds a pass-through
    // slot only after the class's own entry exists, so the class's own use of the name is the one
    // found; reordering the identifiers would change that.
    for (size_t i = 0; i < scope->id_info_len; i++) {
        if (scope->id_info[i].qst == qst) {
            id = &scope->id_info[i];
            break;
        }
    }
    if (id == nullptr) {
        vd_fatal_error("identifier unknown to its scope");
    }
    switch (id->kind) {
        case ID_INFO_KIND_GLOBAL_IMPLICIT:
        // Implicit globals use the by-name instructions, while a name declared global goes
        // straight to the global ones.
        case ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED:
            table->global(emit, qst, VD_EMIT_IDOP_GLOBAL_NAME);
            break;
        case ID_INFO_KIND_GLOBAL_EXPLICIT:
            table->global(emit, qst, VD_EMIT_IDOP_GLOBAL_GLOBAL);
            break;
        case ID_INFO_KIND_LOCAL:
            table->local(emit, qst, id->local_num, VD_EMIT_IDOP_LOCAL_FAST);
            break;
        case ID_INFO_KIND_CELL:
        case ID_INFO_KIND_FREE:
            table->local(emit, qst, id->local_num, VD_EMIT_IDOP_LOCAL_DEREF);
            break;
        default:
            vd_fatal_error("identifier of undecided kind");
    }
}

void vd_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super) {
    emit_op_qstr(emit, is_super ? VD_BC_LOAD_SUPER_METHOD : VD_BC_LOAD_METHOD, qst);
}

void vd_emit_bc_load_build_class(emit_t *emit) {
    emit_op(emit, VD_BC_LOAD_BUILD_CLASS);
}

void vd_emit_bc_subscr(emit_t *emit, int kind) {
    if (kind == VD_EMIT_SUBSCR_LOAD) {
        emit_op(emit, VD_BC_LOAD_SUBSCR);
        return;
    }
    if (kind == VD_EMIT_SUBSCR_DELETE) {
        // Deletion is a store of null. Rotating turns object, key, null into null, object, key,
        // the order in which a store expects value, object and key.
        emit_op(emit, VD_BC_LOAD_NULL);
        emit_op(emit, VD_BC_ROT_THREE);
    }
    emit_op(emit, VD_BC_STORE_SUBSCR);
}

void vd_emit_bc_attr(emit_t *emit, qstr qst, int kind) {
    if (kind == VD_EMIT_ATTR_LOAD) {
        emit_op_qstr(emit, VD_BC_LOAD_ATTR, qst);
        return;
    }
    if (kind == VD_EMIT_ATTR_DELETE) {
        // The same scheme as for subscripts: object, null becomes null, object before the store.
        emit_op(emit, VD_BC_LOAD_NULL);
        emit_op(emit, VD_BC_ROT_TWO);
    }
    emit_op_qstr(emit, VD_BC_STORE_ATTR, qst);
}

void vd_emit_bc_dup_top(emit_t *emit) {
    emit_op(emit, VD_BC_DUP_TOP);
}

void vd_emit_bc_dup_top_two(emit_t *emit) {
    emit_op(emit, VD_BC_DUP_TOP_TWO);
}

void vd_emit_bc_pop_top(emit_t *emit) {
    emit_op(emit, VD_BC_POP_TOP);
}

void vd_emit_bc_rot_two(emit_t *emit) {
    emit_op(emit, VD_BC_ROT_TWO);
}

void vd_emit_bc_rot_three(emit_t *emit) {
    emit_op(emit, VD_BC_ROT_THREE);
}

// --- operators and builders ----------------------------------------------------------

void vd_emit_bc_unary_op(emit_t *emit, vd_unary_op_t op) {
    if (op > VD_UNARY_OP_NOT) {
        vd_fatal_error("unary operator without an opcode");
    }
    emit_op(emit, (uint8_t)(VD_BC_UNARY_OP_MULTI + (int)op));
}

void vd_emit_bc_binary_op(emit_t *emit, vd_binary_op_t op) {
    bool invert = false;
    // `not in` and `is not` have no opcodes of their own. They are emitted as the positive test
    // followed by a logical not, so they take two instructions.
    if (op == VD_BINARY_OP_NOT_IN) {
        invert = true;
        op = VD_BINARY_OP_IN;
    } else if (op == VD_BINARY_OP_IS_NOT) {
        invert = true;
        op = VD_BINARY_OP_IS;
    }
    if (op > VD_BINARY_OP_POWER) {
        vd_fatal_error("binary operator without an opcode");
    }
    emit_op(emit, (uint8_t)(VD_BC_BINARY_OP_MULTI + (int)op));
    if (invert) {
        emit_op(emit, (uint8_t)(VD_BC_UNARY_OP_MULTI + (int)VD_UNARY_OP_NOT));
    }
}

void vd_emit_bc_build(emit_t *emit, size_t n_args, int kind) {
    emit_op_uint(emit, (uint8_t)(VD_BC_BUILD_TUPLE + kind), n_args);
}

void vd_emit_bc_store_map(emit_t *emit) {
    emit_op(emit, VD_BC_STORE_MAP);
}

void vd_emit_bc_store_comp(emit_t *emit, int scope_kind, size_t collection_stack_index) {
    if (scope_kind < SCOPE_LIST_COMP || scope_kind > SCOPE_SET_COMP) {
        vd_fatal_error("comprehension store outside a comprehension");
    }
    // Depends on the list, dict and set scope kinds being consecutive and in this order.
    size_t type = (size_t)(scope_kind - SCOPE_LIST_COMP);  // 0 list, 1 dict, 2 set
    // A dictionary's key and value both lie above it.
    size_t index = collection_stack_index + (scope_kind == SCOPE_DICT_COMP ? 1 : 0);
    // The low two bits hold the type and the rest the position: a dictionary at index 3 gives
    // index 4 and type 1, packed as 4 << 2 | 1 = 17.
    emit_op_uint(emit, VD_BC_STORE_COMP, index << 2 | type);
}

void vd_emit_bc_unpack_sequence(emit_t *emit, size_t n_args) {
    emit_op_uint(emit, VD_BC_UNPACK_SEQUENCE, n_args);
}

void vd_emit_bc_unpack_ex(emit_t *emit, size_t n_left, size_t n_right) {
    if (!emit_is_live(emit)) {
        return;
    }
    if (n_left > VD_EMIT_MAX_UNPACK_SIDE || n_right > VD_EMIT_MAX_UNPACK_SIDE) {
        emit_limit(emit, VD_EMIT_LIMIT_UNPACK);
    }
    // The stack moves by the true counts so that the pass stays balanced.
    size_t packed = (n_left & 0xff) | (n_right & 0xff) << 8;
    // The stack effect is computed from the packed value and so sees just the low 8 bits of each
    // count. For 300 targets on the left it sees 44, and the next line adds the remaining 256.
    emit_op_uint(emit, VD_BC_UNPACK_EX, packed);
    vd_emit_bc_adjust_stack_size(emit, (int)(n_left - (n_left & 0xff)) + (int)(n_right - (n_right & 0xff)));
}

void vd_emit_bc_make_function(emit_t *emit, scope_t *scope, size_t n_pos_defaults, size_t n_kw_defaults) {
    if (!emit_is_live(emit)) {
        return;
    }
    bool defaults = n_pos_defaults != 0 || n_kw_defaults != 0;
    emit_op(emit, defaults ? VD_BC_MAKE_FUNCTION_DEFARGS : VD_BC_MAKE_FUNCTION);
    write_bytecode_child(emit, scope->raw_code);
}

void vd_emit_bc_make_closure(emit_t *emit, scope_t *scope, size_t n_closed_over, size_t n_pos_defaults,
                             size_t n_kw_defaults) {
    if (!emit_is_live(emit)) {
        return;
    }
    if (n_closed_over > VD_EMIT_MAX_CLOSED) {
        emit_limit(emit, VD_EMIT_LIMIT_CLOSED);
    }
    bool defaults = n_pos_defaults != 0 || n_kw_defaults != 0;
    // The effect depends on the number of closed-over cells on the stack. The same count follows
    // the child index as one byte, which is why a larger one is recorded as a limit.
    emit_op(emit, defaults ? VD_BC_MAKE_CLOSURE_DEFARGS : VD_BC_MAKE_CLOSURE, n_closed_over);
    write_bytecode_child(emit, scope->raw_code);
    *bytecode_space(emit, 1) = (uint8_t)n_closed_over;
}

static void emit_call(emit_t *emit, uint8_t op, size_t n_positional, size_t n_keyword, size_t star_flags) {
    if (!emit_is_live(emit)) {
        return;
    }
    if (n_positional > VD_EMIT_MAX_CALL_ARGS || n_keyword > VD_EMIT_MAX_CALL_ARGS) {
        emit_limit(emit, VD_EMIT_LIMIT_CALL_ARGS);
    }
    if (star_flags != 0) {
        // The variant that takes starred arguments is the opcode directly after the plain one, for
        // functions and methods alike.
        op++;
    }
    // Positional count in the low byte, keyword count in the next: two positional and one keyword
    // argument pack to 0x102.
    size_t packed = (n_positional & 0xff) | (n_keyword & 0xff) << 8;
    emit_op_uint(emit, op, packed);
    // Makes up for the bits the packing dropped. A keyword argument takes two stack slots, its
    // name and its value, so its remainder counts double.
    vd_emit_bc_adjust_stack_size(emit, -(int)(n_positional - (n_positional & 0xff)) -
                                           2 * (int)(n_keyword - (n_keyword & 0xff)));
}

void vd_emit_bc_call_function(emit_t *emit, size_t n_positional, size_t n_keyword, size_t star_flags) {
    emit_call(emit, VD_BC_CALL_FUNCTION, n_positional, n_keyword, star_flags);
}

void vd_emit_bc_call_method(emit_t *emit, size_t n_positional, size_t n_keyword, size_t star_flags) {
    emit_call(emit, VD_BC_CALL_METHOD, n_positional, n_keyword, star_flags);
}

// --- leaving ----------------------------------------------------------------------

void vd_emit_bc_return_value(emit_t *emit) {
    if (!emit_is_live(emit)) {
        return;
    }
    // Matters only while a finally or with body is still protected, because the return then has to
    // pass through its handler.
    if (emit->n_protected_finally > 0) {
        // The machine moves the value down and pushes the return marker above it.
        note_depth(emit, 1);
    }
    emit_op(emit, VD_BC_RETURN_VALUE);
    emit->suppress = true;
}

void vd_emit_bc_raise_varargs(emit_t *emit, size_t n_args) {
    if (n_args > 2) {
        vd_fatal_error("raise with more than 2 operands");
    }
    if (!emit_is_live(emit)) {
        return;
    }
    // The three raise opcodes are consecutive, so the operand count 0, 1 or 2 selects among them.
    emit_op(emit, (uint8_t)(VD_BC_RAISE_LAST + n_args));
    emit->suppress = true;
}

void vd_emit_bc_yield(emit_t *emit, int kind) {
    if (emit->scope != nullptr) {
        // Set in every pass, before any test for a live one, because vd_emit_bc_start_pass writes
        // the scope's flags into the signature before the body's yields are met.
        emit->scope->scope_flags |= VD_SCOPE_FLAG_GENERATOR;
    }
    emit_op(emit, (uint8_t)(VD_BC_YIELD_VALUE + kind));
}

void vd_emit_bc_import(emit_t *emit, qstr qst, int kind) {
    if (kind == VD_EMIT_IMPORT_NAME) {
        emit_op_qstr(emit, VD_BC_IMPORT_NAME, qst);
    } else if (kind == VD_EMIT_IMPORT_FROM) {
        emit_op_qstr(emit, VD_BC_IMPORT_FROM, qst);
    } else {
        emit_op(emit, VD_BC_IMPORT_STAR);
    }
}

void vd_emit_bc_async_with_setup_finally(emit_t *emit, size_t label_aexit_no_exc, size_t label_finally_block,
                                         size_t label_ret_unwind_jump) {
    // Normal completion: None below the manager tells the exit code there was
    // no exception.
    emit_op(emit, VD_BC_LOAD_CONST_NONE);
    // Swaps the manager back to the top, leaving None beneath it.
    vd_emit_bc_rot_two(emit);
    vd_emit_bc_jump(emit, label_aexit_no_exc);
    // The finally handler: an exception, or the marker of a return or jump.
    vd_emit_bc_label_assign(emit, label_finally_block);
    // Testing consumes the value, so a copy is tested and the original stays for the exit code.
    // Exceptions fall through; a return or jump marker goes to label_ret_unwind_jump. The caller
    // has to assign that label and label_aexit_no_exc.
    vd_emit_bc_dup_top(emit);
    vd_emit_bc_load_global(emit, VD_QSTR_BaseException, VD_EMIT_IDOP_GLOBAL_GLOBAL);
    vd_emit_bc_binary_op(emit, VD_BINARY_OP_EXCEPTION_MATCH);
    vd_emit_bc_pop_jump_if(emit, false, label_ret_unwind_jump);
}
