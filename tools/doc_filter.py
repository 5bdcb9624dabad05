#!/usr/bin/env python3
"""Input filter of the API reference: turns the plain block comments of the
public headers into documentation comments.

- The opening comment of a header documents the file.
- A comment directly before a declaration documents it, and every
  declaration of the group that follows it without a blank line (a family
  such as the log writers shares one comment).
- A trailing comment on a member or macro line documents that member.
"""
import re
import sys


def main(path):
    lines = open(path, encoding="latin-1").read().split("\n")
    out = []
    i = 0
    seen_file_comment = False
    pending = None          # the comment of the current declaration group
    used = False            # whether the group's first declaration took it
    while i < len(lines):
        line = lines[i]
        stripped = line.strip()
        if stripped.startswith("/*") and not stripped.startswith("/**"):
            block = [line]
            while "*/" not in block[-1][block[-1].find("/*") + 2 if len(block) == 1 else 0:]:
                i += 1
                if i >= len(lines):
                    break
                block.append(lines[i])
            i += 1
            if not seen_file_comment:
                seen_file_comment = True
                block[0] = block[0].replace("/*", "/** @file", 1)
                out.extend(block)
                continue
            pending = block
            used = False
            continue
        if stripped == "":
            if pending is not None and not used:
                out.extend(pending)      # a section comment: kept as it was
            pending = None
            out.append(line)
            i += 1
            continue
        starts_decl = stripped.startswith(("GEN_API", "typedef", "#define", "struct", "enum"))
        if pending is not None and starts_decl:
            doc = list(pending)
            doc[0] = doc[0].replace("/*", "/**", 1)
            out.extend(doc)
            used = True
        elif pending is not None and not used and not line.startswith((" ", "\t")):
            out.extend(pending)
            pending = None
        # Trailing member comments.
        line = re.sub(r"(;|,|\S)\s+/\*(?!\*)(.*)\*/\s*$", lambda m: m.group(0).replace("/*", "/**<", 1)
                      if not stripped.startswith(("/*", "*")) else m.group(0), line)
        out.append(line)
        i += 1
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main(sys.argv[1])
