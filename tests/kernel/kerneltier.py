#!/usr/bin/env python3
"""The kernel tier's driver: the programs on the kernel's own serial drivers.

A small virtual machine (QEMU) boots Debian's kernel with an FTDI USB serial
adapter (ftdi_sio, /dev/ttyUSB0) or a 16550 UART (the 8250 driver,
/dev/ttyS1). The host's root is the guest's, read-only, so the guest runs the
build tree's programs as they are. The far end of each port is a virtual
device (target or display) on a host pseudo-terminal; QEMU applies the
guest's line settings to it and traces the modem lines.

  kerneltier.py --build DIR --source DIR guest              build the guest
  kerneltier.py --build DIR --source DIR run SCENARIO PORT  one scenario

A scenario prints one line per check ("ok -", "not ok -"), then PASS or
FAIL with its time. One that cannot run fails with its reason.
"""
import argparse, fcntl, glob, json, lzma, os, re, shutil, signal, socket, struct
import subprocess, sys, termios, threading, time, traceback

MODULES = ['usb-common', 'usbcore', 'xhci-hcd', 'xhci-pci', 'usbserial', 'ftdi_sio',
           'virtio_ring', 'virtio', 'virtio_pci_modern_dev', 'virtio_pci_legacy_dev',
           'virtio_pci', 'netfs', 'fscache', '9pnet', '9pnet_virtio', '9p', 'overlay']


class CannotRun(Exception):
    """The scenario could not be run at all; the message says why."""


class EmulatorCrashed(CannotRun):
    """QEMU itself died of a signal (its USB unplug path has crashed it now
    and then); the scenario is worth a second run."""


# ---------------------------------------------------------------- the guest

def newc(entries):
    """An initramfs (cpio, newc format) from (name, mode, data) entries."""
    out = bytearray()
    for ino, (name, mode, data) in enumerate(entries + [('TRAILER!!!', 0, b'')], 1):
        name_b = name.encode() + b'\0'
        fields = [ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name_b), 0]
        out += b'070701' + ''.join('%08X' % f for f in fields).encode() + name_b
        out += b'\0' * (-len(out) % 4) + data
        out += b'\0' * (-len(out) % 4)
    return bytes(out)


def unsigned(module):
    """A module without its appended signature: checking it costs about a
    second under emulation, and the kernel loads unsigned modules anyway."""
    magic = b'~Module signature appended~\n'
    if module.endswith(magic):
        length = struct.unpack('>I', module[-len(magic) - 4:-len(magic)])[0]
        module = module[:-(len(magic) + 12 + length)]
    return module


def kernel_tree(build):
    def version(path):
        return [int(x) if x.isdigit() else x for x in re.split(r'(\d+)', path)]
    trees = sorted((p for p in glob.glob(os.path.join(build, 'tests', 'kernel', 'linux', '*', 'boot', 'vmlinuz-*'))
                    if '.part' not in p), key=version)
    if not trees:
        raise CannotRun('no kernel unpacked under %s/tests/kernel/linux: run scripts/setup.sh, which '
                        "unpacks Debian's linux-image package there" % build)
    vmlinuz = trees[-1]
    root = os.path.dirname(os.path.dirname(vmlinuz))
    return root, os.path.basename(vmlinuz)[len('vmlinuz-'):], vmlinuz


def big_hex():
    """2,048 data records of 16 bytes and the end record."""
    def record(address, kind, data):
        b = [len(data), address >> 8, address & 255, kind] + list(data)
        return ':' + ''.join('%02X' % x for x in b) + '%02X' % (-sum(b) & 255) + '\r\n'
    return ''.join(record(a, 0, bytes((a + i) * 7 & 255 for i in range(16)))
                   for a in range(0, 32768, 16)) + record(0, 1, b'')


def build_guest(args):
    """The kernel (the ELF inside Debian's vmlinuz, booted directly: no
    decompression under emulation) and a small initramfs, once per build:
    again only when the kernel or the init changed."""
    folder = os.path.join(args.build, 'tests', 'kernel', 'guest')
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, '.lock'), 'w') as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        root, version, vmlinuz = kernel_tree(args.build)
        init = os.path.join(args.source, 'tests', 'kernel', 'guest', 'init')
        stamp = os.path.join(folder, 'stamp')
        want = '%s %s %s\n' % (version, os.path.getmtime(init), os.path.getmtime(__file__))
        if os.path.exists(stamp) and open(stamp).read() == want:
            return folder
        entries = [('bin', 0o40755, b''), ('lib', 0o40755, b''), ('lib/modules', 0o40755, b'')]
        busybox = '/bin/busybox'
        if not is_static(busybox):
            raise CannotRun('no static busybox at /bin/busybox: install busybox-static (scripts/setup.sh)')
        entries.append(('bin/busybox', 0o100755, open(busybox, 'rb').read()))
        entries.append(('init', 0o100755, open(init, 'rb').read()))
        for m in MODULES:
            found = glob.glob(os.path.join(root, 'lib', 'modules', version, 'kernel', '**', m + '.ko'),
                              recursive=True)
            if not found:
                raise CannotRun('module %s not in %s' % (m, root))
            entries.append(('lib/modules/%s.ko' % m, 0o100644, unsigned(open(found[0], 'rb').read())))
        entries.append(('lib/modules/order', 0o100644, ' '.join(MODULES).encode()))
        with open(os.path.join(folder, 'initrd.cpio'), 'wb') as f:
            f.write(newc(entries))
        image = open(vmlinuz, 'rb').read()
        start = image.find(b'\xfd7zXZ\x00')
        if start < 0:
            raise CannotRun('%s holds no XZ-compressed kernel' % vmlinuz)
        elf = lzma.LZMADecompressor(format=lzma.FORMAT_XZ).decompress(image[start:])
        with open(os.path.join(folder, 'vmlinux'), 'wb') as f:
            f.write(elf)
        with open(os.path.join(folder, 'big.hex'), 'w', newline='') as f:
            f.write(big_hex())
        accel = 'tcg'
        flags = open('/proc/cpuinfo').read()
        if re.search(r'^flags.*\b(vmx|svm)\b', flags, re.M) and os.access('/dev/kvm', os.R_OK | os.W_OK):
            # /dev/kvm alone proves nothing (a software hypervisor has one
            # and breaks this kernel): a probe boot decides.
            if probe(args, folder, 'kvm'):
                accel = 'kvm'
        open(os.path.join(folder, 'accel'), 'w').write(accel)
        open(stamp, 'w').write(want)
        return folder


