#!/usr/bin/env python3
"""A caller in another language: binds the shared library with ctypes alone (no header, no C
compiler), builds a message with parts of several types, reads them back and frees every BSTR and
SAFEARRAY it receives with the library's own helpers. A ledger of what the library handed out
checks the freeing: leak detection cannot, as it is off for the interpreter's own allocations.

Usage: ctypes_caller.py PATH/TO/libKest.Communication.so
"""

import ctypes
import struct
import sys
import unittest

c_void_p, c_uint8, c_int32, c_uint32, c_int64, c_uint64, c_double = (
    ctypes.c_void_p, ctypes.c_uint8, ctypes.c_int32, ctypes.c_uint32, ctypes.c_int64,
    ctypes.c_uint64, ctypes.c_double)
c_bool = ctypes.c_bool


class SafeArrayBound(ctypes.Structure):
    _fields_ = [("cElements", c_uint32), ("lLbound", c_int32)]


class SafeArray(ctypes.Structure):
    _fields_ = [("cDims", ctypes.c_uint16), ("fFeatures", ctypes.c_uint16),
                ("cbElements", c_uint32), ("cLocks", c_uint32), ("pvData", c_void_p),
                ("rgsabound", SafeArrayBound * 1)]


SAFEARRAY_P = ctypes.POINTER(SafeArray)

# A BSTR result: a plain pointer (ctypes' own wide strings are 32-bit wchar_t on this platform,
# while the library speaks UTF-16), which the caller frees with SysFreeString.
BSTR = "BSTR"

# Handles and text arguments are plain pointers too.
SIGNATURES = {
    "messageCreate": (c_void_p, [c_int32]),
    "messageDestroy": (None, [c_void_p]),
    "messageGetTypeId": (c_uint32, [c_void_p]),
    "messageTypeLuminaireData": (c_uint32, []),
    "messageAddStringPart": (c_void_p, [c_void_p, c_void_p, c_void_p, c_uint32]),
    "messageAddInt32Part": (c_void_p, [c_void_p, c_void_p, c_int32, c_uint32]),
    "messageAddUInt64Part": (c_void_p, [c_void_p, c_void_p, c_uint64, c_uint32]),
    "messageAddBooleanPart": (c_void_p, [c_void_p, c_void_p, c_uint8, c_uint32]),
    "messageAddDoubleArrayPart": (c_void_p, [c_void_p, c_void_p, c_void_p, c_uint64, c_uint32]),
    "messageAddByteArrayPart": (c_void_p, [c_void_p, c_void_p, c_void_p, c_uint64, c_uint32]),
    "messagePartAddDoublePart": (c_void_p, [c_void_p, c_void_p, c_double, c_uint32]),
    "messageGetPartCount": (c_uint64, [c_void_p]),
    "messageGetPart": (c_void_p, [c_void_p, c_int32]),
    "messagePartGetPart": (c_void_p, [c_void_p, c_int32]),
    "messageHasPartByNameAndNumber": (c_bool, [c_void_p, c_void_p, c_uint32]),
    "messagePartGetName": (BSTR, [c_void_p]),
    "messagePartGetNumber": (c_uint32, [c_void_p]),
    "messagePartGetDataType": (c_uint32, [c_void_p]),
    "messagePartGetAsString": (BSTR, [c_void_p]),
    "messagePartGetAsInt32": (c_int32, [c_void_p]),
    "messagePartGetAsUInt64": (c_uint64, [c_void_p]),
    "messagePartGetAsBoolean": (c_uint8, [c_void_p]),
    "messagePartGetAsDouble": (c_double, [c_void_p]),
    "messagePartGetAsDoubleArray": (SAFEARRAY_P, [c_void_p]),
    "messagePartGetAsByteArray": (SAFEARRAY_P, [c_void_p]),
    "messageTypeName": (BSTR, [c_int32]),
    "messageTypeAll": (SAFEARRAY_P, []),
    "flagTypeGetAll": (SAFEARRAY_P, []),
    "SysStringLen": (c_uint32, [c_void_p]),
    "SysFreeString": (None, [c_void_p]),
    "SafeArrayDestroy": (c_int32, [SAFEARRAY_P]),
}


def address(pointer):
    """The address a ctypes pointer or plain integer holds; None for NULL."""
    return ctypes.cast(pointer, c_void_p).value


class Ledger:
    """Every BSTR and SAFEARRAY that the library handed out and the caller has not freed yet, by
    address, with the function that made it. BSTRs inside an array go with their array."""

    def __init__(self):
        self.outstanding = {}

    def received(self, result, function, arguments):
        if address(result) is not None:
            self.outstanding[address(result)] = function.__name__
        return result

    def freed(self, result, function, arguments):
        if function.__name__ == "SysFreeString" or result == 0:
            self.outstanding.pop(address(arguments[0]), None)
        return result


def bind(path):
    library = ctypes.CDLL(path)
    library.ledger = Ledger()
    for name, (result, arguments) in SIGNATURES.items():
        function = getattr(library, name)
        function.restype = c_void_p if result is BSTR else result
        function.argtypes = arguments
        if result is BSTR or result is SAFEARRAY_P:
            function.errcheck = library.ledger.received
        elif name in ("SysFreeString", "SafeArrayDestroy"):
            function.errcheck = library.ledger.freed
    return library


