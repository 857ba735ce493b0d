#!/usr/bin/env python3
"""A desktop session of hours, shortened to SOAK_MINUTES: the built client in the desktop mode on
an X server of its own (with a window manager), the simulated mouse dictating every few seconds
through a recognition stub on 127.0.0.1, the texts typed into an xterm, voice macros, the main
window closed to the tray and shown again by a second start, the debug mode on for the first
third. Every 30 s it samples the resident set and the proportional set of the client and of each
of its web helpers.

It fails when a page's web process ends and none comes back, when a process's memory keeps
growing past the warm-up (its peak over the second half of the samples after it more than
LIMIT_MB_PER_100 per 100 dictations above its peak over the first half), or when a dictation's
text never reaches the xterm.

    scripts/soak.py [--minutes N] [--build build/default] [--samples FILE]
"""
import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MAIN_TITLE = "Kestrival 智能语音鼠标"
LIMIT_MB_PER_100 = 5.0
WARM_UP_DICTATIONS = 50
SAMPLE_EVERY = 30
SHOW_EVERY = 120  # seconds between a close to the tray and the second start that shows it
MACRO_EVERY = 7  # every seventh dictation is a voice macro (SW2, "回车": an Enter in the xterm)
TEXT_LIMIT = 90  # seconds a dictation's text may take to reach the xterm


def log(line):
    print(time.strftime("%H:%M:%S"), line, flush=True)


class Recognition(ThreadingHTTPServer):
    """The OpenAI-compatible transcription service: answers each upload with `self.text`."""

    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), Answer)
        self.text = ""
        self.answered = 0
        threading.Thread(target=self.serve_forever, daemon=True).start()


class Answer(BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        if self.path != "/v1/audio/transcriptions":
            self.send_error(404)
            return
        body = json.dumps({"text": self.server.text}).encode()
        self.server.answered += 1
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def write_wav(path, seconds):
    import math
    import struct

    rate = 16000
    frames = bytearray()
    for i in range(int(rate * seconds)):
        t = i / rate
        envelope = 0.55 + 0.45 * math.sin(2 * math.pi * 3 * t)
        voice = math.sin(2 * math.pi * 220 * t) + 0.5 * math.sin(2 * math.pi * 440 * t)
        frames += struct.pack("<h", int(9000 * envelope * voice))
    header = b"RIFF" + struct.pack("<I", 36 + len(frames)) + b"WAVEfmt "
    header += struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16)
    header += b"data" + struct.pack("<I", len(frames))
    with open(path, "wb") as out:
        out.write(header + frames)


