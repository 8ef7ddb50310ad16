#!/usr/bin/env python3
"""A caller in another language: binds the shared library with ctypes alone (no header, no C
compiler), builds a message with parts of several types and reads them back, uses the crypto
utilities (checked against Python's own hashlib and zlib), and drives two communicators and a
framework with Python callbacks through the test service. It frees every BSTR, SAFEARRAY and
message handle it receives with the library's own functions. A ledger of what the library handed
out checks the freeing: leak detection cannot, as it is off for the interpreter's own allocations.

Usage: ctypes_caller.py PATH/TO/libKest.Communication.so SERVICE_PROGRAM TEST_DATA_DIR
"""

import ctypes
import hashlib
import os
import random
import shutil
import signal
import struct
import sys
import tempfile
import threading
import time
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

# A message handle result, recorded in the ledger until messageDestroy.
HANDLE = "HANDLE"

# Handles and text arguments are plain pointers too.
SIGNATURES = {
    "messageCreate": (HANDLE, [c_int32]),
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
    "messageTypeAcknowledgment": (c_uint32, []),
    "messageTypePrintData": (c_uint32, []),
    "SysAllocStringLen": (c_void_p, [c_void_p, c_uint32]),
    "SysStringLen": (c_uint32, [c_void_p]),
    "SysFreeString": (None, [c_void_p]),
    "SafeArrayCreate": (SAFEARRAY_P, [ctypes.c_uint16, c_uint32, ctypes.POINTER(SafeArrayBound)]),
    "SafeArrayDestroy": (c_int32, [SAFEARRAY_P]),
    "communicatorCreate": (c_void_p, [c_void_p, c_void_p, SAFEARRAY_P, c_void_p]),
    "communicatorDestroy": (None, [c_void_p]),
    "communicatorSend": (c_bool, [c_void_p, c_void_p, ctypes.POINTER(c_void_p)]),
    "communicatorSendTo": (c_bool, [c_void_p, c_void_p, c_void_p, ctypes.POINTER(c_void_p)]),
    "communicatorSendToMany": (c_bool, [c_void_p, SAFEARRAY_P, c_void_p]),
    "communicatorSendAsyncTo": (c_bool, [c_void_p, c_void_p, c_void_p, ctypes.POINTER(c_uint64)]),
    "communicatorSendBroadcastWithFlag": (c_bool, [c_void_p, c_void_p, c_void_p]),
    "communicatorGetClientsFromProcessId": (SAFEARRAY_P, [c_void_p, c_uint32]),
    "communicatorGetClientInformation": (c_bool, [c_void_p, c_void_p, c_uint32,
                                                  ctypes.POINTER(c_void_p)]),
    "communicatorIsSet": (c_bool, [c_void_p, c_void_p]),
    "frameworkCreate": (c_void_p, [c_void_p, c_void_p, SAFEARRAY_P, c_void_p, c_bool]),
    "frameworkDestroy": (None, [c_void_p]),
    "frameworkGetClientIDsForFlag": (SAFEARRAY_P, [c_void_p, c_void_p]),
    "frameworkGetVersionString": (BSTR, []),
    "serviceHelperIsRunning": (c_bool, []),
}

VT_BSTR, VT_UI1 = 8, 17

# The ten entries of the callbacks block, in their order.
NameCallback = ctypes.CFUNCTYPE(c_void_p, c_uint32)
ImageCallback = ctypes.CFUNCTYPE(c_void_p, c_uint32)
ConnectedCallback = ctypes.CFUNCTYPE(None, c_void_p, c_int32, c_int32, c_int32, c_int32)
PlainCallback = ctypes.CFUNCTYPE(None)
MessageCallback = ctypes.CFUNCTYPE(None, c_void_p, c_void_p)
RequestCallback = ctypes.CFUNCTYPE(None, c_void_p, c_void_p, ctypes.POINTER(c_void_p))
AsyncCallback = ctypes.CFUNCTYPE(None, c_void_p, c_void_p, c_uint64)


class CommunicatorCallbacks(ctypes.Structure):
    _fields_ = [("GetInformationName", NameCallback), ("GetInformationDescription", NameCallback),
                ("GetInformationIcon", ImageCallback), ("GetInformationLogo", ImageCallback),
                ("OnConnected", ConnectedCallback), ("OnDisconnected", PlainCallback),
                ("OnRejected", PlainCallback), ("OnMessage", MessageCallback),
                ("OnRequest", RequestCallback), ("OnAsyncMessage", AsyncCallback)]


def address(pointer):
    """The address a ctypes pointer or plain integer holds; None for NULL."""
    return ctypes.cast(pointer, c_void_p).value


