#!/usr/bin/python3
"""How close a quantised picture or animation is to its source, for the comparison scripts.

  compare_measure.py picture SOURCE RESULT      -> "PSNR / SSIM / deltaE"
  compare_measure.py video SOURCE_DIR FPS GIF   -> "PSNR SSIM"  (over every source frame)
  compare_measure.py selfcheck                  -> exit 0 when the measures behave

PSNR is over R, G and B together (dB; "inf" when the result is exact). SSIM is Wang, Bovik,
Sheikh and Simoncelli's (2004), computed here from its formula on luma (Y = 0.299 R + 0.587 G +
0.114 B, 0 to 255): local means, variances and covariance under an 11 x 11 Gaussian window of
sigma 1.5 (normalised), C1 = (0.01 * 255)^2, C2 = (0.03 * 255)^2, windows wholly inside the
picture, and the mean of the map; no downsampling. deltaE is the mean Euclidean distance in
Oklab, times 100.

A video's GIF is decoded by ffmpeg, which composites each frame over what the frames before it
and their disposal left; the frames' delays are read from the GIF's blocks here. Each source frame (shown for 100 / FPS hundredths of a second) is
compared with the GIF frame a viewer shows at the time the source frame starts, so a GIF that
merged equal frames into one of a longer delay is judged as it plays. Frames are read one at a
time: memory does not grow with their number.
"""
import os
import subprocess
import sys

import numpy as np
from PIL import Image

WINDOW = 11
SIGMA = 1.5
C1 = (0.01 * 255) ** 2
C2 = (0.03 * 255) ** 2


def gaussian():
    x = np.arange(WINDOW) - (WINDOW - 1) / 2
    g = np.exp(-(x**2) / (2 * SIGMA**2))
    return g / g.sum()


def filtered(a, g):
    """a under the window g x g, only where the window lies wholly inside a."""
    n = len(g)
    rows = sum(g[k] * a[k : a.shape[0] - n + 1 + k, :] for k in range(n))
    return sum(g[k] * rows[:, k : a.shape[1] - n + 1 + k] for k in range(n))


def luma(rgb):
    return rgb @ np.array([0.299, 0.587, 0.114])


def ssim_map(x, y):
    """The SSIM map of two luma pictures (float arrays, 0 to 255)."""
    g = gaussian()
    mx, my = filtered(x, g), filtered(y, g)
    sxx = filtered(x * x, g) - mx * mx
    syy = filtered(y * y, g) - my * my
    sxy = filtered(x * y, g) - mx * my
    return ((2 * mx * my + C1) * (2 * sxy + C2)) / ((mx * mx + my * my + C1) * (sxx + syy + C2))


def ssim(a, b):
    return float(np.mean(ssim_map(luma(a), luma(b))))


def oklab(rgb):
    c = rgb / 255.0
    lin = np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)
    m1 = np.array([[0.4122214708, 0.5363325363, 0.0514459929],
                   [0.2119034982, 0.6806995451, 0.1073969566],
                   [0.0883024619, 0.2817188376, 0.6299787005]])
    m2 = np.array([[0.2104542553, 0.7936177850, -0.0040720468],
                   [1.9779984951, -2.4285922050, 0.4505937099],
                   [0.0259040371, 0.7827717662, -0.8086757660]])
    return np.cbrt(lin @ m1.T) @ m2.T


def psnr(squared_error, values):
    return float("inf") if squared_error == 0 else 10 * np.log10(255.0**2 * values / squared_error)


def rgb(image):
    return np.asarray(image.convert("RGB"), dtype=np.float64)


def picture(source, result):
    src, out = rgb(Image.open(source)), rgb(Image.open(result))
    if src.shape != out.shape:
        sys.exit(f"compare_measure: {result} is not the size of {source}")
    de = np.mean(np.sqrt(np.sum((oklab(src) - oklab(out)) ** 2, axis=-1))) * 100
    p = psnr(np.sum((src - out) ** 2), src.size)
    print(f"{p:.2f} / {ssim(src, out):.4f} / {de:.2f}")


def delays(gif):
    """The delay of each image of a GIF, in hundredths of a second, read from its blocks."""
    data = open(gif, "rb").read()
    at = 13 + (3 << ((data[10] & 7) + 1) if data[10] & 0x80 else 0)
    found, delay = [], 0

    def skip_sub_blocks(at):
        while data[at]:
            at += data[at] + 1
        return at + 1

    while data[at] != 0x3B:
        if data[at] == 0x21:
            if data[at + 1] == 0xF9:
                delay = data[at + 4] | data[at + 5] << 8
            at = skip_sub_blocks(at + 2)
        elif data[at] == 0x2C:
            flags = data[at + 9]
            at += 10 + (3 << ((flags & 7) + 1) if flags & 0x80 else 0)
            at = skip_sub_blocks(at + 1)  # after the LZW minimum code size
            found.append(delay)
            delay = 0
        else:
            sys.exit(f"compare_measure: {gif} has a block of unknown type {data[at]:#x}")
    return found


