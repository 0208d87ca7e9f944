#!/usr/bin/env python3
"""Keeps tables of a help2man page in lines.

help2man fills every paragraph of the --help text, which runs a table such
as the gateway's replies together. For each section title given, this
replaces what help2man made of the section with the --help text's own lines,
unfilled (.nf ... .fi), as troff text.

    man-verbatim.py PAGE PROGRAM "Replies (status byte, text):" ...

PROGRAM --help is run in the C.UTF-8 locale.
"""
import os
import subprocess
import sys


def troff_line(line):
    line = line.replace("\\", "\\e").replace("-", "\\-")
    if line.startswith((".", "'")):
        line = "\\&" + line
    return line


def help_section(help_lines, title):
    """The lines after `title` up to the next blank line."""
    start = help_lines.index(title) + 1
    end = start
    while end < len(help_lines) and help_lines[end].strip():
        end += 1
    return help_lines[start:end]


def main():
    page_file, program, titles = sys.argv[1], sys.argv[2], sys.argv[3:]
    with open(page_file, encoding="utf-8") as f:
        page = f.read().split("\n")
    env = dict(os.environ, LC_ALL="C.UTF-8")
    help_text = subprocess.run([program, "--help"], check=True, capture_output=True, env=env).stdout
    help_lines = help_text.decode("utf-8").split("\n")
    for title in titles:
        heading = '.SS "%s"' % title
        at = page.index(heading)
        end = at + 1
        while end < len(page) and not page[end].startswith((".SS", ".SH")):
            end += 1
        body = [".PP", ".nf"] + [troff_line(l) for l in help_section(help_lines, title)] + [".fi"]
        page[at + 1:end] = body
    with open(page_file, "w", encoding="utf-8") as f:
        f.write("\n".join(page))


if __name__ == "__main__":
    main()