class Ledger:
    """Every BSTR, SAFEARRAY and message handle that the library handed out and the caller has not
    freed yet, by address, with where it came from. BSTRs inside an array go with their array."""

    def __init__(self):
        self.outstanding = {}
        self.lock = threading.Lock()

    def add(self, pointer, origin):
        if address(pointer) is not None:
            with self.lock:
                self.outstanding[address(pointer)] = origin

    def remove(self, pointer):
        with self.lock:
            self.outstanding.pop(address(pointer), None)

    def received(self, result, function, arguments):
        self.add(result, function.__name__)
        return result

    def handed_out(self, function, *out_values):
        """Records what an export wrote to its out-parameters."""
        for value in out_values:
            self.add(value, function)

    def freed(self, result, function, arguments):
        if function.__name__ in ("SysFreeString", "messageDestroy") or result == 0:
            self.remove(arguments[0])
        return result


def bind(path):
    library = ctypes.CDLL(path)
    library.ledger = Ledger()
    for name, (result, arguments) in SIGNATURES.items():
        function = getattr(library, name)
        function.restype = c_void_p if result in (BSTR, HANDLE) else result
        function.argtypes = arguments
        if result in (BSTR, HANDLE) or (result is SAFEARRAY_P and name != "SafeArrayCreate"):
            function.errcheck = library.ledger.received
        elif name in ("SysFreeString", "SafeArrayDestroy", "messageDestroy"):
            function.errcheck = library.ledger.freed
    return library


def utf16(text):
    """A NUL-terminated UTF-16 buffer for a text argument; the caller keeps it alive."""
    return ctypes.create_string_buffer(text.encode("utf-16-le") + b"\0\0")


class LedgerCase(unittest.TestCase):
    """Checks after each test that everything the library handed out was freed."""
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



class CtypesCaller(LedgerCase):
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


class World:
    """A private world for one test, as the library reads it from the environment: a registry root
    with small timer values, a pipe namespace, a runtime folder, a service table that registers
    "KestComService" as the test service program, and the fixture key set. The service process
    that the library starts writes its process id, so that the world can end it."""

    def __init__(self, service_program, data_dir):
        self.folder = tempfile.mkdtemp(prefix="kest-api-python-")
        self.namespace = "%s-%d/" % (os.path.basename(self.folder), random.getrandbits(32))
        profile = os.path.join(self.folder, "registry", "HKEY_CURRENT_USER", "Software",
                               "KEST GmbH", "QVR", "Profile")
        os.makedirs(profile)
        timers = {"IOTimeout": 2, "ConnectTimer": 1, "AliveTimer": 1, "AliveTimeout": 4,
                  "ConnectionTimeout": 15}
        with open(os.path.join(profile, "values"), "w", encoding="utf-8") as values:
            values.writelines('"%s"=dword:%08x\n' % item for item in timers.items())
        services = os.path.join(self.folder, "services")
        os.makedirs(services)
        with open(os.path.join(services, "KestComService.service"), "w", encoding="utf-8") as table:
            self.pid_file = os.path.join(self.folder, "service.pid")
            # The service ends with this process too, so that a crashed run leaves none behind.
            table.write("program=%s\nargument=--pid-file\nargument=%s\n"
                        "argument=--tied-to\nargument=%d\n"
                        % (service_program, self.pid_file, os.getpid()))
        run = os.path.join(self.folder, "run")
        os.makedirs(run, mode=0o700)
        os.environ.update({"KEST_REGISTRY_ROOT": os.path.join(self.folder, "registry"),
                           "KEST_SERVICE_DIR": services, "KEST_RUNTIME_DIR": run,
                           "KEST_PIPE_NAMESPACE": self.namespace,
                           "KEST_KEY_FILE": os.path.join(data_dir, "keys")})

    @staticmethod
    def runs(pid):
        """Whether the process still runs; a zombie has ended."""
        try:
            with open("/proc/%d/stat" % pid, "rb") as stat:
                return stat.read().rsplit(b")", 1)[-1].split()[0] != b"Z"
        except OSError:
            return False

    def close(self):
        try:
            with open(self.pid_file, encoding="utf-8") as written:
                pid = int(written.read())
        except (OSError, ValueError):
            pid = None
        # The service answers SIGTERM with ServerExit to its clients and exits; SIGKILL if it hangs.
        for sig in (signal.SIGTERM, signal.SIGKILL):
            if pid is None or not self.runs(pid):
                break
            os.kill(pid, sig)
            wait_for(lambda: not self.runs(pid), 15.0)
        shutil.rmtree(self.folder, ignore_errors=True)


