#!/usr/bin/python3
"""Builds resources/fonts/Azonix.otf, the display face of the main window.

The face is Debian's fonts-ferrite-core "Ferrite Core DX" (SIL Open Font
License 1.1), condensed horizontally to 85 % so that the window's titles fit
their labels, with every family, full and PostScript name replaced by
"Azonix", as the OFL asks of a modified version. The copyright notice is kept and a line
saying that the font was renamed is added to it. OFL.txt beside the font
carries the licence.

Run with Debian's python3 (python3-fonttools):
    /usr/bin/python3 resources/fonts/make_azonix.py
"""
import os
import sys

from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.pens.transformPen import TransformPen
from fontTools.ttLib import TTFont

SOURCE = "/usr/share/fonts/opentype/ferrite-core/FerriteCoreDX-Regular.otf"
FAMILY = "Azonix"
COPYRIGHT = ("Copyright 2019 Froyo Tam <froyotam@gmail.com>, "
             "licensed under the SIL Open Font License 1.1.\n"
             "Renamed to \"Azonix\" for KVR QuickPatch from Ferrite Core DX Regular, "
             "condensed to 85 %.")

# name id -> new text. 1/16 family, 4 full name, 6/ PostScript name, 3 unique id.
NAMES = {
    0: COPYRIGHT,
    1: FAMILY,
    2: "Regular",
    3: "1.000;KVR;" + FAMILY,
    4: FAMILY,
    6: FAMILY,
    16: FAMILY,
    17: "Regular",
    13: "This Font Software is licensed under the SIL Open Font License, Version 1.1.",
    14: "https://openfontlicense.org",
}
DROP = {18, 20, 21, 25}
CONDENSE = 0.85  # horizontal scale of outlines, advances and kerning


def condense(font):
    """Scales every glyph, advance width and kerning value horizontally."""
    cff = font["CFF "].cff
    top = cff.topDictIndex[0]
    glyphs = font.getGlyphSet()
    strings = top.CharStrings
    hmtx = font["hmtx"].metrics
    for name in font.getGlyphOrder():
        width, _ = hmtx[name]
        new_width = round(width * CONDENSE)
        pen = T2CharStringPen(new_width, glyphs)
        glyphs[name].draw(TransformPen(pen, (CONDENSE, 0, 0, 1, 0, 0)))
        charstring = pen.getCharString(private=strings[name].private,
                                       globalSubrs=strings[name].globalSubrs)
        strings[name].program = charstring.program
        hmtx[name] = (new_width, 0)  # left side bearings are recomputed on save
    # Hints and subroutines of the original no longer match the outlines.
    private = top.Private
    if hasattr(private, "StdVW"):
        private.StdVW = round(private.StdVW * CONDENSE)
    if hasattr(private, "StemSnapV"):
        private.StemSnapV = [round(v * CONDENSE) for v in private.StemSnapV]
    if hasattr(private, "Subrs"):
        del private.Subrs
    cff.GlobalSubrs.items = []
    for lookup in font["GPOS"].table.LookupList.Lookup:
        for sub in lookup.SubTable:
            for pairs in getattr(sub, "PairSet", []):
                for record in pairs.PairValueRecord:
                    for value in (record.Value1, record.Value2):
                        if value is not None and hasattr(value, "XAdvance"):
                            value.XAdvance = round(value.XAdvance * CONDENSE)
    font["OS/2"].recalcAvgCharWidth(font)  # other naming records that could still carry the old name


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "Azonix.otf")
    font = TTFont(SOURCE, recalcTimestamp=False)
    condense(font)
    name = font["name"]
    name.names = [r for r in name.names if r.nameID not in DROP]
    for platform, enc, lang in ((1, 0, 0), (3, 1, 0x409)):
        for name_id, text in NAMES.items():
            name.setName(text, name_id, platform, enc, lang)

    cff = font["CFF "].cff
    old = cff.fontNames[0]
    cff.fontNames = [FAMILY]
    top = cff[old] if old in cff else cff.topDictIndex[0]
    top.FullName = FAMILY
    top.FamilyName = FAMILY
    top.Notice = COPYRIGHT.replace("\n", " ")
    top.Copyright = COPYRIGHT.replace("\n", " ")

    for record in name.names:
        text = record.toUnicode()
        if "Ferrite" in text and record.nameID != 0:
            sys.exit("name record %d still carries the old name: %r" % (record.nameID, text))

    font.save(out)
    print("wrote", out)


if __name__ == "__main__":
    main()