def is_static(path):
    """True for an ELF program without an interpreter (PT_INTERP)."""
    try:
        data = open(path, 'rb').read(65536)
    except OSError:
        return False
    if data[:4] != b'\x7fELF' or data[4] != 2:
        return False
    phoff, = struct.unpack_from('<Q', data, 0x20)
    size, count = struct.unpack_from('<HH', data, 0x36)
    return all(struct.unpack_from('<I', data, phoff + i * size)[0] != 3 for i in range(count))


def probe(args, folder, accel):
    machine = Machine(args, folder, 'idle', 'ttyUSB0', os.path.join(folder, 'probe'), accel=accel)
    try:
        machine.start([])
        return machine.run(lambda line: None, 30) and 'GUEST-DONE 0' in machine.console_text()
    except CannotRun:
        return False
    finally:
        machine.stop()


# ---------------------------------------------------------------- the machine

class Machine:
    def __init__(self, args, guest, scenario, port, rundir, accel=None):
        self.args, self.guest, self.scenario, self.port, self.rundir = args, guest, scenario, port, rundir
        self.accel = accel or open(os.path.join(guest, 'accel')).read().strip()
        self.qemu = None
        self.qmp = None
        self.lines = []          # (host time, text) of the guest's console
        self.trace = os.path.join(rundir, 'trace.log')
        shutil.rmtree(rundir, ignore_errors=True)
        os.makedirs(rundir)

    def start(self, devices, traces=()):
        cmdline = 'console=ttyS0,115200 quiet panic=-1 edd=off kt.scenario=%s kt.port=%s kt.source=%s kt.build=%s' % (
            self.scenario, self.port, os.path.abspath(self.args.source), os.path.abspath(self.args.build))
        accel = ['-accel', 'kvm', '-cpu', 'host'] if self.accel == 'kvm' else ['-accel', 'tcg,tb-size=64']
        qmp = os.path.join(self.rundir, 'qmp.sock')
        argv = (['qemu-system-x86_64', '-M', 'pc'] + accel +
                ['-m', '128', '-smp', '1', '-nodefaults', '-no-user-config', '-display', 'none',
                 '-no-reboot', '-kernel', os.path.join(self.guest, 'vmlinux'),
                 '-initrd', os.path.join(self.guest, 'initrd.cpio'), '-append', cmdline,
                 '-serial', 'stdio'] + devices +
                ['-fsdev', 'local,id=r,path=/,security_model=none,readonly=on,multidevs=remap',
                 '-device', 'virtio-9p-pci,fsdev=r,mount_tag=hostroot',
                 '-qmp', 'unix:%s,server=on,wait=off' % qmp, '-msg', 'timestamp=on',
                 '-D', self.trace] + [x for t in traces for x in ('-trace', t)])
        open(os.path.join(self.rundir, 'qemu.cmd'), 'w').write(' '.join(argv) + '\n')
        if not shutil.which(argv[0]):
            raise CannotRun('qemu-system-x86_64 is not installed: run scripts/setup.sh')
        self.t0 = time.time()
        self.qemu = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        for _ in range(500):
            if self.qemu.poll() is not None:
                raise CannotRun('QEMU ended at once: %s' % self.qemu.stdout.read().decode(errors='replace'))
            try:
                s = socket.socket(socket.AF_UNIX)
                s.connect(qmp)
                self.qmp = s.makefile('rw')
                self.qmp.readline()
                self.command('qmp_capabilities')
                break
            except OSError:
                time.sleep(0.01)
        if not self.qmp:
            raise CannotRun('QEMU never answered on its monitor socket')

    def command(self, name, **arguments):
        self.qmp.write(json.dumps({'execute': name, 'arguments': arguments}) + '\n')
        self.qmp.flush()
        while True:
            try:
                answer = json.loads(self.qmp.readline())
            except (OSError, ValueError):
                self.ended('QEMU stopped answering %s' % name)
            if 'return' in answer:
                return True
            if 'error' in answer:
                raise CannotRun('QEMU refused %s: %s' % (name, answer['error'].get('desc')))

    def ended(self, what):
        """Raises why QEMU is gone: a crash, or another end."""
        try:
            code = self.qemu.wait(5)
        except subprocess.TimeoutExpired:
            code = None
        if code is not None and code < 0:
            raise EmulatorCrashed('%s: QEMU died of signal %d' % (what, -code))
        raise CannotRun('%s (QEMU exit status %s)' % (what, code))

    def run(self, react, seconds):
        """Reads the guest's console until it powers off; `react` sees each
        line (and None now and then). False when time ran out."""
        log = open(os.path.join(self.rundir, 'console.log'), 'w')
        out = self.qemu.stdout
        os.set_blocking(out.fileno(), False)
        pending = b''
        deadline = time.time() + seconds
        while self.qemu.poll() is None and time.time() < deadline:
            try:
                chunk = out.read()
            except BlockingIOError:
                chunk = None
            if chunk:
                pending += chunk
            while b'\n' in pending:
                raw, pending = pending.split(b'\n', 1)
                text = raw.decode(errors='replace').rstrip('\r')
                now = time.time()
                self.lines.append((now, text))
                log.write('%8.3f %s\n' % (now - self.t0, text))
                log.flush()
                react(text)
            react(None)
            if not chunk:
                time.sleep(0.005)
        return self.qemu.poll() is not None

    def console_text(self):
        return '\n'.join(t for _, t in self.lines)

    def mark(self, prefix):
        """The host time the guest's first line starting with `prefix` arrived."""
        for when, text in self.lines:
            if text.startswith(prefix):
                return when
        return None

    def stop(self):
        if self.qemu and self.qemu.poll() is None:
            self.qemu.kill()
        if self.qemu:
            self.qemu.wait()


