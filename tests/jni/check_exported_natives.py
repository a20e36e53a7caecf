#!/usr/bin/python3
"""Every native the Java classes declare (javap -s) is exported by the
library under its JNI name, and the library exports no JNI name the Java
classes do not declare."""
import argparse
import os
import re
import subprocess
import sys


def jni_escape(text):
    out = []
    for ch in text:
        if ch == "_":
            out.append("_1")
        elif ch == ";":
            out.append("_2")
        elif ch == "[":
            out.append("_3")
        elif ch == "/" or ch == ".":
            out.append("_")
        elif ch.isalnum() and ord(ch) < 128:
            out.append(ch)
        else:
            out.append("_0%04x" % ord(ch))
    return "".join(out)


def declared_natives(javap, classes_dir):
    names = set()
    for root, _, files in os.walk(classes_dir):
        for name in files:
            if not name.endswith(".class"):
                continue
            path = os.path.join(root, name)
            listing = subprocess.run([javap, "-s", "-p", path], check=True,
                                     stdout=subprocess.PIPE, text=True).stdout
            class_name = re.search(r"^(?:public |final |abstract )*class (\S+)", listing, re.M)
            lines = listing.splitlines()
            for i, line in enumerate(lines):
                if " native " not in line:
                    continue
                method = re.search(r"(\w+)\(", line).group(1)
                descriptor = lines[i + 1].strip()
                assert descriptor.startswith("descriptor:"), lines[i + 1]
                names.add((class_name.group(1), method, descriptor.split(":", 1)[1].strip()))
    return names


def exported(library):
    symbols = subprocess.run(["nm", "-D", "--defined-only", library], check=True,
                             stdout=subprocess.PIPE, text=True).stdout
    return {line.split()[-1] for line in symbols.splitlines() if " Java_" in line}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--javap", required=True)
    parser.add_argument("--classes", required=True)
    parser.add_argument("--library", required=True)
    args = parser.parse_args()
    natives = declared_natives(args.javap, args.classes)
    assert natives, "no natives declared"
    symbols = exported(args.library)
    wanted = set()
    for class_name, method, _ in natives:
        wanted.add("Java_" + jni_escape(class_name) + "_" + jni_escape(method))
    missing = sorted(wanted - symbols)
    extra = sorted(symbols - wanted)
    for name in missing:
        print("not exported:", name)
    for name in extra:
        print("exported but not declared:", name)
    print("%d natives declared, %d exported" % (len(wanted), len(symbols)))
    return 1 if missing or extra else 0


if __name__ == "__main__":
    sys.exit(main())
