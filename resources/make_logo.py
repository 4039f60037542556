#!/usr/bin/python3
"""Writes svg/kvr_logo.svg (the maker's name "KOLVANE" in the Azonix face) and
svg/logo.svg (the program icon) with the lettering turned into outlines, so the
pictures render the same without the font installed.

    /usr/bin/python3 resources/make_logo.py && resources/render.sh
"""
import os

from fontTools.pens.svgPathPen import SVGPathPen
from fontTools.pens.transformPen import TransformPen
from fontTools.ttLib import TTFont

HERE = os.path.dirname(os.path.abspath(__file__))
FONT = TTFont(os.path.join(HERE, "fonts", "Azonix.otf"))
GLYPHS = FONT.getGlyphSet()
CMAP = FONT.getBestCmap()
CAP = FONT["OS/2"].sCapHeight or 700


def outline(text, x, baseline, cap_height, tracking=0.0):
    """SVG path data for `text` with its capitals `cap_height` px tall."""
    scale = cap_height / CAP
    pen = SVGPathPen(GLYPHS)
    advance = 0.0
    for ch in text:
        name = CMAP[ord(ch)]
        t = TransformPen(pen, (scale, 0, 0, -scale, x + advance * scale, baseline))
        GLYPHS[name].draw(t)
        advance += GLYPHS[name].width + tracking
    return pen.getCommands(), (advance - tracking) * scale


def write(name, text):
    with open(os.path.join(HERE, "svg", name), "w") as f:
        f.write(text)


def main():
    # Logo: 201 x 51, the label's own size.
    _, width = outline("KOLVANE", 0, 0, 100, tracking=40)
    cap = min(26.0, 100 * 181 / width)  # at most 181 px wide
    _, width = outline("KOLVANE", 0, 0, cap, tracking=40)
    x = (201 - width) / 2
    path, _ = outline("KOLVANE", x, 8 + cap, cap, tracking=40)
    write("kvr_logo.svg", """<?xml version="1.0" encoding="UTF-8"?>
<!-- Maker's logo: KOLVANE in the Azonix face (outlined by make_logo.py). -->
<svg xmlns="http://www.w3.org/2000/svg" width="201" height="51" viewBox="0 0 201 51">
  <path d="{path}" fill="#222221" stroke="#222221" stroke-width="0.9" stroke-linejoin="round"/>
  <rect x="{x:.1f}" y="{uy:.1f}" width="{w:.1f}" height="3" rx="1.5" fill="#222221"/>
  <rect x="{x:.1f}" y="{uy:.1f}" width="{w3:.1f}" height="3" rx="1.5" fill="#c40000"/>
</svg>
""".format(path=path, x=x, w=width, w3=width / 3, uy=8 + cap + 6))

    # Icon: a yellow badge with a black K.
    k_path, k_width = outline("K", 0, 0, 120)
    k_path, _ = outline("K", (256 - k_width) / 2, 188, 120)
    write("logo.svg", """<?xml version="1.0" encoding="UTF-8"?>
<!-- Program icon (outlined by make_logo.py). -->
<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <defs>
    <linearGradient id="badge" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#ffe000"/>
      <stop offset="1" stop-color="#e0a800"/>
    </linearGradient>
  </defs>
  <rect x="8" y="8" width="240" height="240" rx="48" fill="#222221"/>
  <rect x="20" y="20" width="216" height="216" rx="38" fill="url(#badge)"/>
  <path d="{k}" fill="#222221"/>
</svg>
""".format(k=k_path))


if __name__ == "__main__":
    main()
