#!/usr/bin/python3
"""Speech quality of the speed change engine against peer tools.

Usage: quality.py [--build DIR] [--work DIR] [--only NAME,...]
                  [--set real|unseen|wide|wide-unseen|espeak]
                  [--split report|tune|all|extra|held] [--levels 60,75,...] [--before TSM_WAV]

The speech: recorded telephone prompts from Debian's asterisk prompt packages (five
voices: Italian male and female, Russian female, Colombian Spanish, French female), the
same prompt texts for every voice, split into a tuning half and a held-out half that is
reported by default, with a larger extra set never tuned on (held: both); or, with
--set espeak, eight espeak-ng prompts in eight languages. These are taken to 8 kHz 16-bit
through a G.711 mu-law round trip, as prompts are stored.
--set unseen: three voices of packages no setting was ever chosen on (US English, Mexican
Spanish, Canadian French of asterisk-core-sounds-{en,es,fr}-wav), chosen by a rule fixed
before any run: every fifth, by name, of the prompts of 1.5 to 6 s in all three voices. Run
it for the figures before and after a change, never while choosing settings.
--set wide: the Italian male and Russian voices at 16 kHz (asterisk-core-sounds-{it,ru}-g722,
decoded by ffmpeg), with the texts of --split; --set wide-unseen: the unseen rule on the
16 kHz packages of the three unseen voices.
Every engine runs at each speed and the script prints Markdown tables of:
  (1) exact: log-mel distance (dB) between the output and the input warped in time by
      the speed, on frames with speech;
  (1t) tolerant: the same log-mel frames with a floor 80 dB below the input's loudest
      frame, each output frame matched with the best of the input frames within 24 ms of
      its warped place (7 places 8 ms apart), averaged over frames where the input or the
      output is within 50 dB of its loudest: a doubled or smeared stretch, phasiness or a
      wrong pitch period costs, being a few milliseconds early or late does not;
  (2) duration error against input * 100 / level (ms);
  (3) F0 of the output against the warped F0 of the input: median |cents| and the
      share of gross errors (more than 20 % off); the check at the end gives what the
      input against itself, moved by a few milliseconds, scores;
  (4) clicks per minute: 2 ms frames whose high-frequency energy (second difference)
      exceeds by 6 dB every frame of the input within 30 ms of the warped position;
  (5) measures no constant latency can improve: the exact distance (1) after the best
      constant shift of the output per prompt (within 40 ms, 1 ms steps); short damage
      events per output minute (the tolerant distance of frames every 4 ms, smoothed over
      24 ms, rising to 4 dB or more); the 95th percentile of the tolerant distance of (1t)
      over all frames.
"""
import argparse
import multiprocessing
import os
import subprocess
import sys
import wave

import numpy as np
from scipy.io import wavfile
from scipy.ndimage import maximum_filter1d, uniform_filter1d

RATE = 8000  # of the set being measured (set_rate): 8000, or 16000 for the wide sets
LEVELS = [60, 75, 90, 110, 125, 140]

VOICES = [
    ("en-us", "Please enter your mailbox number, followed by the pound key."),
    ("en-gb+f3", "You have three new messages. To listen to your messages, press one."),
    ("de+m3", "Bitte geben Sie Ihre Kennung ein und drücken Sie die Rautetaste."),
    ("fr+f2", "Vous avez un nouveau message. Pour l'écouter, appuyez sur la touche un."),
    ("es+m2", "Su mensaje ha sido guardado. Para volver al menú principal, pulse asterisco."),
    ("it+f4", "La persona che hai chiamato non è disponibile. Lascia un messaggio dopo il segnale."),
    ("nl", "Voer uw wachtwoord in en druk daarna op het hekje."),
    ("pt-br+f1", "Para gravar uma nova saudação, pressione dois."),
]


