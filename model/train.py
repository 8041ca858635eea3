#!/usr/bin/python3
"""Makes the orientation unit's models: the text detector and the script-
and-direction nets of both engine folders, and the held-out report.

  /usr/bin/python3 model/train.py --build build [--work BUILD/orientation-models] [--pages 1400]

Needs a built test tree (`--build`: its staged libraries, the patch dump
model/patch_dump and bench/turnsense_peer_bench) and the packages of
model/install-deps. Steps, all from one seed:
 1. boot engines: untrained nets of the final shape and the classifier
    tests' one-feature detector, so that the patch dump can run;
 2. render training pages and cut them with the patch dump (round 1);
 3. train the detector on the strips, the nets on the windows;
 4. cut a second lot of pages with the round-1 engines (the driver then
    takes the roads the trained engines lead it on) and train again on all;
 5. write the engines into model/dic_DL, render the held-out pages (seeds
    never used for training), run them through the unit's entry and write
    model/heldout_report.txt.
"""
import argparse
import json
import multiprocessing
import os
import shutil
import subprocess
import sys
import time

import numpy as np
import torch
from PIL import Image, ImageFilter
from torch import nn

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import detector  # noqa: E402
import dumpfile  # noqa: E402
import netfiles  # noqa: E402
import pages  # noqa: E402

SEED = 46
THREADS = 4  # rendering processes and torch threads
ROTATE = [1, 0, 4, 5, 2, 3, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 17, 16, 19, 18, 21, 20, 23, 22, 24]
CJ_BY_DIRECTION = {0: 2, 1: 5, 2: 4, 3: 3}
DIRECTION = [0, 2, 0, 3, 2, 1, 0, 2, 0, 2, 0, 2, 0, 2, 0, 2, 0, 2, 0, 2, 0, 2, 0, 2, -1]  # of each label


def log(*a):
    print(time.strftime("%H:%M:%S"), *a, flush=True)


def label_of(meta, orientation):
    """The label a window should get: the page's script, and the direction
    the scorer must answer for the line (a vertical line's answer is turned
    one quarter more by the scorer, and the page needs `right` turns)."""
    if meta["script"] is None:
        return pages.BACKGROUND
    right = (4 - meta["quarters"]) % 4
    d = right if orientation == 0 else (right + 3) % 4
    if meta["script"] == "CJ":
        return CJ_BY_DIRECTION[d]
    if d in (1, 3):  # a "line" across the text: no direction to give
        return pages.BACKGROUND
    return pages.CATEGORY.index(meta["script"] + "0") + (1 if d == 2 else 0)


# ---- rendering and cutting ----

def _cut_chunk(job):
    seed, first, count, engines, build, work, weights = job
    rng = np.random.default_rng([SEED, seed, first])
    folder = os.path.join(work, "chunk%d_%d" % (seed, first))
    os.makedirs(folder, exist_ok=True)
    metas = []
    extra = []  # strips of pages without text, beyond the driver's few candidate lines there
    with open(os.path.join(folder, "list.txt"), "w") as f:
        for i in range(count):
            if weights == "wide":  # the kinds the first lots lacked, beside pages as they drew them
                img, meta = pages.wide_page(rng) if rng.random() < 0.6 else pages.random_page(rng)
            elif weights == "inverted":  # light text on a dark ground only
                img, meta = pages.wide_page(rng, "inverted")
            else:
                img, meta = pages.random_page(rng, script_weights=weights)
            path = os.path.join(folder, "p%d.pgm" % i)
            grey = pages.to_grey(img)
            pages.write_pnm(path, grey)
            if meta["script"] is None:
                extra += [(0, first + i, s) for s in pages.random_strips(rng, grey, 40)]
            f.write("%s %d\n" % (path, meta["dpi"]))
            metas.append(meta)
    out = os.path.join(folder, "dump.bin")
    subprocess.run([os.path.join(build, "model", "patch_dump"), engines, os.path.join(folder, "list.txt"), out],
                   check=True)
    windows, strips = dumpfile.read(out)
    shutil.rmtree(folder)
    W = [(pair, squeeze, label_of(metas[p], o), first + p, img) for p, pair, o, squeeze, img in windows]
    S = [(int(metas[p]["script"] is not None), first + p, img) for p, img in strips] + extra
    return W, S


def cut_pages(seed, n, engines, build, work, chunk=6, weights=None):
    cache = os.path.join(work, "cut%d_%d.npz" % (seed, n))
    if os.path.exists(cache):  # a run that stopped later picks up its cut pages
        z = np.load(cache, allow_pickle=True)
        return list(z["windows"]), list(z["strips"])
    jobs = [(seed, i, min(chunk, n - i), engines, build, work, weights) for i in range(0, n, chunk)]
    windows, strips = [], []
    with multiprocessing.Pool(THREADS) as pool:
        for k, (w, s) in enumerate(pool.imap_unordered(_cut_chunk, jobs)):
            windows += w
            strips += s
            if k % 20 == 19:
                log("  %d of %d chunks cut, %d windows, %d strips" % (k + 1, len(jobs), len(windows), len(strips)))
    np.savez(cache, windows=np.asarray(windows, dtype=object), strips=np.asarray(strips, dtype=object))
    return windows, strips


# ---- the detector ----

