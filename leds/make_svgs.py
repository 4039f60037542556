#!/usr/bin/python3
"""Generates the 28 lamp graphics of QLed (resources/<shape>_<colour>.svg) and
the preview picture resources/qled.png.

Every graphic has four filled layers, drawn in this order:
  1. outer bezel  - vertical gradient #adadad -> #f0f0f0
  2. inner ring   - gradient #828282 -> #929292 at opacity 0.353
  3. lamp body    - gradient from the dark to the light tone of the colour
  4. highlight    - white, opacity 0 -> 0.8745, over the upper part
Canvas: 50 x 50 for circle, square and triangle (pointing up); 100 x 50 for the
"round" pill.

Run with Debian's python3; the preview needs rsvg-convert (librsvg2-bin):
    /usr/bin/python3 leds/make_svgs.py
"""
import os
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "resources")

COLOURS = [  # order of QLed::ledColor
    ("red", "#cf0000", "#ff8ba4"),
    ("green", "#0f6900", "#a3ff87"),
    ("yellow", "#d2cd00", "#fffe8f"),
    ("grey", "#787878", "#b4b4b4"),
    ("orange", "#da4615", "#ffc06d"),
    ("purple", "#870083", "#fe9aff"),
    ("blue", "#00039a", "#afa5ff"),
]
GREY_CIRCLE = ("#5a5a5a", "#a9a9a9")
SHAPES = ["circle", "square", "triang", "round"]  # order of QLed::ledShape


def circle(inset):
    r = 25 - inset
    return '<circle cx="25" cy="25" r="%g"' % r


def square(inset):
    size = 50 - 2 * inset
    return '<rect x="%g" y="%g" width="%g" height="%g" rx="%g"' % (
        inset, inset, size, size, max(1.0, 6 - inset / 2))


def triang(inset):
    # An upward triangle inside the 50 x 50 canvas, shrunk towards its
    # incentre by `inset` pixels on every side.
    ax, ay, bx, by, cx, cy = 25.0, 1.0, 49.0, 46.0, 1.0, 46.0
    # incentre of the outer triangle
    a = ((bx - cx) ** 2 + (by - cy) ** 2) ** 0.5
    b = ((ax - cx) ** 2 + (ay - cy) ** 2) ** 0.5
    c = ((ax - bx) ** 2 + (ay - by) ** 2) ** 0.5
    ix = (a * ax + b * bx + c * cx) / (a + b + c)
    iy = (a * ay + b * by + c * cy) / (a + b + c)
    s = (a + b + c) / 2
    r = (s * (s - a) * (s - b) * (s - c)) ** 0.5 / s
    k = (r - inset) / r
    pts = [(ix + (x - ix) * k, iy + (y - iy) * k) for x, y in ((ax, ay), (bx, by), (cx, cy))]
    return '<path stroke-linejoin="round" d="M %.2f %.2f L %.2f %.2f L %.2f %.2f Z"' % (
        pts[0] + pts[1] + pts[2])


def pill(inset):
    h = 50 - 2 * inset
    return '<rect x="%g" y="%g" width="%g" height="%g" rx="%g"' % (
        inset, inset, 100 - 2 * inset, h, h / 2)


def highlight(shape):
    if shape == "circle":
        return '<ellipse cx="25" cy="16" rx="12" ry="8"'
    if shape == "square":
        return '<rect x="10" y="9" width="30" height="14" rx="5"'
    if shape == "triang":
        return '<path d="M 25 13 L 33 28 Q 25 31 17 28 Z"'
    return '<rect x="16" y="9" width="68" height="14" rx="7"'


OUTLINES = {"circle": circle, "square": square, "triang": triang, "round": pill}
INSETS = (0, 3.5, 6)  # bezel, ring, body


def svg(shape, colour, dark, light):
    width = 100 if shape == "round" else 50
    outline = OUTLINES[shape]
    return """<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" version="1.1" width="{w}" height="50" viewBox="0 0 {w} 50">
  <defs>
    <linearGradient id="bezel" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#adadad" stop-opacity="1"/>
      <stop offset="1" stop-color="#f0f0f0" stop-opacity="1"/>
    </linearGradient>
    <linearGradient id="ring" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#828282" stop-opacity="1"/>
      <stop offset="1" stop-color="#929292" stop-opacity="0.353"/>
    </linearGradient>
    <linearGradient id="body" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="{dark}" stop-opacity="1"/>
      <stop offset="1" stop-color="{light}" stop-opacity="1"/>
    </linearGradient>
    <linearGradient id="highlight" x1="0" y1="1" x2="0" y2="0">
      <stop offset="0" stop-color="#ffffff" stop-opacity="0"/>
      <stop offset="1" stop-color="#ffffff" stop-opacity="0.8745"/>
    </linearGradient>
  </defs>
  <title>{shape} {colour}</title>
  {bezel} fill="url(#bezel)"/>
  {ring} fill="url(#ring)"/>
  {body} fill="url(#body)"/>
  {hl} fill="url(#highlight)"/>
</svg>
""".format(w=width, dark=dark, light=light, shape=shape, colour=colour,
           bezel=outline(INSETS[0]), ring=outline(INSETS[1]), body=outline(INSETS[2]),
           hl=highlight(shape))


def main():
    os.makedirs(OUT, exist_ok=True)
    preview = []
    for row, shape in enumerate(SHAPES):
        for col, (colour, dark, light) in enumerate(COLOURS):
            if shape == "circle" and colour == "grey":
                dark, light = GREY_CIRCLE
            text = svg(shape, colour, dark, light)
            with open(os.path.join(OUT, "%s_%s.svg" % (shape, colour)), "w") as f:
                f.write(text)
            body = text.split("<defs>", 1)[1].split("</svg>")[0]
            # Gradient ids must be unique in the preview document.
            tag = "%s%s" % (shape, colour)
            for gid in ("bezel", "ring", "body", "highlight"):
                body = body.replace('id="%s"' % gid, 'id="%s_%s"' % (gid, tag))
                body = body.replace("url(#%s)" % gid, "url(#%s_%s)" % (gid, tag))
            x = col * 110 + 5
            y = row * 60 + 5
            preview.append('<g transform="translate(%d %d)"><defs>%s</g>' % (x, y, body))
    doc = ('<svg xmlns="http://www.w3.org/2000/svg" width="770" height="245">'
           + "".join(preview) + "</svg>")
    with tempfile.NamedTemporaryFile("w", suffix=".svg", delete=False) as f:
        f.write(doc)
        name = f.name
    try:
        subprocess.run(["rsvg-convert", "-w", "385", "-h", "122", "-o",
                        os.path.join(OUT, "qled.png"), name], check=True)
    finally:
        os.unlink(name)


if __name__ == "__main__":
    main()
