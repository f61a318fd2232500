#!/usr/bin/env python3
"""Compresses the firmware's message texts.

Every `VD_ERROR_TEXT("...")` in the scanned sources is one message (a single C
string literal holding UTF-8 text). All messages share one canonical Huffman
code whose symbols are

  1         an interned-string reference; the next 11 bits are its qstr id
  128..208  a dictionary word (up to 81 words of 2 to 11 characters)
  other     the character with that code point

Each message becomes one record: a byte with its expanded length in bytes, then
its symbols' bits, most significant bit first, zero-padded to a whole byte.

Writes <out>/genhdr/compressed.generated.h (the decode tables, the records and
the constexpr index from message text to record, included by
supervisor/translate.h only) and <out>/genhdr/compressed_plain.generated.h (each
text beside its record, for the tests). The qstr ids come from
<out>/genhdr/qstrpool.generated.h, which tools/gen_qstr.py writes first, so the
references agree with the pools in the image. Files are rewritten only when
their content changes.
"""
import argparse
import heapq
import math
import os
import re
import sys

MAX_LEN = 255
QSTR_REF = 1
QSTR_BITS = 11
WORD_FIRST = 128
WORD_MAX = 81
WORD_MIN_LEN = 2
WORD_MAX_LEN = 11
# A reference stands in for one whole interned string of at least this many
# bytes (the first of the tried choices; the others are derived from costs).
REF_MIN_LEN = 5

# A token of an encoded message: a symbol below 256, or REF_BASE + qstr id.
REF_BASE = 1 << 16
# Dictionary words while they are being chosen, before their final numbering.
TEMP_WORD_BASE = 1 << 20


class MessageError(Exception):
    pass


# ---------------------------------------------------------------------------
# Scanning

LEXEME = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
USE = re.compile(r'\bVD_ERROR_TEXT\s*\(\s*"((?:\\.|[^"\\\n])*)"\s*\)')
SIMPLE_ESCAPES = {
    "n": 10, "t": 9, "r": 13, "a": 7, "b": 8, "f": 12, "v": 11,
    "\\": 92, "'": 39, '"': 34, "?": 63,
}


def strip_comments(text):
    def keep(m):
        s = m.group(0)
        if s.startswith("//") or s.startswith("/*"):
            return "\n" * s.count("\n") or " "
        return s
    return LEXEME.sub(keep, text)


def parse_literal(body):
    """The bytes of a C string literal's body (between the quotes)."""
    out = bytearray()
    i = 0
    raw = body.encode("utf-8")
    while i < len(raw):
        b = raw[i]
        if b != 0x5C:
            out.append(b)
            i += 1
            continue
        i += 1
        c = chr(raw[i])
        if c in SIMPLE_ESCAPES:
            out.append(SIMPLE_ESCAPES[c])
            i += 1
        elif c == "x":
            j = i + 1
            while j < len(raw) and chr(raw[j]) in "0123456789abcdefABCDEF":
                j += 1
            if j == i + 1:
                raise MessageError("\\x without hex digits")
            value = int(raw[i + 1:j], 16)
            if value > 255:
                raise MessageError("hex escape out of range")
            out.append(value)
            i = j
        elif c in "01234567":
            j = i
            while j < len(raw) and j < i + 3 and chr(raw[j]) in "01234567":
                j += 1
            value = int(raw[i:j], 8)
            if value > 255:
                raise MessageError("octal escape out of range")
            out.append(value)
            i = j
        elif c in "uU":
            n = 4 if c == "u" else 8
            out += chr(int(raw[i + 1:i + 1 + n], 16)).encode("utf-8")
            i += 1 + n
        else:
            raise MessageError("unknown escape \\" + c)
    return bytes(out)


def scan(paths):
    """Maps each message's bytes to the place it was first seen."""
    found = {}
    for path in paths:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = strip_comments(f.read())
        for m in USE.finditer(text):
            where = "%s:%d" % (path, text.count("\n", 0, m.start()) + 1)
            try:
                data = parse_literal(m.group(1))
            except MessageError as e:
                raise MessageError("%s: %s" % (where, e))
            found.setdefault(data, where)
    return found