def train_detector(strips, rng, stages=40):
    features = detector.random_features(rng, 600)
    X, y = [], []
    for text, _, img in strips:
        v = detector.window_values(img, features)
        X.append(v)
        y.append(np.full(len(v), text))
    X, y = np.concatenate(X), np.concatenate(y)
    log("detector: %d windows, %d of them text" % (len(y), int(y.sum())))
    pick = rng.permutation(len(y))[:40000]
    trees = detector.train(X[pick], y[pick], features, stages, rng, log)
    index = {f: i for i, f in enumerate(features)}
    partial = detector.evaluate(trees, {f: X[:, index[f]] for f in features})
    # Stage thresholds: each stage lets through all but a few of the text
    # windows that reached it; the last is the decision threshold, set so
    # that few non-text windows pass.
    alive = y == 1
    thresholds = []
    for s in range(len(trees) - 1):
        t = float(np.quantile(partial[s][alive], 0.003)) if alive.any() else -1e9
        thresholds.append(t)
        alive &= partial[s] >= t
    neg_final = partial[-1][y == 0]
    thresholds.append(max(0.0, float(np.quantile(neg_final, 0.99))) if len(neg_final) else 0.0)
    passed = np.all(partial >= np.asarray(thresholds)[:, None], axis=0)
    log("detector: text windows passed %.3f, non-text windows passed %.3f" %
        (passed[y == 1].mean(), passed[y == 0].mean()))
    return trees, thresholds


# ---- the nets ----

def to_tensor(imgs):
    x = torch.from_numpy(np.stack(imgs).astype(np.float32))
    x = x - x.mean(dim=(1, 2), keepdim=True)
    return x.unsqueeze(1)


def two_level(img):
    """A grey window made two-level by Otsu's threshold (ink 0, paper 255):
    the second engine pair's crops look so after the window's resize."""
    hist = np.bincount(img.ravel(), minlength=256).astype(np.float64)
    p = hist / hist.sum()
    omega, mu = np.cumsum(p), np.cumsum(p * np.arange(256))
    between = (mu[-1] * omega - mu) ** 2 / np.maximum(omega * (1 - omega), 1e-12)
    t = int(np.argmax(between))
    return np.where(img > t, 255, 0).astype(np.uint8)


def train_net(windows, pair, epochs, net=None, lr=3e-3, frozen=False, smoothing=0.0, sure_wrong=0.0, polarity=0.0):
    sel = [w for w in windows if w[0] == pair]
    if pair == 2:  # few two-level windows come out of the driver: add the grey ones made two-level
        sel += [(2, w[1], w[2], w[3], two_level(w[4])) for w in windows if w[0] == 1]
    imgs = [w[4] for w in sel]
    labels = np.asarray([w[2] for w in sel])
    pages_of = np.asarray([w[3] for w in sel])
    val = pages_of % 10 == 0
    log("engine pair %d: %d windows (%d for checking); labels %s" %
        (pair, len(sel), int(val.sum()), np.bincount(labels, minlength=25).tolist()))
    X = to_tensor(imgs)
    Y = torch.from_numpy(labels)
    Xt, Yt, Xv, Yv = X[~torch.from_numpy(val)], Y[~torch.from_numpy(val)], X[torch.from_numpy(val)], Y[
        torch.from_numpy(val)]
    # A net read back from engine files (netfiles.load) has its batch norm
    # folded away: `frozen` keeps the identity there and the rest learns.
    net = net or netfiles.Net()
    if frozen:
        for bn in net.features:
            if isinstance(bn, nn.BatchNorm2d):
                bn.weight.requires_grad_(False)
                bn.bias.requires_grad_(False)
    rot = torch.tensor(ROTATE)
    opt = torch.optim.Adam([q for q in net.parameters() if q.requires_grad], lr=lr, weight_decay=1e-4)
    steps = epochs * ((len(Yt) + 255) // 256)
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=lr, total_steps=max(1, steps))
    counts = np.bincount(Yt.numpy(), minlength=25).astype(np.float64)
    counts = counts + counts[ROTATE]  # the half-turned copies
    weight = torch.tensor(np.where(counts > 0, (counts.sum() / 25 / np.maximum(counts, 1)) ** 0.5, 0),
                          dtype=torch.float32)
    # Smoothing keeps the net from answering near 1 where it cannot tell: the
    # driver averages the votes' confidences, so one sure wrong line outweighs
    # several right ones.
    loss_fn = nn.CrossEntropyLoss(weight=weight, label_smoothing=smoothing)
    # The vote needs the direction more than the script: the summed
    # probability of the right direction's labels is learnt as well.
    group = torch.tensor([{0: 0, 2: 1, 1: 2, 3: 3, -1: 4}[d] for d in DIRECTION])
    member = torch.nn.functional.one_hot(group, 5).bool()  # label x group
    # Labels that vote a direction other than the window's own (every
    # direction, for a window without text).
    direction = torch.tensor(DIRECTION)
    wrong = (direction[None, :] != direction[:, None]) & (direction[None, :] >= 0)  # label x label
    g = torch.Generator().manual_seed(SEED + pair)
    for epoch in range(epochs):
        net.train()
        if frozen:
            for bn in net.features:
                if isinstance(bn, nn.BatchNorm2d):
                    bn.eval()
        order = torch.randperm(len(Yt), generator=g)
        total = 0.0
        for i in range(0, len(order), 256):
            idx = order[i:i + 256]
            x, yb = Xt[idx], Yt[idx]
            flip = torch.rand(len(idx), generator=g) < 0.5
            x = torch.where(flip[:, None, None, None], torch.flip(x, dims=(2, 3)), x)
            yb = torch.where(flip, rot[yb], yb)
            x = x * (0.6 + 0.8 * torch.rand(len(idx), 1, 1, 1, generator=g))
            if polarity:
                # Light text on a dark ground reaches the nets as it is in the
                # driver's first pass, which reads the ground as ink; such a
                # line stands the way its dark twin stands. The window less
                # its mean, negated, is the window with its levels inverted.
                x = torch.where((torch.rand(len(idx), generator=g) < polarity)[:, None, None, None], -x, x)
            opt.zero_grad()
            out = net(x)
            logp = torch.log_softmax(out, 1)
            by_group = torch.logsumexp(logp[:, :, None].masked_fill(~member[None], -1e9), dim=1)
            loss = loss_fn(out, yb) + (1 - smoothing) * nn.functional.nll_loss(by_group, group[yb]) - \
                smoothing * by_group.mean()
            if sure_wrong:
                # The unit adds the net's answer on the window and on the window
                # turned a half turn (the rotation net); a wrong direction's
                # sum above 1 is doubled in the vote and outweighs several
                # right lines: such sums are pushed below 0.8.
                both = logp.exp() + torch.softmax(net(torch.flip(x, dims=(2, 3))), 1)[:, rot]
                worst = both.masked_fill(~wrong[yb], 0).max(1).values
                loss = loss + sure_wrong * torch.relu(worst - 0.8).pow(2).mean()
            loss.backward()
            opt.step()
            sched.step()
            total += float(loss) * len(idx)
        net.eval()
        with torch.no_grad():
            acc = float((net(Xv).argmax(1) == Yv).float().mean()) if len(Yv) else 0.0
        log("  pair %d epoch %d: loss %.4f, checking accuracy %.4f" % (pair, epoch + 1, total / len(Yt), acc))
    return net.eval()


