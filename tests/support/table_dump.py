#!/usr/bin/python3
"""Reads an exported table back the way a user's tools would and prints it as JSON.

table_dump.py csv FILE   -> {"bom": bool, "rows": [[text, ...], ...]}  (Python's csv module, ";")
table_dump.py xlsx FILE  -> {"sheet": name, "rows": [[{"v": value, "t": type, "bold": bool}, ...], ...]}
"""
import csv
import json
import sys

kind, path = sys.argv[1], sys.argv[2]
if kind == "csv":
    with open(path, "rb") as f:
        bom = f.read(3) == b"\xef\xbb\xbf"
    with open(path, encoding="utf-8-sig", newline="") as f:
        rows = list(csv.reader(f, delimiter=";"))
    print(json.dumps({"bom": bom, "rows": rows}, ensure_ascii=False))
else:
    import openpyxl

    book = openpyxl.load_workbook(path)
    sheet = book.active
    rows = [
        [{"v": c.value, "t": type(c.value).__name__, "bold": bool(c.font and c.font.b)} for c in row]
        for row in sheet.iter_rows()
    ]
    print(json.dumps({"sheet": sheet.title, "rows": rows}, ensure_ascii=False))
