// Interned strings: each distinct byte string is stored once and named by a small
// integer. The built-in pools are generated at build time; run-time pools live in
// the collected heap and vanish with it at the end of a run.
#pragma once

#include "py/vdconfig.h"
#include "genhdr/qstrdefs.generated.h"

typedef size_t qstr;
typedef uint8_t qstr_hash_t;
typedef uint8_t qstr_len_t;

constexpr size_t QSTR_MAX_LEN = 255;

struct qstr_pool_t {
    const qstr_pool_t *prev;
    size_t total_prev_len : 31;  // id of this pool's first entry
    size_t is_sorted : 1;        // entries ascend by bytes, lookups may bisect
    size_t alloc;
    size_t len;
    qstr_hash_t *hashes;
    qstr_len_t *lengths;
    const char *qstrs[];
};

void qstr_init(void);
void qstr_reset(void);
qstr_hash_t qstr_compute_hash(const uint8_t *data, size_t len);
qstr qstr_find_strn(const char *str, size_t len);  // 0 when not interned
// As qstr_find_strn for 1 to QSTR_MAX_LEN bytes whose qstr_compute_hash the
// caller has already.
qstr qstr_find_hashed(const char *str, size_t len, qstr_hash_t hash);
qstr qstr_from_strn(const char *str, size_t len);
qstr qstr_from_str(const char *str);
qstr_hash_t qstr_hash(qstr q);
size_t qstr_len(qstr q);
const char *qstr_str(qstr q);
const uint8_t *qstr_data(qstr q, size_t *len);