def run(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


SOUNDS = "/usr/share/asterisk/sounds"
# Voice folders of asterisk-core-sounds-it-wav, -ru-wav, asterisk-prompt-it-menardi-wav,
# asterisk-prompt-es-co and asterisk-prompt-fr-armelle.
REAL_VOICES = ["it_IT_m_Carlo", "ru_RU_f_IvrvoiceRU", "it_IT_f_Menardi", "es", "fr"]
# Voices of packages no setting was chosen on, 8 kHz (.wav) and 16 kHz (.g722).
UNSEEN_VOICES = ["en_US_f_Allison", "es_MX_f_Allison", "fr_CA_f_June"]
# The 16 kHz voices of the tuning set.
WIDE_VOICES = ["it_IT_m_Carlo", "ru_RU_f_IvrvoiceRU"]
# Prompts of 1.5 to 6 s in every voice; tuning is done on one half, figures are reported on
# the other. The extra set, never tuned on, is every fourth of the other prompts of 1.5 to 6 s
# in all five voices (by name): a set four times larger, for measures that count rare events.
REAL_PROMPTS = {
    "tune": ["vm-leavemsg", "conf-getpin", "vm-nobodyavail", "queue-holdtime"],
    "report": ["vm-incorrect-mailbox", "agent-pass", "vm-tocallback", "conf-onlyperson"],
    "extra": ["agent-newlocation", "conf-invalid", "conf-lockednow", "conf-unlockednow", "dir-nomatch",
              "pbx-invalidpark", "queue-thereare", "vm-delete", "vm-mailboxfull", "vm-nobox", "vm-rec-busy",
              "vm-savefolder", "vm-star-cancel", "vm-then-pound", "vm-toenternumber", "vm-toreply",
              "vm-whichbox"],
}


def split_names(split):
    if split == "all":
        return REAL_PROMPTS["tune"] + REAL_PROMPTS["report"]
    if split == "held":
        return REAL_PROMPTS["report"] + REAL_PROMPTS["extra"]
    return REAL_PROMPTS[split]


def seconds_of(path):
    if path.endswith(".g722"):
        return os.path.getsize(path) / 8000  # 64 kbit/s
    with wave.open(path) as w:
        return w.getnframes() / w.getframerate()


def unseen_names(ext):
    """The rule fixed before the set was ever run: every fifth, by name, of the prompts of
    1.5 to 6 s in all three unseen voices."""
    common = set.intersection(*[{f[: -len(ext)] for f in os.listdir(os.path.join(SOUNDS, v)) if f.endswith(ext)}
                                for v in UNSEEN_VOICES])
    fit = [n for n in sorted(common)
           if all(1.5 <= seconds_of(os.path.join(SOUNDS, v, n + ext)) <= 6 for v in UNSEEN_VOICES)]
    return fit[::5]


def corpus_plan(kind, split):
    """(voices, prompt names, source extensions) of a set."""
    if kind == "real":
        return REAL_VOICES, split_names(split), (".wav", ".gsm")
    if kind == "wide":
        return WIDE_VOICES, split_names(split), (".g722",)
    if kind == "unseen":
        return UNSEEN_VOICES, unseen_names(".wav"), (".wav",)
    return UNSEEN_VOICES, unseen_names(".g722"), (".g722",)


def make_real_corpus(work, kind, split, cuts=1):
    voices, names, exts = corpus_plan(kind, split)
    files = []
    for voice in voices:
        for name in names:
            src = next((os.path.join(SOUNDS, voice, name + ext) for ext in exts
                        if os.path.exists(os.path.join(SOUNDS, voice, name + ext))), None)
            if src is None:
                sys.exit(f"missing prompt {voice}/{name}: install the packages of scripts/bench-packages.txt")
            out = os.path.join(work, f"{kind}-{voice}-{name}.wav")
            if src.endswith(".g722"):
                # Wideband as stored: G.722 decoded, no telephone round trip.
                run(["ffmpeg", "-y", "-loglevel", "error", "-f", "g722", "-i", src, "-ar", str(RATE),
                     "-ac", "1", "-c:a", "pcm_s16le", out])
            else:
                mu = os.path.join(work, f"mu-{voice}-{name}.wav")
                # Undithered (-D): sox dithers by default, which made every run's corpus different.
                run(["sox", src, "-D", "-r", str(RATE), "-c", "1", "-e", "mu-law", mu])
                run(["sox", mu, "-D", "-e", "signed-integer", "-b", "16", out])
            files.append(out)
            # The same prompt cut later by steps of 19.6 ms (157 samples at 8 kHz, no multiple
            # of a hop): every segment and join of the engines lands elsewhere in the speech.
            for j in range(1, cuts):
                cut = os.path.join(work, f"{kind}-{voice}-{name}-cut{j}.wav")
                run(["sox", out, cut, "trim", f"{157 * RATE // 8000 * j}s"])
                files.append(cut)
    return files


def make_corpus(work):
    files = []
    for i, (voice, text) in enumerate(VOICES):
        raw = os.path.join(work, f"raw{i}.wav")
        mu = os.path.join(work, f"mu{i}.wav")
        out = os.path.join(work, f"speech{i}.wav")
        run(["espeak-ng", "-v", voice, "-w", raw, text])
        # Prompts are stored as mu-law: speak, band-limit to the telephone rate, round trip.
        run(["sox", raw, "-D", "-r", str(RATE), "-c", "1", "-e", "mu-law", mu, "pad", "0.25", "0.35"])
        run(["sox", mu, "-D", "-e", "signed-integer", "-b", "16", out])
        files.append(out)
    return files


def engines(build, before=""):
    tsm = os.path.join(build, "bench", "tsm_wav")
    e = {}
    e["ours (ritmo.dll)"] = lambda i, o, L: run([tsm, i, o, str(L)])
    if before:
        e["ours before"] = lambda i, o, L: run([before, i, o, str(L)])
    e["soundstretch -speech"] = lambda i, o, L: run(["soundstretch", i, o, f"-tempo={L - 100}", "-speech"])
    e["sox tempo -s"] = lambda i, o, L: run(["sox", i, o, "tempo", "-s", f"{L / 100}"])
    e["ffmpeg atempo"] = lambda i, o, L: run(["ffmpeg", "-y", "-loglevel", "error", "-i", i, "-af",
                                              f"atempo={L / 100}", "-c:a", "pcm_s16le", o])
    e["rubberband"] = lambda i, o, L: run(["rubberband", "-q", "-T", f"{L / 100}", i, o])
    e["rubberband --fine"] = lambda i, o, L: run(["rubberband", "-q", "--fine", "-T", f"{L / 100}", i, o])
    return e


def load(path):
    rate, x = wavfile.read(path)
    if x.ndim > 1:
        x = x.mean(axis=1)
    if x.dtype == np.int16:
        x = x.astype(np.float64) / 32768.0
    else:
        x = x.astype(np.float64)
    return rate, x


def frames_at(x, centers, n):
    """Frames of n samples centred at the given sample positions (zero outside)."""
    pad = n
    xp = np.concatenate([np.zeros(pad), x, np.zeros(pad)])
    starts = np.clip(np.round(centers).astype(int) - n // 2 + pad, 0, len(xp) - n)
    idx = starts[:, None] + np.arange(n)[None, :]
    return xp[idx]


def hz2mel(f):
    return 2595 * np.log10(1 + f / 700)


def mel2hz(m):
    return 700 * (10 ** (m / 2595) - 1)


def mel_bank(nfft, nmel=40, fmin=60.0, fmax=3800.0):
    pts = mel2hz(np.linspace(hz2mel(fmin), hz2mel(fmax), nmel + 2))
    bins = np.fft.rfftfreq(nfft, 1 / RATE)
    fb = np.zeros((nmel, len(bins)))
    for m in range(nmel):
        lo, c, hi = pts[m], pts[m + 1], pts[m + 2]
        fb[m] = np.clip(np.minimum((bins - lo) / (c - lo), (hi - bins) / (hi - c)), 0, None)
    return fb


FRAME = 256  # 32 ms
FB = mel_bank(FRAME)


def set_rate(rate):
    """Frames of 32 ms, and at 16 kHz mel bands as wide as at 8 kHz up to 7.6 kHz."""
    global RATE, FRAME, FB
    RATE, FRAME = rate, rate // 125 * 4
    fmax = 0.475 * rate
    FB = mel_bank(FRAME, int(round(40 * hz2mel(fmax) / hz2mel(3800.0))), fmax=fmax)
    _GRIDS.clear()
    _FINE_TRACKS.clear()


def logmel(x, centers):
    f = frames_at(x, centers, FRAME) * np.hanning(FRAME)
    p = np.abs(np.fft.rfft(f, axis=1)) ** 2
    return 10 * np.log10(p @ FB.T + 1e-9), 10 * np.log10(p.sum(axis=1) + 1e-9)


def f0_track(x, centers):
    n = RATE // 25  # 40 ms
    f = frames_at(x, centers, n)
    f = f - f.mean(axis=1, keepdims=True)
    spec = np.fft.rfft(f, 1024 * RATE // 8000, axis=1)
    r = np.fft.irfft(np.abs(spec) ** 2, axis=1)[:, :n]
    lags = np.arange(n)
    r = r / np.maximum(r[:, :1], 1e-12) * n / (n - lags)
    lo, hi = RATE // 400, RATE // 60
    seg = r[:, lo:hi]
    peak = seg.max(axis=1)
    # The shortest lag whose peak comes within 10 % of the highest: twice and three times the
    # period score about as high as the period itself, and taking the highest made the result
    # jump an octave when the frame moved by half a millisecond (see f0_self_check).
    near = (seg[:, 1:-1] >= seg[:, :-2]) & (seg[:, 1:-1] >= seg[:, 2:]) & (seg[:, 1:-1] >= 0.9 * peak[:, None])
    k = np.where(near.any(axis=1), np.argmax(near, axis=1) + 1, np.argmax(seg, axis=1))
    rows = np.arange(len(k))
    kk = np.clip(k, 1, seg.shape[1] - 2)
    a, b, c = seg[rows, kk - 1], seg[rows, kk], seg[rows, kk + 1]
    den = a - 2 * b + c
    with np.errstate(divide="ignore", invalid="ignore"):
        # A vertex more than half a lag away is no peak between these three points.
        off = np.clip(np.where(np.abs(den) > 1e-12, 0.5 * (a - c) / den, 0.0), -0.5, 0.5)
    lag = kk + lo + off
    energy = 10 * np.log10((f ** 2).mean(axis=1) + 1e-12)
    voiced = (peak > 0.75) & (energy > energy.max() - 35)
    return RATE / lag, voiced


_FINE_TRACKS = {}


def f0_fine(x):
    """The F0 track of x every 2 ms, kept for the next engine and speed."""
    key = (id(x), len(x))
    if key not in _FINE_TRACKS:
        _FINE_TRACKS[key] = (x, f0_track(x, np.arange(0, len(x), RATE // 500, dtype=float)))
    return _FINE_TRACKS[key][1]


def f0_gross(inp, out, tin, tout, reach_ms=0, tracks=None):
    """Cents off and the % of frames voiced in both that are more than 20 % off. With reach_ms,
    an output frame counts as off only when no voiced input frame within reach_ms of its warped
    place (2 ms steps) has its pitch: a wrong pitch, not the right one a little early or late.
    tracks: the output's and the input's F0 tracks at tout and tin, when already taken."""
    (fo, vo), (fi, vi) = tracks or (f0_track(out, tout), f0_track(inp, tin))
    both = vo & vi
    limit = 1200 * np.log2(1.2)
    with np.errstate(divide="ignore", invalid="ignore"):
        off = np.abs(1200 * np.log2(fo / fi)) > limit
        if reach_ms:
            ff, fv = f0_fine(inp)
            at = np.round(tin / (RATE // 500)).astype(int)
            for d in range(-reach_ms // 2, reach_ms // 2 + 1):
                i = np.clip(at + d, 0, len(ff) - 1)
                off &= ~(fv[i] & (np.abs(1200 * np.log2(fo / ff[i])) <= limit))
    cents = 1200 * np.log2(fo[both] / fi[both])
    gross = float(off[both].mean() * 100) if both.any() else float("nan")
    return cents, gross


def f0_self_check(x, shift):
    """Gross F0 errors of the input against itself with every frame moved by shift samples:
    what the measure gives for timing alone, which should be next to nothing."""
    t = np.arange(len(x) // 80) * 80 + 40.0
    return f0_gross(x, x, t, t + shift)[1]


def hf_energy(x):
    """Energy of the second difference in 2 ms frames, in dB: a join that breaks the waveform
    shows up as high-frequency energy that the signal around it does not have."""
    frame = RATE // 500
    d2 = np.diff(x, 2)
    # The last frame may be short: dropped, a jump in the input's last samples was missing from
    # the reference, and an output frame that copied it counted as a click.
    n = -(-len(d2) // frame)
    e = (np.pad(d2, (0, n * frame - len(d2))).reshape(n, frame) ** 2).sum(axis=1)
    lev = (np.pad(x[: n * frame], (0, max(0, n * frame - len(x)))).reshape(n, frame) ** 2).sum(axis=1)
    lev = np.convolve(lev, np.ones(11) / 11, mode="same")
    return 10 * np.log10(e + 1e-12), 10 * np.log10(lev + 1e-12)


def tolerant(inp, out, tin, tout, out_frames=None):
    """Log-mel distance where each output frame takes its best match among the input frames
    within 24 ms of its warped place. out_frames: logmel(out, tout), when already taken."""
    loudest = input_grid(inp)[2]
    floor = loudest - 80
    mo, eo = out_frames if out_frames is not None else logmel(out, tout)
    mo = np.maximum(mo, floor)
    best = np.inf
    for k in range(-3, 4):
        mi, ei = logmel(inp, tin + RATE // 125 * k)
        best = np.minimum(best, np.sqrt(((mo - np.maximum(mi, floor)) ** 2).mean(axis=1)))
        if k == 0:
            sound = (ei > loudest - 50) | (eo > eo.max() - 50)
    return best[sound]


_GRIDS = {}


def input_grid(inp):
    """Log-mel frames and levels of the input every 1 ms, kept for the next engine and speed:
    the measures that try many places read them instead of taking new frames."""
    key = (id(inp), len(inp))
    if key not in _GRIDS:
        step = RATE // 1000
        mel, lev = logmel(inp, np.arange(0, len(inp) + step, step, dtype=float))
        loudest = logmel(inp, np.arange(FRAME // 2, max(len(inp) - FRAME // 2, FRAME // 2 + 1), FRAME // 4))[1].max()
        _GRIDS[key] = (inp, mel, lev, loudest)
    return _GRIDS[key][1:]


def grid_at(grid, samples):
    step = RATE // 1000
    return np.clip(np.round(samples / step).astype(int), 0, len(grid) - 1)


def aligned_exact(inp, mo, tout, ratio):
    """The exact distance after the best constant shift of the output (within 40 ms, 1 ms
    steps): a latency, inaudible, costs nothing here; a local timing error still does."""
    mel, lev, _ = input_grid(inp)
    best = np.inf
    for d in range(-40, 41):
        at = grid_at(mel, (tout - d * RATE / 1000) * ratio)
        keep = (tout - d * RATE / 1000) * ratio < len(inp)
        mi, ei = mel[at], lev[at]
        speech = keep & (ei > ei[keep].max() - 40)
        if speech.any():
            best = min(best, float(np.sqrt(((mo - mi) ** 2).mean(axis=1))[speech].mean()))
    return best


def damage(inp, out, ratio):
    """Short damage events: the tolerant distance of frames every 4 ms, smoothed over 24 ms
    (6 frames), rising to 4 dB or more, where the input or the output sounds."""
    mel, lev, loudest = input_grid(inp)
    step = RATE // 250
    tout = np.arange(len(out) // step) * step + step / 2
    tout = tout[tout * ratio < len(inp)]
    if len(tout) == 0:
        return 0
    floor = loudest - 80
    mo, eo = logmel(out, tout)
    mo = np.maximum(mo, floor)
    best = np.inf
    for k in range(-3, 4):
        at = grid_at(mel, tout * ratio + RATE // 125 * k)
        best = np.minimum(best, np.sqrt(((mo - np.maximum(mel[at], floor)) ** 2).mean(axis=1)))
    sound = (lev[grid_at(mel, tout * ratio)] > loudest - 50) | (eo > eo.max() - 50)
    smooth = uniform_filter1d(np.where(sound, best, 0.0), 6, mode="nearest")
    hits = smooth >= 4.0
    return int(np.sum(hits[1:] & ~hits[:-1]) + (hits[0] if len(hits) else 0))


def measure(inp, out, level):
    ratio = level / 100.0
    hop = RATE // 100
    res = {}
    res["dur"] = abs(len(out) - len(inp) / ratio) / RATE * 1000
    n = len(out) // hop
    tout = np.arange(n) * hop + hop / 2
    tin = tout * ratio
    keep = tin < len(inp)
    tout, tin = tout[keep], tin[keep]
    mo, eo = logmel(out, tout)
    mi, ei = logmel(inp, tin)
    speech = ei > ei.max() - 40
    res["lsd"] = float(np.sqrt(((mo - mi) ** 2).mean(axis=1))[speech].mean())
    frames = tolerant(inp, out, tin, tout, (mo, eo))
    res["tol"] = float(frames.mean())
    res["_tol_frames"] = frames
    res["aligned"] = aligned_exact(inp, mo, tout, ratio)
    res["_damage"] = damage(inp, out, ratio)
    res["_minutes"] = len(out) / RATE / 60
    tracks = (f0_track(out, tout), f0_track(inp, tin))
    cents, res["gross"] = f0_gross(inp, out, tin, tout, tracks=tracks)
    res["gross_tol"] = f0_gross(inp, out, tin, tout, 24, tracks)[1]
    res["cents"] = float(np.median(np.abs(cents))) if len(cents) else float("nan")
    res["clicks"] = clicks(inp, out, ratio)
    return res


def clicks(inp, out, ratio):
    # A click: a 2 ms frame of the output with more high-frequency energy than any frame of the
    # input within 30 ms of the place the speed maps it to.
    ho, lo = hf_energy(out)
    hi_, _ = hf_energy(inp)
    pos = np.clip(np.round((np.arange(len(ho)) + 0.5) * ratio).astype(int), 0, len(hi_) - 1)
    ref = maximum_filter1d(hi_, size=31, mode="nearest")[pos]
    loud = lo > lo.max() - 50
    hits = (ho > ref + 6.0) & loud
    # A click spans a frame or two: count rising edges.
    events = int(np.sum(hits[1:] & ~hits[:-1]) + (hits[0] if len(hits) else 0))
    return events / (len(out) / RATE / 60)


def inject_joins(x, rng):
    """The input with a bad join every 100 ms: a few samples skipped, no crossfade."""
    parts, p = [], 0
    while p < len(x):
        parts.append(x[p: p + 800])
        p += 800 + int(rng.integers(5, 30))
    return np.concatenate(parts)


PEERS = ["soundstretch -speech", "sox tempo -s"]


def tag_of(name):
    # Outputs are named by engine, not by place in the list: --reuse-peers with another
    # --only must not take one peer's files for another's.
    return "".join(ch if ch.isalnum() else "-" for ch in name.lower())


_JOB = {}


def one_prompt(ci):
    """Every engine at every speed on one prompt: its input's frames are taken once."""
    eng, corpus, inputs, levels, work, reuse = (_JOB[k] for k in ("eng", "corpus", "inputs", "levels", "work", "reuse"))
    c, res = corpus[ci], {}
    for name, fn in eng.items():
        for L in levels:
            o = os.path.join(work, f"out-{tag_of(name)}-{os.path.basename(c)[:-4]}-{L}.wav")
            peer = not name.startswith("ours")
            if not (peer and reuse and os.path.exists(o)):
                if os.path.exists(o):
                    os.remove(o)
                fn(c, o, L)
            res[(name, L)] = measure(inputs[ci], load(o)[1], L)
    _GRIDS.clear()
    _FINE_TRACKS.clear()
    return res


def main():
    ap = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--build", default=os.path.join(here, "..", "..", "build"))
    ap.add_argument("--work", default="/tmp/velmora-quality")
    ap.add_argument("--only", default="", help="comma-separated engine names to run")
    ap.add_argument("--set", default="real", choices=["real", "unseen", "wide", "wide-unseen", "espeak"],
                    help="speech to run on: the recorded 8 kHz voices, the unseen voices (never while "
                         "tuning), the same at 16 kHz, or espeak-ng")
    ap.add_argument("--split", default="report", choices=["report", "tune", "all", "extra", "held"],
                    help="texts of real and wide: the held-out half, the tuning half, both, the "
                         "larger extra set, or the held-out half and the extra set")
    ap.add_argument("--levels", default=",".join(map(str, LEVELS)))
    ap.add_argument("--digits", type=int, default=2,
                    help="decimals in the per-speed tables (4 to see small tuning steps)")
    ap.add_argument("--cuts", type=int, default=1,
                    help="also run every recorded prompt with its start cut by 1 to CUTS-1 steps "
                         "of 19.6 ms: rare events such as F0 errors depend on where the joins fall, "
                         "and this averages over that")
    ap.add_argument("--reuse-peers", action="store_true",
                    help="keep the peers' outputs of an earlier run in the work folder")
    ap.add_argument("--before", default="", help="a tsm_wav of an earlier engine, run as 'ours before'")
    ap.add_argument("--jobs", type=int, default=1, help="prompts measured at once")
    args = ap.parse_args()
    levels = [int(v) for v in args.levels.split(",")]
    os.makedirs(args.work, exist_ok=True)
    set_rate(16000 if args.set.startswith("wide") else 8000)
    if args.set == "espeak":
        corpus = make_corpus(args.work)
    else:
        corpus = make_real_corpus(args.work, args.set, args.split, args.cuts)
    eng = engines(args.build, args.before)
    if args.only:
        eng = {k: v for k, v in eng.items() if any(s in k for s in args.only.split(","))}
    inputs = [load(c)[1] for c in corpus]
    _JOB.update(eng=eng, corpus=corpus, inputs=inputs, levels=levels, work=args.work, reuse=args.reuse_peers)
    if args.jobs > 1:
        with multiprocessing.get_context("fork").Pool(args.jobs) as pool:
            per_prompt = pool.map(one_prompt, range(len(corpus)), chunksize=1)
    else:
        per_prompt = [one_prompt(ci) for ci in range(len(corpus))]
    table = {}
    for name in eng:
        for L in levels:
            rows = [r[(name, L)] for r in per_prompt]
            t = {k: float(np.nanmean([r[k] for r in rows])) for k in rows[0] if not k.startswith("_")}
            t["dur"] = max(r["dur"] for r in rows)
            # Over all frames and all minutes of the set, not per prompt: a short prompt with
            # one event must not weigh like a long one.
            t["tol95"] = float(np.percentile(np.concatenate([r["_tol_frames"] for r in rows]), 95))
            t["damage"] = sum(r["_damage"] for r in rows) / sum(r["_minutes"] for r in rows)
            table[(name, L)] = t
    # Calibration of the click measure: bad joins in the untouched input must be caught.
    rng = np.random.default_rng(1)
    cal = np.mean([clicks(x, x, 1.0) for x in inputs])
    bad = np.mean([clicks(x, inject_joins(x, rng), 1.0) for x in inputs])

    def by_level(title, key, fmt="{:.%df}" % args.digits):
        print(title + "\n")
        print("| engine | " + " | ".join(f"{L} %" for L in levels) + " | mean |")
        print("|---|" + "---:|" * (len(levels) + 1))
        for name in eng:
            v = [table[(name, L)][key] for L in levels]
            print(f"| {name} | " + " | ".join(fmt.format(x) for x in v) + f" | {fmt.format(np.mean(v))} |")
        peers = [n for n in PEERS if n in eng]
        if peers:
            v = [min(table[(n, L)][key] for n in peers) for L in levels]
            print("| best of " + " and ".join(peers) + " | " + " | ".join(fmt.format(x) for x in v)
                  + f" | {fmt.format(np.mean(v))} |")
        print()

    by_level("Measure (1), exact: log-mel distance to the input at the warped time, speech frames, "
             "dB (lower is better)", "lsd")
    by_level("Measure (1t), tolerant: log-mel distance to the best input frame within 24 ms of the "
             "warped time, dB (lower is better)", "tol")
    by_level("Measure (5a), aligned exact: the exact distance after the best constant shift of the "
             "output per prompt (within 40 ms, 1 ms steps), dB (lower is better)", "aligned")
    by_level("Measure (5b), short damage events per output minute: tolerant distance of 4 ms frames "
             "smoothed over 24 ms rising to 4 dB or more (lower is better)", "damage", "{:.1f}")
    by_level("Measure (5c), 95th percentile of the tolerant distance over all frames, dB "
             "(lower is better)", "tol95")
    by_level("F0 gross errors (more than 20 % off), % of frames voiced in both", "gross")
    by_level("F0 gross errors that no timing explains (no input frame within 24 ms of the warped "
             "time has the output's pitch), % of frames voiced in both", "gross_tol")
    print("Measures (2) to (4), over the speeds\n")
    print("| engine | max duration error, ms | F0 median abs cents | F0 gross errors, % | clicks per minute |")
    print("|---|---:|---:|---:|---:|")
    for name in eng:
        d = max(table[(name, L)]["dur"] for L in levels)
        c = np.mean([table[(name, L)]["cents"] for L in levels])
        g = np.mean([table[(name, L)]["gross"] for L in levels])
        k = np.mean([table[(name, L)]["clicks"] for L in levels])
        print(f"| {name} | {d:.1f} | {c:.1f} | {g:.2f} | {k:.1f} |")
    print()
    peers = [n for n in PEERS if n in eng]
    ours = [n for n in eng if n.startswith("ours")]
    if peers:
        print("Against the peers: tolerant and aligned exact distance as ours / peer, damage events "
              "per minute as ours : peer; the goal is tolerant <= 0.95 x and aligned <= the better "
              "peer, damage <= the better peer's\n")
        print("| engine | figure | " + " | ".join(f"{L} %" for L in levels) + " |")
        print("|---|---|" + "---:|" * len(levels))
        for o in ours:
            for key, label in (("tol", "tolerant"), ("aligned", "aligned exact")):
                for p in peers + (["better peer"] if len(peers) > 1 else []):
                    v = [table[(o, L)][key] / (min(table[(n, L)][key] for n in peers) if p == "better peer"
                                               else table[(p, L)][key]) for L in levels]
                    mark = [(x <= 0.95 if key == "tol" else x <= 1.0) for x in v] if p == "better peer" else [True] * len(v)
                    print(f"| {o} | {label}, / {p} | " + " | ".join(
                        f"{x:.3f}" if m else f"**{x:.3f}**" for x, m in zip(v, mark)) + " |")
            v = []
            for L in levels:
                best = min(table[(n, L)]["damage"] for n in peers)
                x = table[(o, L)]["damage"]
                cell = f"{x:.1f} : " + " : ".join(f"{table[(n, L)]['damage']:.1f}" for n in peers)
                v.append(cell if x <= best else f"**{cell}**")
            print(f"| {o} | damage / min, ours : " + " : ".join(peers) + " | " + " | ".join(v) + " |")
    print(f"Click measure check: input against itself {cal:.1f} per minute; "
          f"input with a bad join every 100 ms {bad:.1f} per minute.")
    shifts = [np.mean([f0_self_check(x, s) for x in inputs]) for s in (4, 16, 40)]
    print("F0 measure check: input against itself with its frames moved by 0.5, 2 and 5 ms: "
          + ", ".join(f"{g:.2f}" for g in shifts) + " % gross errors.")
    seconds = sum(len(x) for x in inputs) / RATE
    if args.set != "espeak":
        voices, names, _ = corpus_plan(args.set, args.split)
        split = args.split if args.set in ("real", "wide") else "never tuned on"
        cuts = f", each also cut by 1 to {args.cuts - 1} steps of 19.6 ms at its start" if args.cuts > 1 else ""
        form = "16 kHz 16-bit decoded from G.722" if RATE == 16000 else "8 kHz 16-bit after a mu-law round trip"
        print(f"\nSpeech: {len(corpus)} recorded prompts ({split}: {', '.join(names)}{cuts}) "
              f"in the voices {', '.join(voices)}, {form}, {seconds:.1f} s in all.")
    else:
        print(f"\nSpeech: {len(corpus)} espeak-ng prompts ({', '.join(v for v, _ in VOICES)}), "
              f"8 kHz 16-bit after a mu-law round trip, {seconds:.1f} s in all.")


if __name__ == "__main__":
    sys.exit(main())
