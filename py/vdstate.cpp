// The one interpreter state record.

#include "py/vdstate.h"

vd_state_ctx_t vd_state_ctx;
