#!/usr/bin/python3
"""Runs one Java test driver in a JVM with -Xcheck:jni and fails on a
non-zero exit or on any JNI warning the VM prints."""
import argparse
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--java", required=True)
    parser.add_argument("--classpath", required=True)
    parser.add_argument("--library", required=True)
    parser.add_argument("driver")
    args = parser.parse_args()
    run = subprocess.run([args.java, "-Xcheck:jni", "-cp", args.classpath,
                          "-Dtesk.test.library=" + args.library, args.driver],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=170)
    sys.stdout.write(run.stdout)
    warnings = [line for line in run.stdout.splitlines()
                if "WARNING" in line and ("JNI" in line or "native method" in line)]
    if warnings:
        print("JNI warnings:\n" + "\n".join(warnings))
        return 1
    if "FATAL ERROR" in run.stdout:
        return 1
    return run.returncode


if __name__ == "__main__":
    sys.exit(main())
