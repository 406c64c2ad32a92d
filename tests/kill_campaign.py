#!/usr/bin/env python3
"""Kills crm-test-host with SIGKILL during backups, restores and start-ups, and
checks after every kill what the next start must hold.

Not run by ctest: a campaign of a few hundred kills takes minutes. Usage:

    tests/kill_campaign.py build/crm-test-host [--rounds 300] [--seed 1] [--fat]
        [--data-fuse] [--chosen-calls] [--no-second]

Each round starts the host on one data folder (the next start also clears what
the last kill left), does one thing and kills the host at a random moment:

- save a lead (an acknowledged write must survive every later kill);
- a backup into a folder of the user's choice, sometimes with a second
  instance starting on the same data folder while it runs (its start-up
  clean-up must not touch the running copy's marker or partial file; with
  --no-second no second instance starts, here nor beside restores);
- a restore of an earlier backup (the workspace is afterwards either as it was
  or as the backup holds it), also sometimes beside a second instance's start;
- a bare start-up, killed while it clears the folders;
- a restore over a workspace file that another program damaged (one that no
  longer opens, one in WAL mode, one with a WAL or a hot journal a killed
  program left): after the next start the file is either the damaged one
  with its WAL or journal, byte for byte, or the restored one with no journal
  or WAL beside it, every safety copy that is not a backup holds the damaged
  bytes exactly, and the folder the restore built the file in is gone (a
  user's folder named alike stays);
- half the time (not with --no-second), a second instance that is already
  listening on the same data folder saves new leads, one after another, while
  such a restore runs, until the restore answers or is killed. Each of its
  commands must answer within HANG_SECONDS with a saved lead, "database is
  locked", or the text every command answers on that damaged file (asked of
  a host started on a copy of it), never anything else ("attempt to write a
  readonly database"); after the next start every lead it acknowledged is in
  the workspace file or in a `before-restore-` safety copy that this restore
  wrote (a save acknowledged before the restore took its lock is replaced by
  the backup, and the safety copy then holds it). Its commands open the
  damaged file as any program would, which rolls a hot journal back, or
  writes a WAL into the file, and then saves there: so the workspace file
  after the next start, and a safety copy, may also be the damaged file as
  opened that way (the same rows, judged by a copy opened by this script's
  SQLite), with some of the second instance's leads added; the restored file
  may hold some of them too, and nothing else (a file so opened may be sound
  again, and its restore then copies through SQLite: killed before the
  commit, it leaves SQLite's own journal, which gives that file back);
- with --chosen-calls (needs strace): such a restore over a file with a WAL
  or hot journal, its host run under strace, which kills it with SIGKILL as
  it enters its first unlink of the live file's -journal, -wal or -shm (one
  drawn at random), with the same checks. Where the data folder cannot swap
  two names, the restore removes these in that order and then renames the
  restored file over the live one, so these kills land before, inside and at
  the end of that window; where it can swap names they are never reached,
  and the restore runs to its end;
- where a FUSE mount can be made: a backup onto a folder mounted through
  bindfs, followed by a start while that mount does not answer (its daemon
  stopped) or is gone (unmounted): the host must still reach `listening` and
  answer, and the marker must stay until a start that can reach the folder
  clears it;
- with --fat: a backup onto FAT mounted through fusefat, a disk that can make
  a file neither without a name nor under a second name, so that kills land
  while a creating file is unlocked and while the backup's name is reserved
  by an empty file; after such a kill the user sometimes makes an empty file
  under the backup's name, which must survive the next start (where the
  copy's marker does not record that it was reserving that name). fusefat
  garbles files beyond about 2 MiB whoever writes them, so with --fat the
  workspace is kept to about 1 MB (a larger one is refused there, never kept
  malformed, which the native tests check).

With --data-fuse the whole data folder (the host's --data-dir) lies on a
bindfs mount, a file system that cannot swap two names, so restores over
damaged workspace files take the path without the swap; everything else
runs as without it. That mount is never stopped: the data folder is the
program's own, and a start on a data disk that does not answer may wait.

After each kill it starts the host again and checks: the workspace's leads
are exactly those that acknowledged work implies (or one of the two states an
unacknowledged step allows); no partial file, journal or marker is left in the
chosen folder or in "recovery"; every file with a backup's name is a whole
backup; and the user's own files, among them backups named like the program's
markers and partial files, are all still there, unchanged. Exits non-zero on
the first broken rule and prints the figures at the end.
"""

import argparse
import ctypes
import hashlib
import json
import os
import random
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

TOKEN = "campaign-token"
WORKSPACE = "ws-1"
ADMIN = {"workspace": WORKSPACE, "user": "u-1", "profile_token": "secret", "name": "Ann",
         "email": "ann@example.com", "role": "administrator"}
UUID = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"
PARTIAL = re.compile(r"crmbackup-partial-" + UUID + r"\.tmp(-journal|-wal|-shm)?$")
MARKER = re.compile(r"partial-backup-" + UUID + "$")
CREATING = re.compile(r"crmbackup-creating-")
# A folder beside the workspace's own in which a restore builds the file.
RESTORING = re.compile(r"crmrestore-" + UUID + "$")
# What a safety copy of a damaged workspace file keeps beside it.
SAFETY_COMPANION = re.compile(r"before-restore-" + UUID + r"\.crmbackup(-wal|-journal)$")
# How long the start-up clean-up, which runs after `listening`, may take.
CLEANUP_SECONDS = 60
# How long a second instance's command may wait for a restore's locks before
# it counts as hanging: a few busy time-outs (5 s) on a loaded machine.
HANG_SECONDS = 60
LOCKED = "database is locked"


