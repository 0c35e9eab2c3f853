#!/usr/bin/env python3
"""A soak of the whole system: mail that another program also reads, with crashes.

    python3 bench/mail/soak.py [--prefix DIR] [--seconds 300] [--rate 4] [--rename-ms 500] [--pick random|newest]
                               [--app-kills 5] [--host-kills 5] [--comeback 30] [--quiet 10]
                               [--settle 60] [--seed N] [--backend ADDRESS] [--keep]

Starts an installed system headless with scripts/start-system.sh over a
fresh Maildir, as mail_stream.py does (default prefix: build/default
installed into a temporary folder), then for --seconds
  - delivers --rate messages a second the Maildir way (tmp/, then renamed
    into new/), each spam or ham at random: spam from the sender on the
    run's block list (so its verdict is certain), ham from an unlisted one;
    every Message-ID is unique and recorded;
  - as another program reading the Maildir (an IMAP server, a console
    reader) would, every --rename-ms renames a random file of the inbox's
    new/ (with --pick newest, the newest one) into cur/ with the suffix
    ":2," (still unread);
  - kills the application (Quorvane) --app-kills times and the mail host
    --host-kills times with SIGKILL at random moments. The mail host is
    started again at once, with the command line and environment
    start-system.sh gave it; the application must come back by itself (the
    plug-in asks the launch agent when verdicts wait) within --comeback
    seconds, or it is recorded as not back and started here.
After the last delivery it waits until the Maildir has not changed for
--quiet seconds with no spam left in the inbox (at most --settle seconds),
then reads every file's Message-ID and prints one table: delivered, spam,
ham in the inbox, spam left in the inbox, ham in the junk folder, lost
(found nowhere), doubled (in more than one file), the kills and renames,
and whether the application came back by itself after each kill. Exits 1
when spam is left, ham is in junk, or a message is lost or doubled. The
run folder (logs under run/logs and run/home/.local/share/Quorvane/Logs) is
kept with --keep.
Not part of CI: a soak run by hand.
"""
import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ left in the checkout by the import
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mail_stream  # noqa: E402  (its helpers: the message, the Maildir, the system)

INBOX_PARTS = ("new", "cur")
JUNK = ".Quorvane"


def utc():
    return time.strftime("%H:%M:%S", time.gmtime()) + f".{int(time.time() * 1000) % 1000:03d}"


def bus_owner(environment, name):
    """The process id owning NAME on the run's session bus, or None."""
    result = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                             "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                             f"string:{name}"], env=environment, capture_output=True, text=True, timeout=10)
    for line in result.stdout.splitlines():
        if "uint32" in line:
            return int(line.split()[-1])
    return None


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        return False


def launch_record(pid):
    """The command line and environment of a running process, to start it again alike."""
    with open(f"/proc/{pid}/cmdline", "rb") as source:
        command = [part.decode() for part in source.read().split(b"\0") if part]
    with open(f"/proc/{pid}/environ", "rb") as source:
        environment = dict(entry.decode().split("=", 1) for entry in source.read().split(b"\0") if b"=" in entry)
    return command, environment


def relaunch(record, log):
    """Starts a program again in a session of its own, as start-system.sh does; its output is appended."""
    command, environment = record
    with open(log, "ab") as out:
        out.write(f"--- {utc()} started again by soak.py\n".encode())
        out.flush()
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=out, env=environment,
                                   start_new_session=True)
    return process


def message_id(path):
    """The Message-ID of a message file, or None."""
    try:
        with open(path, "rb") as source:
            for line in source:
                if line in (b"\r\n", b"\n"):
                    return None
                if line.lower().startswith(b"message-id:"):
                    return line.split(b":", 1)[1].strip().decode()
    except FileNotFoundError:
        return None
    return None


def folders(root):
    """Every mailbox folder of the Maildir++: the inbox (""), then the subfolders."""
    yield ""
    for name in sorted(os.listdir(root)):
        if name.startswith(".") and os.path.isdir(os.path.join(root, name)):
            yield name


def snapshot(root):
    """Every file name of the Maildir, per folder and part."""
    files = set()
    for folder in folders(root):
        for part in ("new", "cur", "tmp"):
            try:
                files.update((folder, part, n) for n in os.listdir(os.path.join(root, folder, part)))
            except FileNotFoundError:
                pass
    return frozenset(files)