def utf16(text):
    """A NUL-terminated UTF-16 buffer for a text argument; the caller keeps it alive."""
    return ctypes.create_string_buffer(text.encode("utf-16-le") + b"\0\0")


class CtypesCaller(unittest.TestCase):
    lib = None

    def tearDown(self):
        outstanding, self.lib.ledger.outstanding = self.lib.ledger.outstanding, {}
        self.assertEqual(outstanding, {}, "handed out and never freed")

    def take_text(self, bstr):
        """The text of a BSTR the library handed out, which is freed here."""
        self.assertTrue(bstr)
        try:
            length = self.lib.SysStringLen(bstr)
            return ctypes.string_at(bstr, 2 * length).decode("utf-16-le")
        finally:
            self.lib.SysFreeString(bstr)

    def take_array(self, array, element_format):
        """The elements of a SAFEARRAY the library handed out, which is destroyed here."""
        self.assertTrue(array)
        try:
            shape = array.contents
            self.assertEqual((shape.cDims, shape.rgsabound[0].lLbound), (1, 0))
            count = shape.rgsabound[0].cElements
            raw = ctypes.string_at(shape.pvData, count * shape.cbElements) if count else b""
            return list(struct.unpack("<%d%s" % (count, element_format), raw))
        finally:
            self.assertEqual(self.lib.SafeArrayDestroy(array), 0)

    def take_texts(self, array):
        """The texts of a VT_BSTR array; the array frees its strings when it is destroyed."""
        self.assertTrue(array)
        try:
            shape = array.contents
            strings = ctypes.cast(shape.pvData, ctypes.POINTER(c_void_p))
            result = []
            for i in range(shape.rgsabound[0].cElements):
                length = self.lib.SysStringLen(strings[i])
                result.append(ctypes.string_at(strings[i], 2 * length).decode("utf-16-le"))
            return result
        finally:
            self.assertEqual(self.lib.SafeArrayDestroy(array), 0)

    def test_builds_and_reads_a_message(self):
        lib = self.lib
        message = lib.messageCreate(lib.messageTypeLuminaireData())
        self.assertTrue(message)
        try:
            name = lib.messageAddStringPart(message, utf16("Name"), utf16("Leuchte \u00e9\U0001F4A1"), 1)
            lib.messagePartAddDoublePart(name, utf16("Flux"), 1250.5, 2)
            lib.messageAddInt32Part(message, utf16("Count"), -7, 3)
            lib.messageAddUInt64Part(message, utf16("Big"), 2**64 - 2, 4)
            lib.messageAddBooleanPart(message, utf16("On"), 1, 5)
            doubles = (c_double * 3)(0.5, -1.0, 3.25)
            lib.messageAddDoubleArrayPart(message, utf16("Curve"), doubles, 3, 6)
            data = b"\x00\x01\xfe\xff"
            lib.messageAddByteArrayPart(message, utf16("Blob"), data, len(data), 7)

            self.assertEqual(lib.messageGetTypeId(message), 13000)
            self.assertEqual(lib.messageGetPartCount(message), 6)
            parts = [lib.messageGetPart(message, i) for i in range(6)]
            self.assertEqual([self.take_text(lib.messagePartGetName(p)) for p in parts],
                             ["Name", "Count", "Big", "On", "Curve", "Blob"])
            self.assertEqual([lib.messagePartGetDataType(p) for p in parts], [17, 5, 11, 1, 16, 4])
            self.assertEqual([lib.messagePartGetNumber(p) for p in parts], [1, 3, 4, 5, 6, 7])
            self.assertTrue(lib.messageHasPartByNameAndNumber(message, utf16("Blob"), 7))

            self.assertEqual(self.take_text(lib.messagePartGetAsString(parts[0])),
                             "Leuchte \u00e9\U0001F4A1")
            self.assertEqual(lib.messagePartGetAsDouble(lib.messagePartGetPart(parts[0], 0)), 1250.5)
            self.assertEqual(lib.messagePartGetAsInt32(parts[1]), -7)
            self.assertEqual(lib.messagePartGetAsUInt64(parts[2]), 2**64 - 2)
            self.assertEqual(lib.messagePartGetAsBoolean(parts[3]), 1)
            self.assertEqual(self.take_array(lib.messagePartGetAsDoubleArray(parts[4]), "d"),
                             [0.5, -1.0, 3.25])
            self.assertEqual(bytes(self.take_array(lib.messagePartGetAsByteArray(parts[5]), "B")),
                             data)
        finally:
            lib.messageDestroy(message)

    def test_reads_the_type_and_flag_tables(self):
        ids = self.take_array(self.lib.messageTypeAll(), "i")
        self.assertEqual((len(ids), ids[0], ids[-1]), (43, 0, 19000))
        self.assertEqual(self.take_text(self.lib.messageTypeName(ids[-1])), "FacadeElementData")
        self.assertEqual(self.take_text(self.lib.messageTypeName(99)), "")
        flags = self.take_texts(self.lib.flagTypeGetAll())
        self.assertEqual((len(flags), flags[0], flags[-1]), (33, "AcceptLuminaire", "SendExitCommand"))


if __name__ == "__main__":
    CtypesCaller.lib = bind(sys.argv[1])
    unittest.main(argv=sys.argv[:1], verbosity=2)