def read_qstr_pools(path):
    """Texts of the built-in interned strings, indexed by qstr id."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    ids = []
    for name in ("qstr_static_pool_strings", "qstr_main_pool_strings"):
        m = re.search(r"\b%s\[\]\s*=\s*\{(.*?)\};" % name, text, re.S)
        if not m:
            raise MessageError("%s: no %s" % (path, name))
        ids += [parse_literal(s) for s in re.findall(r'"((?:\\.|[^"\\\n])*)"', m.group(1))]
    return ids


# ---------------------------------------------------------------------------
# Encoding

def code_points(data, where):
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        raise MessageError("%s: message is not UTF-8 text" % where)
    if len(data) > MAX_LEN:
        raise MessageError("%s: message is %d bytes long, at most %d fit" % (where, len(data), MAX_LEN))
    for ch in text:
        cp = ord(ch)
        if cp in (0, QSTR_REF) or WORD_FIRST <= cp <= WORD_FIRST + WORD_MAX - 1 or cp > 255:
            raise MessageError("%s: character U+%04X cannot be stored in a message" % (where, cp))
    return text


IDENT_RUN = re.compile(r"[A-Za-z0-9_]+")


def with_refs(text, qstr_ids, wants_ref):
    """The message as tokens, with interned words replaced by references."""
    tokens = []
    pos = 0
    for m in IDENT_RUN.finditer(text):
        word = m.group(0)
        q = qstr_ids.get(word)
        if q is not None and wants_ref(word):
            tokens += [ord(c) for c in text[pos:m.start()]]
            tokens.append(REF_BASE + q)
            pos = m.end()
    tokens += [ord(c) for c in text[pos:]]
    return tokens


def is_word_char(t):
    # Dictionary words hold printable ASCII only, so a word's length is its
    # expanded length.
    return 2 <= t < 128


def substrings(tokens):
    counts = {}
    n = len(tokens)
    i = 0
    while i < n:
        if not is_word_char(tokens[i]):
            i += 1
            continue
        j = i
        while j < n and is_word_char(tokens[j]):
            j += 1
        for a in range(i, j - 1):
            for b in range(a + WORD_MIN_LEN, min(a + WORD_MAX_LEN, j) + 1):
                key = tuple(tokens[a:b])
                counts[key] = counts.get(key, 0) + 1
        i = j
    return counts


def replace_word(tokens, word, symbol):
    out = []
    n, k = len(tokens), len(word)
    i = 0
    while i < n:
        if tuple(tokens[i:i + k]) == word:
            out.append(symbol)
            i += k
        else:
            out.append(tokens[i])
            i += 1
    return out


def choose_words(messages):
    """Picks dictionary words greedily by the bits they save and rewrites the
    messages to use them. Returns (words, messages)."""
    freq = {}
    for tokens in messages:
        for t in tokens:
            s = QSTR_REF if t >= REF_BASE else t
            freq[s] = freq.get(s, 0) + 1
    total = sum(freq.values()) or 1
    char_bits = {s: math.log2(total / c) for s, c in freq.items()}

    def score(word, count):
        if count < 2:
            return 0.0
        plain = sum(char_bits[c] for c in word)
        # Each use costs the word's own code; the word costs its bytes in the
        # dictionary and one entry in the symbol table.
        return count * (plain - math.log2(total / count)) - 8 * (len(word) + 1)

    per_message = [substrings(t) for t in messages]
    counts = {}
    where = {}
    for i, subs in enumerate(per_message):
        for key, c in subs.items():
            counts[key] = counts.get(key, 0) + c
            where.setdefault(key, set()).add(i)
    heap = [(-score(k, c), k, c) for k, c in counts.items() if c >= 2]
    heap = [h for h in heap if h[0] < 0]
    heapq.heapify(heap)

    words = []
    messages = list(messages)
    while heap and len(words) < WORD_MAX:
        neg, word, c = heapq.heappop(heap)
        now = counts.get(word, 0)
        if now != c:
            # Counts only fall as words are taken, so a stale entry is re-queued
            # with its true score and the top of the heap stays exact.
            s = score(word, now)
            if s > 0:
                heapq.heappush(heap, (-s, word, now))
            continue
        symbol = TEMP_WORD_BASE + len(words)
        words.append(word)
        for i in sorted(where.get(word, ())):
            updated = replace_word(messages[i], word, symbol)
            if updated == messages[i]:
                continue
            messages[i] = updated
            subs = substrings(updated)
            for key, old in per_message[i].items():
                counts[key] -= old - subs.get(key, 0)
            per_message[i] = subs
    return words, messages


def huffman_lengths(freq):
    """Code length of each symbol of an optimal prefix code."""
    if not freq:
        return {}
    if len(freq) == 1:
        return {s: 1 for s in freq}
    heap = [(c, n, (s,)) for n, (s, c) in enumerate(sorted(freq.items()))]
    heapq.heapify(heap)
    depth = {s: 0 for s in freq}
    serial = len(heap)
    while len(heap) > 1:
        c1, _, a = heapq.heappop(heap)
        c2, _, b = heapq.heappop(heap)
        for s in a + b:
            depth[s] += 1
        heapq.heappush(heap, (c1 + c2, serial, a + b))
        serial += 1
    return depth


class Store:
    def __init__(self, lengths, values, wlencount, words, records):
        self.lengths = lengths
        self.values = values
        self.wlencount = wlencount
        self.words = words
        self.records = records  # message bytes -> record bytes

    def table_bytes(self):
        return len(self.lengths) + len(self.values) + len(self.wlencount) + len(self.words)

    def size(self):
        return self.table_bytes() + sum(len(r) for r in self.records.values())


def build_store(texts, qstr_ids, qstr_texts, wants_ref):
    keys = sorted(texts)
    tokens = [with_refs(texts[k], qstr_ids, wants_ref) for k in keys]
    words, tokens = choose_words(tokens)

    # Words are numbered by length, then by their text; the table lists them
    # in that order.
    order = sorted(range(len(words)), key=lambda i: (len(words[i]), words[i]))
    number = {TEMP_WORD_BASE + old: WORD_FIRST + new for new, old in enumerate(order)}
    words = [words[i] for i in order]
    wlencount = [sum(1 for w in words if len(w) == n) for n in range(WORD_MIN_LEN, WORD_MAX_LEN + 1)]
    tokens = [[number.get(t, t) for t in message] for message in tokens]

    freq = {}
    for message in tokens:
        for t in message:
            s = QSTR_REF if t >= REF_BASE else t
            freq[s] = freq.get(s, 0) + 1
    depth = huffman_lengths(freq)
    ordered = sorted(depth, key=lambda s: (depth[s], s))
    max_len = max(depth.values(), default=0)
    lengths = [sum(1 for s in ordered if depth[s] == n) for n in range(1, max_len + 1)]
    codes = {}
    code = 0
    prev = 1
    for s in ordered:
        code <<= depth[s] - prev
        prev = depth[s]
        codes[s] = (code, depth[s])
        code += 1

    records = {}
    for key, message in zip(keys, tokens):
        bits = []
        for t in message:
            if t >= REF_BASE:
                c, n = codes[QSTR_REF]
                bits.append(format(c, "0%db" % n))
                bits.append(format(t - REF_BASE, "0%db" % QSTR_BITS))
            else:
                c, n = codes[t]
                bits.append(format(c, "0%db" % n))
        stream = "".join(bits)
        stream += "0" * (-len(stream) % 8)
        records[key] = bytes([len(key)]) + bytes(int(stream[i:i + 8], 2) for i in range(0, len(stream), 8))

    store = Store(lengths, ordered, wlencount, b"".join(bytes(w) for w in words), records)
    for key, record in records.items():
        if expand(store, record, qstr_texts) != key:
            raise MessageError("internal error: %r does not expand to itself" % key)
    return store, codes


def expand(store, record, qstr_texts):
    """The firmware's expansion, run here to check every record."""
    length = record[0]
    out = bytearray()
    pos, mask = 1, 0x80

    def bit():
        nonlocal pos, mask
        b = 1 if record[pos] & mask else 0
        mask >>= 1
        if mask == 0:
            mask = 0x80
            pos += 1
        return b

    def put(value):
        if WORD_FIRST <= value < WORD_FIRST + WORD_MAX:
            n = value - WORD_FIRST
            size, offset = WORD_MIN_LEN, 0
            while n >= store.wlencount[size - WORD_MIN_LEN]:
                n -= store.wlencount[size - WORD_MIN_LEN]
                offset += store.wlencount[size - WORD_MIN_LEN] * size
                size += 1
            for b in store.words[offset + n * size:offset + (n + 1) * size]:
                put(b)
        else:
            out.extend(chr(value).encode("utf-8"))

    while len(out) < length:
        code, bits = 0, 0
        max_code = seen = store.lengths[0]
        while True:
            code = code * 2 + bit()
            bits += 1
            if code < max_code:
                break
            max_code = max_code * 2 + store.lengths[bits]
            seen += store.lengths[bits]
        symbol = store.values[seen + code - max_code]
        if symbol == QSTR_REF:
            q = 0
            for _ in range(QSTR_BITS):
                q = q * 2 + bit()
            out += qstr_texts[q]
        else:
            put(symbol)
    return bytes(out)