def shown(gif, width, height):
    """Yields (start in hundredths of a second, composited RGB picture) for each GIF frame.

    ffmpeg decodes: it composites each frame over what the frames before it and their disposal
    left (Pillow 9.4 keeps a "restore previous" disposal for the frames after it)."""
    ffmpeg = subprocess.Popen(["ffmpeg", "-loglevel", "error", "-i", gif, "-fps_mode",
                               "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                              stdout=subprocess.PIPE)
    size = width * height * 3
    start = 0
    for delay in delays(gif):
        picture = ffmpeg.stdout.read(size)
        if len(picture) != size:
            sys.exit(f"compare_measure: ffmpeg decoded fewer frames of {gif} than it has")
        yield start, np.frombuffer(picture, dtype=np.uint8).reshape(height, width, 3).astype(
            np.float64)
        start += delay
    if ffmpeg.stdout.read(1) or ffmpeg.wait() != 0:
        sys.exit(f"compare_measure: ffmpeg decoded more frames of {gif} than it has, or failed")


def video(source_dir, fps, gif):
    names = sorted(n for n in os.listdir(source_dir) if n.endswith(".png"))
    period = 100 / fps
    first = rgb(Image.open(os.path.join(source_dir, names[0])))
    frames = shown(gif, first.shape[1], first.shape[0])
    current, nxt = next(frames), next(frames, None)
    squared, values, ssims = 0.0, 0, []
    for i, name in enumerate(names):
        at = i * period + 1e-9
        while nxt is not None and nxt[0] <= at:
            current, nxt = nxt, next(frames, None)
        src = rgb(Image.open(os.path.join(source_dir, name)))
        out = current[1]
        if src.shape != out.shape:
            sys.exit(f"compare_measure: {gif} is not the size of the frames in {source_dir}")
        squared += np.sum((src - out) ** 2)
        values += src.size
        ssims.append(ssim(src, out))
    if nxt is not None:
        sys.exit(f"compare_measure: {gif} has frames after the source's last one")
    print(f"{psnr(squared, values):.2f} {np.mean(ssims):.4f}")


def selfcheck():
    """The measures on pictures whose answers are known, and the filtered SSIM against the
    formula summed straight over one window."""
    h, w = 64, 80
    yy, xx = np.mgrid[0:h, 0:w]
    a = np.stack([127 + 120 * np.sin(xx / 5.0) * np.cos(yy / 7.0),
                  (xx * 3 + yy) % 256,
                  255 * (yy / (h - 1))], axis=-1)
    inverse = 255 - a
    ok = abs(ssim(a, a) - 1) < 1e-12 and ssim(a, inverse) < 0.1
    noisy = np.clip(a + np.random.default_rng(1).normal(0, 20, a.shape), 0, 255)
    ok &= 0.1 < ssim(a, noisy) < 0.95
    # One window summed from the definitions: weighted means, variances, covariance.
    x, y = luma(a), luma(noisy)
    g = gaussian()
    weights = np.outer(g, g)
    top, left = 17, 23
    wx = x[top : top + WINDOW, left : left + WINDOW]
    wy = y[top : top + WINDOW, left : left + WINDOW]
    mx, my = np.sum(weights * wx), np.sum(weights * wy)
    vx, vy = np.sum(weights * (wx - mx) ** 2), np.sum(weights * (wy - my) ** 2)
    cxy = np.sum(weights * (wx - mx) * (wy - my))
    direct = ((2 * mx * my + C1) * (2 * cxy + C2)) / ((mx**2 + my**2 + C1) * (vx + vy + C2))
    ok &= abs(ssim_map(x, y)[top, left] - direct) < 1e-9
    ok &= psnr(0, 3) == float("inf") and abs(psnr(3 * 255.0**2 / 100, 3) - 20) < 1e-12
    if not ok:
        sys.exit("compare_measure: the self-check of PSNR and SSIM failed")


if __name__ == "__main__":
    mode = sys.argv[1] if len(sys.argv) > 1 else ""
    if mode == "picture" and len(sys.argv) == 4:
        picture(sys.argv[2], sys.argv[3])
    elif mode == "video" and len(sys.argv) == 5:
        video(sys.argv[2], float(sys.argv[3]), sys.argv[4])
    elif mode == "selfcheck" and len(sys.argv) == 2:
        selfcheck()
    else:
        sys.exit(__doc__.split("\n\n")[1])
