#!/usr/bin/env python3
"""Soak run: both programs headless on a socat cable, repeated fuellings driven through their
control channels, until a given number of exchanges has passed.

After every fuelling the console stops polling, both logs are compared exchange by exchange
(every request the console sent was received by the dispenser, every reply the dispenser sent
was received by the console at the next tick), both panes are cleared, and the resident memory of
both programs is sampled, so that memory can be seen to stay flat apart from the log panes.

    bench/soak.py [--exchanges 100000] [--period 35] [--keep DIR] [--build build/default]
    bench/soak.py --recount DIR     compare again the logs that --keep kept
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time


# How often a waiting step asks a program again.
POLL_SECONDS = float(os.environ.get("SOAK_POLL_SECONDS", "0.02"))


class Program:
    def __init__(self, path, port):
        self.proc = subprocess.Popen([path, "--headless", "--control", "--port", port],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, encoding="utf-8", bufsize=1)
        self.events = []

    def command(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        multi = line.startswith("log ")
        lines = []
        while True:
            got = self.proc.stdout.readline()
            if not got:
                raise RuntimeError("program ended")
            got = got.rstrip("\n")
            if got.startswith(("box: ", "error-report: ", "save-dialog: ")):
                self.events.append(got)
                continue
            if not multi:
                return got
            if got == ".":
                return lines
            lines.append(got)

    def wait_for(self, line, expected, timeout=120):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.command(line) == expected:
                return
            time.sleep(POLL_SECONDS)
        raise RuntimeError(f"timed out waiting for {line!r} == {expected!r}")

    def press(self, button, check, expected, attempts=5):
        # An operator's command is dropped by the protocol when its tick finds no reply to the
        # previous request; press again, as an operator would, until the answer shows.
        for _ in range(attempts):
            self.command(f"click {button}")
            try:
                self.wait_for(check, expected, timeout=5)
                return
            except RuntimeError:
                pass
        raise RuntimeError(f"{button} had no effect")

    def rss_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for row in f:
                if row.startswith("VmRSS:"):
                    return int(row.split()[1])
        return 0

    def quit(self):
        try:
            self.command("quit")
        except Exception:
            pass
        self.proc.wait(timeout=10)


def blocks(lines):
    return [lines[i:i + 4] for i in range(0, len(lines) - 3, 4)]


def align(c, d, band=64):
    """Pairs (console block, dispenser block) of one request each, in order.

    The best such pairing of the two logs: a pair needs the same request on both sides, and a
    pair whose reply the console also received at the tick after counts for more, so that of two
    equal requests in a row the one that was answered is paired. Blocks are never paired more than
    `band` apart (the logs drift apart only by the few requests lost or set apart). When nothing
    decides, the dispenser's block is the one left out, since the console's request may still
    find its partner further on.
    """
    n, m = len(c), len(d)

    def weight(i, j):
        if c[i][2][4:] != d[j][0][4:]:
            return 0
        answered = i + 1 < n and c[i + 1][0][4:] == d[j][2][4:]
        return 3 if answered else 2

    rows = [[0] * (2 * band + 1) for _ in range(n + 1)]

    def best(i, j):  # of c[i:] with d[j:]
        off = j - i
        if i >= n or j >= m or off < -band or off > band:
            return 0
        return rows[i][off + band]

    for i in range(n - 1, -1, -1):
        for off in range(band, -band - 1, -1):
            j = i + off
            if 0 <= j < m:
                w = weight(i, j)
                rows[i][off + band] = max(best(i + 1, j), best(i, j + 1),
                                          w + best(i + 1, j + 1) if w else 0)
    pairs, i, j = [], 0, 0
    while i < n and j < m:
        w = weight(i, j)
        if w and best(i, j) == w + best(i + 1, j + 1):
            pairs.append((i, j))
            i, j = i + 1, j + 1
        elif best(i, j + 1) >= best(i + 1, j):
            j += 1
        else:
            i += 1
    return pairs


def compare(c, d):
    """Matches the console's blocks with the dispenser's, both in the order they were logged.

    A request the dispenser never logged (two requests that reached it as one frame, say) has no
    partner, and the console's next command rule may send something else after a missing reply,
    so partners are found by aligning the two logs (see align), not assumed to come next. A
    paired request's reply must be what the console received at the tick after; an unpaired
    request is lost, and so is a reply that did not arrive. A block of the dispenser's without a
    partner (a frame the console did not send as such) is set apart. Returns (matched exchanges,
    [(console block, what was lost)], [request lines of the unpaired dispenser blocks]).
    """
    pairs = align(c, d)
    partner = dict(pairs)
    missed = []
    for k in range(len(c) - 1):  # the last request may still be on its way
        j = partner.get(k)
        if j is None:
            missed.append((k, "request not processed"))
        elif c[k + 1][0][4:] != d[j][2][4:]:
            missed.append((k, "reply not received"))
    paired = {j for _, j in pairs}
    odd = [blk[0] for j, blk in enumerate(d) if j not in paired]
    return len(pairs), missed, odd


def recount(folder):
    """Compares again both logs of every fuelling kept by --keep."""
    lost = odd = 0
    for name in sorted(os.listdir(folder)):
        if not name.endswith("-console.log"):
            continue
        logs = []
        for side in ("console", "dispenser"):
            with open(os.path.join(folder, name.replace("-console.log", f"-{side}.log"))) as f:
                logs.append(blocks(f.read().split("\n")))
        matched, missed, unexpected = compare(*logs)
        print(f"{name[:-len('-console.log')]}: {matched} exchanges, lost {len(missed)} {missed}, "
              f"unexpected frames {unexpected}")
        lost += len(missed)
        odd += len(unexpected)
    print(f"lost {lost}, unexpected frames {odd}")
    return 1 if lost or odd else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exchanges", type=int, default=100000)
    ap.add_argument("--period", type=int, default=35)
    ap.add_argument("--dose", default="50")
    ap.add_argument("--minutes", type=float, default=0, help="stop after this long (0: no limit)")
    ap.add_argument("--keep", default="", help="folder for both logs of every fuelling with a loss or an odd frame")
    ap.add_argument("--recount", default="",
                    help="only compare again the logs kept in this folder by --keep, and stop")
    ap.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build", "default"))
    args = ap.parse_args()
    if args.recount:
        return recount(args.recount)

    runtime = tempfile.mkdtemp(prefix="fuelbench-soak.")
    a, b = os.path.join(runtime, "dispenser"), os.path.join(runtime, "console")
    # The console's start-up price "2,50" has a comma; run both with a comma locale.
    os.environ.setdefault("LC_ALL", "ru_RU.UTF-8")
    socat = subprocess.Popen(["socat", f"pty,raw,echo=0,link={a}", f"pty,raw,echo=0,link={b}"])
    for _ in range(100):
        if os.path.exists(a) and os.path.exists(b):
            break
        time.sleep(0.05)
    disp = Program(os.path.join(args.build, "dispenser/window/EmulTorvel"), a)
    cons = Program(os.path.join(args.build, "console/window/EmulBirven"), b)
    total = lost = cycles = 0
    shown = []
    unexpected = []

    def report(k, what):
        if len(shown) < 5:  # the first few, to see what went wrong
            shown.append(k)
            print(f"exchange {total + k}: {what}", file=sys.stderr)
    rss = []
    start = time.monotonic()
    try:
        for cmd in ("set LabeledEdit1 200", "set Edit1 10", "click Button1"):
            assert disp.command(cmd) == "ok"
        assert cons.command(f"set Edit3 {args.period}") == "ok"
        assert cons.command(f"set Edit2 {args.dose}") == "ok"
        while total < args.exchanges and not (
                args.minutes and time.monotonic() - start > args.minutes * 60):
            assert cons.command("click Button1") == "ok"
            cons.wait_for("enabled Button9", "true")
            assert disp.command("click Button5") == "ok"  # nozzle lifted
            cons.wait_for("visible Label10", "true")
            cons.press("Button5", "enabled Button5", "false")  # preset by volume: Started
            disp.wait_for("visible Label10", "true")      # Stop
            assert disp.command("click Button5") == "ok"  # nozzle hung: End, T, N
            cons.wait_for("enabled Button9", "true")
            assert cons.command("click Button1") == "ok"  # stop polling
            time.sleep(max(0.1, 3 * args.period / 1000))
            c = blocks(cons.command("log 0"))
            d = blocks(disp.command("log 0"))
            lost_before = lost
            matched, missed, odd = compare(c, d)
            for k, what in missed:
                lost += 1
                report(k, what)
            unexpected.extend(odd)
            if (lost > lost_before or odd) and args.keep:
                # Both logs of a fuelling with a loss or an odd frame, to see what happened.
                os.makedirs(args.keep, exist_ok=True)
                for side, lines in (("console", c), ("dispenser", d)):
                    with open(os.path.join(args.keep, f"fuelling-{cycles + 1}-{side}.log"), "w") as f:
                        f.write("\n".join("\n".join(b) for b in lines) + "\n")
            total += matched
            cycles += 1
            assert cons.command("click Button3") == "ok" and disp.command("click Button3") == "ok"
            rss.append((total, disp.rss_kib(), cons.rss_kib()))
            if cycles % 5 == 0 or total >= args.exchanges:
                print(f"{total} exchanges, {cycles} fuellings, lost {lost}, "
                      f"unexpected frames {len(unexpected)}, "
                      f"RSS dispenser {rss[-1][1]} KiB console {rss[-1][2]} KiB", flush=True)
    finally:
        disp.quit()
        cons.quit()
        socat.terminate()
        shutil.rmtree(runtime, ignore_errors=True)
    minutes = (time.monotonic() - start) / 60
    print()
    for line in unexpected[:5]:
        print(f"unexpected frame: {line}", file=sys.stderr)
    print("| exchanges | fuellings | lost | unexpected frames | error reports/boxes | minutes | RSS dispenser first/last KiB | RSS console first/last KiB |")
    print("|---|---|---|---|---|---|---|---|")
    print(f"| {total} | {cycles} | {lost} | {len(unexpected)} | {len(disp.events) + len(cons.events)} | {minutes:.1f} | "
          f"{rss[0][1]}/{rss[-1][1]} | {rss[0][2]}/{rss[-1][2]} |")
    return 1 if lost or unexpected or disp.events or cons.events else 0


if __name__ == "__main__":
    sys.exit(main())
