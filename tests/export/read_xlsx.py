#!/usr/bin/env python3
"""Reads a workbook with nothing but the standard library and prints what the
export tests check, as JSON: per sheet its name, cells (type, value, formula,
bold), link targets, frozen pane, auto-filter and column widths."""
import json
import posixpath
import re
import sys
import zipfile
import xml.etree.ElementTree as ET

NS = {
    "m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
    "r": "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
    "rel": "http://schemas.openxmlformats.org/package/2006/relationships",
}
R_ID = "{%s}id" % NS["r"]


def text_of(element):
    # Characters XML cannot carry are written as _xHHHH_, as Excel reads them.
    text = "".join(t.text or "" for t in element.iter("{%s}t" % NS["m"]))
    return re.sub(r"_x([0-9A-Fa-f]{4})_", lambda m: chr(int(m.group(1), 16)), text)


def rels(z, part):
    folder, name = posixpath.split(part)
    path = posixpath.join(folder, "_rels", name + ".rels")
    if path not in z.namelist():
        return {}
    out = {}
    for r in ET.fromstring(z.read(path)).findall("rel:Relationship", NS):
        out[r.get("Id")] = (r.get("Target"), r.get("TargetMode"))
    return out


def main(path):
    z = zipfile.ZipFile(path)
    strings = []
    if "xl/sharedStrings.xml" in z.namelist():
        strings = [text_of(si) for si in ET.fromstring(z.read("xl/sharedStrings.xml")).findall("m:si", NS)]
    styles = ET.fromstring(z.read("xl/styles.xml"))
    fonts = styles.findall("m:fonts/m:font", NS)
    bold_fonts = [f.find("m:b", NS) is not None for f in fonts]
    xfs = styles.findall("m:cellXfs/m:xf", NS)
    bold_xf = [bold_fonts[int(x.get("fontId", "0"))] for x in xfs]

    book = ET.fromstring(z.read("xl/workbook.xml"))
    book_rels = rels(z, "xl/workbook.xml")
    sheets = []
    for s in book.findall("m:sheets/m:sheet", NS):
        part = posixpath.normpath(posixpath.join("xl", book_rels[s.get(R_ID)][0]))
        root = ET.fromstring(z.read(part))
        cells = {}
        for c in root.iter("{%s}c" % NS["m"]):
            kind = c.get("t", "n")
            v = c.find("m:v", NS)
            f = c.find("m:f", NS)
            if kind == "s":
                value = strings[int(v.text)]
            elif kind == "inlineStr":
                value = text_of(c.find("m:is", NS))
            elif kind == "n":
                value = float(v.text) if v is not None else None
            else:
                value = v.text if v is not None else ""
            cells[c.get("r")] = {
                "type": "number" if kind == "n" else "text",
                "value": value,
                "formula": f.text if f is not None else None,
                "bold": bold_xf[int(c.get("s", "0"))],
            }
        sheet_rels = rels(z, part)
        links = {}
        for h in root.findall("m:hyperlinks/m:hyperlink", NS):
            links[h.get("ref")] = sheet_rels[h.get(R_ID)][0]
        pane = root.find("m:sheetViews/m:sheetView/m:pane", NS)
        auto = root.find("m:autoFilter", NS)
        cols = [
            {"min": int(c.get("min")), "max": int(c.get("max")), "width": float(c.get("width"))}
            for c in root.findall("m:cols/m:col", NS)
        ]
        sheets.append({
            "name": s.get("name"),
            "cells": cells,
            "links": links,
            "frozen": pane.get("topLeftCell") if pane is not None and pane.get("state") == "frozen" else None,
            "autofilter": auto.get("ref") if auto is not None else None,
            "cols": cols,
        })
    sys.stdout.write(json.dumps({"sheets": sheets}, ensure_ascii=False))


if __name__ == "__main__":
    main(sys.argv[1])
