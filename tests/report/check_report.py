#!/usr/bin/env python3
"""Checks a survey report strictly and prints what it holds as one JSON object.

    check_report.py FILE.html

Python's html.parser reads the page; on top of it every element must be closed in the
order it was opened (void elements excepted, self-closing tags only inside SVG), and the
page must load and run nothing: no script, no external reference, no event handler.
Printed: {"errors": [...], "svg": N, "figures": N, "rows": [[cell texts]...],
"row_attributes": [{...}...], "text": "all text content"}.
"""
import json
import re
import sys
from html.parser import HTMLParser

VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta",
        "source", "track", "wbr"}
FORBIDDEN = {"script", "iframe", "object", "embed", "link", "img", "base", "frame"}


class Checker(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.errors = []
        self.stack = []
        self.svg = 0
        self.figures = 0
        self.rows = []
        self.row_attributes = []
        self.row_depth = None
        self.cell = None
        self.text = []
        self.doctype = False

    def where(self):
        line, column = self.getpos()
        return f"{line}:{column}"

    def check_attributes(self, tag, attrs):
        for name, value in attrs:
            if name.startswith("on"):
                self.errors.append(f"{self.where()}: event handler {name} on <{tag}>")
            if name in ("src", "href", "xlink:href", "action", "formaction"):
                self.errors.append(f"{self.where()}: reference {name}={value!r} on <{tag}>")
            if value is not None and re.search(r"url\s*\(|@import|javascript:", value, re.I):
                self.errors.append(f"{self.where()}: {name} loads something: {value!r}")

    def handle_decl(self, decl):
        self.doctype = decl.lower() == "doctype html"

    def handle_starttag(self, tag, attrs):
        self.check_attributes(tag, attrs)
        if tag in FORBIDDEN:
            self.errors.append(f"{self.where()}: forbidden element <{tag}>")
        if tag == "svg":
            self.svg += 1
        if tag == "figure":
            self.figures += 1
        if tag in VOID:
            return
        self.stack.append(tag)
        attributes = dict(attrs)
        classes = (attributes.get("class") or "").split()
        if attributes.get("role") == "row" and "r" in classes:
            if self.row_depth is not None:
                self.errors.append(f"{self.where()}: a row inside a row")
            self.row_depth = len(self.stack)
            self.rows.append([])
            self.row_attributes.append(attributes)
        elif self.row_depth is not None and len(self.stack) == self.row_depth + 1:
            self.cell = []
            self.rows[-1].append(None)

    def handle_startendtag(self, tag, attrs):
        self.check_attributes(tag, attrs)
        if tag in FORBIDDEN:
            self.errors.append(f"{self.where()}: forbidden element <{tag}>")
        if tag not in VOID and "svg" not in self.stack:
            self.errors.append(f"{self.where()}: self-closing <{tag}/> outside SVG")

    def handle_endtag(self, tag):
        if tag in VOID:
            self.errors.append(f"{self.where()}: end tag of the void element <{tag}>")
            return
        if not self.stack or self.stack[-1] != tag:
            self.errors.append(f"{self.where()}: </{tag}> closes <{self.stack[-1] if self.stack else 'nothing'}>")
            if tag in self.stack:
                while self.stack and self.stack[-1] != tag:
                    self.stack.pop()
        if self.row_depth is not None and len(self.stack) == self.row_depth + 1 and self.cell is not None:
            self.rows[-1][-1] = "".join(self.cell)
            self.cell = None
        if self.row_depth is not None and len(self.stack) == self.row_depth:
            self.row_depth = None
        if self.stack:
            self.stack.pop()

    def handle_data(self, data):
        if self.stack and self.stack[-1] == "style":
            if re.search(r"url\s*\(|@import", data, re.I):
                self.errors.append(f"{self.where()}: the style sheet loads something")
            return
        self.text.append(data)
        if self.cell is not None:
            self.cell.append(data)


def main():
    with open(sys.argv[1], "rb") as file:
        raw = file.read()
    checker = Checker()
    try:
        page = raw.decode("utf-8")
    except UnicodeDecodeError as error:
        checker.errors.append(f"not UTF-8: {error}")
        page = raw.decode("utf-8", "replace")
    checker.feed(page)
    checker.close()
    if not checker.doctype:
        checker.errors.append("no <!DOCTYPE html> first")
    if checker.stack:
        checker.errors.append(f"unclosed elements at the end: {checker.stack}")
    print(json.dumps({"errors": checker.errors, "svg": checker.svg, "figures": checker.figures,
                      "rows": checker.rows, "row_attributes": checker.row_attributes,
                      "text": "".join(checker.text)}))


if __name__ == "__main__":
    main()
