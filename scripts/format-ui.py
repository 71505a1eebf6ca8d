#!/usr/bin/env python3
"""Rewrites Qt Designer .ui files one element per line, indented by one blank per level as
Designer stores them, so that a change to a layout shows as a change of its own lines.

    scripts/format-ui.py Quorrin/editor/*.ui Quorrin/panel/*.ui

Text is kept as it is; only the blanks between elements change, which uic ignores."""

import sys
import xml.etree.ElementTree as ET


def escape_text(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def escape_attribute(text):
    return escape_text(text).replace('"', "&quot;")


def is_blank(text):
    return text is None or text.strip() == ""


def write(element, level, out):
    indent = " " * level
    attributes = "".join(f' {name}="{escape_attribute(value)}"' for name, value in element.attrib.items())
    children = list(element)
    if not children:
        if element.text:
            out.append(f"{indent}<{element.tag}{attributes}>{escape_text(element.text)}</{element.tag}>")
        else:
            out.append(f"{indent}<{element.tag}{attributes}/>")
        return
    if not is_blank(element.text):
        raise ValueError(f"text before the first child of <{element.tag}>")
    out.append(f"{indent}<{element.tag}{attributes}>")
    for child in children[:-1]:
        if not is_blank(child.tail):
            raise ValueError(f"text between the children of <{element.tag}>")
        write(child, level + 1, out)
    write(children[-1], level + 1, out)
    # Text after the last child (an icon's fallback path) belongs to the parent: it stays
    # right before the closing tag, as Designer writes it.
    tail = children[-1].tail
    if is_blank(tail):
        out.append(f"{indent}</{element.tag}>")
    else:
        out[-1] += f"{escape_text(tail)}</{element.tag}>"


def format_file(path):
    root = ET.parse(path).getroot()
    out = ['<?xml version="1.0" encoding="UTF-8"?>']
    write(root, 0, out)
    with open(path, "w", encoding="utf-8") as file:
        file.write("\n".join(out) + "\n")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    for path in sys.argv[1:]:
        format_file(path)
