#!/usr/bin/python3
"""Draws the three PNG images under assets/images.

- icon.png (256 x 256): the emblem on a dark ground. The main window keeps
  only its bright parts (the title-icon cut-out), so the ground must stay
  darker than the cut-off and the emblem must be bright to come out opaque.
- logo-270x100.png: the word mark on pure black. The main window turns each
  pixel's brightest channel into its alpha (the screen blend), so black
  vanishes and bright colours come out opaque.
- logo-200x100.png: the window icon, the emblem on a dark rounded tile with a
  transparent surround, legible on light and dark task bars alike.

Needs Debian's python3-pil and the fonts in assets/fonts. Everything is drawn
at SCALE times the final size and scaled down, for smooth edges.

Usage: scripts/make_images.py [--out DIR]
"""

import argparse
import math
from pathlib import Path

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

SCALE = 4

# The teal/cyan accents of the interface.
CYAN_BRIGHT = (132, 242, 252)
CYAN = (92, 222, 240)
TEAL = (60, 190, 222)
WORD_TOP = (240, 250, 252)
WORD_BOTTOM = (150, 228, 242)

# Stays below the cut-off (120) of the title-icon filter, so it drops out.
ICON_GROUND = (14, 24, 30)
ICON_GROUND_EDGE = (30, 52, 62)

ROOT = Path(__file__).resolve().parent.parent
FONTS = ROOT / "assets" / "fonts"


