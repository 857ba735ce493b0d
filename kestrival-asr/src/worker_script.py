import os
import sys

# "-c" puts the working directory first on the module path: a stray numpy.py or sherpa_onnx
# folder wherever the client was started must never be imported.
try:
    _cwd = os.getcwd()
except OSError:
    _cwd = None
sys.path[:] = [p for p in sys.path
               if p not in ("", ".") and (_cwd is None or os.path.abspath(p) != _cwd)]

import base64
import json
import time
import wave

import numpy as np
import sherpa_onnx

SILENCE_RMS = 0.0005
SPEECH_ONSET_RMS = 0.004
MAX_STREAM_BYTES = 16000 * 2 * 60
PUNCTUATION_ONLY = {".", "\u3002", ",", "\uff0c", "!", "?"}

model_dir = sys.argv[1]
recognizer = sherpa_onnx.OfflineRecognizer.from_sense_voice(
    model=model_dir + "/" + "model.int8.onnx",
    tokens=model_dir + "/" + "tokens.txt",
    num_threads=int(sys.argv[2]),
    use_itn=True,
    language="auto",
    provider="cpu",
    debug=False,
)

stream_session = None
stream_buf = bytearray()
stream_speech_started = False


def samples_of(pcm):
    return np.frombuffer(pcm, dtype="<i2").astype(np.float32) / np.float32(32768.0)


def rms(samples):
    return float(np.sqrt(np.mean(samples * samples)))


def decode_pcm_bytes(pcm):
    if not pcm:
        return "", True
    samples = samples_of(pcm)
    if samples.size == 0 or rms(samples) < SILENCE_RMS:
        return "", True
    stream = recognizer.create_stream()
    stream.accept_waveform(16000, samples)
    recognizer.decode_stream(stream)
    return stream.result.text.strip(), False


def reset_stream(session):
    global stream_session, stream_buf, stream_speech_started
    stream_session = session
    stream_buf = bytearray()
    stream_speech_started = False


def check_session(session):
    if session != stream_session:
        reset_stream(session)


def append(chunk):
    room = MAX_STREAM_BYTES - len(stream_buf)
    if room > 0:
        stream_buf.extend(chunk[:room])


def pcm_of(req):
    text = req.get("pcm_b64", "")
    return base64.b64decode(text) if text else b""


def elapsed_ms(started):
    return round((time.perf_counter() - started) * 1000)


def stream_push(req, started):
    global stream_speech_started
    check_session(req.get("session"))
    chunk = pcm_of(req)
    if chunk:
        append(chunk)
        if not stream_speech_started:
            samples = samples_of(chunk)
            if samples.size > 0 and rms(samples) >= SPEECH_ONSET_RMS:
                stream_speech_started = True
    if req.get("decode", True) and stream_speech_started:
        text, silent = decode_pcm_bytes(bytes(stream_buf))
        if text in PUNCTUATION_ONLY:
            text = ""
        took = elapsed_ms(started)
        return {"ok": True, "text": text, "silent": silent, "elapsed_ms": took}
    return {"ok": True, "text": "", "silent": True, "elapsed_ms": 0}


def stream_finish(req, started):
    check_session(req.get("session"))
    tail = pcm_of(req)
    if tail:
        append(tail)
    text, silent = decode_pcm_bytes(bytes(stream_buf))
    reset_stream(None)
    took = elapsed_ms(started)
    return {"ok": True, "text": text, "silent": silent, "elapsed_ms": took}


def wav_file(req, started):
    with wave.open(req["wav"], "rb") as f:
        pcm = f.readframes(f.getnframes())
    text, silent = decode_pcm_bytes(pcm)
    took = elapsed_ms(started)
    return {"ok": True, "text": text, "silent": silent, "elapsed_ms": took}


def handle(line, started):
    req = json.loads(line)
    if not isinstance(req, dict):
        raise ValueError("request is not a JSON object")
    cmd = req.get("cmd", "wav")
    if cmd == "stream_start":
        reset_stream(req.get("session"))
        return {"ok": True, "text": "", "elapsed_ms": 0}
    if cmd == "stream_push":
        return stream_push(req, started)
    if cmd == "stream_finish":
        return stream_finish(req, started)
    if cmd == "stream_cancel":
        reset_stream(None)
        return {"ok": True, "text": "", "elapsed_ms": 0}
    return wav_file(req, started)


def write_line(obj):
    out = sys.stdout.buffer
    out.write((json.dumps(obj, ensure_ascii=False) + "\n").encode("utf-8", "replace"))
    out.flush()


write_line({"ready": True})
# A write to a client that has gone raises and ends the process, as the end of input does.
for raw in sys.stdin.buffer:
    line = raw.decode("utf-8", "replace").strip()
    if not line:
        continue
    started = time.perf_counter()
    try:
        reply = handle(line, started)
    except Exception as e:
        reply = {"ok": False, "error": str(e)}
    write_line(reply)