# ---------------------------------------------------------------- the far ends

class Peers:
    """The virtual devices on host pseudo-terminals, linked as COMn in the
    scenario's folder, and where asked a watcher of one's line speed."""

    def __init__(self, args, rundir):
        self.args, self.rundir = args, rundir
        self.procs = {}
        self.started = {}
        self.speeds = {}     # n -> [(host time, speed)]
        self.stopping = False
        self.threads = []

    def start(self, n, kind, *options):
        program = {'target': os.path.join(self.args.build, 'sim', 'bootloader', 'flashmere-target-sim'),
                   'display': os.path.join(self.args.build, 'sim', 'display', 'marnel-display-sim')}[kind]
        if not os.access(program, os.X_OK):
            raise CannotRun('%s is not built' % program)
        argv = [program, '--folder', self.rundir, '--port', str(n)] + list(options)
        if kind == 'display':
            argv.append('--text')
        log = open(self.log(n), 'w')
        env = dict(os.environ, QT_QPA_PLATFORM='offscreen')
        self.started[n] = time.time()
        self.procs[n] = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                         env=env)
        link = self.link(n)
        deadline = time.time() + 10
        while not os.path.exists(link):
            if time.time() > deadline or self.procs[n].poll() is not None:
                raise CannotRun('%s did not link %s' % (kind, link))
            time.sleep(0.01)
        self.speeds[n] = []

    def watch_speeds(self, n):
        t = threading.Thread(target=self.watch, args=(n,), daemon=True)
        t.start()
        self.threads.append(t)

    def link(self, n):
        return os.path.join(self.rundir, 'COM%d' % n)

    def log(self, n):
        return os.path.join(self.rundir, 'peer%d.log' % n)

    def log_text(self, n):
        return open(self.log(n), errors='replace').read()

    def events(self, n, begin, end):
        """What the far end reported between two host times."""
        found = []
        for line in self.log_text(n).splitlines():
            m = re.match(r'\[\s*([\d.]+)\] (.*)', line)
            if m and begin <= self.started[n] + float(m.group(1)) <= end:
                found.append(m.group(2))
        return found

    def watch(self, n):
        """Every change of the far end's speed, as the guest's driver set it."""
        fd = os.open(self.link(n), os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        names = {getattr(termios, b): int(b[1:]) for b in dir(termios) if re.fullmatch(r'B\d+', b)}
        last = None
        while not self.stopping:
            try:
                speed = names.get(termios.tcgetattr(fd)[5])
            except termios.error:
                break
            if speed != last:
                self.speeds[n].append((time.time(), speed))
                last = speed
            time.sleep(0.001)
        os.close(fd)

    def end(self, n):
        p = self.procs.get(n)
        if p and p.poll() is None:
            p.terminate()
            p.wait(5)

    def stop(self):
        self.stopping = True
        for n in list(self.procs):
            try:
                self.end(n)
            except subprocess.TimeoutExpired:
                self.procs[n].kill()


# ---------------------------------------------------------------- the trace

USB_CONTROL = re.compile(r'^\d+@(\d+\.\d+):usb_serial_handle_control dev (\d+:\d+) got control 0x4001, '
                         r'value 0x([0-9a-f]+)')
UART_WRITE = re.compile(r'^\d+@(\d+\.\d+):serial_write write addr 0x04 val 0x([0-9a-f]+)')
USB_BAUD = re.compile(r'^\d+@(\d+\.\d+):usb_serial_set_baud dev (\d+:\d+) baud rate (\d+)')
UART_PARAMS = re.compile(r'^\d+@(\d+\.\d+):serial_update_parameters baudrate=(\d+)')


class Trace:
    """QEMU's trace, followed as it grows: modem-line states with host time
    stamps (FTDI modem control requests, the 16550's modem control register)
    and the rates the guest programmed."""

    def __init__(self, path):
        self.path = path
        self.file = None
        self.lines = {}      # device -> [(time, dtr, rts)]
        self.rates = []      # (time, device, rate)
        self.listeners = []

    def poll(self):
        if self.file is None:
            if not os.path.exists(self.path):
                return
            self.file = open(self.path, errors='replace')
        while True:
            position = self.file.tell()
            line = self.file.readline()
            if not line.endswith('\n'):
                self.file.seek(position)
                return
            self.parse(line)

    def parse(self, line):
        m = USB_CONTROL.match(line)
        if m:
            t, device, value = float(m.group(1)), 'usb ' + m.group(2), int(m.group(3), 16)
            dtr, rts = self.lines.get(device, [(0, False, False)])[-1][1:]
            if value & 0x100:
                dtr = bool(value & 1)
            if value & 0x200:
                rts = bool(value & 2)
            self.change(device, t, dtr, rts)
            return
        m = UART_WRITE.match(line)
        if m:
            value = int(m.group(2), 16)
            self.change('uart', float(m.group(1)), bool(value & 1), bool(value & 2))
            return
        m = USB_BAUD.match(line)
        if m:
            self.rates.append((float(m.group(1)), 'usb ' + m.group(2), int(m.group(3))))
            return
        m = UART_PARAMS.match(line)
        if m:
            self.rates.append((float(m.group(1)), 'uart', int(m.group(2))))

    def change(self, device, t, dtr, rts):
        states = self.lines.setdefault(device, [(0, False, False)])
        if states[-1][1:] != (dtr, rts):
            old = states[-1]
            states.append((t, dtr, rts))
            for listener in self.listeners:
                listener(device, old, states[-1])

    def states(self, device, begin, end):
        """The line states in force from `begin` to `end`: the one at
        `begin` first, then each change."""
        states = self.lines.get(device, [(0, False, False)])
        before = [s for s in states if s[0] <= begin]
        return before[-1:] + [s for s in states if begin < s[0] <= end]

    def devices(self, kind):
        return sorted(d for d in self.lines if d.startswith(kind))


def describe(states, t0):
    """Line states in ms from t0; the state in force before the first change
    is 'before'."""
    return ', '.join('%s DTR=%d RTS=%d' % ('%+.1f ms' % ((t - t0) * 1e3) if t else 'before', d, r)
                     for t, d, r in states)


# ---------------------------------------------------------------- judging

class Verdict:
    def __init__(self):
        self.failures = 0

    def check(self, ok, what, detail=''):
        print('%s - %s%s' % ('ok' if ok else 'not ok', what, (': ' + detail) if detail else ''), flush=True)
        if not ok:
            self.failures += 1
        return ok

    def note(self, text):
        print('# ' + text, flush=True)


def hex_image(text):
    """Address -> byte of an Intel HEX text (types 00, 02 and 04)."""
    image, base = {}, 0
    for line in text.splitlines():
        line = line.strip()
        if not line.startswith(':'):
            continue
        b = bytes.fromhex(line[1:])
        count, address, kind, data = b[0], (b[1] << 8) | b[2], b[3], b[4:4 + b[0]]
        if kind == 0:
            for i, v in enumerate(data):
                image[base + address + i] = v
        elif kind == 2:
            base = ((data[0] << 8) | data[1]) << 4
        elif kind == 4:
            base = ((data[0] << 8) | data[1]) << 16
    return image


def downloads(machine):
    """tag -> (exit status, seconds, what it printed) of each download in the guest."""
    result = {}
    for _, text in machine.lines:
        m = re.match(r'DOWNLOADED (\S+) rc=(\d+) seconds=([\d.]+)', text)
        if m:
            errors = [t.split(' ', 2)[2] for _, t in machine.lines
                      if t.startswith(('CLI-ERR %s ' % m.group(1), 'CLI-OUT %s ' % m.group(1)))]
            result[m.group(1)] = (int(m.group(2)), float(m.group(3)), errors)
    return result


# ---------------------------------------------------------------- scenarios

def ports_for(port, rundir, count=1, usb_properties=()):
    """The machine's devices: `count` ports of the kind under test, the first
    on far end COM1, the next on COM2."""
    devices = []
    if port == 'ttyUSB0':
        devices += ['-device', 'qemu-xhci,id=xhci']
        for i in range(count):
            devices += ['-chardev', 'serial,id=c%d,path=%s' % (i, os.path.join(rundir, 'COM%d' % (i + 1))),
                        '-device', ','.join(['usb-serial', 'chardev=c%d' % i, 'id=us%d' % i] +
                                            list(usb_properties))]
    else:
        for i in range(count):
            devices += ['-chardev', 'serial,id=s%d,path=%s' % (i, os.path.join(rundir, 'COM%d' % (i + 1))),
                        '-device', 'isa-serial,chardev=s%d,index=%d' % (i, i + 1)]
    return devices


def line_device(trace, port, index=0):
    """The trace's name of the port under test: the n-th USB adapter, or the
    UARTs' register (which names no device: the guest's own console writes
    it only while booting, so what follows the boot is the port's)."""
    if port == 'ttyS1':
        return 'uart'
    found = trace.devices('usb')
    return found[index] if len(found) > index else 'usb (none seen)'


def scenario_download(ctx):
    peers, v = ctx.peers, ctx.verdict
    flash, eeprom = os.path.join(ctx.rundir, 'flash.hex'), os.path.join(ctx.rundir, 'eeprom.hex')
    peers.start(1, 'target', '--quiet', '--flash-out', flash, '--eeprom-out', eeprom)
    images = {}

    def react(line):
        if line and line.startswith('DOWNLOADED '):
            tag = line.split()[1]
            images[tag] = tuple(open(p).read() if os.path.exists(p) else '' for p in (flash, eeprom))

    ctx.boot(ports_for(ctx.port, ctx.rundir), react=react)
    done = downloads(ctx.machine)
    examples = os.path.join(ctx.args.source, 'examples')
    cases = [('examples', [('blink.hex', 0), ('blink.eep', 1)]),
             ('big', [(os.path.join(ctx.guest, 'big.hex'), 0)])]
    for tag, files in cases:
        rc, seconds, errors = done.get(tag, (None, 0, []))
        v.check(rc == 0, 'download %s over %s exits 0' % (tag, ctx.port),
                'exit %s, %.2f s %s' % (rc, seconds, ' '.join(errors)))
        for name, which in files:
            want = hex_image(open(os.path.join(examples, name) if not os.path.isabs(name) else name).read())
            got = hex_image(images.get(tag, ('', ''))[which])
            same = {a: got.get(a) for a in want} == want
            if tag == 'examples':
                same = same and got == want
            v.check(same and want, "the target's %s image matches %s" % (('flash', 'EEPROM')[which],
                                                                           os.path.basename(name)),
                    '%d of %d bytes alike' % (sum(got.get(a) == b for a, b in want.items()), len(want)))


WINDOW_RATES = [1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200]
ADAPTER_RATES = [230400, 460800, 921600]


def speeds_in_force(changes, begin, end):
    before = [s for t, s in changes if t <= begin]
    return before[-1:] + [s for t, s in changes if begin < t <= end]


def scenario_baud(ctx):
    peers, v = ctx.peers, ctx.verdict
    peers.start(1, 'target', '--quiet')
    peers.watch_speeds(1)
    ctx.boot(ports_for(ctx.port, ctx.rundir),
             traces=['usb_serial_handle_control', 'usb_serial_set_baud', 'serial_update_parameters'])
    done = downloads(ctx.machine)
    device = line_device(ctx.trace, ctx.port)
    for rate in WINDOW_RATES + ADAPTER_RATES:
        begin, end = ctx.machine.mark('RATE-BEGIN %d' % rate), ctx.machine.mark('RATE-END %d' % rate)
        rc, _, errors = done.get('rate-%d' % rate, (None, 0, []))
        if begin is None or end is None:
            v.check(False, '%d bit/s' % rate, 'the guest never tried it')
            continue
        far = speeds_in_force(peers.speeds[1], begin, end)
        programmed = sorted({r for t, d, r in ctx.trace.rates if begin <= t <= end and d == device})
        refused = ctx.port == 'ttyS1' and rate > 115200
        if refused:
            said = [e for e in errors if 'does not take %d bit/s' % rate in e]
            v.check(rc == 4 and len(said) == 1, '%d bit/s refused by the 16550 with its reason' % rate,
                    'exit %s: %s' % (rc, ' | '.join(errors) or 'no error'))
            heard = peers.events(1, begin, end)
            v.check(rate not in far and not heard, 'nothing reaches the far end at %d bit/s' % rate,
                    'far end speeds %s, heard %s' % (far, heard))
            continue
        # A rate with no termios constant reaches the pty as QEMU's nearest
        # standard one; the rate the chip clocks is in the trace.
        near = [r for r in programmed if abs(r - rate) <= rate * 0.03]
        v.check(rc == 0 and (rate in far or near), '%d bit/s reaches the far end' % rate,
                'exit %s, far end %s, programmed %s %s' % (rc, far, programmed, ' '.join(errors)))


def scenario_reset(ctx):
    peers, v = ctx.peers, ctx.verdict
    peers.start(1, 'target', '--quiet')
    # The target resets on the edge that asserts its reset line.
    watched = {'line': 'dtr'}

    def on_change(device, old, new):
        index = 1 if watched['line'] == 'dtr' else 2
        if new[index] and not old[index]:
            os.kill(peers.procs[1].pid, signal.SIGUSR1)

    ctx.trace.listeners.append(on_change)

    def react(line):
        if line and line.startswith('PULSE-BEGIN '):
            watched['line'] = 'rts' if line.split()[1] == 'rts' else 'dtr'

    traces = ['usb_serial_handle_control'] + (['serial_write'] if ctx.port == 'ttyS1' else [])
    ctx.boot(ports_for(ctx.port, ctx.rundir), traces=traces, react=react)
    done = downloads(ctx.machine)
    device = line_device(ctx.trace, ctx.port)
    for lines in ('dtr', 'rts', 'dtr-rts'):
        for ms in (100, 500):
            tag = 'pulse-%s-%d' % (lines, ms)
            rc, seconds, errors = done.get(tag, (None, 0, []))
            begin, end = ctx.machine.mark('PULSE-BEGIN %s %d' % (lines, ms)), ctx.machine.mark(
                'PULSE-END %s %d' % (lines, ms))
            if begin is None or end is None:
                v.check(False, '--reset %s --reset-time %d' % (lines, ms), 'the guest never ran it')
                continue
            states = ctx.trace.states(device, begin, end)
            for name, index in (('DTR', 1), ('RTS', 2)):
                if name.lower() not in lines.split('-'):
                    continue
                pulse = pulse_of(states, index, ms)
                v.check(pulse is not None, '--reset %s --reset-time %d: %s asserted for %d ms, then idle'
                        % (lines, ms, name, ms), describe(states, states[0][0] if states[0][0] else begin))
            v.check(rc == 0, '--reset %s --reset-time %d: the target answers the wait handshake' % (lines, ms),
                    'exit %s, %.2f s %s' % (rc, seconds, ' '.join(errors)))


def pulse_of(states, index, ms):
    """The length of the assertion of one line (index 1 DTR, 2 RTS) that lasts
    at least `ms` (and at most what the guest's timers and the emulation may
    add), from idle to idle, after which the line stays idle; None if none."""
    level = []
    for state in states:
        if not level or level[-1][1] != state[index]:
            level.append((state[0], state[index]))
    for i in range(1, len(level) - 1):
        (t_up, up), (t_down, down) = level[i], level[i + 1]
        if up and not down and not level[i - 1][1]:
            held = (t_down - t_up) * 1e3
            after = [s for _, s in level[i + 1:]]
            # An emulated guest on a crowded host wakes late, by up to a
            # couple of hundred ms; the faults this guards against are pulses
            # of under 40 ms and a line left asserted.
            if ms - 1 <= held <= ms + 250 and not any(after):
                return held
    return None


def scenario_open(ctx):
    peers, v = ctx.peers, ctx.verdict
    peers.start(1, 'target', '--quiet')
    peers.start(2, 'display')
    traces = ['usb_serial_handle_control'] + (['serial_write'] if ctx.port == 'ttyS1' else [])
    ctx.boot(ports_for(ctx.port, ctx.rundir, count=2), traces=traces)
    m = ctx.machine
    loader_dev, console_dev = line_device(ctx.trace, ctx.port, 0), line_device(ctx.trace, ctx.port, 1)
    if ctx.port == 'ttyS1':
        console_dev = 'uart'

    def window(begin, end, device):
        b, e = m.mark(begin), m.mark(end)
        if b is None or e is None:
            return None
        return ctx.trace.states(device, b, e)

    loader = window('LOADER-BEGIN', 'LOADER-END', loader_dev)
    rc = downloads(m).get('loader', (None,))[0]
    v.check(loader is not None and rc == 0, "the loader's download (exit 0)", 'exit %s' % rc)
    if loader:
        v.note("the loader's open and close: " + describe(loader, loader[0][0] or m.mark('LOADER-BEGIN')))
    # What the driver itself does, for the console's choice: the lines as
    # the driver holds them just after an open that follows a close at B0.
    probe = [t for _, t in m.lines if t.startswith('PROBE-LINES ')]
    v.note('the driver: an open after a close at B0: %s' % (probe[0][len('PROBE-LINES '):] if probe else 'no probe'))
    for cycle in (1, 2):
        states = window('CONSOLE-OPEN %d' % cycle, 'CONSOLE-CLOSED %d' % cycle, console_dev)
        read = [t for _, t in m.lines if t.startswith('CONSOLE-READ %d ' % cycle)]
        v.check(states is not None and read and '(nothing)' not in read[0],
                "the console's open %d reads the module back" % cycle, read[0] if read else 'no mark')
        if not states:
            continue
        t0 = m.mark('CONSOLE-OPEN %d' % cycle)
        held = asserted_time(states[1:] if states[0][0] == 0 else states, m.mark('CONSOLE-CLOSED %d' % cycle))
        # The console holds DTR and RTS inactive. Linux raises both at an
        # open and again whenever the rate leaves B0, so the best a program
        # can do is lower them at once and keep them low until it closes.
        v.check(held <= CONSOLE_RAISE_MS and not (states[-1][1] or states[-1][2]),
                "the console's open %d lowers DTR and RTS at once and holds them inactive" % cycle,
                'asserted for %.2f ms: %s' % (held, describe(states, t0)))
    boxes = [t for _, t in m.lines if t.startswith('CONSOLE-BOX cycles ')]
    v.check(not boxes, 'the console shows no box', ' | '.join(boxes))


# What the kernel's raise and the console's lowering may cost under emulation
# (measured 0.3-6 ms).
CONSOLE_RAISE_MS = 20


def asserted_time(states, end):
    """How long either line was asserted among these states, in ms."""
    total = 0.0
    for i, (t, d, r) in enumerate(states):
        stop = states[i + 1][0] if i + 1 < len(states) else end
        if (d or r) and t:
            total += (stop - t) * 1e3
    return total


def accepted(peers, n):
    return peers.log_text(n).count('accepted')


def scenario_unplug(ctx):
    peers, v = ctx.peers, ctx.verdict
    peers.start(1, 'target')
    peers.start(2, 'display')
    # The target's adapter is pulled once the target has taken 500 more
    # records; the display's at once.
    state = {'pull': None, 'pulled': [], 'plugged': {}}

    def react(line):
        m = re.match(r'(PULL|REPLUG) us(\d)', line or '')
        if m and m.group(1) == 'PULL':
            state['pull'] = (m.group(2), accepted(peers, 1) + (500 if m.group(2) == '0' else 0))
        elif m:
            ctx.machine.command('device_add', driver='usb-serial', chardev='c' + m.group(2), id='us' + m.group(2))
            state['plugged'][m.group(2)] = time.time()
        if state['pull'] and accepted(peers, 1) >= state['pull'][1]:
            ctx.machine.command('device_del', id='us' + state['pull'][0])
            state['pulled'].append(state['pull'][0])
            state['pull'] = None

    ctx.boot(ports_for(ctx.port, ctx.rundir, count=2), react=react)
    m = ctx.machine
    said = lambda prefix: [t[len(prefix):] for _, t in m.lines if t.startswith(prefix)]
    v.check(state['pulled'] == ['0', '0', '1'], 'the adapters were pulled: twice in a download, once under the '
            'console', 'pulled %s' % state['pulled'])

    # The command line.
    rc, seconds, errors = downloads(m).get('unplug', (None, 0, []))
    reasons = [e for e in errors if re.search(r'error|no longer there|lost|removed', e, re.I)
               and 'zentaq.txt' not in e]
    v.check(rc == 4 and len(reasons) == 1, 'the command line exits 4 with one reason',
            'exit %s: %s' % (rc, ' | '.join(reasons)))
    v.check(any('no longer there' in e for e in reasons), "the command line's reason says the device is gone",
            ' | '.join(reasons))
    number = lambda t: re.search(r'COM\d+', t).group(0) if re.search(r'COM\d+', t) else None
    before = [t for t in said('PORT-LIST before ') if 'ttyUSB0' in t]
    after = [t for t in said('PORT-LIST after ') if 'ttyUSB0' in t]
    v.check(before and after and number(before[0]) == number(after[0]),
            'the replugged adapter is listed under its number', '%s then %s' % (before[:1], after[:1]))
    rc2, seconds2, errors2 = downloads(m).get('replugged', (None, 0, []))
    v.check(rc2 == 0, 'the next download after the replug succeeds',
            'exit %s, %.2f s %s' % (rc2, seconds2, ' '.join(errors2)))

    # The two windows: one box, the port closed, the list following the device.
    for who, prefix in (("the loader's window", 'WINDOW'), ('the console', 'CONSOLE')):
        boxes = said('%s-BOX unplug ' % prefix)
        v.check(len(boxes) == 1, '%s shows one box for the unplug' % who, ' | '.join(boxes) or 'no box')
        v.check(said('%s-PORT unplug' % prefix) == [' closed'], '%s closes the port' % who,
                ' '.join(said('%s-PORT unplug' % prefix)) or 'no mark')
        v.check(said('%s-LISTED-GONE ' % prefix) == ['yes'], "%s's port list shows the device gone" % who,
                ' '.join(said('%s-LISTED-GONE ' % prefix)))
        listed = said('%s-LISTED ' % prefix)
        ms = int(listed[0].split()[1]) if listed and listed[0].startswith('yes') else None
        v.check(ms is not None and ms <= 1000, "%s's port list has the device back within a second" % who,
                '%s ms after its node appeared' % ms)
    window = said('WINDOW-BOX replugged ')
    v.check(window == ['Flash File successfully downloaded.'], "the loader's window downloads after the replug",
            ' | '.join(window) or 'no box')
    read = said('CONSOLE-READ 2 ')
    v.check(read and read[0] != '(nothing)', 'the console reads the module back after the replug',
            ' '.join(read) or 'no mark')


def scenario_udev(ctx):
    peers, v = ctx.peers, ctx.verdict
    peers.start(1, 'target', '--quiet')
    rundir = ctx.rundir
    devices = ['-device', 'qemu-xhci,id=xhci',
               '-chardev', 'serial,id=c0,path=%s' % os.path.join(rundir, 'COM1'),
               '-device', 'usb-serial,chardev=c0,id=us0,serial=FM-A1']
    for i in (1, 2):
        devices += ['-chardev', 'null,id=n%d' % i,
                    '-device', 'usb-serial,chardev=n%d,id=us%d,serial=FM-TWIN,always-plugged=on' % (i, i)]

    def react(line):
        if not line:
            return
        if line.startswith('SWAP-UNPLUG'):
            ctx.machine.command('device_del', id='us0')
        elif line.startswith('SWAP-NEWCOMER'):
            ctx.machine.command('chardev-add', id='n3', backend={'type': 'null', 'data': {}})
            ctx.machine.command('device_add', driver='usb-serial', chardev='n3', id='us3', serial='FM-B2',
                                **{'always-plugged': True})
        elif line.startswith('SWAP-REPLUG'):
            ctx.machine.command('device_add', driver='usb-serial', chardev='c0', id='us0', serial='FM-A1')

    ctx.boot(devices, react=react)
    m = ctx.machine
    listing = lambda tag: [t.split(' ', 2)[2] for _, t in m.lines if t.startswith('PORT-LIST %s ' % tag)]
    first, second = listing('first'), listing('second')
    v.note('ports at first: ' + ' | '.join(first))
    v.note('ports after the swap: ' + ' | '.join(second))

    def number_of(lines, needle):
        for t in lines:
            if needle in t:
                n = re.search(r'COM(\d+)', t)
                return n and int(n.group(1))
        return None

    a1, a1_again = number_of(first, 'FM-A1'), number_of(second, 'FM-A1')
    v.check(a1 is not None and a1 == a1_again, 'the adapter keeps its number across a replug by its by-id name',
            'Com %s, then Com %s' % (a1, a1_again))
    twins = [number_of([t], 'FM-TWIN') for t in first if 'FM-TWIN' in t]
    v.check(len(twins) == 2 and len(set(twins)) == 2 and None not in twins,
            'two adapters with one serial number have distinct numbers', 'numbers %s' % twins)
    twins2 = [number_of([t], 'FM-TWIN') for t in second if 'FM-TWIN' in t]
    v.check(sorted(twins) == sorted(twins2), 'the twins keep their numbers by their by-path names',
            '%s then %s' % (twins, twins2))
    rc, seconds, errors = downloads(m).get('logged', (None, 0, []))
    v.check(rc == 0, 'a download by the number', 'exit %s %s' % (rc, ' '.join(errors)))
    log = [t for _, t in m.lines if t.startswith('PRODUCTION-LOG ')]
    v.check(any('"usbSerialNumber":"FM-A1"' in t for t in log), "the production log records the adapter's "
            'serial number', ' '.join(log)[:300])


def scenario_targetend(ctx):
    peers, v = ctx.peers, ctx.verdict
    peers.start(1, 'target')
    state = {'ended': None}

    def react(line):
        if state['ended'] is None and ctx.machine.mark('TARGET-END-START') and accepted(peers, 1) >= 300:
            peers.end(1)
            state['ended'] = time.time()

    ctx.boot(ports_for(ctx.port, ctx.rundir, usb_properties=['always-plugged=on']), react=react)
    m = ctx.machine
    rc, seconds, errors = downloads(m).get('ended', (None, 0, []))
    v.check(state['ended'] is not None, 'the far end ended in the middle of the download')
    v.check(m.mark('DEVICE-STAYS') is not None, 'the port stays')
    gone = [e for e in errors if re.search(r'no longer there|removed|unplug', e)]
    silent = [e for e in errors if re.search(r'Did not receive a response|no response', e)]
    # Off a terminal the question after a silent line is answered abort: a line
    # failure (8), never a cancel; a silence at the end of the file is 2.
    v.check(rc in (2, 8) and silent and not gone,
            'the loader reports a target that stopped answering, not an unplug',
            'exit %s: %s' % (rc, ' | '.join(silent + gone)))


SCENARIOS = {'download': scenario_download, 'baud': scenario_baud, 'reset': scenario_reset,
             'open': scenario_open, 'unplug': scenario_unplug, 'udev': scenario_udev,
             'targetend': scenario_targetend}


class Context:
    def __init__(self, args, guest, rundir, port, verdict):
        self.args, self.guest, self.rundir, self.port, self.verdict = args, guest, rundir, port, verdict
        self.peers = Peers(args, rundir)
        self.trace = Trace(os.path.join(rundir, 'trace.log'))
        self.machine = None

    def boot(self, devices, traces=('usb_serial_handle_control',), react=lambda line: None):
        def both(line):
            self.trace.poll()
            react(line)
        self.machine.start(devices, traces)
        finished = self.machine.run(both, self.args.timeout)
        if finished and self.machine.qemu.returncode < 0:
            self.machine.ended('the guest was running')
        time.sleep(0.1)
        self.trace.poll()
        text = self.machine.console_text()
        ready = self.machine.mark('GUEST-READY')
        self.verdict.note('guest ready %.1f s after QEMU started (%s)' %
                          ((ready - self.machine.t0) if ready else -1, self.machine.accel))
        for failure in re.findall(r'(?:GUEST-FAILED|CHECK-FAIL) .*', text):
            self.verdict.check(False, failure)
        if not finished:
            raise CannotRun('the guest did not finish within %d s (console in %s)'
                            % (self.args.timeout, os.path.join(self.rundir, 'console.log')))
        if 'GUEST-DONE 0' not in text:
            raise CannotRun('the guest scenario did not complete: %s' % text.splitlines()[-3:])


def run(args):
    name = 'kernel %s %s' % (args.scenario, args.port)
    started = time.time()
    rundir = os.path.join(args.build, 'tests', 'kernel', 'runs', '%s-%s' % (args.scenario, args.port))
    for attempt in (1, 2):
        verdict = Verdict()
        ctx = None
        try:
            guest = build_guest(args)
            ctx = Context(args, guest, rundir, args.port, verdict)
            ctx.machine = Machine(args, guest, args.scenario, args.port, rundir)
            SCENARIOS[args.scenario](ctx)
        except EmulatorCrashed as e:
            if attempt == 1:
                verdict.note('%s; the scenario runs once more' % e)
                shutil.rmtree(rundir + '-crashed', ignore_errors=True)
                os.rename(rundir, rundir + '-crashed')
                continue
            verdict.check(False, 'the scenario could not run', str(e))
        except CannotRun as e:
            verdict.check(False, 'the scenario could not run', str(e))
        except Exception:
            verdict.check(False, 'the driver failed', traceback.format_exc())
        finally:
            if ctx:
                if ctx.machine:
                    ctx.machine.stop()
                ctx.peers.stop()
        break
    print('%s %s in %.1f s (logs in %s)' % ('PASS' if not verdict.failures else 'FAIL', name,
                                             time.time() - started, rundir), flush=True)
    return 0 if not verdict.failures else 1


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--build', required=True)
    ap.add_argument('--source', required=True)
    ap.add_argument('--timeout', type=float, default=200, help='seconds a guest may take')
    sub = ap.add_subparsers(dest='what', required=True)
    sub.add_parser('guest')
    r = sub.add_parser('run')
    r.add_argument('scenario', choices=sorted(SCENARIOS))
    r.add_argument('port', choices=['ttyUSB0', 'ttyS1'])
    args = ap.parse_args()
    args.build, args.source = os.path.abspath(args.build), os.path.abspath(args.source)
    if args.what == 'guest':
        try:
            print(build_guest(args))
            return 0
        except CannotRun as e:
            print('FAIL %s' % e)
            return 1
    return run(args)


if __name__ == '__main__':
    sys.exit(main())