class Mount:
    """A FUSE mount whose daemon runs in the foreground as our child."""

    def __init__(self, argv, at):
        self.argv, self.at = argv, at
        self.proc = None

    def mount(self):
        os.makedirs(self.at, exist_ok=True)
        parent = os.stat(os.path.dirname(self.at)).st_dev
        self.proc = subprocess.Popen(self.argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while os.stat(self.at).st_dev == parent:
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.unmount()
                return False
            time.sleep(0.01)
        return True

    def stop(self):
        self.proc.send_signal(signal.SIGSTOP)

    def resume(self):
        self.proc.send_signal(signal.SIGCONT)

    def unmount(self):
        if self.proc is None:
            return
        self.proc.send_signal(signal.SIGCONT)
        subprocess.run(["umount", "-l", self.at], stderr=subprocess.DEVNULL)
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait()
        self.proc = None


def bindfs(source, at):
    """A bindfs mount of `source` at `at`, or None where none can be made."""
    if not (os.access("/dev/fuse", os.W_OK) and shutil.which("bindfs")):
        return None
    os.makedirs(source, exist_ok=True)
    mount = Mount(["bindfs", "-f", source, at], at)
    return mount if mount.mount() else None


def can_swap_names(folder):
    """Whether the file system of `folder` swaps two names in one call."""
    libc = ctypes.CDLL(None, use_errno=True)
    a, b = os.path.join(folder, "swap-probe-a"), os.path.join(folder, "swap-probe-b")
    os.mkdir(a)
    os.mkdir(b)
    try:
        at_cwd, rename_exchange = -100, 2
        return libc.renameat2(at_cwd, os.fsencode(a), at_cwd, os.fsencode(b), rename_exchange) == 0
    finally:
        os.rmdir(a)
        os.rmdir(b)


def killed_entering_removal(path):
    """The strace command line that runs a program and kills it with SIGKILL
    as it enters its first unlink of `path`, before the file goes. (With
    --seccomp-bpf, strace 6.1 lets the call through.)"""
    return ["strace", "-f", "-qq", "-o", "/dev/null", "-P", path, "-e", "trace=unlink,unlinkat",
            "-e", "inject=unlink,unlinkat:signal=KILL:when=1"]


class Host:
    # `prefix`: a command line that runs the host, as strace does.
    def __init__(self, binary, data, prefix=()):
        self.proc = subprocess.Popen([*prefix, binary, "--data-dir", data, "--token", TOKEN, "--machine-id", "campaign"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.traced = bool(prefix)
        self.port = None

    def wait_listening(self):
        line = self.proc.stdout.readline()
        match = re.match(r"listening http://127\.0\.0\.1:(\d+)", line)
        if not match:
            raise RuntimeError("the host did not start: %r" % line)
        self.port = int(match.group(1))
        return self

    def post(self, path, body, timeout=120):
        request = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), data=json.dumps(body).encode(),
                                         headers={"Authorization": "Bearer " + TOKEN,
                                                  "Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=timeout) as reply:
            return json.loads(reply.read() or b"null")

    def invoke(self, cmd, args=None):
        return self.post("/invoke", {"cmd": cmd, "args": args or {}})

    def kill(self):
        if self.proc.poll() is None:
            victims = [self.proc.pid]
            if self.traced:
                # The host is strace's child; a killed strace would let it run
                # on. Its end ends strace.
                with open("/proc/%d/task/%d/children" % (self.proc.pid, self.proc.pid)) as f:
                    victims = [int(pid) for pid in f.read().split()] or victims
            for pid in victims:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        self.proc.wait()
        self.proc.stdout.close()


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def workspace_file(data):
    return os.path.join(data, "workspaces", hashlib.sha256(WORKSPACE.encode()).hexdigest(), "velmarcrm.db")


def whole_backup_leads(path):
    """The lead names of a whole, sound backup; raises for anything else."""
    db = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    try:
        return whole_leads(db)
    finally:
        db.close()


def whole_leads(db):
    if db.execute("PRAGMA integrity_check").fetchone()[0] != "ok":
        raise RuntimeError("integrity check failed")
    if db.execute("PRAGMA user_version").fetchone()[0] != 4:
        raise RuntimeError("not at version 4")
    if db.execute("SELECT id FROM workspace").fetchone()[0] != WORKSPACE:
        raise RuntimeError("another workspace")
    return frozenset(row[0] for row in db.execute("SELECT name FROM leads"))


class Contents:
    """What a workspace file holds, as SQLite reads it once a program opened
    it (a hot journal rolled back, a WAL written into the file): its header's
    version and id, its workspace rows, leads, and its change log up to its
    last entry."""

    def __init__(self, db):
        if db.execute("PRAGMA integrity_check").fetchone()[0] != "ok":
            raise RuntimeError("integrity check failed")
        self.header = (db.execute("PRAGMA user_version").fetchone()[0],
                       db.execute("PRAGMA application_id").fetchone()[0])
        self.workspace = tuple(row[0] for row in db.execute("SELECT id FROM workspace ORDER BY id"))
        self.leads = frozenset(row[0] for row in db.execute("SELECT name FROM leads"))
        self.last_event = db.execute("SELECT coalesce(max(id), 0) FROM events").fetchone()[0]
        self.events = events_digest(db, self.last_event)


def events_digest(db, last):
    digest = hashlib.sha256()
    for row in db.execute("SELECT id, entity, record, message FROM events WHERE id <= ? ORDER BY id", (last,)):
        digest.update(repr(row).encode())
    return digest.hexdigest()


def opened_copy(path, read, scratch):
    """`read(db)` on a copy of the file `path`, with the WAL or journal
    beside it, opened by this script's SQLite (which rolls back or writes in
    what lay beside it, on the copy only)."""
    folder = tempfile.mkdtemp(dir=scratch)
    try:
        copy = os.path.join(folder, "copy.db")
        for suffix in ("", "-wal", "-journal"):
            if os.path.exists(path + suffix):
                shutil.copyfile(path + suffix, copy + suffix)
        db = sqlite3.connect(copy)
        try:
            return read(db)
        finally:
            db.close()
    finally:
        shutil.rmtree(folder)


def contents(path, scratch):
    """The Contents of `path` opened as a copy, or None where it does not read."""
    try:
        return opened_copy(path, Contents, scratch)
    except Exception:
        return None


def misfit(path, reference, added, scratch):
    """Why `path` is not the file `reference` describes with some of the leads
    named in `added` saved into it since (their rows come after its own), or
    None when it is."""
    def read(db):
        held = Contents(db)
        if (held.header, held.workspace) != (reference.header, reference.workspace):
            return "another header or workspace row"
        if not reference.leads <= held.leads or not held.leads - reference.leads <= added:
            return "leads %s, expected %s and some of %s" % (sorted(held.leads), sorted(reference.leads),
                                                              sorted(added))
        if events_digest(db, reference.last_event) != reference.events:
            return "another change log"
        return None
    try:
        return opened_copy(path, read, scratch)
    except Exception as e:
        return str(e) or type(e).__name__


def lead(n):
    return {"name": "Lead %d" % n, "owner": "Ann", "status": "New", "company_name": "Company %d" % n,
            "email": "lead%d@example.com" % n, "phone": "555 %06d" % n, "source": "Web", "notes": "",
            "company": None, "contact": None, "link_existing_contact": False, "follow_up": ""}


def run_sql(path, script):
    db = sqlite3.connect(path, isolation_level=None)
    try:
        db.executescript(script)
    finally:
        db.close()


def overwrite(path, data, at=0):
    with open(path, "r+b") as f:
        f.seek(at)
        f.write(data)


def wal_left_behind(path):
    """A WAL that a killed program left, whose committed frames delete the
    workspace row: the file alone is sound, the two together are not this
    workspace."""
    run_sql(path, "PRAGMA journal_mode=WAL")
    with open(path, "rb") as f:
        main = f.read()
    db = sqlite3.connect(path, isolation_level=None)
    db.execute("PRAGMA wal_autocheckpoint=0")
    db.execute("DELETE FROM workspace")
    with open(path + "-wal", "rb") as f:
        wal = f.read()
    db.close()
    overwrite(path, main)
    with open(path + "-wal", "wb") as f:
        f.write(wal)


def hot_journal(path):
    """A journal that a program killed inside a transaction left: pages of the
    transaction are in the file already, the journal that undoes them lies
    beside it."""
    db = sqlite3.connect(path, isolation_level=None)
    db.execute("PRAGMA cache_size=2")
    db.execute("BEGIN")
    db.execute("UPDATE events SET message=lower(message)")
    with open(path, "rb") as f:
        during = f.read()
    with open(path + "-journal", "rb") as f:
        journal = f.read()
    db.execute("ROLLBACK")
    db.close()
    with open(path, "wb") as f:
        f.write(during)
    with open(path + "-journal", "wb") as f:
        f.write(journal)


DAMAGES = [
    ("user_version 5", lambda p: run_sql(p, "PRAGMA user_version=5")),
    ("truncated to half", lambda p: os.truncate(p, os.path.getsize(p) // 2)),
    ("first 100 bytes zeroed", lambda p: overwrite(p, bytes(100))),
    ("a text file", lambda p: (os.truncate(p, 0), overwrite(p, b"my notes\n"))),
    ("user_version 0", lambda p: run_sql(p, "PRAGMA user_version=0")),
    ("application_id changed", lambda p: run_sql(p, "PRAGMA application_id=7")),
    ("workspace row deleted", lambda p: run_sql(p, "DELETE FROM workspace")),
    ("workspace id changed", lambda p: run_sql(p, "UPDATE workspace SET id='other'")),
    ("workspace table dropped", lambda p: run_sql(p, "DROP TABLE workspace")),
    ("WAL with 8 KiB pages", lambda p: run_sql(p, "PRAGMA page_size=8192; VACUUM; PRAGMA journal_mode=WAL")),
    ("WAL left by a killed program", wal_left_behind),
    ("hot journal left by a killed program", hot_journal),
]
# The damages that leave a WAL or journal beside the file.
COMPANION_DAMAGES = [d for d in DAMAGES if d[1] in (wal_left_behind, hot_journal)]


class SecondWriter:
    """A second instance on the campaign's data folder that, once `start`ed,
    saves new leads one after another on a thread of its own while `busy()`
    holds. Each answer must be a saved lead, "database is locked" or
    `damaged_text` (what a command answers on the damaged file, None where it
    saves), within HANG_SECONDS; the first that is not ends the loop as
    `broken`."""

    def __init__(self, campaign, damaged_text, seed):
        self.campaign, self.damaged_text = campaign, damaged_text
        self.random = random.Random(seed)
        self.host = Host(campaign.binary, campaign.data).wait_listening()
        self.attempted, self.acknowledged = set(), set()
        self.answers = {}
        self.broken = None
        self.busy = None
        self.thread = threading.Thread(target=self.run)

    def start(self, busy):
        self.busy = busy
        self.thread.start()

    def run(self):
        while self.busy() and not self.broken:
            self.campaign.next_lead += 1
            name = "Lead %d" % self.campaign.next_lead
            self.attempted.add(name)
            try:
                answer = self.host.post("/invoke", {"cmd": "change",
                                                    "args": {"action": "lead", "input": lead(self.campaign.next_lead)}},
                                        timeout=HANG_SECONDS)
            except Exception as e:
                self.broken = "a command of the second instance got no answer within %d s: %r" % (HANG_SECONDS, e)
                return
            if "ok" in answer:
                self.acknowledged.add(name)
                kind = "saved"
            elif answer.get("err") == LOCKED:
                kind = "database is locked"
            elif self.damaged_text is not None and answer.get("err") == self.damaged_text:
                kind = "the damaged file's own text"
            else:
                self.broken = "a command of the second instance answered %s" % answer
                return
            self.answers[kind] = self.answers.get(kind, 0) + 1
            # Now and then a pause, so that commands also start at every
            # moment of the restore rather than only back to back.
            if self.random.random() < 0.5:
                time.sleep(self.random.uniform(0, self.campaign.write_seconds))

    # Waits for the command under way to answer, then kills the instance.
    def end(self):
        if self.busy:
            self.thread.join()
        self.campaign.kill(self.host)
        for kind, n in self.answers.items():
            self.campaign.count("second-instance commands during restores over damaged files: " + kind, n)
        if self.broken:
            self.campaign.fail(self.broken)


class Campaign:
    def __init__(self, binary, work, seed, fat, data_fuse=False, chosen_calls=False, seconds=True):
        self.binary = binary
        self.work = work
        self.data = os.path.join(work, "data")
        self.mounts = []
        if data_fuse:
            # Never stopped nor unmounted while a host may run: the data
            # folder is the program's own, and a start may wait on it.
            data_mount = bindfs(os.path.join(work, "data-disk"), self.data)
            if not data_mount:
                print("no FUSE mount could be made for the data folder (needs /dev/fuse and bindfs)")
                sys.exit(2)
            self.mounts.append(data_mount)
            if can_swap_names(self.data):
                data_mount.unmount()
                print("the data folder's FUSE mount swaps names: restores would not take the path this mode tries")
                sys.exit(2)
        if chosen_calls and not shutil.which("strace"):
            print("--chosen-calls needs strace")
            sys.exit(2)
        self.chosen_calls = chosen_calls
        self.seconds = seconds
        self.chosen = os.path.join(work, "chosen")
        self.recovery = os.path.join(self.data, "recovery")
        self.workspaces = os.path.join(self.data, "workspaces")
        # The user's own folder beside the workspaces, named like a restore's.
        self.user_restoring = os.path.join(self.workspaces, "crmrestore-0b4a3c2e-6f1d-4e8a-9b7c-5d2e1f0a9b8c-mine")
        os.makedirs(self.chosen)
        self.folders = [self.chosen, self.recovery]
        self.stick = bindfs(os.path.join(work, "stick-source"), os.path.join(work, "stick"))
        if self.stick:
            self.mounts.append(self.stick)
            self.folders.append(self.stick.at)
        else:
            print("no FUSE mount could be made: the stopped and absent mount rounds are left out")
        self.fat = None
        if fat:
            image = os.path.join(work, "fat.img")
            with open(image, "wb") as f:
                f.truncate(1 << 30)
            made = subprocess.run(["/sbin/mkfs.vfat", "-F", "32", image], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL).returncode == 0
            fat_mount = Mount(["fusefat", "-f", "-o", "rw+", image, os.path.join(work, "fat")],
                              os.path.join(work, "fat"))
            if not made or not os.access("/dev/fuse", os.W_OK) or not fat_mount.mount():
                print("no FAT mount could be made (needs /dev/fuse, fusefat and mkfs.vfat)")
                sys.exit(2)
            self.fat = fat_mount
            self.mounts.append(self.fat)
            self.folders.append(self.fat.at)
        self.random = random.Random(seed)
        self.damaged_copies = set()  # sha256 of damaged workspace files a safety copy may hold
        self.damaged_wals = set()    # and of the WALs and journals beside them
        # The Contents of damaged files as a program opens them, which a safety
        # copy may hold with some of the leads that second instances tried.
        self.opened_damaged = []
        self.second_leads = set()
        self.sound_safety_copies = set()  # sha256 of safety copies that check_safety_copy passed
        self.damaged_texts = {}     # damage -> what a command answers on it (None: it saves)
        self.backup_contents_cache = {}
        self.scratch = os.path.join(work, "scratch")
        os.makedirs(self.scratch)
        self.leads = frozenset()   # what the workspace must hold
        self.backups = {}          # backup path -> the leads it holds
        self.users_files = {}      # path -> sha256 of files the program did not create
        self.counts = {}
        self.next_lead = 0
        self.backup_rounds = 0     # names every round's backup, answered or not
        self.host = None

    def count(self, key, n=1):
        self.counts[key] = self.counts.get(key, 0) + n

    def fail(self, text):
        print("FAILED after %s: %s" % (json.dumps(self.counts), text))
        sys.exit(1)

    def start(self):
        self.host = Host(self.binary, self.data).wait_listening()

    # Whether a start can reach `listening` within CLEANUP_SECONDS.
    def start_in_time(self):
        host = Host(self.binary, self.data)
        timer = threading.Timer(CLEANUP_SECONDS, host.kill)
        timer.start()
        try:
            host.wait_listening()
        except Exception:
            return None
        finally:
            timer.cancel()
        return host

    def kill(self, host=None):
        (host or self.host).kill()
        self.count("kills")

    def prepare(self):
        self.start()
        if self.host.post("/test/account", ADMIN) != {"ok": None}:
            self.fail("no sign-in")
        self.host.invoke("snapshot")
        db = sqlite3.connect(workspace_file(self.data))
        # About 6 MB of change log, so that a paced copy takes many steps;
        # about 1 MB (still many steps) where backups go to fusefat.
        rows = 4000 if self.fat else 24000
        db.execute("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<?) "
                   "INSERT INTO events(entity,record,message) SELECT 'lead', x, hex(randomblob(110)) FROM n", (rows,))
        db.commit()
        db.close()
        started = time.monotonic()
        for _ in range(3):
            self.write()
        self.write_seconds = (time.monotonic() - started) / 3
        # The user's own files, named like the program's markers and partial files.
        december = os.path.join(self.recovery, "partial-backup-december.crmbackup")
        started = time.monotonic()
        self.backup_to(december)
        # Kills fall anywhere from the start of a step to a little after its
        # usual end, so that some steps finish and most are cut.
        self.backup_seconds = time.monotonic() - started
        self.users_files[december] = sha(december)
        if self.fat:
            started = time.monotonic()
            self.backup_to(os.path.join(self.fat.at, "first.crmbackup"))
            self.fat_backup_seconds = time.monotonic() - started
        os.makedirs(self.recovery, exist_ok=True)
        for folder, name, text in [
                (self.recovery, "partial-backup-0b4a3c2e-6f1d-4e8a-9b7c-5d2e1f0a9b8c.crmbackup", "user"),
                (self.recovery, "partial-backup-notes", os.path.join(self.chosen, "notes.txt")),
                (self.chosen, "crmbackup-partial-mine.crmbackup", "user"),
                (self.chosen, "notes.txt", "user"),
                (self.user_restoring, "velmarcrm.db", "user")]:
            path = os.path.join(folder, name)
            os.makedirs(folder, exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
            self.users_files[path] = sha(path)

    def write(self):
        self.next_lead += 1
        name = "Lead %d" % self.next_lead
        answer = self.host.invoke("change", {"action": "lead", "input": lead(self.next_lead)})
        if "ok" not in answer:
            self.fail("a save failed: %s" % answer)
        self.leads = self.leads | {name}

    def backup_to(self, path):
        if self.host.post("/test/dialogs", {"answers": [path]}) != {"ok": None}:
            self.fail("dialogs")
        answer = self.host.invoke("backup_file", {"restore": False})
        if answer != {"ok": path}:
            self.fail("a backup failed: %s" % answer)
        self.backups[path] = self.leads

    # Runs `call` on a thread; the answer, or None when the host was killed first.
    def in_background(self, call):
        result = {}

        def run():
            try:
                result["answer"] = call()
            except Exception:
                pass
        thread = threading.Thread(target=run)
        thread.start()
        return thread, result

    def round_write(self):
        self.next_lead += 1
        name = "Lead %d" % self.next_lead
        thread, result = self.in_background(
            lambda: self.host.invoke("change", {"action": "lead", "input": lead(self.next_lead)}))
        time.sleep(self.random.uniform(0, 1.5 * self.write_seconds))
        self.kill()
        thread.join()
        if "answer" in result:
            if "ok" not in result["answer"]:
                self.fail("a save failed: %s" % result["answer"])
            self.leads = self.leads | {name}
            return [self.leads]
        self.count("writes killed unanswered")
        return [self.leads, self.leads | {name}]

    def round_backup(self, folder=None, seconds=None):
        self.backup_rounds += 1
        path = os.path.join(folder or self.chosen, "b-%d.crmbackup" % self.backup_rounds)
        self.host.post("/test/dialogs", {"answers": [path]})
        thread, result = self.in_background(lambda: self.host.invoke("backup_file", {"restore": False}))
        second = self.maybe_second("backup")
        time.sleep(self.random.uniform(0, 2 * (seconds or self.backup_seconds)))
        self.kill()
        thread.join()
        self.end_second(second)
        if "answer" in result:
            if result["answer"] != {"ok": path}:
                self.fail("a backup failed: %s" % result["answer"])
            self.backups[path] = self.leads
        else:
            self.count("backups killed unanswered")
            # An empty file there is the name's reservation on a disk without
            # hard links, never a backup: the next start removes it.
            if os.path.exists(path) and os.path.getsize(path) > 0:
                self.count("backups finished but unanswered")
                self.backups[path] = self.leads
        return [self.leads]

    # Half the time, a second instance starts on the same data folder while
    # the first one copies: its start-up clean-up runs beside the copy.
    def maybe_second(self, during):
        if self.random.random() >= 0.5 or not self.seconds:
            return None
        time.sleep(self.random.uniform(0, 0.5 * self.backup_seconds))
        self.count("second instances started during a " + during)
        return Host(self.binary, self.data)

    def end_second(self, second):
        if second:
            if self.random.random() < 0.5:
                second.wait_listening()
            self.kill(second)

    def round_restore(self):
        source = self.random.choice(sorted(self.backups))
        self.host.post("/test/dialogs", {"answers": [source]})
        thread, result = self.in_background(lambda: self.host.invoke("backup_file", {"restore": True}))
        second = self.maybe_second("restore")
        time.sleep(self.random.uniform(0, 5 * self.backup_seconds))
        self.kill()
        thread.join()
        self.end_second(second)
        if "answer" in result:
            if result["answer"] != {"ok": source}:
                self.fail("a restore failed: %s" % result["answer"])
            self.leads = self.backups[source]
            return [self.leads]
        self.count("restores killed unanswered")
        return [self.leads, self.backups[source]]

    # A backup onto the stick killed mid-way, then a start while the stick
    # does not answer or is gone: the start reaches `listening` and answers,
    # and the stick's marker stays for a start that reaches it.
    def round_stick(self):
        allowed = self.round_backup(self.stick.at)
        markers = [name for name in os.listdir(self.recovery) if MARKER.match(name)]
        stopped = self.random.random() < 0.5
        if stopped:
            self.stick.stop()
        else:
            # As the desktop unplugs a stick: its folder goes with it.
            self.stick.unmount()
            os.rmdir(self.stick.at)
        self.count("starts while the stick is " + ("stopped" if stopped else "gone"))
        host = self.start_in_time()
        if host is None:
            self.stick.resume() if stopped else self.stick.mount()
            self.fail("no `listening` while the stick was " + ("stopped" if stopped else "gone"))
        answer = host.invoke("backup_status")
        if "ok" not in answer:
            self.fail("no answer while the stick was away: %s" % answer)
        if not stopped:
            # Nothing waits on the absent folder: the clean-up ends, and must
            # keep the marker.
            deadline = time.monotonic() + CLEANUP_SECONDS
            while any(CREATING.match(n) or PARTIAL.match(n) for n in os.listdir(self.recovery)):
                if time.monotonic() > deadline:
                    self.fail("the clean-up of recovery did not end")
                time.sleep(0.05)
        self.kill(host)
        left = [name for name in os.listdir(self.recovery) if MARKER.match(name)]
        if not set(markers) <= set(left):
            self.fail("a marker of the stick was dropped while the stick was away")
        if stopped:
            self.stick.resume()
        elif not self.stick.mount():
            self.fail("the stick could not be mounted again")
        return allowed

    # Whether a marker left in "recovery" records that its copy was about to
    # reserve `path` (or had): an empty file there is then the copy's own.
    def recorded_reservation(self, path):
        for name in os.listdir(self.recovery):
            if MARKER.match(name):
                with open(os.path.join(self.recovery, name), "rb") as f:
                    fields = f.read().split(b"\0")
                if len(fields) == 5 and fields[2] == os.fsencode(path) and fields[4] == b"reserved":
                    return True
        return False

    # A backup onto FAT killed mid-way. Where its name is free afterwards and
    # the copy's marker does not record the reservation (a kill in between
    # the two leaves the name to the copy), the user half the time saves an
    # empty file under it before the next start: a file of the user's, which
    # the clean-up must leave.
    def round_fat(self):
        allowed = self.round_backup(self.fat.at, self.fat_backup_seconds)
        path = os.path.join(self.fat.at, "b-%d.crmbackup" % self.backup_rounds)
        if os.path.exists(path):
            pass
        elif self.recorded_reservation(path):
            self.count("kills between the marker's record and the reservation")
        elif self.random.random() < 0.5:
            open(path, "wb").close()
            self.users_files[path] = sha(path)
            self.count("empty files of the user's made under a killed backup's name")
        if any(os.path.getsize(os.path.join(self.fat.at, n)) == 0 and os.path.join(self.fat.at, n) not in
               self.users_files for n in os.listdir(self.fat.at) if n.endswith(".crmbackup")):
            self.count("kills that left a reserved name on FAT")
        if any(CREATING.match(n) for n in os.listdir(self.fat.at)):
            self.count("kills that left a creating file on FAT")
        return allowed

    # Another program damages the workspace file while the host is stopped;
    # the user restores a good backup and the host is killed at a random
    # moment, or with `removal` as it enters its first unlink of the live
    # file's companion of that suffix. After the next start the file is the
    # damaged one, byte for byte with its journal or WAL, or the restored one
    # with no journal or WAL beside it. Half the time a second instance saves
    # leads meanwhile (see SecondWriter): the file may then also be the
    # damaged one as that instance opened it, and either may hold some of its
    # leads; each lead it acknowledged is in the file or in this restore's
    # safety copy.
    def round_damaged_restore(self, damages=DAMAGES, removal=None):
        self.kill()
        live = workspace_file(self.data)
        label, damage = self.random.choice(damages)
        self.count("damaged restore rounds: " + label)
        damage(live)
        damaged = sha(live)
        companions = {}  # the damaged file's WAL or journal -> its sha256
        for suffix in ("-wal", "-journal"):
            if os.path.exists(live + suffix):
                companions[live + suffix] = sha(live + suffix)
        self.damaged_copies.add(damaged)
        self.damaged_wals.update(companions.values())
        source = self.random.choice(sorted(self.backups))
        writing = self.seconds and self.random.random() < 0.5
        opened = None  # the damaged file as a program opens it
        if writing:
            writer_seed = self.random.random()
            opened = contents(live, self.scratch)
            if opened:
                self.opened_damaged.append(opened)
            text = self.damaged_text(label, live)
        safety_copies = set(os.listdir(self.recovery))
        if removal:
            self.host = Host(self.binary, self.data, killed_entering_removal(live + removal)).wait_listening()
        else:
            self.start()
        writer = None
        if writing:
            self.count("second instances saving during a restore over a damaged file")
            writer = SecondWriter(self, text, writer_seed)
        self.host.post("/test/dialogs", {"answers": [source]})
        thread, result = self.in_background(lambda: self.host.invoke("backup_file", {"restore": True}))
        if writer:
            writer.start(thread.is_alive)
        if removal:
            # Unanswered: killed at the call.
            thread.join()
            self.count("chosen calls " + ("never reached" if "answer" in result else "reached, the host killed there"))
        else:
            time.sleep(self.random.uniform(0, 3 * self.backup_seconds))
        self.kill()
        thread.join()
        if writer:
            writer.end()
            self.second_leads |= writer.attempted
        added = writer.attempted if writer else frozenset()
        restored = self.backups[source]
        if "answer" in result and result["answer"] != {"ok": source}:
            self.fail("a restore over a damaged file (%s) failed: %s" % (label, result["answer"]))
        if sha(live) == damaged and any(not os.path.exists(path) or sha(path) != digest
                                        for path, digest in companions.items()):
            # What a start must finish or undo before the workspace opens.
            self.count("kills that left the damaged file without its WAL or journal until the next start")
        self.start()
        self.wait_for_cleanup()
        if writer:
            found = self.leads_held([live] + [os.path.join(self.recovery, name) for name in
                                              set(os.listdir(self.recovery)) - safety_copies
                                              if name.startswith("before-restore-") and name.endswith(".crmbackup")])
            lost = writer.acknowledged - found
            if lost:
                self.fail("leads the second instance saved during a restore over a damaged file (%s) are neither in "
                          "the workspace file nor in its safety copy after the next start: %s" % (label, sorted(lost)))
            self.count("second-instance leads acknowledged during restores over damaged files",
                       len(writer.acknowledged))
        held = None
        if sha(live) == damaged:
            if "answer" in result:
                self.fail("a restore over a damaged file answered, and the damaged file stayed")
            self.count("damaged restores killed, the damaged file kept after the next start")
            for path, digest in companions.items():
                if not os.path.exists(path) or sha(path) != digest:
                    self.fail("the damaged file lost or changed %s (%s) after the next start" %
                              (os.path.basename(path), label))
        else:
            for suffix in ("-journal", "-wal"):
                if not os.path.exists(live + suffix):
                    continue
                # The second instance opened the damaged file first (its hot
                # journal rolled back), so the restore copied through SQLite
                # and was killed before its commit: SQLite's own journal, which
                # gives back the file the second instance opened.
                if (suffix == "-journal" and writer and opened and "answer" not in result
                        and misfit(live, opened, added, self.scratch) is None):
                    self.count("restores through SQLite's copy killed before their commit")
                    continue
                self.fail("%s lies beside the restored file after the next start (%s)" % (suffix, label))
            try:
                whole_backup_leads(live)
                misfit_restored = misfit(live, self.backup_contents(source), added, self.scratch)
            except Exception as e:
                misfit_restored = "neither the damaged one nor the restored one: %s" % e
            if misfit_restored is None:
                held = contents(live, self.scratch).leads
                if "answer" not in result:
                    self.count("damaged restores killed, the restored file in place after the next start")
            elif writer and opened and misfit(live, opened, added, self.scratch) is None:
                if "answer" in result:
                    self.fail("a restore over a damaged file answered, and the damaged file stayed as the second "
                              "instance opened it (%s)" % label)
                self.count("damaged restores killed, the damaged file as the second instance opened it kept")
            else:
                self.fail("after the next start the workspace file (%s) is not the restored one: %s" %
                          (label, misfit_restored))
        if held is None:
            # The user restores again, to the end.
            self.host.post("/test/dialogs", {"answers": [source]})
            answer = self.host.invoke("backup_file", {"restore": True})
            if answer != {"ok": source}:
                self.fail("a restore over a damaged file (%s) failed: %s" % (label, answer))
            held = restored
        self.kill()
        self.leads = held
        return [held]

    # What a command answers on the damaged file `live` (None where it
    # saves), asked once per damage of a host started on a copy of it.
    def damaged_text(self, label, live):
        if label not in self.damaged_texts:
            data = tempfile.mkdtemp(dir=self.scratch)
            copy = workspace_file(data)
            os.makedirs(os.path.dirname(copy))
            shutil.copyfile(os.path.join(self.data, "account.sqlite"), os.path.join(data, "account.sqlite"))
            for suffix in ("", "-wal", "-journal"):
                if os.path.exists(live + suffix):
                    shutil.copyfile(live + suffix, copy + suffix)
            host = Host(self.binary, data).wait_listening()
            answer = host.invoke("change", {"action": "lead", "input": lead(0)})
            host.kill()
            shutil.rmtree(data)
            self.damaged_texts[label] = None if "ok" in answer else answer["err"]
        return self.damaged_texts[label]

    def backup_contents(self, path):
        if path not in self.backup_contents_cache:
            self.backup_contents_cache[path] = contents(path, self.scratch)
        return self.backup_contents_cache[path]

    # The names of the leads in the files `paths`, each read as a copy with
    # its WAL or journal (none from a file that does not read).
    def leads_held(self, paths):
        found = set()
        for path in paths:
            try:
                found |= opened_copy(path, lambda db: {row[0] for row in db.execute("SELECT name FROM leads")},
                                     self.scratch)
            except Exception:
                pass
        return found

    # A restore over a file with a WAL or journal beside it, killed as it
    # enters the removal of one of the live file's companions. Where the data
    # folder cannot swap names, the restore removes them in this order before
    # it renames the restored file into place, so the later two land between
    # the journal's removal and that rename.
    def round_chosen_call(self):
        removal = self.random.choice(["-journal", "-wal", "-shm"])
        self.count("kills entering the removal of " + removal)
        return self.round_damaged_restore(COMPANION_DAMAGES, removal)

    def round_start(self):
        self.kill()
        host = Host(self.binary, self.data)
        time.sleep(self.random.uniform(0, 0.03))
        self.kill(host)
        self.count("start-ups killed")
        return [self.leads]

    def leftovers(self):
        return ([os.path.join(folder, name) for folder in self.folders for name in os.listdir(folder)
                 if PARTIAL.match(name) or MARKER.match(name) or CREATING.match(name) or self.reservation(folder, name)]
                + [os.path.join(self.workspaces, name) for name in os.listdir(self.workspaces) if RESTORING.match(name)])

    # An empty file under the name of a backup the campaign asked for: the
    # reservation that a copy onto a disk without hard links makes.
    def reservation(self, folder, name):
        path = os.path.join(folder, name)
        if not name.endswith(".crmbackup") or path in self.users_files:
            return False
        try:
            return os.path.getsize(path) == 0
        except FileNotFoundError:  # removed by the clean-up since the folder was listed
            return False

    # The start-up clean-up runs after `listening`: waits until it has
    # cleared what the program left, or gives up after CLEANUP_SECONDS.
    def wait_for_cleanup(self):
        deadline = time.monotonic() + CLEANUP_SECONDS
        while self.leftovers() and time.monotonic() < deadline:
            time.sleep(0.05)

    def check(self, allowed):
        left = self.leftovers()
        for path in left:
            if RESTORING.match(os.path.basename(path)):
                self.count("restore folders left by kills")
        if left:
            self.count("kills that left a partial file or marker")
            self.count("partial files and markers left by kills", len(left))
        self.start()
        self.wait_for_cleanup()
        snapshot = self.host.invoke("snapshot")
        if "ok" not in snapshot:
            self.fail("the workspace does not answer: %s" % snapshot)
        for suffix in ("-journal", "-wal"):
            if os.path.exists(workspace_file(self.data) + suffix):
                self.count("workspace %s files seen after a start" % suffix)
        leads = frozenset(l["name"] for l in snapshot["ok"]["leads"])
        if leads not in allowed:
            self.fail("leads %s, expected one of %s" % (sorted(leads), [sorted(a) for a in allowed]))
        self.leads = leads
        for folder in self.folders:
            for name in os.listdir(folder):
                path = os.path.join(folder, name)
                # A safety copy keeps the journal or WAL that lay beside the
                # workspace file, under its own name with the same suffix.
                if SAFETY_COMPANION.match(name):
                    owner = path[:path.rindex("-")]
                    if not os.path.exists(owner):
                        self.fail("%s lies without its safety copy" % path)
                    if sha(path) not in self.damaged_wals:
                        self.fail("%s is not the WAL or journal of a damaged file" % path)
                    continue
                if self.reservation(folder, name):
                    self.fail("an empty file under a backup's name after a start: %s" % path)
                if PARTIAL.match(name) or MARKER.match(name) or CREATING.match(name) or name.endswith("-journal"):
                    self.fail("left after a start: %s" % path)
                if name.endswith(".crmbackup") and path not in self.users_files:
                    if name.startswith("before-restore-"):
                        self.check_safety_copy(path)
                        continue
                    try:
                        held = whole_backup_leads(path)
                    except Exception as e:
                        self.fail("%s is not a whole backup: %s" % (path, e))
                    if path in self.backups and held != self.backups[path]:
                        self.fail("%s holds other leads than when it was written" % path)
        for name in os.listdir(self.workspaces):
            if RESTORING.match(name):
                self.fail("a restore's folder left after a start: %s" % name)
        for path, digest in self.users_files.items():
            if not os.path.exists(path) or sha(path) != digest:
                self.fail("a file of the user's changed or went: %s" % path)

    # A safety copy holds the bytes of a damaged file, a whole workspace, or a
    # damaged file as a second instance opened it with some of its leads.
    # It is read as a copy: SQLite makes a WAL and its index beside a file in
    # WAL mode that it opens, even to read.
    def check_safety_copy(self, path):
        digest = sha(path)
        if digest in self.damaged_copies or digest in self.sound_safety_copies:
            return
        try:
            opened_copy(path, whole_leads, self.scratch)
        except Exception as e:
            if not any(misfit(path, opened, self.second_leads, self.scratch) is None for opened in self.opened_damaged):
                self.fail("%s is not a whole backup: %s" % (path, e))
        self.sound_safety_copies.add(digest)

    def run(self, rounds):
        self.prepare()
        self.kill()
        self.check([self.leads])
        kinds = [("write", self.round_write), ("backup", self.round_backup), ("backup", self.round_backup),
                 ("restore", self.round_restore), ("start", self.round_start),
                 ("damaged restore", self.round_damaged_restore)]
        if self.stick:
            kinds.append(("backup to a stick, then a start without it", self.round_stick))
        if self.chosen_calls:
            kinds.append(("damaged restore killed at a chosen call", self.round_chosen_call))
        if self.fat:
            kinds += [("backup to FAT", self.round_fat)] * 3
        for _ in range(rounds):
            kind, body = self.random.choice(kinds)
            self.count(kind + " rounds")
            allowed = body()
            self.check(allowed)
        self.kill()
        print(json.dumps(self.counts, indent=1, sort_keys=True))
        print("leads %d, backups %d, user's files %d: every check held" %
              (len(self.leads), len(self.backups), len(self.users_files)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("host")
    parser.add_argument("--rounds", type=int, default=300)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    parser.add_argument("--fat", action="store_true", help="also back up onto FAT through fusefat")
    parser.add_argument("--data-fuse", action="store_true",
                        help="keep the whole data folder on a bindfs mount, a disk that cannot swap two names")
    parser.add_argument("--no-second", action="store_true",
                        help="start no second instance beside a backup or restore")
    parser.add_argument("--chosen-calls", action="store_true",
                        help="also kill restores over damaged files, through strace, as they remove a companion")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="velmar-kill-campaign-")
    try:
        campaign = Campaign(os.path.abspath(args.host), work, args.seed, args.fat, args.data_fuse, args.chosen_calls,
                            not args.no_second)
        try:
            campaign.run(args.rounds)
        finally:
            if campaign.host:
                campaign.host.kill()
            for mount in campaign.mounts:
                mount.unmount()
    finally:
        if args.keep:
            print("work folder: " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