def compress(found, qstr_texts):
    texts = {data: code_points(data, where) for data, where in found.items()}
    qstr_ids = {}
    for q, data in enumerate(qstr_texts[:1 << QSTR_BITS]):
        if q >= 2 and len(data) >= 2:
            try:
                qstr_ids.setdefault(data.decode("utf-8"), q)
            except UnicodeDecodeError:
                pass

    # First with references for the longer interned words, then with the
    # choice each code table suggests: a reference where its code and id cost
    # fewer bits than the characters it replaces.
    best, codes = build_store(texts, qstr_ids, qstr_texts, lambda w: len(w) >= REF_MIN_LEN)
    for _ in range(2):
        ref_bits = codes[QSTR_REF][1] if QSTR_REF in codes else 8
        char_bits = {s: n for s, (c, n) in codes.items()}

        def wants_ref(word, char_bits=char_bits, ref_bits=ref_bits):
            return ref_bits + QSTR_BITS < sum(char_bits.get(ord(c), 10) for c in word)

        store, codes = build_store(texts, qstr_ids, qstr_texts, wants_ref)
        if store.size() >= best.size():
            break
        best = store
    return best


# ---------------------------------------------------------------------------
# Output

def c_string(data):
    out = []
    for b in data:
        ch = chr(b)
        if ch == "\\" or ch == '"':
            out.append("\\" + ch)
        elif 32 <= b < 127 and ch != "?":
            out.append(ch)
        else:
            out.append("\\%03o" % b)
    return '"' + "".join(out) + '"'


