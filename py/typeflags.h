// The equality and printing flags of the built-in value types, kept in one table
// so that the numeric and buffer types agree on who compares across types: an
// int equals a float or a bool of the same value, bytes equal a bytearray.
#pragma once

#include "py/obj.h"

constexpr uint16_t VD_TYPE_FLAGS_INT = VD_TYPE_FLAG_EQ_ANY_TYPE | VD_TYPE_FLAG_JSON;
constexpr uint16_t VD_TYPE_FLAGS_FLOAT = VD_TYPE_FLAG_EQ_ANY_TYPE | VD_TYPE_FLAG_EQ_IRREFLEXIVE | VD_TYPE_FLAG_JSON;
constexpr uint16_t VD_TYPE_FLAGS_COMPLEX = VD_TYPE_FLAG_EQ_ANY_TYPE | VD_TYPE_FLAG_EQ_IRREFLEXIVE;
constexpr uint16_t VD_TYPE_FLAGS_BOOL = VD_TYPE_FLAG_EQ_ANY_TYPE | VD_TYPE_FLAG_JSON;
constexpr uint16_t VD_TYPE_FLAGS_STR = VD_TYPE_FLAG_JSON;
constexpr uint16_t VD_TYPE_FLAGS_TUPLE = VD_TYPE_FLAG_JSON;
constexpr uint16_t VD_TYPE_FLAGS_LIST = VD_TYPE_FLAG_JSON;
constexpr uint16_t VD_TYPE_FLAGS_DICT = VD_TYPE_FLAG_JSON;
constexpr uint16_t VD_TYPE_FLAGS_NONE = VD_TYPE_FLAG_JSON;
constexpr uint16_t VD_TYPE_FLAGS_BYTES = VD_TYPE_FLAG_EQ_ANY_TYPE;
constexpr uint16_t VD_TYPE_FLAGS_BYTEARRAY = VD_TYPE_FLAG_EQ_ANY_TYPE | VD_TYPE_FLAG_SUBSCR_STACK_SLICE;
constexpr uint16_t VD_TYPE_FLAGS_ARRAY = VD_TYPE_FLAG_EQ_ANY_TYPE;
constexpr uint16_t VD_TYPE_FLAGS_MEMORYVIEW = VD_TYPE_FLAG_EQ_ANY_TYPE | VD_TYPE_FLAG_SUBSCR_STACK_SLICE;