def wait_for(condition, bound=20.0):
    limit = time.monotonic() + bound
    while not condition():
        if time.monotonic() > limit:
            return False
        time.sleep(0.01)
    return True


class Client:
    """One communicator's callbacks, in Python. Everything the library hands them is taken into the
    ledger and freed; what they return (texts, images, replies) is made with the library's own
    functions, and replies are kept until the client is done."""

    def __init__(self, test, name="", icon=None):
        self.test, self.lib = test, test.lib
        self.name, self.icon = name, icon
        self.reports, self.replies, self.languages = [], [], []
        self.lock = threading.Lock()
        self.block = CommunicatorCallbacks(
            NameCallback(self.give_name), NameCallback(lambda language: None),
            ImageCallback(self.give_icon), ImageCallback(lambda language: None),
            ConnectedCallback(self.connected), PlainCallback(lambda: self.report("OnDisconnected")),
            PlainCallback(lambda: self.report("OnRejected")), MessageCallback(self.message),
            RequestCallback(self.request), AsyncCallback(self.async_message))

    def report(self, kind, **details):
        with self.lock:
            self.reports.append(dict(kind=kind, thread=threading.get_ident(), **details))

    def kinds(self):
        with self.lock:
            return [report["kind"] for report in self.reports]

    def of_kind(self, kind):
        with self.lock:
            return [report for report in self.reports if report["kind"] == kind]

    def take_sender_and_text(self, sender, message):
        """The sender's text and the message's "Text" part, both freed here."""
        self.lib.ledger.add(sender, "callback sender")
        self.lib.ledger.add(message, "callback message")
        text = None
        for i in range(self.lib.messageGetPartCount(message)):
            part = self.lib.messageGetPart(message, i)
            if self.test.take_text(self.lib.messagePartGetName(part)) == "Text":
                text = self.test.take_text(self.lib.messagePartGetAsString(part))
        sender_text = self.test.take_text(sender)
        self.lib.messageDestroy(message)
        return sender_text, text

    def give_name(self, language):
        with self.lock:
            self.languages.append(language)
        data = self.name.encode("utf-16-le")
        return self.lib.SysAllocStringLen(data, len(data) // 2)

    def give_icon(self, language):
        if self.icon is None:
            return None
        bound = SafeArrayBound(len(self.icon), 0)
        array = self.lib.SafeArrayCreate(VT_UI1, 1, ctypes.byref(bound))
        ctypes.memmove(array.contents.pvData, self.icon, len(self.icon))
        return address(array)

    def connected(self, flags, major, minor, build, reserved):
        array = ctypes.cast(flags, SAFEARRAY_P)
        self.lib.ledger.add(array, "OnConnected flags")
        self.report("OnConnected", flags=self.test.take_texts(array), version=(major, minor, build),
                    reserved=reserved)

    def message(self, sender, message):
        sender_text, text = self.take_sender_and_text(sender, message)
        self.report("OnMessage", sender=sender_text, text=text)

    def request(self, sender, request, reply):
        sender_text, text = self.take_sender_and_text(sender, request)
        answer = self.lib.messageCreate(self.lib.messageTypeAcknowledgment())
        self.lib.messageAddStringPart(answer, utf16("Text"), utf16("re: %s" % text), 0)
        with self.lock:
            self.replies.append(answer)
        reply[0] = answer
        self.report("OnRequest", sender=sender_text, text=text)

    def async_message(self, sender, message, async_id):
        sender_text, text = self.take_sender_and_text(sender, message)
        self.report("OnAsyncMessage", sender=sender_text, text=text, id=async_id)

    def close(self):
        for answer in self.replies:
            self.lib.messageDestroy(answer)
        self.replies = []


class CommunicatorsFromPython(LedgerCase):
    service_program = None
    data_dir = None

    def setUp(self):
        self.world = World(self.service_program, self.data_dir)
        self.clients = []

    def tearDown(self):
        for client in self.clients:
            client.close()
        self.world.close()
        super().tearDown()

    def text_list(self, texts):
        bound = SafeArrayBound(len(texts), 0)
        array = self.lib.SafeArrayCreate(VT_BSTR, 1, ctypes.byref(bound))
        strings = ctypes.cast(array.contents.pvData, ctypes.POINTER(c_void_p))
        for i, text in enumerate(texts):
            data = text.encode("utf-16-le")
            strings[i] = self.lib.SysAllocStringLen(data, len(data) // 2)
        return array

    def create(self, client, name, flags):
        self.clients.append(client)
        requested = self.text_list(flags)
        try:
            return self.lib.communicatorCreate(utf16(name), utf16("key"), requested,
                                               ctypes.byref(client.block))
        finally:
            self.lib.SafeArrayDestroy(requested)

    def test_drives_communicators_with_python_callbacks(self):
        lib = self.lib
        self.assertFalse(lib.serviceHelperIsRunning())
        receiver = Client(self, name="Py B\u00e9e", icon=b"\x01\x02\x03")
        sender = Client(self)
        b = self.create(receiver, "PyB", [])
        a = self.create(sender, "PyA", ["AcceptLuminaire"])
        self.assertTrue(a and b)
        self.assertTrue(lib.serviceHelperIsRunning())
        try:
            connected = sender.of_kind("OnConnected")
            self.assertEqual(len(connected), 1)
            self.assertEqual(connected[0]["thread"], threading.get_ident())
            self.assertEqual(connected[0]["flags"], ["AcceptLuminaire"])
            self.assertEqual(connected[0]["reserved"], 0)
            self.assertTrue(lib.communicatorIsSet(a, utf16("AcceptLuminaire")))

            request = lib.messageCreate(lib.messageTypeLuminaireData())
            lib.messageAddStringPart(request, utf16("Text"), utf16("lamp?"), 0)
            reply = c_void_p()
            self.assertTrue(lib.communicatorSendTo(a, utf16("PyB"), request, ctypes.byref(reply)))
            lib.ledger.add(reply, "communicatorSendTo reply")
            self.assertEqual(lib.messageGetTypeId(reply), lib.messageTypeAcknowledgment())
            self.assertEqual(self.take_text(lib.messagePartGetAsString(lib.messageGetPart(reply, 0))),
                             "re: lamp?")
            lib.messageDestroy(reply)
            lib.messageDestroy(request)
            self.assertNotEqual(receiver.of_kind("OnRequest")[0]["thread"], threading.get_ident())

            notification = lib.messageCreate(lib.messageTypePrintData())
            lib.messageAddStringPart(notification, utf16("Text"), utf16("news"), 0)
            async_id = c_uint64(0)
            try:
                self.assertTrue(lib.communicatorSendAsyncTo(a, utf16("PyB"), notification,
                                                            ctypes.byref(async_id)))
                destinations = self.text_list(["PyB"])
                self.assertTrue(lib.communicatorSendToMany(a, destinations, notification))
                lib.SafeArrayDestroy(destinations)
            finally:
                lib.messageDestroy(notification)
            self.assertEqual(async_id.value, 1)
            self.assertTrue(wait_for(lambda: receiver.of_kind("OnAsyncMessage") and
                                     [r for r in receiver.of_kind("OnMessage") if r["sender"] == "PyA"]))
            self.assertEqual([(r["sender"], r["text"], r["id"]) for r in receiver.of_kind("OnAsyncMessage")],
                             [("PyA", "news", 1)])

            information = c_void_p()
            self.assertTrue(lib.communicatorGetClientInformation(a, utf16("PyB"), 1031,
                                                                 ctypes.byref(information)))
            lib.ledger.add(information, "communicatorGetClientInformation reply")
            parts = [lib.messageGetPart(information, i)
                     for i in range(lib.messageGetPartCount(information))]
            self.assertEqual([self.take_text(lib.messagePartGetName(p)) for p in parts],
                             ["Name", "Icon"])
            self.assertEqual(self.take_text(lib.messagePartGetAsString(parts[0])), "Py B\u00e9e")
            self.assertEqual(bytes(self.take_array(lib.messagePartGetAsByteArray(parts[1]), "B")),
                             b"\x01\x02\x03")
            lib.messageDestroy(information)
            self.assertEqual(receiver.languages, [1031])

            self.assertEqual(sorted(self.take_texts(
                lib.communicatorGetClientsFromProcessId(a, os.getpid()))), ["PyA", "PyB"])

            framework = lib.frameworkCreate(utf16("PyF"), utf16("key"), None, None, False)
            try:
                self.assertEqual(self.take_texts(
                    lib.frameworkGetClientIDsForFlag(framework, utf16("AcceptLuminaire"))), ["PyA"])
            finally:
                lib.frameworkDestroy(framework)
            self.assertEqual(self.take_text(lib.frameworkGetVersionString()), "3.0.367")
        finally:
            lib.communicatorDestroy(b)
            lib.communicatorDestroy(a)
        disconnected = sender.of_kind("OnDisconnected")
        self.assertEqual([r["thread"] for r in disconnected], [threading.get_ident()])


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    LedgerCase.lib = bind(sys.argv[1])
    CommunicatorsFromPython.service_program, CommunicatorsFromPython.data_dir = sys.argv[2:4]
    unittest.main(argv=sys.argv[:1], verbosity=2)