def lerp(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def stroke(draw, points, width, fill):
    """A polyline with round caps and joins."""
    draw.line(points, fill=fill, width=width, joint="curve")
    r = width / 2
    for x, y in points:
        draw.ellipse((x - r, y - r, x + r, y + r), fill=fill)


def draw_emblem(size):
    """The emblem, on transparency: a progress ring around a download arrow
    whose shaft is made of segments, brighter towards the arrow head."""
    s = size * SCALE
    img = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    draw = ImageDraw.Draw(img)
    u = s / 100.0
    width = round(8.5 * u)

    # Ring: 300 degrees from the top-right gap, teal to bright cyan.
    cx = cy = 50 * u
    radius = 40 * u
    box = (cx - radius, cy - radius, cx + radius, cy + radius)
    start, sweep = -50.0, 290.0  # PIL angles: clockwise from three o'clock
    steps = 290
    for i in range(steps):
        a0 = start + sweep * i / steps
        colour = lerp(CYAN_BRIGHT, TEAL, i / (steps - 1))
        draw.arc(box, a0, a0 + sweep / steps + 0.8, fill=colour + (255,), width=width)
    for angle, colour in ((start, CYAN_BRIGHT), (start + sweep, TEAL)):
        t = math.radians(angle)
        r_mid = radius - width / 2
        x, y = cx + r_mid * math.cos(t), cy + r_mid * math.sin(t)
        draw.ellipse((x - width / 2, y - width / 2, x + width / 2, y + width / 2),
                     fill=colour + (255,))

    # Arrow shaft as three segments, then the head.
    segments = ((22, 27, TEAL), (34, 40, CYAN), (47, 57, CYAN_BRIGHT))
    for top, bottom, colour in segments:
        stroke(draw, [(50 * u, top * u), (50 * u, bottom * u)], width, colour + (255,))
    head = [(35 * u, 53 * u), (50 * u, 68 * u), (65 * u, 53 * u)]
    stroke(draw, head, width, CYAN_BRIGHT + (255,))
    return img


def downscale(img, size):
    return img.resize(size, Image.LANCZOS)


def make_icon(size=256):
    """Title icon: emblem on a dark ground with a faint inner edge."""
    s = size * SCALE
    ground = Image.new("RGBA", (s, s), ICON_GROUND + (255,))
    edge = Image.new("L", (s, s), 0)
    ImageDraw.Draw(edge).ellipse((s * 0.04, s * 0.04, s * 0.96, s * 0.96), fill=255)
    edge = edge.filter(ImageFilter.GaussianBlur(s * 0.08))
    halo = Image.new("RGBA", (s, s), ICON_GROUND_EDGE + (255,))
    ground = Image.composite(halo, ground, edge)

    emblem = draw_emblem(round(size * 0.86))
    offset = (s - emblem.width) // 2
    ground.alpha_composite(emblem, (offset, offset))
    return downscale(ground, (size, size))


def text_gradient(mask, top, bottom):
    """Fills the mask's shape with a vertical gradient."""
    w, h = mask.size
    gradient = Image.new("RGB", (1, h))
    for y in range(h):
        gradient.putpixel((0, y), lerp(top, bottom, y / max(1, h - 1)))
    gradient = gradient.resize((w, h))
    black = Image.new("RGB", (w, h), (0, 0, 0))
    return Image.composite(gradient, black, mask)


def make_logo(width=270, height=100):
    """Word mark over a segmented bar, on black.

    The label sits over the top bar (82 px high) and overhangs the panels
    below it, so the art keeps to the upper 80 rows. No glow: under the
    screen blend a dim colour darkens the window behind it.
    """
    w, h = width * SCALE, height * SCALE
    word_font = ImageFont.truetype(str(FONTS / "MiSans-Semibold.ttf"), 38 * SCALE)

    left, top = 24 * SCALE, 26 * SCALE
    word = Image.new("L", (w, h), 0)
    word_draw = ImageDraw.Draw(word)
    x0, y0, _, _ = word_draw.textbbox((0, 0), "Larkspan", font=word_font)
    word_draw.text((left - x0, top - y0), "Larkspan", font=word_font, fill=255)
    word_box = word.getbbox()

    # A download in progress: bright segments done, dim ones to come.
    bar = Image.new("RGB", (w, h), (0, 0, 0))
    bar_draw = ImageDraw.Draw(bar)
    bar_y = word_box[3] + 8 * SCALE
    seg, gap, bar_h = 14 * SCALE, 4 * SCALE, 3 * SCALE
    count = (word_box[2] - word_box[0] + gap) // (seg + gap)
    x = word_box[0] + SCALE
    for i in range(count):
        done = i < count - 2
        colour = lerp(CYAN_BRIGHT, TEAL, i / max(1, count - 3)) if done else (44, 92, 106)
        bar_draw.rounded_rectangle((x, bar_y, x + seg, bar_y + bar_h), radius=bar_h // 2,
                                   fill=colour)
        x += seg + gap

    letters = text_gradient(word, WORD_TOP, WORD_BOTTOM)
    logo = ImageChops.lighter(letters, bar)
    return downscale(logo, (width, height)).convert("RGB")


def make_window_icon(width=200, height=100):
    """Emblem on a dark rounded tile, centred, transparent around it."""
    w, h = width * SCALE, height * SCALE
    img = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    tile = h - 4 * SCALE
    x0, y0 = (w - tile) // 2, (h - tile) // 2
    tile_img = Image.new("RGBA", (tile, tile), (0, 0, 0, 0))
    tile_draw = ImageDraw.Draw(tile_img)
    radius = tile * 0.22
    for i in range(tile):  # top to bottom: a little lighter at the top
        colour = lerp((36, 62, 74), (16, 28, 36), i / (tile - 1))
        tile_draw.line([(0, i), (tile, i)], fill=colour + (255,))
    mask = Image.new("L", (tile, tile), 0)
    ImageDraw.Draw(mask).rounded_rectangle((0, 0, tile - 1, tile - 1), radius=radius, fill=255)
    tile_img.putalpha(mask)
    ImageDraw.Draw(tile_img).rounded_rectangle(
        (SCALE, SCALE, tile - 1 - SCALE, tile - 1 - SCALE), radius=radius - SCALE,
        outline=(76, 169, 189, 255), width=2 * SCALE)
    img.alpha_composite(tile_img, (x0, y0))

    emblem = draw_emblem(round(tile / SCALE * 0.70))
    img.alpha_composite(emblem, (x0 + (tile - emblem.width) // 2, y0 + (tile - emblem.height) // 2))
    return downscale(img, (width, height))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=Path, default=ROOT / "assets" / "images")
    args = parser.parse_args()
    args.out.mkdir(parents=True, exist_ok=True)
    outputs = {
        "icon.png": make_icon(),
        "logo-270x100.png": make_logo(),
        "logo-200x100.png": make_window_icon(),
    }
    for name, image in outputs.items():
        image.save(args.out / name, optimize=True)
        print(f"{name}: {image.width} x {image.height}")


if __name__ == "__main__":
    main()
