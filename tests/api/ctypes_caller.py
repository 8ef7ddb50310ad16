#!/usr/bin/env python3
"""A caller in another language: binds the shared library with ctypes alone (no header, no C
compiler), builds a message with parts of several types, reads them back, uses the crypto
utilities (checked against Python's own hashlib and zlib), and frees every BSTR and SAFEARRAY it
receives with the library's own helpers. A ledger of what the library handed out
checks the freeing: leak detection cannot, as it is off for the interpreter's own allocations.

Usage: ctypes_caller.py PATH/TO/libKest.Communication.so
"""

import ctypes
import hashlib
import struct
import sys
import unittest
import zlib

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
    "cryptoWrapperCreateRSAKeyPair": (c_bool, [ctypes.POINTER(SAFEARRAY_P), ctypes.POINTER(SAFEARRAY_P)]),
    "cryptoWrapperEncryptRSA": (c_bool, [c_void_p, c_uint64, c_void_p, c_uint64, ctypes.POINTER(SAFEARRAY_P)]),
    "cryptoWrapperDecryptRSA": (c_bool, [c_void_p, c_uint64, c_void_p, c_uint64, ctypes.POINTER(SAFEARRAY_P)]),
    "cryptoWrapperSHA1": (c_bool, [c_void_p, c_uint64, ctypes.POINTER(SAFEARRAY_P)]),
    "cryptoWrapperSignBytesRSA": (c_bool, [c_void_p, c_uint64, c_void_p, c_uint64, ctypes.POINTER(SAFEARRAY_P)]),
    "cryptoWrapperVerifyBytesRSA": (c_bool, [c_void_p, c_uint64, c_void_p, c_uint64, c_void_p, c_uint64]),
    "cryptoWrapperComputeCustomerKeyHashBytes": (c_bool, [c_void_p, ctypes.POINTER(SAFEARRAY_P)]),
    "cryptoWrapperComputeCustomerKeyHashString": (c_bool, [c_void_p, ctypes.POINTER(c_void_p)]),
    "cryptoWrapperEncryptIDEA": (c_bool, [c_void_p, c_uint64, c_void_p, c_uint64, ctypes.POINTER(SAFEARRAY_P)]),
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

    def handed_out(self, function, *out_values):
        """Records what an export wrote to its out-parameters."""
        for value in out_values:
            if address(value) is not None:
                self.outstanding[address(value)] = function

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

    def call_out(self, name, *arguments, kind=SAFEARRAY_P):
        """Calls an export whose last argument is an out-parameter; the result and what it wrote."""
        out = kind()
        result = getattr(self.lib, name)(*arguments, ctypes.byref(out))
        self.lib.ledger.handed_out(name, out)
        if not result:
            self.assertFalse(out, name + " failed but handed something out")
        return result, out

    def bytes_out(self, name, *arguments):
        """The bytes of the array an export hands out; None when it fails."""
        ok, out = self.call_out(name, *arguments)
        return bytes(self.take_array(out, "B")) if ok else None

    def test_uses_the_crypto_utilities(self):
        lib = self.lib
        public, private = SAFEARRAY_P(), SAFEARRAY_P()
        self.assertTrue(lib.cryptoWrapperCreateRSAKeyPair(ctypes.byref(public), ctypes.byref(private)))
        lib.ledger.handed_out("cryptoWrapperCreateRSAKeyPair", public, private)
        public, private = bytes(self.take_array(public, "B")), bytes(self.take_array(private, "B"))
        self.assertEqual(len(public), 160)

        data = b"luminous flux"
        cipher = self.bytes_out("cryptoWrapperEncryptRSA", public, len(public), data, len(data))
        self.assertEqual(len(cipher), 128)
        self.assertEqual(self.bytes_out("cryptoWrapperDecryptRSA", private, len(private), cipher, len(cipher)), data)
        self.assertIsNone(self.bytes_out("cryptoWrapperEncryptRSA", public, len(public), b"x" * 87, 87))

        signature = self.bytes_out("cryptoWrapperSignBytesRSA", private, len(private), data, len(data))
        self.assertTrue(lib.cryptoWrapperVerifyBytesRSA(public, len(public), data, len(data),
                                                        signature, len(signature)))
        self.assertFalse(lib.cryptoWrapperVerifyBytesRSA(public, len(public), b"luminous flux!", 14,
                                                         signature, len(signature)))

        self.assertEqual(self.bytes_out("cryptoWrapperSHA1", data, len(data)), hashlib.sha1(data).digest())
        self.assertIsNone(self.bytes_out("cryptoWrapperSHA1", None, 0))

        key = "Kunde \u00e9"
        form = struct.pack("<I", len(key)) + key.encode("utf-16-le")
        left = hashlib.sha1(form).digest()
        right = hashlib.sha1(struct.pack("<I", zlib.crc32(form))).digest()
        expected = bytes(a ^ b for a, b in zip(left, right))
        self.assertEqual(self.bytes_out("cryptoWrapperComputeCustomerKeyHashBytes", utf16(key)), expected)
        ok, text = self.call_out("cryptoWrapperComputeCustomerKeyHashString", utf16(key), kind=c_void_p)
        self.assertTrue(ok)
        self.assertEqual(self.take_text(text), expected.hex().upper())
        self.assertFalse(self.call_out("cryptoWrapperComputeCustomerKeyHashString", None, kind=c_void_p)[0])

        idea = self.bytes_out("cryptoWrapperEncryptIDEA", b"k" * 16, 16, b"b" * 20, 20)
        self.assertEqual((len(idea), idea[8:]), (20, bytes(12)))
        self.assertIsNone(self.bytes_out("cryptoWrapperEncryptIDEA", b"k" * 15, 15, b"b" * 20, 20))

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