def start_xvfb():
    child = subprocess.Popen(
        ["Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1600x1000x24"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    number = child.stdout.readline().decode().strip()
    return child, ":" + number


def children(parent):
    """The client's helper processes: {pid: program}, oldest first."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) != parent:
                continue
            exe = os.path.basename(os.readlink(f"/proc/{name}/exe"))
        except OSError:
            continue
        if exe.startswith("WebKit"):
            found.append((int(fields[19]), int(name), exe))
    return [(pid, exe) for _, pid, exe in sorted(found)]


def memory_mb(pid):
    """(RSS, PSS) in MB."""
    rss = pss = 0.0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Rss:"):
                    rss = int(line.split()[1]) / 1024
                elif line.startswith("Pss:"):
                    pss = int(line.split()[1]) / 1024
    except OSError:
        pass
    return rss, pss


def growth_per_100(points):
    """How much the highest of [(dictations, MB)] rose, in MB per 100 dictations: the peak of the
    second half against the peak of the first. A web process lets its collectable memory go in
    bursts (WebKit's memory-pressure relief), so its samples climb and fall; a process that keeps
    what it gets raises its peaks, one that lets it go does not. A page reaches its first relief
    only after a few hundred dictations (the HUD's later than the main page's): a run of an hour
    shows a few of them."""
    if len(points) < 4:
        return 0.0
    half = len(points) // 2
    first, second = points[:half], points[half:]
    span = (second[-1][0] + second[0][0]) / 2 - (first[-1][0] + first[0][0]) / 2
    if span <= 0:
        return 0.0
    return 100 * (max(y for _, y in second) - max(y for _, y in first)) / span


class Session:
    def __init__(self, args):
        self.args = args
        self.home = tempfile.mkdtemp(prefix="kestrival-soak-")
        self.client_path = os.path.abspath(os.path.join(args.build, "shell", "kestrival-client"))
        self.data = os.path.join(self.home, ".local", "share", "kestrival")
        self.typed = os.path.join(self.home, "typed.txt")
        self.wav = os.path.join(self.home, "speech.wav")
        write_wav(self.wav, 1.5)
        self.recognition = Recognition()
        self.xvfb, self.display = start_xvfb()
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home,
                    "LANG": "C.UTF-8", "DISPLAY": self.display,
                    "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/session-bus",
                    "NO_AT_BRIDGE": "1"}
        self.others = [subprocess.Popen(["openbox"], env=self.env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)]
        self.others.append(subprocess.Popen(
            ["xterm", "-title", "soak-typed", "-e", "sh", "-c",
             f"stty -icanon -echo; exec cat > '{self.typed}'"],
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        self.client = None
        self.client_log = open(os.path.join(self.home, "client.log"), "ab")
        self.dictations = 0
        self.lost = []
        self.failures = []
        self.samples = []  # (time, dictations, phase, {name: (pid, rss, pss)})
        self.phase = ""
        self.expected_enters = 0

    def write_config(self, debug):
        path = os.path.join(self.home, ".config", "kestrival", "config.json")
        os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
        config = {
            "recordings_dir": os.path.join(self.data, "recordings"),
            "injection_mode": "native_ime", "show_hud_on_record": True,
            "auto_connect_on_launch": True, "debug_mode": debug,
            "asr": {"provider": "open_ai_compatible",
                    "model_dir": os.path.join(self.data, "models"), "threads": 2,
                    "worker_python": None, "idle_unload_secs": 300,
                    "cloud_base_url": f"http://127.0.0.1:{self.recognition.server_port}/v1",
                    "cloud_api_key": "sk-soak", "cloud_model": "whisper-1"},
            "telemetry_enabled": False}
        with open(path, "w") as out:
            json.dump(config, out)

    def start_client(self, debug):
        self.write_config(debug)
        self.phase = "debug" if debug else "plain"
        self.client = subprocess.Popen([self.client_path], env=self.env, cwd=self.home,
                                       stdout=self.client_log, stderr=self.client_log)
        self.wait(lambda: len(self.web_processes()) >= 2, 120, "the client's two pages")
        # The sim-control socket answers once the engine runs (key events: the display's).
        self.wait(lambda: not self.sim("keys").startswith("error: ["), 120, "sim-control")
        log(f"client {self.client.pid} started, debug mode {'on' if debug else 'off'}")

    def stop_client(self):
        self.client.send_signal(signal.SIGTERM)
        self.client.wait(30)

    def web_processes(self):
        return [pid for pid, exe in children(self.client.pid) if exe == "WebKitWebProcess"]

    def sim(self, line):
        import socket

        try:
            with socket.socket(socket.AF_UNIX) as s:
                s.settimeout(20)
                s.connect(os.path.join(self.data, "sim-control.sock"))
                s.sendall((line + "\n").encode())
                answer = b""
                while b"\n" not in answer:
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    answer += chunk
                return answer.decode().split("\n")[0]
        except OSError as error:
            return f"error: {error}"

    def wait(self, condition, limit, what):
        until = time.monotonic() + limit
        while not condition():
            if time.monotonic() > until:
                raise RuntimeError(f"no {what} within {limit} s")
            time.sleep(0.1)

    def typed_text(self):
        try:
            with open(self.typed, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def focus_xterm(self):
        subprocess.run(["xdotool", "search", "--name", "soak-typed", "windowactivate", "--sync"],
                       env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=20)

    def recordings(self):
        folder = os.path.join(self.data, "recordings")
        try:
            return sum(1 for name in os.listdir(folder) if name.endswith(".wav"))
        except OSError:
            return 0

    def dictate(self):
        self.dictations += 1
        n = self.dictations
        macro = n % MACRO_EVERY == 0
        word = f"w{n}x"
        self.recognition.text = "回车" if macro else word
        answered = self.recognition.answered
        answer = self.sim(f"hold {'sw2' if macro else 'sw1'} {self.wav}")
        if answer != "ok":
            self.failures.append(f"dictation {n}: hold answered {answer}")
            return
        try:
            self.wait(lambda: self.recognition.answered > answered, TEXT_LIMIT, "recognition")
            if macro:
                self.expected_enters += 1
                self.wait(lambda: self.typed_text().count("\n") >= self.expected_enters,
                          TEXT_LIMIT, "Enter of the macro")
            else:
                self.wait(lambda: word in self.typed_text(), TEXT_LIMIT, "typed text")
        except RuntimeError as error:
            self.lost.append(n)
            log(f"dictation {n} ({'macro' if macro else word}): {error}")
            self.expected_enters = self.typed_text().count("\n")

    def hide_and_show(self):
        subprocess.run(["wmctrl", "-c", MAIN_TITLE], env=self.env, timeout=20)
        time.sleep(3)
        second = subprocess.run([self.client_path], env=self.env, cwd=self.home,
                                capture_output=True, timeout=120)
        if b"its window was brought forward" not in second.stdout:
            self.failures.append(f"second start: {second.stdout!r} {second.stderr!r}")
        time.sleep(2)
        self.focus_xterm()

    def sample(self):
        row = {"client": (self.client.pid, *memory_mb(self.client.pid))}
        pages = 0
        for pid, exe in children(self.client.pid):
            if exe == "WebKitWebProcess":
                name = ["main-page", "hud-page"][pages] if pages < 2 else f"web{pages}"
                pages += 1
            else:
                name = "network"
            row[name] = (pid, *memory_mb(pid))
        self.samples.append((time.time(), self.dictations, self.phase, row))
        parts = " ".join(f"{k}[{v[0]}] rss={v[1]:.0f} pss={v[2]:.0f}" for k, v in row.items())
        log(f"sample {self.phase} dictations={self.dictations} {parts}")
        with open(self.args.samples, "a") as out:
            out.write(json.dumps({"t": round(time.time()), "dictations": self.dictations,
                                  "phase": self.phase, "mb": row}) + "\n")
        if pages < 2:
            self.failures.append(f"{pages} page web processes at {self.dictations} dictations")

    def run_phase(self, seconds, debug):
        self.start_client(debug)
        self.focus_xterm()
        until = time.monotonic() + seconds
        next_sample = next_show = time.monotonic()
        next_show += SHOW_EVERY
        while time.monotonic() < until:
            if time.monotonic() >= next_sample:
                self.sample()
                next_sample += SAMPLE_EVERY
            if time.monotonic() >= next_show:
                self.hide_and_show()
                next_show += SHOW_EVERY
            self.dictate()
            time.sleep(1)
        self.sample()
        self.stop_client()

    def judge(self):
        with open(os.path.join(self.home, "client.log"), errors="replace") as f:
            lines = f.read()
        ended = re.findall(r"the web process of window \w+ [^;]*;[^\n]*", lines)
        for line in ended:
            log("client: " + line)
            if "not loaded again" in line:
                self.failures.append(line)
        for phase in ("debug", "plain"):
            rows = [s for s in self.samples if s[2] == phase]
            start = rows[0][1] if rows else 0
            warm = [s for s in rows if s[1] - start >= WARM_UP_DICTATIONS]
            names = sorted({name for s in warm for name in s[3]})
            for name in names:
                # A process started anew (a page loaded again) starts its own line.
                pid = warm[-1][3].get(name, (None,))[0]
                points = [(s[1], s[3][name][2]) for s in warm if s[3].get(name, (0,))[0] == pid]
                growth = growth_per_100(points)
                log(f"{phase} {name}: {len(points)} samples past the warm-up, PSS "
                    f"{growth:+.2f} MB per 100 dictations")
                if len(points) >= 4 and growth > LIMIT_MB_PER_100:
                    self.failures.append(f"{phase} {name} grows {growth:.1f} MB per 100")
        if self.lost:
            self.failures.append(f"{len(self.lost)} dictations lost: {self.lost[:20]}")
        log(f"{self.dictations} dictations, {len(self.lost)} lost, "
            f"{self.recognition.answered} recognitions")

    def close(self):
        for child in [self.client, *self.others, self.xvfb]:
            if child and child.poll() is None:
                child.terminate()
                try:
                    child.wait(20)
                except subprocess.TimeoutExpired:
                    child.kill()
        self.recognition.shutdown()
        if not self.args.keep:
            shutil.rmtree(self.home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--minutes", type=float, default=float(os.environ.get("SOAK_MINUTES", 60)))
    parser.add_argument("--build", default="build/default")
    parser.add_argument("--samples", default="soak-samples.jsonl")
    parser.add_argument("--keep", action="store_true", help="keep the home folder")
    args = parser.parse_args()
    session = Session(args)
    log(f"soak of {args.minutes} min in {session.home} on {session.display}")
    try:
        session.run_phase(args.minutes * 60 / 3, debug=True)
        session.run_phase(args.minutes * 60 * 2 / 3, debug=False)
        session.judge()
    except Exception as error:  # noqa: BLE001 - any fault of the run fails the soak
        session.failures.append(f"the soak stopped: {error}")
    finally:
        session.close()
    for failure in session.failures:
        log("FAIL: " + failure)
    return 1 if session.failures else 0


if __name__ == "__main__":
    sys.exit(main())