def byte_rows(data, indent="    ", per_row=16):
    rows = []
    for i in range(0, len(data), per_row):
        rows.append(indent + ", ".join("0x%02x" % b for b in data[i:i + per_row]) + ",")
    return rows


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def render(store):
    # The index is bisected at compile time by bytes compared as unsigned.
    keys = sorted(store.records)
    offsets = {}
    total = 0
    for k in keys:
        offsets[k] = total
        total += len(store.records[k])
    if total > 0xFFFF:
        raise MessageError("message records exceed 64 KB")

    def table(name, data):
        body = byte_rows(bytes(data)) or ["    0,"]
        return ["inline constexpr uint8_t %s[] = {" % name] + body + ["};"]

    out = ["// Generated by tools/gen_messages.py; do not edit.",
           "// Included by supervisor/translate.h, which defines compressed_string_t.",
           "#pragma once", "", "#include <cstddef>", "#include <cstdint>", "",
           "// Canonical code: the number of codes of each length from 1 bit up.",
           ]
    out += table("compressed_lengths", store.lengths or [0])
    out += ["// The symbols in code order."]
    out += table("compressed_values", store.values or [0])
    out += ["// Dictionary words of each length from 2 bytes up, then their bytes."]
    out += table("compressed_wlencount", store.wlencount)
    out += table("compressed_words", store.words)
    out += ["", "// One record per message: its expanded length, then its bits.",
            "inline constexpr compressed_string_t compressed_store[] = {"]
    for k in keys:
        out.append("    // %s" % c_string(k))
        out += byte_rows(store.records[k])
    if not keys:
        out.append("    0,")
    out += ["};", "",
            "struct compressed_index_entry_t {",
            "    const char *text;",
            "    uint16_t len;",
            "    uint16_t offset;  // of the record in compressed_store",
            "};", "",
            "// Message texts, for the compile-time lookup only; nothing here reaches",
            "// the image. Sorted by bytes.",
            "inline constexpr compressed_index_entry_t compressed_index[] = {"]
    for k in keys:
        out.append("    {%s, %d, %d}," % (c_string(k), len(k), offsets[k]))
    if not keys:
        out.append("    {\"\", 0, 0},")
    out += ["};", "inline constexpr size_t compressed_index_len = %d;" % len(keys), ""]

    plain = ["// Generated by tools/gen_messages.py; do not edit.",
             "// Every message text beside its record, for the tests.",
             "#pragma once", "", '#include "supervisor/translate.h"', "",
             "struct compressed_plain_entry_t {",
             "    const char *text;",
             "    vd_rom_error_text_t msg;",
             "};", "",
             "inline constexpr compressed_plain_entry_t compressed_plain[] = {"]
    for k in keys:
        plain.append("    {%s, VD_ERROR_TEXT(%s)}," % (c_string(k), c_string(k)))
    plain += ["};", ""]
    return "\n".join(out), "\n".join(plain)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("sources", nargs="*")
    args = ap.parse_args()

    genhdr = os.path.join(args.out, "genhdr")
    try:
        found = scan(args.sources)
        qstr_texts = read_qstr_pools(os.path.join(genhdr, "qstrpool.generated.h"))
        store = compress(found, qstr_texts)
        header, plain = render(store)
    except MessageError as e:
        sys.exit("gen_messages: %s" % e)
    write_if_changed(os.path.join(genhdr, "compressed.generated.h"), header)
    write_if_changed(os.path.join(genhdr, "compressed_plain.generated.h"), plain)

    plain_bytes = sum(len(k) + 1 for k in store.records)
    records = store.size() - store.table_bytes()
    print("Message texts: %d messages in %d bytes compressed (tables %d + records %d), %d bytes plain (%.1f%%)"
          % (len(store.records), store.size(), store.table_bytes(), records, plain_bytes,
             100.0 * store.size() / max(plain_bytes, 1)))


if __name__ == "__main__":
    main()
