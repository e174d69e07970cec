#!/usr/bin/python3
"""Reads a .xls file with Debian's xlrd and prints what the tests compare, as JSON.

Cells: every text and blank cell with its style (font, size, weight, alignment, wrap, borders).
Sheet layout: merges, column widths, row heights. Page setup: read from the sheet's SETUP and
margin records, which xlrd skips.
"""
import json
import struct
import sys

import xlrd
from xlrd import compdoc

HALIGN = {0: "general", 1: "left", 2: "centre", 3: "right"}
VALIGN = {0: "top", 1: "centre", 2: "bottom"}


def style_of(book, xf_index):
    xf = book.xf_list[xf_index]
    font = book.font_list[xf.font_index]
    b = xf.border
    return {
        "font": font.name,
        "points": font.height / 20,
        "bold": bool(font.bold) and font.weight == 700,
        "horizontal": HALIGN.get(xf.alignment.hor_align, str(xf.alignment.hor_align)),
        "vertical": VALIGN.get(xf.alignment.vert_align, str(xf.alignment.vert_align)),
        "wrap": bool(xf.alignment.text_wrapped),
        "borders": [b.left_line_style, b.right_line_style, b.top_line_style, b.bottom_line_style],
    }


def page_setup(path):
    with open(path, "rb") as f:
        stream = compdoc.CompDoc(f.read(), logfile=sys.stderr).get_named_stream("Workbook")
    out = {}
    pos = 0
    margins = {0x26: "left", 0x27: "right", 0x28: "top", 0x29: "bottom"}
    while pos + 4 <= len(stream):
        rid, size = struct.unpack("<HH", stream[pos: pos + 4])
        data = stream[pos + 4: pos + 4 + size]
        if rid == 0 and size == 0:
            break
        if rid in margins:
            out[margins[rid]] = struct.unpack("<d", data)[0]
        elif rid == 0xA1:
            paper, scale, _, _, _, flags = struct.unpack("<6H", data[:12])
            out["paper"] = paper
            out["scale"] = scale
            out["landscape"] = not (flags & 0x2) and not (flags & 0x4)
            out["copies"] = struct.unpack("<H", data[32:34])[0]
        pos += 4 + size
    return out


def main(path):
    book = xlrd.open_workbook(path, formatting_info=True, on_demand=False)
    sheet = book.sheet_by_index(0)
    cells = []
    for r in range(sheet.nrows):
        for c in range(sheet.ncols):
            cell = sheet.cell(r, c)
            if cell.ctype in (xlrd.XL_CELL_TEXT, xlrd.XL_CELL_BLANK):
                cells.append({"row": r, "column": c, "text": cell.value,
                              "style": style_of(book, cell.xf_index)})
    rows = {}
    for r, info in sheet.rowinfo_map.items():
        rows[str(r)] = {"height": info.height / 20, "custom": bool(info.height_mismatch)}
    json.dump({
        "sheets": book.sheet_names(),
        "cells": cells,
        "merges": [list(m) for m in sheet.merged_cells],
        "columns": {str(c): info.width for c, info in sheet.colinfo_map.items()},
        "rows": rows,
        "page": page_setup(path),
    }, sys.stdout, ensure_ascii=False)


main(sys.argv[1])
