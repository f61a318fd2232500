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

The code is fitted to the firmware's messages. Messages that only the test
sources (--tests) use are encoded with the same tables into a store of their
own, which nothing in the firmware refers to, so the image never holds them.

Writes <out>/genhdr/compressed.generated.h (the decode tables, the records and
the constexpr index from message text to record, included by
supervisor/translate.h only) and <out>/genhdr/compressed_plain.generated.h (each
text beside its record, for the tests), and prints the store's size. The qstr ids come from
<out>/genhdr/qstrpool.generated.h, which tools/gen_qstr.py writes first, so the
references agree with the pools in the image. Files are rewritten only when
their content changes.
"""
import argparse
import collections
import hashlib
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

# A token of an encoded message is one character: a symbol below 256, or
# REF_BASE + qstr id.
REF_BASE = 1 << 16
# Dictionary words while they are being chosen, before their final numbering.
TEMP_WORD_BASE = 0x20000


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
            except (MessageError, ValueError) as e:
                raise MessageError("%s: %s" % (where, e))
            found.setdefault(data, where)
    return found


def read_qstr_pools(path):
    """Texts of the built-in interned strings, indexed by qstr id."""
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except FileNotFoundError:
        raise MessageError("%s is missing; tools/gen_qstr.py writes it first" % path)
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
    """The message as a string of tokens (one per character), with interned
    words replaced by references."""
    out = []
    pos = 0
    for m in IDENT_RUN.finditer(text):
        word = m.group(0)
        q = qstr_ids.get(word)
        if q is not None and wants_ref(word):
            out.append(text[pos:m.start()])
            out.append(chr(REF_BASE + q))
            pos = m.end()
    out.append(text[pos:])
    return "".join(out)


# Dictionary words hold ASCII characters only, so a word's length is its
# expanded length, and a word never contains another word or a reference.
WORD_RUN = re.compile("[\x02-\x7f]{%d,}" % WORD_MIN_LEN)


def substrings(tokens):
    """Every candidate word in `tokens`, overlapping occurrences included."""
    for m in WORD_RUN.finditer(tokens):
        run = m.group(0)
        j = len(run)
        for a in range(j - 1):
            for b in range(a + WORD_MIN_LEN, min(a + WORD_MAX_LEN, j) + 1):
                yield run[a:b]


def choose_words(messages):
    """Picks dictionary words greedily by the bits they save and rewrites the
    messages to use them. Returns (words, messages)."""
    freq = {}
    for tokens in messages:
        for t in tokens:
            s = QSTR_REF if ord(t) >= REF_BASE else ord(t)
            freq[s] = freq.get(s, 0) + 1
    total = sum(freq.values()) or 1
    char_bits = {chr(s): math.log2(total / c) for s, c in freq.items()}

    def score(word, count):
        if count < 2:
            return 0.0
        plain = sum(char_bits[c] for c in word)
        # Each use costs the word's own code; the word costs its bytes in the
        # dictionary and one entry in the symbol table.
        return count * (plain - math.log2(total / count)) - 8 * (len(word) + 1)

    counts = collections.Counter()
    for tokens in messages:
        counts.update(substrings(tokens))
    heap = [(-s, k, c) for k, c in counts.items() for s in (score(k, c),) if s > 0]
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
        symbol = chr(TEMP_WORD_BASE + len(words))
        words.append(word)
        for i, tokens in enumerate(messages):
            if word not in tokens:
                continue
            for a, b in overlapping(tokens, word):
                counts[tokens[a:b]] -= 1
            messages[i] = tokens.replace(word, symbol)
    return words, messages


def overlapping(tokens, word):
    """Spans of the candidate substrings that taking `word` out of `tokens`
    destroys: those that overlap one of its (non-overlapping) occurrences."""
    spans = set()
    k = len(word)
    p = tokens.find(word)
    while p >= 0:
        lo = p
        while lo > max(p - WORD_MAX_LEN + 1, 0) and "\x02" <= tokens[lo - 1] <= "\x7f":
            lo -= 1
        hi = p + k
        while hi < min(p + k + WORD_MAX_LEN - 1, len(tokens)) and "\x02" <= tokens[hi] <= "\x7f":
            hi += 1
        for a in range(lo, p + k):
            for b in range(max(a + WORD_MIN_LEN, p + 1), min(a + WORD_MAX_LEN, hi) + 1):
                spans.add((a, b))
        p = tokens.find(word, p + k)
    return spans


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
    def __init__(self, lengths, values, wlencount, words, records, test_records):
        self.lengths = lengths
        self.values = values
        self.wlencount = wlencount
        self.words = words
        self.records = records  # message bytes -> record bytes
        self.test_records = test_records  # the same, for messages only tests use

    def table_bytes(self):
        return len(self.lengths) + len(self.values) + len(self.wlencount) + len(self.words)

    def size(self):
        # What the image holds: the tests' records are never linked into it.
        return self.table_bytes() + sum(len(r) for r in self.records.values())


def build_store(texts, test_texts, qstr_ids, qstr_texts, wants_ref):
    """The tables and records. The code is fitted to the firmware's messages;
    messages that only tests use are encoded with it (a character no firmware
    message has joins the code as a rare symbol) and kept apart, so that the
    image never carries them."""
    keys = sorted(texts)
    test_keys = sorted(test_texts)
    tokens = [with_refs(texts[k], qstr_ids, wants_ref) for k in keys]
    test_tokens = [with_refs(test_texts[k], qstr_ids, wants_ref) for k in test_keys]
    words, tokens = choose_words(tokens)
    for n, word in enumerate(words):
        test_tokens = [t.replace(word, chr(TEMP_WORD_BASE + n)) for t in test_tokens]

    # Words are numbered by length, then by their text; the table lists them
    # in that order.
    order = sorted(range(len(words)), key=lambda i: (len(words[i]), words[i]))
    number = {TEMP_WORD_BASE + old: WORD_FIRST + new for new, old in enumerate(order)}
    words = [words[i] for i in order]
    wlencount = [sum(1 for w in words if len(w) == n) for n in range(WORD_MIN_LEN, WORD_MAX_LEN + 1)]
    tokens = [[number.get(ord(t), ord(t)) for t in message] for message in tokens]
    test_tokens = [[number.get(ord(t), ord(t)) for t in message] for message in test_tokens]

    freq = {}
    for message in tokens:
        for t in message:
            s = QSTR_REF if t >= REF_BASE else t
            freq[s] = freq.get(s, 0) + 1
    for message in test_tokens:
        for t in message:
            freq.setdefault(QSTR_REF if t >= REF_BASE else t, 1)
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

    def encode(key, message):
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
        return bytes([len(key)]) + bytes(int(stream[i:i + 8], 2) for i in range(0, len(stream), 8))

    store = Store(lengths, ordered, wlencount, "".join(words).encode("ascii"),
                  {k: encode(k, m) for k, m in zip(keys, tokens)},
                  {k: encode(k, m) for k, m in zip(test_keys, test_tokens)})
    for key, record in list(store.records.items()) + list(store.test_records.items()):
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


def compress(found, test_found, qstr_texts):
    texts = {data: code_points(data, where) for data, where in found.items()}
    test_texts = {data: code_points(data, where) for data, where in test_found.items()}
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
    best, codes = build_store(texts, test_texts, qstr_ids, qstr_texts, lambda w: len(w) >= REF_MIN_LEN)
    for _ in range(2):
        ref_bits = codes[QSTR_REF][1] if QSTR_REF in codes else 8
        char_bits = {s: n for s, (c, n) in codes.items()}

        def wants_ref(word, char_bits=char_bits, ref_bits=ref_bits):
            return ref_bits + QSTR_BITS < sum(char_bits.get(ord(c), 10) for c in word)

        store, codes = build_store(texts, test_texts, qstr_ids, qstr_texts, wants_ref)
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
        elif ch in "\n\r\t":
            out.append({"\n": "\\n", "\r": "\\r", "\t": "\\t"}[ch])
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


def report(store):
    plain_bytes = sum(len(k) + 1 for k in store.records)
    records = store.size() - store.table_bytes()
    line = ("Message texts: %d messages in %d bytes compressed (tables %d + records %d), "
            "%d bytes plain (%.1f%%)" % (len(store.records), store.size(), store.table_bytes(), records,
                                         plain_bytes, 100.0 * store.size() / max(plain_bytes, 1)))
    if store.test_records:
        line += "; %d more only in tests" % len(store.test_records)
    return line


def render(store, digest):
    # The index is bisected at compile time by bytes compared as unsigned.
    entries = sorted([(k, 0) for k in store.records] + [(k, 1) for k in store.test_records])
    offsets = {}
    totals = [0, 0]
    for k, test in entries:
        offsets[k] = totals[test]
        totals[test] += len((store.test_records if test else store.records)[k])
    if max(totals) > 0xFFFF:
        raise MessageError("message records exceed 64 KB")

    def table(name, data):
        body = byte_rows(bytes(data)) or ["    0,"]
        return ["inline constexpr uint8_t %s[] = {" % name] + body + ["};"]

    def records(name, records):
        lines = ["inline constexpr compressed_string_t %s[] = {" % name]
        for k in sorted(records):
            lines.append("    // %s" % c_string(k))
            lines += byte_rows(records[k])
        if not records:
            lines.append("    0,")
        return lines + ["};"]

    out = ["// Generated by tools/gen_messages.py; do not edit.",
           "// Inputs: %s" % digest,
           "// %s" % report(store),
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
    out += ["", "// One record per message: its expanded length, then its bits."]
    out += records("compressed_store", store.records)
    out += ["// The messages only tests use. Nothing in the firmware refers to them, so",
            "// the image never holds them."]
    out += records("compressed_test_store", store.test_records)
    out += ["",
            "struct compressed_index_entry_t {",
            "    const char *text;",
            "    uint16_t len;",
            "    bool test;        // the record is in compressed_test_store",
            "    uint16_t offset;  // of the record in its store",
            "};", "",
            "// Message texts, for the compile-time lookup only; nothing here reaches",
            "// the image. Sorted by bytes.",
            "inline constexpr compressed_index_entry_t compressed_index[] = {"]
    for k, test in entries:
        out.append("    {%s, %d, %s, %d}," % (c_string(k), len(k), "true" if test else "false", offsets[k]))
    if not entries:
        out.append("    {\"\", 0, false, 0},")
    out += ["};", "inline constexpr size_t compressed_index_len = %d;" % len(entries), ""]

    plain = ["// Generated by tools/gen_messages.py; do not edit.",
             "// Every message text beside its record, for the tests.",
             "#pragma once", "", '#include "supervisor/translate.h"', "",
             "struct compressed_plain_entry_t {",
             "    const char *text;",
             "    vd_rom_error_text_t msg;",
             "};", "",
             "inline constexpr compressed_plain_entry_t compressed_plain[] = {"]
    for k, test in entries:
        plain.append("    {%s, VD_ERROR_TEXT(%s)}," % (c_string(k), c_string(k)))
    if not entries:
        plain.append("    {\"\", nullptr},")
    plain += ["};", ""]
    return "\n".join(out), "\n".join(plain)


def input_digest(found, test_found, qstr_texts):
    """Names everything the output depends on, so an unchanged set of messages
    and interned strings skips the search for a code."""
    h = hashlib.sha256()
    with open(os.path.abspath(__file__), "rb") as f:
        h.update(f.read())
    for kind, messages in ((b"m", found), (b"t", test_found)):
        for data in sorted(messages):
            h.update(kind + b"%d:" % len(data) + data)
    for data in qstr_texts[:1 << QSTR_BITS]:
        h.update(b"q%d:" % len(data) + data)
    return h.hexdigest()


def previous_run(header_path, plain_path, digest):
    """The report line of the headers already written from the same inputs."""
    try:
        with open(header_path, encoding="utf-8") as f:
            head = [f.readline() for _ in range(3)]
    except FileNotFoundError:
        return None
    if not os.path.exists(plain_path) or head[1].strip() != "// Inputs: " + digest:
        return None
    return head[2][3:].strip()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("sources", nargs="*", help="the firmware's sources")
    ap.add_argument("--tests", nargs="*", default=[], help="test sources, whose own messages stay out of the image")
    args = ap.parse_args()

    genhdr = os.path.join(args.out, "genhdr")
    header_path = os.path.join(genhdr, "compressed.generated.h")
    plain_path = os.path.join(genhdr, "compressed_plain.generated.h")
    try:
        found = scan(args.sources)
        test_found = {k: v for k, v in scan(args.tests).items() if k not in found}
        qstr_texts = read_qstr_pools(os.path.join(genhdr, "qstrpool.generated.h"))
        digest = input_digest(found, test_found, qstr_texts)
        line = previous_run(header_path, plain_path, digest)
        if line is None:
            store = compress(found, test_found, qstr_texts)
            header, plain = render(store, digest)
            write_if_changed(header_path, header)
            write_if_changed(plain_path, plain)
            line = report(store)
    except MessageError as e:
        sys.exit("gen_messages: %s" % e)
    print(line)


if __name__ == "__main__":
    main()