def background_windows(strips, rng, n):
    """Up to n "Background" windows from the detector strips of pages without
    text (the driver's candidate lines there and random boxes): the driver
    gives the nets few such lines, and a sure direction on one turns a page
    that has no text."""
    out = []
    for k in rng.permutation(len(strips)):
        text, page, img = strips[k]
        if text or len(out) >= n:
            continue
        h, w = img.shape
        width = max(1, int(round(w * netfiles.HEIGHT / h)))
        if width < netfiles.WIDTH:
            continue
        big = np.asarray(Image.fromarray(img).resize((width, netfiles.HEIGHT), Image.BILINEAR), np.int16)
        x = int(rng.integers(0, width - netfiles.WIDTH + 1))
        win = big[:, x:x + netfiles.WIDTH]
        out.append((1, 0, pages.BACKGROUND, page, (win - win.min()).astype(np.uint8)))
    return out


def _train_pair(job):
    windows, pair, epochs, start, options, threads, channels, hidden = job
    torch.set_num_threads(threads)  # the two pairs train side by side
    torch.manual_seed(SEED + pair)
    net = netfiles.load(start) if start else (
        netfiles.Net(channels=channels or netfiles.CHANNELS, hidden=hidden) if channels or hidden else None)
    if net is not None and channels and tuple(channels) != net.channels:
        net = netfiles.widen(net, channels, SEED + pair)
    return train_net(windows, pair, epochs, net, **options)