class Soak:
    def __init__(self, arguments, system, maildir):
        self.arguments = arguments
        self.system = system
        self.maildir = maildir
        self.random = random.Random(arguments.seed)
        self.kinds = {}  # Message-ID -> "spam" or "ham"
        self.delivered_at = {}  # Message-ID -> (seconds since the start, file name)
        self.renames = 0
        self.renamed_spam = 0  # spam renamed while still in new/, before its move
        self.rename_misses = 0  # the file was gone (moved by the host) between listing and renaming
        self.kills = []  # dicts: what, when, pid, back (seconds or None), how
        self.app_record = launch_record(system.pid("Quorvane"))
        self.host_record = launch_record(system.pid("mail-host"))
        self.host_processes = []
        self.waiting = None  # the application kill waiting for its comeback
        self.host_waiting = None  # the mail host kill waiting for the new one on the bus
        self.start = time.monotonic()

    def log(self, text):
        print(f"{utc()} +{time.monotonic() - self.start:7.2f}s  {text}", flush=True)

    def deliver(self, number):
        kind = "spam" if self.random.random() < 0.5 else "ham"
        identity = f"<soak-{number}@bench.test>"
        self.kinds[identity] = kind
        name = self.maildir.deliver(mail_stream.message(kind, number, "soak"))
        self.delivered_at[identity] = (time.monotonic() - self.start, name)

    def rename(self):
        new = os.path.join(self.maildir.path, "new")
        names = [n for n in os.listdir(new) if not n.startswith(".")]
        if not names:
            return
        # Delivered names begin with the time, so the largest is the newest:
        # the one most likely still waiting for its verdict.
        name = max(names) if self.arguments.pick == "newest" else self.random.choice(names)
        kind = self.kinds.get(message_id(os.path.join(new, name)))
        try:
            # A reader that saw it keeps it unread: no S flag.
            os.rename(os.path.join(new, name), os.path.join(self.maildir.path, "cur", name.split(":", 1)[0] + ":2,"))
            self.renames += 1
            if kind == "spam":
                self.renamed_spam += 1
        except FileNotFoundError:
            self.rename_misses += 1

    def kill_application(self):
        pid = bus_owner(self.system.environment, "org.quorvane.Quorvane")
        if pid is None:
            self.log("application kill skipped: it is not on the bus")
            return
        os.kill(pid, signal.SIGKILL)
        kill = {"what": "application", "when": time.monotonic() - self.start, "at": utc(), "pid": pid,
                "back": None, "how": "waiting"}
        self.kills.append(kill)
        self.waiting = kill
        self.log(f"killed the application (pid {pid})")

    def kill_host(self):
        pid = bus_owner(self.system.environment, "org.quorvane.MailHost")
        if pid is None:
            self.log("mail host kill skipped: it is not on the bus")
            return
        os.kill(pid, signal.SIGKILL)
        kill = {"what": "mail host", "when": time.monotonic() - self.start, "at": utc(), "pid": pid,
                "back": None, "how": "started by soak.py"}
        self.kills.append(kill)
        self.log(f"killed the mail host (pid {pid})")
        # start-system.sh does not start it again: done here, once its name is free.
        deadline = time.monotonic() + 10
        while (alive(pid) or bus_owner(self.system.environment, "org.quorvane.MailHost") == pid) \
                and time.monotonic() < deadline:
            time.sleep(0.02)
        process = relaunch(self.host_record, os.path.join(self.system.run, "logs", "mail-host.log"))
        self.host_processes.append(process)
        self.host_waiting = kill
        self.log(f"started the mail host again (pid {process.pid})")

    def check_host(self):
        """Whether the mail host started again is on the bus."""
        kill = self.host_waiting
        owner = bus_owner(self.system.environment, "org.quorvane.MailHost")
        if owner and owner != kill["pid"]:
            kill["back"] = time.monotonic() - self.start - kill["when"]
            self.log(f"the mail host is on the bus again after {kill['back']:.2f} s (pid {owner})")
            self.host_waiting = None
        elif time.monotonic() - self.start - kill["when"] > 30:
            kill["how"] = "started by soak.py, NOT on the bus within 30 s"
            self.log("the mail host started again is NOT on the bus within 30 s")
            self.host_waiting = None

    def check_comeback(self, force=False):
        """Whether the killed application is back; after --comeback seconds it is started here."""
        kill = self.waiting
        if not kill:
            return
        owner = bus_owner(self.system.environment, "org.quorvane.Quorvane")
        waited = time.monotonic() - self.start - kill["when"]
        if owner and owner != kill["pid"]:
            kill["back"], kill["how"] = waited, "by itself"
            kill["new pid"] = owner
            self.log(f"the application came back by itself after {waited:.2f} s (pid {owner})")
            self.waiting = None
        elif waited > self.arguments.comeback or force:
            kill["how"] = "NOT by itself: started by soak.py"
            process = relaunch(self.app_record, os.path.join(self.system.run, "logs", "Quorvane.log"))
            self.log(f"the application did NOT come back within {waited:.1f} s; started it (pid {process.pid})")
            self.waiting = None

    def schedule(self, seconds):
        """Kill moments: one in each of as many equal slots of 5 % to 90 % of the run, at random in it."""
        kinds = ["application"] * self.arguments.app_kills + ["mail host"] * self.arguments.host_kills
        self.random.shuffle(kinds)
        slot = 0.85 * seconds / max(1, len(kinds))
        return sorted((0.05 * seconds + slot * (i + self.random.uniform(0.1, 0.9)), kind)
                      for i, kind in enumerate(kinds))

    def run(self):
        arguments = self.arguments
        total = int(arguments.rate * arguments.seconds)
        kills = self.schedule(arguments.seconds)
        rename_every = arguments.rename_ms / 1000
        next_rename = rename_every
        next_check = 0.0
        number = 0
        self.start = time.monotonic()
        self.log(f"soak: {total} messages at {arguments.rate}/s for {arguments.seconds:g} s; "
                 f"kills at {', '.join(f'{t:.1f} s ({k})' for t, k in kills)}")
        while number < total:
            now = time.monotonic() - self.start
            if now >= number / arguments.rate:
                self.deliver(number)
                number += 1
            if now >= next_rename:
                self.rename()
                next_rename += rename_every
            if kills and now >= kills[0][0]:
                _, kind = kills.pop(0)
                if self.waiting or self.host_waiting:
                    self.log(f"{kind} kill postponed: the last one killed is not back yet")
                    kills.insert(0, (now + 1, kind))
                elif kind == "mail host":
                    self.kill_host()
                else:
                    self.kill_application()
            if (self.waiting or self.host_waiting) and now >= next_check:
                if self.host_waiting:
                    self.check_host()
                if self.waiting:
                    self.check_comeback()
                next_check = now + 0.2
            due = min([number / arguments.rate, next_rename] + [k[0] for k in kills[:1]])
            time.sleep(max(0.0, min(0.02, due - (time.monotonic() - self.start))))
        for _, kind in kills:  # the run ended before them (a slow machine)
            self.log(f"{kind} kill not done: the deliveries ended first")
        self.log(f"last delivery; {self.renames} renames so far")
        self.settle()

    def spam_in_inbox(self):
        files = snapshot(self.maildir.path)
        return sum(1 for folder, part, name in files if folder == "" and part in INBOX_PARTS
                   and self.kinds.get(message_id(os.path.join(self.maildir.path, part, name))) == "spam")

    def settle(self):
        """Waits until nothing changes for --quiet seconds with no spam left in the inbox, --settle at most."""
        began = time.monotonic()
        last = snapshot(self.maildir.path)
        changed = time.monotonic()
        while time.monotonic() - began < self.arguments.settle:
            if self.host_waiting:
                self.check_host()
            if self.waiting:
                self.check_comeback()
            time.sleep(0.5)
            now = snapshot(self.maildir.path)
            if now != last:
                last, changed = now, time.monotonic()
            elif time.monotonic() - changed >= self.arguments.quiet and not self.waiting \
                    and not self.host_waiting and not self.spam_in_inbox():
                break
        if self.waiting:
            self.check_comeback(force=True)
        self.log(f"settled after {time.monotonic() - began:.1f} s "
                 f"(unchanged for {time.monotonic() - changed:.1f} s)")

    def count(self):
        """Where every delivered Message-ID lies now."""
        found = {}  # Message-ID -> [(folder, part, name)]
        for folder, part, name in snapshot(self.maildir.path):
            identity = message_id(os.path.join(self.maildir.path, folder, part, name))
            if identity in self.kinds:
                found.setdefault(identity, []).append((folder, part, name))
        inbox = {i for i, places in found.items() if any(f == "" and p in INBOX_PARTS for f, p, _ in places)}
        junk = {i for i, places in found.items() if any(f == JUNK and p in INBOX_PARTS for f, p, _ in places)}
        spam = {i for i, k in self.kinds.items() if k == "spam"}
        ham = set(self.kinds) - spam
        counts = {
            "delivered": set(self.kinds),
            "spam delivered": spam,
            "ham delivered": ham,
            "ham in the inbox": ham & inbox,
            "spam in junk": spam & junk,
            "spam left in the inbox": spam & inbox,
            "ham in junk": ham & junk,
            "elsewhere": {i for i, places in found.items()
                          if any((f, p) not in (("", "new"), ("", "cur"), (JUNK, "new"), (JUNK, "cur"))
                                 for f, p, _ in places)},
            "lost": set(self.kinds) - set(found),
            "doubled": {i for i, places in found.items() if len(places) > 1},
        }
        return counts, found

    def report(self):
        counts, found = self.count()
        print()
        print("soak summary")
        for key, members in counts.items():
            print(f"  {key:<24} {len(members):>7}")
        app = [k for k in self.kills if k["what"] == "application"]
        host = [k for k in self.kills if k["what"] == "mail host"]
        by_itself = [k for k in app if k["how"] == "by itself"]
        print(f"  {'renames (new/ -> cur/)':<24} {self.renames:>7}   (of spam not yet moved: {self.renamed_spam}; "
              f"missed, file gone: {self.rename_misses})")
        print(f"  {'application kills':<24} {len(app):>7}   back by itself: {len(by_itself)} of {len(app)}")
        print(f"  {'mail host kills':<24} {len(host):>7}")
        for kill in self.kills:
            back = f"back after {kill['back']:.2f} s" if kill["back"] is not None else "not back"
            print(f"    {kill['at']} UTC +{kill['when']:7.2f}s  {kill['what']:<11} pid {kill['pid']:<8} "
                  f"{back}, {kill['how']}")
        faults = ("spam left in the inbox", "ham in junk", "lost", "doubled")
        for key in faults + ("elsewhere",):
            for identity in sorted(counts[key], key=lambda i: self.delivered_at[i][0])[:20]:
                when, name = self.delivered_at[identity]
                places = ", ".join(os.path.join(f, p, n) for f, p, n in found.get(identity, [])) or "nowhere"
                print(f"  {key}: {identity} ({self.kinds[identity]}, delivered at +{when:.2f}s as {name}): {places}")
        failed = any(counts[key] for key in faults)
        print(f"  result: {'FAULT' if failed else 'ok'}")
        return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--prefix", help="an installed system (default: build/default installed afresh)")
    parser.add_argument("--seconds", type=float, default=300)
    parser.add_argument("--rate", type=float, default=4)
    parser.add_argument("--rename-ms", type=float, default=500, help="how often another program renames")
    parser.add_argument("--pick", choices=("random", "newest"), default="random",
                        help="the file of new/ that is renamed: any, or the newest")
    parser.add_argument("--app-kills", type=int, default=5)
    parser.add_argument("--host-kills", type=int, default=5)
    parser.add_argument("--comeback", type=float, default=30,
                        help="seconds the application has to come back by itself after a kill")
    parser.add_argument("--quiet", type=float, default=10, help="seconds without change that end the wait")
    parser.add_argument("--settle", type=float, default=60, help="longest wait after the last delivery")
    parser.add_argument("--seed", type=int, help="the random choices' seed (default: from the clock)")
    parser.add_argument("--backend", help="the classification server's address (default: a free loopback one)")
    parser.add_argument("--keep", action="store_true", help="keep the run folder")
    arguments = parser.parse_args()
    if arguments.seed is None:
        arguments.seed = int(time.time() * 1000) % 1_000_000
    if arguments.rate <= 0 or arguments.seconds <= 0 or arguments.rename_ms <= 0:
        parser.error("--rate, --seconds and --rename-ms must be positive")

    work = tempfile.mkdtemp(prefix="qv-soak.")
    status = 1
    soak = None
    system = None
    try:
        prefix = mail_stream.install(work, arguments.prefix)
        maildir_path = mail_stream.new_maildir(work)
        system = mail_stream.System(work, prefix, maildir_path, arguments.backend)
        system.start()
        print(f"soak: seed {arguments.seed}, run folder {work}", flush=True)
        time.sleep(2)  # the application's engine settles
        soak = Soak(arguments, system, mail_stream.Maildir(maildir_path))
        soak.run()
        status = soak.report()
    finally:
        if system:
            system.stop()
        if soak:
            # Mail hosts started here that start-system.sh did not stop (it stops the bus owner).
            for process in soak.host_processes:
                if process.poll() is None:
                    process.terminate()
                    try:
                        process.wait(timeout=15)
                    except subprocess.TimeoutExpired:
                        process.kill()
                        process.wait()
        if arguments.keep:
            print("run folder:", work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    return status


def interrupted(signum, frame):
    raise KeyboardInterrupt


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, interrupted)
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.exit(130)
