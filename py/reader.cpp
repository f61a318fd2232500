// The memory reader, and the hook for the file reader that the virtual
// filesystem provides.

#include "py/reader.h"

#include <cerrno>

#include "py/misc.h"
#include "py/runtime.h"

static vd_uint_t mem_readbyte(void *data) {
    vd_reader_mem_t *mem = (vd_reader_mem_t *)data;
    if (mem->cur < mem->end) {
        return *mem->cur++;
    }
    return VD_READER_EOF;
}

static void mem_close(void *data) {
    vd_reader_mem_t *mem = (vd_reader_mem_t *)data;
    if (mem->free_len != VD_READER_MEM_NOT_OWNED && mem->free_len != VD_READER_MEM_READ_ONLY) {
        m_del(char, (char *)mem->beg, mem->free_len);
    }
    m_del(vd_reader_mem_t, mem, 1);
}

void vd_reader_new_mem(vd_reader_t *reader, const uint8_t *buf, size_t len, size_t free_len) {
    // The state holds the buffer's address, so it must be scanned: a heap buffer
    // owned by the reader lives only through it.
    vd_reader_mem_t *mem = m_new_obj(vd_reader_mem_t);
    mem->free_len = free_len;
    mem->beg = buf;
    mem->cur = buf;
    mem->end = buf + len;
    reader->data = mem;
    reader->readbyte = mem_readbyte;
    reader->close = mem_close;
}

// TODO: the reader over a file of the virtual filesystem (buffered reads of the
// opened stream). Until the filesystem exists no source file can be opened.
void vd_reader_new_file(vd_reader_t *reader, qstr filename) {
    (void)reader;
    (void)filename;
    vd_raise_OSError(ENOENT);
}