def train_pairs(windows, epochs, starts=(None, None), options=None, channels=None, hidden=0):
    """Both nets, side by side; `starts`: engine folders to train on from;
    `channels`: the filters of each convolution (a loaded net is widened);
    `hidden`: the width of a hidden fully connected layer of a new net."""
    # The second pair learns twice the windows (its grey ones made two-level
    # as well): it gets the larger share of the threads.
    threads = {1: max(1, THREADS // 2), 2: max(1, THREADS - THREADS // 2)}
    with multiprocessing.get_context("spawn").Pool(2) as pool:
        nets = pool.map(_train_pair, [(windows, p, epochs, starts[p - 1], options or {}, threads[p], channels,
                                       hidden) for p in (1, 2)])
    return {p: net.eval() for p, net in zip((1, 2), nets)}


def refit(work, epochs):
    """Nets trained anew, longer, on the pages both rounds cut (from their
    cache), the two pairs side by side."""
    windows = []
    for name in sorted(os.listdir(work)):
        if name.startswith("cut") and name.endswith(".npz"):
            windows += list(np.load(os.path.join(work, name), allow_pickle=True)["windows"])
    return train_pairs(windows, epochs)


def write_engines(nets, trees, thresholds, root):
    for name, pair in (("engine2", 1), ("engine2_2", 2)):
        d = os.path.join(root, name)
        if os.path.isdir(os.path.join(d, "model")):
            shutil.rmtree(os.path.join(d, "model"))
        netfiles.export(nets[pair], d, "orientation script net over %s line crops" %
                        ("grey" if pair == 1 else "two-level"))
        detector.write(os.path.join(d, "model.dat"), trees, thresholds)


# ---- the held-out report ----

# Script draws of the --tune pages (in pages.SCRIPTS order): Latin is half the
# held-out text and its half-turn mistakes were the most.
TUNE_WEIGHTS = [1, 1, 1, 1.5, 4, 1, 2, 0.7, 1.5, 1, 2]
# Script draws of the --fresh pages: the kinds whose lines the nets answered
# surely wrong (Cyrillic, capitals, wide dot-matrix, bold serif Latin) more.
FRESH_WEIGHTS = [1, 1, 2.5, 1.2, 5, 1, 1.5, 0.7, 2.5, 1.5, 2.5]
# Lots after the third: the kinds the first three left wrong (dot-matrix pages
# whose first lines disagree, Latin half turns, seven-segment digits).
LATE_WEIGHTS = [0.5, 0.5, 1, 0.5, 4, 0.5, 1.5, 2.5, 1, 4, 4]
# Lots after the fourth: the kinds the nets of the first four still answered
# a half turn wrong (Latin, Cyrillic, capitals, dot-matrix).
LAST_WEIGHTS = [0.5, 0.5, 3, 0.5, 5, 0.5, 1, 1, 2, 2, 2]

HELDOUT_SEED = 4600  # never used for training pages
CHECK_SEED = 4603  # pages to choose between trained nets on, never used for training


HELDOUT_KINDS = ["text"] * 10 + ["blank", "photo", "texture", "rules"]


def _heldout_page(job):
    folder, i, seed = job
    rng = np.random.default_rng([seed, i])  # one generator a page: the pages render side by side
    quarters = i % 4
    kind = HELDOUT_KINDS[(i // 4) % len(HELDOUT_KINDS)]
    colour = rng.random() < 0.5
    size = pages.PAPER[int(rng.integers(3))]
    if kind == "text":
        script = pages.SCRIPTS[int(rng.integers(len(pages.SCRIPTS)))] if rng.random() < 0.5 else "Latin"
        invert = rng.random() < 0.08
        sheet = pages.text_page(rng, script, 300, size)
        img = pages.scan(rng, sheet, colour=colour, invert=invert, low_contrast=rng.random() < 0.12)
        right = (4 - quarters) % 4
    else:
        sheet, _ = pages.blank_page(rng, 300, size, kind)
        img = pages.scan(rng, sheet, colour=colour)
        script, invert, right = None, False, -1
    img = pages.turn(img, quarters)
    path = os.path.join(folder, "h%03d.%s" % (i, "ppm" if img.ndim == 3 else "pgm"))
    pages.write_pnm(path, img)
    return {"path": path, "right": right, "quarters": quarters, "kind": kind, "script": script,
            "colour": bool(colour), "invert": bool(invert)}


def heldout_pages(folder, n, seed=HELDOUT_SEED):
    """Held-out pages, as files: a spread of scripts, layouts and faults at
    300 dpi grey and colour, each turn equally, and pages without text."""
    os.makedirs(folder, exist_ok=True)
    with multiprocessing.Pool(THREADS) as pool:
        return pool.map(_heldout_page, [(folder, i, seed) for i in range(n)])


WIDE_HELDOUT_SEED = 4610  # held-out pages of the wider kinds, never used for training
WIDE_CHECK_SEED = 4613  # choosing pages of the wider kinds
WIDE_KINDS = ["decor", "block", "inverted"]


def _wide_page_file(job):
    folder, i, seed = job
    rng = np.random.default_rng([seed, i])
    kind = WIDE_KINDS[(i // 4) % len(WIDE_KINDS)]
    img, meta = pages.wide_page(rng, kind, quarters=i % 4)
    path = os.path.join(folder, "w%03d.%s" % (i, "ppm" if img.ndim == 3 else "pgm"))
    pages.write_pnm(path, img)
    return {"path": path, "right": (4 - meta["quarters"]) % 4, "quarters": meta["quarters"], "kind": "text",
            "script": meta["script"], "colour": bool(meta["colour"]), "invert": bool(meta["invert"]), "wide": kind,
            "dpi": meta["dpi"]}


def cached_rows(folder, make):
    """The rows `make` (folder) gives, kept in the folder for the next run."""
    listing = os.path.join(folder, "pages.json")
    if os.path.exists(listing):
        return json.load(open(listing))
    rows = make(folder)
    with open(listing, "w") as f:
        json.dump(rows, f)
    return rows


def wide_pages(folder, n, seed):
    """Pages of the wider kinds (`pages.wide_page`): forms with a band,
    heading and boxes, coarse bitmap fonts, white on dark; each turn equally."""
    os.makedirs(folder, exist_ok=True)
    with multiprocessing.Pool(THREADS) as pool:
        return pool.map(_wide_page_file, [(folder, i, seed) for i in range(n)])


def test_pages(build, folder):
    """The package's own test pages (tests/fixtures/make_test_pages: a band
    with light capitals, a large heading, capitals in a 5 x 7 cell font, a
    box and a footer), which no training page is drawn from: pages 1 to 8 at
    150 and 300 dpi, A4 and A5, in colour and grey, each turned in turn."""
    os.makedirs(folder, exist_ok=True)
    rows = []
    for dpi in (150, 300):
        for size, grey in (("210x297", False), ("148x210", False), ("210x297", True)):
            d = os.path.join(folder, "%d_%s_%s" % (dpi, size, "grey" if grey else "colour"))
            os.makedirs(d, exist_ok=True)
            subprocess.run([os.path.join(build, "tests", "fixtures", "make_test_pages"), d, "8", "--dpi", str(dpi),
                            "--size", size] + (["--grey"] if grey else []), check=True)
            for n in range(1, 9):
                quarters = (n + dpi // 150) % 4
                img = np.asarray(Image.open(os.path.join(d, "page%d.pnm" % n)))
                path = os.path.join(d, "t%d.%s" % (n, "ppm" if img.ndim == 3 else "pgm"))
                pages.write_pnm(path, pages.turn(img, quarters))
                rows.append({"path": path, "right": (4 - quarters) % 4, "quarters": quarters, "kind": "text",
                             "script": "Upper", "colour": not grey, "invert": False, "wide": "test page",
                             "dpi": 300})
    return rows


CI_SEED = 4601  # never used for training either
# The pages the end-to-end test scans: (file, script or page kind, colour,
# white on black, clockwise quarter turns the page arrives in).
CI_PAGES = [("latin_grey_upright.png", "Latin", False, False, 0),
            ("cyrillic_colour_turned90.jpg", "Cyril", True, False, 1),
            ("cj_grey_turned180.png", "CJ", False, False, 2),
            ("latin_colour_turned270.jpg", "Latin", True, False, 3),
            ("white_on_black_turned180.png", "Latin", False, True, 2),
            ("photo_no_text.jpg", "photo", True, False, 0)]


def ci_pages(folder):
    """The end-to-end test's pages: 300-dpi A5 sheets half filled, lightly
    blurred (the files stay small), grey as PNG, colour as JPEG."""
    rng = np.random.default_rng([CI_SEED])
    os.makedirs(folder, exist_ok=True)
    # The committed files stand: pages.py has changed its draws since they
    # were made, and the same seed now gives other pages.
    keep = all(os.path.exists(os.path.join(folder, p[0])) for p in CI_PAGES)
    rows = []
    for name, what, colour, invert, quarters in CI_PAGES:
        if keep:
            right = -1 if what == "photo" else (4 - quarters) % 4
            rows.append({"path": os.path.join(folder, name), "right": right, "quarters": quarters,
                         "kind": "text" if right >= 0 else what, "script": None if right < 0 else what,
                         "colour": colour, "invert": invert})
            continue
        if what == "photo":
            sheet, _ = pages.blank_page(rng, 300, pages.PAPER[2], "photo")
            right = -1
        else:
            sheet = pages.text_page(rng, what, 300, pages.PAPER[2], lines_fill=0.5, heading=True)
            right = (4 - quarters) % 4
        img = pages.scan(rng, sheet, colour=colour, invert=invert, degrade=False)
        img = np.asarray(Image.fromarray(img).filter(ImageFilter.GaussianBlur(0.6)))
        img = pages.turn(img, quarters)
        if name.endswith(".jpg"):
            Image.fromarray(img).save(os.path.join(folder, name), quality=88)
        else:
            Image.fromarray(img).save(os.path.join(folder, name), optimize=True)
        rows.append({"path": os.path.join(folder, name), "right": right, "quarters": quarters,
                     "kind": "text" if right >= 0 else what, "script": None if right < 0 else what,
                     "colour": colour, "invert": invert})
    return rows


BENCH_SEED = 4602  # the benchmark's pages, never used for training


def bench_pages(folder, n):
    """A4 300-dpi text pages for the side-by-side benchmark, each turn in turn,
    scripts of the peer's reach (Latin, Cyrillic, CJ, Arabic, Korean, Thai)."""
    rng = np.random.default_rng([BENCH_SEED])
    os.makedirs(folder, exist_ok=True)
    rows = []
    scripts = ["Latin", "Latin", "Cyril", "CJ", "Arabic", "Korean", "THAI", "Upper"]
    for i in range(n):
        quarters = i % 4
        colour = rng.random() < 0.5
        sheet = pages.text_page(rng, scripts[(i // 4) % len(scripts)], 300, pages.PAPER[0])
        img = pages.turn(pages.scan(rng, sheet, colour=colour), quarters)
        path = os.path.join(folder, "b%03d.%s" % (i, "ppm" if img.ndim == 3 else "pgm"))
        pages.write_pnm(path, img)
        rows.append({"path": path, "right": (4 - quarters) % 4, "colour": colour})
    return rows


def run_unit(build, dic_dl, rows, work, peer=False):
    """Runs the pages through the staged unit with the given engines."""
    stage = os.path.join(build, "stage", "opt", "dravn", "lib")
    lib = os.path.join(work, "unit")
    shutil.rmtree(lib, ignore_errors=True)
    os.makedirs(lib)
    for name in ("libturnsense3.so", "libhelper.so", "libopencv.so"):
        os.symlink(os.path.join(stage, name), os.path.join(lib, name))
    os.symlink(os.path.abspath(dic_dl), os.path.join(lib, "dic_DL"))
    listing = os.path.join(lib, "pages.txt")
    with open(listing, "w") as f:
        for r in rows:
            path = r["path"]
            if path.endswith((".png", ".jpg")):  # the bench reads PNM
                path = path[:-4] + (".ppm" if r["colour"] else ".pgm")
                img = Image.open(r["path"])
                (img.convert("RGB") if r["colour"] else img.convert("L")).save(os.path.join(lib, os.path.basename(path)))
                path = os.path.join(lib, os.path.basename(path))
                r["path"] = path
            f.write("%s %d %d\n" % (path, r.get("dpi", 300), r["right"]))
    args = [os.path.join(build, "bench", "turnsense_peer_bench")] + ([] if peer else ["--no-peer"]) + [lib, listing]
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    if peer:
        print(out)
    answers = {}
    for line in out.splitlines():
        if line.startswith("#"):
            continue
        f = line.split()
        answers[f[0]] = {"turn": int(f[2]), "language": int(f[3]), "ms": float(f[4])}
    return answers


def report(every, answers, path, seed=HELDOUT_SEED):
    rows = [r for r in every if "wide" not in r]  # the wider kinds have a section of their own
    lines = ["Held-out report of the orientation models",
             "pages rendered by model/pages.py from seed %d (never used for training), run through" % seed,
             "libturnsense3's entry as the second backend calls it (24-bit page, 300 dpi).", ""]
    ok_all = True
    lines.append("text pages, by turn the page needs (clockwise quarter turns): right / pages")
    for right in range(4):
        sel = [r for r in rows if r["kind"] == "text" and r["right"] == right]
        good = sum(answers[r["path"]]["turn"] == right for r in sel)
        share = 100.0 * good / max(1, len(sel))
        ok_all &= share >= 99.0
        lines.append("  turn %d (%3d degrees): %d / %d  %.1f %%" % (right, 90 * right, good, len(sel), share))
    lines.append("")
    lines.append("text pages by script: right / pages")
    for script in pages.SCRIPTS:
        sel = [r for r in rows if r["script"] == script]
        if sel:
            good = sum(answers[r["path"]]["turn"] == r["right"] for r in sel)
            lines.append("  %-10s %d / %d" % (script, good, len(sel)))
    for what, sel in (("white on black", [r for r in rows if r["invert"]]),
                      ("colour", [r for r in rows if r["kind"] == "text" and r["colour"]]),
                      ("grey", [r for r in rows if r["kind"] == "text" and not r["colour"]])):
        good = sum(answers[r["path"]]["turn"] == r["right"] for r in sel)
        lines.append("  %-14s %d / %d" % (what, good, len(sel)))
    lines.append("")
    lines.append("pages without text: left unturned (out[0] 0) / pages")
    for kind in ("blank", "photo", "texture", "rules"):
        sel = [r for r in rows if r["kind"] == kind]
        good = sum(answers[r["path"]]["turn"] == 0 for r in sel)
        ok_all &= good == len(sel)
        lines.append("  %-8s %d / %d" % (kind, good, len(sel)))
    kinds = [k for k in WIDE_KINDS + ["test page"] if any(r.get("wide") == k for r in every)]
    if kinds:
        lines.append("")
        lines.append("pages of the wider kinds: right / pages (turned wrongly, left unturned)")
        for kind in kinds:
            sel = [r for r in every if r.get("wide") == kind]
            good = sum(answers[r["path"]]["turn"] == r["right"] for r in sel)
            bad = sum(answers[r["path"]]["turn"] not in (0, r["right"]) for r in sel)
            unturned = sum(answers[r["path"]]["turn"] == 0 != r["right"] for r in sel)
            lines.append("  %-10s %d / %d  (%d, %d)" % (kind, good, len(sel), bad, unturned))
            for right in range(4):
                t = [r for r in sel if r["right"] == right]
                lines.append("    turn %d: %d / %d" % (right, sum(answers[r["path"]]["turn"] == right for r in t),
                                                       len(t)))
    text = [r for r in every if r["kind"] == "text"]
    lines.append("")
    lines.append("text pages turned wrongly (a turn other than the right one and not 0): %d of %d" %
                 (sum(answers[r["path"]]["turn"] not in (0, r["right"]) for r in text), len(text)))
    lines.append("text pages left unturned that needed a turn: %d of %d" %
                 (sum(answers[r["path"]]["turn"] == 0 != r["right"] for r in text), len(text)))
    ms = [a["ms"] for a in answers.values()]
    lines.append("")
    lines.append("processor time per page through the entry: mean %.1f ms, max %.1f ms" % (np.mean(ms), np.max(ms)))
    wrong = [r for r in every if answers[r["path"]]["turn"] != max(0, r["right"])]
    if wrong:
        lines.append("")
        lines.append("pages answered wrongly:")
        for r in wrong:
            lines.append("  %s %s %s right %d answered %d" % (os.path.relpath(r["path"], os.path.dirname(
                os.path.dirname(r["path"]))), r.get("wide", r["kind"]), r["script"], r["right"],
                answers[r["path"]]["turn"]))
    lines.append("")
    lines.append("every text turn at 99 %% or better and every page without text unturned: %s" %
                 ("yes" if ok_all else "no"))
    with open(path, "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")
    return ok_all


def main():
    global THREADS
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--work", help="the pages, patches and nets made on the way (default: BUILD/orientation-models)")
    ap.add_argument("--pages", type=int, default=1500)
    ap.add_argument("--heldout", type=int, default=560)  # 100 text pages a turn
    ap.add_argument("--wide-heldout", type=int, default=240,
                    help="pages of the wider kinds beside the held-out and the choosing pages (80 a kind)")
    ap.add_argument("--epochs", type=int, default=6)
    ap.add_argument("--skip-training", action="store_true", help="only the held-out report of model/dic_DL")
    ap.add_argument("--out", default=os.path.join(HERE, "dic_DL"),
                    help="engine folder written (the held-out report goes beside it)")
    ap.add_argument("--refit", type=int, default=0,
                    help="train the nets anew for this many epochs on the cached cuts of an earlier run")
    ap.add_argument("--tune", type=int, default=0,
                    help="cut this many more pages (weak kinds drawn more often) and train the nets in --out on")
    ap.add_argument("--fresh", type=int, default=0,
                    help="cut this many pages (weak kinds drawn more often) with the engines in --out and train "
                         "both nets anew on them; the detector stays")
    ap.add_argument("--go-on", action="store_true", help="--fresh: train the nets in --out on, not anew")
    ap.add_argument("--cut-only", action="store_true", help="--fresh: only cut the pages")
    ap.add_argument("--even-lots", action="store_true",
                    help="--fresh: the lots cut in this run draw every script equally often")
    ap.add_argument("--wide", action="store_true",
                    help="--fresh: the lots cut in this run draw pages.wide_page (bands, headings, boxes, bitmap "
                         "fonts, white on dark, 150 to 600 dpi) for three pages in five")
    ap.add_argument("--inverted", action="store_true",
                    help="--fresh: the lots cut in this run draw only pages of light text on a dark ground "
                         "(pages.wide_page's inverted kind)")
    ap.add_argument("--with-cut", action="append", default=[],
                    help="--fresh: train on this lot of an earlier run too (a cut<round>_<pages>.npz in --work)")
    ap.add_argument("--first-lot", type=int, default=0,
                    help="--fresh: number of the first lot (its pages are round 4 + lot of the seed), so that "
                         "a later step cuts pages no earlier lot held")
    ap.add_argument("--smoothing", type=float, default=0.0, help="label smoothing of the nets' training")
    ap.add_argument("--polarity", type=float, default=0.0,
                    help="share of the training windows shown with their levels inverted (light on dark), "
                         "with the same label")
    ap.add_argument("--sure-wrong", type=float, default=0.0,
                    help="weight of the penalty on a wrong direction's summed answer (net and rotation net) "
                         "above 0.8")
    ap.add_argument("--check", action="store_true",
                    help="the report of --out on the choosing pages (seed %d), beside --out, instead of the "
                         "held-out one" % CHECK_SEED)
    ap.add_argument("--check-seed", type=int, default=CHECK_SEED,
                    help="--check: the choosing pages' seed (never %d, the held-out one)" % HELDOUT_SEED)
    ap.add_argument("--channels", default="",
                    help="--fresh: filters of each convolution, e.g. 16,32,64 (nets in --out are widened; a hidden layer is not)")
    ap.add_argument("--hidden", type=int, default=0,
                    help="--fresh without --go-on: a hidden fully connected layer of this width")
    ap.add_argument("--threads", type=int, default=THREADS, help="rendering processes and torch threads")
    ap.add_argument("--bench-pages", type=int, default=0,
                    help="only the benchmark: this many A4 pages through the unit and Tesseract side by side")
    args = ap.parse_args()
    THREADS = args.threads
    assert args.check_seed != HELDOUT_SEED
    channels = tuple(int(c) for c in args.channels.split(",")) if args.channels else None
    torch.set_num_threads(THREADS)
    torch.manual_seed(SEED)
    rng = np.random.default_rng(SEED)
    build = os.path.abspath(args.build)
    work = os.path.abspath(args.work or os.path.join(build, "orientation-models"))
    os.makedirs(work, exist_ok=True)
    out_root = os.path.abspath(args.out)
    if args.bench_pages:
        run_unit(build, out_root, bench_pages(os.path.join(work, "bench"), args.bench_pages), work, peer=True)
        return

    if args.fresh:
        # Many pages cut with the engines in --out (the roads trained engines
        # lead the driver on), the weak kinds drawn more often, and both nets
        # learnt anew on them; the detector stays.
        windows, strips = [], []
        # Lots of 600 (the fourth of 300), each kept in the work folder.
        lot, left = args.first_lot, args.fresh
        while left > 0:
            n = min(300 if lot == 3 else 600, left)
            log("fresh lot %d: cutting %d pages" % (lot + 1, n))
            weights = FRESH_WEIGHTS if lot < 3 else LATE_WEIGHTS if lot < 4 else LAST_WEIGHTS
            if args.even_lots:
                weights = None
            if args.wide:
                weights = "wide"
            if args.inverted:
                weights = "inverted"
            w, s = cut_pages(4 + lot, n, out_root, build, work, weights=weights)
            windows += w
            strips += s
            lot, left = lot + 1, left - n
        for name in args.with_cut:  # lots an earlier run cut, kept in the work folder
            z = np.load(os.path.join(work, name), allow_pickle=True)
            windows += list(z["windows"])
            strips += list(z["strips"])
        if args.cut_only:
            return
        negatives = background_windows(strips, rng, len(windows) // 6)
        log("%d windows, %d of them cut from strips of pages without text" % (len(windows) + len(negatives),
                                                                               len(negatives)))
        windows += negatives
        dirs = [os.path.join(out_root, name) for name in ("engine2", "engine2_2")]
        if args.go_on:
            nets = train_pairs(windows, args.epochs, dirs, {"lr": 1e-3, "frozen": True, "smoothing": args.smoothing,
                                                            "sure_wrong": args.sure_wrong,
                                                            "polarity": args.polarity}, channels)
        else:
            nets = train_pairs(windows, args.epochs, options={"smoothing": args.smoothing,
                                                              "sure_wrong": args.sure_wrong,
                                                              "polarity": args.polarity},
                               channels=channels, hidden=args.hidden)
        for pair, d in zip((1, 2), dirs):
            shutil.rmtree(os.path.join(d, "model"))
            netfiles.export(nets[pair], d, "orientation script net over %s line crops" %
                            ("grey" if pair == 1 else "two-level"))
    elif args.tune:
        # More pages of the kinds the held-out pages showed weak, cut with
        # the committed engines (the roads they lead the driver on), and the
        # committed nets trained on from where they stand; the detector stays.
        windows, _ = cut_pages(3, args.tune, out_root, build, work, weights=TUNE_WEIGHTS)
        for pair, name in ((1, "engine2"), (2, "engine2_2")):
            d = os.path.join(out_root, name)
            net = train_net(windows, pair, args.epochs, netfiles.load(d), lr=1e-3, frozen=True,
                            smoothing=args.smoothing)
            shutil.rmtree(os.path.join(d, "model"))
            netfiles.export(net, d, "orientation script net over %s line crops" % ("grey" if pair == 1 else "two-level"))
    elif args.refit:
        nets = refit(work, args.refit)
        for pair, name in ((1, "engine2"), (2, "engine2_2")):
            d = os.path.join(out_root, name)
            with open(os.path.join(d, "model.dat"), "rb") as f:
                detector_file = f.read()  # the detector the main run wrote there stays
            shutil.rmtree(d, ignore_errors=True)
            os.makedirs(d)
            with open(os.path.join(d, "model.dat"), "wb") as f:
                f.write(detector_file)
            netfiles.export(nets[pair], d, "orientation script net over %s line crops" %
                            ("grey" if pair == 1 else "two-level"))
    elif not args.skip_training:
        boot = os.path.join(work, "boot")
        for name in ("engine2", "engine2_2"):
            netfiles.export(netfiles.Net(), os.path.join(boot, name), "untrained")
            shutil.copy(os.path.join(HERE, "..", "tests", "fixtures", "cnn_models", "detector", "model.dat"),
                        os.path.join(boot, name, "model.dat"))
        first = args.pages * 2 // 5
        log("round 1: cutting %d pages with the boot engines" % first)
        windows, strips = cut_pages(1, first, boot, build, work)
        trees, thresholds = train_detector(strips, rng, stages=24)
        nets = {p: train_net(windows, p, max(2, args.epochs // 2)) for p in (1, 2)}
        round1 = os.path.join(work, "round1")
        write_engines(nets, trees, thresholds, round1)

        log("round 2: cutting %d pages with the round-1 engines" % (args.pages - first))
        w2, s2 = cut_pages(2, args.pages - first, round1, build, work)
        windows += w2
        strips += s2
        trees, thresholds = train_detector(strips, rng, stages=48)
        nets = {p: train_net(windows, p, args.epochs, nets[p]) for p in (1, 2)}
        write_engines(nets, trees, thresholds, out_root)

    if args.check:
        folder = os.path.join(work, "check" if args.check_seed == CHECK_SEED else "check%d" % args.check_seed)
        listing = os.path.join(folder, "pages.json")
        if os.path.exists(listing):
            rows = json.load(open(listing))
        else:
            rows = heldout_pages(folder, args.heldout, args.check_seed)
            with open(listing, "w") as f:
                json.dump(rows, f)
        rows += cached_rows(os.path.join(work, "check-wide"),
                            lambda folder: wide_pages(folder, args.wide_heldout, WIDE_CHECK_SEED))
        answers = run_unit(build, out_root, rows, os.path.join(work, os.path.basename(out_root)))
        suffix = "" if args.check_seed == CHECK_SEED else str(args.check_seed)
        ok = report(rows, answers, out_root + "_check%s.txt" % suffix, args.check_seed)
        log("check report written; targets met: %s" % ok)
        return

    log("held-out report")
    listing = os.path.join(work, "heldout", "pages.json")
    if os.path.exists(listing):  # the same seed renders the same pages
        rows = [r for r in json.load(open(listing)) if "/heldout/" in r["path"]]
    else:
        rows = heldout_pages(os.path.join(work, "heldout"), args.heldout)
    with open(os.path.join(work, "heldout", "pages.json"), "w") as f:
        json.dump(rows, f)
    rows += cached_rows(os.path.join(work, "heldout-wide"),
                        lambda folder: wide_pages(folder, args.wide_heldout, WIDE_HELDOUT_SEED))
    rows += cached_rows(os.path.join(work, "heldout-test-pages"), lambda folder: test_pages(build, folder))
    rows += ci_pages(os.path.join(HERE, "..", "tests", "fixtures", "orientation_pages"))
    answers = run_unit(build, out_root, rows, work)
    ok = report(rows, answers, os.path.join(os.path.dirname(out_root), "heldout_report.txt"))
    log("report written; targets met: %s" % ok)


if __name__ == "__main__":
    main()
