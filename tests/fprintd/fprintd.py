'''A fake fprintd for the tests of the fingerprint binding.

Run it as /usr/bin/python3 -m dbusmock --system --template tests/fprintd/fprintd.py -p JSON.

Parameters (JSON object, every key optional):
  "device":   false for a daemon without any reader (default true)
  "enrolled": the enrolled fingers of every user (default ["right-index-finger"]); [] for none
  "claimed":  true when another client holds the reader (default false)
  "claim_delay_ms": how long Claim takes to answer (default 0); the daemon answers nothing else
              meanwhile, as a reader that is slow to open holds fprintd up
  "query_delay_ms": how long GetDefaultDevice and ListEnrolledFingers take to answer (default
              0), holding the daemon up the same way
  "scans":    the result of each scan, in order (default ["verify-match"]): "verify-match",
              "verify-no-match", "verify-retry-scan" (and the other retry results), which keep the
              scan going, "verify-disconnected", "verify-unknown-error", or "pending", which
              answers nothing until the client stops the verification

The reader also has org.freedesktop.DBus.Mock methods for the tests: SetScans(as),
SetEnrolled(as) (as another client enrolling or deleting fingers would, without telling us),
IsClaimed() -> b, IsVerifying() -> b, and the mock's usual GetCalls().
'''

import time

import dbus
from gi.repository import GLib

from dbusmock import MOCK_IFACE, mockobject

BUS_NAME = 'net.reactivated.Fprint'
MAIN_OBJ = '/net/reactivated/Fprint/Manager'
MAIN_IFACE = 'net.reactivated.Fprint.Manager'
SYSTEM_BUS = True

DEVICE_PATH = '/net/reactivated/Fprint/Device/0'
DEVICE_IFACE = 'net.reactivated.Fprint.Device'
ERROR = 'net.reactivated.Fprint.Error.'

# Results after which the scan goes on (fprintd sends them with done = false).
RETRY_RESULTS = {'verify-retry-scan', 'verify-swipe-too-short', 'verify-finger-not-centered',
                 'verify-remove-and-retry'}
# Delay before a scan answers, as a finger on a real reader takes a moment.
SCAN_DELAY_MS = 20


def fail(name, message):
    raise dbus.exceptions.DBusException(message, name=ERROR + name)


class Reader:
    def __init__(self, parameters):
        self.enrolled = list(parameters.get('enrolled', ['right-index-finger']))
        self.claimed_elsewhere = bool(parameters.get('claimed', False))
        self.claim_delay_ms = int(parameters.get('claim_delay_ms', 0))
        self.query_delay_ms = int(parameters.get('query_delay_ms', 0))
        self.scans = list(parameters.get('scans', ['verify-match']))
        self.claimed = False
        self.verifying = False
        self.timer = 0
        self.device = None

    def claim(self, _username):
        if self.claim_delay_ms:
            time.sleep(self.claim_delay_ms / 1000)
        if self.claimed_elsewhere or self.claimed:
            fail('AlreadyInUse', 'Device was already claimed')
        self.claimed = True

    def release(self):
        if not self.claimed:
            fail('ClaimDevice', 'Device was not claimed before use')
        self.stop_timer()
        self.verifying = False
        self.claimed = False

    def query_delay(self):
        if self.query_delay_ms:
            time.sleep(self.query_delay_ms / 1000)

    def list_enrolled(self, _username):
        self.query_delay()
        if not self.enrolled:
            fail('NoEnrolledPrints', 'Failed to discover prints')
        return dbus.Array(self.enrolled, signature='s')

    def verify_start(self, _finger):
        if not self.claimed:
            fail('ClaimDevice', 'Device was not claimed before use')
        if self.verifying:
            fail('AlreadyInUse', 'Verification already in progress')
        if not self.enrolled:
            fail('NoEnrolledPrints', 'No fingerprints enrolled')
        self.verifying = True
        self.device.EmitSignal(DEVICE_IFACE, 'VerifyFingerSelected', 's', ['any'])
        self.next_scan()

    def verify_stop(self):
        if not self.verifying:
            fail('NoActionInProgress', 'No verification in progress')
        self.stop_timer()
        self.verifying = False

    def next_scan(self):
        result = self.scans.pop(0) if self.scans else 'pending'
        if result != 'pending':
            self.timer = GLib.timeout_add(SCAN_DELAY_MS, self.answer, result)

    def answer(self, result):
        self.timer = 0
        if not self.verifying:
            return False
        done = result not in RETRY_RESULTS
        self.device.EmitSignal(DEVICE_IFACE, 'VerifyStatus', 'sb', [result, done])
        if not done:
            self.next_scan()
        return False

    def stop_timer(self):
        if self.timer:
            GLib.source_remove(self.timer)
            self.timer = 0


def load(mock, parameters):
    has_device = bool(parameters.get('device', True))
    reader = Reader(parameters)

    def no_device(_manager):
        fail('NoSuchDevice', 'No devices available')

    def default_device(_manager):
        reader.query_delay()
        return dbus.ObjectPath(DEVICE_PATH)

    mock.AddMethod(MAIN_IFACE, 'GetDevices', '', 'ao',
                   'ret = dbus.Array([%s], signature="o")' %
                   (repr(DEVICE_PATH) if has_device else ''))
    if has_device:
        mock.AddMethod(MAIN_IFACE, 'GetDefaultDevice', '', 'o', default_device)
    else:
        mock.AddMethod(MAIN_IFACE, 'GetDefaultDevice', '', 'o', no_device)
        return

    mock.AddObject(DEVICE_PATH, DEVICE_IFACE, {
        'name': 'Fake fingerprint reader',
        'num-enroll-stages': dbus.Int32(5),
        'scan-type': 'press',
        'finger-present': False,
        'finger-needed': False,
    }, [])
    device = mockobject.objects[DEVICE_PATH]
    reader.device = device

    # dbusmock calls a plain function (not a bound method) with the object first.
    def bind(method):
        return lambda _object, *args: method(*args)

    def set_scans(scans):
        reader.scans = [str(scan) for scan in scans]

    def set_enrolled(fingers):
        reader.enrolled = [str(finger) for finger in fingers]

    device.AddMethod(DEVICE_IFACE, 'Claim', 's', '', bind(reader.claim))
    device.AddMethod(DEVICE_IFACE, 'Release', '', '', bind(reader.release))
    device.AddMethod(DEVICE_IFACE, 'ListEnrolledFingers', 's', 'as', bind(reader.list_enrolled))
    device.AddMethod(DEVICE_IFACE, 'VerifyStart', 's', '', bind(reader.verify_start))
    device.AddMethod(DEVICE_IFACE, 'VerifyStop', '', '', bind(reader.verify_stop))
    device.AddMethod(MOCK_IFACE, 'SetScans', 'as', '', bind(set_scans))
    device.AddMethod(MOCK_IFACE, 'SetEnrolled', 'as', '', bind(set_enrolled))
    device.AddMethod(MOCK_IFACE, 'IsClaimed', '', 'b', bind(lambda: reader.claimed))
    device.AddMethod(MOCK_IFACE, 'IsVerifying', '', 'b', bind(lambda: reader.verifying))
